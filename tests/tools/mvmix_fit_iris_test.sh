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
run_fit --seed 1
cmp -s embedded.txt out.txt || fail "--seed 1 (the default) changed the report"
run_fit --seed 12345
expect_status "another seed" 0
near "another seed reaches the maximum" "$(report_value log-likelihood)" "$IRIS_MAX_LOGLIK" 0.001
grep -q "seed 12345" out.txt || fail "the report does not show seed 12345"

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
