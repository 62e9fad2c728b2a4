\name{plot.mvmix}
\alias{plot.mvmix}
\title{Plot a mixture fit: BIC against G, and the classification}
\description{
\code{what = "BIC"} draws the BIC of every fitted cell against the number of components, one line
per structure, with the chosen model circled. \code{what = "classification"} draws the rows coloured
by component with each component's 95\% ellipse and mean on top: one scatter for two variables, a
matrix of scatters for more, and for one variable the rows along the axis with each component's
weighted density.
}
\usage{
\method{plot}{mvmix}(x, what = c("BIC", "classification"), dimens = NULL, ...)
}
\arguments{
  \item{x}{an object of class \code{"mvmix"}.}
  \item{what}{one or both of \code{"BIC"} and \code{"classification"}.}
  \item{dimens}{the variables of the classification plot, by number; default the first six.}
  \item{...}{further graphical parameters for the plots.}
}
\value{\code{x}, invisibly.}
\examples{
fit <- mvmix(faithful, G = 1:4, threads = 2)
plot(fit, what = "BIC")
plot(fit, what = "classification")
}
