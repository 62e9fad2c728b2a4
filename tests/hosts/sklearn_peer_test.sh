# EM against scikit-learn's GaussianMixture: k iterations from one start, converged fits, weights.
source "$(dirname "$0")/hosts_env.sh"
"$PY" "$HOSTS_DIR/sklearn_peer.py"
