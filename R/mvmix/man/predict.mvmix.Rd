\name{predict.mvmix}
\alias{predict.mvmix}
\title{Classify and score new rows}
\description{
The classification, posterior probabilities and log mixture densities of rows under the fitted
parameters, through the same E-step as the fit (the library's \code{mvpredict_}).
}
\usage{
\method{predict}{mvmix}(object, newdata, threads = NULL, ...)
}
\arguments{
  \item{object}{an object of class \code{"mvmix"}.}
  \item{newdata}{rows to classify: a numeric matrix or data frame. When both it and the fitted data
    have column names, its columns are taken by name (others are ignored); else it must have the
    fitted number of columns. Missing: the fitted data.}
  \item{threads}{worker threads, \code{NULL} for every core.}
  \item{...}{not used.}
}
\value{A list: \code{classification} (the component of the largest posterior, ties to the lowest,
0 where every posterior is 0), \code{z} (posterior probabilities, rows summing to 1) and
\code{logdens} (the log mixture density of each row; \code{-Inf} where it is 0).}
\examples{
fit <- mvmix(iris[1:140, 1:4], G = 3, models = "VVV", threads = 2)
predict(fit, iris[141:150, ])
}
