# The examples of the README's host sections (tests/hosts/examples) run as written, from a directory
# laid out like the checkout (data/ and R/ beside them). The C example runs in install_consume_test.
source "$(dirname "$0")/hosts_env.sh"

fail() { echo "FAILED: $*"; exit 1; }
examples="$HOSTS_DIR/examples"
ln -s "$MVMIX_SOURCE_DIR/data" data
ln -s "$MVMIX_SOURCE_DIR/R" R

# The peers' maximum for two components on these data is -1130.2640.
"$PY" "$examples/example.py" >py.out 2>py.err || { cat py.out py.err; fail "example.py"; }
cat py.out
grep -q '^loglik -1130.26 ' py.out || fail "example.py: log-likelihood"
grep -q '^after 5 iterations: loglik -1130.2[0-9], status 0$' py.out || fail "example.py: loop"
grep -q '^slot 41 = 0$' py.out || fail "example.py: control block"
grep -q '^new labels \[2, 1, 1\] ' py.out || fail "example.py: new rows"
# mclust's Mclust chooses three components with one shared matrix (EEE) on these data too.
grep -q '^chosen: 3 tied$' py.out || fail "example.py: model choice"
[ ! -s py.err ] || { cat py.err; fail "example.py wrote to standard error"; }

# GaussianMixture(3) of scikit-learn and of mvmix on iris; the maximum is -180.1855 (-180.18548 with pi itself).
"$PY" "$examples/side_by_side.py" >sbs.out 2>sbs.err || { cat sbs.out sbs.err; fail "side_by_side.py"; }
cat sbs.out
grep -q '^scikit-learn loglik -1[89][0-9]\.[0-9]*  bic ' sbs.out || fail "side_by_side.py: scikit-learn"
grep -q '^mvmix        loglik -180\.1855  bic 580\.839  sizes \[55, 45, 50\]$' sbs.out || fail "side_by_side.py: mvmix"

Rscript "$examples/example.R" >r.out 2>r.err || { cat r.out r.err; fail "example.R"; }
cat r.out
grep -q '^loglik -1130.26 ' r.out || fail "example.R: log-likelihood"
grep -q '^after 5 iterations: loglik -1130.2[0-9], status 0$' r.out || fail "example.R: loop"
grep -q '^slot 41 = 0 $' r.out || fail "example.R: control block"

[ -z "$(ls -A | grep -v -e '^data$' -e '^R$' -e '\.out$' -e '\.err$')" ] || fail "files left: $(ls)"

# Once the README carries the host sections, its examples are these files, verbatim.
readme="$MVMIX_SOURCE_DIR/README.md"
if grep -q '^## Using mvmix from other languages' "$readme"; then
  "$PY" - "$readme" "$examples" <<'PYEOF' || fail "README examples differ from tests/hosts/examples"
import os, sys
readme = open(sys.argv[1]).read()
missing = [f for f in ("consumer.c", "CMakeLists.txt", "example.py", "side_by_side.py", "example.R")
           if open(os.path.join(sys.argv[2], f)).read() not in readme]
if missing:
    print("not in README.md verbatim:", ", ".join(missing))
    sys.exit(1)
PYEOF
fi
echo "host examples: ok"
