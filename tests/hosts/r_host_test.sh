# The R binding: the control block through getslot_/setslot_, argument checks, the wrappers, and
# the friendly fit's refusals.
source "$(dirname "$0")/hosts_env.sh"
# .C puts guard bytes around every array it hands over and stops on a write beyond its extent.
export R_C_BOUNDS_CHECK=yes
Rscript "$HOSTS_DIR/r_host.R"
