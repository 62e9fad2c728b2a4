"""The friendly fit: a multi-start search over random starting partitions, then a final EM fit."""

import contextlib
import dataclasses
import numbers
import typing

import numpy as np

from . import raw
from ._library import CALL_LOCK
from .control import control

__all__ = ["fit", "FitResult", "FitError"]


class FitError(RuntimeError):
    """The library could not complete the fit; ``status`` holds its status code."""

    def __init__(self, message, status):
        super().__init__(message)
        self.status = status


@dataclasses.dataclass(frozen=True)
class FitResult:
    """A fitted g-component mixture of n observations of p variables.

    means (g, p), covariances (g, p, p), proportions (g,), tau (n, g) posterior probabilities,
    labels (n,) hard classification with components numbered 1..g (0: no component),
    loglik, aic, bic, dof (g,) degrees of freedom of t components (None for normal components),
    status (0, or a negative warning of the final fit), start_logliks (starts,) the log-likelihood
    reached by every start (NaN for a start that failed), best_start (1-based).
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
    start_logliks: np.ndarray
    best_start: int


def _integer(name, v, low, high=None):
    if isinstance(v, (bool, np.bool_)) or not isinstance(v, numbers.Integral):
        raise ValueError("%s must be an integer, got %r" % (name, v))
    v = int(v)
    if v < low or (high is not None and v > high):
        bounds = "at least %d" % low if high is None else "between %d and %d" % (low, high)
        raise ValueError("%s must be %s, got %d" % (name, bounds, v))
    return v


def _data(x):
    try:
        a = np.asarray(x)
    except (ValueError, TypeError) as e:
        raise ValueError("x must be a rectangular table of numbers: %s" % e) from None
    if a.dtype == object:
        for v in a.flat:
            if isinstance(v, (bool, np.bool_)) or not isinstance(v, numbers.Real):
                raise ValueError("x must be numeric, got the entry %r" % (v,))
        a = a.astype(np.float64)
    if a.dtype.kind not in "iuf":
        raise ValueError("x must be numeric (integers or reals), got dtype %s" % a.dtype)
    if a.ndim != 2:
        raise ValueError("x must be a 2-D array (n observations by p variables), got %d "
                         "dimension%s (for one variable use x.reshape(-1, 1))"
                         % (a.ndim, "" if a.ndim == 1 else "s"))
    n, p = a.shape
    if n == 0 or p == 0:
        raise ValueError("x must have at least one observation and one variable, got shape %s"
                         % (a.shape,))
    a = np.asfortranarray(a, dtype=np.float64)
    bad = ~np.isfinite(a)
    if bad.any():
        i, j = np.argwhere(bad)[0]
        raise ValueError("x must not contain NaN or infinite values: %d found, the first at "
                         "row %d, column %d (0-based)" % (bad.sum(), i, j))
    return a


def _dof(dof, g):
    if dof is None:
        return None
    try:
        d = np.asarray(dof, dtype=np.float64)
    except (ValueError, TypeError):
        raise ValueError("dof must be a positive number or g positive numbers, got %r" % (dof,)) \
            from None
    if d.ndim == 0:
        d = np.full(g, float(d))
    if d.shape != (g,):
        raise ValueError("dof must be one number or g = %d numbers, got shape %s" % (g, d.shape))
    if not (np.isfinite(d).all() and (d > 0).all()):
        raise ValueError("dof must be positive and finite, got %s" % d)
    return np.ascontiguousarray(d)


def _starting_labels(z, g, rng):
    """A random partition: g distinct observations as seeds, every observation to its nearest
    seed in the standardised data (ties to the lowest seed)."""
    seeds = rng.choice(z.shape[0], size=g, replace=False)
    d = ((z[:, None, :] - z[seeds][None, :, :]) ** 2).sum(axis=2)
    return np.ascontiguousarray(d.argmin(axis=1) + 1, dtype=np.int32)


# A component whose covariance matrix, in units of the data's standard deviations, has an
# eigenvalue below this is taken as collapsed onto a subspace.
_DEGENERATE_EIGENVALUE = 1e-10


def _degenerate(z, tau, ncov):
    """Whether the posteriors tau of a start give a component of weight below p + 1 or a (nearly)
    singular covariance matrix in the standardised data z."""
    n, p = z.shape
    weight = tau.sum(axis=0)
    if not np.isfinite(tau).all() or (weight < p + 1).any():
        return True
    if ncov in (1, 3):
        return False
    for k in range(tau.shape[1]):
        mean = tau[:, k] @ z / weight[k]
        d = z - mean
        cov = (d * tau[:, k:k + 1]).T @ d / weight[k]
        if ncov == 4:
            cov = np.diag(np.diag(cov))
        if np.linalg.eigvalsh(cov)[0] < _DEGENERATE_EIGENVALUE:
            return True
    return False


@contextlib.contextmanager
def _control_held():
    """Holds the call lock and the control block for one operation of many calls: the slots are
    saved once the lock is held and restored before it is released, so no other thread's call
    runs under the slots this operation sets, and none changes them under it."""
    with CALL_LOCK:
        saved = control.values()
        try:
            yield
        finally:
            control.restore(saved)


def fit(x, g, *, starts=20, seed=0, ncov=2, tol=1e-10, max_iter=1000, dof=None):
    """Fit a g-component normal mixture (t mixture when ``dof`` is given) to the rows of x.

    The search runs ``starts`` random starts through fit_ (numpy's generator seeded by ``seed``),
    takes the grouping of the best start, derives starting parameters from it (estimates_) and
    runs the final EM fit (nmm_) with relative tolerance ``tol`` over 10 iterations and at most
    ``max_iter`` iterations; aic and bic come from criteria_. ncov: 1 one shared unrestricted
    matrix, 2 one unrestricted matrix per component, 3 one shared diagonal matrix, 4 one diagonal
    matrix per component. ``dof``: degrees of freedom of t components (one number or g numbers),
    held fixed. Messages of the library go to standard error; the control block is restored on
    return. Safe from several threads: the fit holds the package's call lock (``mvmix.CALL_LOCK``)
    from its first control slot to its last, so fits and raw calls of other threads wait for it and
    every result is that of the fit run alone. Raises ValueError for bad input (before any call)
    and FitError when the library cannot complete the fit.
    """
    a = _data(x)
    n, p = a.shape
    g = _integer("g", g, 1)
    if n < g:
        raise ValueError("x has %d row%s, fewer than g = %d" % (n, "" if n == 1 else "s", g))
    starts = _integer("starts", starts, 1)
    seed = _integer("seed", seed, 0)
    ncov = _integer("ncov", ncov, 1, 4)
    max_iter = _integer("max_iter", max_iter, 1, 1000)
    if isinstance(tol, (bool, np.bool_)) or not isinstance(tol, numbers.Real) \
            or not np.isfinite(tol) or tol < 0:
        raise ValueError("tol must be a finite number of 0 or more, got %r" % (tol,))
    dofv = _dof(dof, g)

    sd = a.std(axis=0)
    z = (a - a.mean(axis=0)) / np.where(sd > 0, sd, 1.0)
    rng = np.random.default_rng(seed)
    tolrec = np.array([tol, max_iter, tol, max_iter], dtype=np.float64)
    work_dof = np.zeros(g) if dofv is None else dofv

    with _control_held():
        for slot in (6, 8, 9, 12, 14, 21):
            control[slot] = 0
        control.t = 0 if dofv is None else 1
        control.no_listing = 1
        control.unit = 0

        llstart, startflag = np.zeros(starts), np.zeros(starts)
        taubest, dofbest = np.zeros((n, g), order="F"), np.zeros(g)
        llbest, havebest = 0.0, -1.0
        failed = np.zeros(starts, dtype=bool)
        best = 0
        for s in range(1, starts + 1):
            kept = (taubest.copy(), dofbest.copy(), llbest, havebest)
            r = raw.fit(a, g=g, ncov=ncov, label=_starting_labels(z, g, rng), llstart=llstart,
                        startflag=startflag, istart=s, tolrec=tolrec, dof=work_dof,
                        dofbest=dofbest, taubest=taubest, llbest=llbest, havebest=havebest)
            became_best = r.havebest != havebest or r.llbest != llbest
            failed[s - 1] = r.ier > 0 or startflag[s - 1] < 0
            if not failed[s - 1] and _degenerate(z, r.tau, ncov):
                # A component shrunk onto a subspace (tied values): its likelihood is unbounded,
                # so the start is discarded rather than ranked.
                failed[s - 1] = True
                startflag[s - 1] = -1.0
                if became_best:
                    taubest[...], dofbest[...] = kept[0], kept[1]
                    r = r._replace(llbest=kept[2], havebest=kept[3])
                    became_best = False
            if became_best:
                best = s
            llbest, havebest = r.llbest, r.havebest
        if havebest < 0:
            raise FitError("no start of the %d succeeded (every start gave a singular, degenerate "
                           "or empty component)" % starts, 2)

        labels = raw.capart(taubest, p=p).label
        e = raw.estimates(a, g=g, label=labels, ncov=ncov)
        if e.ier != 0:
            raise FitError("the starting parameters from the best start's grouping failed "
                           "(status %d)" % e.ier, e.ier)
        fitdof = work_dof.copy()
        m = raw.nmm(a, ncov=ncov, dets=e.dets, sigmainv=e.sigmainv, tolrec=tolrec, mu=e.mu,
                    sigma=e.sigma, prop=e.prop, dof=fitdof)
        if m.ier > 0:
            raise FitError("the final EM fit stopped on status %d (a singular or empty component)"
                           % m.ier, m.ier)
        crit = raw.criteria(g, m.loglik, n, p, ncov)

    return FitResult(means=m.mu, covariances=m.sigma, proportions=m.prop, tau=m.tau,
                     labels=m.label, loglik=m.loglik, aic=crit.aic, bic=crit.bic,
                     dof=None if dofv is None else m.dof, status=m.ier,
                     start_logliks=np.where(failed, np.nan, llstart), best_start=best)
