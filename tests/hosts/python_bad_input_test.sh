# The Python friendly fit refuses bad input before any call; the process carries on.
source "$(dirname "$0")/hosts_env.sh"
"$PY" "$HOSTS_DIR/python_bad_input.py"
