# mvmix-fit's outputs besides the report: the library's messages (standard error or --messages),
# the SVG plot, and the progress line on a terminal.
source "$(dirname "$0")/fit_harness.sh"

mkdir tmp
export TMPDIR=$WORK/tmp   # where --messages makes its private directory

# Identical rows make every start repair its grouping (the nearest-seed rule sends ties to the
# first seed, leaving the second group empty) and then fail on a singular covariance matrix.
printf 'a,b\n' >constant.csv
for i in 1 2 3 4 5 6 7 8; do printf '1,1\n' >>constant.csv; done

# By default the library writes to standard error and leaves no file behind.
run_fit -g 2 --starts 3 constant.csv
expect_status "messages on standard error" 3
contains "messages on standard error" err.txt "   This grouping has too few points"
contains "messages on standard error" err.txt "    Problem with Inversion."
lacks "no listing on standard error" err.txt "New grouping is:"
if compgen -G "fort.*" >/dev/null; then fail "messages on standard error left $(echo fort.*)"; fi

# --messages FILE: the same lines (and the repaired groupings) in FILE, none on standard error,
# nothing left in the working directory or in TMPDIR.
run_fit -g 2 --starts 3 --messages msgs.txt constant.csv
expect_status "--messages" 3
contains "--messages" msgs.txt "   This grouping has too few points"
contains "--messages" msgs.txt "   New grouping is:"
contains "--messages" msgs.txt "    Problem with Inversion."
[ "$(grep -c "This grouping has too few points" msgs.txt)" = 3 ] || fail "--messages: not one repair per start"
lacks "--messages keeps standard error clean" err.txt "This grouping"
contains "--messages still reports the failure" err.txt "none of the 3 random starts gave a fit"
if compgen -G "fort.*" >/dev/null; then fail "--messages left $(echo fort.*)"; fi
[ -z "$(ls -A tmp)" ] || fail "--messages left $(ls -A tmp) in TMPDIR"

# On a fit that succeeds, --messages changes nothing on standard output.
run_fit
cp out.txt plain.txt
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

# The progress line appears on a terminal only ("start K/N" ending in a carriage return).
lacks "no progress line when stderr is a file" err.txt "start "
"$PYTHON" - "$FIT" <<'PY' || fail "progress line on a terminal"
import os, pty, subprocess, sys
master, slave = pty.openpty()
child = subprocess.Popen([sys.argv[1], "--starts", "12", "--messages", "progress-msgs.txt"],
                         stdout=subprocess.DEVNULL, stderr=slave)
os.close(slave)
seen = b""
while True:
    try:
        chunk = os.read(master, 4096)
    except OSError:
        break
    if not chunk:
        break
    seen += chunk
child.wait()
if child.returncode != 0 or b"start 1/12\r" not in seen or b"start 12/12\r" not in seen:
    print("status %d, terminal received %r" % (child.returncode, seen[:300]))
    sys.exit(1)
PY

finish
