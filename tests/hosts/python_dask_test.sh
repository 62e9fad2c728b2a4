# The EM over blocks on a Dask cluster of worker processes (distributed.LocalCluster), against the
# same blocks in one process, loop_, the numpy fit; bad input; a worker killed during a fit.
source "$(dirname "$0")/hosts_env.sh"
"$PY" "$HOSTS_DIR/python_dask.py"
