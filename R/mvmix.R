# mvmix for R: finite mixtures of multivariate normal (and t) distributions fitted by EM, through
# the shared library libmvmix and .C (no compiled code of its own).
#
#   source("R/mvmix.R")
#   mvmix_load()                      # path from MVMIX_LIBRARY, else the installed library
#   fit <- mvmix_fit(as.matrix(iris[, 1:4]), 3)
#
# Conventions of the raw wrappers (mvmix_<routine> for <routine>_ of mvmix.h):
# - Arguments are named as in mvmix.h; the sizes n, p, g come from the arrays (x is n x p, mu g x p,
#   sigma a g x p x p array), except where no array carries them (estimates, fit_start and check
#   take g).
# - Integers go through as.integer, reals through as.double; lengths and dims are checked and a
#   mismatch stops with a message naming the routine and the argument. Values pass through as given
#   (NAOK = TRUE): NaN, Inf and bad codes reach the library, which answers with its statuses.
# - The result is a list of the [out] and [in,out] arguments, shaped as matrices and arrays.
# - The control block is reached through getslot_ and setslot_ (mvmix_getslot, mvmix_setslot,
#   mvmix_control). R is single-threaded, so the wrappers take no lock; mvmix_fit saves the block,
#   sets its slots and restores them on exit with nothing of this session running in between.
#   gammln_ returns its result as a function value, which .C cannot receive: it is not wrapped.

.mvmix <- new.env(parent = emptyenv())

.mvmix_routines <- c("getslot_", "setslot_", "setthreads_", "zorna_", "foooo_", "invrt_", "nmm_",
                     "loop_", "capart_", "estep_", "mstep_", "lcal_", "estimates_", "gdet_",
                     "syminv_", "chola_", "criteria_", "fit_", "check_", "swap_")

.mvmix_default_paths <- function() {
  dirs <- c("/usr/local/lib", "/usr/local/lib64", "/usr/lib", "/usr/lib64",
            "/usr/local/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu")
  file.path(rep(dirs, each = 2), c("libmvmix.so.0", "libmvmix.so"))
}

# Loads the library: `path`, else the file named by the environment variable MVMIX_LIBRARY, else
# libmvmix.so.0 / libmvmix.so in the standard library directories. Returns the path, invisibly.
mvmix_load <- function(path = NULL) {
  if (is.null(path) || !nzchar(path)) path <- Sys.getenv("MVMIX_LIBRARY")
  if (!nzchar(path)) {
    found <- Filter(file.exists, .mvmix_default_paths())
    if (length(found) == 0)
      stop("mvmix_load: libmvmix not found: pass its path or set MVMIX_LIBRARY", call. = FALSE)
    path <- found[[1]]
  }
  if (!file.exists(path))
    stop(sprintf("mvmix_load: '%s' is not a file", path), call. = FALSE)
  dll <- dyn.load(path)
  .mvmix$dll <- dll
  .mvmix$path <- path
  .mvmix$sym <- lapply(setNames(.mvmix_routines, .mvmix_routines),
                       function(s) getNativeSymbolInfo(s, PACKAGE = dll))
  invisible(path)
}

.mvmix_sym <- function(name) {
  if (is.null(.mvmix$sym)) mvmix_load()
  .mvmix$sym[[name]]
}

# The routine name is `.routine` so that no argument name (n, ...) can match it partially.
.mvmix_call <- function(.routine, ...) .C(.mvmix_sym(.routine), ..., NAOK = TRUE)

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
# The friendly fit
# ------------------------------------------------------------------------------------------------

.mvmix_whole <- function(name, v, low, high = Inf) {
  if (!is.numeric(v) || length(v) != 1 || is.na(v) || v != round(v) || v < low || v > high)
    stop(sprintf("mvmix_fit: %s must be one whole number %s, got %s", name,
                 if (is.finite(high)) sprintf("between %d and %d", low, high)
                 else sprintf("of at least %d", low),
                 paste(format(v), collapse = " ")), call. = FALSE)
  as.integer(v)
}

.mvmix_fit_data <- function(x) {
  if (is.data.frame(x)) {
    bad <- names(x)[!vapply(x, is.numeric, logical(1))]
    if (length(bad) > 0)
      stop(sprintf("mvmix_fit: x must be numeric; column%s %s %s not",
                   if (length(bad) > 1) "s" else "", paste(bad, collapse = ", "),
                   if (length(bad) > 1) "are" else "is"), call. = FALSE)
    x <- as.matrix(x)
  }
  if (!is.numeric(x))
    stop(sprintf("mvmix_fit: x must be a numeric matrix, got %s", class(x)[1]), call. = FALSE)
  if (is.null(dim(x))) x <- matrix(x, ncol = 1)
  if (length(dim(x)) != 2)
    stop("mvmix_fit: x must be a matrix (n observations by p variables)", call. = FALSE)
  if (nrow(x) == 0 || ncol(x) == 0)
    stop(sprintf("mvmix_fit: x must have at least one observation and one variable, got %d x %d",
                 nrow(x), ncol(x)), call. = FALSE)
  bad <- which(!is.finite(x), arr.ind = TRUE)
  if (nrow(bad) > 0)
    stop(sprintf(paste("mvmix_fit: x must not contain NA, NaN or infinite values: %d found,",
                       "the first at row %d, column %d"), nrow(bad), bad[1, 1], bad[1, 2]),
         call. = FALSE)
  storage.mode(x) <- "double"
  x
}

# Whether the posteriors of a start give a component of weight below p + 1 or a covariance matrix
# collapsed onto a subspace (an eigenvalue below 1e-10 in the standardised data).
.mvmix_degenerate <- function(z, tau, ncov) {
  p <- ncol(z)
  w <- colSums(tau)
  if (any(!is.finite(tau)) || any(w < p + 1)) return(TRUE)
  if (ncov %in% c(1L, 3L)) return(FALSE)
  for (k in seq_len(ncol(tau))) {
    m <- colSums(z * tau[, k]) / w[k]
    dv <- sweep(z, 2, m)
    cv <- crossprod(dv * tau[, k], dv) / w[k]
    if (ncov == 4L) cv <- diag(diag(cv), p)
    if (min(eigen(cv, symmetric = TRUE, only.values = TRUE)$values) < 1e-10) return(TRUE)
  }
  FALSE
}

# Fits a g-component normal mixture (t mixture when dof is given) to the rows of x: `starts` random
# starts through fit_ (g distinct observations as seeds, every observation to its nearest seed in
# the standardised data; R's generator seeded by `seed`, the caller's random state kept), the best
# start's grouping to starting parameters (estimates_), the final EM fit (nmm_) with relative
# tolerance `tol` over 10 iterations and at most `max_iter` iterations, and criteria_. A start whose
# solution has a component of weight below p + 1 or collapsed onto a subspace is discarded.
# Messages go to standard error; the control block is restored on return. Returns a list: means
# (g x p), covariances (g x p x p), proportions, tau (n x g), labels (1..g, 0 none), loglik, aic,
# bic, dof, status, start_logliks (NA for a failed start), best_start.
mvmix_fit <- function(x, g, starts = 20, seed = 0, ncov = 2, tol = 1e-10, max_iter = 1000,
                      dof = NULL) {
  x <- .mvmix_fit_data(x)
  n <- nrow(x); p <- ncol(x)
  g <- .mvmix_whole("g", g, 1)
  if (n < g)
    stop(sprintf("mvmix_fit: x has %d row%s, fewer than g = %d", n, if (n == 1) "" else "s", g),
         call. = FALSE)
  starts <- .mvmix_whole("starts", starts, 1)
  seed <- .mvmix_whole("seed", seed, 0, .Machine$integer.max)
  ncov <- .mvmix_whole("ncov", ncov, 1, 4)
  max_iter <- .mvmix_whole("max_iter", max_iter, 1, 1000)
  if (!is.numeric(tol) || length(tol) != 1 || !is.finite(tol) || tol < 0)
    stop("mvmix_fit: tol must be one finite number of 0 or more", call. = FALSE)
  if (!is.null(dof)) {
    if (!is.numeric(dof) || !(length(dof) %in% c(1, g)) || any(!is.finite(dof)) || any(dof <= 0))
      stop(sprintf("mvmix_fit: dof must be one positive number or g = %d positive numbers", g),
           call. = FALSE)
    dof <- rep_len(as.double(dof), g)
  }

  sdv <- apply(x, 2, function(v) sqrt(mean((v - mean(v))^2)))
  z <- sweep(sweep(x, 2, colMeans(x)), 2, ifelse(sdv > 0, sdv, 1), "/")
  tolrec <- c(tol, max_iter, tol, max_iter)

  # The control block is saved here and restored on exit, whatever ends the fit. Between the two
  # the fit's own slots hold for every call it makes: R evaluates one thing at a time (no R code of
  # this session runs in another thread), so no other call of this session can come in between and
  # no lock is needed. A host process that also calls the library from threads of its own must keep
  # them from calling while an R fit runs.
  saved <- mvmix_control()
  on.exit(mvmix_control(saved), add = TRUE)
  had_seed <- exists(".Random.seed", envir = globalenv(), inherits = FALSE)
  if (had_seed) old_seed <- get(".Random.seed", envir = globalenv())
  on.exit(if (had_seed) assign(".Random.seed", old_seed, envir = globalenv())
          else if (exists(".Random.seed", envir = globalenv(), inherits = FALSE))
            rm(".Random.seed", envir = globalenv()), add = TRUE)
  set.seed(seed)

  for (slot in c(6, 8, 9, 12, 14, 21)) mvmix_setslot(slot, 0L)
  mvmix_setslot("t", if (is.null(dof)) 0L else 1L)
  mvmix_setslot("no_listing", 1L)
  mvmix_setslot("unit", 0L)

  state <- NULL
  failed <- logical(starts)
  best <- 0L
  for (s in seq_len(starts)) {
    seeds <- z[sample.int(n, g), , drop = FALSE]
    dd <- vapply(seq_len(g), function(k) rowSums(sweep(z, 2, seeds[k, ])^2), double(n))
    label <- max.col(-matrix(dd, n, g), ties.method = "first")
    before <- state
    f <- mvmix_fit_start(x, g, ncov, label, s, tolrec, state = state, nstart = starts, dof = dof)
    became_best <- is.null(before) && f$state$havebest > 0 ||
      !is.null(before) && (f$state$havebest != before$havebest || f$state$llbest != before$llbest)
    failed[s] <- f$ier > 0 || f$state$startflag[s] < 0
    if (!failed[s] && .mvmix_degenerate(z, f$tau, ncov)) {
      # A component shrunk onto a subspace (tied values): its likelihood is unbounded, so the
      # start is discarded rather than ranked.
      failed[s] <- TRUE
      f$state$startflag[s] <- -1
      if (became_best) {
        keep <- f$state$startflag
        f$state <- if (is.null(before)) list(dofbest = double(g), taubest = matrix(0, n, g),
                                             llstart = f$state$llstart, llbest = 0,
                                             startflag = keep, havebest = -1)
                   else modifyList(before, list(llstart = f$state$llstart, startflag = keep))
        became_best <- FALSE
      }
    }
    if (became_best) best <- s
    state <- f$state
  }
  if (state$havebest < 0)
    stop(sprintf(paste("mvmix_fit: no start of the %d succeeded (every start gave a singular,",
                       "degenerate or empty component)"), starts), call. = FALSE)

  labels <- mvmix_capart(state$taubest, p)$label
  e <- mvmix_estimates(x, g, labels, ncov)
  if (e$ier != 0)
    stop(sprintf(paste("mvmix_fit: the starting parameters from the best start's grouping",
                       "failed (status %d)"), e$ier), call. = FALSE)
  m <- mvmix_nmm(x, ncov, e$dets, e$sigmainv, tolrec, e$mu, e$sigma, e$prop,
                 dof = if (is.null(dof)) double(g) else dof)
  if (m$ier > 0)
    stop(sprintf("mvmix_fit: the final EM fit stopped on status %d (a singular or empty component)",
                 m$ier), call. = FALSE)
  crit <- mvmix_criteria(g, m$loglik, n, p, ncov)
  ll <- state$llstart
  ll[failed] <- NA
  list(means = m$mu, covariances = m$sigma, proportions = m$prop, tau = m$tau, labels = m$label,
       loglik = m$loglik, aic = crit$aic, bic = crit$bic,
       dof = if (is.null(dof)) NULL else m$dof, status = m$ier, start_logliks = ll,
       best_start = best)
}
