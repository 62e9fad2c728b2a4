# mvmix-fit with its defaults: three unrestricted normal components on the built-in iris data.
source "$(dirname "$0")/fit_harness.sh"

# The largest log-likelihood of three components with one unrestricted covariance matrix each.
IRIS_MAX_LOGLIK=-180.1855

run_fit
expect_status "default run" 0
loglik=$(report_value log-likelihood)
near "default run reaches the maximum" "$loglik" "$IRIS_MAX_LOGLIK" 0.001
contains "default run names the data" out.txt "n = 150"
contains "default run names the data" out.txt "p = 4"
contains "default run names the structure" out.txt "one unrestricted covariance matrix per component"
lacks "no progress line when stderr is a file" err.txt "start 1/"
# The first demo's one line of notes (one of the twenty starts fails) says what they mean.
if grep -q 'failed start' err.txt; then
  contains "the demo's failed start is explained" err.txt "a start that ran into a singular covariance matrix was left out, and the fit comes from the best start"
fi
if compgen -G "fort.*" >/dev/null; then fail "default run left $(echo fort.*) in the working directory"; fi

# AIC and BIC from the printed log-likelihood: k = g p + g + g p (p + 1) / 2 - 1 = 44 parameters,
# and the BIC uses log(150) rounded to single precision.
k=44
log_n=$("$PYTHON" -c 'import math, struct; print(repr(struct.unpack("f", struct.pack("f", math.log(150)))[0]))')
near "AIC" "$(report_value AIC)" "$(awk -v l="$loglik" -v k=$k 'BEGIN { printf "%.9f", -2 * l + 2 * k }')" 0.000002
near "BIC" "$(report_value BIC)" "$(awk -v l="$loglik" -v k=$k -v L="$log_n" 'BEGIN { printf "%.9f", -2 * l + k * L }')" 0.000002

# The cross-tabulation against Species: fifty flowers of each species, spread over the three
# components, and the class sizes add up to 150.
for species in setosa versicolor virginica; do
  row_total=$(awk -v s="$species" '$1 == s { print $2 + $3 + $4 }' out.txt)
  [ "$row_total" = 50 ] || fail "cross-tabulation row $species sums to '$row_total', want 50"
done
sizes=$(awk '/^Component [0-9]+:/ { sum += $5 } END { print sum }' out.txt)
[ "$sizes" = 150 ] || fail "component sizes add up to '$sizes', want 150"
proportions=$(awk '/^Component [0-9]+:/ { gsub(",", "", $4); sum += $4 } END { printf "%.4f", sum }' out.txt)
near "proportions add up to 1" "$proportions" 1 0.00001

# The embedded table is data/iris.csv: fitting the file gives the same report (but for its name).
cp out.txt embedded.txt
run_fit "$SOURCE_DIR/data/iris.csv"
expect_status "iris from the file" 0
if ! diff <(tail -n +2 embedded.txt) <(tail -n +2 out.txt) >diff.txt; then
  fail "the file gives another fit than the embedded data: $(head -20 diff.txt)"
fi

# A fixed seed gives the same report; the seed reaches the starts.
run_fit --seed 0
cmp -s embedded.txt out.txt || fail "--seed 0 (the library's default) changed the report"
run_fit --seed 12345
expect_status "another seed" 0
near "another seed reaches the maximum" "$(report_value log-likelihood)" "$IRIS_MAX_LOGLIK" 0.001
grep -q "seed 12345" out.txt || fail "the report does not show seed 12345"

# Files for programs: the JSON summary holds the report's numbers with 17 digits (AIC and BIC
# follow from its log-likelihood), and the per-row CSV holds every row's label and posteriors,
# the label being the largest posterior.
run_fit --json summary.json --output rows.csv
expect_status "JSON and CSV" 0
cmp -s embedded.txt out.txt || fail "--json and --output changed the report"
"$PYTHON" - summary.json rows.csv out.txt "$log_n" <<'PY' || fail "JSON and CSV outputs"
import csv, json, re, sys
s = json.load(open(sys.argv[1]))
rows = list(csv.reader(open(sys.argv[2])))
report = open(sys.argv[3]).read()
L = float(sys.argv[4])
bad = []
ll = s["loglik"]
if "%.6f" % ll not in report:
    bad.append("loglik %r is not the report's" % ll)
if abs(s["aic"] - (-2 * ll + 2 * 44)) > 1e-9 or abs(s["bic"] - (-2 * ll + 44 * L)) > 1e-9:
    bad.append("AIC %r, BIC %r from loglik %r" % (s["aic"], s["bic"], ll))
if (s["n"], s["p"], s["g"], s["ncov"], s["status"]) != (150, 4, 3, 2, 0):
    bad.append("n, p, g, ncov, status: %r" % ([s["n"], s["p"], s["g"], s["ncov"], s["status"]],))
if abs(sum(c["proportion"] for c in s["components"]) - 1) > 1e-12:
    bad.append("proportions")
if rows[0] != ["row", "label", "tau1", "tau2", "tau3"] or len(rows) != 151:
    bad.append("CSV header %r, %d lines" % (rows[0], len(rows)))
sizes = [0, 0, 0]
for i, r in enumerate(rows[1:]):
    tau = [float(v) for v in r[2:]]
    label = int(r[1])
    if int(r[0]) != i + 1 or abs(sum(tau) - 1) > 1e-12 or tau[label - 1] != max(tau):
        bad.append("row %r" % r)
        break
    sizes[label - 1] += 1
if sizes != [c["classified"] for c in s["components"]]:
    bad.append("labels per component %r, summary %r" % (sizes, [c["classified"] for c in s["components"]]))
for k, c in enumerate(s["components"]):
    if "Component %d: proportion %.6f, %d observations" % (k + 1, c["proportion"], c["classified"]) not in report:
        bad.append("component %d is not the report's" % (k + 1))
if bad:
    print("\n".join(bad))
    sys.exit(1)
PY

# The thread count changes nothing but itself.
run_fit --threads 1 --json one.json
run_fit --threads 4 --json four.json
"$PYTHON" - one.json four.json <<'PY' || fail "1 and 4 threads give different fits"
import json, sys
a, b = (json.load(open(f)) for f in sys.argv[1:3])
if (a["info"]["threads"], b["info"]["threads"]) != (1, 4):
    print("threads used: %r, %r" % (a["info"]["threads"], b["info"]["threads"]))
    sys.exit(1)
for d in (a, b):
    del d["info"]["threads"]
if a != b:
    print("summaries differ")
    sys.exit(1)
PY

# Model choice: -g 1:4 fits each g; the chosen model has the smallest BIC, and every model is the
# one a fit with that g alone gives, to the last bit.
run_fit -g 1:4 --json choice.json
expect_status "-g 1:4" 0
contains "-g 1:4" out.txt "Model choice by BIC (smaller is better) over 4 models"
run_fit -g 2 --json g2.json
"$PYTHON" - choice.json g2.json <<'PY' || fail "model choice"
import json, sys
c, g2 = (json.load(open(f)) for f in sys.argv[1:3])
sel = c["selection"]
bad = []
if sel["g"] != [1, 2, 3, 4] or sel["ncov"] != [2] or len(sel["bic"]) != 4:
    bad.append("grid %r x %r" % (sel["g"], sel["ncov"]))
fitted = [(b[0], i) for i, (b, st) in enumerate(zip(sel["bic"], sel["status"])) if st[0] <= 0]
best = min(fitted)[1]
if c["g"] != sel["g"][best] or c["bic"] != sel["bic"][best][0]:
    bad.append("chose g = %d, BIC %r; smallest: g = %d" % (c["g"], c["bic"], sel["g"][best]))
if sel["bic"][1][0] != g2["bic"] or sel["loglik"][1][0] != g2["loglik"]:
    bad.append("g = 2 in the grid: BIC %r, alone %r" % (sel["bic"][1][0], g2["bic"]))
if bad:
    print("\n".join(bad))
    sys.exit(1)
PY

# One component under every structure: the shared and the per-component matrix are the same
# model (structures 1 and 2, and 3 and 4), and the diagonal one is not the unrestricted one.
run_fit -g 1 --ncov 1:4 --json structures.json
expect_status "--ncov 1:4" 0
"$PYTHON" - structures.json <<'PY' || fail "one component under the four structures"
import json, sys
ll = [v for v in json.load(open(sys.argv[1]))["selection"]["loglik"][0]]
same = lambda a, b: abs(a - b) <= 1e-9 * abs(a)
if not (same(ll[0], ll[1]) and same(ll[2], ll[3]) and ll[2] < ll[0] - 1):
    print("log-likelihoods by structure: %r" % ll)
    sys.exit(1)
PY

# t components with 300 degrees of freedom are nearly normal; with 3 they are not.
run_fit --t 300
expect_status "--t 300" 0
contains "--t 300" out.txt "multivariate t with 300 degrees of freedom"
near "t with 300 degrees of freedom is close to normal" "$(report_value log-likelihood)" "$IRIS_MAX_LOGLIK" 0.5
run_fit --t 3
expect_status "--t 3" 0
if awk -v a="$(report_value log-likelihood)" -v b="$IRIS_MAX_LOGLIK" 'BEGIN { d = a - b; exit !(d < 1 && d > -1) }'; then
  fail "--t 3 gives the normal log-likelihood: the degrees of freedom did not reach the fit"
fi

finish
