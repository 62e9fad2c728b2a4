# The Python binding: library location, argument checks of the raw wrappers, the control block.
source "$(dirname "$0")/hosts_env.sh"
"$PY" "$HOSTS_DIR/python_api.py"
