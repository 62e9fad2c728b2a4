# The R side of the cross-host test: every case of DIR/cases.txt (written by cases.py prepare)
# through the library's routines by .C, and through the R shell over the fitting layer when the
# checkout's R code has it, printed in the canonical form of cases.py.
#
#   Rscript cross_host.R DIR dotC|shell
args <- commandArgs(trailingOnly = TRUE)
dir <- args[1]; mode <- args[2]
SEED <- 11L; THREADS <- 2L

num <- function(v) {
  v <- as.double(v)
  ifelse(is.nan(v) | is.na(v), "nan", ifelse(is.infinite(v), ifelse(v > 0, "inf", "-inf"), sprintf("%.17g", v)))
}
line <- function(key, v) cat(paste(c(key, num(v)), collapse = " "), "\n", sep = "")
canonical <- function(name, status, loglik, aic, bic, mu, sigma, prop, tau, label, notes, select = NULL,
                      used) {
  cat("case ", name, "\n", "status ", status, "\n", sep = "")
  cat("used ", sprintf("%d", as.integer(used[[1]])), " ", num(used[[2]]), " ", num(used[[3]]), "\n", sep = "")
  if (!is.null(select)) {
    line("bictab", select$bictab)
    cat("best ", select$ibest, " ", select$jbest, "\n", sep = "")
  }
  line("loglik", loglik); line("aic", aic); line("bic", bic)
  line("mu", mu); line("sigma", sigma); line("prop", prop)
  if (is.null(tau)) cat("tau -\n") else line("tau", tau)
  cat(paste(c("label", sprintf("%d", as.integer(label))), collapse = " "), "\n", sep = "")
  cat(paste(c("notes", sprintf("%d", as.integer(notes)[seq_len(min(8, length(notes)))])), collapse = " "),
      "\n", sep = "")
}

cases <- read.table(file.path(dir, "cases.txt"), colClasses = c("character", "integer", "integer",
                    "character", "character", "numeric", "integer", "integer", "character",
                    "integer", "numeric"))
names(cases) <- c("name", "n", "p", "gs", "ncovs", "dof", "weights", "known", "seed", "max_iter", "reg")
rd <- function(name, ext, what, count, size)
  readBin(file.path(dir, paste0(name, ext)), what, count, size = size, endian = "little")

if (mode == "shell") {
  ok <- tryCatch({ source(file.path(Sys.getenv("MVMIX_SOURCE_DIR"), "R", "mvmix.R")); TRUE },
                 error = function(e) FALSE)
  if (!ok || !exists("mvmix", mode = "function") ||
      !all(c("G", "models", "seed", "threads") %in% names(formals(mvmix)))) {
    cat("SKIP: the R code has no shell over the fitting layer yet\n")
    quit(status = 0)
  }
  mvmix_load(Sys.getenv("MVMIX_LIBRARY"))
} else {
  dll <- dyn.load(Sys.getenv("MVMIX_LIBRARY"))
  sym <- function(s) getNativeSymbolInfo(s, PACKAGE = dll)
}

for (k in seq_len(nrow(cases))) {
  cs <- cases[k, ]
  n <- cs$n; p <- cs$p
  gs <- as.integer(strsplit(cs$gs, ",")[[1]]); ncovs <- as.integer(strsplit(cs$ncovs, ",")[[1]])
  gmax <- max(gs)
  x <- matrix(rd(cs$name, ".x", "double", n * p, 8), n, p)
  wt <- rd(cs$name, ".wt", "double", n, 8)
  kn <- rd(cs$name, ".known", "integer", n, 4)
  if (mode == "shell") {
    if (length(gs) > 1 || length(ncovs) > 1) next  # model choice: compared through the routines only
    # The shell takes NA for an unclassified row.
    # No seed given: the shell's default, which is the library's.
    f <- mvmix(x, G = gs, models = ncovs, weights = if (cs$weights == 1) wt else NULL,
               known = if (cs$known == 1) ifelse(kn < 0, NA_integer_, kn) else NULL,
               dof = if (cs$dof > 0) rep(cs$dof, gmax) else NULL,
               seed = if (cs$seed == "default") NULL else as.integer(cs$seed), threads = THREADS,
               control = mvmix_options(max_iter = if (cs$max_iter > 0) cs$max_iter else NULL,
                                       reg = if (cs$reg > 0) cs$reg else NULL))
    g <- f$G
    # mean is p x g, sigma p x p x g: back to the library's mu(g,p) and sigma(g,p,p). The shell's
    # z are the posteriors themselves, not times the weights: with weights they are not compared.
    canonical(cs$name, f$status, f$loglik, f$aic, f$bic, t(f$parameters$mean),
              aperm(f$parameters$variance$sigma, c(3, 1, 2)), f$parameters$pro,
              if (cs$weights == 1) NULL else f$z, f$classification, integer(0),
              used = list(f$info[["seed"]], if (is.null(f$parameters$dof)) 0 else max(f$parameters$dof),
                          f$rinfo[["reg"]]))
    next
  }
  iopt <- integer(16); iopt[4] <- as.integer(cs$dof > 0); iopt[5] <- cs$weights; iopt[6] <- cs$known
  iopt[3] <- cs$max_iter
  ropt <- double(8); ropt[3] <- cs$reg
  seed <- if (cs$seed == "default")
    .C(sym("mvlimits_"), ilow = integer(16), ihigh = integer(16), rhigh = double(8), seed = integer(1),
       dofmax = double(1), maxthreads = integer(1))$seed else as.integer(cs$seed)
  common <- list(wt = wt, known = kn, dof = rep(as.double(cs$dof), gmax), seed = seed, nthreads = THREADS,
                 iopt = iopt, ropt = ropt)
  outs <- list(mu = double(gmax * p), sigma = double(gmax * p * p), prop = double(gmax),
               tau = double(n * gmax), label = integer(n), loglik = double(1), aic = double(1),
               bic = double(1), info = integer(20), rinfo = double(8), ier = integer(1))
  select <- NULL
  if (length(gs) == 1 && length(ncovs) == 1) {
    z <- do.call(.C, c(list(sym("mvfit_"), x = as.double(x), n = n, p = p, g = gs, ncov = ncovs), common,
                       outs, list(NAOK = TRUE)))
    g <- gs
  } else {
    cells <- length(gs) * length(ncovs)
    z <- do.call(.C, c(list(sym("mvselect_"), x = as.double(x), n = n, p = p, gs = gs, ng = length(gs),
                            ncovs = ncovs, nncov = length(ncovs)), common,
                       list(bictab = double(cells), lltab = double(cells), sttab = integer(cells),
                            ibest = integer(1), jbest = integer(1)), outs, list(NAOK = TRUE)))
    g <- gs[z$ibest]
    select <- list(bictab = z$bictab, ibest = z$ibest, jbest = z$jbest)
  }
  notes <- .C(sym("mvnotes_"), counts = integer(16), text = integer(1), ntext = 0L, length = integer(1))
  canonical(cs$name, z$ier, z$loglik, z$aic, z$bic, z$mu[seq_len(g * p)], z$sigma[seq_len(g * p * p)],
            z$prop[seq_len(g)], z$tau[seq_len(n * g)], z$label, notes$counts, select,
            used = list(z$info[19], z$rinfo[6], z$rinfo[5]))
}
