# mvmix-fit reading tables: closed-form single-component fits, column selection, and the CSV forms
# (quotes, CRLF, blank lines, byte-order mark, standard input) that must read as the plain table.
source "$(dirname "$0")/fit_harness.sh"

FAITHFUL=$SOURCE_DIR/data/faithful.csv

# One normal component: the maximum-likelihood estimates are the mean and the covariance matrix
# divided by n, so log L = -n/2 (p log(2 pi) + log det S + p). The library's density uses pi
# rounded to single precision (3.1415927410125732). The diagonal structure gives
# log L = -n/2 sum_j (log(2 pi s_jj) + 1). AIC = -2 log L + 2k and BIC = -2 log L + k L, with L the
# logarithm of n rounded to single precision.
closed_form() {  # closed_form STRUCTURE COLUMN...: prints "loglik aic bic"
  "$PYTHON" - "$FAITHFUL" "$@" <<'PY'
import csv, math, struct, sys
path, ncov, cols = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
rows = list(csv.reader(open(path)))
idx = [rows[0].index(c) for c in cols]
x = [[float(r[i]) for i in idx] for r in rows[1:]]
n, p = len(x), len(idx)
m = [sum(r[k] for r in x) / n for k in range(p)]
S = [[sum((r[a] - m[a]) * (r[b] - m[b]) for r in x) / n for b in range(p)] for a in range(p)]
pi_f = 3.1415927410125732
def det(A):
    if len(A) == 1: return A[0][0]
    return A[0][0] * A[1][1] - A[0][1] * A[1][0]
if ncov in (1, 2):
    ll = -n / 2 * (p * math.log(2 * pi_f) + math.log(det(S)) + p)
    k = p + 1 + p * (p + 1) // 2 - 1
else:
    ll = -n / 2 * sum(math.log(2 * pi_f * S[j][j]) + 1 for j in range(p))
    k = p + 1 + p - 1
L = struct.unpack("f", struct.pack("f", math.log(n)))[0]
print("%.9f %.9f %.9f" % (ll, -2 * ll + 2 * k, -2 * ll + k * L))
PY
}

check_closed_form() {  # check_closed_form NAME STRUCTURE COLUMNS(comma-separated)
  local name=$1 ncov=$2 columns=$3
  read -r ll aic bic < <(closed_form "$ncov" ${columns//,/ })
  run_fit -g 1 --ncov "$ncov" --columns "$columns" "$FAITHFUL"
  expect_status "$name" 0
  near "$name: log-likelihood" "$(report_value log-likelihood)" "$ll" 0.000002
  near "$name: AIC" "$(report_value AIC)" "$aic" 0.000002
  near "$name: BIC" "$(report_value BIC)" "$bic" 0.000002
  contains "$name" out.txt "none needed for one component"
}
check_closed_form "one unrestricted component" 2 eruptions,waiting
check_closed_form "one diagonal component" 4 eruptions,waiting
check_closed_form "one component, one variable" 2 waiting
# With one component a shared matrix is the component's own: structure 1 is structure 2 and
# structure 3 is structure 4 (a diagonal fit, counted as one).
check_closed_form "one shared unrestricted component" 1 eruptions,waiting
check_closed_form "one shared diagonal component" 3 eruptions,waiting

# Weights, and new rows, for one component against closed forms: the weighted mean and the
# weighted covariance divided by the total weight W, log L = sum_i w_i log phi(x_i), the number
# of parameters as without weights and L = log n; each new row's log density log phi(x).
"$PYTHON" - "$FAITHFUL" <<'PY'
import csv, math, sys
rows = list(csv.reader(open(sys.argv[1])))[1:]
with open("weighted.csv", "w") as f:
    f.write("eruptions,waiting,w\n")
    for i, r in enumerate(rows):
        f.write("%s,%s,%s\n" % (r[0], r[1], ("0.5", "1", "2.25", "0")[i % 4]))
with open("new.csv", "w") as f:
    f.write("waiting,eruptions\n70,3.5\n50,1.5\n96,5.1\n")
PY
run_fit -g 1 --weights w --json weighted.json --predict new.csv --predict-output new_out.csv weighted.csv
expect_status "weighted single component" 0
"$PYTHON" - weighted.csv weighted.json new.csv new_out.csv <<'PY' || fail "weighted single component and new rows"
import csv, json, math, struct, sys
rows = [[float(v) for v in r] for r in list(csv.reader(open(sys.argv[1])))[1:]]
fit = json.load(open(sys.argv[2]))
x, w = [r[:2] for r in rows], [r[2] for r in rows]
W, n, p = sum(w), len(rows), 2
m = [sum(wi * xi[k] for wi, xi in zip(w, x)) / W for k in range(p)]
S = [[sum(wi * (xi[a] - m[a]) * (xi[b] - m[b]) for wi, xi in zip(w, x)) / W for b in range(p)] for a in range(p)]
pi_f = 3.1415927410125732
det = S[0][0] * S[1][1] - S[0][1] * S[1][0]
inv = [[S[1][1] / det, -S[0][1] / det], [-S[1][0] / det, S[0][0] / det]]
def logphi(v):
    d = [v[k] - m[k] for k in range(p)]
    q = sum(d[a] * inv[a][b] * d[b] for a in range(p) for b in range(p))
    return -0.5 * (p * math.log(2 * pi_f) + math.log(det) + q)
ll = sum(wi * logphi(xi) for wi, xi in zip(w, x))
k = p + p * (p + 1) // 2
L = struct.unpack("f", struct.pack("f", math.log(n)))[0]
bad = []
def near(name, got, want, tol):
    if not abs(got - want) <= tol * (1 + abs(want)):
        bad.append("%s: got %r, want %r" % (name, got, want))
comp = fit["components"][0]
for a in range(p):
    near("mean %d" % a, comp["mean"][a], m[a], 1e-12)
    for b in range(p):
        near("covariance %d,%d" % (a, b), comp["covariance"][a][b], S[a][b], 1e-10)
near("log-likelihood", fit["loglik"], ll, 1e-11)
near("BIC", fit["bic"], -2 * ll + k * L, 1e-11)
new = [[float(v) for v in r] for r in list(csv.reader(open(sys.argv[3])))[1:]]
out = list(csv.reader(open(sys.argv[4])))
if out[0] != ["row", "label", "logdens", "tau1"] or len(out) != 4:
    bad.append("prediction file %r" % out[:2])
for i, (r, o) in enumerate(zip(new, out[1:])):
    near("new row %d log density" % (i + 1), float(o[2]), logphi([r[1], r[0]]), 1e-12)
    if o[1] != "1" or float(o[3]) != 1.0:
        bad.append("new row %d: label %s, posterior %s" % (i + 1, o[1], o[3]))
near("new rows' log-likelihood", fit["predict"]["loglik"], sum(float(o[2]) for o in out[1:]), 1e-12)
if bad:
    print("\n".join(bad))
    sys.exit(1)
PY

# Known components: with every row classified each component is the closed-form fit of its rows
# (mean, covariance divided by the rows' count, proportion = count / n), whatever the seed.
"$PYTHON" - "$FAITHFUL" <<'PY'
import csv, sys
rows = list(csv.reader(open(sys.argv[1])))[1:]
with open("known.csv", "w") as f:
    f.write("eruptions,waiting,k\n")
    for r in rows:
        f.write("%s,%s,%d\n" % (r[0], r[1], 1 if float(r[0]) < 3 else 2))
PY
run_fit -g 2 --known k --json known.json known.csv
expect_status "every row known" 0
"$PYTHON" - known.csv known.json <<'PY' || fail "every row known"
import csv, json, sys
rows = [[float(v) for v in r] for r in list(csv.reader(open(sys.argv[1])))[1:]]
fit = json.load(open(sys.argv[2]))
bad = []
for c in (1, 2):
    x = [r[:2] for r in rows if r[2] == c]
    m = [sum(v[k] for v in x) / len(x) for k in range(2)]
    S = [[sum((v[a] - m[a]) * (v[b] - m[b]) for v in x) / len(x) for b in range(2)] for a in range(2)]
    comp = fit["components"][c - 1]
    if abs(comp["proportion"] - len(x) / len(rows)) > 1e-12 or comp["classified"] != len(x):
        bad.append("component %d: proportion %r, %d classified, want %d rows" % (c, comp["proportion"], comp["classified"], len(x)))
    for a in range(2):
        if abs(comp["mean"][a] - m[a]) > 1e-10 * (1 + abs(m[a])):
            bad.append("component %d mean %d: %r, want %r" % (c, a, comp["mean"][a], m[a]))
        for b in range(2):
            if abs(comp["covariance"][a][b] - S[a][b]) > 1e-9 * (1 + abs(S[a][b])):
                bad.append("component %d covariance %d,%d: %r, want %r" % (c, a, b, comp["covariance"][a][b], S[a][b]))
if bad:
    print("\n".join(bad))
    sys.exit(1)
PY

# Columns by number and by name are the same selection, in the order given.
run_fit -g 2 --columns 2,1 "$FAITHFUL"
cp out.txt by_number.txt
run_fit -g 2 --columns waiting,eruptions "$FAITHFUL"
cmp -s by_number.txt out.txt || fail "--columns 2,1 and --columns waiting,eruptions differ"
header=$(awk '/^Component 1:/ { getline; print $1, $2; exit }' out.txt)
[ "$header" = "waiting eruptions" ] || fail "--columns order: the variables are '$header'"

# The class column: Species by default; with two columns fitted it is still cross-tabulated.
run_fit -g 3 --columns 3,4 "$SOURCE_DIR/data/iris.csv"
expect_status "iris petals" 0
contains "iris petals" out.txt "p = 2"
contains "iris petals" out.txt "Known classes ('Species')"
run_fit -g 2 --class Species --columns Petal.Length "$SOURCE_DIR/data/iris.csv"
expect_status "--class by name" 0
contains "--class by name" out.txt "Known classes ('Species')"

# The same numbers written in every form the reader accepts give the same report. The variant
# quotes every field (one header name with a doubled quote), ends lines in CRLF, has blank and
# whitespace-only lines, a byte-order mark, and blanks around unquoted fields.
"$PYTHON" - "$FAITHFUL" <<'PY'
import csv, sys
rows = list(csv.reader(open(sys.argv[1])))
with open("plain.csv", "w", newline="") as f:
    f.write('eruptions,wait"ing\n')
    for r in rows[1:]:
        f.write(",".join(r) + "\n")
with open("variant.csv", "w", newline="", encoding="utf-8") as f:
    f.write("\ufeff")
    f.write('"eruptions", "wait""ing"\r\n')
    for i, r in enumerate(rows[1:]):
        if i % 2:
            f.write('"%s",  %s  \r\n' % (r[0], r[1]))
        else:
            f.write('  %s ,"%s"\r\n' % (r[0], r[1]))
        if i % 40 == 0:
            f.write("\r\n   \r\n\n")
PY
mkdir plain variant
cp plain.csv plain/data.csv
cp variant.csv variant/data.csv
(cd plain && "$FIT" -g 2 data.csv >../plain.txt 2>/dev/null) || fail "plain table: status $?"
(cd variant && "$FIT" -g 2 data.csv >../variant.txt 2>/dev/null) || fail "variant table: status $?"
cmp -s plain.txt variant.txt || fail "the quoted CRLF table reads differently: $(diff plain.txt variant.txt | head)"
contains "a doubled quote in a header" plain.txt 'wait"ing'
"$FIT" -g 2 - <plain.csv >stdin.txt 2>/dev/null || fail "standard input: status $?"
diff <(tail -n +2 plain.txt) <(tail -n +2 stdin.txt) >/dev/null || fail "standard input reads differently"

# A quoted field may hold commas and line ends; the class names keep them.
printf '%s\n' 'x,y,kind' '1.0,2.0,"a, b"' '1.5,2.5,"a, b"' '1.1,2.3,"a, b"' '5.0,7.0,"line' 'end"' \
  '5.5,7.5,"line' 'end"' '5.2,7.1,c' '1.3,2.1,c' '5.1,7.4,c' >quoted.csv
run_fit -g 1 quoted.csv
expect_status "quoted class names" 0
contains "quoted class names" out.txt "n = 8"
contains "quoted class names" out.txt "a, b"

finish
