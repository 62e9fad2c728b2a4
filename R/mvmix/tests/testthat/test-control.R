# Starting points (initialization), verbose progress and interrupts.

test_that("initialization by z, classification or parameters goes straight to the final fit", {
  x <- as.matrix(iris[, 1:4])
  best <- mvmix(x, G = 3, models = "VVV", threads = 2)
  starts <- list(classification = list(classification = iris$Species),
                 z = list(z = best$z),
                 parameters = list(parameters = best$parameters))
  for (name in names(starts)) {
    f <- mvmix(x, G = 3, models = "VVV", initialization = starts[[name]])
    expect_equal(f$loglik, -180.18548547956, tolerance = 1e-10, info = name)
    expect_identical(f$info[["starts"]], 0L, info = name)
  }
  # One E-step from the optimum (max_iter = 1): its own log-likelihood, no M-step.
  one <- mvmix(x, G = 3, models = "VVV", initialization = starts$parameters,
               control = mvmix_options(max_iter = 1))
  expect_identical(one$info[["iterations"]], 1L)
  expect_equal(one$parameters$mean, best$parameters$mean, tolerance = 1e-12)
  # mvmix_fit takes its own layout.
  g <- mvmix_fit(x, 3)
  h <- mvmix_fit(x, 3, initialization = list(parameters = g[c("means", "covariances", "proportions")]))
  expect_equal(h$loglik, g$loglik, tolerance = 1e-10)
  expect_error(mvmix(x, G = 2:3, models = "VVV", initialization = starts$z), "one G and one model")
  expect_error(mvmix(x, G = 2, models = "VVV", initialization = starts$classification),
               "3 groups, more than G = 2")
  expect_error(mvmix(x, G = 3, models = "VVV", initialization = list(z = best$z[1:10, ])),
               "150 x 3 matrix")
  expect_error(mvmix(x, G = 3, models = "VVV", initialization = list()), "one of z")
})

test_that("the kinds of start of mvmix_options(init =) fit iris", {
  x <- as.matrix(iris[, 1:4])
  for (init in c("kmeans", "k-means++", "random_rows")) {
    f <- mvmix(x, G = 3, models = "VVV", control = mvmix_options(init = init))
    expect_gte(f$loglik, -180.1855)
  }
  expect_error(mvmix_options(init = "nearest"), "init must be one of")
})

test_that("verbose prints the iterations of one model and a progress bar over a grid", {
  skip_if(is.null(mvmix:::.mvmix$progress), "the library has no progress function here")
  x <- as.matrix(iris[, 1:4])
  out <- capture.output(f <- mvmix(x, G = 3, models = "VVV", verbose = TRUE))
  expect_true(any(grepl("^mvmix: iteration 10, log-likelihood", out)))
  expect_true(any(grepl("starts run", out)))
  out <- capture.output(b <- mvmix(x, G = 1:3, models = c("VVV", "EEE"), verbose = TRUE))
  expect_true(any(grepl("100%", out)))
  # Quiet fits print nothing.
  expect_identical(capture.output(q <- mvmix(x, G = 1:3, models = "VVV")), character(0))
})

test_that("an interrupt stops a long fit within 2 s and the session fits again", {
  skip_if(is.null(mvmix:::.mvmix$progress), "the library has no progress function here")
  skip_on_os("windows")
  out <- tempfile()
  child <- tempfile(fileext = ".R")
  writeLines(c(
    sprintf(".libPaths(c(%s))", paste(deparse(.libPaths()), collapse = "")),
    "library(mvmix)",
    "set.seed(1)",
    "x <- matrix(rnorm(100000 * 5), ncol = 5)",
    "out <- commandArgs(TRUE)[1]",
    "writeLines(as.character(Sys.getpid()), paste0(out, '.pid'))",
    "res <- tryCatch({mvmix(x, G = 1:9, models = 'VVV', control = mvmix_options(starts = 2000)); 'finished'},",
    "                interrupt = function(e) 'interrupted')",
    "writeLines(res, paste0(out, '.tmp')); file.rename(paste0(out, '.tmp'), paste0(out, '.first'))",
    "f <- mvmix(x[1:300, ], G = 2, models = 'VVV')",
    "writeLines(sprintf('again %d', f$G), paste0(out, '.tmp')); file.rename(paste0(out, '.tmp'), paste0(out, '.second'))"),
    child)
  system2(file.path(R.home("bin"), "Rscript"), c(child, out), wait = FALSE)
  wait_for <- function(path, limit) {
    t0 <- Sys.time()
    while (!file.exists(path) && as.double(Sys.time() - t0, units = "secs") < limit) Sys.sleep(0.02)
    file.exists(path)
  }
  expect_true(wait_for(paste0(out, ".pid"), 60))
  pid <- as.integer(readLines(paste0(out, ".pid")))
  Sys.sleep(2)
  sent <- Sys.time()
  tools::pskill(pid, tools::SIGINT)
  expect_true(wait_for(paste0(out, ".first"), 30))
  elapsed <- as.double(Sys.time() - sent, units = "secs")
  expect_identical(readLines(paste0(out, ".first")), "interrupted")
  expect_lt(elapsed, 2)
  expect_true(wait_for(paste0(out, ".second"), 60))
  expect_identical(readLines(paste0(out, ".second")), "again 2")
})
