\name{mvmix_options}
\alias{mvmix_options}
\title{Options of the search and the EM of a fit}
\description{
Options for \code{\link{mvmix}} and \code{\link{mvmix_fit}}. \code{NULL} (or \code{FALSE}) leaves the
library's default; \code{mvmix_mvdefaults()} shows the values the defaults stand for.
}
\usage{
mvmix_options(starts = NULL, start_iter = NULL, max_iter = NULL, tol = NULL,
              start_tol = NULL, reg = NULL, start_rows = NULL, scale = NULL,
              listing = FALSE, fixnull = FALSE, init = NULL)
}
\arguments{
  \item{starts}{random starts (with two or more components); default 20.}
  \item{start_iter}{iteration limit of each start's short EM, 1 to 1000; default 20.}
  \item{max_iter}{iteration limit of the final EM, 1 to 1000; default 1000.}
  \item{tol}{relative tolerance of the final EM (change of the log-likelihood over ten
    iterations); default 1e-8.}
  \item{start_tol}{relative tolerance of each start's short EM; default 1e-4.}
  \item{reg}{a covariance floor added to every diagonal element of every covariance matrix, in the
    units of the data, like scikit-learn's \code{reg_covar}; default 0 (none).}
  \item{start_rows}{the rows each start is fitted on: a subsample of that size drawn once by the
    seed when smaller than the data; default 5000.}
  \item{scale}{\code{"standardised"} (the default): the fit runs with every variable centred and
    divided by its standard deviation, and the parameters are mapped back to the units of the data,
    which keeps variables of very different scales fittable; \code{"data"}: the fit runs in the
    units of the data with exactly the arithmetic of the library's EM routines (zorna_, loop_, ...).}
  \item{listing}{\code{TRUE}: the notes list every repaired starting grouping.}
  \item{fixnull}{\code{TRUE}: component 1 is held at mean 0 and identity covariance (in the units
    of the data; \code{scale = "standardised"} is then refused).}
  \item{init}{the starts of the search: \code{NULL} or \code{"search"} the library's seeded D^2
    groupings, \code{"kmeans"} (k-means++ seeds then Lloyd's iterations), \code{"k-means++"}
    (greedy k-means++ seeds, every row to its nearest), \code{"random"} (random posteriors) or
    \code{"random_rows"} (random rows as means); each start runs a short EM and the best is run
    to the end. Refused with missing values.}
}
\value{An object of class \code{"mvmix_options"}: the library's integer and real option vectors
\code{iopt} and \code{ropt}.}
\examples{
fit <- mvmix(faithful, G = 2, models = "VVV", threads = 2,
             control = mvmix_options(starts = 50, tol = 1e-10))
fit$info[["starts"]]
}
