# The raw wrappers in the package: the routines are registered with the types of their arguments.

test_that("a routine is refused arguments of the wrong type or number", {
  call <- get(".mvmix_call", asNamespace("mvmix"))
  ok <- call("criteria_", 2L, -500, 100L, 3L, 2L, aic = 0, bic = 0, awe = 0)
  expect_identical(c(ok$aic, ok$bic, ok$awe), c(1038, 1087.4982347488403, 1231.9964694976807))
  expect_error(call("criteria_", 2, -500, 100L, 3L, 2L, 0, 0, 0), "type")
  expect_error(call("criteria_", 2L, -500, 100L, 3L, 2L, 0, 0), "arguments")
})

test_that("the raw routines reach the library's EM from a grouping", {
  x <- faithful_x
  e <- mvmix_estimates(x, 2, ifelse(x[, 1] < 3, 1, 2), ncov = 2)
  r <- mvmix_loop(x, e$mu, e$sigmainv, e$sigma, e$dets, e$prop, ncov = 2,
                  tolrec = c(0, 1000, 0, 1000))
  expect_identical(r$ier, 0L)
  expect_equal(r$loglik + 272 * (log(2 * pi_f) - log(2 * pi)), -1130.2640, tolerance = 1e-3 / 1130)
  mvmix_setslot("aitken", 3L)
  expect_identical(mvmix_getslot(21), 3L)
  mvmix_setslot("aitken", 0L)
  n <- mvmix_mvnotes(ntext = 5)
  expect_lte(nchar(n$text), 5)
})
