# The estimator's starting points, warm start, verbose output and Ctrl-C.
source "$(dirname "$0")/hosts_env.sh"
"$PY" "$HOSTS_DIR/python_control.py"
