# The R binding: the control block through getslot_/setslot_, argument checks, the wrappers, and
# the friendly fit's refusals.
source "$(dirname "$0")/hosts_env.sh"
Rscript "$HOSTS_DIR/r_host.R"
