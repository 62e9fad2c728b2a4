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
if ncov == 2:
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
