# EM of mvmix (through R/mvmix.R) against mclust's em(), step for step and at convergence.
#
# From the same starting parameters (estimates_ of a fixed grouping), k EM iterations of our loop_
# (iteration limit k + 1, tolerance 0: k M-steps, then the E-step at the final parameters) must give
# what em() returns with itmax = k: it runs an E-step at the given parameters, then k rounds of
# M-step and E-step, and returns the final parameters, z and the log-likelihood at them. Models VVV,
# EEE and VVI are our structures 2, 1 and 4. Our log-likelihoods use the single-precision value of
# pi: adding n p / 2 (log(2 pi_f) - log(2 pi)) gives the exact-pi value.

suppressPackageStartupMessages(library(mclust))
source(file.path(Sys.getenv("MVMIX_SOURCE_DIR"), "R", "mvmix.R"))
mvmix_load()

source_dir <- Sys.getenv("MVMIX_SOURCE_DIR")
tol <- 1e-9
passed <- 0L
failed <- 0L
worst <- list()

check <- function(ok, what) {
  if (isTRUE(ok)) {
    passed <<- passed + 1L
  } else {
    failed <<- failed + 1L
    cat("FAILED:", what, "\n")
  }
}

record <- function(quantity, value) {
  worst[[quantity]] <<- max(worst[[quantity]], value)
}

# Largest absolute difference over the largest magnitude of the peer's values.
rel <- function(ours, theirs) {
  stopifnot(length(ours) == length(theirs))
  max(abs(as.double(ours) - as.double(theirs))) / max(abs(as.double(theirs)))
}

pi_f <- 3.1415927410125732
pi_correction <- function(n, p) n * p / 2 * (log(2 * pi_f) - log(2 * pi))

reset_control <- function() for (k in 1:44) mvmix_setslot(k, 0L)

load_data <- function(name) {
  d <- read.csv(file.path(source_dir, "data", name))
  if (name == "iris.csv") {
    list(x = as.matrix(d[, 1:4]), label = as.integer(factor(d$Species)), g = 3L, peak = -180.1855)
  } else {
    x <- as.matrix(d)
    list(x = x, label = ifelse(x[, 1] < 3, 1L, 2L), g = 2L, peak = -1130.2640)
  }
}

models <- c("2" = "VVV", "1" = "EEE", "4" = "VVI")

# mclust parameters from our g x p means and g x p x p covariances.
mclust_parameters <- function(e, model) {
  g <- nrow(e$mu); p <- ncol(e$mu)
  sigma <- array(0, c(p, p, g))
  for (k in 1:g) sigma[, , k] <- e$sigma[k, , ]
  variance <- list(modelName = model, d = p, G = g, sigma = sigma)
  if (model == "VVV") {
    variance$cholsigma <- array(0, c(p, p, g))
    for (k in 1:g) variance$cholsigma[, , k] <- chol(sigma[, , k])
  } else if (model == "EEE") {
    variance$Sigma <- sigma[, , 1]
    variance$cholSigma <- chol(sigma[, , 1])
  } else {
    v <- t(vapply(1:g, function(k) diag(sigma[, , k]), double(p)))
    variance$scale <- apply(v, 1, function(r) prod(r)^(1 / p))
    variance$shape <- t(v / variance$scale)
  }
  list(pro = e$prop, mean = t(e$mu), variance = variance)
}

our_loop <- function(x, e, ncov, tolerance, limit)
  mvmix_loop(x, e$mu, e$sigmainv, e$sigma, e$dets, e$prop, ncov,
             c(tolerance, limit, tolerance, limit))

their_sigma <- function(res, g) aperm(res$parameters$variance$sigma, c(3, 1, 2))

for (name in c("iris.csv", "faithful.csv")) {
  d <- load_data(name)
  x <- d$x; g <- d$g; n <- nrow(x); p <- ncol(x)
  corr <- pi_correction(n, p)
  for (nc in names(models)) {
    ncov <- as.integer(nc); model <- models[[nc]]
    reset_control()
    e <- mvmix_estimates(x, g, d$label, ncov)
    check(e$ier == 0, sprintf("%s %s: estimates", name, model))
    par <- mclust_parameters(e, model)

    # The E-step at the starting parameters.
    first <- our_loop(x, e, ncov, 0, 1)
    es <- estep(data = x, modelName = model, parameters = par, warn = FALSE)
    v <- rel(first$loglik + corr, es$loglik)
    record("loglik (start)", v)
    check(v <= tol, sprintf("%s %s: log-likelihood at the start differs by %.3g", name, model, v))
    v <- max(abs(first$tau - es$z))
    record("posteriors", v)
    check(v <= tol, sprintf("%s %s: posteriors at the start differ by %.3g", name, model, v))

    for (k in c(1, 2, 5, 10)) {
      ours <- our_loop(x, e, ncov, 0, k + 1)
      res <- em(data = x, modelName = model, parameters = par,
                control = emControl(tol = c(0, 0), itmax = c(k, k)), warn = FALSE)
      what <- sprintf("%s %s k=%d", name, model, k)
      check(ours$ier == 0, paste(what, ": status", ours$ier))
      # em() also stops when the log-likelihood repeats exactly (its tolerance cannot be
      # negative); from such a fixed point further iterations change nothing.
      info <- attr(res, "info")
      check(abs(info[["iterations"]]) == k || abs(info[["iterations"]]) < k && info[["error"]] == 0,
            paste(what, ": em iterations", info[["iterations"]]))
      diffs <- c(means = rel(ours$mu, t(res$parameters$mean)),
                 covariances = rel(ours$sigma, their_sigma(res, g)),
                 proportions = rel(ours$prop, res$parameters$pro),
                 posteriors = max(abs(ours$tau - res$z)),
                 "loglik (final)" = rel(ours$loglik + corr, res$loglik))
      for (q in names(diffs)) {
        record(q, diffs[[q]])
        check(diffs[[q]] <= tol, sprintf("%s: %s differs by %.3g", what, q, diffs[[q]]))
      }
    }

    # Converged from the same start: the same maximum.
    ours <- our_loop(x, e, ncov, 1e-13, 1000)
    res <- em(data = x, modelName = model, parameters = par,
              control = emControl(tol = c(1e-14, 1e-14), itmax = c(1000, 1000)), warn = FALSE)
    v <- rel(ours$loglik + corr, res$loglik)
    record("converged loglik", v)
    check(ours$ier == 0 && v <= 1e-9,
          sprintf("%s %s: converged log-likelihood differs by %.3g", name, model, v))
    if (model == "VVV") {
      check(abs(ours$loglik + corr - d$peak) < 1e-3,
            sprintf("%s: converged log-likelihood %.6f, the peers' maximum %.4f", name,
                    ours$loglik + corr, d$peak))
      f <- mvmix_fit(x, g)
      check(abs(f$loglik + corr - d$peak) < 1e-3,
            sprintf("%s: mvmix_fit log-likelihood %.6f, the peers' maximum %.4f", name,
                    f$loglik + corr, d$peak))
      check(abs(sum(f$proportions) - 1) < 1e-12 && all(f$labels %in% 1:g),
            sprintf("%s: mvmix_fit proportions and labels", name))
    }
  }
}

cat(sprintf("largest relative differences against mclust %s:\n", packageVersion("mclust")))
for (q in sort(names(worst))) cat(sprintf("  %-20s %.3g\n", q, worst[[q]]))
cat(sprintf("%d passed, %d failed\n", passed, failed))
quit(status = if (failed > 0) 1 else 0)
