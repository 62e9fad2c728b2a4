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
                     "mvlimits_", "mvfit_", "mvpredict_", "mvselect_", "mvnotes_", "mvimpute_")

.onLoad <- function(libname, pkgname) {
  dll <- getLoadedDLLs()[[pkgname]]
  .mvmix$dll <- dll
  # With the registration information .C checks the count and the types of the arguments.
  .mvmix$sym <- lapply(setNames(.mvmix_routines, .mvmix_routines), function(s)
    getNativeSymbolInfo(s, PACKAGE = dll, withRegistrationInfo = TRUE))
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
