# mvmix-fit's progress line: on a terminal (standard error a pseudo-terminal) the model of a grid
# being fitted and the phase of the run, on one line rewritten with carriage returns, never wider
# than the terminal and cleared before any message or the end; nothing at all when standard error
# is not a terminal or with --no-progress. A grid fitted one model at a time for the line gives
# the results of the single call, byte for byte in every output.
source "$(dirname "$0")/fit_harness.sh"

# Three groups of 1000 rows, and a blob with one far outlier whose starting groups are repaired
# (notes in every model with g >= 2), and rows on a line on which no model of g >= 2 can be fitted.
"$PYTHON" - <<'PY'
import random
r = random.Random(22)
with open("grid.csv", "w") as f:
    f.write("a,b,c,w\n")
    for i in range(3000):
        c = (i % 3) * 3.0
        f.write("%.5f,%.5f,%.5f,%s\n" % (c + r.gauss(0, 1), r.gauss(0, 1) + c / 2, r.gauss(0, 1), ("1", "0.5", "2")[i % 3]))
with open("blob.csv", "w") as f:
    f.write("a,b\n")
    for i in range(40):
        f.write("%.3f,%.3f\n" % (r.gauss(0, 1), r.gauss(0, 1)))
    f.write("40.000,35.000\n")
with open("line.csv", "w") as f:
    f.write("a,b\n")
    for i in range(1, 9):
        f.write("%d,%d\n" % (i, 2 * i + 1))
PY

# on_terminal NAME ARGS...: runs the program with standard error on a pseudo-terminal of 100
# columns (or $COLUMNS_OF_TTY) and standard output in tty_out.txt; the bytes of the terminal go to tty_err.bin and the
# status to $rc.
on_terminal() {
  local name=$1
  shift
  set +e
  "$PYTHON" - "$FIT" "$@" <<'PY'
import fcntl, os, pty, struct, subprocess, sys, termios
master, slave = pty.openpty()
fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, int(os.environ.get("COLUMNS_OF_TTY", "100")), 0, 0))
attrs = termios.tcgetattr(slave)
attrs[1] &= ~termios.OPOST   # line ends as written, not turned into CR LF
termios.tcsetattr(slave, termios.TCSANOW, attrs)
with open("tty_out.txt", "wb") as out:
    p = subprocess.Popen(sys.argv[1:], stdin=subprocess.DEVNULL, stdout=out, stderr=slave)
os.close(slave)
data = b""
while True:
    try:
        chunk = os.read(master, 65536)
    except OSError:
        break
    if not chunk:
        break
    data += chunk
open("tty_err.bin", "wb").write(data)
sys.exit(p.wait())
PY
  rc=$?
  set -e
}

# check_line NAME PATTERN...: the terminal's bytes are progress lines, each begun by a carriage
# return and at most 99 characters (or $COLUMNS_OF_TTY - 1), ending with the line cleared; each PATTERN (a Python regular
# expression) matches one of the lines, in order; the text after the last carriage return is
# LAST (empty: nothing, the line cleared at the end).
check_line() {
  "$PYTHON" - "$@" <<'PY' || fail "$1: the progress line: $(cat check.txt)"
import re, sys
name, last, patterns = sys.argv[1], sys.argv[2], sys.argv[3:]
import os
data = open("tty_err.bin", "rb").read().decode("utf-8", "replace")
width = int(os.environ.get("COLUMNS_OF_TTY", "100")) - 1
problems = []
if not data.startswith("\r"):
    problems.append("does not start with a carriage return: %r" % data[:40])
parts = data.split("\r")
tail = parts[-1]
lines = [p for p in parts[1:-1] if p.strip()]
if tail != last:
    problems.append("ends with %r, want %r" % (tail[-120:], last))
if parts[-2].strip():
    problems.append("the line is not cleared before the end or the message: %r" % parts[-2])
for p in parts[1:-1]:
    if "\n" in p or len(p) > width:
        problems.append("a line of %d characters or with a line end: %r" % (len(p), p))
        break
k = 0
for pat in patterns:
    while k < len(lines) and not re.fullmatch(pat, lines[k].rstrip()):
        k += 1
    if k == len(lines):
        problems.append("no line matches %r after the earlier ones" % pat)
        break
    k += 1
with open("check.txt", "w") as f:
    f.write("; ".join(problems) + " -- lines: %r" % lines[:40])
sys.exit(1 if problems else 0)
PY
}

T='\([0-9]+\.[0-9] s\)'

# A grid of 8 models: each model is named while it is fitted; the outputs are those of the run
# without a terminal, whose standard error stays empty.
GRID=(-g 1:4 --ncov tied,full --starts 5 --weights w --json j.json --output o.csv --messages m.txt grid.csv)
run_fit "${GRID[@]}"
expect_status "grid without a terminal" 0
[ ! -s err.txt ] || fail "grid without a terminal: standard error holds $(head -c 200 err.txt | od -c | head -3)"
mkdir plain
cp out.txt j.json o.csv m.txt plain/
on_terminal "grid" "${GRID[@]}"
expect_status "grid on a terminal" 0
check_line "grid" "" "mvmix-fit: reading 'grid.csv' $T" \
  "mvmix-fit: model 1 of 8: g = 1, tied \(EEE\); 0 done $T" \
  "mvmix-fit: model 4 of 8: g = 4, tied \(EEE\); 3 done $T" \
  "mvmix-fit: model 5 of 8: g = 1, full \(VVV\); 4 done $T" \
  "mvmix-fit: model 8 of 8: g = 4, full \(VVV\); 7 done $T" \
  "mvmix-fit: 8 of 8 models fitted $T"
cmp -s tty_out.txt plain/out.txt || fail "grid: the report on a terminal differs: $(diff tty_out.txt plain/out.txt | head -5)"
for f in j.json o.csv m.txt; do cmp -s "$f" "plain/$f" || fail "grid: $f differs on a terminal"; done

# Cells with notes and t components: the notes (counts, the headings of each model and their
# lines) and the choice as in one call; the notes line follows the cleared progress line.
BLOB=(-g 1:3 --ncov full,diag --t 6 --starts 4 --json j.json --output o.csv blob.csv)
run_fit "${BLOB[@]}"
expect_status "blob without a terminal" 0
cp out.txt plain/out.txt; cp err.txt plain/err.txt; cp j.json o.csv plain/
contains "blob without a terminal" err.txt "mvmix-fit: notes of the fit: "
on_terminal "blob" "${BLOB[@]}"
expect_status "blob on a terminal" 0
check_line "blob" "$(cat plain/err.txt)"$'\n' "mvmix-fit: model 6 of 6: g = 3, diag \(VVI\); 5 done $T"
cmp -s tty_out.txt plain/out.txt || fail "blob: the report on a terminal differs"
for f in j.json o.csv; do cmp -s "$f" "plain/$f" || fail "blob: $f differs on a terminal"; done
run_fit "${BLOB[@]/--json/--messages}"
cp out.txt plain/out_m.txt; cp j.json plain/m.txt
on_terminal "blob, messages" "${BLOB[@]/--json/--messages}"
cmp -s j.json plain/m.txt || fail "blob: the messages file differs on a terminal"

# No model of the grid can be fitted: the same message and status; a table the program refuses
# gets its message on a cleared line.
run_fit -g 2:3 --starts 3 line.csv
want_rc=$rc
cp err.txt plain/err.txt
on_terminal "no model" -g 2:3 --starts 3 line.csv
[ "$rc" = "$want_rc" ] || fail "no model: status $rc on a terminal, $want_rc without"
check_line "no model" "$(cat plain/err.txt)"$'\n' "mvmix-fit: model 2 of 2: g = 3, full \(VVV\); 1 done $T"
on_terminal "refused table" --columns nothere grid.csv
expect_status "refused table" 1
check_line "refused table" $'mvmix-fit: --columns: the table has no column \'nothere\' (its columns are 1 to 4)\n'

# One fit, and a prediction from a saved model: their phases.
on_terminal "one fit" -g 3 --starts 5 --save model.json --columns a,b,c grid.csv
expect_status "one fit" 0
check_line "one fit" "" "mvmix-fit: fitting g = 3, full \(VVV\) to 3000 rows $T"
on_terminal "saved model" --model model.json --predict grid.csv --predict-output p.csv
expect_status "saved model" 0
check_line "saved model" "" "mvmix-fit: reading the model 'model.json' $T" "mvmix-fit: classifying 3000 new rows $T"

# A fit of a few seconds: the library says nothing while it fits, and the line still counts the
# time once a second.
"$PYTHON" - <<'PY'
import random
r = random.Random(5)
with open("long.csv", "w") as f:
    f.write("a,b,c\n")
    for i in range(100000):
        c = (i % 4) * 1.5
        f.write("%.4f,%.4f,%.4f\n" % (c + r.gauss(0, 1), r.gauss(0, 1) - c, r.gauss(0, 1)))
PY
on_terminal "a long fit" -g 6 --starts 10 --start-rows 100000 --threads 1 --tol 1e-12 long.csv
expect_status "a long fit" 0
check_line "a long fit" "" "mvmix-fit: fitting g = 6, full \(VVV\) to 100000 rows \(0\.[0-9] s\)" \
  "mvmix-fit: fitting g = 6, full \(VVV\) to 100000 rows \([1-9][0-9]*\.[0-9] s\)"

# --no-progress, and a terminal too narrow for the text: never wider than the terminal.
on_terminal "--no-progress" --no-progress -g 1:2 --starts 3 --messages m2.txt grid.csv
expect_status "--no-progress" 0
[ ! -s tty_err.bin ] || fail "--no-progress: the terminal got $(head -c 100 tty_err.bin | od -c | head -2)"
COLUMNS_OF_TTY=25 on_terminal "narrow terminal" -g 1:2 --starts 3 --messages m2.txt grid.csv
expect_status "narrow terminal" 0
COLUMNS_OF_TTY=25 check_line "narrow terminal" "" "mvmix-fit: model 2 of 2:"

finish
