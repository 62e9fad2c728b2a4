# EM of mvmix (through R/mvmix.R) against mclust's em(), step for step and at convergence.
#
# From the same starting parameters (estimates_ of a fixed grouping), k EM iterations of our loop_
# (iteration limit k + 1, tolerance 0: k M-steps, then the E-step at the final parameters) must give
# what em() returns with itmax = k: it runs an E-step at the given parameters, then k rounds of
# M-step and E-step, and returns the final parameters, z and the log-likelihood at them. em() also
# stops before k when its log-likelihood repeats exactly; the comparison is then with our loop after
# the same number of iterations, and our log-likelihood must have settled as well. Models VVV, EEE
# and VVI are our structures 2, 1 and 4. Our log-likelihoods use the single-precision value of pi:
# adding n p / 2 (log(2 pi_f) - log(2 pi)) gives the exact-pi value.
#
# The bounds are what two correct computations of the same iterations can differ by, whatever BLAS
# the peer runs on (see step_bound).

suppressPackageStartupMessages(library(mclust))
source(file.path(Sys.getenv("MVMIX_SOURCE_DIR"), "R", "mvmix.R"))
mvmix_load()

source_dir <- Sys.getenv("MVMIX_SOURCE_DIR")
eps <- .Machine$double.eps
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

# The conditioning of the start's covariance matrices, counted two ways: their condition number
# (what a factorisation or an inverse loses) and the ratio of second moment to variance of each
# variable (what a variance formed from raw moments loses).
conditioning <- function(e) {
  max(vapply(seq_len(nrow(e$mu)), function(k) {
    s <- e$sigma[k, , ]
    max(kappa(s, exact = TRUE), (e$mu[k, ]^2 + diag(s)) / diag(s))
  }, double(1)))
}

compared <- function(o) list(means = o$mu, covariances = o$sigma, proportions = o$prop,
                             posteriors = o$tau, loglik = o$loglik)

# How much each quantity after `limit - 1` iterations moves per unit of relative change in the
# start: two starts whose means and covariance elements are changed by relative amounts up to
# delta (within the model's structure), the largest change seen over delta (posteriors absolute,
# the others relative to their largest magnitude).
sensitivity <- function(x, e, ncov, limit, base) {
  delta <- 1e-9
  set.seed(20240601)
  g <- nrow(e$mu); p <- ncol(e$mu)
  out <- list()
  for (rep in 1:2) {
    mu <- e$mu * (1 + delta * runif(length(e$mu), -1, 1))
    r <- array(runif(g * p * p, -1, 1), c(g, p, p))
    for (k in 1:g) r[k, , ] <- (r[k, , ] + t(r[k, , ])) / 2
    if (ncov == 1) for (k in 1:g) r[k, , ] <- r[1, , ]
    if (ncov == 4) for (k in 1:g) r[k, , ] <- diag(diag(r[k, , ]), p)
    sigma <- e$sigma * (1 + delta * r)
    inv <- mvmix_gdet(sigma)
    o <- our_loop(x, list(mu = mu, sigma = sigma, sigmainv = inv$sigmainv, dets = inv$dets,
                          prop = e$prop), ncov, 0, limit)
    a <- compared(o); b <- compared(base)
    for (q in names(b)) {
      scale <- if (q == "posteriors") 1 else max(abs(b[[q]]))
      out[[q]] <- max(out[[q]], max(abs(a[[q]] - b[[q]])) / scale / delta)
    }
  }
  out
}

# The bound after k iterations: each of the k + 1 E- or M-steps of either side rounds to a few eps
# times the conditioning, and what is rounded in one step is carried on at most as strongly as a
# change in the start (the largest sensitivity of the iterations so far); 64 leaves room for the
# few eps. The peers' own iterations differ from ours far less on these data (about one
# thousandth of the bound, under the reference BLAS and OpenBLAS alike).
step_bound <- function(cond, k, sens) 64 * eps * cond * (k + 1) * (1 + sens)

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

    cond <- conditioning(e)
    seen <- list()  # the largest sensitivity per quantity over the iterations compared so far
    compare <- function(what, ours, limit, theirs) {
      sens <- sensitivity(x, e, ncov, limit, ours)
      o <- compared(ours)
      for (q in names(theirs)) {
        seen[[q]] <<- max(seen[[q]], sens[[q]])
        v <- if (q == "posteriors") max(abs(o[[q]] - theirs[[q]]))
             else if (q == "loglik") rel(o[[q]] + corr, theirs[[q]]) else rel(o[[q]], theirs[[q]])
        bound <- step_bound(cond, limit - 1, seen[[q]])
        record(q, v)
        record(paste(q, "/ bound"), v / bound)
        check(v <= bound, sprintf("%s: %s differs by %.3g, bound %.3g", what, q, v, bound))
      }
    }

    # The E-step at the starting parameters.
    first <- our_loop(x, e, ncov, 0, 1)
    es <- estep(data = x, modelName = model, parameters = par, warn = FALSE)
    compare(sprintf("%s %s at the start", name, model), first, 1,
            list(posteriors = es$z, loglik = es$loglik))

    for (k in c(1, 2, 5, 10)) {
      res <- em(data = x, modelName = model, parameters = par,
                control = emControl(tol = c(0, 0), itmax = c(k, k)), warn = FALSE)
      what <- sprintf("%s %s k=%d", name, model, k)
      # em() also stops when the log-likelihood repeats exactly (its tolerance cannot be
      # negative): then after fewer iterations, which are the ones to compare.
      info <- attr(res, "info")
      ran <- abs(info[["iterations"]])
      check(ran == k || ran < k && info[["error"]] == 0, paste(what, ": em iterations", ran))
      ours <- our_loop(x, e, ncov, 0, ran + 1)
      check(ours$ier == 0, paste(what, ": status", ours$ier))
      compare(what, ours, ran + 1,
              list(means = t(res$parameters$mean), covariances = their_sigma(res, g),
                   proportions = res$parameters$pro, posteriors = res$z, loglik = res$loglik))
      if (ran < k) {
        # From a point where the peer's log-likelihood repeats, ours moves no more than rounding.
        on <- our_loop(x, e, ncov, 0, k + 1)
        v <- rel(on$loglik, ours$loglik)
        bound <- step_bound(cond, k, seen[["loglik"]])
        check(v <= bound, sprintf("%s: our log-likelihood moved by %.3g after em() stopped at %d, bound %.3g",
                                  what, v, ran, bound))
      }
    }

    # Converged from the same start: the same maximum. The log-likelihood is stationary there, so
    # the two stopping rules leave it far within the relative 1e-9; the parameters are not, and are
    # not compared.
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

cat(sprintf("largest differences against mclust %s (BLAS %s), and their largest share of the bound:\n",
            packageVersion("mclust"), extSoftVersion()[["BLAS"]]))
for (q in sort(names(worst))) cat(sprintf("  %-28s %.3g\n", q, worst[[q]]))
cat(sprintf("%d passed, %d failed\n", passed, failed))
quit(status = if (failed > 0) 1 else 0)
