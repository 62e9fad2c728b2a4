# The routines of mvmix.h as R reaches them through .C.
#
# In the installed package the library is compiled into the package's own shared object and its
# routines are registered (src/init.cpp, with the type of every argument, so that .C refuses an
# integer where a double is meant); .onLoad takes their symbols. Sourced from the checkout
# (R/mvmix.R), the same code calls a libmvmix.so loaded with dyn.load(): R/mvmix.R puts its loader in
# .mvmix$load.

.mvmix <- new.env(parent = emptyenv())

# The routines that .C can call (gammln_ returns its result as a function value, which .C cannot
# receive).
.mvmix_routines <- c("getslot_", "setslot_", "setthreads_", "zorna_", "foooo_", "invrt_", "nmm_",
                     "loop_", "capart_", "estep_", "mstep_", "lcal_", "estimates_", "gdet_",
                     "syminv_", "chola_", "criteria_", "fit_", "check_", "swap_", "mvdefaults_",
                     "mvlimits_", "mvfit_", "mvpredict_", "mvselect_", "mvnotes_", "mvimpute_",
                     "mvfitfrom_")

.onLoad <- function(libname, pkgname) {
  dll <- getLoadedDLLs()[[pkgname]]
  .mvmix$dll <- dll
  # With the registration information .C checks the count and the types of the arguments.
  .mvmix$sym <- lapply(setNames(.mvmix_routines, .mvmix_routines), function(s)
    getNativeSymbolInfo(s, PACKAGE = dll, withRegistrationInfo = TRUE))
  # The progress function of the package's own code (src/init.cpp); a library loaded from the
  # checkout has none, and its fits run without progress or prompt interrupts.
  .mvmix$progress <- lapply(c(begin = "mvmix_progress_begin", end = "mvmix_progress_end"),
                            function(s) getNativeSymbolInfo(s, PACKAGE = dll))
}

# Runs expr (a .C call of the workflow) under the progress function: report(kind, done, total,
# loglik) or NULL; an interrupt during the call stops the library promptly and is signalled once it
# has returned, as R signals one.
.mvmix_with_progress <- function(report, expr) {
  if (is.null(.mvmix$progress)) return(expr)
  .Call(.mvmix$progress$begin, report)
  ended <- FALSE
  on.exit(if (!ended) .Call(.mvmix$progress$end))
  value <- expr
  outcome <- .Call(.mvmix$progress$end)
  ended <- TRUE
  if (outcome == 1L) {
    cond <- structure(class = c("interrupt", "condition"),
                      list(message = "interrupted", call = NULL))
    signalCondition(cond)
    invokeRestart("abort")
  }
  if (outcome == 2L) stop("mvmix: the progress report failed", call. = FALSE)
  value
}

.mvmix_sym <- function(name) {
  if (is.null(.mvmix$sym)) {
    if (is.null(.mvmix$load)) stop("mvmix: the library is not loaded", call. = FALSE)
    .mvmix$load()
  }
  .mvmix$sym[[name]]
}

# The routine name is `.routine` so that no argument name (n, ...) can match it partially.
.mvmix_call <- function(.routine, ...) .C(.mvmix_sym(.routine), ..., NAOK = TRUE)
