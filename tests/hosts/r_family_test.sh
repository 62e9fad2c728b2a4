# The covariance family in R: mvmix()'s default grid against Mclust() on iris and acidity, the
# model's name in the fit, as.Mclust() of every model.
source "$(dirname "$0")/hosts_env.sh"
Rscript "$HOSTS_DIR/r_family.R"
