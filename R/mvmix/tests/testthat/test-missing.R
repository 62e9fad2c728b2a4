# Missing values (NA cells) in mvmix(), mvmix_fit(), predict() and mvmix_impute(): the reported
# log-likelihood is the observed-data one of the returned parameters (recomputed here), the
# imputation is the conditional normal mean, the counts are the data's, complete data are unchanged.

with_holes <- function(x, frac, seed) {
  set.seed(seed)
  for (i in seq_len(nrow(x))) for (k in sample(ncol(x)))
    if (runif(1) < frac && sum(!is.na(x[i, ])) > 1) x[i, k] <- NA
  x
}

# log sum_k prop_k N(x_o; mu_o, S_oo) of every row; mu g x p, sigma g x p x p.
observed_logdens <- function(x, mu, sigma, prop) {
  pi_f <- 3.1415927410125732
  apply(x, 1, function(row) {
    o <- !is.na(row)
    terms <- vapply(seq_along(prop), function(k) {
      s <- sigma[k, o, o, drop = FALSE][1, , ]
      s <- matrix(s, sum(o), sum(o))
      d <- row[o] - mu[k, o]
      log(prop[k]) - 0.5 * (log(det(s)) + sum(d * solve(s, d)) + sum(o) * log(2 * pi_f))
    }, numeric(1))
    top <- max(terms)
    top + log(sum(exp(terms - top)))
  })
}

test_that("the fit with NA reports the observed-data log-likelihood and the missing counts", {
  x <- with_holes(as.matrix(iris[, 1:4]), 0.15, 3)
  for (ncov in 1:4) {
    f <- mvmix_fit(x, 3, ncov = ncov, seed = 2, threads = 2)
    expect_equal(unname(f$missing), c(sum(is.na(x)), sum(rowSums(is.na(x)) > 0)))
    ll <- sum(observed_logdens(x, f$means, f$covariances, f$proportions))
    expect_equal(f$loglik, ll, tolerance = 1e-10)
    p <- mvmix_mvpredict(x, f$means, f$covariances, f$proportions,
                         iopt = replace(integer(16), mvmix_iopt[["missing"]], 1L))
    expect_equal(p$loglik, ll, tolerance = 1e-10)
  }
  m <- mvmix(x, G = 2:3, models = c("VVV", "VVI"), threads = 2)
  expect_equal(unname(m$missing), c(sum(is.na(x)), sum(rowSums(is.na(x)) > 0)))
  expect_equal(m$n, 150L)
  pr <- predict(m, x)
  expect_equal(sum(pr$logdens), m$loglik, tolerance = 1e-10)
  expect_equal(pr$classification, m$classification)
})

test_that("complete data give the numbers of the fit without missing values", {
  x <- as.matrix(iris[, 1:4])
  a <- mvmix_mvfit(x, 3L, 2L, seed = 1L, nthreads = 2L)
  b <- mvmix_mvfit(x, 3L, 2L, seed = 1L, nthreads = 2L,
                   iopt = replace(integer(16), mvmix_iopt[["missing"]], 1L))
  expect_identical(a[c("mu", "sigma", "prop", "tau", "label", "loglik", "bic", "info", "rinfo")],
                   b[c("mu", "sigma", "prop", "tau", "label", "loglik", "bic", "info", "rinfo")])
  f <- mvmix_fit(x, 3, seed = 1, threads = 2)
  expect_identical(unname(f$missing), c(0L, 0L))
  expect_identical(unname(f$means), unname(a$mu))
})

test_that("mvmix_impute fills NA with the conditional mean and keeps the observed cells", {
  x <- with_holes(as.matrix(iris[, 1:4]), 0.2, 5)
  f <- mvmix_fit(x, 1)
  im <- mvmix_impute(x, f)
  expect_false(anyNA(im))
  expect_identical(im[!is.na(x)], x[!is.na(x)])
  mu <- f$means[1, ]; s <- f$covariances[1, , ]
  for (i in which(rowSums(is.na(x)) > 0)[1:20]) {
    h <- is.na(x[i, ]); o <- !h
    want <- mu[h] + s[h, o, drop = FALSE] %*% solve(s[o, o], x[i, o] - mu[o])
    expect_equal(unname(im[i, h]), as.vector(want), tolerance = 1e-10)
  }
  # Without a fit, mvmix() is fitted first; with an mvmix() result its model is used.
  m <- mvmix(x, G = 3, models = "VVV")
  expect_identical(mvmix_impute(x, G = 3, models = "VVV"), mvmix_impute(x, m))
  expect_identical(colnames(mvmix_impute(x, m)), colnames(x))
})

test_that("the refusals of data with NA name the row or column", {
  x <- with_holes(as.matrix(iris[, 1:4]), 0.1, 7)
  e <- x; e[9, ] <- NA
  expect_error(mvmix_fit(e, 2), "row 9 of x has no observed value")
  expect_error(mvmix(e, G = 2), "row 9 of data has no observed value")
  c3 <- as.matrix(iris[, 1:4]); c3[, 3] <- NA
  expect_error(mvmix_fit(c3, 2), "column 'Petal.Length' of x has no observed value")
  expect_error(mvmix_fit(x, 2, dof = 4), "not with dof")
  f <- mvmix_fit(x, 2)
  expect_error(mvmix_impute(e, f), "row 9 of data has no observed value")
  expect_error(mvmix_impute(x, list()), "fit must be the result of mvmix")
  inf <- x; inf[2, 2] <- Inf
  expect_error(mvmix_impute(inf, f), "must not contain infinite values")
})
