\name{as.Mclust}
\alias{as.Mclust}
\alias{as.Mclust.mvmix}
\alias{as.Mclust.default}
\title{A fit as mclust's "Mclust" object}
\description{
Turns an \code{"mvmix"} fit of normal components into an object of mclust's class \code{"Mclust"}
so that mclust's own tools take it: \code{mclust::dens}, \code{mclust::sim}, \code{predict},
\code{summary}, \code{mclust::icl}, \code{mclust::MclustBootstrap} and the like. The data,
parameters, posteriors and classification are the fit's; \code{parameters$variance} holds what
mclust's routines of the structure read: \code{sigma} (\code{d x d x G}) with \code{Sigma} and
\code{cholSigma} (EEE), \code{cholsigma} (VVV), \code{Sigma}, \code{scale} and \code{shape} (EEI,
shapes of determinant 1), \code{scale} and \code{shape} (VVI), \code{sigmasq} and \code{scale}
(EII, VII), and for the other models \code{scale}, \code{shape} and \code{orientation} (the
volume, shape and eigenvectors of each matrix, a factor equal over the components given once);
one variable gives mclust's \code{"E"} or \code{"V"} with \code{sigmasq}. \code{bic} and \code{icl} are on mclust's scale, the
negatives of mvmix's (larger is better; \eqn{\log n}{log n} as the library rounds it), and
\code{BIC} is the grid's table in mclust's \code{"mclustBIC"} form. mclust's densities use
\eqn{\pi}{pi} itself where the library uses it rounded to single precision, so its log densities
are higher by \eqn{d/2 (\log 2\pi_f - \log 2\pi)}{d/2 (log 2 pi_f - log 2 pi)}, about
\eqn{2.8 \times 10^{-8} d}{2.8e-8 d}.

mclust is suggested, never required: the conversion itself needs no mclust, the tools that take
it do. Fits of t components have no counterpart in mclust and are refused. \code{as.Mclust} of
any other object is mclust's own (which this generic may mask); \code{mclust::as.Mclust(fit)}
reaches this method too.
}
\usage{
as.Mclust(x, ...)
\method{as.Mclust}{mvmix}(x, ...)
\method{as.Mclust}{default}(x, ...)
}
\arguments{
  \item{x}{an object of class \code{"mvmix"} (normal components).}
  \item{...}{passed to mclust's \code{as.Mclust} by the default method.}
}
\value{An object of class \code{"Mclust"}.}
\seealso{\code{\link{mvmix}}, \code{\link{sim}}, \code{\link{icl}}}
\examples{
fit <- mvmix(iris[, 1:4], G = 3, models = "VVV", threads = 2)
if (requireNamespace("mclust", quietly = TRUE)) {
  cf <- as.Mclust(fit)
  head(mclust::dens(data = iris[, 1:4], modelName = cf$modelName,
                    parameters = cf$parameters))
  b <- mclust::MclustBootstrap(cf, nboot = 20, verbose = FALSE)
  summary(b, what = "se")
}
}
