# The views of a fit: the four plots, the BIC table object, ICL, sim() and the conversion to
# mclust's "Mclust" object.

iris_fit <- mvmix(iris_x, G = 1:4, models = c("EEI", "VVI", "EEE", "VVV"), seed = 1L, threads = 2)
faithful_fit <- mvmix(faithful_x, G = 1:4, models = c("EEI", "VVI", "EEE", "VVV"), seed = 1L, threads = 2)

test_that("the four plots render to PNG for iris (a pairs matrix) and faithful (one scatter)", {
  skip_if_not(capabilities("png"), "no PNG device")
  for (f in list(iris_fit, faithful_fit, mvmix(faithful_x[, 1], G = 2, threads = 2))) {
    for (w in c("BIC", "classification", "uncertainty", "density")) {
      file <- tempfile(fileext = ".png")
      grDevices::png(file, width = 700, height = 600)
      expect_identical(plot(f, what = w), f)
      grDevices::dev.off()
      expect_gt(file.size(file), 5000)
      unlink(file)
    }
  }
  file <- tempfile(fileext = ".png")
  grDevices::png(file)
  expect_identical(plot(iris_fit$BIC, legend = "topright"), iris_fit$BIC)
  grDevices::dev.off()
  unlink(file)
  expect_error(plot(iris_fit, what = "nonsense"), "should be one of")
})

test_that("the plot limits of every variable hold each component's 95% ellipse and the rows", {
  for (f in list(iris_fit, faithful_fit,
                 mvmix(faithful_x, G = 2, models = "VVV", dof = 3, threads = 2))) {
    lim <- mvmix:::.mvmix_limits(f)
    dof <- mvmix:::.mvmix_plot_dof(f)
    for (g in seq_len(f$G)) for (a in seq_len(f$d)) for (b in seq_len(f$d)) {
      if (a == b) next
      s <- f$parameters$variance$sigma[c(a, b), c(a, b), g]
      e <- mvmix:::.mvmix_ellipse(f$parameters$mean[c(a, b), g], s,
                                  mvmix:::.mvmix_radius2(0.95, dof[g]))
      expect_true(all(e[, 1] >= lim[1, a] & e[, 1] <= lim[2, a]))
      expect_true(all(e[, 2] >= lim[1, b] & e[, 2] <= lim[2, b]))
    }
    expect_true(all(t(f$data) >= lim[1, ] & t(f$data) <= lim[2, ]))
  }
  # A t ellipse of 3 degrees of freedom is wider than the normal one of the same matrix.
  expect_gt(mvmix:::.mvmix_radius2(0.95, 3), mvmix:::.mvmix_radius2(0.95, NULL))
})

test_that("the marginal density of the plots is the mixture's, for normal and t components", {
  y <- faithful_x[1:7, ]
  ld <- mvmix:::.mvmix_marginal_logdens(faithful_fit, 1:2, y)
  shift <- 2 / 2 * (log(2 * pi_f) - log(2 * pi))
  expect_equal(ld, unname(predict(faithful_fit, y)$logdens) + shift, tolerance = 1e-12)
  t2 <- mvmix(faithful_x, G = 2, models = "VVV", dof = 4, threads = 2)
  # The library's t density agrees to about 1e-8 (its gamma function and pi are its own); the
  # contours need no more.
  expect_equal(mvmix:::.mvmix_marginal_logdens(t2, 1:2, y),
               unname(predict(t2, y)$logdens) + shift, tolerance = 1e-7)
  # One variable of a two-variable normal mixture: the weighted normal densities of that variable.
  m <- faithful_fit$parameters
  one <- log(rowSums(vapply(seq_len(faithful_fit$G), function(g)
    m$pro[g] * dnorm(y[, 2], m$mean[2, g], sqrt(m$variance$sigma[2, 2, g])), double(7))))
  expect_equal(mvmix:::.mvmix_marginal_logdens(faithful_fit, 2, y[, 2, drop = FALSE]),
               unname(one), tolerance = 1e-12)
})

test_that("the BIC table prints whole, and its summary lists the best three cells", {
  tab <- iris_fit$BIC
  expect_s3_class(tab, "mvmixBIC")
  m <- unclass(tab)
  v <- sort(m[is.finite(m)])[1:3]
  s <- summary(tab)
  expect_s3_class(s, "summary.mvmixBIC")
  expect_identical(unname(s$best), unname(v))
  expect_identical(names(s$best)[1], paste0(iris_fit$modelName, ",", iris_fit$G))
  cells <- which(m <= v[3], arr.ind = TRUE)
  expect_setequal(names(s$best), paste0(colnames(m)[cells[, 2]], ",", rownames(m)[cells[, 1]]))
  out <- capture.output(print(s))
  expect_match(out[1], "Best BIC values \\(smaller is better; 16 of 16 cells fitted\\)")
  expect_identical(strsplit(trimws(out[2]), " +")[[1]], names(s$best))
  expect_match(out[3], "^BIC ")
  expect_match(out[4], "^BIC diff +0\\.0000 ")
  printed <- capture.output(print(tab))
  expect_true(any(grepl("^G +EEI +VVI +EEE +VVV", printed)))
  expect_true(any(grepl("^Top 3 models by BIC:", printed)))
  expect_equal(summary(tab, k = 5)$best[1:3], s$best)
  # Subsets are plain matrices, as before.
  expect_false(inherits(tab[1:2, ], "mvmixBIC"))
  expect_identical(dim(tab), c(4L, 4L))
})

test_that("icl is BIC plus twice the entropy of the hard classification, cell by cell", {
  for (f in list(iris_fit, faithful_fit)) {
    z <- f$z
    e <- -sum(log(z[cbind(seq_len(nrow(z)), max.col(z, "first"))]))
    expect_equal(icl(f), f$bic + 2 * e, tolerance = 1e-14)
    expect_gte(icl(f), f$bic)
  }
  tab <- mvmix_icl(iris_fit)
  expect_s3_class(tab, "mvmixICL")
  expect_identical(dimnames(unclass(tab))[1:2], dimnames(unclass(iris_fit$BIC))[1:2])
  chosen <- cbind(as.character(iris_fit$G), iris_fit$modelName)
  expect_equal(unclass(tab)[chosen], icl(iris_fit), tolerance = 1e-12)
  # One component: nothing to classify, ICL is BIC.
  expect_equal(unclass(tab)[1, ], unclass(iris_fit$BIC)[1, ], tolerance = 1e-12)
  expect_true(all(unclass(tab) >= unclass(iris_fit$BIC) - 1e-9))
  expect_match(capture.output(print(summary(tab)))[1], "^Best ICL values")
  # Weights count in the entropy; a row of weight 0 counts nothing.
  w <- rep(c(1, 2, 0), length.out = 272)
  fw <- mvmix(faithful_x, G = 2, models = "VVV", weights = w, threads = 2)
  top <- apply(fw$z, 1, max)
  expect_equal(icl(fw), fw$bic - 2 * sum(w[w > 0] * log(top[w > 0])), tolerance = 1e-12)
})

test_that("sim draws seeded rows from the fitted mixture without moving R's own stream", {
  set.seed(7); before <- runif(1); set.seed(7)
  a <- sim(faithful_fit, 20000, seed = 3)
  expect_identical(runif(1), before)
  expect_identical(sim(faithful_fit, 20000, seed = 3), a)
  expect_false(identical(sim(faithful_fit, 50), sim(faithful_fit, 50)))
  expect_identical(colnames(a), c("group", "eruptions", "waiting"))
  par <- faithful_fit$parameters
  counts <- tabulate(a[, "group"], faithful_fit$G)
  se <- sqrt(par$pro * (1 - par$pro) / 20000)
  expect_true(all(abs(counts / 20000 - par$pro) < 5 * se))
  for (g in seq_len(faithful_fit$G)) {
    rows <- a[a[, "group"] == g, -1]
    expect_true(all(abs(colMeans(rows) - par$mean[, g]) <
                      5 * sqrt(diag(par$variance$sigma[, , g]) / nrow(rows))))
    expect_equal(cov(rows), par$variance$sigma[, , g], tolerance = 0.1)
  }
  t1 <- mvmix(faithful_x, G = 1, dof = 4, threads = 2)
  b <- sim(t1, 40000, seed = 1)[, -1]
  # A t with 4 degrees of freedom has twice the variance of its scale matrix.
  ratio <- apply(b, 2, var) / diag(t1$parameters$variance$sigma[, , 1])
  expect_true(all(ratio > 1.7 & ratio < 2.3))
  expect_error(sim(faithful_fit, -1), "n must be one whole number")
})

test_that("as.Mclust gives an object that mclust's dens, sim, icl and MclustBootstrap take", {
  skip_if_not_installed("mclust")
  # As a user of mclust has it: attached (its sim() finds simVVV() and its kin on the search path).
  attached <- "package:mclust" %in% search()
  suppressPackageStartupMessages(library(mclust))
  on.exit(if (!attached) detach("package:mclust"))
  shift <- function(p) p / 2 * (log(2 * pi_f) - log(2 * pi))
  fits <- list(iris_fit, faithful_fit, mvmix(faithful_x[, 2], G = 2, threads = 2))
  for (m in c("EEE", "VVV", "EEI", "VVI"))
    fits[[length(fits) + 1]] <- mvmix(iris_x, G = 3, models = m, threads = 2)
  for (f in fits) {
    cf <- as.Mclust(f)
    expect_s3_class(cf, "Mclust")
    ld <- mclust::dens(data = f$data, modelName = cf$modelName, parameters = cf$parameters,
                       logarithm = TRUE)
    expect_equal(unname(ld), unname(predict(f)$logdens) + shift(f$d), tolerance = 1e-10,
                 info = f$modelName)
    s <- mclust::sim(cf$modelName, cf$parameters, n = 500, seed = 1)
    expect_identical(dim(s), c(500L, f$d + 1L))
    expect_true(all(s[, 1] %in% seq_len(f$G)))
    expect_equal(mclust::icl(cf), -icl(f), tolerance = 1e-12)
    expect_identical(cf$bic, -f$bic)
  }
  cf <- as.Mclust(iris_fit)
  expect_equal(predict(cf, iris_x)$z, iris_fit$z, tolerance = 1e-6, ignore_attr = TRUE)
  b <- mclust::MclustBootstrap(cf, nboot = 5, type = "bs", verbose = FALSE)
  expect_identical(dim(b$mean), c(5L, 4L, iris_fit$G))
  expect_true(all(is.finite(b$mean)))
  expect_equal(mclust::icl(iris_fit), icl(iris_fit))
  expect_error(as.Mclust(mvmix(faithful_x, G = 2, dof = 5, threads = 2)), "no t components")
  # The mclust generics this package masks still serve mclust's own objects.
  m <- mclust::Mclust(faithful_x, G = 2, verbose = FALSE)
  expect_identical(icl(m), mclust::icl(m))
  ref <- mclust::sim(m$modelName, m$parameters, n = 10, seed = 1)
  expect_identical(dim(ref), c(10L, 3L))
  detach("package:mclust")
  attached <- TRUE
  # Not attached: this package's sim() of mclust's arguments still reaches simVVV() and its kin,
  # by position or by name.
  expect_identical(mvmix::sim(m$modelName, m$parameters, n = 10, seed = 1), ref)
  expect_identical(mvmix::sim(modelName = m$modelName, parameters = m$parameters, n = 10,
                              seed = 1), ref)
})
