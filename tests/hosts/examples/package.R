library(mvmix)

# Model choice: G = 1..9 under mclust's fourteen models, the smallest BIC (as Mclust does).
fit <- mvmix(iris[, 1:4])
fit                                   # the chosen model in a few lines
fit$BIC[1:3, ]                        # BIC by G and model (smaller is better)
plot(fit, what = "BIC")               # BIC against G, one line per model

# One model: three unrestricted components; seed and threads as arguments.
f3 <- mvmix(iris[, 1:4], G = 3, models = "VVV", seed = 1, threads = 2)
table(iris$Species, f3$classification)
round(f3$parameters$mean, 3)          # p x G; covariances in f3$parameters$variance$sigma
plot(f3, what = "classification", dimens = c(3, 4))

# New data: classification, posteriors z and log densities.
p <- predict(f3, iris[c(1, 51, 101), ])
p$classification
round(p$logdens, 3)
