# Host survival through R's .C: every class of bad input is driven through the C ABI of the shared
# library (path in MVMIX_LIBRARY); the R process must carry on and see the documented outcome. The
# control block is reached through getslot_ and setslot_. Zero-extent arrays are zero-length vectors.
# Prints one line per case and a closing "N passed, N failed"; quits with status 1 on any failure.

lib <- Sys.getenv("MVMIX_LIBRARY")
dyn.load(lib)

INT_MIN <- NA_integer_  # R's integer NA is the 32-bit value INT_MIN
ext <- function(v) if (is.na(v) || v <= 0) 0 else v  # the extent of a size argument
INT_MAX <- .Machine$integer.max
sentinel <- readBin(as.raw(rep(0xa5, 8)), "double", n = 1, size = 8, endian = "little")

C <- function(name, ...) .C(name, ..., NAOK = TRUE)
setslot <- function(k, v) invisible(C("setslot_", as.integer(k), as.integer(v)))
getslot <- function(k) C("getslot_", as.integer(k), value = 0L)$value
reset <- function(...) {
  for (k in 1:44) setslot(k, 0L)
  s <- list(...)
  for (name in names(s)) setslot(as.integer(sub("s", "", name)), s[[name]])
}
slots <- function() vapply(1:44, getslot, 0L)
same <- function(a, b) identical(a, b, num.eq = FALSE)

problem <- function(n, p, g) {
  nn <- ext(n); pp <- ext(p); gg <- ext(g)
  x <- numeric(nn * pp)
  for (i in seq_len(nn)) for (k in seq_len(pp))
    x[(i - 1) + (k - 1) * nn + 1] <- ((i * 37 + k * 101 + i * i * k * 53) %% 97) / 8 + (if (2 * i > nn) 6 else 0)
  label <- if (gg > 0) as.integer(1 + ((seq_len(nn) - 1) * gg) %/% nn) else integer(nn)
  tau <- numeric(nn * gg)
  for (i in seq_len(nn)) if (gg > 0) tau[i + (label[i] - 1) * nn] <- 1
  mu <- numeric(gg * pp); sigma <- numeric(gg * pp * pp); sigmainv <- sigma; dets <- numeric(gg)
  for (k in seq_len(gg)) {
    s <- 2^(k - 1)
    for (cc in seq_len(pp)) {
      mu[(k - 1) + (cc - 1) * gg + 1] <- 2 + 6 * ((k - 1) %% 2)
      idx <- (k - 1) + (cc - 1) * gg + (cc - 1) * gg * pp + 1
      sigma[idx] <- s; sigmainv[idx] <- 1 / s
    }
    dets[k] <- s^pp
  }
  list(n = as.integer(n), p = as.integer(p), g = as.integer(g), x = x, wt = rep(1, nn), label = label,
       known = rep(-1L, nn), tau = tau, dist = rep(1, nn * gg), dens = rep(sentinel, nn * (gg + 1)),
       uwt = rep(sentinel, nn * gg), mu = mu, sigma = sigma, sigmainv = sigmainv, dets = dets,
       prop = rep(if (gg > 0) 1 / gg else 0, gg), dof = rep(5, gg),
       tolrec = c(0.0010000000474974513, 30, 0.0010000000474974513, 30))
}

estep <- function(P, iter = 1L, ier = 0L, llhist = numeric(max(ext(iter), 1))) {
  C("estep_", P$n, P$p, P$g, P$x, P$mu, P$sigmainv, P$prop, dens = P$dens, P$wt, tau = P$tau, dof = P$dof,
    P$known, P$dets, llhist = llhist, as.integer(iter), dist = P$dist, ier = as.integer(ier))
}
mstep <- function(P, ncov = 2L, ier = 0L, sumwt = as.numeric(ext(P$n))) {
  C("mstep_", P$n, P$p, P$g, as.integer(ncov), P$x, sigma = P$sigma, sigmainv = P$sigmainv, dets = P$dets,
    mu = P$mu, sumwt, prop = P$prop, P$tau, P$dof, P$dist, 1.0, uwt = P$uwt, ier = as.integer(ier), 0L)
}
estimates <- function(P, ncov = 2L) {
  C("estimates_", P$n, P$p, P$g, P$x, label = P$label, P$wt, as.integer(ncov), mu = P$mu, sigmainv = P$sigmainv,
    sigma = P$sigma, dets = P$dets, prop = P$prop, P$known, ier = 0L, 0L)
}
loop <- function(P, ncov = 2L, ier = 0L) {
  C("loop_", P$n, P$p, P$g, P$x, mu = P$mu, sigmainv = P$sigmainv, sigma = P$sigma, dets = P$dets, prop = P$prop,
    as.integer(ncov), ier = as.integer(ier), loglik = 12.5, label = P$label, P$wt, tau = P$tau, dof = P$dof, P$known,
    P$tolrec, 0L)
}
zorna <- function(P) {
  O <- problem(P$n, P$p, P$g)
  C("zorna_", P$x, P$n, P$p, P$g, P$mu, P$sigma, P$prop, 0L, aic = 1.5, bic = 2.5, loglik = 3.5, mu = O$mu,
    sigma = O$sigma, prop = O$prop, label = O$label, tau = O$tau)
}
foooo <- function(P, ncov = 2L) {
  O <- problem(P$n, P$p, P$g)
  C("foooo_", P$n, P$p, P$g, ncov = as.integer(ncov), P$x, P$tolrec, P$known, 0L, 0L, 0L, P$mu, sigma0 = P$sigma,
    P$prop, P$label, tau = O$tau, mu = O$mu, sigma = O$sigma, prop = O$prop, aic = 0, bic = 0, label = O$label,
    loglik = 0, ier = 0L, 0L)
}
fit <- function(P, istart = 1L, nstart = 2L) {
  B <- problem(P$n, P$p, P$g)
  C("fit_", P$n, P$p, P$g, 2L, P$x, P$wt, P$dof, dofbest = B$dof, P$known, label = P$label, taubest = B$tau,
    llstart = rep(7, ext(nstart)), llbest = 0, istart = as.integer(istart), as.integer(nstart), P$tolrec,
    tau = P$tau, startflag = rep(0, ext(nstart)), havebest = -1, ier = 0L, 0L)
}
within <- function(label, g) all(label >= 0 & label <= g)

cases <- list()
case <- function(name, fn) cases[[length(cases) + 1]] <<- list(name = name, fn = fn)

case("n <= 0: mstep_ reports 22, estimates_ 21, loop_ stops with loglik 0", function() {
  ok <- TRUE
  for (n in c(0L, -1L, INT_MIN)) {
    reset(s41 = -1L)
    P <- problem(n, 2, 2)
    m <- mstep(P); e <- estimates(P); l <- loop(P)
    ok <- ok && m$ier == 22L && same(m$prop, P$prop) && same(m$mu, P$mu) && e$ier == 21L && same(e$mu, P$mu) &&
      l$ier == 22L && same(l$loglik, 0) && same(l$mu, P$mu)
  }
  ok
})

case("p <= 0: kernels report 1, zorna_ cannot start (NaN)", function() {
  ok <- TRUE
  for (p in c(0L, -1L, INT_MIN)) {
    reset()
    P <- problem(4, p, 2)
    r <- C("gdet_", p, 2L, P$sigma, P$sigmainv, P$dets, ier = 0L, nullity = 77L)
    z <- zorna(P)
    ok <- ok && r$ier == 1L && r$nullity == 77L && is.nan(z$aic) && is.nan(z$bic) && is.nan(z$loglik) &&
      all(z$label == 0L)
  }
  ok
})

case("g <= 0: rejected before any work", function() {
  ok <- TRUE
  for (g in c(0L, -1L, INT_MIN)) {
    reset(s9 = 7L, s41 = 97L)
    before <- slots()
    P <- problem(4, 2, g)
    es <- estep(P); ms <- mstep(P); et <- estimates(P); lp <- loop(P); z <- zorna(P)
    cp <- C("capart_", 4L, 2L, g, P$tau, label = P$label, numeric(0))
    ok <- ok && es$ier == 1L && same(es$tau, P$tau) && same(es$dist, P$dist) && ms$ier == 1L && et$ier == 1L &&
      same(et$label, P$label) && lp$ier == 1L && same(lp$loglik, 12.5) && is.nan(z$loglik) && is.nan(z$aic) &&
      is.nan(z$bic) && all(cp$label == 0L) && same(slots(), before)
  }
  ok
})

case("scratch that cannot be allocated: ier 1, nothing written", function() {
  reset(s41 = -1L)
  d <- rep(sentinel, 16); i <- rep(-7L, 16)
  l <- C("loop_", 4L, INT_MAX, 2L, d, mu = d, d, d, d, prop = d, 2L, ier = 0L, loglik = 3.5, label = i, d,
         tau = d, d, i, d, 0L)
  z <- C("zorna_", d, 4L, INT_MAX, 2L, d, d, d, 0L, aic = 1, bic = 2, loglik = 3, mu = d, d, d, label = i, tau = d)
  l$ier == 1L && same(l$loglik, 3.5) && same(l$mu, d) && same(l$tau, d) && same(l$label, i) &&
    is.nan(z$aic) && is.nan(z$bic) && is.nan(z$loglik) && same(z$mu, d) && same(z$label, i)
})

case("label below 0 or above g: treated as 0, left as it was", function() {
  reset()
  R <- problem(8, 2, 2)
  R$label <- c(1L, 1L, 1L, 2L, 2L, 2L, 0L, 2L); R$wt <- c(1, 1, 1, 1, 1, 1, 2, 1)
  r <- estimates(R)
  ok <- r$ier == 0L && same(r$prop, c(3 / 9, 4 / 9))
  for (bad in c(-1L, 3L, INT_MIN, INT_MAX)) {
    P <- R
    P$label[7] <- bad
    e <- estimates(P)
    ok <- ok && e$ier == 0L && identical(e$label[7], bad) && same(e$mu, r$mu) && same(e$sigma, r$sigma) &&
      same(e$sigmainv, r$sigmainv) && same(e$dets, r$dets) && same(e$prop, r$prop)
  }
  ok
})

case("known label 0 or above g: unclassified in the E-step", function() {
  reset(s12 = 1L)
  R <- problem(6, 2, 2)
  R$known <- c(1L, -1L, -1L, 2L, -1L, -1L)
  r <- estep(R)
  ok <- r$tau[1] == 1 && r$tau[7] == 0
  for (bad in c(0L, 3L, INT_MAX)) {
    P <- R
    P$known <- c(1L, -1L, bad, 2L, bad, -1L)
    e <- estep(P)
    ok <- ok && same(e$tau, r$tau) && same(e$llhist, r$llhist) && same(e$dist, r$dist)
  }
  reset()
  ok
})

case("iteration limit above 1000, NaN, infinite or below 1: clamped", function() {
  run <- function(limit) {
    reset(s41 = -1L)
    P <- problem(12, 2, 2)
    P$tolrec <- c(NaN, limit, 0.5, 1)
    for (k in 0:1) {
      m <- sum(P$x[(1:12) + 12 * k]) / 12
      P$mu[1 + 2 * k] <- m + 0.125; P$mu[2 + 2 * k] <- m - 0.0625
    }
    l <- loop(P, ncov = 1L)
    list(l$ier, l$loglik, l$mu, l$tau)
  }
  top <- run(1000); one <- run(1)
  all(vapply(c(1e9, Inf, NaN, 1001), function(v) same(run(v), top), TRUE)) &&
    all(vapply(c(0, -5, -Inf, 0.5), function(v) same(run(v), one), TRUE)) && !same(top, one)
})

case("estep_ with iter below 1: ier 1, nothing written", function() {
  ok <- TRUE
  for (it in c(0L, -1L, INT_MIN)) {
    reset(s7 = 1L)
    P <- problem(4, 2, 2)
    P$dof[1] <- 400
    e <- estep(P, iter = it, llhist = 9)
    ok <- ok && e$ier == 1L && same(e$llhist, 9) && same(e$tau, P$tau) && same(e$dof, P$dof) && same(e$dens, P$dens)
  }
  reset()
  ok
})

case("NaN, infinite and huge data: no crash, labels within 0..g", function() {
  ok <- TRUE
  for (v in c(NaN, Inf, -Inf, 1e308, -1e308, 5e-324)) for (where in c("x", "mu", "sigma", "prop", "wt")) {
    reset(s41 = -1L)
    P <- problem(8, 2, 2)
    P[[where]][1] <- v
    l <- loop(P)
    reset()
    Z <- problem(8, 2, 2)
    Z[[if (where == "wt") "x" else where]][2] <- v
    z <- zorna(Z)
    ok <- ok && l$ier %in% c(0L, 1L, 2L, 4L, 5L, 22L, -53L) && within(l$label, 2) && within(z$label, 2)
  }
  ok
})

case("zero weights: loop_ 22, estimates_ 21", function() {
  reset(s41 = -1L)
  P <- problem(8, 2, 2)
  P$wt <- rep(0, 8)
  l <- loop(P); e <- estimates(P)
  l$ier == 22L && same(l$loglik, 0) && all(l$label == 0L) && e$ier == 21L
})

case("store2_(14) = 1 under foooo_: unit weights all the same", function() {
  run <- function(s14) {
    reset(s14 = s14)
    f <- foooo(problem(10, 2, 2))
    f[c("ier", "loglik", "aic", "bic", "tau", "mu", "sigma", "label")]
  }
  same(run(1L), run(0L))
})

case("store2_(7) = 1 under foooo_: degrees of freedom 300, no -53", function() {
  reset(s7 = 1L)
  f <- foooo(problem(10, 2, 2))
  f$ier != -53L && f$ier %in% c(0L, 1L, 2L, 4L, 5L, 22L) && within(f$label, 2)
})

case("initial inversion of foooo_ fails: status 5, loglik NaN, posteriors and labels 0", function() {
  reset()
  P <- problem(10, 2, 2)
  P$sigma[c(1, 5, 3, 7)] <- c(1, 2, 2, 1)  # component 1 = [[1, 2], [2, 1]]
  f <- foooo(P)
  f$ier == 5L && is.nan(f$loglik) && is.nan(f$aic) && is.nan(f$bic) && f$ncov == 2L && all(f$tau == 0) &&
    all(f$label == 0L) && same(f$mu, P$mu)
})

case("first E-step of loop_ fails: loglik NaN", function() {
  reset()
  P <- problem(8, 2, 2)
  P$dets[2] <- 0
  l <- loop(P)
  l$ier == 5L && is.nan(l$loglik) && all(l$tau == 0) && all(l$label == 0L)
})

case("mstep_ ncov outside 1..4: no inversion, status untouched", function() {
  ok <- TRUE
  for (ncov in c(0L, 5L, -1L, INT_MAX, INT_MIN)) {
    reset(s41 = -1L)
    P <- problem(10, 2, 2)
    m <- mstep(P, ncov = ncov, ier = -53L)
    ok <- ok && m$ier == -53L && same(m$sigmainv, P$sigmainv) && same(m$dets, P$dets)
  }
  ok
})

case("gdet_ clears its accuracy vector: nullity 2 after a NaN component", function() {
  sigma <- numeric(18)
  for (r in 0:2) for (cc in 0:2) {
    sigma[1 + r * 2 + cc * 6] <- if (r == cc) 1 else 0
    sigma[2 + r * 2 + cc * 6] <- 1
  }
  sigma[1 + 0 * 2 + 1 * 6] <- NaN
  r <- C("gdet_", 3L, 2L, sigma, sigmainv = rep(sentinel, 18), dets = rep(sentinel, 2), ier = 0L, nullity = 0L)
  r$ier == 5L && r$nullity == 2L && is.nan(r$dets[1]) && r$dets[2] == 0
})

case("unusable message unit: the note is dropped, ier unchanged", function() {
  old <- setwd(tempdir())
  dir <- file.path(tempdir(), "mvmix-dotC-units")
  dir.create(dir)
  setwd(dir)
  ok <- TRUE
  for (unit in c(-1L, 100L, 5L, INT_MIN, INT_MAX)) {
    reset(s41 = unit)
    P <- problem(8, 2, 2)
    P$x[9:16] <- 2 * P$x[1:8]  # rank-1 groups: the inversion stops with 5
    ok <- ok && mstep(P)$ier == 5L
  }
  ok <- ok && length(list.files(dir, all.files = TRUE, no.. = TRUE)) == 0
  setwd(old)
  unlink(dir, recursive = TRUE)
  ok
})

case("istart below 1 raised to 1; nstart below 1 rejected", function() {
  reset(s41 = -1L)
  f <- fit(problem(10, 2, 2), istart = 0L, nstart = 2L)
  ok <- f$ier %in% c(0L, -53L) && f$istart == 1L && f$llstart[1] != 7 && f$llstart[2] == 7
  for (nstart in c(0L, -1L, INT_MIN)) {
    reset(s41 = -1L, s9 = 7L)
    P <- problem(10, 2, 2)
    P$label <- c(1L, 1L, rep(2L, 8))
    f <- fit(P, istart = 3L, nstart = nstart)
    ok <- ok && f$ier == 1L && f$istart == 3L && same(f$label, P$label) && same(f$tau, P$tau) && getslot(9) == 7L
  }
  ok
})

case("swap_ with kgrp outside 1..g: nothing moved", function() {
  ok <- TRUE
  for (kgrp in c(0L, 3L, -1L, INT_MIN, INT_MAX)) {
    label <- c(1L, 1L, 1L, 1L, 1L, 1L, 2L, 0L); gsize <- c(6L, 1L)
    s <- C("swap_", label = label, gsize = gsize, 8L, 1L, 2L, kgrp)
    ok <- ok && same(s$label, label) && same(s$gsize, gsize)
  }
  ok
})

passed <- 0L
failed <- 0L
for (cs in cases) {
  good <- tryCatch(isTRUE(cs$fn()), error = function(e) {
    cat("  error:", conditionMessage(e), "\n")
    FALSE
  })
  cat(if (good) "ok     " else "FAILED ", cs$name, "\n", sep = "")
  if (good) passed <- passed + 1L else failed <- failed + 1L
}
reset()
cat(sprintf("%d passed, %d failed\n", passed, failed))
quit(status = if (failed > 0L) 1L else 0L, save = "no")
