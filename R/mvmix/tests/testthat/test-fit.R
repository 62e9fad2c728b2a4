# mvmix() and mvmix_fit(): the numbers, the layout of the result, the options that reach the
# library, and the refusals.

test_that("one component is the closed-form fit under every structure", {
  x <- faithful_x
  n <- nrow(x); p <- ncol(x)
  m <- colMeans(x)
  s <- crossprod(sweep(x, 2, m)) / n
  full <- -n / 2 * (p * log(2 * pi_f) + log(det(s)) + p)
  diagonal <- -n / 2 * sum(log(2 * pi_f) + log(diag(s)) + 1)
  cases <- list(EEE = list(full, s, 5), VVV = list(full, s, 5),
                EEI = list(diagonal, diag(diag(s)), 4), VVI = list(diagonal, diag(diag(s)), 4))
  for (model in names(cases)) {
    f <- mvmix(x, G = 1, models = model, threads = 2)
    want <- cases[[model]]
    expect_equal(f$loglik, want[[1]], tolerance = 1e-10, info = model)
    expect_equal(f$parameters$mean[, 1], m, tolerance = 1e-12, info = model)
    expect_equal(unname(f$parameters$variance$sigma[, , 1]), unname(want[[2]]),
                 tolerance = 1e-10, info = model)
    expect_identical(f$df, as.integer(want[[3]]), info = model)
    expect_identical(f$bic, -2 * f$loglik + f$df * single(log(n)), info = model)
  }
  # The diagonal fit of correlated data is far below the unrestricted one (-1516.706 against
  # -1289.797 on these data), and BIC then prefers the unrestricted structure.
  expect_equal(diagonal, -1516.706, tolerance = 1e-6)
  g1 <- mvmix(x, G = 1, threads = 2)
  expect_true(g1$modelName %in% c("EEE", "VVV"))
})

test_that("the result keeps mclust's layout and the data's names, and matches the routine", {
  f <- mvmix(iris_x, G = 3, models = "VVV", seed = 7L, threads = 2)
  r <- mvmix_mvfit(as.matrix(iris_x), 3, 2, seed = 7L, nthreads = 2)
  vars <- names(iris_x)
  expect_identical(dim(f$parameters$mean), c(4L, 3L))
  expect_identical(dim(f$parameters$variance$sigma), c(4L, 4L, 3L))
  expect_identical(rownames(f$parameters$mean), vars)
  expect_identical(dimnames(f$parameters$variance$sigma)[1:2], list(vars, vars))
  for (k in 1:3) {
    expect_identical(unname(f$parameters$mean[, k]), r$mu[k, ])
    expect_identical(unname(f$parameters$variance$sigma[, , k]), r$sigma[k, , ])
  }
  expect_identical(f$parameters$pro, r$prop)
  expect_identical(unname(f$z), r$tau)
  expect_identical(f$classification, r$label)
  expect_identical(c(f$loglik, f$aic, f$bic), c(r$loglik, r$aic, r$bic))
  expect_identical(f$uncertainty, 1 - apply(r$tau, 1, max))
  # Three unrestricted components on iris: the peers' maximum, -180.1855 with the exact pi.
  expect_equal(f$loglik + 150 * 4 / 2 * (log(2 * pi_f) - log(2 * pi)), -180.1855,
               tolerance = 1e-3 / 180)
  expect_identical(f$df, 44L)
})

test_that("the same seed gives the same fit at any thread count; another seed other starts", {
  a <- mvmix(iris_x, G = 4, models = "VVI", seed = 11L, threads = 1)
  b <- mvmix(iris_x, G = 4, models = "VVI", seed = 11L, threads = 3)
  keep <- c("parameters", "z", "classification", "loglik", "bic", "BIC")
  expect_identical(a[keep], b[keep])
  expect_identical(a$info[["threads"]], 1L)
  expect_identical(b$info[["threads"]], 3L)
  # (Seed 12's first start, k-means, lands on the same clustering as seed 11's; 13's does not.)
  c <- mvmix(iris_x, G = 4, models = "VVI", seed = 13L, threads = 1)
  expect_false(identical(a$rinfo[["start_loglik"]], c$rinfo[["start_loglik"]]) &&
                 identical(a$info[["best"]], c$info[["best"]]))
})

test_that("the default grid is mclust's: fourteen models, E and V on one variable", {
  f <- mvmix(iris_x, G = 1:2, seed = 3L, threads = 2)
  expect_identical(colnames(f$BIC), c("EII", "VII", "EEI", "VEI", "EVI", "VVI", "EEE", "VEE", "EVE",
                                      "VVE", "EEV", "VEV", "EVV", "VVV"))
  expect_identical(f$modelName, "VEV")
  one <- mvmix(faithful_x[, 1], G = 1:2, seed = 3L, threads = 2)
  expect_identical(colnames(one$BIC), c("E", "V"))
  expect_true(one$modelName %in% c("E", "V"))
})

test_that("a grid gives the table of every cell and the smallest BIC, each cell the one-cell fit", {
  # search = "cell": every cell its own search (the shared search is tested below).
  f <- mvmix(iris_x, G = 1:4, models = c("EEI", "VVI", "EEE", "VVV"), seed = 3L, threads = 2,
             search = "cell")
  expect_identical(dimnames(f$BIC), list(as.character(1:4), c("EEI", "VVI", "EEE", "VVV")))
  expect_identical(f$bic, min(f$BIC, na.rm = TRUE))
  best <- which(f$BIC == f$bic, arr.ind = TRUE)[1, ]
  expect_identical(f$G, as.integer(rownames(f$BIC)[best[1]]))
  expect_identical(f$modelName, colnames(f$BIC)[best[2]])
  for (cell in list(c(3, "VVV"), c(2, "EEI"), c(4, "VVI"))) {
    one <- mvmix(iris_x, G = as.integer(cell[1]), models = cell[2], seed = 3L, threads = 2)
    expect_identical(one$bic, f$BIC[cell[1], cell[2]], info = paste(cell, collapse = ","))
    expect_identical(one$loglik, f$loglik_table[cell[1], cell[2]])
  }
  expect_true(all(f$status_table <= 0))
  # Models by number, in any order, and repeated values of G.
  g <- mvmix(iris_x, G = c(2, 2, 1), models = c(2, 1), seed = 3L, threads = 2)
  expect_identical(dimnames(g$BIC), list(c("1", "2"), c("VVV", "EEE")))
  expect_identical(g$BIC["2", "VVV"], f$BIC["2", "VVV"])
  # The default grid stops at the number of rows.
  small <- mvmix(faithful_x[1:5, ], models = "EEI", threads = 2)
  expect_identical(rownames(small$BIC), as.character(1:5))
})

test_that("the shared search fits VVV by its own search and the other models from its fits", {
  models <- c("EEI", "VEV", "VVV", "EVE")
  f <- mvmix(iris_x, G = 1:3, models = models, seed = 3L, threads = 2)
  own <- mvmix(iris_x, G = 1:3, models = models, seed = 3L, threads = 2, search = "cell")
  expect_identical(f$options$ropt[[mvmix_ropt[["shared_search"]]]], 1)
  # VVV's cells, and every G = 1 cell, are the one-cell fits.
  expect_identical(f$BIC[, "VVV"], own$BIC[, "VVV"])
  expect_identical(f$BIC["1", ], own$BIC["1", ])
  # Every cell rebuilt from one-cell fits and fits from posteriors gives the grid's BIC.
  cells <- mvmix:::.mvmix_grid_fits("test", f, 1:3, models, NULL, 2)
  for (i in 1:3) for (j in seq_along(models))
    expect_identical(cells[[i, j]]$bic, f$BIC[i, j], info = paste(i, models[[j]]))
  expect_identical(f$bic, min(f$BIC, na.rm = TRUE))
  expect_error(mvmix(iris_x, G = 2, search = "both"), "search must be")
})

test_that("mclust reaches no higher log-likelihood at the same G and structure", {
  skip_if_not_installed("mclust")
  # Mclust calls its own functions through the search path.
  suppressPackageStartupMessages(library(mclust))
  cases <- list(list(iris_x, 3, "VVV"), list(faithful_x, 2, "VVV"), list(iris_x, 2, "EEE"),
                list(faithful_x, 3, "VVI"), list(iris_x, 4, "EEI"))
  for (cs in cases) {
    x <- as.matrix(cs[[1]])
    ours <- mvmix(x, G = cs[[2]], models = cs[[3]], threads = 2)
    theirs <- mclust::Mclust(x, G = cs[[2]], modelNames = cs[[3]], verbose = FALSE)
    exact <- ours$loglik + nrow(x) * ncol(x) / 2 * (log(2 * pi_f) - log(2 * pi))
    expect_gte(exact, theirs$loglik - 1e-6 * abs(theirs$loglik))
  }
})

test_that("weights enter the fit as observation weights", {
  x <- faithful_x
  w <- rep(c(0.5, 1, 2, 3), length.out = nrow(x))
  f <- mvmix(x, G = 1, models = "VVV", weights = w, threads = 2)
  m <- colSums(x * w) / sum(w)
  d <- sweep(x, 2, m)
  s <- crossprod(d * w, d) / sum(w)
  expect_equal(f$parameters$mean[, 1], m, tolerance = 1e-12)
  expect_equal(unname(f$parameters$variance$sigma[, , 1]), unname(s), tolerance = 1e-10)
  expect_identical(f$weights, w)
  # Rows of weight 0 are classified into no component.
  w0 <- rep(1, nrow(x)); w0[c(5, 9)] <- 0
  g <- mvmix(x, G = 2, models = "VVV", weights = w0, threads = 2)
  expect_identical(g$classification[c(5, 9)], c(0L, 0L))
  expect_true(all(g$classification[-c(5, 9)] %in% 1:2))
  # Posteriors are probabilities whatever the weights: the library's rows sum to the weight.
  r <- mvmix_mvfit(x, 2, 2, wt = w0, nthreads = 2, iopt = replace(integer(16), 5, 1L))
  expect_equal(rowSums(r$tau), w0, tolerance = 1e-14)
  expect_equal(unname(rowSums(g$z)), ifelse(w0 > 0, 1, 0), tolerance = 1e-14)
  expect_true(all(g$uncertainty[-c(5, 9)] >= 0 & g$uncertainty[-c(5, 9)] <= 0.5))
})

test_that("known labels hold their rows in their components", {
  known <- rep(NA, 150)
  known[c(1:5, 51:55, 101:105)] <- rep(1:3, each = 5)
  f <- mvmix(iris_x, G = 3, models = "VVV", known = known, threads = 2)
  held <- !is.na(known)
  expect_identical(f$classification[held], as.integer(known[held]))
  expect_identical(unname(f$z[cbind(which(held), known[held])]), rep(1, sum(held)))
  expect_identical(f$known, ifelse(held, known, -1L))
  # Component 1 holds the setosa flowers.
  expect_identical(f$classification[1:50], rep(1L, 50))
  # A factor gives its codes.
  lab <- factor(c("a", "b", "c")[known], levels = c("a", "b", "c"))
  g <- mvmix(iris_x, G = 3, models = "VVV", known = lab, threads = 2)
  expect_identical(g$parameters, f$parameters)
})

test_that("t components keep their degrees of freedom and fit otherwise than normal ones", {
  x <- faithful_x
  t5 <- mvmix(x, G = 2, models = "VVV", dof = 5, threads = 2)
  nrm <- mvmix(x, G = 2, models = "VVV", threads = 2)
  expect_identical(t5$type, "t")
  expect_identical(t5$parameters$dof, c(5, 5))
  expect_false(isTRUE(all.equal(t5$loglik, nrm$loglik)))
  two <- mvmix(x, G = 2, models = "VVV", dof = c(4, 30), threads = 2)
  expect_identical(two$parameters$dof, c(4, 30))
  expect_null(nrm$parameters$dof)
})

test_that("options reach the library", {
  f <- mvmix(iris_x, G = 3, models = "VVV", threads = 2,
             control = mvmix_options(starts = 7, max_iter = 3, scale = "data"))
  expect_identical(f$info[["starts"]], 7L)
  expect_lte(f$info[["iterations"]], 3L)
  expect_identical(f$info[["scaled"]], 0L)
  reg <- mvmix(faithful_x, G = 1, models = "VVI", threads = 2, control = mvmix_options(reg = 0.5))
  plain <- mvmix(faithful_x, G = 1, models = "VVI", threads = 2)
  expect_equal(diag(reg$parameters$variance$sigma[, , 1]),
               diag(plain$parameters$variance$sigma[, , 1]) + 0.5, tolerance = 1e-12)
  # A held null component: mean 0 and identity covariance, in data units, not counted in df
  # (one proportion and the other component's two means and three covariances).
  held <- mvmix(scale(faithful_x), G = 2, models = "VVV", threads = 2,
                control = mvmix_options(fixnull = TRUE))
  expect_identical(unname(held$parameters$mean[, 1]), c(0, 0))
  expect_identical(unname(held$parameters$variance$sigma[, , 1]), diag(2))
  expect_identical(held$df, 6L)
  expect_identical(held$info[["scaled"]], 0L)
  # The listing adds the repaired groupings to the notes and changes nothing else (twenty starts:
  # the default search may stop before any start needs a repair).
  listed <- mvmix(iris_x, G = 4, models = "VVI", threads = 2,
                  control = mvmix_options(starts = 20, listing = TRUE))
  plain <- mvmix(iris_x, G = 4, models = "VVI", threads = 2, control = mvmix_options(starts = 20))
  expect_gt(length(listed$notes$lines), length(plain$notes$lines))
  expect_identical(listed$parameters, plain$parameters)
  d <- mvmix_mvdefaults()
  expect_identical(d$iopt[mvmix_iopt[["starts"]]], 20L)
  expect_identical(d$ropt[mvmix_ropt[["tol"]]], 1e-8)
})

test_that("notes are kept, and shown only under verbose", {
  # Twenty starts, some of which need a repair.
  twenty <- mvmix_options(starts = 20)
  expect_silent(f <- mvmix(iris_x, G = 4, models = "VVI", seed = 0L, threads = 2, control = twenty))
  expect_identical(sum(f$notes$counts), f$info[["notes"]])
  expect_gt(f$notes$counts[["repair"]], 0L)
  expect_true(any(grepl("its grouping was repaired: component", f$notes$lines, fixed = TRUE)))
  shown <- character(0)
  withCallingHandlers(
    mvmix(iris_x, G = 4, models = "VVI", seed = 0L, threads = 2, verbose = TRUE, control = twenty),
    message = function(m) {
      shown <<- c(shown, conditionMessage(m))
      invokeRestart("muffleMessage")
    })
  expect_identical(sub("\n$", "", shown[seq_along(f$notes$lines)]), f$notes$lines)
  expect_match(shown[length(shown)], sprintf("%d notes? \\(repair %d\\)", sum(f$notes$counts),
                                             f$notes$counts[["repair"]]))
})

test_that("the log-likelihood is exact: no distance floor, however many variables", {
  set.seed(1)
  x <- matrix(rnorm(50 * 200), 50, 200)
  expect_silent(f <- mvmix(x, G = 1, models = "EEI", threads = 2))
  v <- apply(x, 2, function(c) mean((c - mean(c))^2))
  expect_identical(f$status, 0L)
  expect_equal(f$loglik, -50 / 2 * sum(log(2 * pi_f) + log(v) + 1), tolerance = 1e-10)
  expect_identical(f$loglik, f$rinfo[["exact_loglik"]])
  expect_identical(f$notes$counts[["floor"]], 0L)
})

test_that("mvmix_fit returns one model in the library's layout", {
  f <- mvmix_fit(iris_x, 3, seed = 7, threads = 2)
  m <- mvmix(iris_x, G = 3, models = "VVV", seed = 7L, threads = 2)
  expect_identical(dim(f$means), c(3L, 4L))
  expect_identical(colnames(f$means), names(iris_x))
  expect_identical(unname(f$means), unname(t(m$parameters$mean)))
  expect_identical(unname(f$covariances), unname(aperm(m$parameters$variance$sigma, c(3, 1, 2))))
  expect_identical(f$labels, m$classification)
  expect_identical(f$best_start, m$info[["best"]])
})

test_that("bad input stops with a message that names the argument, row or column", {
  x <- faithful_x
  nax <- x; nax[3, 2] <- NA
  nanx <- x; nanx[4, 1] <- NaN
  infx <- x; infx[5, 2] <- Inf
  const <- cbind(x, c = 1)
  dup <- cbind(x, again = x[, "waiting"])
  df <- data.frame(a = 1:4, b = letters[1:4], c = factor(1:4), d = c(0.5, 1, 2, 3))
  cases <- list(
    list(quote(mvmix(iris, G = 3)), "data must be numeric; column Species is not"),
    list(quote(mvmix(df, G = 1)), "columns b, c are not"),
    list(quote(mvmix(letters, G = 1)), "must be a numeric matrix or data frame"),
    list(quote(mvmix(matrix(0, 0, 2), G = 1)), "at least one observation"),
    list(quote(mvmix(nax, G = 2, dof = 5)), "missing values (NA cells), which are fitted with normal components only: not with dof"),
    list(quote(mvmix(nanx, G = 2, known = rep(NA, 272))), "not with known"),
    list(quote(mvmix(infx, G = 2)), "data holds Inf at row 5, column 'waiting'"),
    list(quote(mvmix(const, G = 2)), "column 'c' of data is constant"),
    list(quote(mvmix(dup, G = 2)), "column 'again' of data equals column 'waiting'"),
    list(quote(mvmix_fit(x * 1e200, 2)), "cannot be held in double precision"),
    list(quote(mvmix(x, G = 1.5)), "G must hold whole numbers"),
    list(quote(mvmix(x, G = c(2, 300))), "G is not valid (entry 2): every number of components"),
    list(quote(mvmix(x, G = 2, models = "VVX")), "models must be among EEE, VVV, EEI, VVI, EII"),
    list(quote(mvmix(x, G = 2, models = 17)), "models must be mclust's model names"),
    list(quote(mvmix(x, G = 2, models = "E")), "model E cannot be fitted to 2 variables"),
    list(quote(mvmix(x, G = 2, weights = 1:3)), "weights must be 272 numbers"),
    list(quote(mvmix(x, G = 2, weights = c(1, -1, rep(1, 270)))),
         "weights is not valid at row 2: weights must be finite, at least 0"),
    list(quote(mvmix(x, G = 2, weights = rep(0, 272))), "weights is not valid"),
    list(quote(mvmix(x, G = 2:3, known = c(3, rep(NA, 271)))),
         "known is not valid at row 1: a known label must be a component"),
    list(quote(mvmix(x, G = 2, known = c(0.5, rep(NA, 271)))), "known must hold whole numbers"),
    list(quote(mvmix(x, G = 2, dof = c(1, 2, 3))), "dof must be one number or 2 numbers"),
    list(quote(mvmix(x, G = 2, dof = c(3, -1))),
         "dof is not valid (entry 2): degrees of freedom must be positive"),
    list(quote(mvmix(x, G = 2, seed = 1.5)), "seed must be one whole number"),
    list(quote(mvmix(x, G = 2, threads = 0)), "threads must be one whole number"),
    list(quote(mvmix(x, G = 2, verbose = NA)), "verbose must be TRUE or FALSE"),
    list(quote(mvmix(x, G = 2, control = list())), "control must come from mvmix_options()"),
    list(quote(mvmix(x, G = 2, control = mvmix_options(max_iter = 100001))),
         "max_iter must be one whole number between 1 and 100000"),
    list(quote(mvmix(x, G = 2, control = mvmix_options(fixnull = TRUE, scale = "standardised"))),
         "option scale is not valid"),
    list(quote(mvmix_options(tol = 0)), "tol must be one positive number"),
    list(quote(mvmix_options(starts = 2.5)), "starts must be one whole number"),
    list(quote(mvmix_options(scale = "log")), "scale must be"),
    list(quote(mvmix(cbind(c(0, 1, 2), c(0, 1, 5)), G = 3, models = "VVV")),
         "no start succeeded (20 starts: 20 failed"),
    list(quote(mvmix(cbind(c(0, 1, 2), c(0, 1, 5)), G = 2:3, models = "VVV")),
         "no model of the grid could be fitted (statuses of the cells: 101 x 2)"))
  for (cs in cases) {
    msg <- tryCatch({ eval(cs[[1]]); NA_character_ }, error = conditionMessage)
    expect_true(!is.na(msg) && grepl(cs[[2]], msg, fixed = TRUE),
                label = sprintf("%s: got '%s'", deparse(cs[[1]])[1], msg))
  }
})
