\name{logLik.mvmix}
\alias{logLik.mvmix}
\alias{AIC.mvmix}
\alias{BIC.mvmix}
\alias{nobs.mvmix}
\alias{fitted.mvmix}
\title{Log-likelihood, criteria, number of observations and fitted values of a mixture fit}
\description{
\code{logLik} gives the log-likelihood with its free parameters (\code{df}) and \code{nobs}; AIC and
BIC are the library's (\eqn{-2 \log L + 2k}{-2 log L + 2k} and \eqn{-2 \log L + k \log n}{-2 log L
+ k log n} with \eqn{\log n}{log n} rounded to single precision, the values of the BIC table).
Several fits give a table, as \code{stats::AIC} does. \code{fitted} gives the classification or the
posterior probabilities.
}
\usage{
\method{logLik}{mvmix}(object, ...)
\method{AIC}{mvmix}(object, ..., k = 2)
\method{BIC}{mvmix}(object, ...)
\method{nobs}{mvmix}(object, ...)
\method{fitted}{mvmix}(object, type = c("classification", "z"), ...)
}
\arguments{
  \item{object}{an object of class \code{"mvmix"}.}
  \item{...}{further fits (\code{AIC}, \code{BIC}); else not used.}
  \item{k}{the penalty per parameter.}
  \item{type}{\code{"classification"} (the component of each row) or \code{"z"} (the posterior
    probabilities).}
}
\value{A \code{"logLik"} object, a number or a data frame, a whole number, a vector or a matrix.}
\examples{
f2 <- mvmix(faithful, G = 2, models = "VVV", threads = 2)
f3 <- mvmix(faithful, G = 3, models = "VVV", threads = 2)
logLik(f2)
BIC(f2, f3)
head(fitted(f2))
}
