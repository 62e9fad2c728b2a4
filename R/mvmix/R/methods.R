# Methods of the "mvmix" object that mvmix() returns: print, summary, plot, predict, logLik, AIC,
# BIC, nobs and fitted.

.mvmix_label <- function(object)
  sprintf("%s model (%s) with %d %s component%s", object$modelName,
          .mvmix_model_text[[object$modelName]], object$G,
          if (object$type == "t") "t" else "normal", if (object$G == 1) "" else "s")

print.mvmix <- function(x, digits = getOption("digits"), ...) {
  cat(sprintf("'mvmix' model object: (%s,%d), %d %s component%s\n", x$modelName, x$G, x$G,
              if (x$type == "t") "t" else "normal", if (x$G == 1) "" else "s"))
  cat(sprintf("  structure %s: %s\n", x$modelName, .mvmix_model_text[[x$modelName]]))
  cat(sprintf("  n = %d, p = %d%s\n", x$n, x$d,
              if (is.null(colnames(x$data))) ""
              else paste0(": ", paste(colnames(x$data), collapse = ", "))))
  cat(sprintf("  log-likelihood %s, BIC %s (smaller is better; %s)\n",
              format(x$loglik, digits = digits), format(x$bic, digits = digits),
              if (length(x$BIC) == 1) "one model fitted"
              else sprintf("best of %d models", sum(is.finite(x$BIC)))))
  cat(sprintf("  proportions %s\n", paste(format(x$parameters$pro, digits = 3), collapse = " ")))
  invisible(x)
}

summary.mvmix <- function(object, parameters = FALSE, ...) {
  cls <- table(factor(object$classification, levels = seq_len(object$G)))
  best <- .mvmix_best_bic(object$BIC, 3)
  structure(list(label = .mvmix_label(object), modelName = object$modelName, G = object$G,
                 n = object$n, d = object$d, type = object$type, loglik = object$loglik,
                 df = object$df, bic = object$bic, aic = object$aic, classification = cls,
                 unclassified = sum(object$classification == 0), best = best,
                 status = object$status, pro = object$parameters$pro,
                 mean = object$parameters$mean, variance = object$parameters$variance$sigma,
                 dof = object$parameters$dof, printParameters = isTRUE(parameters)),
            class = "summary.mvmix")
}

# The `k` smallest BIC values of the table, named "model,G".
.mvmix_best_bic <- function(tab, k) {
  v <- as.vector(tab)
  names(v) <- as.vector(outer(rownames(tab), colnames(tab), function(g, m) paste0(m, ",", g)))
  v <- v[is.finite(v)]
  v[order(v)][seq_len(min(k, length(v)))]
}

print.summary.mvmix <- function(x, digits = getOption("digits"), ...) {
  rule <- strrep("-", 62)
  cat(rule, "\n", sprintf("Finite mixture of multivariate %s distributions fitted by EM\n",
                          if (x$type == "t") "t" else "normal"), rule, "\n\n", sep = "")
  cat(sprintf("mvmix %s:\n\n", x$label))
  tab <- data.frame("log-likelihood" = x$loglik, n = x$n, df = x$df, BIC = x$bic, AIC = x$aic,
                    check.names = FALSE)
  print(tab, digits = digits, row.names = FALSE)
  if (x$status != 0) cat(sprintf("status %d (see ?mvmix)\n", x$status))
  cat("\nClustering table:")
  print(x$classification)
  if (x$unclassified > 0) cat(sprintf("(%d rows of weight below 1e-4 unclassified)\n", x$unclassified))
  if (length(x$best) > 1) {
    cat("\nBest BIC values (smaller is better):\n")
    b <- rbind(BIC = x$best, "BIC diff" = x$best - x$best[[1]])
    print(round(b, 4))
  }
  if (x$printParameters) {
    cat("\nMixing probabilities:\n")
    print(x$pro, digits = digits)
    cat("\nMeans:\n")
    print(x$mean, digits = digits)
    cat("\nVariances:\n")
    for (k in seq_len(x$G)) {
      cat(sprintf("[,,%d]\n", k))
      print(x$variance[, , k], digits = digits)
    }
    if (!is.null(x$dof)) {
      cat("\nDegrees of freedom:\n")
      print(x$dof, digits = digits)
    }
  }
  invisible(x)
}

logLik.mvmix <- function(object, ...)
  structure(object$loglik, df = object$df, nobs = object$n, class = "logLik")

nobs.mvmix <- function(object, ...) object$n

# The library's criteria: -2 log L + 2 df, and -2 log L + df log n with log n rounded to single
# precision (the BIC table's values). Several objects give a table, as stats' methods do.
.mvmix_criterion <- function(name, object, more, value) {
  if (length(more) == 0) return(value(object))
  all <- c(list(object), more)
  out <- data.frame(df = vapply(all, function(o) as.numeric(o$df), 1),
                    v = vapply(all, value, 1))
  names(out)[2] <- name
  out
}

AIC.mvmix <- function(object, ..., k = 2) {
  more <- list(...)
  nm <- c(deparse(substitute(object)), vapply(substitute(list(...))[-1], deparse, ""))
  out <- .mvmix_criterion("AIC", object, more, function(o)
    if (k == 2) o$aic else -2 * o$loglik + k * o$df)
  if (is.data.frame(out)) row.names(out) <- make.unique(nm)
  out
}

BIC.mvmix <- function(object, ...) {
  more <- list(...)
  nm <- c(deparse(substitute(object)), vapply(substitute(list(...))[-1], deparse, ""))
  out <- .mvmix_criterion("BIC", object, more, function(o) o$bic)
  if (is.data.frame(out)) row.names(out) <- make.unique(nm)
  out
}

# The fitted classification (the component of each row, 0 for a row of weight below 1e-4), or the
# posterior probabilities.
fitted.mvmix <- function(object, type = c("classification", "z"), ...) {
  type <- match.arg(type)
  if (type == "z") object$z else object$classification
}

# The parameters in the library's layout: means g x p, covariance matrices g x p x p.
.mvmix_library_parameters <- function(object) {
  g <- object$G; p <- object$d
  list(mu = matrix(t(object$parameters$mean), g, p),
       sigma = array(aperm(object$parameters$variance$sigma, c(3, 1, 2)), c(g, p, p)),
       prop = as.double(object$parameters$pro),
       dof = if (is.null(object$parameters$dof)) NULL else as.double(object$parameters$dof))
}

# Classification, posterior probabilities z and log mixture densities of new rows under the fitted
# parameters, through the library's E-step. Columns of newdata are matched by name when both have
# names.
predict.mvmix <- function(object, newdata, threads = NULL, ...) {
  who <- "predict.mvmix"
  vars <- colnames(object$data)
  if (missing(newdata)) {
    x <- object$data
  } else {
    if (!is.null(vars) && !is.null(colnames(newdata)) && length(dim(newdata)) == 2) {
      miss <- setdiff(vars, colnames(newdata))
      if (length(miss) > 0)
        .mvmix_stop(who, sprintf("newdata lacks the column%s %s",
                                 if (length(miss) > 1) "s" else "", paste(miss, collapse = ", ")))
      newdata <- newdata[, vars, drop = FALSE]
    }
    x <- .mvmix_data(who, newdata, "newdata")
  }
  if (ncol(x) != object$d)
    .mvmix_stop(who, sprintf("newdata must have %d columns, got %d", object$d, ncol(x)))
  threads <- .mvmix_threads(who, threads)
  par <- .mvmix_library_parameters(object)
  iopt <- integer(.mvmix_sizes[["iopt"]])
  if (!is.null(par$dof)) iopt[mvmix_iopt[["t"]]] <- 1L
  r <- mvmix_mvpredict(x, par$mu, par$sigma, par$prop, dof = par$dof, nthreads = threads,
                       iopt = iopt)
  if (r$ier > 0)
    .mvmix_stop(who, .mvmix_status_message(r$ier, r$info, x, c("newdata", "newdata", "newdata")))
  if (r$ier == -101)
    warning(sprintf("predict.mvmix: the E-step's distance floor changed the log densities of %s",
                    .mvmix_rows(r$info[[mvmix_info[["floored"]]]])), call. = FALSE)
  z <- r$tau
  dimnames(z) <- list(rownames(x), NULL)
  logdens <- r$logdens
  names(logdens) <- rownames(x)
  list(classification = r$label, z = z, logdens = logdens)
}

# ------------------------------------------------------------------------------------------------
# Plots
# ------------------------------------------------------------------------------------------------

.mvmix_colours <- function(g) {
  base <- c("#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e", "#17becf", "#8c564b",
            "#e377c2", "#7f7f7f", "#bcbd22")
  rep_len(base, g)
}

.mvmix_symbols <- function(g) rep_len(c(16, 17, 15, 18, 1, 2, 0, 5, 3, 4), g)

# BIC against G, one line per structure.
.mvmix_plot_bic <- function(x, ...) {
  tab <- x$BIC
  gs <- as.integer(rownames(tab))
  models <- colnames(tab)
  cols <- .mvmix_colours(length(models))
  pch <- .mvmix_symbols(length(models))
  fin <- tab[is.finite(tab)]
  ylim <- if (length(fin)) range(fin) else c(0, 1)
  graphics::matplot(gs, tab, type = "b", lty = 1, col = cols, pch = pch, xaxt = "n",
                    xlab = "Number of components", ylab = "BIC (smaller is better)",
                    ylim = ylim, ...)
  graphics::axis(1, at = gs)
  graphics::points(x$G, x$bic, cex = 2.2, lwd = 1.5)
  graphics::legend("topright", legend = models, col = cols, pch = pch, lty = 1, bty = "n",
                   ncol = min(length(models), 4), cex = 0.85)
  invisible(NULL)
}

# The points of the ellipse that holds `level` of a bivariate normal of mean m and covariance s.
.mvmix_ellipse <- function(m, s, level = 0.95, points = 100) {
  e <- eigen(s, symmetric = TRUE)
  r <- sqrt(stats::qchisq(level, 2)) * e$vectors %*% diag(sqrt(pmax(e$values, 0)), 2)
  t <- seq(0, 2 * pi, length.out = points)
  sweep(cbind(cos(t), sin(t)) %*% t(r), 2, m, "+")
}

.mvmix_panel <- function(x, i, j, cols, pch, labels = TRUE, ...) {
  d <- x$data
  k <- x$classification
  colour <- ifelse(k > 0, cols[pmax(k, 1)], "grey60")
  shape <- ifelse(k > 0, pch[pmax(k, 1)], 4)
  vars <- colnames(d)
  lab <- function(v) if (is.null(vars)) sprintf("variable %d", v) else vars[v]
  # The points first, then every ellipse and mean on top, so that no component hides another's.
  graphics::plot(d[, i], d[, j], col = colour, pch = shape, cex = 0.8,
                 xlab = if (labels) lab(i) else "", ylab = if (labels) lab(j) else "",
                 axes = labels, ...)
  for (g in seq_len(x$G)) {
    m <- x$parameters$mean[c(i, j), g]
    s <- x$parameters$variance$sigma[c(i, j), c(i, j), g]
    graphics::lines(.mvmix_ellipse(m, s), col = "black", lwd = 2.5)
    graphics::lines(.mvmix_ellipse(m, s), col = cols[g], lwd = 1.5)
    graphics::points(m[1], m[2], pch = 3, cex = 1.6, lwd = 3, col = "black")
    graphics::points(m[1], m[2], pch = 3, cex = 1.4, lwd = 1.5, col = cols[g])
  }
}

# The classification: a scatter of two variables, or every pair of the variables in `dimens`, with
# each component's 95% ellipse and mean; one variable gives the rows along the axis with each
# component's weighted density.
.mvmix_plot_classification <- function(x, dimens, ...) {
  cols <- .mvmix_colours(x$G)
  pch <- .mvmix_symbols(x$G)
  d <- x$data
  if (length(dimens) == 1) {
    v <- d[, dimens]
    k <- x$classification
    grid <- seq(min(v), max(v), length.out = 400)
    sd <- sqrt(x$parameters$variance$sigma[dimens, dimens, ])
    dof <- x$parameters$dof
    dens <- vapply(seq_len(x$G), function(g) {
      u <- (grid - x$parameters$mean[dimens, g]) / sd[g]
      x$parameters$pro[g] * (if (is.null(dof)) stats::dnorm(u) else stats::dt(u, dof[g])) / sd[g]
    }, grid)
    dens <- matrix(dens, length(grid), x$G)
    top <- max(dens)
    graphics::plot(v, rep(0, length(v)), col = ifelse(k > 0, cols[pmax(k, 1)], "grey60"),
                   pch = "|", ylim = c(0, top * 1.05),
                   xlab = if (is.null(colnames(d))) "variable" else colnames(d)[dimens],
                   ylab = "weighted density", ...)
    for (g in seq_len(x$G)) graphics::lines(grid, dens[, g], col = cols[g], lwd = 2)
    return(invisible(NULL))
  }
  if (length(dimens) == 2) {
    .mvmix_panel(x, dimens[1], dimens[2], cols, pch, ...)
    graphics::legend("topleft", legend = seq_len(x$G), col = cols, pch = pch, bty = "n",
                     title = "component", cex = 0.85)
    return(invisible(NULL))
  }
  k <- length(dimens)
  old <- graphics::par(mfrow = c(k, k), mar = c(0.4, 0.4, 0.4, 0.4), oma = c(2, 2, 2, 2))
  on.exit(graphics::par(old))
  vars <- colnames(d)
  for (a in seq_len(k)) for (b in seq_len(k)) {
    if (a == b) {
      graphics::plot.new()
      graphics::text(0.5, 0.5, if (is.null(vars)) sprintf("variable %d", dimens[a])
                               else vars[dimens[a]], cex = 1.1)
      graphics::box()
    } else {
      .mvmix_panel(x, dimens[b], dimens[a], cols, pch, labels = FALSE, ...)
      graphics::box()
    }
  }
  invisible(NULL)
}

plot.mvmix <- function(x, what = c("BIC", "classification"), dimens = NULL, ...) {
  what <- match.arg(what, several.ok = TRUE)
  if (is.null(dimens)) dimens <- seq_len(min(x$d, 6))
  if (!.mvmix_is_whole(dimens) || any(dimens < 1 | dimens > x$d) || anyDuplicated(dimens))
    stop(sprintf("plot.mvmix: dimens must be distinct variables among 1..%d", x$d), call. = FALSE)
  if (length(what) > 1 && grDevices::dev.interactive()) {
    old <- grDevices::devAskNewPage(TRUE)
    on.exit(grDevices::devAskNewPage(old))
  }
  for (w in what) {
    if (w == "BIC") .mvmix_plot_bic(x, ...)
    else .mvmix_plot_classification(x, dimens, ...)
  }
  invisible(x)
}
