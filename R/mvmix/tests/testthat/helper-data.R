# Shared by the tests: the single-precision pi of the library's normal density, log n rounded to
# single precision (the BIC's), and the log mixture density of rows computed here independently.
pi_f <- 3.1415927410125732

single <- function(v) readBin(writeBin(v, raw(), size = 4), "double", size = 4)

# log sum_k pro_k N(x_i; mean_k, sigma_k) with the library's pi, through R's own Cholesky.
log_mixture_density <- function(x, pro, mean, sigma) {
  x <- as.matrix(x)
  p <- ncol(x)
  comp <- vapply(seq_along(pro), function(k) {
    u <- chol(sigma[, , k])
    d <- backsolve(u, t(x) - mean[, k], transpose = TRUE)
    log(pro[k]) - p / 2 * log(2 * pi_f) - sum(log(diag(u))) - colSums(d^2) / 2
  }, double(nrow(x)))
  comp <- matrix(comp, nrow(x))
  top <- apply(comp, 1, max)
  top + log(rowSums(exp(comp - top)))
}

faithful_x <- as.matrix(faithful)
iris_x <- iris[, 1:4]
