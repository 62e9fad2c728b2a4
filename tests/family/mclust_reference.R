# Reference results of mclust for tests/family/family_mclust_test.cpp, for one data set:
#   Rscript mclust_reference.R <data set> <output folder>
# writes, as whitespace-separated numbers at 17 significant digits:
#   x.txt            n p, then the data column by column
#   z.txt            G, then the starting posteriors column by column
#   mstep_<M>.txt    from those posteriors, mclust's mstep: pro (G), mean (p by G), sigma (p by p by G)
#   tight_<M>.txt    the same for the iterative models with an inner tolerance of 1e-15
#   em_<M>.txt       me() from the same posteriors: loglik, iterations
#   icl.txt          mclust's ICL less its BIC for the starting posteriors (its entropy term)
#   counts.txt       lines of model, p, G, nMclustParams for G = 1..9
# A model whose mstep or me fails or gives non-finite numbers writes NA.
suppressMessages(library(mclust))
args <- commandArgs(trailingOnly = TRUE)
name <- args[1]
out <- args[2]
em_models <- strsplit(if (length(args) >= 3) args[3] else "", ",")[[1]]
G <- 3
x <- switch(name,
    faithful = as.matrix(datasets::faithful),
    iris = as.matrix(datasets::iris[, 1:4]),
    {
        e <- new.env()
        data(list = name, package = "mclust", envir = e)
        d <- get(name, envir = e)
        if (is.data.frame(d)) d <- d[, vapply(d, is.numeric, TRUE), drop = FALSE]
        as.matrix(d)
    })
if (name == "acidity") x <- matrix(as.numeric(x), ncol = 1)
storage.mode(x) <- "double"
n <- nrow(x)
p <- ncol(x)
put <- function(v, file) writeLines(if (is.null(v) || any(!is.finite(v))) "NA" else sprintf("%.17g", v), file.path(out, file))
put(c(n, p, as.vector(x)), "x.txt")
# Soft starting posteriors: a k-means grouping, then one EM step of EEE (E for one variable).
set.seed(20270102)
cl <- kmeans(x, G, nstart = 5)$cluster
z0 <- unmap(cl)
start_model <- if (p == 1) "E" else "EEE"
xd <- if (p == 1) as.vector(x) else x
z <- estep(data = xd, modelName = start_model, parameters = mstep(xd, start_model, z0)$parameters)$z
put(c(G, as.vector(z)), "z.txt")
put(mclust:::icl.Mclust(list(n = n, z = z, bic = 0)), "icl.txt")
models <- if (p == 1) c("E", "V") else c("EII", "VII", "EEI", "VEI", "EVI", "VVI", "EEE", "VEE", "EVE", "VVE",
                                          "EEV", "VEV", "EVV", "VVV")
for (m in models) {
    ms <- tryCatch(suppressWarnings(mstep(xd, m, z)), error = function(e) NULL)
    v <- NULL
    code <- if (is.null(ms)) -1 else attr(ms, "returnCode")
    if (!is.null(ms) && (is.null(code) || code >= 0)) {  # 2: an iterative M-step that ended normally
        par <- ms$parameters
        sig <- if (p == 1) rep_len(par$variance$sigmasq, G) else as.vector(par$variance$sigma)
        v <- c(par$pro, as.vector(par$mean), sig)
    }
    put(v, paste0("mstep_", m, ".txt"))
    if (m %in% c("VEI", "VEE", "VEV", "EVE", "VVE")) {
        # The iterative M-steps once more with an inner tolerance near rounding.
        ms <- tryCatch(suppressWarnings(mstep(xd, m, z, control = emControl(tol = c(1e-5, 1e-15)))),
                       error = function(e) NULL)
        code <- if (is.null(ms)) -1 else attr(ms, "returnCode")
        v <- NULL
        if (!is.null(ms) && code >= 0) {
            par <- ms$parameters
            v <- c(par$pro, as.vector(par$mean), as.vector(par$variance$sigma))
        }
        put(v, paste0("tight_", m, ".txt"))
    }
    if (m %in% em_models) {
        fit <- tryCatch(suppressWarnings(me(xd, m, z)), error = function(e) NULL)
        put(if (is.null(fit)) NULL else c(fit$loglik, unlist(attr(fit, "info"))[1]), paste0("em_", m, ".txt"))
    }
}
all_models <- if (p == 1) c("E", "V") else models
lines <- character(0)
for (m in all_models) for (g in 1:9) lines <- c(lines, sprintf("%s %d %d %d", m, p, g, nMclustParams(m, p, g)))
writeLines(lines, file.path(out, "counts.txt"))
