# mclust's em() with model VVV on one benchmark workload, from the common start: ms per EM iteration
# (difference of two itmax values, median of repeats) and the log-likelihood reached. em() runs an
# E-step at the given parameters and then itmax rounds of M-step and E-step, so itmax = k is
# mvmix's loop_ at an iteration limit of k + 1.
#
#   Rscript mclust_peer.R DIR NAME A B REPEATS
suppressPackageStartupMessages(library(mclust))
args <- commandArgs(trailingOnly = TRUE)
dir <- args[1]; name <- args[2]
a <- as.integer(args[3]); b <- as.integer(args[4]); repeats <- as.integer(args[5])
base <- file.path(dir, name)
shape <- scan(paste0(base, ".shape"), quiet = TRUE)
n <- shape[1]; p <- shape[2]; g <- shape[3]
rd <- function(ext, count) readBin(paste0(base, ext), "double", count, size = 8, endian = "little")
x <- matrix(rd(".x", n * p), n, p)
mu <- matrix(rd(".mu0", g * p), g, p)
s <- array(rd(".sigma0", g * p * p), c(g, p, p))
sigma <- aperm(s, c(2, 3, 1))
variance <- list(modelName = "VVV", d = p, G = g, sigma = sigma, cholsigma = array(0, c(p, p, g)))
for (k in 1:g) variance$cholsigma[, , k] <- chol(sigma[, , k])
par <- list(pro = rd(".prop0", g), mean = t(mu), variance = variance)

fit <- function(rounds) {
  t0 <- proc.time()[["elapsed"]]
  res <- em(data = x, modelName = "VVV", parameters = par,
            control = emControl(tol = c(0, 0), itmax = c(rounds, .Machine$integer.max)), warn = FALSE)
  t1 <- proc.time()[["elapsed"]]
  # The iteration count comes back negative when itmax stopped the run, as wanted here.
  if (abs(attr(res, "info")[["iterations"]]) != rounds) stop("em() stopped early")
  list(time = t1 - t0, loglik = res$loglik)
}
per <- numeric(0)
ll <- NA
for (r in seq_len(repeats)) {
  fa <- fit(a - 1)
  fb <- fit(b - 1)
  per <- c(per, (fb$time - fa$time) / (b - a) * 1e3)
  ll <- fb$loglik
}
per <- sort(per)
cat(sprintf("peer=mclust name=%s threads=1 ms_per_iter=%.4f min_ms=%.4f loglik=%.17g iters=%d\n",
            name, per[(length(per) + 1) %/% 2], per[1], ll, b))
