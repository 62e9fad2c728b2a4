# The EM over blocks on a Dask cluster of worker processes (distributed.LocalCluster), against the
# same blocks in one process, loop_, the numpy fit; bad input; a worker killed during a fit.
# The sanitizer build leaves it out: a cluster of interpreter processes under AddressSanitizer costs a
# minute of the stage and adds nothing over the block routines' own tests in that build.
if [ "${MVMIX_SANITIZE:-OFF}" = "ON" ]; then echo "skipped in the sanitizer build"; exit 0; fi
source "$(dirname "$0")/hosts_env.sh"
"$PY" "$HOSTS_DIR/python_dask.py"

# The example of docs/dask.md, as written (the cluster of two worker processes it starts itself).
"$PY" "$HOSTS_DIR/examples/dask_example.py" >dask.out 2>dask.err || { cat dask.out dask.err; exit 1; }
cat dask.out
grep -q '^loglik -3921667.65 after 14 iterations$' dask.out || { echo "dask_example.py: log-likelihood"; exit 1; }
grep -q '^means \[\[-4.0, 3.0\], \[0.0, 0.0\], \[4.0, 4.0\]\]$' dask.out || { echo "dask_example.py: means"; exit 1; }
grep -q '^sizes \[333260, 333293, 333447\]$' dask.out || { echo "dask_example.py: sizes"; exit 1; }
"$PY" - "$MVMIX_SOURCE_DIR/docs/dask.md" "$HOSTS_DIR/examples/dask_example.py" <<'PYEOF' \
  || { echo "docs/dask.md does not hold dask_example.py verbatim"; exit 1; }
import sys
sys.exit(0 if open(sys.argv[2]).read() in open(sys.argv[1]).read() else 1)
PYEOF
echo "dask example: ok"
