# mvmix-fit's outputs besides the report: the notes of the fit (one line on standard error, or the
# lines in a --messages file) and the SVG plot.
source "$(dirname "$0")/fit_harness.sh"

mkdir tmp
export TMPDIR=$WORK/tmp   # where --messages makes its private directory

# A blob of 30 rows and one far outlier: seeds drawn in proportion to their squared distance take
# the outlier, and its group of one row is repaired (filled up to p + 2 rows) in every start.
"$PYTHON" - <<'PY'
import random
r = random.Random(7)
with open("blob.csv", "w") as f:
    f.write("a,b\n")
    for i in range(30):
        f.write("%.3f,%.3f\n" % (r.gauss(0, 1), r.gauss(0, 1)))
    f.write("40.000,35.000\n")
PY
json_value() {  # json_value FILE EXPRESSION: a value of the JSON summary, e.g. "d['notes']['repair']"
  "$PYTHON" -c 'import json, sys; d = json.load(open(sys.argv[1])); print(eval(sys.argv[2]))' "$1" "$2"
}

# Without --messages the notes are one line on standard error, and no file is left behind.
run_fit -g 2 --ncov 1 --starts 5 --json plain.json blob.csv
expect_status "notes in one line" 0
cp out.txt blob_plain.txt
[ "$(wc -l <err.txt)" = 1 ] || fail "notes in one line: standard error holds $(wc -l <err.txt) lines: $(head -c 300 err.txt)"
repairs=$(json_value plain.json "d['notes']['repair']")
[ "$repairs" -ge 1 ] || fail "the outlier's group was never repaired (notes: $repairs)"
contains "notes in one line" err.txt "mvmix-fit: notes of the fit: $repairs repaired starting grouping"
contains "notes in one line" err.txt "(--messages FILE lists them)"
lacks "notes in one line" err.txt "its grouping was repaired"
if compgen -G "fort.*" >/dev/null; then fail "a fit left $(echo fort.*)"; fi

# --messages FILE: the lines of every repair with the repaired grouping, none on standard error,
# the same report, nothing left in the working directory or in TMPDIR.
run_fit -g 2 --ncov 1 --starts 5 --messages msgs.txt --json msgs.json blob.csv
expect_status "--messages" 0
contains "--messages" msgs.txt "its grouping was repaired: component"
contains "--messages" msgs.txt "rows were moved to it from larger groups"
contains "--messages" msgs.txt "its grouping after the repair:"
[ "$(grep -c "its grouping was repaired: component" msgs.txt)" = "$repairs" ] ||
  fail "--messages: $(grep -c "its grouping was repaired: component" msgs.txt) repairs listed, the summary counts $repairs"
[ ! -s err.txt ] || fail "--messages: standard error holds $(head -c 200 err.txt)"
cmp -s blob_plain.txt out.txt || fail "--messages changed the report"
if compgen -G "fort.*" >/dev/null; then fail "--messages left $(echo fort.*)"; fi
[ -z "$(ls -A tmp)" ] || fail "--messages left $(ls -A tmp) in TMPDIR"

# Rows on a line: every start fails; the failures are in the messages file and on standard error.
printf 'a,b\n' >line.csv
for i in 1 2 3 4 5 6 7 8; do printf '%d,%d\n' "$i" $((2 * i + 1)) >>line.csv; done
run_fit -g 2 --starts 3 --messages failed.txt line.csv
expect_status "failed starts" 3
contains "failed starts" failed.txt "could not be inverted"
contains "failed starts" err.txt "none of the 3 random starts gave a fit: 3 failed"
[ ! -s out.txt ] || fail "failed starts: a report was printed"

# The default iris run: at most one line on standard error, and never the library's claim about
# what it prints.
run_fit
cp out.txt plain.txt
expect_status "iris" 0
[ "$(wc -l <err.txt)" -le 1 ] || fail "iris: $(wc -l <err.txt) lines on standard error"
lacks "iris" err.txt "New means but old covariance matrices are printed"
lacks "iris" out.txt "New means but old covariance matrices are printed"
run_fit --messages sub/../msgs2.txt
expect_status "--messages with a relative path" 1   # 'sub' does not exist
mkdir sub
run_fit --messages sub/../msgs2.txt
expect_status "--messages on iris" 0
[ -e msgs2.txt ] || fail "--messages on iris: no file"
[ ! -s err.txt ] || fail "--messages on iris: standard error holds $(head -c 200 err.txt)"
cmp -s plain.txt out.txt || fail "--messages changed the report"

# The plot: well-formed XML with one point per observation, one ellipse and one mean mark per
# component, the variable names on the axes, and only finite coordinates.
check_svg() {  # check_svg NAME FILE POINTS COMPONENTS XLABEL YLABEL
  if ! "$PYTHON" - "$@" >svgcheck.txt 2>&1 <<'PY'; then
import sys, xml.dom.minidom
name, path, points, components, xlabel, ylabel = sys.argv[1:]
doc = xml.dom.minidom.parse(path)
def of_class(tag, cls):
    return [e for e in doc.getElementsByTagName(tag) if e.getAttribute("class") == cls]
problems = []
if len(of_class("circle", "point")) != int(points):
    problems.append("%d points, want %s" % (len(of_class("circle", "point")), points))
if len(of_class("ellipse", "ellipse")) != int(components):
    problems.append("%d ellipses, want %s" % (len(of_class("ellipse", "ellipse")), components))
if len(of_class("path", "mean")) != int(components):
    problems.append("%d mean marks, want %s" % (len(of_class("path", "mean")), components))
texts = [t.firstChild.data for t in doc.getElementsByTagName("text") if t.firstChild]
for label in (xlabel, ylabel):
    if label not in texts:
        problems.append("no axis label %r" % label)
geometry = ("cx", "cy", "r", "rx", "ry", "x", "y", "x1", "y1", "x2", "y2", "d", "transform")
for element in doc.getElementsByTagName("*"):
    for attribute in geometry:
        value = element.getAttribute(attribute).lower()
        if "nan" in value or "inf" in value:
            problems.append("%s=%r is not finite" % (attribute, value))
for e in of_class("ellipse", "ellipse"):
    if not (float(e.getAttribute("rx")) > 0 and float(e.getAttribute("ry")) > 0):
        problems.append("an ellipse without extent")
# Points first, then every ellipse and mean mark on top of them.
order = [e.getAttribute("class") for e in doc.getElementsByTagName("*")]
last_point = max((k for k, c in enumerate(order) if c == "point"), default=-1)
first_mark = min((k for k, c in enumerate(order) if c in ("ellipse", "mean", "halo")), default=len(order))
if first_mark < last_point:
    problems.append("an ellipse or mean is drawn before the last point")
if problems:
    print(name + ": " + "; ".join(problems))
    sys.exit(1)
PY
    fail "$(cat svgcheck.txt)"
  fi
}

run_fit --plot iris.svg
expect_status "--plot" 0
check_svg "iris plot" iris.svg 150 3 Sepal.Length Sepal.Width
cmp -s plain.txt out.txt || fail "--plot changed the report"
run_fit --plot petals.svg --plot-vars Petal.Width,3
expect_status "--plot-vars" 0
check_svg "iris petals plot" petals.svg 150 3 Petal.Width Petal.Length
run_fit -g 2 --plot faithful.svg "$SOURCE_DIR/data/faithful.csv"
expect_status "faithful plot" 0
check_svg "faithful plot" faithful.svg 272 2 eruptions waiting

# Names that need escaping in XML, with a control character and a byte that is not UTF-8.
printf 'a<b & "c",d\001e\377f,kind\n' >names.csv
awk -F, 'NR > 1 { print $1 "," $2 "," $5 }' "$SOURCE_DIR/data/iris.csv" >>names.csv
run_fit -g 2 --plot names.svg names.csv
expect_status "plot with awkward names" 0
check_svg "plot with awkward names" names.svg 150 2 'a<b & "c"' 'd?e?f'

# Many rows: the points are thinned (each component keeps its share, and a small component keeps
# at least 100), the file stays small, and every component has its points, ellipse and mean.
"$PYTHON" - <<'PY'
import random
r = random.Random(3)
centres = [(0, 0, 12000), (8, 0, 7700), (0, 8, 300)]
with open("many.csv", "w") as f:
    f.write("u,v\n")
    for cx, cy, m in centres:
        for i in range(m):
            f.write("%.4f,%.4f\n" % (cx + r.gauss(0, 1), cy + r.gauss(0, 1)))
PY
run_fit -g 3 --starts 5 --plot many.svg many.csv
expect_status "plot of many rows" 0
if ! "$PYTHON" - many.svg >svgcheck.txt 2>&1 <<'PY'; then
import os, sys, xml.dom.minidom
path = sys.argv[1]
size = os.path.getsize(path)
doc = xml.dom.minidom.parse(path)
points = [e for e in doc.getElementsByTagName("circle") if e.getAttribute("class") == "point"]
fills = {}
for e in points:
    fills[e.getAttribute("fill")] = fills.get(e.getAttribute("fill"), 0) + 1
ellipses = [e for e in doc.getElementsByTagName("ellipse") if e.getAttribute("class") == "ellipse"]
problems = []
if size > 700000:
    problems.append("%d bytes" % size)
if not 5000 <= len(points) <= 5200:
    problems.append("%d points drawn" % len(points))
if len(fills) != 3 or min(fills.values()) < 100:
    problems.append("points per colour %r" % fills)
if len(ellipses) != 3 or len({e.getAttribute("stroke") for e in ellipses}) != 3:
    problems.append("%d ellipses" % len(ellipses))
texts = [t.firstChild.data for t in doc.getElementsByTagName("text") if t.firstChild]
if "%d of 20000 points" % len(points) not in texts:
    problems.append("no note of the thinning")
if problems:
    print("plot of many rows: " + "; ".join(problems))
    sys.exit(1)
PY
  fail "$(cat svgcheck.txt)"
fi

finish
