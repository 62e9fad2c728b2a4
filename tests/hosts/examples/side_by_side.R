# The table of mclust and mvmix on iris: every row it prints must be in docs/r.md as printed.
suppressPackageStartupMessages(library(mclust))
library(mvmix)
x <- iris[, 1:4]
row <- function(call, model, g, loglik, bic, sizes)
  cat(sprintf("| `%s` | %s,%d | %.3f | %.3f | %s |\n", call, model, g, loglik, bic,
              paste(sizes, collapse = " ")))
m <- Mclust(x, verbose = FALSE)
row("Mclust(iris[, 1:4])", m$modelName, m$G, m$loglik, m$bic, tabulate(m$classification))
four <- c("EEI", "VVI", "EEE", "VVV")
m4 <- Mclust(x, modelNames = four, verbose = FALSE)
row("Mclust(iris[, 1:4], modelNames = c(\"EEI\", \"VVI\", \"EEE\", \"VVV\"))", m4$modelName, m4$G,
    m4$loglik, m4$bic, tabulate(m4$classification))
f4 <- mvmix(x, models = four)
row("mvmix(iris[, 1:4], models = c(\"EEI\", \"VVI\", \"EEE\", \"VVV\"))", f4$modelName, f4$G,
    f4$loglik, f4$bic, tabulate(f4$classification))
f <- mvmix(x)
row("mvmix(iris[, 1:4])", f$modelName, f$G, f$loglik, f$bic, tabulate(f$classification))
m3 <- Mclust(x, G = 3, modelNames = "VVV", verbose = FALSE)
row("Mclust(iris[, 1:4], G = 3, modelNames = \"VVV\")", m3$modelName, m3$G, m3$loglik, m3$bic,
    tabulate(m3$classification))
f3 <- mvmix(x, G = 3, models = "VVV")
row("mvmix(iris[, 1:4], G = 3, models = \"VVV\")", f3$modelName, f3$G, f3$loglik, f3$bic,
    tabulate(f3$classification))
# Every cell of the grid (mclust's fourteen models), with mvmix's log-likelihoods moved to the
# exact pi.
models <- colnames(f$loglik_table)
b <- mclustBIC(x, modelNames = models, verbose = FALSE)
exact <- f$loglik_table + 150 * 4 / 2 * (log(2 * 3.1415927410125732) - log(2 * pi))
theirs <- outer(1:9, models, Vectorize(function(g, m) {
  l <- tryCatch(summary(b, x, G = g, modelNames = m)$loglik, error = function(e) NA_real_)
  if (is.null(l)) NA_real_ else l
}))
ok <- is.finite(exact) & is.finite(theirs)
cat(sprintf(paste("Over G = 1..9 and the fourteen models, mvmix's log-likelihood is higher than",
                  "mclust's in %d of the %d cells both fitted, the same (within 1e-6) in %d, lower",
                  "in %d.\n"),
            sum(exact[ok] > theirs[ok] + 1e-6), sum(ok), sum(abs(exact[ok] - theirs[ok]) <= 1e-6),
            sum(exact[ok] < theirs[ok] - 1e-6)))
