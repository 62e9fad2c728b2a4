# plot() of an "mvmix" object: the BIC table, the classification, the uncertainty of the
# classification and the fitted density, in base graphics. Two variables give one scatter, more a
# matrix of scatters (axis values on alternate outer sides, as pairs() draws them), one variable a
# plot along its axis. Every scatter of a variable has the same limits, which hold the rows and
# every component's ellipse, so that nothing is cut at the frame.

.mvmix_colours <- function(g) {
  base <- c("#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e", "#17becf", "#8c564b",
            "#e377c2", "#7f7f7f", "#bcbd22")
  rep_len(base, g)
}

.mvmix_symbols <- function(g) rep_len(c(16, 17, 15, 18, 1, 2, 0, 5, 3, 4), g)

.mvmix_var_name <- function(x, v)
  if (is.null(colnames(x$data))) sprintf("variable %d", v) else colnames(x$data)[v]

# The degrees of freedom of each component as the library uses them (NULL for normal ones).
.mvmix_plot_dof <- function(x)
  if (is.null(x$parameters$dof)) NULL else pmin(rep_len(x$parameters$dof, x$G), 300)

# The squared radius, in the Mahalanobis distance of the component, of the ellipse that holds
# `level` of the component's two-variable marginal: a chi-square quantile for a normal, 2 F(2, dof)
# for a t.
.mvmix_radius2 <- function(level, dof) {
  if (is.null(dof)) stats::qchisq(level, 2) else 2 * stats::qf(level, 2, dof)
}

# The points of the ellipse {y : (y - m)' s^-1 (y - m) = r2}.
.mvmix_ellipse <- function(m, s, r2, points = 100) {
  e <- eigen(s, symmetric = TRUE)
  r <- sqrt(r2) * e$vectors %*% diag(sqrt(pmax(e$values, 0)), 2)
  t <- seq(0, 2 * pi, length.out = points)
  sweep(cbind(cos(t), sin(t)) %*% t(r), 2, m, "+")
}

# Limits of each variable (a 2 x p matrix): the range of the rows and of every component's 95%
# ellipse, whose extent along variable v is m_v +- sqrt(r2 s_vv) whatever the other variable.
.mvmix_limits <- function(x, level = 0.95) {
  d <- x$data
  dof <- .mvmix_plot_dof(x)
  lim <- apply(d, 2, range)
  for (g in seq_len(x$G)) {
    v <- diag(matrix(x$parameters$variance$sigma[, , g], x$d, x$d))
    r <- sqrt(.mvmix_radius2(level, dof[g]) * v)
    m <- x$parameters$mean[, g]
    lim[1, ] <- pmin(lim[1, ], m - r)
    lim[2, ] <- pmax(lim[2, ], m + r)
  }
  # A little room, as plot() adds, so that the ellipses do not touch the box.
  pad <- 0.03 * (lim[2, ] - lim[1, ])
  pad[pad == 0] <- 1
  rbind(lim[1, ] - pad, lim[2, ] + pad)
}

.mvmix_draw_ellipses <- function(x, i, j, cols, level = 0.95) {
  dof <- .mvmix_plot_dof(x)
  for (g in seq_len(x$G)) {
    m <- x$parameters$mean[c(i, j), g]
    s <- x$parameters$variance$sigma[c(i, j), c(i, j), g]
    e <- .mvmix_ellipse(m, s, .mvmix_radius2(level, dof[g]))
    graphics::lines(e, col = "black", lwd = 2.5)
    graphics::lines(e, col = cols[g], lwd = 1.5)
    graphics::points(m[1], m[2], pch = 3, cex = 1.6, lwd = 3, col = "black")
    graphics::points(m[1], m[2], pch = 3, cex = 1.4, lwd = 1.5, col = cols[g])
  }
}

# The log density of the mixture's marginal in variables `vars` at the rows of y (a matrix of
# length(vars) columns): the marginals of normal and t components are normal and t with the same
# degrees of freedom.
.mvmix_marginal_logdens <- function(x, vars, y) {
  dof <- .mvmix_plot_dof(x)
  q <- length(vars)
  comp <- vapply(seq_len(x$G), function(g) {
    s <- x$parameters$variance$sigma[vars, vars, g, drop = FALSE]
    u <- chol(matrix(s, q, q))
    r <- backsolve(u, t(y) - x$parameters$mean[vars, g], transpose = TRUE)
    d2 <- colSums(matrix(r, q)^2)
    half_logdet <- sum(log(diag(u)))
    lk <- if (is.null(dof)) -q / 2 * log(2 * pi) - half_logdet - d2 / 2
          else {
            v <- dof[g]
            lgamma((v + q) / 2) - lgamma(v / 2) - q / 2 * log(v * pi) - half_logdet -
              (v + q) / 2 * log1p(d2 / v)
          }
    log(x$parameters$pro[g]) + lk
  }, double(nrow(y)))
  comp <- matrix(comp, nrow(y))
  top <- apply(comp, 1, max)
  top + log(rowSums(exp(comp - top)))
}

# The size of a row's point grows with its uncertainty u = 1 - largest posterior, from 0 (certain)
# to 1 - 1/G (every component equally likely), as the square root, so that the area is about
# proportional to u.
.mvmix_uncertainty_cex <- function(u, G) {
  top <- if (G > 1) 1 - 1 / G else 1
  0.5 + 1.7 * sqrt(pmin(pmax(u, 0), top) / top)
}

# The uncertainties that the legend shows.
.mvmix_uncertainty_keys <- function(G) {
  top <- if (G > 1) 1 - 1 / G else 1
  unique(c(0, 0.05, 0.2, top)[c(0, 0.05, 0.2, top) <= top])
}

# The levels of the density that enclose `probs` of the rows (highest-density regions estimated
# from the rows themselves).
.mvmix_density_levels <- function(logdens_rows, probs = c(0.95, 0.75, 0.5, 0.25))
  exp(stats::quantile(logdens_rows, 1 - probs, names = FALSE))

.mvmix_row_colours <- function(x, cols) {
  k <- x$classification
  ifelse(k > 0, cols[pmax(k, 1)], "grey60")
}

# One scatter of variable j against variable i; `kind` is "classification", "uncertainty" or
# "density". Axes (with the variables' names) only when `axes`.
.mvmix_panel <- function(x, kind, i, j, lim, cols, pch, axes = TRUE, contour_labels = TRUE,
                         ...) {
  d <- x$data
  xlab <- if (axes) .mvmix_var_name(x, i) else ""
  ylab <- if (axes) .mvmix_var_name(x, j) else ""
  k <- x$classification
  if (kind == "density") {
    graphics::plot(d[, i], d[, j], col = "grey70", pch = 16, cex = 0.45, xlim = lim[, i],
                   ylim = lim[, j], xlab = xlab, ylab = ylab, axes = axes, ...)
    n <- 100
    gx <- seq(lim[1, i], lim[2, i], length.out = n)
    gy <- seq(lim[1, j], lim[2, j], length.out = n)
    grid <- as.matrix(expand.grid(gx, gy))
    dens <- matrix(exp(.mvmix_marginal_logdens(x, c(i, j), grid)), n, n)
    keep <- if (is.null(x$weights)) rep(TRUE, nrow(d)) else x$weights > 0
    probs <- c(0.95, 0.75, 0.5, 0.25)
    lv <- .mvmix_density_levels(.mvmix_marginal_logdens(x, c(i, j), d[keep, c(i, j),
                                                                       drop = FALSE]), probs)
    graphics::contour(gx, gy, dens, levels = lv, labels = sprintf("%d%%", round(100 * probs)),
                      drawlabels = contour_labels, add = TRUE, col = "#1f4e99", lwd = 1.3,
                      labcex = 0.75)
    return(invisible(NULL))
  }
  if (kind == "uncertainty") {
    u <- if (is.null(x$uncertainty)) rep(0, nrow(d)) else x$uncertainty
    o <- order(u)    # the most uncertain rows drawn last, on top
    graphics::plot(d[o, i], d[o, j], col = .mvmix_row_colours(x, cols)[o], pch = 16,
                   cex = .mvmix_uncertainty_cex(u[o], x$G), xlim = lim[, i], ylim = lim[, j],
                   xlab = xlab, ylab = ylab, axes = axes, ...)
  } else {
    shape <- ifelse(k > 0, pch[pmax(k, 1)], 4)
    graphics::plot(d[, i], d[, j], col = .mvmix_row_colours(x, cols), pch = shape, cex = 0.8,
                   xlim = lim[, i], ylim = lim[, j], xlab = xlab, ylab = ylab, axes = axes, ...)
  }
  # The rows first, then every ellipse and mean on top, so that no component hides another's.
  .mvmix_draw_ellipses(x, i, j, cols)
  invisible(NULL)
}

# A legend above the plotting region (outside it, so that it hides no row), in as few rows as
# fit the width of the region.
.mvmix_top_legend <- function(legend, ..., y = graphics::par("usr")[4]) {
  usr <- graphics::par("usr")
  n <- length(legend)
  for (rows in seq_len(n)) {
    ncol <- ceiling(n / rows)
    r <- graphics::legend(mean(usr[1:2]), y, legend = legend, ncol = ncol, xjust = 0.5,
                          yjust = 0, bty = "n", cex = 0.85, plot = FALSE, ...)
    if (r$rect$w <= usr[2] - usr[1]) break
  }
  graphics::legend(mean(usr[1:2]), y, legend = legend, ncol = ncol, xjust = 0.5, yjust = 0,
                   bty = "n", xpd = NA, cex = 0.85, ...)
}

.mvmix_kind_legend <- function(x, kind, cols, pch, y = graphics::par("usr")[4]) {
  draw <- function(...) .mvmix_top_legend(..., y = y)
  comps <- paste("component", seq_len(x$G))
  if (kind == "classification")
    draw(legend = comps, col = cols, pch = pch)
  else if (kind == "uncertainty") {
    keys <- .mvmix_uncertainty_keys(x$G)
    draw(legend = c(comps, sprintf("uncertainty %s", format(round(keys, 2)))),
         col = c(cols, rep("grey30", length(keys))), pch = c(rep(15, x$G), rep(16, length(keys))),
         pt.cex = c(rep(1.2, x$G), .mvmix_uncertainty_cex(keys, x$G)))
  }
  else
    draw(legend = "contours enclosing 25%, 50%, 75% and 95% of the rows", col = "#1f4e99",
         lty = 1)
}

# Every pair of the variables in `dimens`: row a plots variable dimens[a] against each column's
# variable; the diagonal names the variable. Axis values alternate between the outer sides.
.mvmix_pairs <- function(x, kind, dimens, lim, cols, pch, ...) {
  k <- length(dimens)
  old <- graphics::par(mfrow = c(k, k), mar = rep(0.25, 4), oma = c(3, 3.5, 5, 3.5),
                       mgp = c(2, 0.45, 0), tcl = -0.3)
  on.exit(graphics::par(old))
  cex_axis <- if (k > 4) 0.7 else 0.8
  for (a in seq_len(k)) for (b in seq_len(k)) {
    vi <- dimens[b]; vj <- dimens[a]
    if (a == b) {
      graphics::plot.new()
      graphics::plot.window(lim[, vi], lim[, vj])
      graphics::text(mean(lim[, vi]), mean(lim[, vj]), .mvmix_var_name(x, vi),
                     cex = if (k > 4) 0.95 else 1.15)
    } else {
      .mvmix_panel(x, kind, vi, vj, lim, cols, pch, axes = FALSE, contour_labels = FALSE, ...)
    }
    graphics::box()
    if (a == k && b %% 2 == 1) graphics::axis(1, cex.axis = cex_axis)
    if (a == 1 && b %% 2 == 0) graphics::axis(3, cex.axis = cex_axis)
    if (b == 1 && a %% 2 == 0) graphics::axis(2, cex.axis = cex_axis)
    if (b == k && a %% 2 == 1) graphics::axis(4, cex.axis = cex_axis)
  }
  # The legend across the top outer margin, above the axis values of the first row.
  graphics::par(fig = c(0, 1, 0, 1), oma = c(0, 0, 0, 0), mar = c(0, 0, 0, 0), new = TRUE)
  graphics::plot.new()
  # A region as wide as the device whose top edge is just below the legend's place.
  graphics::plot.window(c(0, 1), c(0, 1), yaxs = "i", xaxs = "i")
  top <- 1 - (graphics::grconvertY(2.1, "lines", "ndc") - graphics::grconvertY(0, "lines", "ndc"))
  .mvmix_kind_legend(x, kind, cols, pch, y = top)
  invisible(NULL)
}

# One variable: the rows along the axis with each component's weighted density
# (classification), the uncertainty of each row (uncertainty), or the mixture's density (density).
.mvmix_plot_one <- function(x, kind, v, cols, ...) {
  d <- x$data[, v]
  k <- x$classification
  rows <- .mvmix_row_colours(x, cols)
  xlab <- .mvmix_var_name(x, v)
  lim <- .mvmix_limits(x)[, v]
  grid <- seq(lim[1], lim[2], length.out = 400)
  sd <- sqrt(x$parameters$variance$sigma[v, v, ])
  dof <- .mvmix_plot_dof(x)
  dens <- vapply(seq_len(x$G), function(g) {
    u <- (grid - x$parameters$mean[v, g]) / sd[g]
    x$parameters$pro[g] * (if (is.null(dof)) stats::dnorm(u) else stats::dt(u, dof[g])) / sd[g]
  }, grid)
  dens <- matrix(dens, length(grid), x$G)
  if (kind == "uncertainty") {
    u <- if (is.null(x$uncertainty)) rep(0, length(d)) else x$uncertainty
    graphics::plot(d, u, type = "h", col = rows, xlim = lim, ylim = c(0, max(c(u, 0.05)) * 1.05),
                   xlab = xlab, ylab = "uncertainty (1 - largest posterior)", ...)
    .mvmix_top_legend(legend = paste("component", seq_len(x$G)), col = cols, lty = 1, lwd = 2)
  } else if (kind == "density") {
    total <- rowSums(dens)
    graphics::plot(grid, total, type = "l", lwd = 2, col = "#1f4e99", xlim = lim,
                   ylim = c(0, max(total) * 1.05), xlab = xlab, ylab = "density", ...)
    graphics::rug(d, col = "grey40")
  } else {
    top <- max(dens)
    graphics::plot(d, rep(0, length(d)), col = rows, pch = "|", xlim = lim,
                   ylim = c(0, top * 1.05), xlab = xlab, ylab = "weighted density", ...)
    for (g in seq_len(x$G)) graphics::lines(grid, dens[, g], col = cols[g], lwd = 2)
    .mvmix_top_legend(legend = paste("component", seq_len(x$G)), col = cols, lty = 1, lwd = 2)
  }
  invisible(NULL)
}

.mvmix_plot_view <- function(x, kind, dimens, ...) {
  cols <- .mvmix_colours(x$G)
  pch <- .mvmix_symbols(x$G)
  old <- graphics::par(mar = pmax(graphics::par("mar"), c(0, 0, 3.2, 0)))
  on.exit(graphics::par(old))
  if (length(dimens) == 1) return(.mvmix_plot_one(x, kind, dimens, cols, ...))
  lim <- .mvmix_limits(x)
  if (length(dimens) == 2) {
    .mvmix_panel(x, kind, dimens[1], dimens[2], lim, cols, pch, ...)
    .mvmix_kind_legend(x, kind, cols, pch)
    return(invisible(NULL))
  }
  .mvmix_pairs(x, kind, dimens, lim, cols, pch, ...)
}

plot.mvmix <- function(x, what = c("BIC", "classification", "uncertainty", "density"),
                       dimens = NULL, ...) {
  what <- match.arg(what, several.ok = TRUE)
  if (is.null(dimens)) dimens <- seq_len(min(x$d, 6))
  if (!.mvmix_is_whole(dimens) || any(dimens < 1 | dimens > x$d) || anyDuplicated(dimens))
    stop(sprintf("plot.mvmix: dimens must be distinct variables among 1..%d", x$d), call. = FALSE)
  dimens <- as.integer(dimens)
  if (length(what) > 1 && grDevices::dev.interactive()) {
    old <- grDevices::devAskNewPage(TRUE)
    on.exit(grDevices::devAskNewPage(old))
  }
  for (w in what) {
    if (w == "BIC") plot.mvmixBIC(x$BIC, ...)
    else .mvmix_plot_view(x, w, dimens, ...)
  }
  invisible(x)
}
