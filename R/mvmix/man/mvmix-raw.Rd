\name{mvmix-raw}
\alias{mvmix-raw}
\alias{mvmix_getslot}
\alias{mvmix_setslot}
\alias{mvmix_control}
\alias{mvmix_setthreads}
\alias{mvmix_slots}
\alias{mvmix_zorna}
\alias{mvmix_foooo}
\alias{mvmix_invrt}
\alias{mvmix_nmm}
\alias{mvmix_loop}
\alias{mvmix_capart}
\alias{mvmix_estep}
\alias{mvmix_mstep}
\alias{mvmix_lcal}
\alias{mvmix_estimates}
\alias{mvmix_gdet}
\alias{mvmix_syminv}
\alias{mvmix_chola}
\alias{mvmix_criteria}
\alias{mvmix_fit_start}
\alias{mvmix_check}
\alias{mvmix_swap}
\alias{mvmix_mvdefaults}
\alias{mvmix_mvlimits}
\alias{mvmix_mvfit}
\alias{mvmix_mvfitfrom}
\alias{mvmix_mvpredict}
\alias{mvmix_mvselect}
\alias{mvmix_mvnotes}
\alias{mvmix_mvimpute}
\alias{mvmix_iopt}
\alias{mvmix_ropt}
\alias{mvmix_info}
\alias{mvmix_rinfo}
\alias{mvmix_note_kinds}
\title{The library's routines, one by one}
\description{
\code{mvmix_NAME} calls the routine \code{NAME_} of the library's C interface (\file{mvmix.h},
installed with the library's sources in the package's source tarball) through \code{.C}. Arguments
are named as in the header; the sizes n, p and g come from the arrays (\code{x} is \code{n x p},
\code{mu} \code{g x p}, \code{sigma} a \code{g x p x p} array), except where no array carries them.
Integers go through \code{as.integer}, reals through \code{as.double}; lengths and dims are checked
and a mismatch stops with a message naming the routine and the argument. Values pass through as
given: NaN, infinities and bad codes reach the library, which answers with its statuses. The result
is a list of the routine's outputs, shaped as matrices and arrays.
}
\usage{
mvmix_getslot(slot, value = 0L)
mvmix_setslot(slot, value)
mvmix_control(values = NULL)
mvmix_setthreads(nthreads)
mvmix_slots

mvmix_zorna(x, mu0, sigma0, prop0, fixnull = 0L)
mvmix_foooo(x, ncov, tolrec, mu0, sigma0, prop0, label0 = NULL, known = NULL,
            fixnull = 0L)
mvmix_invrt(sigma, ncov, ier = 0L)
mvmix_nmm(x, ncov, dets, sigmainv, tolrec, mu, sigma, prop, wt = NULL, dof = NULL,
          known = NULL, fixnull = 0L)
mvmix_loop(x, mu, sigmainv, sigma, dets, prop, ncov, tolrec, wt = NULL, dof = NULL,
           known = NULL, ier = 0L, fixnull = 0L)
mvmix_capart(tau, p = 0L)
mvmix_estep(x, mu, sigmainv, prop, dets, wt = NULL, dof = NULL, known = NULL,
            llhist = NULL, iter = 1L, ier = 0L)
mvmix_mstep(x, ncov, sumwt, tau, dist, dof = NULL, tflag = 1, ier = 0L, fixnull = 0L)
mvmix_lcal(x, tau, sumtau, sumtu, uwt, fixnull = 0L)
mvmix_estimates(x, g, label, ncov, wt = NULL, known = NULL, fixnull = 0L)
mvmix_gdet(sigma, ier = 0L, nullity = 0L)
mvmix_syminv(a, eta, w = NULL)
mvmix_chola(a, eta, r = NULL)
mvmix_criteria(g, loglik, n, p, ncov)
mvmix_fit_start(x, g, ncov, label, istart, tolrec, state = NULL, nstart = NULL,
                wt = NULL, dof = NULL, known = NULL, fixnull = 0L)
mvmix_check(label, g, p, fixgrp = 0)
mvmix_swap(label, gsize, p, kgrp)

mvmix_mvdefaults()
mvmix_mvlimits()
mvmix_mvfit(x, g, ncov, wt = NULL, known = NULL, dof = NULL, seed = 0L,
            nthreads = 0L, iopt = NULL, ropt = NULL)
mvmix_mvfitfrom(x, g, ncov, kind, label0 = NULL, tau0 = NULL, mu0 = NULL,
                sigma0 = NULL, prop0 = NULL, wt = NULL, known = NULL, dof = NULL,
                nthreads = 0L, iopt = NULL, ropt = NULL)
mvmix_mvpredict(x, mu, sigma, prop, dof = NULL, nthreads = 0L, iopt = NULL)
mvmix_mvselect(x, gs, ncovs, wt = NULL, known = NULL, dof = NULL, seed = 0L,
               nthreads = 0L, iopt = NULL, ropt = NULL)
mvmix_mvnotes(ntext = NULL)
mvmix_mvimpute(x, mu, sigma, prop, iopt = NULL)
mvmix_iopt
mvmix_ropt
mvmix_info
mvmix_rinfo
mvmix_note_kinds
}
\arguments{
  \item{slot}{a control slot, 1 to 44, or a name of \code{mvmix_slots}.}
  \item{value}{the value to write; for \code{mvmix_getslot}, the value returned for a slot
    outside 1 to 44.}
  \item{values}{the 44 slot values to write back, as an earlier call returned them.}
  \item{nthreads}{worker threads (0 or less: the count of \code{setthreads_}).}
  \item{x}{data, \code{n x p}.}
  \item{kind, tau0}{the start of \code{mvmix_mvfitfrom} (\code{mvfitfrom_}): kind 1 the grouping
    \code{label0} (n labels 0..g), 2 the posteriors \code{tau0} (\code{n x g}), 3 the parameters
    \code{mu0}, \code{sigma0} and \code{prop0} in data units; the arrays of the other kinds may be
    \code{NULL}.}
  \item{mu0, sigma0, prop0}{initial means \code{g x p}, covariance matrices \code{g x p x p} and
    proportions.}
  \item{mu, sigma, sigmainv, dets, prop}{means, covariance matrices, their inverses, determinants
    and proportions.}
  \item{fixnull}{1 to hold component 1 at mean 0 and identity covariance.}
  \item{ncov}{covariance structure 1 to 4.}
  \item{tolrec}{the four numbers of the tolerance record.}
  \item{label0, label}{a grouping, one label per row.}
  \item{known}{known components, one per row (-1 none); \code{NULL}: none.}
  \item{wt}{observation weights; \code{NULL}: all 1.}
  \item{dof}{degrees of freedom; \code{NULL}: zeros.}
  \item{ier}{the status on entry.}
  \item{tau}{posterior probabilities, \code{n x g}.}
  \item{p}{the number of variables.}
  \item{llhist, iter}{the log-likelihood history and the iteration number of an E-step.}
  \item{sumwt, dist, tflag, sumtau, sumtu, uwt}{the M-step's and the moments' inputs, as in the
    header.}
  \item{g}{the number of components.}
  \item{nullity}{the nullity on entry.}
  \item{a}{a packed symmetric matrix, \code{m(m+1)/2} values.}
  \item{eta}{the relative accuracy of the rank test.}
  \item{w, r}{the accuracy vectors of \code{syminv_} and \code{chola_}.}
  \item{loglik, n}{a log-likelihood and a number of rows.}
  \item{istart, state, nstart}{the start number, the search state returned by the previous start
    (\code{NULL} for the first) and the number of starts.}
  \item{fixgrp}{the repair indicator on entry.}
  \item{gsize, kgrp}{group sizes and the group to fill.}
  \item{seed}{the seed of the random starts.}
  \item{iopt, ropt}{the option vectors (16 integers, 8 reals; \code{NULL}: zeros, the defaults),
    indexed by \code{mvmix_iopt} and \code{mvmix_ropt}.}
  \item{gs, ncovs}{the numbers of components and the structures of a grid.}
  \item{ntext}{the characters of notes to read; \code{NULL}: all of them.}
}
\details{
\code{gammln_} returns its result as a function value, which \code{.C} cannot receive: it is not
wrapped. \code{mvmix_info}, \code{mvmix_rinfo} and \code{mvmix_note_kinds} name the entries of the
information vectors and the kinds of notes. The control block is process-wide: calls must not
overlap.
}
\value{A list of the routine's outputs (\code{mvmix_getslot}: the value;
\code{mvmix_setslot}, \code{mvmix_setthreads}: \code{NULL}, invisibly). \code{mvmix_mvselect}
returns the chosen model shaped for its own number of components.}
\examples{
mvmix_criteria(2, -500, 100, 3, 2)
x <- as.matrix(faithful)
e <- mvmix_estimates(x, 2, ifelse(x[, 1] < 3, 1, 2), ncov = 2)
r <- mvmix_loop(x, e$mu, e$sigmainv, e$sigma, e$dets, e$prop, ncov = 2,
                tolrec = c(0, 6, 0, 6))
r$loglik
}
