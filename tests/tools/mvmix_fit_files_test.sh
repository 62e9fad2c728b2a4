# mvmix-fit never leaves a file it did not finish: a run that fails leaves every file that was there
# byte for byte as it was and no temporary file behind; an output that names an input or another
# output is refused before any work; a run that succeeds replaces its outputs with complete files.
# And a huge bad field is refused with a short message and little memory.
source "$(dirname "$0")/fit_harness.sh"

# The table of the issue: two components asked of data the program refuses.
printf 'a,b\n1,2\n3,x\n4,5\n' >c2.csv
"$PYTHON" - <<'PY'
import random
r = random.Random(11)
with open("good.csv", "w") as f:
    f.write("u,v,w\n")
    for i in range(300):
        c = 4.0 * (i % 2)
        f.write("%.4f,%.4f,%.4f\n" % (c + r.gauss(0, 1), r.gauss(0, 1), c + r.gauss(0, 1)))
PY
cp good.csv good.orig

# listing: every name in the folder (hidden ones too), so a temporary file left behind shows.
listing() { ls -A | LC_ALL=C sort | tr '\n' ' '; }

# Outputs that exist before each run, with contents no run writes.
plant() {
  for f in old.csv old.json old.svg old.txt old_new.csv; do printf 'before %s\n' "$f" >"$f"; done
}
unchanged() {  # unchanged NAME: every planted file and the input tables as they were
  for f in old.csv old.json old.svg old.txt old_new.csv; do
    [ "$(cat "$f")" = "before $f" ] || fail "$1: $f changed: $(head -c 100 "$f")"
  done
  cmp -s good.csv good.orig || fail "$1: good.csv changed"
  [ "$(cat c2.csv)" = "$(printf 'a,b\n1,2\n3,x\n4,5')" ] || fail "$1: c2.csv changed"
}
ALL_OUTPUTS=(--output old.csv --json old.json --plot old.svg --messages old.txt)

# An output on an input is refused before any work, however the path is spelt or linked, and for
# every kind of output; the input stays as it was.
mkdir sub
ln -s c2.csv link_to_input.csv
ln c2.csv hard_link_to_input.svg
while IFS='|' read -r name args message; do
  [ -n "$name" ] || continue
  read -r -a argv <<<"$args"
  run_fit "${argv[@]}"
  expect_status "$name" 2
  contains "$name" err.txt "$message"
  [ ! -s out.txt ] || fail "$name: a report was printed"
  [ "$(cat c2.csv)" = "$(printf 'a,b\n1,2\n3,x\n4,5')" ] || fail "$name: c2.csv changed"
done <<'CASES'
output is the input|-g 2 c2.csv --output c2.csv|--output 'c2.csv' is the input file 'c2.csv': an output may not replace an input
output spelt otherwise|-g 2 c2.csv --output sub/../c2.csv|--output 'sub/../c2.csv' is the input file 'c2.csv'
output through a symbolic link|-g 2 c2.csv --json link_to_input.csv|--json 'link_to_input.csv' is the input file 'c2.csv'
output through a hard link|-g 2 c2.csv --plot hard_link_to_input.svg|--plot 'hard_link_to_input.svg' is the input file
messages file on the input|-g 2 c2.csv --messages ./c2.csv|--messages './c2.csv' is the input file
prediction on the new rows|-g 2 good.csv --predict c2.csv --predict-output c2.csv|--predict-output 'c2.csv' is the --predict file 'c2.csv'
output on the new rows|-g 2 good.csv --predict c2.csv --predict-output n.csv --output c2.csv|--output 'c2.csv' is the --predict file
CASES
# Standard input read from a file: that file is an input too.
set +e
"$FIT" -g 2 --output c2.csv - <c2.csv >out.txt 2>err.txt
rc=$?
set -e
expect_status "output is the file on standard input" 2
contains "output is the file on standard input" err.txt "--output 'c2.csv' is the input file (standard input)"
[ "$(cat c2.csv)" = "$(printf 'a,b\n1,2\n3,x\n4,5')" ] || fail "standard input: c2.csv changed"

# Two outputs on one path are refused too, whether the file exists or not; devices may be shared.
while IFS='|' read -r name args message; do
  [ -n "$name" ] || continue
  read -r -a argv <<<"$args"
  run_fit "${argv[@]}"
  expect_status "$name" 2
  contains "$name" err.txt "$message"
done <<'CASES'
two outputs on a new path|-g 2 good.csv --output r.csv --json r.csv|--output 'r.csv' and --json 'r.csv' name the same file: give each output its own
two outputs spelt otherwise|-g 2 good.csv --plot sub/r.svg --messages ./sub/../sub/r.svg|--messages './sub/../sub/r.svg' and --plot 'sub/r.svg' name the same file
two outputs on an existing file|-g 2 good.csv --output old.csv --predict good.csv --predict-output old.csv|--output 'old.csv' and --predict-output 'old.csv' name the same file
CASES
[ ! -e r.csv ] && [ ! -e sub/r.svg ] || fail "a refused run created a file"
run_fit -g 2 good.csv --output /dev/null --json /dev/null
expect_status "two outputs on /dev/null" 0

# A run that fails leaves every planted output as it was and nothing else in the folder: refused
# data (exit 1), a bad option found after the outputs were named (exit 2), a fit that fails (exit 3:
# only the messages file, the record of the failed fit, replaces its path).
printf 'a,b\n' >line.csv
for i in 1 2 3 4 5 6 7 8; do printf '%d,%d\n' "$i" $((2 * i + 1)) >>line.csv; done
plant
before=$(listing)
run_fit -g 2 "${ALL_OUTPUTS[@]}" --predict c2.csv --predict-output old_new.csv c2.csv
expect_status "refused data" 1
unchanged "refused data"
run_fit -g 2 "${ALL_OUTPUTS[@]}" --predict c2.csv --predict-output old_new.csv good.csv
expect_status "refused new rows" 1
unchanged "refused new rows"
run_fit -g 2 "${ALL_OUTPUTS[@]}" --plot-vars u,nothing good.csv
expect_status "refused plot variable" 1
unchanged "refused plot variable"
run_fit -g 2 --starts 3 "${ALL_OUTPUTS[@]}" --predict line.csv --predict-output old_new.csv line.csv
expect_status "failed fit" 3
contains "failed fit" old.txt "could not be inverted"
printf 'before old.txt\n' >old.txt
unchanged "failed fit"
[ "$(listing)" = "$before" ] || fail "failed runs left files: $(listing), before: $before"

# A run ended by a signal in the middle of its fit removes its temporary files and leaves the
# planted outputs: a fit of many rows, killed once its outputs are open.
"$PYTHON" - <<'PY'
import random
r = random.Random(5)
with open("many.csv", "w") as f:
    f.write("a,b,c,d\n")
    for i in range(60000):
        f.write("%.5f,%.5f,%.5f,%.5f\n" % tuple(r.gauss(3 * (i % 4), 1) for _ in range(4)))
PY
before=$(listing)
"$FIT" -g 8 --starts 1000 --threads 1 "${ALL_OUTPUTS[@]}" many.csv >out.txt 2>err.txt &
pid=$!
for _ in $(seq 1 600); do
  compgen -G ".old.json.*" >/dev/null && break
  sleep 0.05
done
compgen -G ".old.json.*" >/dev/null || fail "signal: no temporary file seen while the fit ran"
kill -TERM "$pid"
set +e
wait "$pid"
rc=$?
set -e
expect_status "ended by SIGTERM" 143
unchanged "ended by SIGTERM"
[ "$(listing)" = "$before" ] || fail "a signal left files: $(listing), before: $before"

# A run that succeeds replaces its outputs with complete files (those of a run into new paths),
# keeps the mode of a file it replaces and a symbolic link as a link, and leaves no temporary file.
run_fit -g 2 --seed 3 --output fresh.csv --json fresh.json --plot fresh.svg --messages fresh.txt \
  --predict good.csv --predict-output fresh_new.csv good.csv
expect_status "fit into new paths" 0
cp out.txt fresh_report.txt
[ "$(stat -c %a fresh.csv)" = "$(printf '%o' $((0666 & ~$(umask))))" ] ||
  fail "a new output has mode $(stat -c %a fresh.csv), not that of the umask"
plant
chmod 640 old.csv
mkdir elsewhere
printf 'before\n' >elsewhere/target.json
ln -s elsewhere/target.json linked.json
before=$(listing)
run_fit -g 2 --seed 3 --output old.csv --json linked.json --plot old.svg --messages old.txt \
  --predict good.csv --predict-output old_new.csv good.csv
expect_status "fit over existing files" 0
cmp -s out.txt fresh_report.txt || fail "the report differs between the two runs"
for pair in old.csv:fresh.csv old.svg:fresh.svg old.txt:fresh.txt old_new.csv:fresh_new.csv \
    elsewhere/target.json:fresh.json; do
  cmp -s "${pair%%:*}" "${pair##*:}" || fail "${pair%%:*} is not the complete output (${pair##*:})"
done
[ -s old.csv ] && [ -s old_new.csv ] || fail "an output is empty"
"$PYTHON" -c 'import json, sys; json.load(open(sys.argv[1]))' elsewhere/target.json ||
  fail "the JSON summary does not parse"
[ "$(stat -c %a old.csv)" = 640 ] || fail "old.csv lost its mode: $(stat -c %a old.csv)"
[ -L linked.json ] || fail "the symbolic link linked.json was replaced by a file"
[ "$(listing)" = "$before" ] || fail "a run left files: $(listing), before: $before"

# A huge bad field: a field of 50 MB (of text, then of digits) is refused in one short line, naming
# line and column and quoting only the start of the field, with a small peak memory.
for kind in text digits; do
  "$PYTHON" - "$kind" <<'PY'
import sys
fill = "x" if sys.argv[1] == "text" else "7"
with open("huge.csv", "w") as f:
    f.write("a,b\n1,2\n3,")
    f.write(fill * 50_000_000)
    f.write("\n4,5\n")
PY
  "$PYTHON" - "$FIT" "$kind" >measure.txt <<'PY' || fail "huge $kind field: $(cat measure.txt)"
import resource, subprocess, sys
fit, kind = sys.argv[1:]
run = subprocess.run([fit, "-g", "1", "huge.csv"], capture_output=True)
peak_mb = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024.0
lines = run.stderr.splitlines()
problems = []
if run.returncode != 1:
    problems.append("exit status %d" % run.returncode)
if len(lines) != 1 or len(lines[0]) >= 200:
    problems.append("%d error lines, the first of %d bytes" % (len(lines), len(lines[0]) if lines else 0))
expected = b"'huge.csv', line 3, column 'b': a field of more than 1048576 bytes ('" + \
    (b"x" if kind == "text" else b"7") * 40 + b"'...)"
if not lines or expected not in lines[0]:
    problems.append("the message is %r" % run.stderr[:300])
if peak_mb >= 100:
    problems.append("a peak of %.1f MB" % peak_mb)
print("; ".join(problems) if problems else "huge %s field: %.1f MB peak" % (kind, peak_mb))
sys.exit(1 if problems else 0)
PY
  cat measure.txt
done
rm -f huge.csv

finish
