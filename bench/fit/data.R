# Writes the real data sets of the fit benchmark as CSV tables of their numeric columns (17
# significant digits, so every program reads the same doubles): iris and faithful from R's datasets,
# diabetes, banknote and wreath from mclust.
#
#   Rscript bench/fit/data.R DIR
suppressPackageStartupMessages(library(mclust))
dir <- commandArgs(trailingOnly = TRUE)[1]
dir.create(dir, showWarnings = FALSE, recursive = TRUE)
data(diabetes, banknote, wreath, package = "mclust")
sets <- list(iris = iris[, 1:4], faithful = faithful, diabetes = diabetes[, -1],
             banknote = banknote[, -1], wreath = as.data.frame(wreath))
for (name in names(sets)) {
  x <- as.data.frame(lapply(sets[[name]], function(v) sprintf("%.17g", as.double(v))))
  names(x) <- names(sets[[name]])
  write.table(x, file.path(dir, paste0(name, ".csv")), sep = ",", quote = FALSE, row.names = FALSE)
}
