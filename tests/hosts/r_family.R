# The covariance family in R: mvmix()'s default grid is Mclust()'s (fourteen models, G = 1:9; E and
# V on one variable), and on data of mclust it chooses Mclust()'s model or one with a better BIC
# (mvmix's BIC is the negative of mclust's, with log n rounded to single precision: equal within
# 1e-6 relative where both choose the same model); the fit is labelled by its model; as.Mclust()
# hands a fit of every model to mclust's own predict(), which gives back the fit's posteriors.

suppressPackageStartupMessages(library(mclust))
source(file.path(Sys.getenv("MVMIX_SOURCE_DIR"), "R", "mvmix.R"))
mvmix_load()

failed <- 0L
check <- function(ok, what) {
  if (!isTRUE(ok)) {
    failed <<- failed + 1L
    cat("FAILED:", what, "\n")
  }
}

family14 <- c("EII", "VII", "EEI", "VEI", "EVI", "VVI", "EEE", "VEE", "EVE", "VVE", "EEV", "VEV",
              "EVV", "VVV")
data(acidity, package = "mclust")
sets <- list(iris = iris[, 1:4], acidity = acidity)
for (name in names(sets)) {
  x <- sets[[name]]
  m <- Mclust(x, verbose = FALSE)
  f <- mvmix(x, threads = 2)
  grid <- if (is.null(dim(x))) c("E", "V") else family14
  check(identical(colnames(f$BIC), grid), paste(name, "default grid", paste(colnames(f$BIC), collapse = " ")))
  check(identical(rownames(f$BIC), as.character(1:9)), paste(name, "G = 1:9"))
  same <- f$modelName == m$modelName && f$G == m$G
  check(if (same) abs(f$bic + m$bic) <= 1e-6 * abs(m$bic) else f$bic < -m$bic,
        sprintf("%s: mvmix %s,%d BIC %.6f, Mclust %s,%d %.6f", name, f$modelName, f$G, f$bic,
                m$modelName, m$G, -m$bic))
  check(grepl(paste0("model ", f$modelName, ":"), paste(capture.output(print(f)), collapse = "\n")),
        paste(name, "print names the model"))
}
# iris: VEV with 2 components; acidity: a model of one variable, E or V.
fi <- mvmix(iris[, 1:4], threads = 2)
check(fi$modelName == "VEV" && fi$G == 2, sprintf("iris chose %s,%d", fi$modelName, fi$G))
fa <- mvmix(acidity, threads = 2)
check(fa$modelName %in% c("E", "V"), paste("acidity chose", fa$modelName))

# as.Mclust of every model: mclust's predict() from the converted parameters gives the fit's
# posteriors.
for (model in family14) {
  f <- mvmix(iris[, 1:4], G = 2, models = model, threads = 2)
  mc <- as.Mclust(f)
  z <- predict(mc, iris[, 1:4])$z
  check(mc$modelName == model, paste("as.Mclust name", model))
  check(max(abs(z - f$z)) < 1e-6, sprintf("as.Mclust %s: posteriors differ by %g", model, max(abs(z - f$z))))
}

# Models that do not apply to the number of variables are refused with a message.
msg <- tryCatch({ mvmix(iris[, 1:4], G = 2, models = "E"); "" }, error = conditionMessage)
check(grepl("cannot be fitted to 4 variables", msg), paste("E on four variables:", msg))
msg <- tryCatch({ mvmix(acidity, G = 2, models = "VEV"); "" }, error = conditionMessage)
check(grepl("cannot be fitted to 1 variable", msg), paste("VEV on one variable:", msg))

if (failed > 0) quit(status = 1)
cat("r_family: every check passed\n")
