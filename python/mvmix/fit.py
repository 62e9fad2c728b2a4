"""The friendly fit: the library's fitting workflow (mvfit_) on a numpy table, and new data under
the fitted parameters (mvpredict_)."""

import dataclasses
import typing

import numpy as np

from . import _layer
from ._layer import DataError, FitError, Notes

__all__ = ["fit", "impute", "FitResult", "Prediction", "FitError", "DataError", "Notes"]

_SCALES = {None: None, "data": 1, "standardised": 2, "standardized": 2}


@dataclasses.dataclass(frozen=True)
class Prediction:
    """Rows scored under fitted parameters: tau (n, g) posterior probabilities (rows sum to 1),
    labels (n,) the component of the largest posterior, 1..g (0 where the mixture density is 0),
    logdens (n,) the log mixture density of each row (exact: no distance floor), loglik their
    sum, status (0), floored (0: no row's log density is floored) and exact_loglik (the same as
    loglik)."""

    tau: np.ndarray
    labels: np.ndarray
    logdens: np.ndarray
    loglik: float
    status: int
    floored: int
    exact_loglik: float


@dataclasses.dataclass(frozen=True)
class FitResult:
    """A fitted g-component mixture of n observations of p variables.

    means (g, p), covariances (g, p, p), proportions (g,), tau (n, g) posterior probabilities
    (times the weights), labels (n,) hard classification with components numbered 1..g (0: a row
    of weight below 1e-4), loglik (exact: no distance floor), aic, bic, dof (g,) the degrees of
    freedom the t components were fitted with, after the library's ceiling of 300 (None for normal
    components), status (0), best_start (the start whose final fit this is,
    0 with g = 1), iterations of the final EM, notes (the library's notes of the fit: counts per
    kind and the lines), info (every entry of the library's information vectors by name), ncov,
    missing_cells and missing_rows (the NaN cells of x and the rows holding one; 0 for complete
    data). ``predict(x)`` scores new rows under these parameters, ``impute(x)`` fills their NaN
    cells.
    """

    means: np.ndarray
    covariances: np.ndarray
    proportions: np.ndarray
    tau: np.ndarray
    labels: np.ndarray
    loglik: float
    aic: float
    bic: float
    dof: typing.Optional[np.ndarray]
    status: int
    best_start: int
    iterations: int
    exact_loglik: float
    floored: int
    notes: Notes
    info: dict
    ncov: int
    missing_cells: int = 0
    missing_rows: int = 0

    def predict(self, x, *, threads=None):
        """Posteriors, labels and log densities of the rows of x (p columns) under this fit; NaN
        cells are missing values (each row scored on its observed cells)."""
        return predict(self, x, threads=threads)

    def impute(self, x):
        """x with every NaN cell replaced by its conditional mean given the row's observed cells
        under this fit (posterior-weighted over the components; mvimpute_)."""
        return impute(self, x)


def _threads(threads):
    if threads is None:
        return _layer.default_threads()
    return _layer.integer("threads", threads, 1)


def predict(result, x, *, threads=None):
    """``result.predict(x)``: the rows of x under the parameters of a FitResult."""
    a = _layer.data(x, allow_nan=result.dof is None)
    g, p = result.means.shape
    if a.shape[1] != p:
        raise ValueError("x has %d columns, the fit has %d" % (a.shape[1], p))
    r = _layer.run_predict(a, np.asfortranarray(result.means), np.asfortranarray(result.covariances),
                           np.ascontiguousarray(result.proportions), result.dof, _threads(threads))
    _layer.check_status("mvpredict_", r)
    d = _layer.info_dict(r.info, r.rinfo)
    return Prediction(tau=r.tau, labels=r.label, logdens=r.logdens, loglik=r.loglik, status=r.ier,
                      floored=d["floored"], exact_loglik=d["exact_loglik"])


def impute(result, x):
    """``result.impute(x)``: x (p columns, NaN in the missing cells) with every missing cell at
    its conditional mean given the row's observed cells under the parameters of a FitResult of
    normal components: sum over the components of the row's posterior times the component's
    conditional mean. Observed cells are kept. Returns a new float64 array."""
    if result.dof is not None:
        raise ValueError("impute: t components (dof) are not offered; fit normal components")
    a = _layer.data(x, allow_nan=True)
    g, p = result.means.shape
    if a.shape[1] != p:
        raise ValueError("x has %d columns, the fit has %d" % (a.shape[1], p))
    return _layer.run_impute(a, np.asfortranarray(result.means),
                             np.asfortranarray(result.covariances),
                             np.ascontiguousarray(result.proportions))


def fit(x, g, *, ncov=2, seed=None, starts=None, tol=None, max_iter=None, dof=None, weights=None,
        known=None, fixnull=False, start_iter=None, start_tol=None, start_rows=None, scale=None,
        reg_covar=0.0, listing=False, threads=None):
    """Fit a g-component normal mixture (t mixture when ``dof`` is given) to the rows of x.

    This is the library's fitting workflow (mvfit_, documented in mvmix.h): ``starts`` seeded
    random starts (default 20) each run a short EM (``start_iter`` iterations, default 20, to the
    relative tolerance ``start_tol``, default 1e-4) on ``start_rows`` rows (default min(n, 5000)),
    starts with a collapsed component are set aside, and the best start is run to the relative
    tolerance ``tol`` (default 1e-8, the change over 10 iterations), or until the log-likelihood
    has stalled (risen by at most 1e-6 per row over 10 iterations), within ``max_iter`` iterations
    (default 1000, at most 100000). With g = 1 there is no search. The same seed gives the same
    fit on every machine and thread count; ``seed`` None is the library's default seed (0, as in
    R and the program). Log densities are exact (no distance floor).

    Missing values: NaN cells of x are fitted by EM for incomplete data
    under missing-at-random (each row's E-step uses its observed cells; the reported loglik is the
    observed-data log-likelihood, BIC with n the number of rows); rows without one take the
    complete-data path, so complete data give the very fit of before. Normal components only
    (not with dof, known or fixnull); a row or a column with no observed value is refused
    (DataError). The result's missing_cells and missing_rows count them.

    ncov: 1 one shared unrestricted matrix, 2 one unrestricted matrix per component, 3 one shared
    diagonal matrix, 4 one diagonal matrix per component. dof: degrees of freedom of t components
    (one number or g numbers), held fixed. weights: n observation weights. known: n known
    components (1..g, -1 unclassified), held through the fit. fixnull: component 1 held at mean 0
    and identity covariance. scale: "standardised" (the default without fixnull: the fit runs on
    standardised variables and the parameters are mapped back) or "data". reg_covar (default 0,
    as in R's mvmix_fit; GaussianMixture's default is scikit-learn's 1e-6): added to every
    diagonal element of every covariance matrix in data units; with it constant columns fit.
    listing: the notes list every repaired
    grouping. threads: worker threads (default every core); the result is the same at any count.

    The library's notes are kept on the result (``notes``), never printed. Safe from several
    threads: the fit and the reading of its notes hold the package's call lock
    (``mvmix.CALL_LOCK``), so every result is that of the fit run alone. Raises ValueError for
    bad input (before any call: also for a scipy sparse matrix, which is to be densified with
    ``.toarray()``, and for a pandas categorical column, whose categories are labels and not
    measurements), DataError (a ValueError) for a constant or duplicated column, and
    FitError when the library cannot complete the fit.
    """
    a = _layer.data(x, allow_nan=True)
    n, p = a.shape
    holes = _layer.has_nan(a)
    g = _layer.integer("g", g, 1)
    if n < g:
        raise ValueError("x has %d row%s, fewer than g = %d" % (n, "" if n == 1 else "s", g))
    ncov = _layer.integer("ncov", ncov, 1, 4)
    seed = _layer.default_seed() if seed is None else \
        _layer.integer("seed", seed, -2 ** 31, 2 ** 31 - 1)
    if starts is not None:
        starts = _layer.option_integer("starts", starts)
    if max_iter is not None:
        max_iter = _layer.option_integer("max_iter", max_iter)
    if start_iter is not None:
        start_iter = _layer.option_integer("start_iter", start_iter)
    if start_rows is not None:
        start_rows = _layer.option_integer("start_rows", start_rows)
    if tol is not None:
        tol = _layer.positive_real("tol", tol)
    if start_tol is not None:
        start_tol = _layer.positive_real("start_tol", start_tol)
    reg_covar = _layer.positive_real("reg_covar", reg_covar, allow_zero=True)
    if scale not in _SCALES:
        raise ValueError("scale must be None, 'standardised' or 'data', got %r" % (scale,))
    dofv = _layer.dof_vector(dof, g)
    wt = _layer.weight_vector(weights, n)
    kn = _layer.label_vector(known, n)
    if holes and (dofv is not None or kn is not None or fixnull):
        raise ValueError("x has missing values (NaN cells), which are fitted with normal components "
                         "only: not with %s; drop or fill the incomplete rows first"
                         % ("dof" if dofv is not None else "known" if kn is not None else "fixnull"))
    nthreads = _threads(threads)
    switch = lambda on: 1 if on else None  # noqa: E731 (an option left at 0 is its default)
    iopt, ropt = _layer.options(
        starts=starts, start_iter=start_iter, max_iter=max_iter, t=switch(dofv is not None),
        weights=switch(wt is not None), known=switch(kn is not None), fixnull=switch(fixnull),
        scale=_SCALES[scale], start_rows=start_rows, listing=switch(listing), tol=tol,
        start_tol=start_tol, reg_covar=reg_covar, missing=switch(holes))
    columns = [str(c) for c in x.columns] if hasattr(x, "columns") else None

    r, notes = _layer.run_fit(a, g, ncov, wt=wt, known=kn, dof=dofv, seed=seed,
                              nthreads=nthreads, iopt=iopt, ropt=ropt)

    def result():
        d = _layer.info_dict(r.info, r.rinfo)
        return FitResult(means=r.mu, covariances=r.sigma, proportions=r.prop, tau=r.tau,
                         labels=r.label, loglik=r.loglik, aic=r.aic, bic=r.bic,
                         dof=None if dofv is None else np.minimum(dofv, _layer.limits().dofmax),
                         status=r.ier,
                         best_start=d["best"], iterations=d["iterations"],
                         exact_loglik=d["exact_loglik"], floored=d["floored"], notes=notes, info=d,
                         ncov=ncov, missing_cells=int(d["missing_cells"]),
                         missing_rows=d["missing_rows"])

    _layer.check_status("mvfit_", r, notes, columns=columns, partial=result, known=kn, g=g,
                        reg=reg_covar)
    return result()
