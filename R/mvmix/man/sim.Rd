\name{sim}
\alias{sim}
\alias{sim.mvmix}
\alias{sim.default}
\title{Simulate rows from a fitted mixture}
\description{
Draws \code{n} rows from the fitted mixture: a component for each row with the mixing
proportions, then the row from that component's normal (or t) distribution. With a \code{seed}
the draws are the same on every call and R's own random stream is left as it was; without one they
come from R's stream (\code{set.seed}) and differ from call to call. \code{sim} of anything else,
by position or with named arguments only (\code{sim(modelName = "VVV", parameters = p, n = 10)}),
is mclust's \code{sim(modelName, parameters, n, seed)}, which this generic may mask (it needs
mclust, attached or not).
}
\usage{
sim(object, ...)
\method{sim}{mvmix}(object, n = object$n, seed = NULL, ...)
\method{sim}{default}(object, ...)
}
\arguments{
  \item{object}{an object of class \code{"mvmix"}; for the default method, mclust's
    \code{modelName}.}
  \item{n}{the number of rows.}
  \item{seed}{\code{NULL}, or a whole number: the seed of the draws.}
  \item{...}{passed to mclust's \code{sim} by the default method.}
}
\value{A matrix of \code{n} rows: the column \code{group} (the component of each row), then the
variables, as mclust's \code{sim} returns them.}
\seealso{\code{\link{mvmix}}, \code{\link{as.Mclust}}}
\examples{
fit <- mvmix(faithful, G = 2, models = "VVV", threads = 2)
x <- sim(fit, 500, seed = 1)
head(x)
table(x[, "group"])
}
