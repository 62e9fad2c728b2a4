# Missing values (NaN cells) in the Python package: fit, scoring, imputation, counts, the
# transformer in a pipeline, and complete data unchanged.
source "$(dirname "$0")/hosts_env.sh"
"$PY" "$HOSTS_DIR/python_missing.py"
