# mvmix for R from the checkout, without installing the package: sources the R code of the package
# (R/mvmix/R/*.R) and calls a shared library libmvmix built by CMake, loaded with dyn.load().
#
#   source("R/mvmix.R")
#   mvmix_load()                      # MVMIX_LIBRARY, else the installed library, else build/
#   fit <- mvmix(iris[, 1:4])
#
# The installed package (bash scripts/r-package.sh, then R CMD INSTALL) needs neither: it compiles
# the library into itself. Both ways run the same R code on the same library sources.

.mvmix_here <- NULL
for (.mvmix_frame in rev(seq_len(sys.nframe()))) {
  # source() keeps the name of the file it reads in its frame.
  .mvmix_file <- sys.frame(.mvmix_frame)$ofile
  if (is.character(.mvmix_file)) {
    .mvmix_here <- dirname(.mvmix_file)
    break
  }
}
# Else the working directory (source(..., chdir = TRUE)), the checkout named by MVMIX_SOURCE_DIR, R/.
for (.mvmix_file in c(.mvmix_here, ".", file.path(Sys.getenv("MVMIX_SOURCE_DIR"), "R"), "R"))
  if (dir.exists(file.path(.mvmix_file, "mvmix", "R"))) {
    .mvmix_here <- .mvmix_file
    break
  }
if (is.null(.mvmix_here) || !dir.exists(file.path(.mvmix_here, "mvmix", "R")))
  stop("R/mvmix.R: the package's R code (R/mvmix/R) not found: source this file by its path, ",
       "or set MVMIX_SOURCE_DIR to the checkout", call. = FALSE)
for (.mvmix_file in sort(list.files(file.path(.mvmix_here, "mvmix", "R"), pattern = "[.]R$",
                                    full.names = TRUE)))
  sys.source(.mvmix_file, envir = environment())
# The checkout this file belongs to, whose build/ may hold a library built by CMake.
.mvmix_checkout <- normalizePath(file.path(.mvmix_here, ".."), mustWork = FALSE)
rm(.mvmix_here, .mvmix_file)
if (exists(".mvmix_frame", inherits = FALSE)) rm(.mvmix_frame)

# Where an install puts the library: the prefix $HOME/.local (cmake --install build --prefix
# "$HOME/.local"), the default prefix /usr/local, the system's directories and those of
# LD_LIBRARY_PATH; last the checkout's own build/ (cmake -S . -B build).
.mvmix_default_paths <- function() {
  home <- Sys.getenv("HOME")
  dirs <- c(if (nzchar(home)) file.path(home, ".local", c("lib", "lib64")),
            "/usr/local/lib", "/usr/local/lib64", "/usr/local/lib/x86_64-linux-gnu",
            "/usr/lib", "/usr/lib64", "/usr/lib/x86_64-linux-gnu",
            strsplit(Sys.getenv("LD_LIBRARY_PATH"), ":", fixed = TRUE)[[1]])
  dirs <- dirs[nzchar(dirs)]
  c(file.path(rep(dirs, each = 2), c("libmvmix.so.0", "libmvmix.so")),
    file.path(.mvmix_checkout, "build", "libmvmix.so"))
}

# Loads the library: `path`, else the file named by the environment variable MVMIX_LIBRARY, else
# libmvmix.so.0 / libmvmix.so where an install puts it (above), else build/libmvmix.so of the
# checkout. Returns the path, invisibly.
mvmix_load <- function(path = NULL) {
  if (is.null(path) || !nzchar(path)) path <- Sys.getenv("MVMIX_LIBRARY")
  if (!nzchar(path)) {
    places <- .mvmix_default_paths()
    found <- Filter(file.exists, places)
    if (length(found) == 0)
      stop("mvmix_load: libmvmix not found: pass its path or set MVMIX_LIBRARY (looked in ",
           paste(unique(dirname(places)), collapse = ", "), ")", call. = FALSE)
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
.mvmix$load <- function() mvmix_load()
