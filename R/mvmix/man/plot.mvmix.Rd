\name{plot.mvmix}
\alias{plot.mvmix}
\title{Plot a mixture fit: BIC against G, the classification, its uncertainty and the density}
\description{
\code{what = "BIC"} draws the BIC of every fitted cell against the number of components, one line
per structure, with the chosen model circled (see \code{\link{plot.mvmixBIC}}).
\code{what = "classification"} draws the rows coloured by component with each component's 95\%
ellipse and mean on top. \code{what = "uncertainty"} draws the rows with points that grow with
their uncertainty (one less the largest posterior, from 0 to \eqn{1 - 1/G}{1 - 1/G}), and the
ellipses. \code{what = "density"} draws contours of the fitted mixture density (of the pair of
variables, the marginal) that enclose 25\%, 50\%, 75\% and 95\% of the rows, over the rows in grey.

Two variables give one scatter, more a matrix of scatters of every pair (at most six by default),
with axis values on alternate outer sides as \code{pairs} draws them and the variables named on
the diagonal; one variable gives the rows along its axis with each component's weighted density
(classification), the uncertainty of each row, or the mixture's density with a rug of the rows.
Every scatter of a variable has the same limits, which hold the rows and every component's
ellipse. For t components the ellipse holds 95\% of the component's t distribution
(\eqn{2 F_{2,\nu}}{2 F(2, dof)} quantile) and the density is that of the t mixture. Legends stand
above the plotting region. Only base graphics are used.
}
\usage{
\method{plot}{mvmix}(x, what = c("BIC", "classification", "uncertainty", "density"),
     dimens = NULL, ...)
}
\arguments{
  \item{x}{an object of class \code{"mvmix"}.}
  \item{what}{one or more of \code{"BIC"}, \code{"classification"}, \code{"uncertainty"} and
    \code{"density"}; all four by default (on an interactive device, one page each after a
    prompt).}
  \item{dimens}{the variables of the scatters, by number; default the first six.}
  \item{...}{further graphical parameters for the plots.}
}
\value{\code{x}, invisibly.}
\seealso{\code{\link{mvmix}}, \code{\link{plot.mvmixBIC}}}
\examples{
fit <- mvmix(faithful, G = 1:4, threads = 2)
plot(fit, what = "BIC")
plot(fit, what = "classification")
plot(fit, what = "uncertainty")
plot(fit, what = "density")
plot(mvmix(iris[, 1:4], G = 3, threads = 2), what = "density")
}
