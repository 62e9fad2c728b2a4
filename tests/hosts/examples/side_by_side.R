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
f <- mvmix(x)
row("mvmix(iris[, 1:4])", f$modelName, f$G, f$loglik, f$bic, tabulate(f$classification))
m3 <- Mclust(x, G = 3, modelNames = "VVV", verbose = FALSE)
row("Mclust(iris[, 1:4], G = 3, modelNames = \"VVV\")", m3$modelName, m3$G, m3$loglik, m3$bic,
    tabulate(m3$classification))
f3 <- mvmix(x, G = 3, models = "VVV")
row("mvmix(iris[, 1:4], G = 3, models = \"VVV\")", f3$modelName, f3$G, f3$loglik, f3$bic,
    tabulate(f3$classification))
# Every cell of the grid, with mvmix's log-likelihoods moved to the exact pi.
b <- mclustBIC(x, modelNames = four, verbose = FALSE)
exact <- f$loglik_table + 150 * 4 / 2 * (log(2 * 3.1415927410125732) - log(2 * pi))
theirs <- outer(1:9, four, Vectorize(function(g, m) summary(b, x, G = g, modelNames = m)$loglik))
cat(sprintf(paste("Over G = 1..9 and the four structures, mvmix's log-likelihood is higher than",
                  "mclust's in %d of the %d cells, the same (within 1e-6) in %d, lower in %d.\n"),
            sum(exact > theirs + 1e-6), length(exact), sum(abs(exact - theirs) <= 1e-6),
            sum(exact < theirs - 1e-6)))
