# predict(): new rows under the fitted parameters through the library's E-step.

test_that("log densities, posteriors and labels of new rows are those of the fitted mixture", {
  fit <- mvmix(iris_x[-(1:10), ], G = 3, models = "VVV", threads = 2)
  new <- iris_x[1:10, ]
  pr <- predict(fit, new)
  par <- fit$parameters
  want <- log_mixture_density(new, par$pro, par$mean, par$variance$sigma)
  expect_equal(unname(pr$logdens), want, tolerance = 1e-10)
  expect_identical(names(pr$logdens), rownames(new))
  expect_equal(rowSums(pr$z), rep(1, 10), tolerance = 1e-15, ignore_attr = TRUE)
  expect_identical(pr$classification, unname(apply(pr$z, 1, which.max)))
  # Each posterior is the component's share of the mixture density.
  k <- 2
  u <- chol(par$variance$sigma[, , k])
  d <- backsolve(u, t(as.matrix(new)) - par$mean[, k], transpose = TRUE)
  share <- log(par$pro[k]) - 2 * log(2 * pi_f) - sum(log(diag(u))) - colSums(d^2) / 2 - want
  expect_equal(unname(pr$z[, k]), exp(share), tolerance = 1e-10)
})

test_that("without new data the fitted rows give the fit's posteriors and log-likelihood", {
  fit <- mvmix(faithful_x, G = 2, models = "VVV", threads = 2)
  pr <- predict(fit)
  expect_equal(sum(pr$logdens), fit$loglik, tolerance = 1e-10)
  expect_equal(unname(pr$z), unname(fit$z), tolerance = 1e-8)
  expect_identical(pr$classification, fit$classification)
})

test_that("columns are taken by name; without names by position", {
  fit <- mvmix(iris_x, G = 2, models = "VVI", threads = 2)
  shuffled <- iris[c(5, 60, 120), c("Species", "Petal.Width", "Sepal.Length", "Petal.Length",
                                    "Sepal.Width")]
  a <- predict(fit, shuffled)
  b <- predict(fit, unname(as.matrix(iris_x[c(5, 60, 120), ])))
  expect_identical(unname(a$z), unname(b$z))
  expect_identical(unname(a$logdens), unname(b$logdens))
  expect_error(predict(fit, iris_x[, -2]), "newdata lacks the column Sepal.Width")
  expect_error(predict(fit, unname(as.matrix(iris_x[, 1:3]))), "must have 4 columns, got 3")
  # An NA cell is a missing value: its row is scored on its observed cells, the others as before
  # (to rounding: the rows of a table with holes are scored by the evaluation with holes).
  holed <- iris_x[1:3, ]; holed[2, 3] <- NA
  ph <- predict(fit, holed)
  pc <- predict(fit, iris_x[1:3, ])
  expect_equal(unname(ph$logdens[c(1, 3)]), unname(pc$logdens[c(1, 3)]), tolerance = 1e-10)
  expect_true(is.finite(ph$logdens[2]) && ph$logdens[2] != pc$logdens[2])
  bad <- iris_x[1:3, ]; bad[2, 3] <- Inf
  expect_error(predict(fit, bad), "newdata holds Inf at row 2, column 'Petal.Length'")
})

test_that("t components are scored with their own density", {
  fit <- mvmix(faithful_x, G = 2, models = "VVV", dof = 4, threads = 2)
  pr <- predict(fit)
  expect_equal(sum(pr$logdens), fit$loglik, tolerance = 1e-10)
  normal <- log_mixture_density(faithful_x, fit$parameters$pro, fit$parameters$mean,
                                fit$parameters$variance$sigma)
  expect_false(isTRUE(all.equal(unname(pr$logdens), normal)))
})

test_that("a row far from every component gets its true log density", {
  fit <- mvmix(faithful_x, G = 2, models = "VVV", threads = 2)
  par <- fit$parameters
  rows <- rbind(faithful_x[1:3, ], far = colMeans(faithful_x) + c(0, 500))
  expect_silent(pr <- predict(fit, rows))
  true <- log_mixture_density(rows, par$pro, par$mean, par$variance$sigma)
  expect_equal(unname(pr$logdens), true, tolerance = 1e-10)
  expect_lt(true[4], -1000)
})
