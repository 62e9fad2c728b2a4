# Model choice over the covariance family against mclust: mvmix(X) with its default grid (the
# fourteen models, G = 1:9) beside Mclust(X) on data of mclust, the model and G each chooses, their
# BIC (in mvmix's sign: lower is better) and their wall times on one thread (medians of repeated
# runs, data already in memory), with a markdown table of them.
#
#   Rscript bench/family/choice.R [--sets iris,faithful,...] [--reps N] [--out FILE.md]
#                                 [--search shared|cell]
#
# A set passes when mvmix's BIC is Mclust's (within 1e-6 relative, "same" with the same model and
# G) or lower ("better": another model or G, or the same one at a higher likelihood); the status
# is 1 when one does not ("WORSE"). --reps 0 fits each once without
# timing. The checkout is the one this file belongs to (or MVMIX_SOURCE_DIR); the library is
# MVMIX_LIBRARY, else build/.
suppressPackageStartupMessages(library(mclust))
args <- commandArgs(trailingOnly = FALSE)
here <- dirname(normalizePath(sub("^--file=", "", grep("^--file=", args, value = TRUE)[1])))
if (Sys.getenv("MVMIX_SOURCE_DIR") == "") Sys.setenv(MVMIX_SOURCE_DIR = normalizePath(file.path(here, "..", "..")))
source(file.path(Sys.getenv("MVMIX_SOURCE_DIR"), "R", "mvmix.R"))
mvmix_load()

all_sets <- c("faithful", "iris", "diabetes", "banknote", "thyroid", "chevron", "ex4.1", "ex4.4.2",
              "EuroUnemployment", "acidity")
opts <- commandArgs(trailingOnly = TRUE)
value <- function(flag, default) {
  k <- match(flag, opts)
  if (is.na(k) || k == length(opts)) default else opts[[k + 1]]
}
sets <- strsplit(value("--sets", paste(all_sets, collapse = ",")), ",")[[1]]
reps <- as.integer(value("--reps", "5"))
out <- value("--out", "")
search <- value("--search", "shared")  # mvmix()'s search: shared (its default) or cell

# The numeric columns of a data set of mclust (or of R's datasets), as a matrix.
mclust_data <- function(name) {
  d <- switch(name, faithful = datasets::faithful, iris = datasets::iris, {
    e <- new.env()
    if (name %in% c("ex4.1", "ex4.4.2")) data("Baudry_etal_2010_JCGS_examples", package = "mclust", envir = e)
    else data(list = name, package = "mclust", envir = e)
    get(name, envir = e)
  })
  if (is.data.frame(d)) d <- d[, vapply(d, is.numeric, TRUE), drop = FALSE]
  x <- as.matrix(d)
  storage.mode(x) <- "double"
  x
}

# The median wall time of reps calls of f (one call when reps is 0: no time) and its last value.
timed <- function(f, reps) {
  value <- NULL
  times <- vapply(seq_len(max(1L, reps)), function(r) {
    t0 <- proc.time()[["elapsed"]]
    value <<- f()
    proc.time()[["elapsed"]] - t0
  }, 0.0)
  list(value = value, seconds = if (reps > 0) median(times) else NA_real_)
}

rows <- list()
failed <- 0L
for (name in sets) {
  x <- mclust_data(name)
  if (ncol(x) == 1) x <- x[, 1]
  m <- timed(function() Mclust(x, verbose = FALSE), reps)
  f <- timed(function() mvmix(x, threads = 1, search = search), reps)
  mb <- -m$value$bic
  fb <- f$value$bic
  same <- f$value$modelName == m$value$modelName && f$value$G == m$value$G
  equal <- abs(fb - mb) <= 1e-6 * abs(mb)
  ok <- equal || fb < mb
  if (!ok) failed <- failed + 1L
  rows[[name]] <- data.frame(
    data = name, n = NROW(x), p = NCOL(x),
    mclust = sprintf("%s,%d", m$value$modelName, m$value$G), mclust_bic = mb, mclust_s = m$seconds,
    mvmix = sprintf("%s,%d", f$value$modelName, f$value$G), mvmix_bic = fb, mvmix_s = f$seconds,
    ratio = f$seconds / m$seconds, choice = if (!ok) "WORSE" else if (same && equal) "same" else "better",
    stringsAsFactors = FALSE)
  cat(sprintf("%-17s Mclust %-6s BIC %12.4f %8.3f s | mvmix %-6s BIC %12.4f %8.3f s | ratio %.3f %s\n",
              name, rows[[name]]$mclust, mb, m$seconds, rows[[name]]$mvmix, fb, f$seconds,
              rows[[name]]$ratio, rows[[name]]$choice))
}
table <- do.call(rbind, rows)
if (nzchar(out)) {
  cpu <- tryCatch(sub("^Model name: *", "", grep("^Model name:", system("lscpu", intern = TRUE), value = TRUE)[1]),
                  error = function(e) "unknown")
  lines <- c(
    "# Model choice over the covariance family: mvmix(X) beside Mclust(X)",
    "",
    sprintf("Both with their default grids (fourteen models, or E and V on one variable; G = 1:9), one thread (mvmix's threads = 1; mclust is single-threaded), mvmix's search = \"%s\", median wall time of %d runs; BIC in mvmix's sign (lower is better; \"better\": a lower BIC than Mclust's, with its model and G or another). Processor: %s; mclust %s; R %s.",
            search, reps, cpu, as.character(packageVersion("mclust")), paste(R.version$major, R.version$minor, sep = ".")),
    "",
    "| data | n | p | Mclust | BIC | s | mvmix | BIC | s | ratio | choice |",
    "|---|---|---|---|---|---|---|---|---|---|---|",
    sprintf("| %s | %d | %d | %s | %.4f | %.3f | %s | %.4f | %.3f | %.3f | %s |", table$data, table$n, table$p,
            table$mclust, table$mclust_bic, table$mclust_s, table$mvmix, table$mvmix_bic, table$mvmix_s,
            table$ratio, table$choice),
    "",
    sprintf("Command: `Rscript bench/family/choice.R --reps %d --search %s --out FILE`.", reps, search))
  writeLines(lines, out)
}
if (failed > 0) quit(status = 1)
