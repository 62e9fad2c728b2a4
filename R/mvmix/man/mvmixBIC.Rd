\name{mvmixBIC}
\alias{mvmixBIC}
\alias{print.mvmixBIC}
\alias{summary.mvmixBIC}
\alias{print.summary.mvmixBIC}
\alias{plot.mvmixBIC}
\title{The BIC (or ICL) table of a grid of models}
\description{
The \code{BIC} of an \code{"mvmix"} object is an object of class \code{"mvmixBIC"}: a matrix with
a row per number of components and a column per covariance structure, \code{NA} for a cell that
was not fitted (its status is in the fit's \code{status_table}). Smaller is better (mclust's BIC is
the negative). \code{print} shows the table and the best three cells, \code{summary} the best
\code{k} cells with their differences from the best (as mclust's summary of a BIC table shows
them), \code{plot} the criterion against the number of components, one line per structure, the
best cell circled. The table of \code{\link{mvmix_icl}} (class \code{c("mvmixICL", "mvmixBIC")})
has the same methods. Subsets (\code{fit$BIC[1:3, ]}) are plain matrices.
}
\usage{
\method{print}{mvmixBIC}(x, digits = getOption("digits"), pick = 3, ...)
\method{summary}{mvmixBIC}(object, k = 3, ...)
\method{print}{summary.mvmixBIC}(x, digits = getOption("digits"), ...)
\method{plot}{mvmixBIC}(x, legend = "above", ...)
}
\arguments{
  \item{x, object}{a table of class \code{"mvmixBIC"} (or its summary, for the print method).}
  \item{digits}{significant digits of the printed values.}
  \item{pick, k}{how many of the best cells to show.}
  \item{legend}{\code{"above"} (a legend above the plotting region, where it hides no line), a
    position inside it as \code{\link[graphics]{legend}} takes it (\code{"topright"}), or
    \code{NULL} for none.}
  \item{...}{passed to \code{print} or to \code{\link[graphics]{matplot}}.}
}
\value{
\code{summary} returns an object of class \code{"summary.mvmixBIC"}: \code{criterion}
(\code{"BIC"} or \code{"ICL"}), \code{best} (the best values, named \code{"model,G"}, smallest
first), \code{fitted} and \code{cells} (the numbers of fitted and of all cells). The other methods
return their argument invisibly.
}
\seealso{\code{\link{mvmix}}, \code{\link{mvmix_icl}}}
\examples{
fit <- mvmix(iris[, 1:4], G = 1:5, threads = 2)
fit$BIC
summary(fit$BIC)
plot(fit$BIC)
}
