# The installed package (the library compiled by R's toolchain with R's flags) and libmvmix.so of
# the CMake build (through R/mvmix.R of the checkout, in an environment of its own) give the same
# bits: parameters, posteriors, labels, log-likelihoods and criteria, over a small table of fits
# and a prediction. Prints one line per case and "N passed, N failed".
library(mvmix)
cmake <- new.env()
sys.source(file.path(Sys.getenv("MVMIX_SOURCE_DIR"), "R", "mvmix.R"), envir = cmake)
cmake$mvmix_load(Sys.getenv("MVMIX_CMAKE_LIBRARY"))

x <- as.matrix(iris[, 1:4])
w <- rep(c(0.5, 1, 2), length.out = 150)
known <- rep(NA, 150)
known[c(1, 51, 101)] <- 1:3
cases <- list(
  "g = 1 under EEE, VVV, EEI, VVI" = function(m) m(x, G = 1, models = 1:4, threads = 2),
  "three VVV components" = function(m) m(x, G = 3, models = "VVV", seed = 5L, threads = 3),
  "t components, dof 6" = function(m) m(faithful, G = 2, models = "VVV", dof = 6, threads = 2),
  "weighted EEE" = function(m) m(x, G = 2, models = "EEE", weights = w, threads = 2),
  "partial classification" = function(m) m(x, G = 3, models = "VVI", known = known, threads = 2),
  "grid 1:4 x four structures" = function(m) m(x, G = 1:4, seed = 2L, threads = 2))
keep <- c("parameters", "z", "classification", "loglik", "bic", "aic", "BIC", "loglik_table",
          "status_table", "info", "rinfo")
passed <- 0L
failed <- 0L
for (name in names(cases)) {
  a <- cases[[name]](mvmix::mvmix)[keep]
  b <- cases[[name]](cmake$mvmix)[keep]
  same <- identical(a, b, num.eq = FALSE)
  if (same) passed <- passed + 1L else failed <- failed + 1L
  cat(if (same) "ok     " else "FAILED ", name, "\n", sep = "")
  if (!same) print(all.equal(a, b))
}
fit <- mvmix::mvmix(x[-(1:5), ], G = 3, models = "VVV", threads = 2)
same <- identical(predict(fit, x[1:5, ]), cmake$predict.mvmix(fit, x[1:5, ]), num.eq = FALSE)
cat(if (same) "ok     " else "FAILED ", "predict of new rows\n", sep = "")
if (same) passed <- passed + 1L else failed <- failed + 1L
cat(sprintf("%d passed, %d failed\n", passed, failed))
quit(status = if (failed > 0) 1 else 0)
