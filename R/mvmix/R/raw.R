# The raw wrappers: mvmix_<routine> for <routine>_ of mvmix.h.
#
# - Arguments are named as in mvmix.h; the sizes n, p, g come from the arrays (x is n x p, mu g x p,
#   sigma a g x p x p array), except where no array carries them (estimates, fit_start, check and
#   mvfit take g).
# - Integers go through as.integer, reals through as.double; lengths and dims are checked and a
#   mismatch stops with a message naming the routine and the argument. Values pass through as given
#   (NAOK = TRUE): NaN, Inf and bad codes reach the library, which answers with its statuses.
# - The result is a list of the [out] and [in,out] arguments, shaped as matrices and arrays.
# - The control block is reached through getslot_ and setslot_ (mvmix_getslot, mvmix_setslot,
#   mvmix_control). R is single-threaded, so the wrappers take no lock: a host process that also
#   calls the library from threads of its own must keep them from calling while R does. gammln_
#   returns its result as a function value, which .C cannot receive: it is not wrapped.

# ------------------------------------------------------------------------------------------------
# Argument checks
# ------------------------------------------------------------------------------------------------

.mvmix_fail <- function(routine, name, what)
  stop(sprintf("%s: argument '%s' %s", routine, name, what), call. = FALSE)

.mvmix_shape <- function(v) if (is.null(dim(v))) length(v) else dim(v)

.mvmix_fmt <- function(d) paste(d, collapse = " x ")

# An array argument of the given dims: a vector of that length for one dimension, an object with
# exactly those dims otherwise (a plain vector of the right length is also taken).
.mvmix_check_dims <- function(routine, name, v, dims) {
  if (!is.numeric(v))
    .mvmix_fail(routine, name, sprintf("must be numeric, got %s", class(v)[1]))
  if (length(v) != prod(dims) || (!is.null(dim(v)) && length(dims) > 1 &&
                                  !identical(as.integer(dim(v)), as.integer(dims))))
    .mvmix_fail(routine, name, sprintf("must be %s %s, got %s",
                                       if (length(dims) == 1) "of length" else "of dims",
                                       .mvmix_fmt(dims), .mvmix_fmt(.mvmix_shape(v))))
}

.mvmix_dbl <- function(routine, name, v, dims) {
  .mvmix_check_dims(routine, name, v, dims)
  as.double(v)
}

.mvmix_int <- function(routine, name, v, dims) {
  .mvmix_check_dims(routine, name, v, dims)
  as.integer(v)
}

.mvmix_scalar_int <- function(routine, name, v) {
  if (!is.numeric(v) || length(v) != 1)
    .mvmix_fail(routine, name, "must be one integer")
  as.integer(v)
}

.mvmix_scalar_dbl <- function(routine, name, v) {
  if (!is.numeric(v) || length(v) != 1)
    .mvmix_fail(routine, name, "must be one number")
  as.double(v)
}

.mvmix_matrix_dims <- function(routine, name, v) {
  if (!is.numeric(v) || length(dim(v)) != 2)
    .mvmix_fail(routine, name, "must be a numeric matrix")
  dim(v)
}

.mvmix_known <- function(routine, known, n)
  if (is.null(known)) rep(-1L, n) else .mvmix_int(routine, "known", known, n)

.mvmix_wt <- function(routine, wt, n)
  if (is.null(wt)) rep(1, n) else .mvmix_dbl(routine, "wt", wt, n)

.mvmix_dof <- function(routine, dof, g)
  if (is.null(dof)) double(g) else .mvmix_dbl(routine, "dof", dof, g)

.mvmix_cube <- function(v, g, p) array(v, c(g, p, p))

# ------------------------------------------------------------------------------------------------
# Control block and threads
# ------------------------------------------------------------------------------------------------

# Slot numbers of the named slots of mvmix.h.
mvmix_slots <- c(inverted = 3L, main_4 = 4L, densities = 6L, t = 7L, known_mode = 8L,
                 tolpair = 9L, no_listing = 11L, partial = 12L, keep_weights = 14L, aitken = 21L,
                 main_22 = 22L, unit = 41L)

.mvmix_slot_number <- function(routine, slot) {
  if (is.character(slot)) {
    if (length(slot) != 1 || is.na(mvmix_slots[slot]))
      stop(sprintf("%s: no control slot named '%s'", routine, paste(slot, collapse = ",")),
           call. = FALSE)
    return(mvmix_slots[[slot]])
  }
  .mvmix_scalar_int(routine, "slot", slot)
}

# store2_(slot) (slot a number 1..44 or a name of mvmix_slots); outside 1..44 gives `value`.
mvmix_getslot <- function(slot, value = 0L) {
  s <- .mvmix_slot_number("mvmix_getslot", slot)
  .mvmix_call("getslot_", s, value = .mvmix_scalar_int("mvmix_getslot", "value", value))$value
}

# store2_(slot) = value; a slot outside 1..44 changes nothing.
mvmix_setslot <- function(slot, value) {
  s <- .mvmix_slot_number("mvmix_setslot", slot)
  .mvmix_call("setslot_", s, .mvmix_scalar_int("mvmix_setslot", "value", value))
  invisible(NULL)
}

# All 44 slots, or writes them back (values of an earlier call).
mvmix_control <- function(values = NULL) {
  if (is.null(values)) return(vapply(1:44, function(k) mvmix_getslot(k), integer(1)))
  if (length(values) != 44) stop("mvmix_control: 44 values needed", call. = FALSE)
  for (k in 1:44) mvmix_setslot(k, values[[k]])
  invisible(NULL)
}

mvmix_setthreads <- function(nthreads) {
  .mvmix_call("setthreads_", .mvmix_scalar_int("mvmix_setthreads", "nthreads", nthreads))
  invisible(NULL)
}

# ------------------------------------------------------------------------------------------------
# Main entry and fit driver
# ------------------------------------------------------------------------------------------------

mvmix_zorna <- function(x, mu0, sigma0, prop0, fixnull = 0L) {
  r <- "mvmix_zorna"
  d <- .mvmix_matrix_dims(r, "x", x); n <- d[1]; p <- d[2]
  g <- .mvmix_matrix_dims(r, "mu0", mu0)[1]
  z <- .mvmix_call("zorna_", x = .mvmix_dbl(r, "x", x, c(n, p)), n = n, p = p, g = g,
                   mu0 = .mvmix_dbl(r, "mu0", mu0, c(g, p)),
                   sigma0 = .mvmix_dbl(r, "sigma0", sigma0, c(g, p, p)),
                   prop0 = .mvmix_dbl(r, "prop0", prop0, g),
                   fixnull = .mvmix_scalar_int(r, "fixnull", fixnull),
                   aic = double(1), bic = double(1), loglik = double(1), mu = double(g * p),
                   sigma = double(g * p * p), prop = double(g), label = integer(n),
                   tau = double(n * g))
  list(aic = z$aic, bic = z$bic, loglik = z$loglik, mu = matrix(z$mu, g, p),
       sigma = .mvmix_cube(z$sigma, g, p), prop = z$prop, label = z$label,
       tau = matrix(z$tau, n, g))
}

mvmix_foooo <- function(x, ncov, tolrec, mu0, sigma0, prop0, label0 = NULL, known = NULL,
                        fixnull = 0L) {
  r <- "mvmix_foooo"
  d <- .mvmix_matrix_dims(r, "x", x); n <- d[1]; p <- d[2]
  g <- .mvmix_matrix_dims(r, "mu0", mu0)[1]
  z <- .mvmix_call("foooo_", n = n, p = p, g = g, ncov = .mvmix_scalar_int(r, "ncov", ncov),
                   x = .mvmix_dbl(r, "x", x, c(n, p)), tolrec = .mvmix_dbl(r, "tolrec", tolrec, 4),
                   known = .mvmix_known(r, known, n), u1 = double(1), u2 = double(1),
                   u3 = double(1), mu0 = .mvmix_dbl(r, "mu0", mu0, c(g, p)),
                   sigma0 = .mvmix_dbl(r, "sigma0", sigma0, c(g, p, p)),
                   prop0 = .mvmix_dbl(r, "prop0", prop0, g),
                   label0 = if (is.null(label0)) integer(n) else .mvmix_int(r, "label0", label0, n),
                   tau = double(n * g), mu = double(g * p), sigma = double(g * p * p),
                   prop = double(g), aic = double(1), bic = double(1), label = integer(n),
                   loglik = double(1), ier = 0L, fixnull = .mvmix_scalar_int(r, "fixnull", fixnull))
  list(ncov = z$ncov, sigma0 = .mvmix_cube(z$sigma0, g, p), tau = matrix(z$tau, n, g),
       mu = matrix(z$mu, g, p), sigma = .mvmix_cube(z$sigma, g, p), prop = z$prop, aic = z$aic,
       bic = z$bic, label = z$label, loglik = z$loglik, ier = z$ier)
}

mvmix_invrt <- function(sigma, ncov, ier = 0L) {
  r <- "mvmix_invrt"
  d <- dim(sigma)
  if (length(d) != 3 || d[2] != d[3]) .mvmix_fail(r, "sigma", "must be a g x p x p array")
  g <- d[1]; p <- d[2]
  z <- .mvmix_call("invrt_", p = p, ncov = .mvmix_scalar_int(r, "ncov", ncov), g = g,
                   sigma = .mvmix_dbl(r, "sigma", sigma, c(g, p, p)), sigmainv = double(g * p * p),
                   dets = double(g), ier = .mvmix_scalar_int(r, "ier", ier), nullity = 0L)
  list(sigma = .mvmix_cube(z$sigma, g, p), sigmainv = .mvmix_cube(z$sigmainv, g, p),
       dets = z$dets, ier = z$ier, nullity = z$nullity)
}

mvmix_nmm <- function(x, ncov, dets, sigmainv, tolrec, mu, sigma, prop, wt = NULL, dof = NULL,
                      known = NULL, fixnull = 0L) {
  r <- "mvmix_nmm"
  d <- .mvmix_matrix_dims(r, "x", x); n <- d[1]; p <- d[2]
  g <- .mvmix_matrix_dims(r, "mu", mu)[1]
  z <- .mvmix_call("nmm_", n = n, p = p, g = g, ncov = .mvmix_scalar_int(r, "ncov", ncov),
                   label = integer(n), tau = double(n * g), x = .mvmix_dbl(r, "x", x, c(n, p)),
                   wt = .mvmix_wt(r, wt, n), loglik = double(1),
                   dets = .mvmix_dbl(r, "dets", dets, g),
                   sigmainv = .mvmix_dbl(r, "sigmainv", sigmainv, c(g, p, p)),
                   tolrec = .mvmix_dbl(r, "tolrec", tolrec, 4),
                   mu = .mvmix_dbl(r, "mu", mu, c(g, p)),
                   sigma = .mvmix_dbl(r, "sigma", sigma, c(g, p, p)),
                   prop = .mvmix_dbl(r, "prop", prop, g), dof = .mvmix_dof(r, dof, g),
                   known = .mvmix_known(r, known, n), unused = double(1), ier = 0L,
                   fixnull = .mvmix_scalar_int(r, "fixnull", fixnull))
  list(ncov = z$ncov, label = z$label, tau = matrix(z$tau, n, g), loglik = z$loglik,
       dets = z$dets, sigmainv = .mvmix_cube(z$sigmainv, g, p), mu = matrix(z$mu, g, p),
       sigma = .mvmix_cube(z$sigma, g, p), prop = z$prop, dof = z$dof, ier = z$ier)
}

# ------------------------------------------------------------------------------------------------
# EM loop and classification
# ------------------------------------------------------------------------------------------------

mvmix_loop <- function(x, mu, sigmainv, sigma, dets, prop, ncov, tolrec, wt = NULL, dof = NULL,
                       known = NULL, ier = 0L, fixnull = 0L) {
  r <- "mvmix_loop"
  d <- .mvmix_matrix_dims(r, "x", x); n <- d[1]; p <- d[2]
  g <- .mvmix_matrix_dims(r, "mu", mu)[1]
  z <- .mvmix_call("loop_", n = n, p = p, g = g, x = .mvmix_dbl(r, "x", x, c(n, p)),
                   mu = .mvmix_dbl(r, "mu", mu, c(g, p)),
                   sigmainv = .mvmix_dbl(r, "sigmainv", sigmainv, c(g, p, p)),
                   sigma = .mvmix_dbl(r, "sigma", sigma, c(g, p, p)),
                   dets = .mvmix_dbl(r, "dets", dets, g), prop = .mvmix_dbl(r, "prop", prop, g),
                   ncov = .mvmix_scalar_int(r, "ncov", ncov),
                   ier = .mvmix_scalar_int(r, "ier", ier), loglik = double(1), label = integer(n),
                   wt = .mvmix_wt(r, wt, n), tau = double(n * g), dof = .mvmix_dof(r, dof, g),
                   known = .mvmix_known(r, known, n), tolrec = .mvmix_dbl(r, "tolrec", tolrec, 4),
                   fixnull = .mvmix_scalar_int(r, "fixnull", fixnull))
  list(mu = matrix(z$mu, g, p), sigmainv = .mvmix_cube(z$sigmainv, g, p),
       sigma = .mvmix_cube(z$sigma, g, p), dets = z$dets, prop = z$prop, ier = z$ier,
       loglik = z$loglik, label = z$label, tau = matrix(z$tau, n, g), dof = z$dof)
}

mvmix_capart <- function(tau, p = 0L) {
  r <- "mvmix_capart"
  d <- .mvmix_matrix_dims(r, "tau", tau); n <- d[1]; g <- d[2]
  z <- .mvmix_call("capart_", n = n, p = .mvmix_scalar_int(r, "p", p), g = g,
                   tau = .mvmix_dbl(r, "tau", tau, c(n, g)), label = integer(n), csum = double(g))
  list(label = z$label, csum = z$csum)
}

# ------------------------------------------------------------------------------------------------
# EM steps
# ------------------------------------------------------------------------------------------------

mvmix_estep <- function(x, mu, sigmainv, prop, dets, wt = NULL, dof = NULL, known = NULL,
                        llhist = NULL, iter = 1L, ier = 0L) {
  r <- "mvmix_estep"
  d <- .mvmix_matrix_dims(r, "x", x); n <- d[1]; p <- d[2]
  g <- .mvmix_matrix_dims(r, "mu", mu)[1]
  it <- .mvmix_scalar_int(r, "iter", iter)
  if (is.null(llhist)) llhist <- double(max(it, 1L))
  if (length(llhist) < it)
    .mvmix_fail(r, "llhist", sprintf("must hold at least iter = %d values, got %d", it,
                                     length(llhist)))
  z <- .mvmix_call("estep_", n = n, p = p, g = g, x = .mvmix_dbl(r, "x", x, c(n, p)),
                   mu = .mvmix_dbl(r, "mu", mu, c(g, p)),
                   sigmainv = .mvmix_dbl(r, "sigmainv", sigmainv, c(g, p, p)),
                   prop = .mvmix_dbl(r, "prop", prop, g), dens = double(n * (g + 1)),
                   wt = .mvmix_wt(r, wt, n), tau = double(n * g), dof = .mvmix_dof(r, dof, g),
                   known = .mvmix_known(r, known, n), dets = .mvmix_dbl(r, "dets", dets, g),
                   llhist = .mvmix_dbl(r, "llhist", llhist, length(llhist)), iter = it,
                   dist = double(n * g), ier = .mvmix_scalar_int(r, "ier", ier))
  list(dens = matrix(z$dens, n, g + 1), tau = matrix(z$tau, n, g), dof = z$dof,
       llhist = z$llhist, dist = matrix(z$dist, n, g), ier = z$ier)
}

mvmix_mstep <- function(x, ncov, sumwt, tau, dist, dof = NULL, tflag = 1, ier = 0L, fixnull = 0L) {
  r <- "mvmix_mstep"
  d <- .mvmix_matrix_dims(r, "x", x); n <- d[1]; p <- d[2]
  g <- .mvmix_matrix_dims(r, "tau", tau)[2]
  z <- .mvmix_call("mstep_", n = n, p = p, g = g, ncov = .mvmix_scalar_int(r, "ncov", ncov),
                   x = .mvmix_dbl(r, "x", x, c(n, p)), sigma = double(g * p * p),
                   sigmainv = double(g * p * p), dets = double(g), mu = double(g * p),
                   sumwt = .mvmix_scalar_dbl(r, "sumwt", sumwt), prop = double(g),
                   tau = .mvmix_dbl(r, "tau", tau, c(n, g)), dof = .mvmix_dof(r, dof, g),
                   dist = .mvmix_dbl(r, "dist", dist, c(n, g)),
                   tflag = .mvmix_scalar_dbl(r, "tflag", tflag), uwt = double(n * g),
                   ier = .mvmix_scalar_int(r, "ier", ier),
                   fixnull = .mvmix_scalar_int(r, "fixnull", fixnull))
  list(sigma = .mvmix_cube(z$sigma, g, p), sigmainv = .mvmix_cube(z$sigmainv, g, p),
       dets = z$dets, mu = matrix(z$mu, g, p), prop = z$prop, uwt = matrix(z$uwt, n, g),
       ier = z$ier)
}

mvmix_lcal <- function(x, tau, sumtau, sumtu, uwt, fixnull = 0L) {
  r <- "mvmix_lcal"
  d <- .mvmix_matrix_dims(r, "x", x); n <- d[1]; p <- d[2]
  g <- .mvmix_matrix_dims(r, "tau", tau)[2]
  z <- .mvmix_call("lcal_", n = n, p = p, g = g, x = .mvmix_dbl(r, "x", x, c(n, p)),
                   tau = .mvmix_dbl(r, "tau", tau, c(n, g)), mu = double(g * p),
                   sumtau = .mvmix_dbl(r, "sumtau", sumtau, g),
                   sumtu = .mvmix_dbl(r, "sumtu", sumtu, g), sigma = double(g * p * p),
                   uwt = .mvmix_dbl(r, "uwt", uwt, c(n, g)),
                   fixnull = .mvmix_scalar_int(r, "fixnull", fixnull))
  list(mu = matrix(z$mu, g, p), sigma = .mvmix_cube(z$sigma, g, p))
}

mvmix_estimates <- function(x, g, label, ncov, wt = NULL, known = NULL, fixnull = 0L) {
  r <- "mvmix_estimates"
  d <- .mvmix_matrix_dims(r, "x", x); n <- d[1]; p <- d[2]
  g <- .mvmix_scalar_int(r, "g", g)
  gd <- max(g, 0L)
  z <- .mvmix_call("estimates_", n = n, p = p, g = g, x = .mvmix_dbl(r, "x", x, c(n, p)),
                   label = .mvmix_int(r, "label", label, n), wt = .mvmix_wt(r, wt, n),
                   ncov = .mvmix_scalar_int(r, "ncov", ncov), mu = double(gd * p),
                   sigmainv = double(gd * p * p), sigma = double(gd * p * p), dets = double(gd),
                   prop = double(gd), known = .mvmix_known(r, known, n), ier = 0L,
                   fixnull = .mvmix_scalar_int(r, "fixnull", fixnull))
  list(label = z$label, mu = matrix(z$mu, gd, p), sigmainv = .mvmix_cube(z$sigmainv, gd, p),
       sigma = .mvmix_cube(z$sigma, gd, p), dets = z$dets, prop = z$prop, ier = z$ier)
}

# ------------------------------------------------------------------------------------------------
# Matrix kernels
# ------------------------------------------------------------------------------------------------

mvmix_gdet <- function(sigma, ier = 0L, nullity = 0L) {
  r <- "mvmix_gdet"
  d <- dim(sigma)
  if (length(d) != 3 || d[2] != d[3]) .mvmix_fail(r, "sigma", "must be a g x p x p array")
  g <- d[1]; p <- d[2]
  z <- .mvmix_call("gdet_", p = p, g = g, sigma = .mvmix_dbl(r, "sigma", sigma, c(g, p, p)),
                   sigmainv = double(g * p * p), dets = double(g),
                   ier = .mvmix_scalar_int(r, "ier", ier),
                   nullity = .mvmix_scalar_int(r, "nullity", nullity))
  list(sigmainv = .mvmix_cube(z$sigmainv, g, p), dets = z$dets, ier = z$ier, nullity = z$nullity)
}

.mvmix_packed_order <- function(routine, a) {
  m <- as.integer(round((sqrt(8 * length(a) + 1) - 1) / 2))
  if (m * (m + 1) / 2 != length(a))
    .mvmix_fail(routine, "a", sprintf("must hold m(m+1)/2 values of a packed matrix, got %d",
                                      length(a)))
  m
}

mvmix_syminv <- function(a, eta, w = NULL) {
  r <- "mvmix_syminv"
  m <- .mvmix_packed_order(r, a)
  nn <- (m * (m + 1L)) %/% 2L
  z <- .mvmix_call("syminv_", a = .mvmix_dbl(r, "a", a, nn), m = m, c = double(nn),
                   w = if (is.null(w)) double(m) else .mvmix_dbl(r, "w", w, m), nullity = 0L,
                   ifault = 0L, rmax = 0, factor = double(nn),
                   eta = .mvmix_scalar_dbl(r, "eta", eta))
  z[c("c", "w", "nullity", "ifault", "rmax", "factor")]
}

mvmix_chola <- function(a, eta, r = NULL) {
  rt <- "mvmix_chola"
  m <- .mvmix_packed_order(rt, a)
  nn <- (m * (m + 1L)) %/% 2L
  z <- .mvmix_call("chola_", a = .mvmix_dbl(rt, "a", a, nn), m = m, u = double(nn), nullity = 0L,
                   ifault = 0L, rmax = 0,
                   r = if (is.null(r)) double(m) else .mvmix_dbl(rt, "r", r, m),
                   eta = .mvmix_scalar_dbl(rt, "eta", eta))
  z[c("u", "nullity", "ifault", "rmax", "r")]
}

# ------------------------------------------------------------------------------------------------
# Information criteria
# ------------------------------------------------------------------------------------------------

mvmix_criteria <- function(g, loglik, n, p, ncov) {
  r <- "mvmix_criteria"
  z <- .mvmix_call("criteria_", g = .mvmix_scalar_int(r, "g", g),
                   loglik = .mvmix_scalar_dbl(r, "loglik", loglik),
                   n = .mvmix_scalar_int(r, "n", n), p = .mvmix_scalar_int(r, "p", p),
                   ncov = .mvmix_scalar_int(r, "ncov", ncov), aic = double(1), bic = double(1),
                   awe = double(1))
  z[c("aic", "bic", "awe")]
}

# ------------------------------------------------------------------------------------------------
# Random-start fit
# ------------------------------------------------------------------------------------------------

# One start of a multi-start search (fit_). `state` carries the search from start to start: pass
# NULL for the first start and the returned state afterwards. nstart is length(state$llstart).
mvmix_fit_start <- function(x, g, ncov, label, istart, tolrec, state = NULL, nstart = NULL,
                            wt = NULL, dof = NULL, known = NULL, fixnull = 0L) {
  r <- "mvmix_fit_start"
  d <- .mvmix_matrix_dims(r, "x", x); n <- d[1]; p <- d[2]
  g <- .mvmix_scalar_int(r, "g", g)
  gd <- max(g, 0L)
  if (is.null(state)) {
    if (is.null(nstart)) nstart <- istart
    nstart <- .mvmix_scalar_int(r, "nstart", nstart)
    state <- list(dofbest = double(gd), taubest = double(n * gd), llstart = double(max(nstart, 0L)),
                  llbest = 0, startflag = double(max(nstart, 0L)), havebest = -1)
  } else {
    nstart <- length(state$llstart)
  }
  z <- .mvmix_call("fit_", n = n, p = p, g = g, ncov = .mvmix_scalar_int(r, "ncov", ncov),
                   x = .mvmix_dbl(r, "x", x, c(n, p)), wt = .mvmix_wt(r, wt, n),
                   dof = .mvmix_dof(r, dof, gd),
                   dofbest = .mvmix_dbl(r, "dofbest", state$dofbest, gd),
                   known = .mvmix_known(r, known, n), label = .mvmix_int(r, "label", label, n),
                   taubest = .mvmix_dbl(r, "taubest", state$taubest, c(n, gd)),
                   llstart = .mvmix_dbl(r, "llstart", state$llstart, nstart),
                   llbest = .mvmix_scalar_dbl(r, "llbest", state$llbest),
                   istart = .mvmix_scalar_int(r, "istart", istart), nstart = nstart,
                   tolrec = .mvmix_dbl(r, "tolrec", tolrec, 4), tau = double(n * gd),
                   startflag = .mvmix_dbl(r, "startflag", state$startflag, nstart),
                   havebest = .mvmix_scalar_dbl(r, "havebest", state$havebest), ier = 0L,
                   fixnull = .mvmix_scalar_int(r, "fixnull", fixnull))
  list(label = z$label, tau = matrix(z$tau, n, gd), istart = z$istart, ier = z$ier,
       state = list(dofbest = z$dofbest, taubest = matrix(z$taubest, n, gd), llstart = z$llstart,
                    llbest = z$llbest, startflag = z$startflag, havebest = z$havebest))
}

mvmix_check <- function(label, g, p, fixgrp = 0) {
  r <- "mvmix_check"
  z <- .mvmix_call("check_", g = .mvmix_scalar_int(r, "g", g), n = length(label),
                   p = .mvmix_scalar_int(r, "p", p),
                   label = .mvmix_int(r, "label", label, length(label)),
                   fixgrp = .mvmix_scalar_dbl(r, "fixgrp", fixgrp))
  z[c("label", "fixgrp")]
}

mvmix_swap <- function(label, gsize, p, kgrp) {
  r <- "mvmix_swap"
  z <- .mvmix_call("swap_", label = .mvmix_int(r, "label", label, length(label)),
                   gsize = .mvmix_int(r, "gsize", gsize, length(gsize)), n = length(label),
                   p = .mvmix_scalar_int(r, "p", p), g = length(gsize),
                   kgrp = .mvmix_scalar_int(r, "kgrp", kgrp))
  z[c("label", "gsize")]
}


# ------------------------------------------------------------------------------------------------
# Fitting workflow
# ------------------------------------------------------------------------------------------------

# Entries of the option, information and note vectors (1-based, as in mvmix.h).
mvmix_iopt <- c(starts = 1L, start_iter = 2L, max_iter = 3L, t = 4L, weights = 5L, known = 6L,
                fixnull = 7L, scale = 8L, start_rows = 9L, listing = 10L, floor = 11L,
                stop = 12L, missing = 13L, init = 14L)
mvmix_ropt <- c(tol = 1L, start_tol = 2L, reg = 3L, stall = 4L, shared_search = 7L)
mvmix_info <- c(argument = 1L, option = 2L, row = 3L, column = 4L, other_column = 5L,
                starts = 6L, failed = 7L, collapsed = 8L, best = 9L, iterations = 10L,
                em_status = 11L, component = 12L, floored = 13L, notes = 14L, scaled = 15L,
                start_rows = 16L, final_fits = 17L, threads = 18L, seed = 19L, missing_rows = 20L)
mvmix_rinfo <- c(exact_loglik = 1L, start_loglik = 2L, eigenvalue = 3L, weight = 4L, reg = 5L,
                 dof = 6L, missing_cells = 7L, icl = 8L)
mvmix_note_kinds <- c(repair = 1L, failed_start = 2L, inversion = 3L, rank = 4L, singular = 5L,
                      collapsed = 6L, floor = 7L, fallback = 8L)
.mvmix_sizes <- c(iopt = 16L, ropt = 8L, info = 20L, rinfo = 8L, notes = 16L)

.mvmix_iopt_arg <- function(routine, iopt)
  if (is.null(iopt)) integer(.mvmix_sizes[["iopt"]]) else
    .mvmix_int(routine, "iopt", iopt, .mvmix_sizes[["iopt"]])

.mvmix_ropt_arg <- function(routine, ropt)
  if (is.null(ropt)) double(.mvmix_sizes[["ropt"]]) else
    .mvmix_dbl(routine, "ropt", ropt, .mvmix_sizes[["ropt"]])

# The values that the 0 entries of the option vectors stand for.
mvmix_mvdefaults <- function() {
  z <- .mvmix_call("mvdefaults_", iopt = integer(.mvmix_sizes[["iopt"]]),
                   ropt = double(.mvmix_sizes[["ropt"]]))
  z[c("iopt", "ropt")]
}

# The library's ranges: of each option entry (other than 0, the default), the default seed, the
# ceiling of the degrees of freedom and the largest thread count.
mvmix_mvlimits <- function() {
  z <- .mvmix_call("mvlimits_", ilow = integer(.mvmix_sizes[["iopt"]]),
                   ihigh = integer(.mvmix_sizes[["iopt"]]), rhigh = double(.mvmix_sizes[["ropt"]]),
                   seed = integer(1), dofmax = double(1), maxthreads = integer(1))
  z[c("ilow", "ihigh", "rhigh", "seed", "dofmax", "maxthreads")]
}

mvmix_mvfit <- function(x, g, ncov, wt = NULL, known = NULL, dof = NULL, seed = 0L,
                        nthreads = 0L, iopt = NULL, ropt = NULL) {
  r <- "mvmix_mvfit"
  d <- .mvmix_matrix_dims(r, "x", x); n <- d[1]; p <- d[2]
  g <- .mvmix_scalar_int(r, "g", g)
  gd <- if (is.na(g)) 0L else max(g, 0L)
  z <- .mvmix_call("mvfit_", x = .mvmix_dbl(r, "x", x, c(n, p)), n = n, p = p, g = g,
                   ncov = .mvmix_scalar_int(r, "ncov", ncov), wt = .mvmix_wt(r, wt, n),
                   known = .mvmix_known(r, known, n), dof = .mvmix_dof(r, dof, gd),
                   seed = .mvmix_scalar_int(r, "seed", seed),
                   nthreads = .mvmix_scalar_int(r, "nthreads", nthreads),
                   iopt = .mvmix_iopt_arg(r, iopt), ropt = .mvmix_ropt_arg(r, ropt),
                   mu = double(gd * p), sigma = double(gd * p * p), prop = double(gd),
                   tau = double(n * gd), label = integer(n), loglik = double(1), aic = double(1),
                   bic = double(1), info = integer(.mvmix_sizes[["info"]]),
                   rinfo = double(.mvmix_sizes[["rinfo"]]), ier = 0L)
  list(mu = matrix(z$mu, gd, p), sigma = .mvmix_cube(z$sigma, gd, p), prop = z$prop,
       tau = matrix(z$tau, n, gd), label = z$label, loglik = z$loglik, aic = z$aic, bic = z$bic,
       info = z$info, rinfo = z$rinfo, ier = z$ier)
}

# mvfitfrom_: the fit from a start given: kind 1 a grouping label0 (n), 2 posteriors tau0 (n x g),
# 3 parameters mu0 (g x p), sigma0 (g x p x p), prop0 (g), in the library's layout.
mvmix_mvfitfrom <- function(x, g, ncov, kind, label0 = NULL, tau0 = NULL, mu0 = NULL,
                            sigma0 = NULL, prop0 = NULL, wt = NULL, known = NULL, dof = NULL,
                            nthreads = 0L, iopt = NULL, ropt = NULL) {
  r <- "mvmix_mvfitfrom"
  d <- .mvmix_matrix_dims(r, "x", x); n <- d[1]; p <- d[2]
  g <- .mvmix_scalar_int(r, "g", g)
  gd <- if (is.na(g)) 0L else max(g, 0L)
  or0 <- function(v, size, f) if (is.null(v)) f(size) else v
  z <- .mvmix_call("mvfitfrom_", x = .mvmix_dbl(r, "x", x, c(n, p)), n = n, p = p, g = g,
                   ncov = .mvmix_scalar_int(r, "ncov", ncov), wt = .mvmix_wt(r, wt, n),
                   known = .mvmix_known(r, known, n), dof = .mvmix_dof(r, dof, gd),
                   nthreads = .mvmix_scalar_int(r, "nthreads", nthreads),
                   iopt = .mvmix_iopt_arg(r, iopt), ropt = .mvmix_ropt_arg(r, ropt),
                   kind = .mvmix_scalar_int(r, "kind", kind),
                   label0 = as.integer(or0(label0, n, integer)),
                   tau0 = .mvmix_dbl(r, "tau0", or0(tau0, n * gd, double), c(n, gd)),
                   mu0 = .mvmix_dbl(r, "mu0", or0(mu0, gd * p, double), c(gd, p)),
                   sigma0 = .mvmix_dbl(r, "sigma0", or0(sigma0, gd * p * p, double), c(gd, p, p)),
                   prop0 = .mvmix_dbl(r, "prop0", or0(prop0, gd, double), gd),
                   mu = double(gd * p), sigma = double(gd * p * p), prop = double(gd),
                   tau = double(n * gd), label = integer(n), loglik = double(1), aic = double(1),
                   bic = double(1), info = integer(.mvmix_sizes[["info"]]),
                   rinfo = double(.mvmix_sizes[["rinfo"]]), ier = 0L)
  list(mu = matrix(z$mu, gd, p), sigma = .mvmix_cube(z$sigma, gd, p), prop = z$prop,
       tau = matrix(z$tau, n, gd), label = z$label, loglik = z$loglik, aic = z$aic, bic = z$bic,
       info = z$info, rinfo = z$rinfo, ier = z$ier)
}

mvmix_mvpredict <- function(x, mu, sigma, prop, dof = NULL, nthreads = 0L, iopt = NULL) {
  r <- "mvmix_mvpredict"
  d <- .mvmix_matrix_dims(r, "x", x); n <- d[1]; p <- d[2]
  g <- .mvmix_matrix_dims(r, "mu", mu)[1]
  z <- .mvmix_call("mvpredict_", x = .mvmix_dbl(r, "x", x, c(n, p)), n = n, p = p, g = g,
                   mu = .mvmix_dbl(r, "mu", mu, c(g, p)),
                   sigma = .mvmix_dbl(r, "sigma", sigma, c(g, p, p)),
                   prop = .mvmix_dbl(r, "prop", prop, g), dof = .mvmix_dof(r, dof, g),
                   nthreads = .mvmix_scalar_int(r, "nthreads", nthreads),
                   iopt = .mvmix_iopt_arg(r, iopt), tau = double(n * g), label = integer(n),
                   logdens = double(n), loglik = double(1), info = integer(.mvmix_sizes[["info"]]),
                   rinfo = double(.mvmix_sizes[["rinfo"]]), ier = 0L)
  list(tau = matrix(z$tau, n, g), label = z$label, logdens = z$logdens, loglik = z$loglik,
       info = z$info, rinfo = z$rinfo, ier = z$ier)
}

# x with every NA (NaN) cell at its conditional mean under the parameters (mvimpute_).
mvmix_mvimpute <- function(x, mu, sigma, prop, iopt = NULL) {
  r <- "mvmix_mvimpute"
  d <- .mvmix_matrix_dims(r, "x", x); n <- d[1]; p <- d[2]
  g <- .mvmix_matrix_dims(r, "mu", mu)[1]
  z <- .mvmix_call("mvimpute_", x = .mvmix_dbl(r, "x", x, c(n, p)), n = n, p = p, g = g,
                   mu = .mvmix_dbl(r, "mu", mu, c(g, p)),
                   sigma = .mvmix_dbl(r, "sigma", sigma, c(g, p, p)),
                   prop = .mvmix_dbl(r, "prop", prop, g), iopt = .mvmix_iopt_arg(r, iopt),
                   ximp = double(n * p), info = integer(.mvmix_sizes[["info"]]),
                   rinfo = double(.mvmix_sizes[["rinfo"]]), ier = 0L)
  list(ximp = matrix(z$ximp, n, p), info = z$info, rinfo = z$rinfo, ier = z$ier)
}

# The chosen model comes back shaped for its own g = gs[ibest] (none when ibest is 0).
mvmix_mvselect <- function(x, gs, ncovs, wt = NULL, known = NULL, dof = NULL, seed = 0L,
                           nthreads = 0L, iopt = NULL, ropt = NULL) {
  r <- "mvmix_mvselect"
  d <- .mvmix_matrix_dims(r, "x", x); n <- d[1]; p <- d[2]
  ng <- length(gs); nncov <- length(ncovs)
  gs <- .mvmix_int(r, "gs", gs, ng)
  gmax <- if (ng == 0 || all(is.na(gs))) 0L else max(0L, max(gs, na.rm = TRUE))
  z <- .mvmix_call("mvselect_", x = .mvmix_dbl(r, "x", x, c(n, p)), n = n, p = p, gs = gs,
                   ng = ng, ncovs = .mvmix_int(r, "ncovs", ncovs, nncov), nncov = nncov,
                   wt = .mvmix_wt(r, wt, n), known = .mvmix_known(r, known, n),
                   dof = .mvmix_dof(r, dof, gmax), seed = .mvmix_scalar_int(r, "seed", seed),
                   nthreads = .mvmix_scalar_int(r, "nthreads", nthreads),
                   iopt = .mvmix_iopt_arg(r, iopt), ropt = .mvmix_ropt_arg(r, ropt),
                   bictab = double(ng * nncov), lltab = double(ng * nncov),
                   sttab = integer(ng * nncov), ibest = 0L, jbest = 0L, mu = double(gmax * p),
                   sigma = double(gmax * p * p), prop = double(gmax), tau = double(n * gmax),
                   label = integer(n), loglik = double(1), aic = double(1), bic = double(1),
                   info = integer(.mvmix_sizes[["info"]]),
                   rinfo = double(.mvmix_sizes[["rinfo"]]), ier = 0L)
  g <- if (z$ibest >= 1 && z$ibest <= ng) gs[[z$ibest]] else 0L
  list(bictab = matrix(z$bictab, ng, nncov), lltab = matrix(z$lltab, ng, nncov),
       sttab = matrix(z$sttab, ng, nncov), ibest = z$ibest, jbest = z$jbest,
       mu = matrix(z$mu[seq_len(g * p)], g, p),
       sigma = .mvmix_cube(z$sigma[seq_len(g * p * p)], g, p), prop = z$prop[seq_len(g)],
       tau = matrix(z$tau[seq_len(n * g)], n, g), label = z$label, loglik = z$loglik,
       aic = z$aic, bic = z$bic, info = z$info, rinfo = z$rinfo, ier = z$ier)
}

# The notes of the last mvfit_ or mvselect_: counts per kind and the lines. With ntext NULL the
# text is read whole (a first call asks for its length).
mvmix_mvnotes <- function(ntext = NULL) {
  r <- "mvmix_mvnotes"
  ask <- function(m) .mvmix_call("mvnotes_", counts = integer(.mvmix_sizes[["notes"]]),
                                 text = integer(max(m, 0L)), ntext = m, length = 0L)
  if (is.null(ntext)) {
    z <- ask(0L)
    if (z$length > 0) z <- ask(z$length)
  } else {
    z <- ask(.mvmix_scalar_int(r, "ntext", ntext))
  }
  # The library writes codes 1..255 only; the checks below copy nothing when that holds (the
  # text of a large grid's notes runs to hundreds of thousands of characters).
  codes <- z$text
  keep <- min(length(codes), max(z$length, 0L))
  if (keep < length(codes)) codes <- codes[seq_len(keep)]
  if (length(codes) > 0 && (min(codes) < 1L || max(codes) > 255L))
    codes <- codes[codes >= 1L & codes <= 255L]
  text <- if (length(codes) == 0) "" else rawToChar(as.raw(codes))
  list(counts = z$counts, text = text, length = z$length)
}
