# Rows simulated from a fitted mixture (sim), and the fit as an object of mclust's class "Mclust"
# (as.Mclust), so that mclust's own tools (dens, sim, predict, MclustBootstrap, ...) take it.
# mclust is suggested, never required: only as.Mclust's result and the forwarding default methods
# need it.

# sim() of anything but an "mvmix" fit, also with named arguments only, is mclust's
# sim(modelName, parameters, n, seed), which this generic may mask.
sim <- function(object, ...) {
  if (missing(object)) return(.mvmix_mclust_sim(...))
  UseMethod("sim")
}

sim.default <- function(object, ...) .mvmix_mclust_sim(object, ...)

.mvmix_mclust_sim <- function(...) {
  if (!requireNamespace("mclust", quietly = TRUE))
    stop("sim: only fits of mvmix() can be simulated without mclust (whose sim() this is)",
         call. = FALSE)
  # mclust's sim() calls simEEE() and its kin from the frame it is called from: called from
  # mclust's namespace it finds them whether or not mclust is attached.
  do.call(mclust::sim, list(...), envir = asNamespace("mclust"))
}

# n rows drawn from the fitted mixture: a component for each row with the mixing proportions, then
# the row from that component (normal, or t with its degrees of freedom). A matrix of n rows whose
# first column "group" is the component, then the variables (mclust's sim() returns the same
# layout). With a seed the draws are the same on every call, and R's own random stream is left as
# it was; without one they come from (and advance) R's stream.
sim.mvmix <- function(object, n = object$n, seed = NULL, ...) {
  who <- "sim.mvmix"
  n <- .mvmix_one_whole(who, "n", n, 0, .Machine$integer.max)
  if (!is.null(seed)) {
    seed <- .mvmix_one_whole(who, "seed", seed, -.Machine$integer.max, .Machine$integer.max)
    had <- exists(".Random.seed", envir = globalenv(), inherits = FALSE)
    if (had) saved <- get(".Random.seed", envir = globalenv(), inherits = FALSE)
    on.exit(if (had) assign(".Random.seed", saved, envir = globalenv())
            else rm(".Random.seed", envir = globalenv()))
    set.seed(seed)
  }
  p <- object$d; g <- object$G
  dof <- .mvmix_plot_dof(object)
  group <- if (g == 1) rep(1L, n)
           else sample.int(g, n, replace = TRUE, prob = object$parameters$pro)
  out <- matrix(0, n, p)
  for (k in seq_len(g)) {
    rows <- which(group == k)
    m <- length(rows)
    if (m == 0) next
    u <- chol(object$parameters$variance$sigma[, , k])
    z <- matrix(stats::rnorm(m * p), m, p) %*% u
    if (!is.null(dof)) z <- z / sqrt(stats::rchisq(m, dof[k]) / dof[k])
    out[rows, ] <- sweep(z, 2, object$parameters$mean[, k], "+")
  }
  vars <- colnames(object$data)
  out <- cbind(group = group, out)
  colnames(out) <- c("group", if (is.null(vars)) paste0("x", seq_len(p)) else vars)
  out
}

as.Mclust <- function(x, ...) UseMethod("as.Mclust")

as.Mclust.default <- function(x, ...) {
  if (!requireNamespace("mclust", quietly = TRUE))
    stop(sprintf("as.Mclust: no method for an object of class \"%s\"", class(x)[1]),
         call. = FALSE)
  mclust::as.Mclust(x, ...)
}

# mclust's names of the models: the same for two or more variables, "E" and "V" for one (a fit of
# one variable under EEE or EEI is E, under VVV or VVI is V).
.mvmix_mclust_name <- function(model, d)
  if (d > 1 || model %in% c("E", "V")) model else if (model %in% c("EEE", "EEI")) "E" else "V"

# mclust's variance list of a structure: sigma (p x p x G) and what its density and simulation
# routines read (cholSigma or cholsigma, scale and shape with shapes of determinant 1, sigmasq for
# one variable).
.mvmix_mclust_variance <- function(model, sigma, G) {
  d <- dim(sigma)[1]
  name <- .mvmix_mclust_name(model, d)
  if (d == 1) {
    s <- as.vector(sigma)
    v <- if (name == "E") s[1] else s
    return(list(modelName = name, d = 1L, G = G, sigmasq = v, scale = v))
  }
  diag_scale <- function(s) exp(mean(log(diag(s))))
  switch(model,
    EEE = list(modelName = model, d = d, G = G, sigma = sigma, Sigma = sigma[, , 1],
               cholSigma = chol(sigma[, , 1])),
    VVV = {
      chols <- sigma
      for (k in seq_len(G)) chols[, , k] <- chol(sigma[, , k])
      list(modelName = model, d = d, G = G, sigma = sigma, cholsigma = chols)
    },
    EEI = {
      lambda <- diag_scale(sigma[, , 1])
      list(modelName = model, d = d, G = G, sigma = sigma, Sigma = sigma[, , 1], scale = lambda,
           shape = diag(sigma[, , 1]) / lambda)
    },
    VVI = {
      lambda <- vapply(seq_len(G), function(k) diag_scale(sigma[, , k]), 1)
      shape <- vapply(seq_len(G), function(k) diag(sigma[, , k]) / lambda[k], double(d))
      list(modelName = model, d = d, G = G, sigma = sigma, sigmasq = lambda, scale = lambda,
           shape = matrix(shape, d, G, dimnames = list(NULL, seq_len(G))))
    },
    .mvmix_mclust_decomposition(model, sigma, G))
}

# The variance list of the ten other models from their matrices Sigma_k = lambda_k D_k A_k D_k':
# the volume lambda_k = det(Sigma_k)^(1/d), the shape A_k (determinant 1) and the orientation D_k;
# a factor equal over the components is given once, as mclust gives it.
.mvmix_mclust_decomposition <- function(model, sigma, G) {
  d <- dim(sigma)[1]
  letters <- strsplit(model, "")[[1]]
  volume <- vapply(seq_len(G), function(k)
    exp(as.numeric(determinant(sigma[, , k], logarithm = TRUE)$modulus) / d), 1)
  out <- list(modelName = model, d = d, G = G, sigma = sigma)
  if (letters[3] == "I") {
    shape <- vapply(seq_len(G), function(k) diag(sigma[, , k]) / volume[k], double(d))
    orientation <- NULL
  } else if (letters[3] == "E") {
    # One orientation for every component: the eigenvectors of the first matrix.
    orientation <- eigen(sigma[, , 1], symmetric = TRUE)$vectors
    shape <- vapply(seq_len(G), function(k)
      diag(crossprod(orientation, sigma[, , k] %*% orientation)) / volume[k], double(d))
  } else {
    e <- lapply(seq_len(G), function(k) eigen(sigma[, , k], symmetric = TRUE))
    orientation <- array(unlist(lapply(e, `[[`, "vectors")), c(d, d, G))
    shape <- vapply(seq_len(G), function(k) e[[k]]$values / volume[k], double(d))
  }
  shape <- matrix(shape, d, G)
  if (model == "EII") {
    out$Sigma <- sigma[, , 1]
    out$sigmasq <- volume[1]
    out$scale <- volume[1]
    return(out)
  }
  if (model == "VII") {
    out$sigmasq <- volume
    out$scale <- volume
    return(out)
  }
  out$scale <- if (letters[1] == "E") volume[1] else volume
  out$shape <- if (letters[2] == "E") shape[, 1] else shape
  if (!is.null(orientation)) out$orientation <- orientation
  out
}

# mclust's BIC table (class "mclustBIC", larger is better) of mvmix's: the values negated, the
# columns named by mclust (one variable: the first of each name kept).
.mvmix_mclust_bic <- function(x) {
  m <- -.mvmix_table_matrix(x$BIC)
  names <- vapply(colnames(m), .mvmix_mclust_name, "", d = x$d)
  keep <- !duplicated(names)
  m <- m[, keep, drop = FALSE]
  colnames(m) <- names[keep]
  codes <- matrix(ifelse(is.finite(m), 0L, -3L), nrow(m), ncol(m))
  dimnames(codes) <- dimnames(m)
  structure(m, G = as.integer(rownames(m)), modelNames = colnames(m),
            control = if (requireNamespace("mclust", quietly = TRUE)) mclust::emControl(),
            initialization = list(hcPairs = NULL, subset = NULL, noise = NULL),
            warn = FALSE, n = x$n, d = x$d, oneD = x$d == 1, criterion = "BIC",
            returnCodes = codes, class = "mclustBIC")
}

# The fit as mclust's "Mclust" object: the same data, parameters, posteriors and classification;
# bic and icl on mclust's scale (the negatives of mvmix's BIC and icl(): larger is better; log n is
# the library's, rounded to single precision). Fits of t components have no counterpart in mclust.
as.Mclust.mvmix <- function(x, ...) {
  who <- "as.Mclust"
  if (x$type == "t")
    .mvmix_stop(who, "mclust has no t components; this fit has t components (dof)")
  if (x$G < 1) .mvmix_stop(who, "the fit has no components")
  name <- .mvmix_mclust_name(x$modelName, x$d)
  mean <- x$parameters$mean
  if (x$d == 1) mean <- stats::setNames(as.vector(mean), seq_len(x$G))
  else colnames(mean) <- seq_len(x$G)
  pro <- as.vector(x$parameters$pro)
  z <- x$z
  colnames(z) <- seq_len(x$G)
  data <- x$data
  structure(list(
    call = x$call, data = data, modelName = name, n = x$n, d = x$d, G = x$G,
    BIC = .mvmix_mclust_bic(x), loglik = x$loglik, df = x$df, bic = -x$bic, icl = -icl(x),
    hypvol = NA,
    parameters = list(pro = pro, mean = mean,
                      variance = .mvmix_mclust_variance(x$modelName, x$parameters$variance$sigma,
                                                        x$G),
                      Vinv = NULL),
    z = z, classification = x$classification, uncertainty = x$uncertainty),
    class = "Mclust")
}
