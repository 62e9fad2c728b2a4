\name{mvmix_fit}
\alias{mvmix_fit}
\title{Fit one mixture model, in the library's layout}
\description{
Fits \code{g} components under one covariance structure by the library's seeded multi-start search
(\code{mvfit_}) and returns the parameters as the library lays them out: means \code{g x p},
covariance matrices \code{g x p x p}. Bad input stops with a message that begins with
\code{"mvmix_fit:"} before the library is called.
}
\usage{
mvmix_fit(x, g, starts = NULL, seed = NULL, ncov = 2, tol = NULL, max_iter = NULL,
          dof = NULL, weights = NULL, known = NULL, threads = NULL, verbose = FALSE,
          control = NULL, initialization = NULL)
}
\arguments{
  \item{x}{a numeric matrix, vector or data frame of numeric columns; \code{NA} cells are missing
    values (fitted by EM, normal components only), every other value finite.}
  \item{g}{the number of components, a whole number from 1 to the number of rows (a value beyond
    R's integers is refused as out of range).}
  \item{starts, max_iter, tol}{as in \code{\link{mvmix_options}}; \code{NULL} for the defaults.}
  \item{seed}{the seed of the random starts (\code{NULL}: the library's default seed, 0, as in Python
    and the program).}
  \item{ncov}{the covariance structure, 1 to 4 (see \code{\link{mvmix}}).}
  \item{dof}{\code{NULL} for normal components, else the fixed degrees of freedom of t components
    (one or \code{g} positive numbers).}
  \item{weights, known, threads, verbose}{as in \code{\link{mvmix}}; a known label above \code{g}
    is refused, naming its row, before the library is called.}
  \item{control}{further options from \code{\link{mvmix_options}}.}
  \item{initialization}{as in \code{\link{mvmix}}, with \code{parameters} in this function's
    layout: \code{list(means =, covariances =, proportions =)} as it returns them.}
}
\value{A list: \code{means}, \code{covariances}, \code{proportions}, \code{tau} (\code{n x g}
posteriors), \code{labels} (1..g, 0 for none), \code{loglik}, \code{aic}, \code{bic}, \code{dof},
\code{status}, \code{best_start}, \code{info}, \code{rinfo}, \code{notes} and \code{missing}
(cells and rows), as in
\code{\link{mvmix}}.}
\examples{
f <- mvmix_fit(as.matrix(faithful), 2, threads = 2)
f$loglik
f$means
}
