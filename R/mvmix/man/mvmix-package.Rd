\name{mvmix-package}
\alias{mvmix-package}
\docType{package}
\title{Finite mixtures of multivariate normal and t distributions fitted by EM}
\description{
The package fits finite mixtures of multivariate normal distributions, or of multivariate t
distributions with fixed degrees of freedom, to the rows of a numeric table by the EM algorithm.
\code{\link{mvmix}} chooses the number of components and the covariance structure by BIC over a
grid, in the manner of mclust's \code{Mclust}, and returns an object with \code{print},
\code{summary}, \code{plot}, \code{predict}, \code{logLik}, \code{AIC}, \code{BIC}, \code{nobs} and
\code{fitted} methods; its BIC table (\code{\link{mvmixBIC}}) prints, summarises and plots;
\code{\link{icl}} and \code{\link{mvmix_icl}} give the ICL, \code{\link{sim}} simulates rows,
and \code{\link{as.Mclust}} hands a fit to mclust's own tools. \code{\link{mvmix_fit}} fits one model and returns it in the library's
layout. The routines of the underlying C library are callable one by one
(\code{\link{mvmix-raw}}).

The library is compiled into the package. Its results are defined to the last bit: the same data,
seed and options give the same numbers on every machine and at every thread count, and the same
numbers as the library's other hosts (the C interface, the command-line program and Python).
}
\section{Numbers to know when comparing with other software}{
The normal density uses pi rounded to single precision (3.1415927410125732), so a log-likelihood is
lower than the textbook value by about \eqn{n p / 2 \times 2.78 \times 10^{-8}}{n p / 2 x 2.78e-8}.
The BIC uses \eqn{\log n}{log n} rounded to single precision. The BIC is
\eqn{-2 \log L + k \log n}{-2 log L + k log n}, smaller is better (the sign of
\code{stats::BIC}; mclust reports its negative), and so is the ICL (\code{\link{icl}}). In the E-step of normal components a row's
component log density is set to -175 when its squared Mahalanobis distance exceeds 175; when that
changes the log-likelihood materially, the fit's status is -101 and a warning says so.
}
\seealso{\code{\link{mvmix}}, \code{\link{mvmix_fit}}, \code{\link{predict.mvmix}},
\code{\link{plot.mvmix}}, \code{\link{mvmix-raw}}}
\keyword{package}
