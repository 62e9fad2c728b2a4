\name{mvmix}
\alias{mvmix}
\alias{mvmix_models}
\title{Fit finite mixtures over a grid of models and choose one by BIC}
\description{
Fits mixtures of \code{G} multivariate normal (or t) components under each covariance structure in
\code{models}, for every \code{G}, and returns the model with the smallest BIC, in the manner of
mclust's \code{Mclust}. Each model is fitted by a seeded multi-start search of the library: random
starting groupings, a short EM from each, collapsed solutions set aside, and the best start run
to convergence.
}
\usage{
mvmix(data, G = 1:9, models = NULL, weights = NULL,
      known = NULL, dof = NULL, seed = NULL, threads = NULL, verbose = FALSE,
      control = mvmix_options(), initialization = NULL,
      search = c("shared", "cell"))

mvmix_models
}
\arguments{
  \item{data}{a numeric matrix, a numeric vector (one variable) or a data frame of numeric columns
    (a non-numeric column is refused by name); rows are observations. \code{NA} cells are missing
    values, fitted by EM for incomplete data (normal components only; see
    \code{\link{mvmix_impute}}); every other value must be finite; a data frame of no rows or no
    columns is refused as such.}
  \item{G}{the numbers of components to fit, each between 1 and the number of rows (the default
    grid stops at the number of rows).}
  \item{models}{covariance models, by mclust's names or the library's numbers. The matrices are
    \eqn{\Sigma_k = \lambda_k D_k A_k D_k'}{Sigma_k = lambda_k D_k A_k D_k'} (volume, shape,
    orientation), each letter saying whether the factor is Equal over the components, Varying,
    or the Identity: \code{"EEE"} (1, one shared unrestricted matrix), \code{"VVV"} (2, one
    unrestricted matrix per component), \code{"EEI"} (3, one shared diagonal matrix),
    \code{"VVI"} (4, one diagonal matrix per component), \code{"EII"} (5), \code{"VII"} (6),
    \code{"VEI"} (7), \code{"EVI"} (8), \code{"VEE"} (9), \code{"EVE"} (10), \code{"VVE"} (11),
    \code{"EEV"} (12), \code{"VEV"} (13), \code{"EVV"} (14), and for one variable \code{"E"}
    (15, equal variances) and \code{"V"} (16). \code{NULL}, the default, is mclust's default
    grid: the fourteen models of several variables, or \code{c("E", "V")} on one variable.
    \code{mvmix_models} maps the names to the numbers; the fit is labelled by the model's name.}
  \item{weights}{optional observation weights, one per row: finite, at least 0, not all 0.}
  \item{known}{optional known labels, one per row: a component number (at most the smallest
    \code{G}) for a classified row, \code{NA} for an unclassified one; a factor gives its codes.
    Classified rows keep their component through the fit. A label above the smallest \code{G} is
    refused, naming its row and value, before the library is called.}
  \item{dof}{\code{NULL} for normal components; else the degrees of freedom of t components, one
    number or one per component up to \code{max(G)}, held fixed (values above 300 act as 300).}
  \item{seed}{the seed of the random starts (a whole number; \code{NULL}, the default, is the library's
    default seed, 0, the one Python and the program use); the same seed gives the same fit on
    every machine and at every thread count.}
  \item{threads}{worker threads; \code{NULL} uses every core (\code{parallel::detectCores()}); the
    library never runs more threads than the processors the R process may run on (its CPU affinity).
    The results do not depend on it.}
  \item{verbose}{when \code{TRUE}, progress is printed while the library works (a progress bar
    over the cells of a grid; for one model, the starts run and every tenth iteration of the final
    EM with its log-likelihood), and the notes of the library (repaired starting groupings, failed
    and collapsed starts) are shown as messages; they are kept in the result either way. An
    interrupt (Ctrl-C) stops the library within an EM iteration or a start, verbose or not.}
  \item{control}{options of the search and the EM, from \code{\link{mvmix_options}}.}
  \item{initialization}{\code{NULL} for the seeded search; else, for one \code{G} and one model, a
    list with one of \code{z} (an \code{n x G} matrix of posteriors), \code{classification} (one
    label per row, at most \code{G} distinct values, \code{NA} for a row in no group) or
    \code{parameters} (\code{mean} \code{p x G}, \code{variance$sigma} \code{p x p x G} and
    \code{pro}, as a fit's \code{parameters}): the fit then starts from it on all rows, with no
    search (the library's \code{mvfitfrom_}; \code{info[["starts"]]} is 0).}
  \item{search}{\code{"shared"} (the default): at each \code{G} of the grid only \code{VVV}
    (\code{V} on one variable) runs the seeded search, and every other model runs final fits from
    the posteriors of its fit and of the fit of the lowest BIC so far at that \code{G}, keeping the
    better (a model neither start fits runs its own search); \code{"cell"}: every cell its own
    search, as \code{mvmix_fit} (the library's \code{MVMIX_ROPT_SHARED_SEARCH}, 1 or 0).}
}
\details{
A single \code{G} and structure is fitted by the library's \code{mvfit_}, a grid by
\code{mvselect_}, whose cells are the same fits. BIC is \eqn{-2 \log L + k \log n}{-2 log L + k log
n} with \eqn{\log n}{log n} rounded to single precision: smaller is better, and mclust's BIC is its
negative. A cell that could not be fitted has \code{NA} in the table and its status in
\code{status_table}. With \code{G = 1} there is no search (the structures \code{"EEI"} and
\code{"VVI"} then give the same diagonal fit, as do \code{"EEE"} and \code{"VVV"}).

The fit runs in standardised coordinates and the parameters are mapped back to the units of the
data (see \code{\link{mvmix_options}}); the log-likelihood is that of the data.

Bad input stops with a message that begins with \code{"mvmix:"}, naming the argument, the row or
the column; so does a fit that fails (no start succeeded, every final fit failed or collapsed, a
constant or duplicated column).
}
\value{
An object of class \code{"mvmix"}, a list with
  \item{call}{the call.}
  \item{data}{the data as a double matrix, with its column names.}
  \item{modelName, model}{the chosen structure by name and number.}
  \item{n, d, G}{rows, variables and components of the chosen model.}
  \item{type}{\code{"normal"} or \code{"t"}.}
  \item{BIC}{the BIC of every cell, a matrix with a row per \code{G} and a column per structure,
    of class \code{"\link{mvmixBIC}"} (print, summary of the best three, plot);
    \code{loglik_table} and \code{status_table} hold the log-likelihoods and the statuses.
    \code{\link{mvmix_icl}} gives the ICL of every cell.}
  \item{loglik, df, bic, aic}{of the chosen model (\code{df} the free parameters).}
  \item{parameters}{\code{pro} the mixing proportions, \code{mean} a \code{d x G} matrix,
    \code{variance$sigma} the covariance matrices as a \code{d x d x G} array (as mclust keeps
    them), \code{dof} the degrees of freedom of t components.}
  \item{dof_grid}{the degrees of freedom given for the grid (\code{NULL} for normal
    components).}
  \item{z}{posterior probabilities, \code{n x G}; each row sums to 1 (0 for a row of weight 0).}
  \item{classification}{the component of each row (0 for a row of weight below 1e-4).}
  \item{uncertainty}{one less the largest posterior of each row.}
  \item{weights, known, seed, threads}{as used.}
  \item{status}{0, or -101 when the E-step's distance floor changed the log-likelihood.}
  \item{info, rinfo}{what the library reports about the fit: starts run, failed and set aside,
    the start chosen, iterations, the smallest standardised eigenvalue, and so on.}
  \item{notes}{the library's notes of the fit: \code{counts} per kind and the \code{lines}.}
  \item{missing}{the missing cells of the data and the rows holding one (\code{cells},
    \code{rows}); the log-likelihood of data with \code{NA} is the observed-data one.}
  \item{options}{the option vectors passed to the library.}
}
\seealso{\code{\link{predict.mvmix}}, \code{\link{plot.mvmix}}, \code{\link{summary.mvmix}},
\code{\link{icl}}, \code{\link{sim}}, \code{\link{as.Mclust}}, \code{\link{mvmix_fit}},
\code{\link{mvmix_options}}}
\examples{
fit <- mvmix(iris[, 1:4], G = 1:4, threads = 2)
fit
summary(fit)
fit$BIC
table(iris$Species, fit$classification)

# One model, t components with 5 degrees of freedom, some labels known.
known <- rep(NA, 150)
known[c(1, 51, 101)] <- 1:3
t3 <- mvmix(iris[, 1:4], G = 3, models = "VVV", dof = 5, known = known, threads = 2)
t3$parameters$mean
}
\keyword{cluster}
\keyword{multivariate}
