# Friendly fits from eight Python threads at once equal the same fits run one after another.
source "$(dirname "$0")/hosts_env.sh"
"$PY" "$HOSTS_DIR/python_threads.py"
