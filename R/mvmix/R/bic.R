# The tables of a grid fit: the BIC of every cell (class "mvmixBIC", the `BIC` of an "mvmix"
# object) and the ICL of every cell (class "mvmixICL", from mvmix_icl()), with print, summary and
# plot; icl() of one fitted model.
#
# Both criteria are on mvmix's scale, where smaller is better: BIC = -2 log L + k log n (log n
# rounded to single precision), and ICL = BIC + 2 E, E = -sum_i w_i log z_i,c(i), the entropy of
# the hard classification c(i) = argmax_k z_ik (w_i the observation weights, 1 without them).
# mclust's BIC and ICL are the negatives of these: mclust's icl() is its BIC + 2 sum_i log z_i,c(i).

# A criterion table: a matrix with a row per G and a column per structure, NA for a cell that was
# not fitted, with the structure names, the chosen cell and the statuses as attributes.
.mvmix_criterion_table <- function(values, status, criterion, chosen) {
  out <- values
  attr(out, "criterion") <- criterion
  attr(out, "status") <- status
  attr(out, "chosen") <- chosen
  class(out) <- if (criterion == "ICL") c("mvmixICL", "mvmixBIC") else "mvmixBIC"
  out
}

.mvmix_bic_table <- function(bic, status, G, model)
  .mvmix_criterion_table(bic, status, "BIC", c(G = as.character(G), model = model))

.mvmix_table_matrix <- function(x) {
  m <- unclass(x)
  attr(m, "criterion") <- attr(m, "status") <- attr(m, "chosen") <- NULL
  m
}

# The `k` smallest values of a criterion table, named "model,G", in order (ties in the table's
# order, G running fastest).
.mvmix_best_cells <- function(tab, k) {
  m <- .mvmix_table_matrix(tab)
  v <- as.vector(m)
  names(v) <- as.vector(outer(rownames(m), colnames(m), function(g, s) paste0(s, ",", g)))
  v <- v[is.finite(v)]
  v[order(v)][seq_len(min(k, length(v)))]
}

print.mvmixBIC <- function(x, digits = getOption("digits"), pick = 3, ...) {
  crit <- attr(x, "criterion")
  cat(sprintf("%s of every cell (smaller is better; NA: not fitted):\n",
              if (crit == "ICL") "Integrated completed likelihood (ICL)"
              else "Bayesian information criterion (BIC)"))
  m <- .mvmix_table_matrix(x)
  names(dimnames(m)) <- c("G", "model")
  print(m, digits = digits, ...)
  best <- .mvmix_best_cells(x, pick)
  if (length(best) > 0) {
    cat(sprintf("\nTop %d models by %s:\n", length(best), crit))
    print(best, digits = digits)
  }
  invisible(x)
}

summary.mvmixBIC <- function(object, k = 3, ...) {
  best <- .mvmix_best_cells(object, k)
  structure(list(criterion = attr(object, "criterion"), best = best,
                 fitted = sum(is.finite(.mvmix_table_matrix(object))),
                 cells = length(object)),
            class = "summary.mvmixBIC")
}

print.summary.mvmixBIC <- function(x, digits = getOption("digits"), ...) {
  if (length(x$best) == 0) {
    cat(sprintf("No cell of the grid has a %s (none was fitted).\n", x$criterion))
    return(invisible(x))
  }
  cat(sprintf("Best %s values (smaller is better; %d of %d cells fitted):\n", x$criterion,
              x$fitted, x$cells))
  b <- rbind(x$best, x$best - x$best[[1]])
  rownames(b) <- c(x$criterion, paste(x$criterion, "diff"))
  print(round(b, 4), digits = digits)
  invisible(x)
}

# The criterion against G, one line per structure, the best cell circled; the legend above the
# plotting region by default (where it hides no line), else where `legend` says.
plot.mvmixBIC <- function(x, legend = "above", ...) {
  if (identical(legend, "above")) {
    old <- graphics::par(mar = pmax(graphics::par("mar"), c(0, 0, 3.2, 0)))
    on.exit(graphics::par(old))
  }
  m <- .mvmix_table_matrix(x)
  crit <- attr(x, "criterion")
  gs <- as.integer(rownames(m))
  models <- colnames(m)
  cols <- .mvmix_colours(length(models))
  pch <- .mvmix_symbols(length(models))
  fin <- m[is.finite(m)]
  ylim <- if (length(fin)) range(fin) else c(0, 1)
  graphics::matplot(gs, m, type = "b", lty = 1, col = cols, pch = pch, xaxt = "n",
                    xlab = "Number of components", ylab = sprintf("%s (smaller is better)", crit),
                    ylim = ylim, ...)
  graphics::axis(1, at = gs)
  best <- .mvmix_best_cells(x, 1)
  if (length(best) == 1) {
    cell <- strsplit(names(best), ",", fixed = TRUE)[[1]]
    graphics::points(as.integer(cell[2]), best[[1]], cex = 2.2, lwd = 1.5)
  }
  if (identical(legend, "above"))
    .mvmix_top_legend(legend = models, col = cols, pch = pch, lty = 1)
  else if (!is.null(legend))
    graphics::legend(legend, legend = models, col = cols, pch = pch, lty = 1, bty = "n",
                     ncol = min(length(models), 4), cex = 0.85)
  invisible(x)
}

# ------------------------------------------------------------------------------------------------
# ICL
# ------------------------------------------------------------------------------------------------

icl <- function(object, ...) UseMethod("icl")

# Objects of other packages (mclust's fits) go to mclust's own icl(), which this generic may mask.
icl.default <- function(object, ...) {
  if (!requireNamespace("mclust", quietly = TRUE))
    stop(sprintf("icl: no method for an object of class \"%s\"", class(object)[1]),
         call. = FALSE)
  mclust::icl(object, ...)
}

# The entropy of the hard classification of posteriors z (rows summing to 1), each row counted
# with its weight: -sum_i w_i log z_i,c(i).
.mvmix_hard_entropy <- function(z, weights = NULL) {
  if (is.null(z) || ncol(z) == 0) return(0)
  top <- z[cbind(seq_len(nrow(z)), max.col(z, ties.method = "first"))]
  w <- if (is.null(weights)) rep(1, nrow(z)) else weights
  keep <- w > 0 & top > 0
  -sum(w[keep] * log(top[keep]))
}

icl.mvmix <- function(object, ...)
  object$bic + 2 * .mvmix_hard_entropy(object$z, object$weights)

# Each row of posteriors (times the weights) over its sum, summed in component order as the library
# does; a row of sum 0 (weight 0) 1 / G in every component.
.mvmix_plain_posteriors <- function(z) {
  if (ncol(z) == 0) return(z)
  s <- z[, 1]
  for (k in seq_len(ncol(z))[-1]) s <- s + z[, k]
  out <- z / s
  out[!(s > 0), ] <- 1 / ncol(z)
  out
}

# The fits of the cells of a grid of mvmix() (a matrix of lists by G and model, NULL where a cell did
# not fit), made again as mvmix() made them: each cell its own search (search = "cell"), or the
# shared search of mvselect_ (see mvmix.h) rebuilt from one-cell fits and fits from posteriors:
# at each G >= 2 the searched model (VVV, V on one variable, if the grid has it, else the first)
# with its own search, then the other models in grid order from the posteriors of that fit and of
# the one of the lowest BIC so far at that G, the larger log-likelihood kept; one k-means start when
# neither fits, and the model's own search when that fails too.
.mvmix_grid_fits <- function(who, object, gs, models, dof, threads) {
  opts <- object$options
  shared <- isTRUE(opts$ropt[[mvmix_ropt[["shared_search"]]]] == 1)
  run <- function(g, model, start = NULL, options = opts) {
    tryCatch(.mvmix_run(who, object$data, g, mvmix_models[[model]], object$weights, object$known,
                        if (is.null(dof)) NULL else dof[seq_len(g)], object$seed, threads, options,
                        FALSE, start),
             error = function(e) NULL)
  }
  cells <- matrix(list(), length(gs), length(models))
  searched <- match(if (ncol(object$data) == 1) "V" else "VVV", models)
  if (is.na(searched)) searched <- 1L
  for (i in seq_along(gs)) {
    g <- gs[[i]]
    order <- if (shared && g >= 2) c(searched, seq_along(models)[-searched]) else seq_along(models)
    scout <- NULL; lowest <- NULL; lowest_bic <- Inf
    for (j in order) {
      f <- NULL
      if (shared && g >= 2 && j != searched) {
        for (z in list(scout, lowest)) {
          if (is.null(z)) next
          a <- run(g, models[[j]], list(kind = 2L, tau0 = z))
          if (!is.null(a) && (is.null(f) || a$loglik > f$loglik)) f <- a
        }
      }
      if (is.null(f) && shared && g >= 2 && j != searched) {
        # Neither start fits: one k-means start, then the model's own search.
        km <- opts
        km$iopt[mvmix_iopt[["starts"]]] <- 1L
        km$iopt[mvmix_iopt[["init"]]] <- 1L
        f <- run(g, models[[j]], options = km)
      }
      if (is.null(f)) f <- run(g, models[[j]])
      if (is.null(f)) next
      cells[[i, j]] <- f
      if (!shared || g < 2) next
      if (j == searched) scout <- .mvmix_plain_posteriors(f$tau)
      if (f$bic < lowest_bic) {
        lowest_bic <- f$bic
        lowest <- if (j == searched) NULL else .mvmix_plain_posteriors(f$tau)
      }
    }
  }
  cells
}

# The ICL of every cell of the fit's grid: each cell fitted again as mvmix() fitted it (mvfit_, or
# the shared search's fits from posteriors) with the fit's data, weights, known labels, degrees of
# freedom, seed and options (the same fit as the grid's cell, whose BIC it reproduces), its ICL
# from that fit's posteriors.
mvmix_icl <- function(object, threads = NULL) {
  who <- "mvmix_icl"
  if (!inherits(object, "mvmix")) .mvmix_stop(who, "object must be a fit of mvmix()")
  threads <- if (is.null(threads)) object$threads else .mvmix_threads(who, threads)
  bic <- .mvmix_table_matrix(object$BIC)
  gs <- as.integer(rownames(bic))
  models <- colnames(bic)
  dof <- object$dof_grid
  if (is.null(dof) && !is.null(object$parameters$dof))
    dof <- rep_len(object$parameters$dof, max(gs))
  opts <- object$options
  out <- matrix(NA_real_, length(gs), length(models), dimnames = dimnames(bic))
  status <- if (is.null(object$status_table)) matrix(0L, length(gs), length(models))
            else object$status_table
  cells <- .mvmix_grid_fits(who, object, gs, models, dof, threads)
  for (j in seq_along(models)) for (i in seq_along(gs)) {
    f <- cells[[i, j]]
    if (!is.finite(bic[i, j]) || is.null(f)) next
    z <- f$tau
    if (!is.null(object$weights)) {
      s <- rowSums(z)
      z[s > 0, ] <- z[s > 0, , drop = FALSE] / s[s > 0]
    }
    out[i, j] <- f$bic + 2 * .mvmix_hard_entropy(z, object$weights)
  }
  .mvmix_criterion_table(out, status, "ICL",
                         c(G = as.character(object$G), model = object$modelName))
}
