\name{summary.mvmix}
\alias{summary.mvmix}
\alias{print.summary.mvmix}
\alias{print.mvmix}
\title{Print and summarise a mixture fit}
\description{
\code{print} shows the chosen model in a few lines; \code{summary} gives a table of the
log-likelihood, n, the free parameters, BIC and AIC, the clustering table, the best BIC values of
the grid and, with \code{parameters = TRUE}, the mixing proportions, means and covariance matrices,
as mclust's \code{summary.Mclust} does.
}
\usage{
\method{print}{mvmix}(x, digits = getOption("digits"), ...)
\method{summary}{mvmix}(object, parameters = FALSE, ...)
\method{print}{summary.mvmix}(x, digits = getOption("digits"), ...)
}
\arguments{
  \item{x}{an object of class \code{"mvmix"} or \code{"summary.mvmix"}.}
  \item{object}{an object of class \code{"mvmix"}.}
  \item{parameters}{whether to print the parameters.}
  \item{digits}{significant digits.}
  \item{...}{not used.}
}
\value{\code{summary} returns an object of class \code{"summary.mvmix"}; the print methods return
their argument invisibly.}
\examples{
fit <- mvmix(faithful, G = 1:3, threads = 2)
print(fit)
summary(fit, parameters = TRUE)
}
