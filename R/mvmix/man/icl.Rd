\name{icl}
\alias{icl}
\alias{icl.mvmix}
\alias{icl.default}
\alias{mvmix_icl}
\title{Integrated completed likelihood (ICL) of a fit and of its grid}
\description{
The ICL penalises the BIC by the entropy of the hard classification, as mclust defines it; on
mvmix's scale, where smaller is better,
\deqn{ICL = BIC + 2 E, \quad E = -\sum_i w_i \log z_{i, c(i)}}{ICL = BIC + 2 E,  E = -sum_i w_i log z[i, c(i)]}
with \eqn{c(i)}{c(i)} the component of largest posterior of row \eqn{i}{i} and \eqn{w_i}{w_i} the
observation weights (1 without weights; a row of weight 0 counts nothing). mclust's \code{icl()}
of its own fits is the negative of this (mclust's BIC plus twice the sum of the log posteriors);
\code{mclust::icl(as.Mclust(fit))} is \code{-icl(fit)}.

\code{icl(fit)} is the ICL of the chosen model. \code{mvmix_icl(fit)} is the ICL of every cell of
the fit's grid, an object of class \code{c("mvmixICL", "mvmixBIC")} with the print, summary and
plot methods of \code{\link{mvmixBIC}}: each cell is fitted again by the library with the fit's
data, weights, known labels, degrees of freedom, seed and options, as \code{mvmix()} fitted it
(its own search, or under the shared search the fits from the posteriors of the searched model and
of the lowest BIC: the same fit as the cell of the grid, which gives the same BIC), so it takes
about as long as the grid fit. \code{icl} of any other
object (an mclust fit) is mclust's \code{icl}, which this generic may mask.
}
\usage{
icl(object, ...)
\method{icl}{mvmix}(object, ...)
\method{icl}{default}(object, ...)
mvmix_icl(object, threads = NULL)
}
\arguments{
  \item{object}{an object of class \code{"mvmix"} (for \code{icl}, also an object of mclust).}
  \item{threads}{worker threads of the fits; \code{NULL} those of the grid fit.}
  \item{...}{passed to mclust's \code{icl} by the default method.}
}
\value{\code{icl}: one number. \code{mvmix_icl}: the table, with a row per G and a column per
structure (\code{NA} where the grid has no fit).}
\seealso{\code{\link{mvmix}}, \code{\link{mvmixBIC}}}
\examples{
fit <- mvmix(faithful, G = 1:4, threads = 2)
c(BIC = fit$bic, ICL = icl(fit))
tab <- mvmix_icl(fit)
summary(tab)
}
