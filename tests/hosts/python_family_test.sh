# The covariance family in the Python host: 'spherical' against scikit-learn (check_estimator, the
# log-likelihood on iris, wine and blobs), every mclust code, select over the family, block fits.
source "$(dirname "$0")/hosts_env.sh"
"$PY" "$HOSTS_DIR/python_family.py"
