\name{mvmix_impute}
\alias{mvmix_impute}
\title{Fill missing values from a fitted mixture}
\description{
Returns the data with every \code{NA} cell replaced by its conditional mean given the row's
observed cells under a fitted mixture of normal components: the sum over the components of the
row's posterior probability (from its observed cells) times the component's conditional mean
(\code{mvimpute_}). Observed cells are kept as they are. Like mclust's \code{imputeData}, it can fit
the model itself: without \code{fit}, \code{mvmix(data, ...)} is fitted to the incomplete data
first.
}
\usage{
mvmix_impute(data, fit = NULL, ...)
}
\arguments{
  \item{data}{a numeric matrix, vector or data frame of numeric columns with \code{NA} in the
    missing cells (no infinite value, no row without an observed value).}
  \item{fit}{the result of \code{\link{mvmix}} or \code{\link{mvmix_fit}} with normal components,
    or \code{NULL} to fit \code{mvmix(data, ...)}.}
  \item{...}{arguments of \code{\link{mvmix}} when \code{fit} is \code{NULL}.}
}
\value{The completed data as a double matrix with the column names of \code{data}.}
\examples{
x <- as.matrix(iris[, 1:4])
x[c(3, 40, 77), 2] <- NA
filled <- mvmix_impute(x, G = 3, models = "VVV")
filled[c(3, 40, 77), 2]
}
