# mclust's Mclust on one data set of the fit benchmark: the log-likelihood and wall time of
# Mclust(x, G = g, modelNames = MODEL) with its default initialisation.
#
#   Rscript mclust_fit.R FILE.csv G MODEL
suppressPackageStartupMessages(library(mclust))
args <- commandArgs(trailingOnly = TRUE)
x <- as.matrix(read.csv(args[1]))
g <- as.integer(args[2])
t0 <- proc.time()[["elapsed"]]
fit <- Mclust(x, G = g, modelNames = args[3], verbose = FALSE)
t1 <- proc.time()[["elapsed"]]
ll <- if (is.null(fit)) NA else fit$loglik
cat(sprintf("peer=mclust seconds=%.6f loglik=%.17g\n", t1 - t0, ll))
