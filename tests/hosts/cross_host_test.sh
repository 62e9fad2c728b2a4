# The same data, seed and options give bit-identical results from every host: a C program over
# mvmix.h (at 1 and 3 threads), mvmix-fit (its JSON summary and per-row CSV, 17 digits), Python
# (ctypes on the routines, and the package's fit when it has the shell over the fitting layer) and
# R (.C on the routines, and the R shell when it has one). Cases: one component under each of the
# four structures, t components, weights, a partial classification, a start grouping that needs
# repair, and model choice over g and structures. Each host prints every parameter, the
# log-likelihood, AIC, BIC, posteriors, labels and note counts with 17 digits; the texts must be
# equal byte for byte (the shells without the note counts and model choice, which they present in
# their own forms, and the R shell without the weighted case's posteriors, which it gives divided
# by the weights).
source "$(dirname "$0")/hosts_env.sh"
fail() { echo "FAILED: $*"; exit 1; }
here="$HOSTS_DIR/cross_host"

"$PY" "$here/cases.py" prepare . "$MVMIX_SOURCE_DIR"
${CC:-cc} -std=c11 -O1 -I"$MVMIX_SOURCE_DIR/include" "$here/cross_host.c" "$MVMIX_LIBRARY" \
  -Wl,-rpath,"$(dirname "$MVMIX_LIBRARY")" -lm -o cross_host || fail "building the C host"

./cross_host . 1 >c1.txt || fail "C host, 1 thread"
./cross_host . 3 >c3.txt || fail "C host, 3 threads"
cases=$(wc -l <cases.txt)
[ "$(grep -c '^case ' c1.txt)" = "$cases" ] || fail "the C host printed $(grep -c '^case ' c1.txt) of $cases cases"
grep -q '^status [1-9]' c1.txt && fail "a case was not fitted: $(grep -B1 '^status [1-9]' c1.txt | head -4)"
# The repair case repairs its starting groupings (the first note count), the others need not.
awk '/^case repaired_grouping/ { c = 1 } c && /^notes / { exit !($2 > 0) }' c1.txt ||
  fail "the repair case repaired no grouping"

compare() {  # compare NAME WANT GOT
  if ! cmp -s "$2" "$3"; then
    diff "$2" "$3" | cut -c1-300 | head -8
    fail "$1 differs from the C host"
  fi
  echo "$1: identical"
}
# The shells: every case but model choice, without the note counts (each shell has its own form
# of the notes; the counts are compared through the routines).
awk '/^case /{ keep = $2 != "model_choice" } keep && !/^notes/' c1.txt >c1.shell.txt
compare "C host at 3 threads" c1.txt c3.txt

"$MVMIX_BUILD_DIR/tools/mvmix-fit" --help >/dev/null 2>&1 || fail "mvmix-fit is not built"
"$PY" "$here/cases.py" program . "$MVMIX_BUILD_DIR/tools/mvmix-fit" >program.txt || fail "the program's run"
compare "mvmix-fit" c1.txt program.txt

"$PY" "$here/cases.py" ctypes . >ctypes.txt || fail "Python ctypes"
compare "Python (ctypes)" c1.txt ctypes.txt
"$PY" "$here/cases.py" shell . >shell.txt || fail "the Python package's fit"
if grep -q '^SKIP' shell.txt; then
  cat shell.txt
else
  grep -v '^notes' shell.txt >shell.cmp.txt
  compare "Python (package)" c1.shell.txt shell.cmp.txt
fi

Rscript "$here/cross_host.R" . dotC >dotC.txt || fail "R .C"
compare "R (.C)" c1.txt dotC.txt
Rscript "$here/cross_host.R" . shell >rshell.txt || fail "the R shell"
if grep -q '^SKIP' rshell.txt; then
  cat rshell.txt
else
  # The R shell's posteriors are not times the weights: the weighted case's are not compared.
  awk '/^case /{ w = $2 == "weighted" } w && /^tau /{ print "tau -"; next } { print }' c1.shell.txt >c1.rshell.txt
  grep -v '^notes' rshell.txt >rshell.cmp.txt
  compare "R (shell)" c1.rshell.txt rshell.cmp.txt
fi
echo "cross-host: $cases cases identical"
