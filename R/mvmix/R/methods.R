# Methods of the "mvmix" object that mvmix() returns: print, summary, predict, logLik, AIC, BIC,
# nobs and fitted (the plots are in plots.R, the criterion tables in bic.R).

.mvmix_label <- function(object)
  sprintf("%s model (%s) with %d %s component%s", object$modelName,
          .mvmix_model_text[[object$modelName]], object$G,
          if (object$type == "t") "t" else "normal", if (object$G == 1) "" else "s")

print.mvmix <- function(x, digits = getOption("digits"), ...) {
  cat(sprintf("'mvmix' model object: (%s,%d), %d %s component%s\n", x$modelName, x$G, x$G,
              if (x$type == "t") "t" else "normal", if (x$G == 1) "" else "s"))
  cat(sprintf("  model %s: %s\n", x$modelName, .mvmix_model_text[[x$modelName]]))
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
  best <- .mvmix_best_cells(object$BIC, 3)
  structure(list(label = .mvmix_label(object), modelName = object$modelName, G = object$G,
                 n = object$n, d = object$d, type = object$type, loglik = object$loglik,
                 df = object$df, bic = object$bic, aic = object$aic, classification = cls,
                 unclassified = sum(object$classification == 0), best = best,
                 status = object$status, pro = object$parameters$pro,
                 mean = object$parameters$mean, variance = object$parameters$variance$sigma,
                 dof = object$parameters$dof, printParameters = isTRUE(parameters)),
            class = "summary.mvmix")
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
  # NA cells are missing values: each row is scored on its observed cells.
  if (anyNA(x)) iopt[mvmix_iopt[["missing"]]] <- 1L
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
