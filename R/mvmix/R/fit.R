# The fit: mvmix() (a grid of models chosen by BIC, in the manner of mclust's Mclust) and
# mvmix_fit() (one model, in the library's layout). Both are shells over the library's fitting
# routines mvfit_ and mvselect_: the search, the screening of collapsed components and the model
# choice all happen there. This file turns R's arguments into the routines' vectors, and their
# statuses into messages.

# mclust's names of the library's covariance models (ncov 1..16): Sigma_k = lambda_k D_k A_k D_k'
# (volume, shape, orientation), each letter E equal over the components, V varying, I the
# identity; E and V the two models of one variable.
mvmix_models <- c(EEE = 1L, VVV = 2L, EEI = 3L, VVI = 4L, EII = 5L, VII = 6L, VEI = 7L, EVI = 8L,
                  VEE = 9L, EVE = 10L, VVE = 11L, EEV = 12L, VEV = 13L, EVV = 14L, E = 15L,
                  V = 16L)

# mclust's default grid: its fourteen models of several variables (in its order), two of one.
.mvmix_family <- function(p)
  if (p == 1) c("E", "V") else c("EII", "VII", "EEI", "VEI", "EVI", "VVI", "EEE", "VEE", "EVE",
                                 "VVE", "EEV", "VEV", "EVV", "VVV")

.mvmix_model_text <- c(EEE = "ellipsoidal, equal volume, shape, and orientation",
                       VVV = "ellipsoidal, varying volume, shape, and orientation",
                       EEI = "diagonal, equal volume and shape",
                       VVI = "diagonal, varying volume and shape",
                       EII = "spherical, equal volume",
                       VII = "spherical, unequal volume",
                       VEI = "diagonal, varying volume, equal shape",
                       EVI = "diagonal, equal volume, varying shape",
                       VEE = "ellipsoidal, equal shape and orientation",
                       EVE = "ellipsoidal, equal volume and orientation",
                       VVE = "ellipsoidal, equal orientation",
                       EEV = "ellipsoidal, equal volume and equal shape",
                       VEV = "ellipsoidal, equal shape",
                       EVV = "ellipsoidal, equal volume",
                       E = "univariate, equal variance",
                       V = "univariate, unequal variance")

.mvmix_stop <- function(who, ...) stop(paste0(who, ": ", ...), call. = FALSE)

.mvmix_cores <- function() {
  k <- parallel::detectCores()
  if (is.na(k) || k < 1) 1L else as.integer(k)
}

.mvmix_is_whole <- function(v) is.numeric(v) && !anyNA(v) && all(is.finite(v)) && all(v == round(v))

.mvmix_one_whole <- function(who, name, v, low = -Inf, high = Inf) {
  # A whole number beyond R's integers would become NA: out of range, whatever the bounds say.
  if (length(v) == 1 && .mvmix_is_whole(v) && v >= low && v <= high &&
      abs(v) > .Machine$integer.max)
    .mvmix_stop(who, sprintf("%s = %s is out of range: it must be a whole number from %s to %s",
                             name, format(v), format(max(low, -.Machine$integer.max)),
                             format(min(high, .Machine$integer.max))))
  if (length(v) != 1 || !.mvmix_is_whole(v) || v < low || v > high)
    .mvmix_stop(who, sprintf("%s must be one whole number%s, got %s", name,
                             if (is.finite(low) && is.finite(high))
                               sprintf(" between %s and %s", format(low), format(high))
                             else if (is.finite(low)) sprintf(" of at least %s", format(low))
                             else "",
                             paste(format(v), collapse = " ")))
  as.integer(v)
}

# The library's ranges (mvmix_mvlimits()), read once.
.mvmix_ranges_cache <- new.env(parent = emptyenv())
.mvmix_ranges <- function() {
  if (is.null(.mvmix_ranges_cache$limits)) .mvmix_ranges_cache$limits <- mvmix_mvlimits()
  .mvmix_ranges_cache$limits
}

# The range of the values other than 0 that the library takes for option entry `name`.
.mvmix_option_range <- function(name) {
  lim <- .mvmix_ranges()
  k <- mvmix_iopt[[name]]
  c(lim$ilow[[k]], lim$ihigh[[k]])
}

# Options of the search and the final fit. NULL (or FALSE) leaves the library's default, which
# mvmix_mvdefaults() shows. Returns the option vectors of mvfit_.
mvmix_options <- function(starts = NULL, start_iter = NULL, max_iter = NULL, tol = NULL,
                          start_tol = NULL, reg = NULL, start_rows = NULL,
                          scale = NULL, listing = FALSE, fixnull = FALSE, init = NULL) {
  who <- "mvmix_options"
  iopt <- integer(.mvmix_sizes[["iopt"]])
  ropt <- double(.mvmix_sizes[["ropt"]])
  for (name in c("starts", "start_iter", "max_iter", "start_rows")) {
    v <- get(name)
    range <- .mvmix_option_range(name)
    if (!is.null(v))
      iopt[mvmix_iopt[[name]]] <- .mvmix_one_whole(who, name, v, range[1], range[2])
  }
  for (name in c("tol", "start_tol")) {
    v <- get(name)
    if (is.null(v)) next
    if (!is.numeric(v) || length(v) != 1 || !is.finite(v) || v <= 0)
      .mvmix_stop(who, sprintf("%s must be one positive number, got %s", name,
                               paste(format(v), collapse = " ")))
    ropt[mvmix_ropt[[name]]] <- v
  }
  if (!is.null(reg)) {
    if (!is.numeric(reg) || length(reg) != 1 || !is.finite(reg) || reg < 0)
      .mvmix_stop(who, sprintf("reg must be one number of 0 or more, got %s",
                               paste(format(reg), collapse = " ")))
    ropt[mvmix_ropt[["reg"]]] <- reg
  }
  if (!is.null(scale)) {
    codes <- c(data = 1L, standardised = 2L)
    if (!is.character(scale) || length(scale) != 1 || is.na(codes[scale]))
      .mvmix_stop(who, "scale must be \"standardised\" or \"data\"")
    iopt[mvmix_iopt[["scale"]]] <- codes[[scale]]
  }
  if (!is.null(init)) {
    # The kinds of start of MVMIX_IOPT_INIT.
    codes <- c(search = 0L, kmeans = 1L, "k-means++" = 2L, random = 3L, random_rows = 4L)
    if (!is.character(init) || length(init) != 1 || is.na(codes[init]))
      .mvmix_stop(who, sprintf("init must be one of %s", paste0("\"", names(codes), "\"",
                                                             collapse = ", ")))
    iopt[mvmix_iopt[["init"]]] <- codes[[init]]
  }
  for (name in c("listing", "fixnull")) {
    v <- get(name)
    if (!is.logical(v) || length(v) != 1 || is.na(v))
      .mvmix_stop(who, sprintf("%s must be TRUE or FALSE", name))
    if (v) iopt[mvmix_iopt[[name]]] <- 1L
  }
  structure(list(iopt = iopt, ropt = ropt), class = "mvmix_options")
}

# The data as a double matrix with its column names: a numeric matrix, a numeric vector (one
# variable) or a data frame whose columns are all numeric.
.mvmix_data <- function(who, data, name = "data") {
  if (is.data.frame(data)) {
    if (nrow(data) == 0 || ncol(data) == 0)
      .mvmix_stop(who, sprintf(paste("%s has no %s: it must have at least one observation and one",
                                     "variable, got a data frame of %d row%s and %d column%s"),
                               name, if (nrow(data) == 0) "rows" else "columns", nrow(data),
                               if (nrow(data) == 1) "" else "s", ncol(data),
                               if (ncol(data) == 1) "" else "s"))
    bad <- names(data)[!vapply(data, is.numeric, logical(1))]
    if (length(bad) > 0)
      .mvmix_stop(who, sprintf("%s must be numeric; column%s %s %s not", name,
                               if (length(bad) > 1) "s" else "", paste(bad, collapse = ", "),
                               if (length(bad) > 1) "are" else "is"))
    data <- as.matrix(data)
  }
  if (!is.numeric(data))
    .mvmix_stop(who, sprintf("%s must be a numeric matrix or data frame, got %s", name,
                             class(data)[1]))
  if (is.null(dim(data))) data <- matrix(data, ncol = 1)
  if (length(dim(data)) != 2)
    .mvmix_stop(who, sprintf("%s must be a matrix (rows of observations, columns of variables)",
                             name))
  if (nrow(data) == 0 || ncol(data) == 0)
    .mvmix_stop(who, sprintf(paste("%s must have at least one observation and one variable,",
                                   "got %d x %d"), name, nrow(data), ncol(data)))
  storage.mode(data) <- "double"
  data
}

.mvmix_column_name <- function(x, j) {
  cn <- colnames(x)
  if (!is.null(cn) && j >= 1 && j <= length(cn) && nzchar(cn[j])) sprintf("'%s'", cn[j])
  else as.character(j)
}

.mvmix_rows <- function(k) sprintf("%d row%s", k, if (k == 1) "" else "s")

.mvmix_value_kind <- function(v) if (is.nan(v)) "NaN" else if (is.na(v)) "NA" else format(v)

# Weights, known labels and degrees of freedom as the routines take them.
.mvmix_weights <- function(who, weights, n) {
  if (is.null(weights)) return(NULL)
  if (!is.numeric(weights) || length(weights) != n)
    .mvmix_stop(who, sprintf("weights must be %d numbers (one per row), got %s of length %d", n,
                             class(weights)[1], length(weights)))
  as.double(weights)
}

.mvmix_known_labels <- function(who, known, n) {
  if (is.null(known)) return(NULL)
  if (is.factor(known)) known <- as.integer(known)
  if (is.logical(known) && all(is.na(known))) known <- as.integer(known)
  if (!is.numeric(known) || length(known) != n)
    .mvmix_stop(who, sprintf("known must be %d labels (one per row, NA where unknown), got %s of length %d",
                             n, class(known)[1], length(known)))
  k <- known[!is.na(known)]
  if (length(k) > 0 && (!.mvmix_is_whole(k) || any(k < 1) || any(k > .Machine$integer.max)))
    .mvmix_stop(who, "known must hold whole numbers of 1 or more (components) and NA (unknown)")
  out <- rep(-1L, n)
  out[!is.na(known)] <- as.integer(k)
  out
}

# Known labels above the number of components (g of mvmix_fit, the smallest G of mvmix, which every
# model of the grid must hold) are refused with the row and the label.
.mvmix_known_within <- function(who, kn, g, what) {
  if (is.null(kn)) return(invisible())
  above <- which(kn > g)
  if (length(above) > 0)
    .mvmix_stop(who, sprintf(paste("known is not valid at row %d: a known label must be a component",
                                   "(at most %s) or NA, got %d%s"), above[1], what, kn[above[1]],
                             if (length(above) > 1) sprintf(" (%d rows above it)", length(above))
                             else ""))
}

.mvmix_dof_vector <- function(who, dof, gmax) {
  if (is.null(dof)) return(NULL)
  if (!is.numeric(dof) || !(length(dof) %in% c(1, gmax)) || anyNA(dof))
    .mvmix_stop(who, sprintf("dof must be one number or %d numbers (one per component)", gmax))
  rep_len(as.double(dof), gmax)
}

.mvmix_threads <- function(who, threads) {
  if (is.null(threads)) return(.mvmix_cores())
  .mvmix_one_whole(who, "threads", threads, 1, .Machine$integer.max)
}

# A message for a positive status of mvfit_ or mvselect_. `args` names the routine's arguments by
# position, as the caller knows them.
.mvmix_status_message <- function(ier, info, x, args, reg = 0) {
  at <- function(name) info[[mvmix_info[[name]]]]
  remedy <- if (reg > 0) sprintf("a larger covariance floor than reg = %g (1e-4, say) may fit it", reg)
            else "a covariance floor, control = mvmix_options(reg = 1e-6), fits it"
  data <- args[[1]]
  switch(as.character(ier),
    "1" = {
      a <- at("argument")
      if (a == 0) return("the library could not allocate its work space")
      what <- if (a >= 1 && a <= length(args)) args[[a]] else sprintf("argument %d", a)
      if (what %in% c("iopt", "ropt")) {
        k <- at("option")
        if (what == "iopt" && k %in% mvmix_iopt[c("known", "fixnull")])
          return(sprintf(paste("%s cannot be used with missing values (NA cells): drop or fill the",
                               "incomplete rows first"),
                         if (k == mvmix_iopt[["known"]]) "known labels" else "fixnull"))
        table <- if (what == "iopt") mvmix_iopt else mvmix_ropt
        name <- names(table)[match(k, table)]
        rule <- .mvmix_option_rules[name]
        if (!is.na(name) && what == "iopt" && is.na(rule)) {
          range <- .mvmix_option_range(name)
          if (range[2] > 0) rule <- sprintf("%d to %d", range[1], range[2])
        }
        return(sprintf("option %s is not valid%s", if (is.na(name)) k else name,
                       if (is.na(rule)) "" else paste0(": ", rule)))
      }
      rule <- .mvmix_argument_rules[what]
      row <- at("row")
      where <- if (row <= 0) "" else if (what %in% c("weights", "known")) sprintf(" at row %d", row)
               else sprintf(" (entry %d)", row)
      sprintf("%s is not valid%s%s", what, where, if (is.na(rule)) "" else paste0(": ", rule))
    },
    "101" = sprintf(paste("no start succeeded (%d starts: %d failed, %d set aside as collapsed);",
                          "%s, or fewer components may"),
                    at("starts"), at("failed"), at("collapsed"), remedy),
    "102" = sprintf(paste("the final fit failed (status %d of the EM: a singular or empty",
                          "component) from every start that was tried; %s"), at("em_status"),
                    remedy),
    "103" = sprintf(paste("the final fit collapsed (component %d onto a few tied or collinear",
                          "rows) from every start that was tried; %s"), at("component"), remedy),
    "104" = sprintf(paste("column %s of %s is constant: without a covariance floor its variance",
                          "is 0; %s, or drop the column"),
                    .mvmix_column_name(x, at("column")), data, remedy),
    "105" = sprintf(paste("column %s of %s equals column %s: without a covariance floor their",
                          "matrix is singular; %s, or drop one of them"),
                    .mvmix_column_name(x, at("column")), data,
                    .mvmix_column_name(x, at("other_column")), remedy),
    "106" = {
      i <- at("row"); j <- at("column")
      v <- if (i >= 1 && i <= nrow(x) && j >= 1 && j <= ncol(x)) x[i, j] else NA
      sprintf("%s holds %s at row %d, column %s (every value must be finite)", data,
              .mvmix_value_kind(v), i, .mvmix_column_name(x, j))
    },
    "107" = "no model of the grid could be fitted",
    "108" = sprintf("the covariance matrix of component %d cannot be inverted (status %d)",
                    at("component"), at("em_status")),
    "109" = if (at("column") > 0) {
      sprintf(paste("the variance of column %s of %s cannot be held in double precision in the",
                    "fit's units (rescale that column)"), .mvmix_column_name(x, at("column")), data)
    } else if (at("row") > 0) {
      sprintf("row %d of %s is too far from every component for double precision", at("row"), data)
    } else "the fitted parameters or posteriors are not finite in double precision",
    "110" = sprintf("row %d of %s has no observed value (every cell is NA): drop it", at("row"),
                    data),
    "111" = sprintf("column %s of %s has no observed value (every cell is NA): drop it",
                    .mvmix_column_name(x, at("column")), data),
    "112" = paste("t components (dof) are not fitted with missing values (NA cells): fit normal",
                  "components, or drop or fill the incomplete rows"),
    sprintf("the library returned status %d", ier))
}

.mvmix_argument_rules <- c(
  data = "it must have at least as many rows as components",
  x = "it must have at least as many rows as components",
  G = "every number of components must be between 1 and the number of rows",
  g = "the number of components must be between 1 and the number of rows",
  models = paste("models are mclust's EII, VII, EEI, VEI, EVI, VVI, EEE, VEE, EVE, VVE, EEV, VEV,",
                 "EVV and VVV (E and V for one variable)"),
  ncov = "models are 1 to 16 (15 and 16 for one variable only)",
  weights = "weights must be finite, at least 0, and not all 0",
  known = "a known label must be a component (at most the smallest G) or NA",
  dof = "degrees of freedom must be positive and finite",
  threads = "threads must be 1 or more")

.mvmix_option_rules <- c(
  scale = "\"standardised\" cannot be combined with fixnull",
  tol = "positive and finite", start_tol = "positive and finite", reg = "0 or more and finite")

.mvmix_notes <- function() {
  z <- mvmix_mvnotes()
  counts <- z$counts[mvmix_note_kinds]
  names(counts) <- names(mvmix_note_kinds)
  # The lines, each without its end: strsplit() drops the empty piece after the final "\n" by
  # itself (a regular expression over the whole text, hundreds of thousands of characters on a
  # large grid, would cost more than the rest of the reading); the bytes stay as the library wrote
  # them.
  text <- z$text
  lines <- if (nzchar(text) && text != "\n") strsplit(text, "\n", fixed = TRUE, useBytes = TRUE)[[1]]
           else character(0)
  if (length(lines) > 0 && endsWith(text, "\n\n")) lines <- lines[-length(lines)]
  list(counts = counts, lines = lines, length = z$length)
}

.mvmix_show_notes <- function(notes) {
  for (line in notes$lines) message(line)
  kept <- notes$counts[notes$counts > 0]
  message(sprintf("mvmix: %d note%s (%s)", sum(notes$counts), if (sum(notes$counts) == 1) "" else "s",
                  if (length(kept) == 0) "none" else paste(names(kept), kept, sep = " ",
                                                             collapse = ", ")))
}

# One call of the library: mvfit_ for one cell, mvselect_ for a grid. Returns the chosen model in
# the library's layout with the tables of the grid, or stops with a message.
# The progress reports of verbose = TRUE: a progress bar over the cells of a grid; for one model,
# the starts run and every tenth iteration of the final EM.
.mvmix_reporter <- function(grid) {
  bar <- NULL
  starts <- -1L
  function(kind, done, total, loglik) {
    if (kind == 3L) {
      if (is.null(bar)) bar <<- txtProgressBar(min = 0, max = total, style = 3)
      setTxtProgressBar(bar, done)
      if (done == total) close(bar)
    } else if (!grid && kind == 1L && done == total && starts != total) {
      starts <<- total
      cat(sprintf("mvmix: %d starts run\n", total))
    } else if (!grid && kind == 2L && done %% 10L == 0L) {
      cat(sprintf("mvmix: iteration %d, log-likelihood %.6f\n", done, loglik))
    }
  }
}

# The start of initialization = list(z =, classification =, parameters =) for one model of g
# components: the kind and arrays of mvfitfrom_, or NULL. parameters in mclust's layout (mean p x g,
# variance$sigma p x p x g, pro) for mvmix(), in mvmix_fit's (means g x p, covariances g x p x p,
# proportions) for mvmix_fit().
.mvmix_start <- function(who, init, x, g, mclust_layout) {
  if (is.null(init)) return(NULL)
  n <- nrow(x); p <- ncol(x)
  given <- if (is.list(init)) Filter(Negate(is.null), init[intersect(names(init),
                                                         c("z", "classification", "parameters"))])
           else list()
  if (!is.list(init) || length(given) != 1)
    .mvmix_stop(who, "initialization must be a list with one of z, classification or parameters")
  what <- names(given)
  v <- given[[1]]
  if (what == "z") {
    if (!is.numeric(v) || !identical(as.integer(dim(v)), as.integer(c(n, g))) || any(!is.finite(v)) ||
        any(v < 0))
      .mvmix_stop(who, sprintf("initialization$z must be a %d x %d matrix of posteriors (finite, >= 0)",
                               n, g))
    return(list(kind = 2L, tau0 = v))
  }
  if (what == "classification") {
    if (length(v) != n)
      .mvmix_stop(who, sprintf("initialization$classification must have one label per row (%d)", n))
    codes <- as.integer(factor(v))
    if (max(codes, na.rm = TRUE) > g)
      .mvmix_stop(who, sprintf("initialization$classification has %d groups, more than G = %d",
                               max(codes, na.rm = TRUE), g))
    codes[is.na(codes)] <- 0L
    return(list(kind = 1L, label0 = codes))
  }
  if (mclust_layout) {
    mean <- v$mean; sigma <- if (!is.null(v$variance$sigma)) v$variance$sigma else v$sigma; pro <- v$pro
    ok <- is.numeric(mean) && identical(as.integer(dim(mean)), as.integer(c(p, g))) &&
      is.numeric(sigma) && identical(as.integer(dim(sigma)), as.integer(c(p, p, g)))
    if (!ok) .mvmix_stop(who, sprintf(paste("initialization$parameters must hold mean (%d x %d),",
                                           "variance$sigma (%d x %d x %d) and pro (%d)"),
                                     p, g, p, p, g, g))
    mu0 <- t(mean); sigma0 <- aperm(sigma, c(3, 1, 2))
  } else {
    mu0 <- v$means; sigma0 <- v$covariances; pro <- v$proportions
    ok <- is.numeric(mu0) && identical(as.integer(dim(mu0)), as.integer(c(g, p))) &&
      is.numeric(sigma0) && identical(as.integer(dim(sigma0)), as.integer(c(g, p, p)))
    if (!ok) .mvmix_stop(who, sprintf(paste("initialization$parameters must hold means (%d x %d),",
                                           "covariances (%d x %d x %d) and proportions (%d)"),
                                     g, p, g, p, p, g))
  }
  if (is.null(pro)) pro <- rep(1 / g, g)
  if (!is.numeric(pro) || length(pro) != g)
    .mvmix_stop(who, sprintf("initialization$parameters needs %d proportions", g))
  list(kind = 3L, mu0 = mu0, sigma0 = sigma0, prop0 = pro)
}

.mvmix_run <- function(who, x, G, ncovs, wt, known, dof, seed, threads, opts, verbose,
                       start = NULL) {
  iopt <- opts$iopt
  if (!is.null(wt)) iopt[mvmix_iopt[["weights"]]] <- 1L
  if (!is.null(known)) iopt[mvmix_iopt[["known"]]] <- 1L
  if (!is.null(dof)) iopt[mvmix_iopt[["t"]]] <- 1L
  # NA cells are missing values, fitted by EM.
  if (anyNA(x)) iopt[mvmix_iopt[["missing"]]] <- 1L
  ropt <- opts$ropt
  data <- if (who == "mvmix_fit") "x" else "data"
  one <- length(G) == 1 && length(ncovs) == 1
  report <- if (verbose) .mvmix_reporter(!one) else NULL
  if (!is.null(start)) {
    f <- .mvmix_with_progress(report, mvmix_mvfitfrom(
      x, G, ncovs, kind = start$kind, label0 = start$label0, tau0 = start$tau0, mu0 = start$mu0,
      sigma0 = start$sigma0, prop0 = start$prop0, wt = wt, known = known, dof = dof,
      nthreads = threads, iopt = iopt, ropt = ropt))
    f$bictab <- matrix(f$bic, 1, 1)
    f$lltab <- matrix(f$loglik, 1, 1)
    f$sttab <- matrix(f$ier, 1, 1)
    f$ibest <- f$jbest <- if (f$ier <= 0) 1L else 0L
    args <- c(data, data, data, "G", "models", "weights", "known", "dof", "threads", "iopt",
              "ropt", rep("initialization", 6))
  } else if (one) {
    f <- .mvmix_with_progress(report, mvmix_mvfit(
      x, G, ncovs, wt = wt, known = known, dof = dof, seed = seed, nthreads = threads,
      iopt = iopt, ropt = ropt))
    f$bictab <- matrix(f$bic, 1, 1)
    f$lltab <- matrix(f$loglik, 1, 1)
    f$sttab <- matrix(f$ier, 1, 1)
    f$ibest <- f$jbest <- if (f$ier <= 0) 1L else 0L
    args <- c(data, data, data, "G", "models", "weights", "known", "dof", "seed", "threads",
              "iopt", "ropt")
  } else {
    f <- .mvmix_with_progress(report, mvmix_mvselect(
      x, G, ncovs, wt = wt, known = known, dof = dof, seed = seed, nthreads = threads,
      iopt = iopt, ropt = ropt))
    args <- c(data, data, data, "G", "G", "models", "models", "weights", "known", "dof",
              "seed", "threads", "iopt", "ropt")
  }
  notes <- .mvmix_notes()
  if (verbose) .mvmix_show_notes(notes)
  if (f$ier > 0) {
    msg <- .mvmix_status_message(f$ier, f$info, x, args, ropt[[mvmix_ropt[["reg"]]]])
    if (f$ier == 107) {
      st <- table(f$sttab)
      msg <- paste0(msg, sprintf(" (statuses of the cells: %s)",
                                 paste(sprintf("%s x %d", names(st), as.integer(st)),
                                       collapse = ", ")))
    }
    if (sum(notes$counts) > 0 && !verbose)
      msg <- paste0(msg, "; the library's notes: mvmix_mvnotes()$text, or verbose = TRUE")
    .mvmix_stop(who, msg)
  }
  f$notes <- notes
  f$iopt <- iopt
  f$ropt <- ropt
  f
}

.mvmix_named_info <- function(info, table) {
  out <- info[table]
  names(out) <- names(table)
  out
}

# Finite mixture of multivariate normal or t components, chosen by BIC over a grid.
mvmix <- function(data, G = 1:9, models = NULL, weights = NULL,
                  known = NULL, dof = NULL, seed = NULL, threads = NULL, verbose = FALSE,
                  control = mvmix_options(), initialization = NULL,
                  search = c("shared", "cell")) {
  who <- "mvmix"
  cl <- match.call()
  x <- .mvmix_data(who, data)
  n <- nrow(x); p <- ncol(x)
  if (!is.numeric(G) || length(G) == 0 || !.mvmix_is_whole(G))
    .mvmix_stop(who, "G must hold whole numbers of components")
  if (any(abs(G) > .Machine$integer.max))
    .mvmix_stop(who, sprintf(paste("G = %s is out of range: every number of components must be from 1",
                                   "to the number of rows (%d)"),
                             format(G[abs(G) > .Machine$integer.max][1]), n))
  # The default grid stops at the number of rows; a G given is taken as it is.
  if (missing(G)) G <- G[G <= n]
  G <- sort(unique(as.integer(G)))
  # The default grid is mclust's: its fourteen models, or E and V on one variable (with missing
  # values, NA, too: every model fits them).
  if (is.null(models))
    models <- .mvmix_family(p)
  if (is.numeric(models)) {
    if (!.mvmix_is_whole(models) || any(models < 1 | models > 16))
      .mvmix_stop(who, "models must be mclust's model names (EII, ..., VVV; E, V) or numbers 1 to 16")
    models <- names(mvmix_models)[match(models, mvmix_models)]
  }
  if (!is.character(models) || length(models) == 0 || anyNA(match(models, names(mvmix_models))))
    .mvmix_stop(who, sprintf("models must be among %s, got %s",
                             paste(names(mvmix_models), collapse = ", "),
                             paste(format(models), collapse = ", ")))
  models <- unique(models)
  wrong <- if (p == 1) setdiff(models, c("E", "V", "EEE", "VVV", "EEI", "VVI"))
           else intersect(models, c("E", "V"))
  if (length(wrong) > 0)
    .mvmix_stop(who, sprintf(paste("model%s %s cannot be fitted to %d variable%s: one variable takes",
                                   "E and V, several the fourteen others"),
                             if (length(wrong) > 1) "s" else "", paste(wrong, collapse = ", "), p,
                             if (p == 1) "" else "s"))
  if (!inherits(control, "mvmix_options"))
    .mvmix_stop(who, "control must come from mvmix_options()")
  if (!is.character(search) || length(search) == 0 || anyNA(search) ||
      !(search[[1]] %in% c("shared", "cell")))
    .mvmix_stop(who, "search must be \"shared\" or \"cell\"")
  # The shared search: at each G one model (VVV, V on one variable) runs the search and the others
  # start from its fit (see mvselect_ in mvmix.h); "cell": every cell its own search, as mvmix_fit.
  if (search[[1]] == "shared") control$ropt[mvmix_ropt[["shared_search"]]] <- 1
  wt <- .mvmix_weights(who, weights, n)
  kn <- .mvmix_known_labels(who, known, n)
  .mvmix_known_within(who, kn, min(G), sprintf("the smallest G, %d", min(G)))
  dv <- .mvmix_dof_vector(who, dof, max(G))
  if (is.null(seed)) seed <- .mvmix_ranges()$seed
  seed <- .mvmix_one_whole(who, "seed", seed, -.Machine$integer.max, .Machine$integer.max)
  threads <- .mvmix_threads(who, threads)
  if (!is.logical(verbose) || length(verbose) != 1 || is.na(verbose))
    .mvmix_stop(who, "verbose must be TRUE or FALSE")
  .mvmix_missing_supported(who, x, dv, kn, control)

  start <- NULL
  if (!is.null(initialization)) {
    if (length(G) != 1 || length(models) != 1)
      .mvmix_stop(who, "initialization needs one G and one model")
    start <- .mvmix_start(who, initialization, x, G, TRUE)
  }
  f <- .mvmix_run(who, x, G, mvmix_models[models], wt, kn, dv, seed, threads, control, verbose,
                  start)
  g <- G[[f$ibest]]
  model <- models[[f$jbest]]
  vars <- colnames(x)
  dimnames(f$bictab) <- dimnames(f$lltab) <- dimnames(f$sttab) <- list(G, models)
  mean <- t(f$mu)
  dimnames(mean) <- list(vars, NULL)
  sigma <- aperm(f$sigma, c(2, 3, 1))
  dimnames(sigma) <- list(vars, vars, NULL)
  # The library's posteriors carry the observation weights; with weights each row is divided by
  # its sum, so that rows sum to 1 as without them (a row of weight 0 stays 0).
  z <- f$tau
  if (!is.null(wt) && g > 0) {
    s <- rowSums(z)
    z[s > 0, ] <- z[s > 0, , drop = FALSE] / s[s > 0]
  }
  dimnames(z) <- list(rownames(x), NULL)
  info <- .mvmix_named_info(f$info, mvmix_info)
  rinfo <- .mvmix_named_info(f$rinfo, mvmix_rinfo)
  if (f$ier == -104)
    warning(sprintf(paste("mvmix: the last M-step of the chosen model (%s,%d), an iterative one,",
                          "stopped at its iteration cap: its parameters are its last iterate"),
                    model, g), call. = FALSE)
  if (f$ier == -101)
    warning(sprintf(paste("mvmix: the E-step's distance floor changed the log-likelihood of the",
                          "chosen model (%s; %.6g reported, %.6g without the floor)"),
                    .mvmix_rows(info[["floored"]]), f$loglik, rinfo[["exact_loglik"]]),
            call. = FALSE)
  structure(list(
    call = cl, data = x, modelName = model, model = mvmix_models[[model]], n = n, d = p, G = g,
    type = if (is.null(dv)) "normal" else "t",
    BIC = .mvmix_bic_table(f$bictab, f$sttab, g, model), loglik_table = f$lltab,
    status_table = f$sttab,
    loglik = f$loglik, df = as.integer(round((f$aic + 2 * f$loglik) / 2)), bic = f$bic,
    aic = f$aic,
    parameters = list(pro = f$prop, mean = mean,
                      variance = list(modelName = model, d = p, G = g, sigma = sigma),
                      dof = if (is.null(dv)) NULL else pmin(dv[seq_len(g)],
                                                            .mvmix_ranges()$dofmax)),
    dof_grid = dv,
    z = z, classification = f$label, uncertainty = if (g > 0) 1 - apply(z, 1, max) else NULL,
    weights = wt, known = kn, seed = seed, threads = threads, status = f$ier, info = info,
    rinfo = rinfo, notes = f$notes, options = list(iopt = f$iopt, ropt = f$ropt),
    missing = c(cells = as.integer(rinfo[["missing_cells"]]), rows = info[["missing_rows"]])),
    class = "mvmix")
}

# One model, in the library's layout: means g x p, covariances g x p x p. Bad input stops with a
# message that begins with "mvmix_fit:", before the library is called.
mvmix_fit <- function(x, g, starts = NULL, seed = NULL, ncov = 2, tol = NULL, max_iter = NULL,
                      dof = NULL, weights = NULL, known = NULL, threads = NULL, verbose = FALSE,
                      control = NULL, initialization = NULL) {
  who <- "mvmix_fit"
  x <- .mvmix_data(who, x, "x")
  n <- nrow(x); p <- ncol(x)
  .mvmix_refuse_infinite(who, x, "x")
  g <- .mvmix_one_whole(who, "g", g, 1)
  if (n < g)
    .mvmix_stop(who, sprintf("x has %d row%s, fewer than g = %d", n, if (n == 1) "" else "s", g))
  if (!is.null(starts)) starts <- .mvmix_one_whole(who, "starts", starts, 1)
  if (is.null(seed)) seed <- .mvmix_ranges()$seed
  seed <- .mvmix_one_whole(who, "seed", seed, -.Machine$integer.max, .Machine$integer.max)
  if (is.character(ncov) && length(ncov) == 1 && !is.na(mvmix_models[ncov]))
    ncov <- mvmix_models[[ncov]]
  ncov <- .mvmix_one_whole(who, "ncov", ncov, 1, 16)
  if (!is.null(max_iter)) {
    range <- .mvmix_option_range("max_iter")
    max_iter <- .mvmix_one_whole(who, "max_iter", max_iter, range[1], range[2])
  }
  if (!is.null(tol) && (!is.numeric(tol) || length(tol) != 1 || !is.finite(tol) || tol <= 0))
    .mvmix_stop(who, "tol must be one finite number above 0")
  if (!is.null(dof) && (!is.numeric(dof) || !(length(dof) %in% c(1, g)) || any(!is.finite(dof)) ||
                        any(dof <= 0)))
    .mvmix_stop(who, sprintf("dof must be one positive number or g = %d positive numbers", g))
  if (is.null(control)) control <- mvmix_options()
  if (!inherits(control, "mvmix_options"))
    .mvmix_stop(who, "control must come from mvmix_options()")
  if (!is.null(starts)) control$iopt[mvmix_iopt[["starts"]]] <- starts
  if (!is.null(max_iter)) control$iopt[mvmix_iopt[["max_iter"]]] <- max_iter
  if (!is.null(tol)) control$ropt[mvmix_ropt[["tol"]]] <- tol
  wt <- .mvmix_weights(who, weights, n)
  kn <- .mvmix_known_labels(who, known, n)
  .mvmix_known_within(who, kn, g, sprintf("g = %d", g))
  dv <- .mvmix_dof_vector(who, dof, g)
  threads <- .mvmix_threads(who, threads)
  .mvmix_missing_supported(who, x, dv, kn, control)

  start <- .mvmix_start(who, initialization, x, g, FALSE)
  f <- .mvmix_run(who, x, g, ncov, wt, kn, dv, seed, threads, control, verbose, start)
  vars <- colnames(x)
  dimnames(f$mu) <- list(NULL, vars)
  dimnames(f$sigma) <- list(NULL, vars, vars)
  list(model = names(mvmix_models)[mvmix_models == ncov], ncov = ncov,
       means = f$mu, covariances = f$sigma, proportions = f$prop, tau = f$tau, labels = f$label,
       loglik = f$loglik, aic = f$aic, bic = f$bic,
       dof = if (is.null(dv)) NULL else pmin(dv, .mvmix_ranges()$dofmax),
       status = f$ier, best_start = f$info[[mvmix_info[["best"]]]],
       info = .mvmix_named_info(f$info, mvmix_info),
       rinfo = .mvmix_named_info(f$rinfo, mvmix_rinfo), notes = f$notes,
       missing = c(cells = as.integer(f$rinfo[[mvmix_rinfo[["missing_cells"]]]]),
                   rows = f$info[[mvmix_info[["missing_rows"]]]]))
}

# Missing values are fitted with normal components only: not with t components, known labels or
# fixnull.
.mvmix_missing_supported <- function(who, x, dof, known, control) {
  if (!anyNA(x)) return(invisible())
  what <- if (!is.null(dof)) "dof" else if (!is.null(known)) "known"
          else if (control$iopt[mvmix_iopt[["fixnull"]]] == 1L) "fixnull" else NULL
  if (!is.null(what))
    .mvmix_stop(who, sprintf(paste("the data have missing values (NA cells), which are fitted with",
                                   "normal components only: not with %s; drop or fill the",
                                   "incomplete rows first"), what))
}

# NA and NaN cells are missing values; an infinite one is refused.
.mvmix_refuse_infinite <- function(who, x, name) {
  bad <- which(is.infinite(x), arr.ind = TRUE)
  if (nrow(bad) > 0)
    .mvmix_stop(who, sprintf(paste("%s must not contain infinite values: %d found, the first at",
                                   "row %d, column %d (NA cells are fitted as missing values)"),
                             name, nrow(bad), bad[1, 1], bad[1, 2]))
}

# The data with every NA cell at its conditional mean given the row's observed cells under a
# fitted mixture of normal components (posterior-weighted over the components), as mclust's
# imputeData does with its own model. `fit` is an mvmix() or mvmix_fit() result; without one,
# mvmix(data, ...) is fitted to the incomplete data first (its arguments in ...).
mvmix_impute <- function(data, fit = NULL, ...) {
  who <- "mvmix_impute"
  x <- .mvmix_data(who, data)
  .mvmix_refuse_infinite(who, x, "data")
  if (is.null(fit)) fit <- mvmix(x, ...)
  if (inherits(fit, "mvmix")) {
    par <- .mvmix_library_parameters(fit)
  } else if (is.list(fit) && !is.null(fit$means) && !is.null(fit$covariances)) {
    par <- list(mu = fit$means, sigma = fit$covariances, prop = fit$proportions, dof = fit$dof)
  } else {
    .mvmix_stop(who, "fit must be the result of mvmix() or mvmix_fit()")
  }
  if (!is.null(par$dof))
    .mvmix_stop(who, "t components (dof) are not offered: fit normal components")
  if (ncol(x) != ncol(par$mu))
    .mvmix_stop(who, sprintf("data must have %d columns, got %d", ncol(par$mu), ncol(x)))
  r <- mvmix_mvimpute(x, par$mu, par$sigma, par$prop)
  if (r$ier > 0)
    .mvmix_stop(who, .mvmix_status_message(r$ier, r$info, x, c("data", "data", "data")))
  out <- r$ximp
  dimnames(out) <- dimnames(x)
  out
}
