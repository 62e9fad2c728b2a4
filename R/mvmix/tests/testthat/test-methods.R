# print, summary, plot and the criteria of an "mvmix" object.

fit <- mvmix(iris_x, G = 1:4, models = c("EEI", "VVI", "EEE", "VVV"), seed = 1L, threads = 2)

test_that("print is a few lines naming the model, the variables and the criteria", {
  out <- capture.output(print(fit))
  expect_lte(length(out), 5)
  expect_identical(out[1], sprintf("'mvmix' model object: (%s,%d), %d normal components",
                                   fit$modelName, fit$G, fit$G))
  expect_match(out[3], "n = 150, p = 4: Sepal.Length, Sepal.Width, Petal.Length, Petal.Width")
  expect_match(out[4], "best of 16 models")
})

test_that("summary shows the table of summary.Mclust, the clustering table and the best cells", {
  s <- summary(fit, parameters = TRUE)
  expect_s3_class(s, "summary.mvmix")
  expect_identical(as.vector(s$classification), as.vector(table(fit$classification)))
  expect_identical(names(s$best)[1], paste0(fit$modelName, ",", fit$G))
  out <- capture.output(print(s))
  head <- grep("log-likelihood", out)
  expect_length(head, 1)
  expect_match(out[head], "log-likelihood +n +df +BIC +AIC")
  expect_true(any(grepl("^Clustering table:", out)))
  expect_true(any(grepl("^Means:", out)))
  expect_true(any(grepl("^Petal.Width ", out)))
  expect_false(any(grepl("^Means:", capture.output(print(summary(fit))))))
})

test_that("logLik, AIC, BIC, nobs and fitted follow the library's criteria", {
  ll <- logLik(fit)
  expect_identical(as.numeric(ll), fit$loglik)
  expect_identical(attr(ll, "df"), fit$df)
  expect_identical(nobs(fit), 150L)
  expect_identical(AIC(fit), -2 * fit$loglik + 2 * fit$df)
  expect_identical(BIC(fit), -2 * fit$loglik + fit$df * single(log(150)))
  expect_identical(AIC(fit, k = 3), -2 * fit$loglik + 3 * fit$df)
  other <- mvmix(iris_x, G = 2, models = "EEI", threads = 2)
  tab <- BIC(fit, other)
  expect_identical(tab$BIC, c(fit$bic, other$bic))
  expect_identical(rownames(tab), c("fit", "other"))
  expect_identical(fitted(fit), fit$classification)
  expect_identical(fitted(fit, "z"), fit$z)
  # Free parameters of three unrestricted components in four variables: 2 + 12 + 30.
  expect_identical(mvmix(iris_x, G = 3, models = "VVV", threads = 2)$df, 44L)
})

test_that("plots draw for one, two and more variables and for t components", {
  file <- tempfile(fileext = ".pdf")
  grDevices::pdf(file)
  on.exit({ grDevices::dev.off(); unlink(file) })
  expect_identical(plot(fit), fit)
  expect_identical(plot(fit, what = "classification", dimens = c(3, 4)), fit)
  one <- mvmix(faithful_x[, 1], G = 2, threads = 2)
  expect_identical(plot(one, what = "classification"), one)
  t2 <- mvmix(faithful_x, G = 2, models = "VVV", dof = 5, threads = 2)
  expect_identical(plot(t2), t2)
  expect_error(plot(fit, dimens = c(1, 5)), "dimens must be distinct variables among 1..4")
})
