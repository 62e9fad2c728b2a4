# mvmix-fit and missing values: an empty or NA field stays an error by default; --missing em fits
# them (the library's fit with holes, the same numbers as through the library itself), --impute
# writes the completed table, and a table without holes gives the same report with or without it.
source "$(dirname "$0")/fit_harness.sh"

LIB=${MVMIX_LIBRARY:-$MVMIX_BUILD_DIR/libmvmix.so}
# Python reaches the library by ctypes: a sanitizer build needs its runtimes preloaded there.
preload=""
case "${MVMIX_SANITIZE:-OFF}" in
  ON|on|TRUE|true|1|YES|yes)
    for rt in libasan.so libubsan.so; do
      f="$(${CC:-cc} -print-file-name=$rt)"
      [ -f "$f" ] && preload="$preload $f"
    done
    ;;
esac

# iris with about 10 % of the measurements removed (empty fields, and NA in the second column).
"$PYTHON" - "$SOURCE_DIR/data/iris.csv" <<'PY'
import csv, random, sys
rows = list(csv.reader(open(sys.argv[1])))
random.seed(4)
out = [rows[0]]
for r in rows[1:]:
    r = list(r)
    for k in range(4):
        if random.random() < 0.1 and sum(1 for c in r[:4] if c not in ("", "NA")) > 1:
            r[k] = "NA" if k == 1 else ""
    out.append(r)
csv.writer(open("holes.csv", "w", newline=""), lineterminator="\n").writerows(out)
new = [rows[0]] + [list(r) for r in rows[1:6]]
new[2][0] = ""
new[4][3] = "NA"
csv.writer(open("new.csv", "w", newline=""), lineterminator="\n").writerows(new)
PY

# By default a hole is a fault of the file.
run_fit holes.csv
expect_status "holes refused by default" 1
contains "the hole named" err.txt "is not a number (--missing em fits empty and NA fields as missing values)"

run_fit --missing em --seed 3 --json fit.json --impute filled.csv --predict new.csv \
  --predict-output new_out.csv holes.csv
expect_status "--missing em" 0
contains "the report counts the holes" out.txt "fitted by EM (observed-data log-likelihood)"

# The program's numbers are the library's for the same table and seed: mvfit_ with
# MVMIX_IOPT_MISSING, mvimpute_ under its parameters, mvpredict_ of the new rows.
if ! LD_PRELOAD="${preload# }" ASAN_OPTIONS="detect_leaks=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}" \
    MVMIX_LIBRARY=$LIB PYTHONPATH=$SOURCE_DIR/python "$PYTHON" - <<'PY'
import csv, json, math, sys
import numpy as np
from mvmix import raw
def table(path):
    rows = list(csv.reader(open(path)))[1:]
    return np.asfortranarray([[float(c) if c not in ("", "NA") else math.nan for c in r[:4]]
                              for r in rows])
x = table("holes.csv")
iopt = np.zeros(raw.NIOPT, dtype=np.int32)
iopt[12] = 1
r = raw.mvfit(x, g=3, ncov=2, seed=3, nthreads=1, iopt=iopt)
j = json.load(open("fit.json"))
bad = []
if j["loglik"] != r.loglik or j["bic"] != r.bic:
    bad.append("loglik/bic %r %r vs %r %r" % (j["loglik"], j["bic"], r.loglik, r.bic))
holes = np.isnan(x)
if j["missing_cells"] != holes.sum() or j["missing_rows"] != holes.any(axis=1).sum():
    bad.append("counts %r %r" % (j["missing_cells"], j["missing_rows"]))
for k, comp in enumerate(j["components"]):
    if comp["mean"] != list(r.mu[k]):
        bad.append("mean of component %d" % (k + 1))
imp = raw.mvimpute(x, mu=r.mu, sigma=r.sigma, prop=r.prop)
rows = list(csv.reader(open("filled.csv")))
if rows[0] != ["Sepal.Length", "Sepal.Width", "Petal.Length", "Petal.Width"]:
    bad.append("header %r" % rows[0])
filled = np.array([[float(c) for c in row] for row in rows[1:]])
if not np.array_equal(filled, imp.ximp) or not np.array_equal(filled[~holes], x[~holes]):
    bad.append("the imputed table")
new = table("new.csv")
p = raw.mvpredict(new, mu=r.mu, sigma=r.sigma, prop=r.prop, iopt=iopt)
got = [float(row[2]) for row in list(csv.reader(open("new_out.csv")))[1:]]
if got != list(p.logdens):
    bad.append("logdens of the new rows %r vs %r" % (got, list(p.logdens)))
if bad:
    print("; ".join(bad))
    sys.exit(1)
PY
then
  fail "the program's numbers differ from the library's"
fi

# A model of the covariance family (VEV) with holes: the library's fit for the same table and seed.
run_fit --missing em --seed 3 -g 3 --ncov 13 --json vev.json holes.csv
expect_status "--missing em --ncov 13" 0
if ! LD_PRELOAD="${preload# }" ASAN_OPTIONS="detect_leaks=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}" \
    MVMIX_LIBRARY=$LIB PYTHONPATH=$SOURCE_DIR/python "$PYTHON" - <<'PY'
import csv, json, math, sys
import numpy as np
from mvmix import raw
rows = list(csv.reader(open("holes.csv")))[1:]
x = np.asfortranarray([[float(c) if c not in ("", "NA") else math.nan for c in r[:4]] for r in rows])
iopt = np.zeros(raw.NIOPT, dtype=np.int32)
iopt[12] = 1
r = raw.mvfit(x, g=3, ncov=13, seed=3, nthreads=1, iopt=iopt)
j = json.load(open("vev.json"))
if r.ier > 0 or j["loglik"] != r.loglik or j["bic"] != r.bic:
    print("VEV: loglik/bic %r %r vs %r %r (status %d)" % (j["loglik"], j["bic"], r.loglik, r.bic, r.ier))
    sys.exit(1)
PY
then
  fail "the program's fit under VEV differs from the library's"
fi

# Without holes, --missing em changes nothing.
run_fit --seed 3 --json a.json "$SOURCE_DIR/data/iris.csv"
cp out.txt a.txt
run_fit --missing em --seed 3 --json b.json "$SOURCE_DIR/data/iris.csv"
cmp -s a.txt out.txt || fail "a complete table: the report differs with --missing em"
cmp -s a.json b.json || fail "a complete table: the JSON differs with --missing em"

# Refusals.
head -1 holes.csv >empty_row.csv
sed -n 2,4p holes.csv >>empty_row.csv
echo ",NA,,,setosa" >>empty_row.csv
sed -n 5,40p holes.csv >>empty_row.csv
run_fit --missing em -g 2 empty_row.csv
expect_status "a row with nothing observed" 1
contains "a row with nothing observed" err.txt "row 4 has no observed value in the fitted columns"
run_fit --impute x.csv holes.csv
expect_status "--impute without --missing em" 2
contains "--impute without --missing em" err.txt "needs --missing em"
run_fit --missing em --t 5 holes.csv
expect_status "--missing em with --t" 2
run_fit --missing maybe holes.csv
expect_status "--missing maybe" 2
contains "--missing maybe" err.txt "--missing needs 'em' or 'error'"
[ ! -e x.csv ] || fail "a refused run left x.csv"

finish
