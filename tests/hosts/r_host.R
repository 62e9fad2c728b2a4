# The R binding: the control block through getslot_/setslot_, the argument checks of the raw
# wrappers, and the friendly fit's refusal of bad input (before any call, with a clear message,
# the session carrying on).

source(file.path(Sys.getenv("MVMIX_SOURCE_DIR"), "R", "mvmix.R"))
mvmix_load()

passed <- 0L
failed <- 0L
check <- function(ok, what) {
  if (isTRUE(ok)) {
    passed <<- passed + 1L
  } else {
    failed <<- failed + 1L
    cat("FAILED:", what, "\n")
  }
}

# The error message of expr, or NA when it succeeds.
error_of <- function(expr) tryCatch({ force(expr); NA_character_ },
                                    error = function(e) conditionMessage(e))

faithful_x <- as.matrix(read.csv(file.path(Sys.getenv("MVMIX_SOURCE_DIR"), "data", "faithful.csv")))
pi_f <- 3.1415927410125732

# ---- control block -------------------------------------------------------------------------------
for (k in 1:44) mvmix_setslot(k, -k)
check(identical(mvmix_control(), -(1:44)), "every slot by number")
named <- c(inverted = 3, main_4 = 4, densities = 6, t = 7, known_mode = 8, tolpair = 9,
           no_listing = 11, partial = 12, keep_weights = 14, aitken = 21, main_22 = 22, unit = 41)
check(identical(mvmix_slots[names(named)], setNames(as.integer(named), names(named))),
      "named slots are the documented numbers")
mvmix_setslot("aitken", -1L)
check(mvmix_getslot(21) == -1L, "a named slot reaches its number")
before <- mvmix_control()
mvmix_setslot(0, 9L)
mvmix_setslot(45, 9L)
check(identical(mvmix_control(), before), "slots outside 1..44 change nothing")
check(mvmix_getslot(45, 123L) == 123L && mvmix_getslot(-1, -5L) == -5L,
      "a slot outside 1..44 leaves the value")
check(grepl("no control slot named 'nothing'", error_of(mvmix_getslot("nothing"))),
      "an unknown slot name")
mvmix_setslot(43, .Machine$integer.max)
mvmix_setslot(44, -.Machine$integer.max)
check(mvmix_getslot(43) == .Machine$integer.max && mvmix_getslot(44) == -.Machine$integer.max,
      "32-bit values")

# The block that getslot_ reads is the one the routines write: the driver sets 41 and 3, and a
# single-component fit leaves 9 at 1.
for (k in 1:44) mvmix_setslot(k, 0L)
mvmix_setslot("unit", 7L)
x4 <- matrix(c(0, 1, 0, 1, 0, 0, 1, 1), 4, 2)
r <- mvmix_foooo(x4, 2, c(1e-3, 5, 1e-3, 5), matrix(c(0.5, 0.5), 1, 2),
                 array(diag(2) * 0.25, c(1, 2, 2)), 1)
check(r$ier == 0 && mvmix_getslot("unit") == 22L && mvmix_getslot("inverted") == 1L &&
        mvmix_getslot("tolpair") == 1L, "the driver's slots as getslot_ reads them")

# ---- raw wrappers --------------------------------------------------------------------------------
cr <- mvmix_criteria(2, -500, 100, 3, 2)
check(identical(sprintf("%a", unlist(cr)),
                sprintf("%a", c(1038, 1087.4982347488403, 1231.9964694976807))),
      "criteria_ of the stated example, bit for bit")
cases <- list(
  list("x not a matrix", "mvmix_loop: argument 'x'",
       quote(mvmix_loop(1:4, matrix(0, 1, 2), array(0, c(1, 2, 2)), array(0, c(1, 2, 2)), 1, 1, 2,
                        c(0, 1, 0, 1)))),
  list("mu of the wrong width", "mvmix_estep: argument 'mu' must be of dims 1 x 2",
       quote(mvmix_estep(x4, matrix(0, 1, 3), array(0, c(1, 2, 2)), 1, 1))),
  list("sigmainv of the wrong dims", "argument 'sigmainv' must be of dims 1 x 2 x 2",
       quote(mvmix_estep(x4, matrix(0, 1, 2), array(0, c(2, 2, 1)), 1, 1))),
  list("tolrec too short", "argument 'tolrec' must be of length 4",
       quote(mvmix_loop(x4, matrix(0, 1, 2), array(0, c(1, 2, 2)), array(0, c(1, 2, 2)), 1, 1, 2,
                        c(0, 1)))),
  list("label as text", "mvmix_estimates: argument 'label' must be numeric",
       quote(mvmix_estimates(x4, 1, c("a", "b", "c", "d"), 2))),
  list("llhist shorter than iter", "argument 'llhist' must hold at least iter = 3",
       quote(mvmix_estep(x4, matrix(0, 1, 2), array(0, c(1, 2, 2)), 1, 1, llhist = 0, iter = 3))),
  list("packed matrix of a bad length", "mvmix_syminv: argument 'a' must hold m(m+1)/2",
       quote(mvmix_syminv(c(1, 0, 1, 0, 0), 1e-6))),
  list("ncov of two values", "mvmix_loop: argument 'ncov' must be one integer",
       quote(mvmix_loop(x4, matrix(0, 1, 2), array(0, c(1, 2, 2)), array(0, c(1, 2, 2)), 1, 1,
                        c(2, 2), c(0, 1, 0, 1)))))
for (cs in cases) {
  msg <- error_of(eval(cs[[3]]))
  check(!is.na(msg) && grepl(cs[[2]], msg, fixed = TRUE),
        sprintf("%s: got '%s'", cs[[1]], msg))
}
# Values pass through: g = 0 reaches the library, which answers with status 1.
check(mvmix_estimates(x4, 0, rep(1L, 4), 2)$ier == 1L, "g = 0 reaches the library")
# The inverse and determinant of diag(4, 9) and a rank-one matrix (status 5, nullity 1).
sg <- array(0, c(2, 2, 2)); sg[1, , ] <- diag(c(4, 9)); sg[2, , ] <- matrix(1, 2, 2)
gd <- mvmix_gdet(sg)
check(gd$ier == 5L && gd$nullity == 1L && gd$dets[1] == 36 && gd$dets[2] == 0 &&
        identical(gd$sigmainv[1, , ], diag(c(0.25, (1 / 3) / 3))) &&
        identical(gd$sigmainv[2, , ], matrix(c(1, 0, 0, 0), 2, 2)), "gdet_ through .C")

# Each wrapper hands its arguments over in the header's order.
for (k in 1:44) mvmix_setslot(k, 0L)
x8 <- matrix(c(1.0, 1.2, 0.8, 1.1, 5.0, 5.2, 4.9, 5.1), 8, 1)
grp <- list(x8[1:4], x8[5:8])
ml_var <- function(v) mean((v - mean(v))^2)
z <- mvmix_zorna(x8, matrix(c(0, 4), 2, 1), array(1, c(2, 1, 1)), c(0.5, 0.5))
check(identical(z$label, rep(1:2, each = 4)) &&
        all(abs(z$mu[, 1] - sapply(grp, mean)) < 1e-14) &&
        all(abs(z$sigma[, 1, 1] - sapply(grp, ml_var)) < 1e-14) &&
        identical(z$aic, -2 * z$loglik + 10), "zorna_ through .C")
iv <- mvmix_invrt(sg, 1)
check(identical(iv$sigma[2, , ], iv$sigma[1, , ]) && identical(iv$dets, c(36, 36)),
      "invrt_ shares component 1 under ncov = 1")
hard <- cbind(rep(1:0, each = 4), rep(0:1, each = 4))
ms <- mvmix_mstep(x8, 2, 8, hard, matrix(0, 8, 2))
check(ms$ier == 0 && identical(ms$prop, c(0.5, 0.5)) &&
        all(abs(ms$mu[, 1] - sapply(grp, mean)) < 1e-14) &&
        all(abs(ms$sigma[, 1, 1] - sapply(grp, ml_var)) < 1e-14), "mstep_ of a hard grouping")
w <- seq(0.5, 2, length.out = 8)
lc <- mvmix_lcal(x8, matrix(w, 8, 1), sum(w), sum(w), matrix(1, 8, 1))
wm <- sum(w * x8) / sum(w)
check(abs(lc$mu[1, 1] - wm) < 1e-14 &&
        abs(lc$sigma[1, 1, 1] - sum(w * (x8 - wm)^2) / sum(w)) < 1e-14,
      "lcal_ weighted moments")
ck <- mvmix_check(c(rep(1, 10), 2, rep(3, 5)), 3, 2)
check(identical(ck$label, as.integer(c(2, 2, 2, rep(1, 7), 2, rep(3, 5)))) && ck$fixgrp == 2,
      "check_ repairs group 2 from group 1")
sw <- mvmix_swap(c(rep(1, 10), 2, rep(3, 5)), c(10, 1, 5), 2, 2)
check(identical(sw$gsize, c(7L, 4L, 5L)), "swap_ group sizes")
ch <- mvmix_chola(c(2, 1, 2), 1e-6)
si <- mvmix_syminv(c(2, 1, 2), 1e-6)
check(ch$ifault == 0 && identical(ch$u, c(sqrt(2), 1 / sqrt(2), sqrt(2 - (1 / sqrt(2))^2))) &&
        si$ifault == 0 && all(abs(si$c - c(2, -1, 2) / 3) < 1e-15) && identical(si$factor, ch$u),
      "chola_ and syminv_ of [[2, 1], [1, 2]]")
mvmix_setthreads(4)
big <- do.call(rbind, rep(list(faithful_x), 3))
lab3 <- rep(ifelse(faithful_x[, 1] < 3, 1L, 2L), 3)
e3 <- mvmix_estimates(big, 2, lab3, 2)
l4 <- mvmix_loop(big, e3$mu, e3$sigmainv, e3$sigma, e3$dets, e3$prop, 2, c(0, 20, 0, 20))
mvmix_setthreads(1)
l1 <- mvmix_loop(big, e3$mu, e3$sigmainv, e3$sigma, e3$dets, e3$prop, 2, c(0, 20, 0, 20))
check(identical(l4, l1), "setthreads_: the same results on 4 threads")

# ---- the friendly fit refuses bad input before any call ------------------------------------------
sentinel <- as.integer((1:44 * 37) %% 11 - 5)
mvmix_control(sentinel)
set.seed(99)
rng_before <- .Random.seed
good <- faithful_x[1:12, ]
nan_x <- faithful_x; nan_x[6, 2] <- NaN
inf_x <- faithful_x; inf_x[6, 2] <- Inf
na_x <- faithful_x; na_x[3, 1] <- NA
bad <- list(
  list("text matrix", quote(mvmix_fit(matrix(c("1", "2", "3", "4"), 2), 1)), "numeric matrix"),
  list("factor column", quote(mvmix_fit(iris, 3)), "column Species is not"),
  list("list", quote(mvmix_fit(list(1, 2), 1)), "numeric matrix"),
  list("logical matrix", quote(mvmix_fit(good > 3, 2)), "numeric matrix"),
  list("three-way array", quote(mvmix_fit(array(1, c(3, 2, 2)), 1)), "must be a matrix"),
  list("no observations", quote(mvmix_fit(matrix(0, 0, 2), 1)), "at least one observation"),
  list("no variables", quote(mvmix_fit(matrix(0, 5, 0), 1)), "at least one observation"),
  list("g of 0", quote(mvmix_fit(good, 0)), "g must be one whole number of at least 1"),
  list("fractional g", quote(mvmix_fit(good, 1.5)), "g must be one whole number"),
  list("two values of g", quote(mvmix_fit(good, c(2, 3))), "g must be one whole number"),
  list("g as text", quote(mvmix_fit(good, "2")), "g must be one whole number"),
  list("NA g", quote(mvmix_fit(good, NA)), "g must be one whole number"),
  list("fewer rows than g", quote(mvmix_fit(good[1:2, ], 3)), "fewer than g = 3"),
  list("NaN with t components", quote(mvmix_fit(nan_x, 2, dof = 5)), "not with dof"),
  list("Inf", quote(mvmix_fit(inf_x, 2)), "infinite values"),
  list("NA with known labels", quote(mvmix_fit(na_x, 2, known = rep(NA, nrow(na_x)))), "not with known"),
  list("starts of 0", quote(mvmix_fit(good, 2, starts = 0)), "starts must be"),
  list("ncov of 17", quote(mvmix_fit(good, 2, ncov = 17)),
       "ncov must be one whole number between 1 and 16"),
  list("max_iter above the library's limit", quote(mvmix_fit(good, 2, max_iter = 100001)),
       "max_iter must be one whole number between 1 and 100000"),
  list("negative tol", quote(mvmix_fit(good, 2, tol = -1)), "tol must be"),
  list("negative dof", quote(mvmix_fit(good, 2, dof = -3)), "dof must be"),
  list("dof of the wrong length", quote(mvmix_fit(good, 2, dof = c(1, 2, 3))), "g = 2 positive"),
  list("g beyond R's integers", quote(mvmix_fit(good, 1e10)),
       "g = 1e+10 is out of range: it must be a whole number from 1 to 2147483647"),
  list("starts beyond R's integers", quote(mvmix_fit(good, 2, starts = 2^31)),
       "starts = 2147483648 is out of range"),
  list("data frame of 0 rows", quote(mvmix_fit(as.data.frame(good)[0, ], 1)),
       "x has no rows: it must have at least one observation and one variable, got a data frame of 0 rows and 2 columns"),
  list("empty data frame", quote(mvmix_fit(data.frame(), 1)), "x has no rows"),
  list("data frame of 0 columns", quote(mvmix_fit(as.data.frame(good)[, 0], 1)),
       "x has no columns: it must have at least one observation and one variable"),
  list("known label above g", quote(mvmix_fit(good, 2, known = c(rep(NA, 10), 3, NA))),
       "known is not valid at row 11: a known label must be a component (at most g = 2) or NA, got 3"),
  list("known labels above g", quote(mvmix_fit(good, 2, known = c(4, rep(NA, 10), 3))),
       "at row 1: a known label must be a component (at most g = 2) or NA, got 4 (2 rows above it)"))
calls <- character(0)
real_call <- .mvmix_call
.mvmix_call <- function(.routine, ...) {
  calls <<- c(calls, .routine)
  real_call(.routine, ...)
}
for (cs in bad) {
  msg <- error_of(eval(cs[[2]]))
  check(!is.na(msg) && startsWith(msg, "mvmix_fit: ") && grepl(cs[[3]], msg, fixed = TRUE),
        sprintf("%s: got '%s'", cs[[1]], msg))
}
# The library's ranges (mvlimits_, read once) are no call of the fitting layer.
calls <- setdiff(calls, "mvlimits_")
check(length(calls) == 0, sprintf("no call before the refusals, got %s",
                                  paste(calls, collapse = ",")))
# The recorder does see the calls of a fit that is accepted: the fitting layer, then its notes.
invisible(mvmix_fit(good, 1, starts = 1))
check(identical(calls, c("mvfit_", "mvnotes_")), sprintf("the recorder sees calls, got %s",
                                                         paste(calls, collapse = ",")))
.mvmix_call <- real_call
check(identical(mvmix_control(), sentinel), "the control block after the refusals")

# A fit that cannot start (three rows for three components: no grouping can be repaired) stops
# with a message; the session carries on.
msg <- error_of(mvmix_fit(cbind(c(0, 1, 2), c(0, 1, 5)), 3, starts = 3))
check(!is.na(msg) && grepl("no start succeeded (3 starts: 3 failed", msg, fixed = TRUE),
      sprintf("no start: '%s'", msg))
msg <- error_of(mvmix_fit(matrix(c(0, 1, 2, 0, 1, 2), 3, 2), 3, starts = 3))
check(!is.na(msg) && grepl("column 2 of x equals column 1", msg, fixed = TRUE),
      sprintf("duplicated column: '%s'", msg))
check(identical(mvmix_control(), sentinel), "the control block after a failed fit")

f <- mvmix_fit(faithful_x, 2, starts = 5)
n <- nrow(faithful_x); p <- ncol(faithful_x)
check(abs(f$loglik + n * p / 2 * (log(2 * pi_f) - log(2 * pi)) + 1130.2640) < 1e-3,
      sprintf("a good fit after the refusals: %.6f", f$loglik))
f2 <- mvmix_fit(as.data.frame(faithful_x), 2L, starts = 5)
check(identical(f2$loglik, f$loglik), "a data frame of numbers is data")
check(identical(mvmix_control(), sentinel), "the control block after good fits")
check(identical(.Random.seed, rng_before), "the caller's random state is kept")

# Missing values (NA) under the family's models: mvmix_fit and the model choice take every model.
holes_x <- faithful_x
holes_x[cbind(seq(3, nrow(holes_x), by = 9), rep(1:2, length.out = length(seq(3, nrow(holes_x), by = 9))))] <- NA
for (model in c("VII", "VEV", "EVE")) {
  fm <- mvmix_fit(holes_x, 2, ncov = model, starts = 5)
  check(fm$status <= 0 && is.finite(fm$loglik) && fm$missing[["cells"]] == sum(is.na(holes_x)),
        sprintf("NA under %s: status %d, loglik %g", model, fm$status, fm$loglik))
}
fv <- mvmix_fit(holes_x, 2, ncov = "VEV", starts = 5)
mc <- mvmix(holes_x, G = 2, models = c("VEV", "EII"), control = mvmix_options(starts = 5))
check(identical(mc$BIC["2", "VEV"], -fv$bic) || isTRUE(all.equal(abs(mc$BIC["2", "VEV"]), abs(fv$bic), tolerance = 1e-12)),
      sprintf("the model choice with NA: %g against %g", mc$BIC["2", "VEV"], fv$bic))

cat(sprintf("%d passed, %d failed\n", passed, failed))
quit(status = if (failed > 0) 1 else 0)
