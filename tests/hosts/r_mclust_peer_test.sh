# EM through R/mvmix.R against mclust's em() (VVV, EEE, VVI): k iterations from one start, and
# converged fits.
source "$(dirname "$0")/hosts_env.sh"
Rscript "$HOSTS_DIR/r_mclust_peer.R"
