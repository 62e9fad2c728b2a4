"""The EM of the library over blocks of rows, for data held in pieces (on the workers of a cluster,
say): each pass over the rows runs block by block where the blocks are, and only sums come back.

The block routines of mvmix.h (mvbestep_, mvbcov_, mvbmeans_, mvbparams_, mvbstop_) do the
arithmetic; this module drives them. ``fit`` runs a whole fit through an *executor* that knows
where the blocks are and runs a function on every block, returning the results in block order:
``LocalBlocks`` (numpy blocks in this process) and ``mvmix.dask_blocks.DaskBlocks`` (the chunks of
a Dask array, on its cluster). The sums of the blocks are added on the host in block order (block
1's sums, then + block 2's, ...), so a fit depends on the blocking but not on the executor, the
number of workers or threads: the same blocks give the same bits in this process and on any
cluster. With one block the EM is loop_'s, bit for bit.

A fit:

1. A pass over the blocks checks the data (finite values, no constant or duplicated column,
   weights finite and not negative), counts the rows and forms each variable's weighted mean and
   standard deviation over all rows (the blocks' moments merged in block order).
2. The table in the fit's coordinates is made where each block is and held there for the fit:
   standardised (every variable centred and scaled by that mean and standard deviation, as
   mvfit_'s final fit), float64 in the library's column-major layout; ``coordinates="data"``
   keeps the rows as they are.
3. A sample of rows (``sample_rows``, drawn by the seed) is fitted by the library's own fitting
   workflow (mvfit_: the seeded multi-start search); its parameters start the EM on all rows.
4. Each iteration: mvbestep_ on every block, the sums added in block order, mvbstop_ (the stopping
   rules of loop_ on the combined log-likelihood), mvbmeans_, mvbcov_ on every block, the sums
   added, mvbparams_.
   Data with NaN cells (missing values) run the EM with holes instead: the checks and the
   coordinates over the observed cells, the starts the workflow's search with holes on the sample
   (its best start as it is), then each iteration mvbholes_ on every block (the E-step with holes
   and, in the same pass, the M-step's sums about its means), the sums added in block order,
   mvbstop_, mvbholesparams_. One block holding every row is mvfit_'s fit with holes bit for bit.
5. The fitted parameters are evaluated on every block by mvpredict_ (the log-likelihood, and
   whether the E-step's distance floor changed it); the blocks' sums in block order, shifted from
   standardised to data units, give the reported log-likelihood; the parameters are mapped back to
   data units.
"""

import math
import threading

import numpy as np

from . import _layer, raw
from . import models as _models

__all__ = ["BlockModel", "BlockFit", "BlockFitError", "LocalBlocks", "fit", "standardise",
           "DEFAULT_SAMPLE_ROWS"]

# Rows of the sample that the starting values are fitted on.
DEFAULT_SAMPLE_ROWS = 20000

_STATUS_TEXT = {
    2: "a covariance matrix is not positive definite",
    4: "a covariance matrix lost rank",
    5: "a covariance matrix has determinant 0",
    22: "a component lost all its weight",
}


class BlockFitError(_layer.FitError):
    """The EM over the blocks stopped on a failing step (``status`` is the library's status, for
    example 22 when a component lost all its weight) or collapsed a component."""


class BlockModel:
    """What every block task needs besides its rows and weights: sizes, kind, the coordinates of
    the fit (centre and scale, or None for data units) and the library's threads per call."""

    __slots__ = ("p", "g", "ncov", "kind", "dof", "centre", "scale", "threads", "floor")

    def __init__(self, p, g, ncov, dof=None, centre=None, scale=None, threads=0, floor=False):
        self.p, self.g, self.ncov = int(p), int(g), int(ncov)
        # The E-step's log densities: exact (the fitting workflow's), or under estep_'s distance
        # floor (mvbestep_'s numbers) when floor.
        self.floor = 1 if floor else 0
        self.kind = 0 if dof is None else 1
        self.dof = None if dof is None else np.ascontiguousarray(dof, dtype=np.float64)
        self.centre = None if centre is None else np.ascontiguousarray(centre, dtype=np.float64)
        self.scale = None if scale is None else np.ascontiguousarray(scale, dtype=np.float64)
        self.threads = int(threads)

    def __getstate__(self):
        return {k: getattr(self, k) for k in self.__slots__}

    def __setstate__(self, state):
        for k, v in state.items():
            setattr(self, k, v)


def _aligned(a, order="F"):
    """a as an aligned float64 array of the given order (arrays that arrive from another process
    may be unaligned views of the message that carried them)."""
    return np.require(a, dtype=np.float64, requirements=[order, "A"])


def standardise(x, centre, scale):
    """The rows x in the coordinates of a fit: (x - centre) / scale element by element (as the
    fitting workflow standardises), float64 in Fortran order; x itself (as float64 Fortran) when
    centre is None."""
    x = np.asarray(x)
    if centre is None:
        return _aligned(x)
    z = np.empty(x.shape, dtype=np.float64, order="F")
    np.subtract(x, centre, out=z)
    np.divide(z, scale, out=z)
    return z


def worker_threads():
    """The library's threads for a block call: on a worker of a distributed cluster the worker's
    thread count (its tasks run one at a time in the library, so one call may use them all); else
    0, the library's setting."""
    try:
        from distributed import get_worker
        worker = get_worker()
    except (ImportError, ValueError):
        return 0
    state = getattr(worker, "state", None)
    count = state.nthreads if state is not None else getattr(worker, "nthreads", 0)
    return int(count or 0)


def _threads(model):
    return model.threads or worker_threads()


# Arrays owned by each calling thread and reused from call to call: fresh pages for every call
# would cost more than some of the passes.
_scratch = threading.local()


def _weights(w, m):
    if w is not None:
        return _aligned(w, "C")
    ones = getattr(_scratch, "ones", None)
    if ones is None or ones.shape != (m,):
        ones = np.ones(m, dtype=np.float64)
        _scratch.ones = ones
    return ones


# -- the tasks that run where a block is; each returns only sums (or the block's E-step result to
#    be kept there) ---------------------------------------------------------------------------------

def prepare_task(x, model):
    """A block of the table as the fit holds it: in the fit's coordinates, float64, Fortran
    order (the library's layout)."""
    return standardise(x, model.centre, model.scale)


class BlockEStep:
    """A block's E-step: its first-pass sums and status, and its posteriors (and t weights), which
    stay where the block is for the second pass (and whose arrays the block's next E-step
    reuses)."""

    __slots__ = ("sums", "ier", "tau", "uwt")

    def __init__(self, sums, ier, tau, uwt):
        self.sums, self.ier, self.tau, self.uwt = sums, ier, tau, uwt

    def __getstate__(self):
        return (self.sums, self.ier, self.tau, self.uwt)

    def __setstate__(self, state):
        self.sums, self.ier, self.tau, self.uwt = state


def _buffer(name, shape):
    """A writable float64 Fortran array of this shape owned by the calling thread."""
    a = getattr(_scratch, name, None)
    if a is None or a.shape != shape:
        a = np.zeros(shape, dtype=np.float64, order="F")
        setattr(_scratch, name, a)
    return a


def _reusable(a, shape):
    return a is not None and a.shape == shape and a.flags.f_contiguous and a.flags.aligned \
        and a.flags.writeable and a.dtype == np.float64


def estep_task(z, w, params, model, previous=None, scratch=False):
    """mvbestep_ on one block z (in the fit's coordinates) with the parameters (mu, sigmainv,
    dets, prop). The posteriors (and t weights) go into the arrays of the block's previous E-step
    when given (it is no longer read), into the calling thread's scratch with scratch=True (for a
    result that is not kept), else into new arrays."""
    z = _aligned(z)
    m, g = z.shape[0], model.g
    mu, sigmainv, dets, prop = (_aligned(a) for a in params)
    dof = None if model.dof is None else _aligned(model.dof, "C")
    tau = uwt = None
    if scratch:
        tau, uwt = _buffer("tau", (m, g)), _buffer("uwt", (m, g))
    elif previous is not None and _reusable(previous.tau, (m, g)):
        tau = previous.tau
        if model.kind == 1 and _reusable(previous.uwt, (m, g)):
            uwt = previous.uwt
    r = raw.mvbestepx(z, mu=mu, sigmainv=sigmainv, dets=dets, prop=prop, dof=dof,
                      wt=_weights(w, m), kind=model.kind, floor=getattr(model, "floor", 0),
                      nthreads=_threads(model), tau=tau,
                      uwt=uwt if uwt is not None else (None if model.kind == 1 else
                                                       _buffer("unused", (m, g))))
    return BlockEStep(r.sums, r.ier, r.tau, r.uwt if model.kind == 1 else None)


def sums_of(e):
    """What of a block's E-step travels: its sums with its status in one vector (status last)."""
    return np.append(e.sums, float(e.ier))


def estep_sums_task(z, w, params, model):
    """The first pass of a block whose posteriors are not kept: its sums and status only."""
    return sums_of(estep_task(z, w, params, model, scratch=True))


def cov_task(z, e, mu, model):
    """mvbcov_ on one block with its kept E-step result e and the new means."""
    uwt = None if e.uwt is None else _aligned(e.uwt)
    r = raw.mvbcov(_aligned(z), tau=_aligned(e.tau), uwt=uwt, mu=_aligned(mu), kind=model.kind,
                   nthreads=_threads(model))
    if r.ier != 0:
        raise RuntimeError("mvbcov_ refused a block (status %d)" % r.ier)
    return r.covs


def estep_cov_task(z, w, params, mu, model):
    """The second pass of a block whose posteriors were not kept: the E-step again with the same
    parameters (the same posteriors, bit for bit), then mvbcov_."""
    return cov_task(z, estep_task(z, w, params, model, scratch=True), mu, model)


def evaluate_task(z, w, fitted, model):
    """mvpredict_ on one block z with the fitted parameters (mu, sigma, prop) of the fit's
    coordinates: [the block's log-likelihood (without weights mvpredict_'s own, the sum of the log
    densities of the rows of positive density in row order; with weights the exactly rounded sum
    of wt times those log densities), the unweighted log-likelihood and the same without the
    distance floor (for the floor's warning), rows the floor changed, rows of zero density,
    status]."""
    mu, sigma, prop = (_aligned(a) for a in fitted)
    z = _aligned(z)
    dof = None if model.dof is None else _aligned(model.dof, "C")
    iopt, _ = _layer.options(t=None if model.dof is None else 1,
                             floor=1 if getattr(model, "floor", 0) else None)
    r = raw.mvpredict(z, mu=mu, sigma=sigma, prop=prop, dof=dof, nthreads=_threads(model),
                      iopt=iopt)
    positive = np.isfinite(r.logdens)
    ll = r.loglik
    if w is not None:
        wt = np.asarray(w, dtype=np.float64)
        ll = math.fsum((wt[positive] * r.logdens[positive]).tolist())
    info = _layer.info_dict(r.info, r.rinfo)
    return np.array([ll, r.loglik, info["exact_loglik"], float(info["floored"]),
                     float(z.shape[0] - int(positive.sum())), float(r.ier)])


def holes_task(z, w, params, model):
    """mvbholes_ on one block z (in the fit's coordinates, NaN in the holes) with the parameters
    (mu, sigma, prop): its sums, then its status and where (row, column, component)."""
    z = _aligned(z)
    mu, sigma, prop = (_aligned(a) for a in params)
    r = raw.mvbholes(z, ncov=model.ncov, mu=mu, sigma=sigma, prop=prop, wt=_weights(w, z.shape[0]),
                     kind=model.kind)
    return np.concatenate([r.sums, [float(r.ier)], r.where.astype(np.float64)])


def _sum(v):
    """The sum of a contiguous float64 vector by numpy's pairwise summation: a fixed order for a
    given length (these sums only place the fit's coordinates; their bits must not depend on where
    they run, and they do not)."""
    return float(np.add.reduce(np.ascontiguousarray(v, dtype=np.float64)))


def check_task(x, w):
    """What the data checks and the coordinates need of one block: rows; the first non-finite
    value (row, column, 0-based; -1 when none); each column's minimum and maximum over the rows of
    positive weight; whether each pair of columns is equal on those rows; the first bad weight
    (row or -1); the total weight and its rows of positive weight; each column's weighted mean and
    sum of squared deviations about it."""
    x = np.asarray(x, dtype=np.float64)
    m, p = x.shape
    bad = ~np.isfinite(x)
    first = [-1, -1]
    if bad.any():
        first = [int(v) for v in np.argwhere(bad)[0]]
    if w is None:
        wt = np.ones(m)
        bad_w = -1
    else:
        wt = np.asarray(w, dtype=np.float64)
        badw = ~(np.isfinite(wt) & (wt >= 0))
        bad_w = int(np.argmax(badw)) if badw.any() else -1
    keep = wt > 0
    xs = x[keep] if not keep.all() else x
    lo, hi = np.full(p, np.inf), np.full(p, -np.inf)
    equal = np.ones((p, p), dtype=bool)
    total = _sum(wt[np.isfinite(wt)])
    mean, m2 = np.zeros(p), np.zeros(p)
    if xs.shape[0] and first[0] < 0 and bad_w < 0:
        lo, hi = xs.min(axis=0), xs.max(axis=0)
        columns = [np.ascontiguousarray(xs[:, k]) for k in range(p)]
        for a in range(p):
            for b in range(a):
                equal[a, b] = equal[b, a] = bool(np.array_equal(columns[a], columns[b]))
        ws = np.ascontiguousarray(wt[keep])
        for k in range(p):
            mean[k] = _sum(ws * columns[k]) / total
            d = columns[k] - mean[k]
            m2[k] = _sum(ws * (d * d))
    nan = bool(first[0] >= 0 and np.isnan(x[first[0], first[1]]))
    holes = None
    if nan or (first[0] >= 0 and np.isnan(x).any()):
        holes = _holes_check(x, wt, keep, bad_w)
    return {"rows": m, "nonfinite": first, "nan": nan, "min": lo, "max": hi, "equal": equal,
            "bad_weight": bad_w, "total": total, "positive": int(keep.sum()), "mean": mean,
            "m2": m2, "holes": holes}


def _holes_check(x, wt, keep, bad_w):
    """What a fit with holes needs of a block with NaN cells: the first infinite cell (row,
    column; -1 when none), the first row with nothing observed (-1), the missing cells and rows;
    over the rows of positive weight, each column's observed cells (count, minimum, maximum, their
    weight, weighted mean and sum of squared deviations about it) and whether two columns are
    equal, holes included."""
    m, p = x.shape
    inf = np.isinf(x)
    first_inf = [int(v) for v in np.argwhere(inf)[0]] if inf.any() else [-1, -1]
    hole = np.isnan(x)
    per_row = hole.sum(axis=1)
    empty = np.flatnonzero(per_row == p)
    out = {"infinite": first_inf, "empty_row": int(empty[0]) if empty.size else -1,
           "cells": int(per_row.sum()), "rows": int((per_row > 0).sum()),
           "count": np.zeros(p, dtype=np.int64), "min": np.full(p, np.inf),
           "max": np.full(p, -np.inf), "weight": np.zeros(p), "mean": np.zeros(p),
           "m2": np.zeros(p), "equal": np.ones((p, p), dtype=bool)}
    if first_inf[0] >= 0 or bad_w >= 0:
        return out
    xs, hs, ws = x[keep], hole[keep], wt[keep]
    columns = [np.ascontiguousarray(xs[:, k]) for k in range(p)]
    for a in range(p):
        for b in range(a):
            out["equal"][a, b] = out["equal"][b, a] = bool(
                np.array_equal(columns[a], columns[b], equal_nan=True))
    for k in range(p):
        seen = ~hs[:, k]
        v, w = np.ascontiguousarray(columns[k][seen]), np.ascontiguousarray(ws[seen])
        out["count"][k] = v.size
        if v.size == 0:
            continue
        out["min"][k], out["max"][k] = v.min(), v.max()
        sw = _running_sum(w)
        out["weight"][k] = sw
        out["mean"][k] = _running_sum(w * v) / sw
        d = v - out["mean"][k]
        out["m2"][k] = _running_sum(w * (d * d))
    return out


def _running_sum(v):
    """The sum of a vector in its order, from +0 (numpy's accumulate adds one term at a time):
    the order of the fitting workflow's sums, so that one block holding every row places the fit
    with holes in the workflow's very coordinates."""
    v = np.ascontiguousarray(v, dtype=np.float64)
    return float(np.add.accumulate(v)[-1]) if v.size else 0.0


def shift_task(z, w, log_scale):
    """The log-likelihood's change of units of a block with holes: the sum over its rows in row
    order of wt times the sum of log_scale over the row's observed coordinates (in column order),
    as the fitting workflow shifts a fit with holes back to data units."""
    observed = ~np.isnan(np.asarray(z))
    if observed.shape[0] == 0:
        return 0.0
    per_row = np.add.accumulate(np.where(observed, log_scale[None, :], 0.0), axis=1)[:, -1]
    if w is not None:
        per_row = np.asarray(w, dtype=np.float64) * per_row
    return _running_sum(per_row)


def _holes_view(c):
    """The statistics of a fit with holes of a block: its own when it has NaN cells, else those
    of its complete rows (every cell observed)."""
    if c["holes"] is not None:
        return c["holes"]
    p = c["mean"].shape[0]
    return {"infinite": [-1, -1], "empty_row": -1, "cells": 0, "rows": 0,
            "count": np.full(p, c["positive"], dtype=np.int64), "min": c["min"], "max": c["max"],
            "weight": np.full(p, c["total"] if c["positive"] else 0.0), "mean": c["mean"],
            "m2": c["m2"], "equal": c["equal"]}


# -- executors ---------------------------------------------------------------------------------------

class LocalBlocks:
    """Blocks of rows held in this process: ``blocks`` a list of 2-D arrays with the same columns,
    ``weights`` None or a list of 1-D arrays (one per block). The single-machine executor: the
    same fit as on a cluster with the same blocking, bit for bit."""

    def __init__(self, blocks, weights=None):
        self.blocks = [np.asarray(b) for b in blocks]
        if not self.blocks:
            raise ValueError("no blocks")
        self.weights = [None] * len(self.blocks) if weights is None else list(weights)
        if len(self.weights) != len(self.blocks):
            raise ValueError("one weight vector per block")
        self.sizes = [b.shape[0] for b in self.blocks]
        self.weighted = weights is not None
        self._z = self._kept = None

    @property
    def p(self):
        return self.blocks[0].shape[1]

    def check(self):
        return [check_task(x, w) for x, w in zip(self.blocks, self.weights)]

    def prepare(self, model):
        self._z = [prepare_task(x, model) for x in self.blocks]
        self._kept = [None] * len(self._z)

    def sample(self, rows, data=False):
        """The rows of the prepared table (with data=True of the blocks as given) with the given
        global indices (sorted), and their weights."""
        return _take_rows(self.blocks if data else self._z, self.weights, self.sizes, rows)

    def first_pass(self, params, model):
        self._kept = [estep_task(z, w, params, model, previous=e)
                      for z, w, e in zip(self._z, self.weights, self._kept)]
        return [sums_of(e) for e in self._kept]

    def second_pass(self, mu, model):
        return [cov_task(z, e, mu, model) for z, e in zip(self._z, self._kept)]

    def evaluate(self, fitted, model):
        return [evaluate_task(z, w, fitted, model) for z, w in zip(self._z, self.weights)]

    def holes_pass(self, params, model):
        return [holes_task(z, w, params, model) for z, w in zip(self._z, self.weights)]

    def shift(self, log_scale):
        return [shift_task(z, w, log_scale) for z, w in zip(self._z, self.weights)]

    def release(self):
        self._z = self._kept = None


def _take_rows(blocks, weights, sizes, rows):
    starts = np.concatenate([[0], np.cumsum(sizes)])
    xs, ws = [], []
    for b, (x, w) in enumerate(zip(blocks, weights)):
        sel = rows[(rows >= starts[b]) & (rows < starts[b + 1])] - starts[b]
        if sel.size:
            xs.append(np.asarray(x)[sel])
            ws.append(np.ones(sel.size) if w is None else np.asarray(w)[sel])
    return np.vstack(xs), np.concatenate(ws)


# -- the fit -----------------------------------------------------------------------------------------

def combine(parts):
    """The sums of the blocks added in block order: block 1's, then + block 2's, and so on, each
    element in IEEE double arithmetic."""
    total = np.array(parts[0], dtype=np.float64, copy=True)
    for s in parts[1:]:
        total += s
    return total


class BlockFit:
    """The result of ``fit``: the parameters in data units (``mu`` (g, p), ``sigma`` (g, p, p),
    ``prop`` (g,)); ``loglik``, the log-likelihood of the fitted parameters, as mvpredict_
    evaluates each block of the table in the fit's coordinates, added in block order, less the
    total weight times the sum of the log scales (a density in standardised units is the data's
    times the product of the scales); ``exact_loglik`` (the same without weights and without the
    E-step's distance floor), ``floored`` (rows the floor changed), ``status`` (0, or -101 when
    the floor changed the log-likelihood), ``iterations``, ``stop`` (what ended the EM: "limit",
    "converged", "aitken"), ``em_loglik`` (the EM's own last log-likelihood, in data units), the
    start (``start``: mvfit_'s fit of the sample in the fit's coordinates, a mvmix.raw.Mvfit, or
    None for a given start), ``n`` (rows), ``total_weight``, ``sizes`` (rows per block), the
    coordinates (``centre``, ``scale``: None in data units), ``notes`` (of the start's fit),
    ``sample_rows``, ``zero_density_rows``; ``missing_cells`` and ``missing_rows`` (the NaN
    cells and the rows holding one; with them the fit is the EM with holes, ``exact_loglik`` is
    ``loglik``, the observed-data log-likelihood, and ``restarted`` says whether the EM from the
    best start failed or collapsed and the sample's own fit started it again)."""

    def __init__(self, **kw):
        self.__dict__.update(kw)

    def __repr__(self):
        return ("BlockFit(g=%d, loglik=%.6f, iterations=%d, stop=%s, blocks=%d)"
                % (self.mu.shape[0], self.loglik, self.iterations, self.stop, len(self.sizes)))


def _check_data(checks, p, weighted, columns):
    offset = 0
    n = 0
    for c in checks:
        r, k = c["nonfinite"]
        if r >= 0:
            raise _layer.DataError("the data are not finite at row %d, %s"
                                   % (offset + r, _layer._column(k, columns)), 106, column=k)
        if weighted and c["bad_weight"] >= 0:
            raise ValueError("sample_weight must be finite and not negative: row %d"
                             % (offset + c["bad_weight"]))
        offset += c["rows"]
        n += c["rows"]
    lo = np.min([c["min"] for c in checks], axis=0)
    hi = np.max([c["max"] for c in checks], axis=0)
    total = 0.0
    for c in checks:
        total = total + c["total"]
    if not total > 0 or not math.isfinite(total):
        raise ValueError("the total weight of the rows must be positive and finite, got %r" % total)
    _refuse_degenerate_columns(lo, hi, [c["equal"] for c in checks], columns)
    rows = sum(c["positive"] for c in checks)
    return n, total, rows


def _refuse_degenerate_columns(lo, hi, equals, columns, count=None):
    """Refuses, column by column, one without an observed value (count: the observed cells of each
    column, when the data have holes) or constant (its least and largest value over the blocks, lo
    and hi); then a column equal to an earlier one (equals: each block's matrix of equal pairs)."""
    for k in range(len(lo)):
        if count is not None and count[k] == 0:
            raise _layer.DataError("%s has no observed value (every cell is NaN, over the rows of "
                                   "positive weight): drop it" % _layer._column(k, columns), 111,
                                   column=k)
        if lo[k] == hi[k]:
            raise _layer.DataError("%s is constant (over the rows of positive weight): a mixture "
                                   "cannot be fitted; drop it" % _layer._column(k, columns), 104,
                                   column=k)
    equal = np.logical_and.reduce(equals)
    for k in range(1, len(lo)):
        for j in range(k):
            if equal[k, j]:
                raise _layer.DataError("%s equals %s: a mixture cannot be fitted; drop one of them"
                                       % (_layer._column(k, columns), _layer._column(j, columns)),
                                       105, column=k)


def _sample_rows(n, count, seed):
    """count distinct row indices of 0..n-1 drawn by the seed, sorted (all rows when count >= n)."""
    if count >= n:
        return np.arange(n, dtype=np.int64)
    rng = np.random.default_rng(seed)
    return np.sort(rng.choice(n, size=count, replace=False)).astype(np.int64)


def _scales(checks):
    """The weighted mean and standard deviation of every column over all rows: the blocks' means
    and sums of squared deviations merged in block order (the pairwise update of Chan, Golub and
    LeVeque); a standard deviation that is not positive and finite is 1."""
    w, mean, m2 = 0.0, None, None
    for c in checks:
        wb = c["total"]
        if not wb > 0:
            continue
        if mean is None:
            w, mean, m2 = wb, c["mean"].copy(), c["m2"].copy()
            continue
        delta = c["mean"] - mean
        merged = w + wb
        mean = mean + delta * (wb / merged)
        m2 = m2 + c["m2"] + delta * delta * (w * wb / merged)
        w = merged
    sd = np.sqrt(m2 / w)
    sd = np.where(np.isfinite(sd) & (sd > 0), sd, 1.0)
    return np.where(np.isfinite(mean), mean, 0.0), sd


def _to_fit(mu, sigma, centre, scale):
    if centre is None:
        return np.asfortranarray(mu), np.asfortranarray(sigma)
    mz = (mu - centre) / scale
    sz = sigma / (scale[None, :, None] * scale[None, None, :])
    return np.asfortranarray(mz), np.asfortranarray(sz)


def _to_data(mu, sigma, centre, scale):
    """As the fitting workflow maps its standardised fit back: mu = m + s z, sigma(r,c) =
    (s_r s_c) sigma_z(r,c)."""
    if centre is None:
        return np.asfortranarray(mu.copy()), np.asfortranarray(sigma.copy())
    mo = centre[None, :] + scale[None, :] * mu
    so = (scale[None, :, None] * scale[None, None, :]) * sigma
    return np.asfortranarray(mo), np.asfortranarray(so)


def _collapsed(sigma, prop, unit, rows, ncov, reg=0.0):
    """The first collapsed component (1-based) by the fitting workflow's screening (mvbscreen_:
    sigma in the fit's coordinates, unit each variable's unit there in standard deviations of the
    data, reg the covariance floor), or 0."""
    r = raw.mvbscreen(np.asfortranarray(sigma, dtype=np.float64),
                      np.ascontiguousarray(prop, dtype=np.float64),
                      np.ascontiguousarray(unit, dtype=np.float64), float(rows), ncov=ncov,
                      reg=float(reg))
    if r.ier != 0:
        raise ValueError("mvbscreen_ refused the fitted parameters (status %d)" % r.ier)
    return r.component


def criteria(g, loglik, n, p, ncov):
    """AIC and BIC as the fitting workflow forms them (mvncriteria_), for any number of rows n."""
    c = raw.mvncriteria(g, p, ncov, loglik, n)
    if c.ier != 0:
        raise ValueError("mvncriteria_ refused g = %d, p = %d, ncov = %d, n = %d" % (g, p, ncov, n))
    return c.aic, c.bic


def fit(blocks, g, ncov=2, *, dof=None, reg_covar=0.0, tol=1e-8, max_iter=1000, n_init=20, seed=0,
        sample_rows=DEFAULT_SAMPLE_ROWS, coordinates="standardised", aitken=False, threads=0,
        sample_threads=None, start=None, columns=None, on_iteration=None, floor=False):
    """Fit a g-component mixture (covariance model ncov: 1..16 as in mvmix.h, or a model's name
    such as 'VEV'; every model's M-step is formed from the same sums of the passes; t components
    with the degrees of freedom dof when given) to the rows of an executor's blocks.

    tol, max_iter: the final EM's relative tolerance over 10 iterations and its iteration limit
    (at most 1000), as loop_ takes them; aitken: loop_'s Aitken rule. n_init, seed, sample_rows:
    the starts (mvfit_ on a sample of rows drawn by the seed; ``start=(mu, sigma, prop)`` in data
    units replaces them). coordinates: "standardised" (each variable centred and scaled by its
    weighted mean and standard deviation over all rows) or "data". reg_covar: the covariance
    floor (data units) of every M-step. threads: the library's threads in each block call (0: on
    a worker of a cluster its thread count, else the library's setting); sample_threads: mvfit_'s
    threads for the sample (None: every core here). on_iteration(iteration, loglik): called after
    every combined E-step (for progress, and for tests). floor: every E-step (of the sample's
    search, of the EM over the blocks and of the evaluation) under estep_'s distance floor, the
    numbers of mvbestep_ and loop_; by default the exact log densities, as mvfit_ evaluates them.
    The screening, the criteria and the floor's warning are the library's (mvbscreen_, mvncriteria_,
    mvbfloor_). Returns a BlockFit."""
    g = _layer.integer("n_components", g, 1)
    if isinstance(ncov, str):
        ncov = _models.ncov_of(ncov)
    if ncov not in range(1, 17):
        raise ValueError("ncov must be 1..16 or a model's name (mvmix.models.MODELS), got %r"
                         % (ncov,))
    if coordinates not in ("standardised", "data"):
        raise ValueError("coordinates must be 'standardised' or 'data', got %r" % (coordinates,))
    max_iter = _layer.integer("max_iter", max_iter, 1, 1000)
    tol = _layer.positive_real("tol", tol)
    reg_covar = _layer.positive_real("reg_covar", reg_covar, allow_zero=True)
    p = blocks.p
    dof = _layer.dof_vector(dof, g)
    if dof is not None:
        dof = np.minimum(dof, _layer.limits().dofmax)

    checks = blocks.check()
    if any(c.get("holes") is not None for c in checks):
        return _fit_holes(blocks, checks, g, ncov, dof=dof, reg_covar=reg_covar, tol=tol,
                          max_iter=max_iter, n_init=n_init, seed=seed, sample_rows=sample_rows,
                          coordinates=coordinates, aitken=aitken, threads=threads,
                          sample_threads=sample_threads, start=start, columns=columns,
                          on_iteration=on_iteration)
    n, total_weight, positive_rows = _check_data(checks, p, blocks.weighted, columns)
    if n < g:
        raise ValueError("Expected n_samples >= n_components but got n_components = %d, "
                         "n_samples = %d" % (g, n))
    mean, sd = _scales(checks)
    own_sd = sd
    if not _models.scale_invariant(ncov):
        # The models whose form a scaling of single variables breaks are fitted, as by the fitting
        # workflow, with every variable divided by one common scale, the largest deviation.
        sd = np.full_like(sd, sd.max())
    centre, scale = (mean, sd) if coordinates == "standardised" else (None, None)
    model = BlockModel(p, g, ncov, dof=dof, centre=centre, scale=scale, threads=threads,
                       floor=floor)
    reg = np.zeros(p)
    if reg_covar > 0:
        reg = np.full(p, reg_covar) if scale is None else reg_covar / (scale * scale)

    try:
        blocks.prepare(model)
        # The starting values: the fitting workflow on a sample of rows, in the fit's coordinates.
        notes = _layer.Notes.empty()
        start_fit = None
        if start is None:
            rows = _sample_rows(n, int(sample_rows), seed)
            zs, ws = blocks.sample(rows)
            zs = np.asfortranarray(zs, dtype=np.float64)
            ws = np.ascontiguousarray(ws, dtype=np.float64)
            iopt, ropt = _layer.options(starts=n_init, max_iter=max_iter, tol=tol,
                                        reg_covar=None, t=None if dof is None else 1,
                                        weights=1 if blocks.weighted else None,
                                        floor=1 if floor else None)
            r, notes = _layer.run_fit(zs, g, ncov, wt=ws if blocks.weighted else None,
                                      known=None, dof=dof, seed=int(seed),
                                      nthreads=_layer.default_threads() if sample_threads is None
                                      else int(sample_threads), iopt=iopt, ropt=ropt)
            try:
                _layer.check_status("mvfit_", r, notes, columns=columns)
            except _layer.FitError as e:
                raise type(e)("the starting fit on a sample of %d rows: %s" % (zs.shape[0], e),
                              e.status, e.info, e.notes) from None
            mu, sigma, prop = np.asfortranarray(r.mu), np.asfortranarray(r.sigma), r.prop.copy()
            start_fit = r
            sampled = zs.shape[0]
        else:
            mu, sigma = _to_fit(*(np.asarray(a, dtype=np.float64) for a in start[:2]), centre,
                                scale)
            prop = np.ascontiguousarray(start[2], dtype=np.float64)
            sampled = 0
        # The starting matrices have the model's form already: the models beyond the four
        # structures invert each component's own (invrt_'s structure 2).
        inv = raw.invrt(np.asfortranarray(sigma), ncov=ncov if ncov <= 4 else 2)
        if inv.ier > 0:
            raise BlockFitError("the starting covariance matrices cannot be inverted (status %d)"
                                % inv.ier, inv.ier)
        sigmainv, dets = inv.sigmainv, inv.dets

        # The EM, as loop_ runs it, with every pass over the rows on the blocks.
        llhist, linf, ratio = np.full(1000, np.nan), np.zeros(1000), 0.0
        nsums = raw.block_sums_size(g, p)
        it, stop, loglik, failure = 1, 0, math.nan, 0
        while True:
            params = (mu, sigmainv, dets, prop)
            parts = blocks.first_pass(params, model)
            bad = [int(s[nsums]) for s in parts if int(s[nsums]) > 0]
            if bad:
                failure = bad[0]
                break
            total = combine([s[:nsums] for s in parts])
            llhist[it - 1] = total[0]
            if on_iteration is not None:
                on_iteration(it, float(total[0]))
            st = raw.mvbstop(it, tol=tol, limit=max_iter, llhist=llhist, linf=linf, ratio=ratio,
                             aitken=1 if aitken else 0)
            ratio, loglik, stop = st.ratio, st.loglik, st.stop
            if stop != 0:
                break
            means = raw.mvbmeans(total, p=p, g=g)
            if means.ier > 0:
                failure = means.ier
                break
            covs = combine(blocks.second_pass(means.mu, model))
            par = raw.mvbparams(total, covs, ncov=ncov, reg=reg)
            mu, prop = means.mu, means.prop
            if par.ier > 0:
                failure = par.ier
                break
            sigma, sigmainv, dets = par.sigma, par.sigmainv, par.dets
            it += 1
        if failure:
            raise BlockFitError("the EM over the blocks stopped at iteration %d: %s (status %d)"
                                % (it, _STATUS_TEXT.get(failure, "a step failed"), failure),
                                failure, {"iterations": it, "em_status": failure}, notes)

        # The screening of the fitting workflow, in standard deviations of the data.
        unit = own_sd / scale if scale is not None else own_sd
        collapsed = _collapsed(sigma, prop, unit, positive_rows, ncov, reg_covar)
        if collapsed:
            raise BlockFitError("the EM over the blocks collapsed component %d (a component on a "
                                "few tied or collinear rows: its likelihood is unbounded)"
                                % collapsed, 103, {"component": collapsed, "iterations": it}, notes)

        # The fitted parameters evaluated on every block (in the fit's coordinates: a log density
        # there is the data's plus the sum of log scale_k).
        fitted = (np.asfortranarray(mu), np.asfortranarray(sigma), np.ascontiguousarray(prop))
        ev = blocks.evaluate(fitted, model)
    finally:
        blocks.release()
    if any(int(e[5]) > 0 for e in ev):
        bad = next(int(e[5]) for e in ev if int(e[5]) > 0)
        raise BlockFitError("the fitted parameters cannot be evaluated (mvpredict_ status %d)"
                            % bad, bad, {"em_status": bad}, notes)
    shift = 0.0 if scale is None else float(np.log(scale).sum())
    ll = combine([e[:1] for e in ev])[0] - total_weight * shift
    plain = combine([e[1:2] for e in ev])[0]
    exact = combine([e[2:3] for e in ev])[0]
    floored = int(sum(e[3] for e in ev))
    # The fitting workflow's warning: the floor moved the log-likelihood by more than this.
    status = raw.mvbfloor(plain, exact)
    exact = exact - n * shift
    mu_d, sigma_d = _to_data(np.asarray(mu), np.asarray(sigma), centre, scale)
    aic, bic = criteria(g, ll, n, p, ncov)
    stop_names = {1: "limit", 2: "converged", 3: "aitken"}
    return BlockFit(mu=mu_d, sigma=sigma_d, prop=fitted[2].copy(), loglik=float(ll),
                    exact_loglik=float(exact), floored=floored, status=status, iterations=it,
                    stop=stop_names.get(stop, str(stop)),
                    em_loglik=float(loglik - total_weight * shift), aic=aic, bic=bic,
                    start=start_fit, n=n, total_weight=total_weight, sizes=list(blocks.sizes),
                    centre=centre, scale=scale, notes=notes, sample_rows=sampled,
                    zero_density_rows=int(sum(e[4] for e in ev)), missing_cells=0,
                    missing_rows=0, restarted=False)


# -- the fit of data with missing cells ---------------------------------------------------------------

def _check_data_holes(checks, p, weighted, columns):
    """The checks of data with holes in the fitting workflow's order: an infinite cell (106), a
    bad weight, a row with nothing observed (110), a column with nothing observed (111), a
    constant column (104), a column equal to an earlier one, holes included (105). Returns the
    rows, the total weight, the rows of positive weight, the missing cells and rows and every
    block's statistics."""
    views = [_holes_view(c) for c in checks]
    offset = 0
    for c, h in zip(checks, views):
        r, k = h["infinite"] if c["holes"] is not None else c["nonfinite"]
        if r >= 0:
            raise _layer.DataError("the data are not finite at row %d, %s"
                                   % (offset + r, _layer._column(k, columns)), 106, column=k)
        if weighted and c["bad_weight"] >= 0:
            raise ValueError("sample_weight must be finite and not negative: row %d"
                             % (offset + c["bad_weight"]))
        offset += c["rows"]
    offset = 0
    for c, h in zip(checks, views):
        if h["empty_row"] >= 0:
            raise _layer.DataError("row %d has no observed value (every cell is NaN): drop it"
                                   % (offset + h["empty_row"]), 110, column=None)
        offset += c["rows"]
    total = 0.0
    for c in checks:
        total = total + c["total"]
    if not total > 0 or not math.isfinite(total):
        raise ValueError("the total weight of the rows must be positive and finite, got %r" % total)
    count = np.sum([h["count"] for h in views], axis=0)
    lo = np.min([h["min"] for h in views], axis=0)
    hi = np.max([h["max"] for h in views], axis=0)
    _refuse_degenerate_columns(lo, hi, [h["equal"] for h in views], columns, count)
    n = sum(c["rows"] for c in checks)
    rows = sum(c["positive"] for c in checks)
    cells = sum(h["cells"] for h in views)
    missing_rows = sum(h["rows"] for h in views)
    return n, total, rows, cells, missing_rows, views


def _observed_scales(views):
    """Each column's weighted mean and standard deviation over its observed cells: the blocks'
    moments merged in block order, column by column (as _scales); a standard deviation that is
    not positive and finite is 1. Also each column's observed weight."""
    p = views[0]["mean"].shape[0]
    mean, sd, weight = np.zeros(p), np.ones(p), np.zeros(p)
    for k in range(p):
        w, mk, m2 = 0.0, None, None
        for h in views:
            wb = float(h["weight"][k])
            if not wb > 0:
                continue
            if mk is None:
                w, mk, m2 = wb, float(h["mean"][k]), float(h["m2"][k])
                continue
            delta = float(h["mean"][k]) - mk
            merged = w + wb
            mk = mk + delta * (wb / merged)
            m2 = m2 + float(h["m2"][k]) + delta * delta * (w * wb / merged)
            w = merged
        weight[k] = w
        if mk is None:
            continue
        s = math.sqrt(m2 / w)
        mean[k] = mk if math.isfinite(mk) else 0.0
        sd[k] = s if math.isfinite(s) and s > 0 else 1.0
    return mean, sd, weight


_HOLES_STATUS_TEXT = {
    2: "the covariance matrix of component %(component)d is not positive definite to working "
       "precision",
    6: "a sum is not finite (a row of density 0, or an overflow)",
    22: "a component lost all its weight",
}


def _em_holes(blocks, model, mu, sigma, prop, *, tol, max_iter, aitken, reg, on_iteration):
    """The EM with holes over the blocks from mu, sigma, prop (the fit's coordinates), as loop_'s
    stopping rules decide: (failure status or 0, where, iterations, stop, the last pass's
    log-likelihood, mvbstop_'s, mu, sigma, prop)."""
    g, p = model.g, model.p
    llhist, linf, ratio = np.full(1000, np.nan), np.zeros(1000), 0.0
    nsums = raw.block_holes_sums_size(g, p)
    it, stop, loglik, last = 1, 0, math.nan, math.nan
    while True:
        parts = blocks.holes_pass((mu, sigma, prop), model)
        bad = [s for s in parts if int(s[nsums]) > 0]
        if bad:
            return (int(bad[0][nsums]), [int(v) for v in bad[0][nsums + 1:]], it, stop, last,
                    loglik, mu, sigma, prop)
        total = combine([s[:nsums] for s in parts])
        last = float(total[0])
        llhist[it - 1] = total[0]
        if on_iteration is not None:
            on_iteration(it, last)
        st = raw.mvbstop(it, tol=tol, limit=max_iter, llhist=llhist, linf=linf, ratio=ratio,
                         aitken=1 if aitken else 0)
        ratio, loglik, stop = st.ratio, st.loglik, st.stop
        if stop != 0:
            return 0, [0, 0, 0], it, stop, last, loglik, mu, sigma, prop
        par = raw.mvbholesparams(total, p=p, g=g, ncov=model.ncov, mu0=np.asfortranarray(mu),
                                 reg=reg)
        if par.ier > 0:
            return par.ier, [0, 0, 0], it, stop, last, loglik, mu, sigma, prop
        mu, sigma, prop = par.mu, par.sigma, par.prop
        it += 1


_HOLES_STATUS_TEXT = {
    2: "the covariance matrix of component %(component)d is not positive definite to working "
       "precision",
    6: "a sum is not finite (a row of density 0, or an overflow)",
    22: "a component lost all its weight",
}


def _fit_holes(blocks, checks, g, ncov, *, dof, reg_covar, tol, max_iter, n_init, seed,
               sample_rows, coordinates, aitken, threads, sample_threads, start, columns,
               on_iteration):
    """fit() of data with NaN cells (normal components): the EM with holes of the library over the
    blocks (mvbholes_ on every block, the sums added in block order, mvbstop_, mvbholesparams_),
    one pass over the rows an iteration. The starts are the fitting workflow's search with holes
    on the sample (mvfit_ with MVMIX_IOPT_MISSING and a final EM of one iteration: the best start
    as it is), in the fit's coordinates; the EM over the blocks is that search's final EM. With one
    block holding every row and a sample of every row, this is mvfit_'s fit with holes bit for
    bit. When the EM from the best start fails or collapses a component, the sample's own fit
    with holes (whose final EM goes on to the next starts, as mvfit_ does) starts it again."""
    p = blocks.p
    if dof is not None:
        raise ValueError("t components (dof) are not fitted with missing values (NaN cells): fit "
                         "normal components (dof=None), or drop or fill the incomplete rows")
    n, total_weight, positive_rows, cells, missing_rows, views = _check_data_holes(
        checks, p, blocks.weighted, columns)
    if n < g:
        raise ValueError("Expected n_samples >= n_components but got n_components = %d, "
                         "n_samples = %d" % (g, n))
    mean, sd, _ = _observed_scales(views)
    own_sd = sd
    if not _models.scale_invariant(ncov):
        # As for complete rows: one common scale, the largest observed deviation.
        sd = np.full_like(sd, sd.max())
    centre, scale = (mean, sd) if coordinates == "standardised" else (None, None)
    model = BlockModel(p, g, ncov, centre=centre, scale=scale, threads=threads)
    reg = np.zeros(p)
    if reg_covar > 0:
        reg = np.full(p, reg_covar) if scale is None else reg_covar / (scale * scale)
    # A variable's unit in the fit in its own deviations, for the collapse rule.
    unit = own_sd / scale if scale is not None else own_sd

    # The sample's search runs in the fit's coordinates (scale 1 of mvfit_, on the rows of the
    # fit's table) and the best start is the EM's start as it is. A floor in standardised
    # coordinates differs from variable to variable, which mvfit_ takes only in its own
    # coordinates: then the sample is read from the data and searched in mvfit_'s standardised
    # coordinates (those of the fit, for a sample of every row), with the floor in data units.
    from_data = reg_covar > 0 and scale is not None

    def sample_fit(zs, ws, final_iterations):
        iopt, ropt = _layer.options(starts=n_init, max_iter=final_iterations, tol=tol,
                                    scale=2 if from_data else 1, missing=1,
                                    reg_covar=reg_covar if reg_covar > 0 else None,
                                    weights=1 if blocks.weighted else None)
        r, notes = _layer.run_fit(zs, g, ncov, wt=ws if blocks.weighted else None, known=None,
                                  dof=None, seed=int(seed),
                                  nthreads=_layer.default_threads() if sample_threads is None
                                  else int(sample_threads), iopt=iopt, ropt=ropt)
        try:
            _layer.check_status("mvfit_", r, notes, columns=columns)
        except _layer.FitError as e:
            raise type(e)("the starts on a sample of %d rows: %s%s"
                          % (zs.shape[0], e, " (a larger sample_rows gives the sample more "
                             "observed cells)" if e.status in (104, 105, 111) else ""),
                          e.status, e.info, e.notes) from None
        except ValueError as e:
            raise ValueError("the starts on a sample of %d rows: %s" % (zs.shape[0], e)) from None
        return r, notes

    def sample_start(r):
        if from_data:
            mu, sigma = _to_fit(np.asarray(r.mu), np.asarray(r.sigma), centre, scale)
        else:
            mu, sigma = np.asfortranarray(r.mu), np.asfortranarray(r.sigma)
        return mu, sigma, r.prop.copy()

    restarted = False
    try:
        blocks.prepare(model)
        notes = _layer.Notes.empty()
        start_fit = None
        if start is None:
            rows = _sample_rows(n, int(sample_rows), seed)
            zs, ws = blocks.sample(rows, data=True) if from_data else blocks.sample(rows)
            zs = np.asfortranarray(zs, dtype=np.float64)
            ws = np.ascontiguousarray(ws, dtype=np.float64)
            start_fit, notes = sample_fit(zs, ws, 1)
            mu, sigma, prop = sample_start(start_fit)
            sampled = zs.shape[0]
        else:
            mu, sigma = _to_fit(*(np.asarray(a, dtype=np.float64) for a in start[:2]), centre,
                                scale)
            prop = np.ascontiguousarray(start[2], dtype=np.float64)
            sampled = 0
        options = dict(tol=tol, max_iter=max_iter, aitken=aitken, reg=reg,
                       on_iteration=on_iteration)
        while True:
            failure, where, it, stop, last, loglik, mu, sigma, prop = _em_holes(
                blocks, model, mu, sigma, prop, **options)
            # The screening of the fit with holes: the structure's rule whatever the floor.
            collapsed = 0 if failure else _collapsed(sigma, prop, unit, positive_rows, ncov)
            if not (failure or collapsed) or start is not None or restarted:
                break
            restarted = True
            start_fit, notes = sample_fit(zs, ws, max_iter)
            mu, sigma, prop = sample_start(start_fit)
        shift = 0.0
        if scale is not None and not failure:
            for v in blocks.shift(np.log(scale)):
                shift = shift + v
    finally:
        blocks.release()
    if failure:
        text = _HOLES_STATUS_TEXT.get(failure, "a step failed") % {"component": where[2]}
        raise BlockFitError("the EM with holes over the blocks stopped at iteration %d: %s "
                            "(status %d)" % (it, text, failure), failure,
                            {"iterations": it, "em_status": failure, "component": where[2]},
                            notes)
    if collapsed:
        raise BlockFitError("the EM with holes over the blocks collapsed component %d (a "
                            "component on a few tied or collinear rows: its likelihood is "
                            "unbounded)" % collapsed, 103,
                            {"component": collapsed, "iterations": it}, notes)
    # A row's density in the fit's coordinates is the data's times the scales of its observed
    # coordinates.
    ll = last - shift
    mu_d, sigma_d = _to_data(np.asarray(mu), np.asarray(sigma), centre, scale)
    aic, bic = criteria(g, ll, n, p, ncov)
    stop_names = {1: "limit", 2: "converged", 3: "aitken"}
    return BlockFit(mu=mu_d, sigma=sigma_d, prop=np.ascontiguousarray(prop).copy(),
                    loglik=float(ll), exact_loglik=float(ll), floored=0, status=0,
                    iterations=it, stop=stop_names.get(stop, str(stop)),
                    em_loglik=float(loglik - shift), aic=aic, bic=bic, start=start_fit, n=n,
                    total_weight=total_weight, sizes=list(blocks.sizes), centre=centre,
                    scale=scale, notes=notes, sample_rows=sampled, zero_density_rows=0,
                    missing_cells=cells, missing_rows=missing_rows, restarted=restarted)
