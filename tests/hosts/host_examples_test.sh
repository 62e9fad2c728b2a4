# The examples of the host pages of docs/ and of the README (tests/hosts/examples) run as written,
# from a directory laid out like the checkout (data/ and R/ beside them). The C example runs in
# install_consume_test.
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
grep -q '^new labels \[1, 2, 2\] ' py.out || fail "example.py: new rows"
# mclust's Mclust chooses three components with one shared matrix (EEE) on these data too.
grep -q '^chosen: 3 tied$' py.out || fail "example.py: model choice"
[ ! -s py.err ] || { cat py.err; fail "example.py wrote to standard error"; }

# GaussianMixture(3) of scikit-learn and of mvmix on iris; the maximum is -180.1855 (-180.18548 with pi itself).
"$PY" "$examples/side_by_side.py" >sbs.out 2>sbs.err || { cat sbs.out sbs.err; fail "side_by_side.py"; }
cat sbs.out
grep -q '^scikit-learn loglik -1[89][0-9]\.[0-9]*  bic ' sbs.out || fail "side_by_side.py: scikit-learn"
grep -q '^mvmix        loglik -180\.1855  bic 580\.839  sizes \[45, 55, 50\]$' sbs.out || fail "side_by_side.py: mvmix"

Rscript "$examples/example.R" >r.out 2>r.err || { cat r.out r.err; fail "example.R"; }
cat r.out
grep -q '^loglik -1130.26 ' r.out || fail "example.R: log-likelihood"
grep -q '^after 5 iterations: loglik -1130.2[0-9], status 0$' r.out || fail "example.R: loop"
grep -q '^slot 41 = 0 $' r.out || fail "example.R: control block"

[ -z "$(ls -A | grep -v -e '^data$' -e '^R$' -e '\.out$' -e '\.err$')" ] || fail "files left: $(ls)"

# The host pages of docs/ show these examples verbatim, and every C, Python and R block of the
# README is a piece of one of them, so what a reader copies is what runs here.
"$PY" - "$MVMIX_SOURCE_DIR" "$examples" <<'PYEOF' || fail "README or docs/ examples differ from tests/hosts/examples"
import os, re, sys
root, examples = sys.argv[1], sys.argv[2]
def read(*parts):
    with open(os.path.join(*parts)) as f:
        return f.read()
status = 0
for page, files in (("c.md", ("consumer.c", "CMakeLists.txt")),
                    ("python.md", ("example.py", "side_by_side.py")),
                    ("r.md", ("example.R",))):
    text = read(root, "docs", page)
    missing = [f for f in files if read(examples, f) not in text]
    if missing:
        print("not in docs/%s verbatim: %s" % (page, ", ".join(missing)))
        status = 1
sources = [read(examples, f) for f in sorted(os.listdir(examples))]
blocks = re.findall(r"^```(c|python|r)\n(.*?)^```$", read(root, "README.md"), re.M | re.S)
if len(blocks) < 3:
    print("README.md: %d C, Python and R blocks, want one for each host at least" % len(blocks))
    status = 1
for lang, body in blocks:
    if not any(body in src for src in sources):
        print("README.md: a %s block that no file of tests/hosts/examples holds:\n%s" % (lang, body))
        status = 1
sys.exit(status)
PYEOF
echo "host examples: ok"
