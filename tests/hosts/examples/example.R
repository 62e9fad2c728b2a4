source("R/mvmix.R")
mvmix_load()                    # the file named by MVMIX_LIBRARY, else the installed library

x <- as.matrix(read.csv("data/faithful.csv"))       # 272 x 2
fit <- mvmix_fit(x, 2)          # 20 random starts, then EM to convergence
cat(sprintf("loglik %.2f  bic %.2f\n", fit$loglik, fit$bic))
print(round(fit$means, 3))
print(round(fit$proportions, 3))

# The routines of mvmix.h one by one: estimates from a grouping, then 5 EM iterations.
e <- mvmix_estimates(x, 2, ifelse(x[, 1] < 3, 1, 2), ncov = 2)
r <- mvmix_loop(x, e$mu, e$sigmainv, e$sigma, e$dets, e$prop, ncov = 2, tolrec = c(0, 6, 0, 6))
cat(sprintf("after 5 iterations: loglik %.2f, status %d\n", r$loglik, r$ier))

# The control block through getslot_ and setslot_, by name or by slot number.
mvmix_setslot("unit", 0)        # messages to standard error
cat("slot 41 =", mvmix_getslot(41), "\n")
