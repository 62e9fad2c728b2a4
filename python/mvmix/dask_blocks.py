"""Fitting a Dask array on its cluster, with only sums crossing the network.

``fit(X, g, ...)`` fits the rows of a ``dask.array`` X (rows in chunks, every column in one chunk)
by the EM over blocks of mvmix.blocks: the blocks are X's row chunks, in order. Each pass over the
rows runs as one task per chunk on the worker that holds the chunk (the scheduler places a task
with its data); a task returns only sums, 2 + 2g + gp numbers after the E-step and g p p after the
covariance pass, and the client adds them in chunk order (NaN cells are missing values, fitted by
the EM with holes over the chunks: one pass an iteration, 2 + g + gp + gp^2 numbers per chunk). The
fit therefore depends on the
chunking only: the same chunks give the same bits on 1 or 100 workers, and in this process
(``mvmix.blocks.LocalBlocks`` over the same blocks). The cluster is the one of the current
``distributed`` client (``distributed.Client(address)``: any cluster, one machine or many); without
a client Dask's local scheduler runs the tasks in this process.

For the fit the workers hold the table in the fit's coordinates (standardised, float64, in the
library's column-major layout), computed once from X's chunks where they are; X itself is read
twice (by the data checks, then for that table) and not held, so a lazy X (chunks generated or read
from files on the workers) costs its chunks once in memory. The posteriors of every chunk are kept
where the chunk is from one E-step to the next only with ``posteriors="keep"`` (g numbers per row,
and for t components 2g: faster, but a worker then holds its chunks and their posteriors); by
default (``posteriors="recompute"``) nothing is kept and the covariance pass runs the E-step of its
chunk again (the same posteriors bit for bit), so a worker's peak memory is its chunks plus a small
constant.

A lost worker is the engine's business: its tasks run again elsewhere and its chunks are computed
again from X's graph. Every task is deterministic, so the retried fit is the same fit. (A kept
E-step result that the engine recomputes is a new array; the bits are the same.)

A cluster with no worker left cannot run the fit, and the engine would wait for one forever: while
the fit waits for a pass over the rows, the cluster's running workers are counted (about twice a
second, and at most every quarter of the timeout), and once none has been running for
``worker_timeout`` seconds in a row (default ``WORKER_TIMEOUT``, 60 s; the argument of ``fit``, the
module's value for ``GaussianMixture.fit`` of a Dask array) the fit stops with ``NoWorkersError``,
after cancelling its tasks. A worker that joins within that time (a cluster that scales up, a
worker restarted by its nanny) lets the fit go on. ``worker_timeout=math.inf`` waits without
limit.
Without a distributed client nothing is watched (Dask's local scheduler always has this process).
"""

import time

import numpy as np

from . import blocks as _blocks

__all__ = ["DaskBlocks", "NoWorkersError", "WORKER_TIMEOUT", "fit", "is_dask_array",
           "predict_blocks"]

# Seconds a pass of the fit waits while the cluster has no running worker before it gives up.
WORKER_TIMEOUT = 60.0


class NoWorkersError(RuntimeError):
    """The Dask cluster had no running worker for ``timeout`` seconds while the fit waited for
    its tasks (``address`` is the scheduler's)."""

    def __init__(self, message, address=None, timeout=None):
        super().__init__(message)
        self.address = address
        self.timeout = timeout


def _worker_timeout(value):
    """The timeout in seconds (None for no limit) of a worker_timeout argument (None: the
    module's WORKER_TIMEOUT)."""
    if value is None:
        value = WORKER_TIMEOUT
    if isinstance(value, bool) or not isinstance(value, (int, float, np.integer, np.floating)) \
            or np.isnan(value) or value <= 0:
        raise ValueError("worker_timeout must be a positive number of seconds (math.inf: no "
                         "limit) or None (WORKER_TIMEOUT), got %r" % (value,))
    return None if np.isinf(value) else float(value)


def _client():
    """The current distributed client (the one dask.compute uses), or None."""
    import dask
    if dask.config.get("scheduler", None) not in (None, "dask.distributed", "distributed"):
        return None
    try:
        from distributed import default_client
    except ImportError:
        return None
    try:
        return default_client()
    except ValueError:
        return None


def _running_workers(client):
    workers = client.scheduler_info().get("workers", {})
    return sum(1 for w in workers.values() if w.get("status", "running") == "running")


def _gather(client, futures, timeout):
    """The results of futures, in order, waiting while the cluster has running workers and at
    most ``timeout`` seconds in a row while it has none."""
    from distributed import wait
    poll = 0.5 if timeout is None else min(0.5, timeout / 4.0)
    idle_since = None
    try:
        while True:
            try:
                wait(futures, timeout=poll)
                return client.gather(futures)
            except TimeoutError:
                pass
            if timeout is None:
                continue
            now = time.monotonic()
            if _running_workers(client) > 0:
                idle_since = None
            elif idle_since is None:
                idle_since = now
            elif now - idle_since >= timeout:
                address = getattr(client.scheduler, "address", None)
                raise NoWorkersError(
                    "the Dask cluster%s has had no running worker for %.3g s while the fit waited "
                    "for %d task%s: the fit is stopped (start workers, or give a larger "
                    "worker_timeout; mvmix.dask_blocks.WORKER_TIMEOUT is %.3g s)"
                    % (" at %s" % address if address else "", now - idle_since, len(futures),
                       "" if len(futures) == 1 else "s", WORKER_TIMEOUT), address, timeout)
    except BaseException:
        client.cancel(futures)
        raise


def is_dask_array(x):
    """Whether x is a dask.array.Array (without importing Dask for anything else)."""
    if not (type(x).__module__ or "").startswith("dask."):
        return False
    import dask.array as da
    return isinstance(x, da.Array)


def _check_array(X, name="X"):
    import dask.array as da
    if not isinstance(X, da.Array):
        raise TypeError("%s must be a dask.array.Array" % name)
    if X.ndim != 2:
        raise ValueError("%s must be a 2-D array (n observations by p variables), got %d "
                         "dimension%s" % (name, X.ndim, "" if X.ndim == 1 else "s"))
    if any(np.isnan(c) for c in X.chunks[0]) or any(np.isnan(c) for c in X.chunks[1]):
        raise ValueError("%s has chunks of unknown size: call %s.compute_chunk_sizes() first"
                         % (name, name))
    if len(X.chunks[1]) != 1:
        raise ValueError("the columns of %s are split over %d chunks (%s); every row must be in one "
                         "chunk: %s.rechunk({1: -1})" % (name, len(X.chunks[1]), X.chunks[1], name))
    if X.dtype.kind not in "iuf":
        raise ValueError("%s must be numeric (integers or reals), got dtype %s" % (name, X.dtype))
    if X.shape[0] == 0 or X.shape[1] == 0:
        raise ValueError("%s must have at least one observation and one variable, got shape %s"
                         % (name, X.shape))


def _take(x, w, sel):
    x = np.asarray(x)[sel]
    return x, (np.ones(len(sel)) if w is None else np.asarray(w, dtype=np.float64)[sel])


class DaskBlocks:
    """The row chunks of a Dask array as the blocks of mvmix.blocks.fit (and of the weights, a
    1-D Dask or numpy array of the same rows, chunked as X's rows when it is not already).

    The checks read X's chunks once; then the table in the fit's coordinates (float64, Fortran
    order) is computed from them and persisted on the workers for the fit, and every later pass
    reads that. X itself is not held: a lazy X is computed twice and released, a persisted X stays
    as the caller holds it (beside the fit's table)."""

    def __init__(self, X, sample_weight=None, posteriors="recompute", worker_timeout=None):
        import dask
        import dask.array as da
        _check_array(X)
        self.worker_timeout = _worker_timeout(worker_timeout)
        if posteriors not in ("keep", "recompute"):
            raise ValueError("posteriors must be 'keep' or 'recompute', got %r" % (posteriors,))
        self.keep = posteriors == "keep"
        self.sizes = [int(c) for c in X.chunks[0]]
        self._x = X.to_delayed().ravel().tolist()
        self.weighted = sample_weight is not None
        self._w = [None] * len(self._x)
        if sample_weight is not None:
            w = sample_weight
            if not isinstance(w, da.Array):
                w = np.asarray(w, dtype=np.float64)
                if w.shape != (X.shape[0],):
                    raise ValueError("sample_weight must have shape (%d,), got %s"
                                     % (X.shape[0], w.shape))
                w = da.from_array(w, chunks=(tuple(self.sizes),))
            if w.ndim != 1 or w.shape[0] != X.shape[0]:
                raise ValueError("sample_weight must have shape (%d,), got %s" % (X.shape[0], w.shape))
            if tuple(w.chunks[0]) != tuple(self.sizes):
                w = w.rechunk((tuple(self.sizes),))
            self._w = list(dask.persist(*w.astype(np.float64).to_delayed().ravel().tolist()))
        self._p = int(X.shape[1])
        self._dask = dask
        self._z = self._kept = self._params = None

    @property
    def p(self):
        return self._p

    def _compute(self, tasks):
        """The results of delayed tasks, in order: on the current distributed client, watched
        for a cluster without workers; else dask.compute."""
        client = _client()
        if client is None:
            return list(self._dask.compute(*tasks))
        return list(_gather(client, client.compute(list(tasks)), self.worker_timeout))

    def _run(self, fn, blocks, *args):
        d = self._dask.delayed
        return self._compute([d(fn, pure=False)(x, w, *args) for x, w in zip(blocks, self._w)])

    def check(self):
        return self._run(_blocks.check_task, self._x)

    def prepare(self, model):
        d = self._dask.delayed
        self._z = list(self._dask.persist(*[d(_blocks.prepare_task, pure=False)(x, model)
                                            for x in self._x]))
        self._kept = [None] * len(self._z)

    def sample(self, rows, data=False):
        """The rows with these global indices (sorted) of the fit's table, or with data=True of
        X itself (its chunks that hold them read again), and their weights."""
        d = self._dask.delayed
        starts = np.concatenate([[0], np.cumsum(self.sizes)])
        tasks = []
        for b, (z, w) in enumerate(zip(self._x if data else self._z, self._w)):
            sel = rows[(rows >= starts[b]) & (rows < starts[b + 1])] - starts[b]
            if sel.size:
                tasks.append(d(_take, pure=False)(z, w, sel))
        parts = self._compute(tasks)
        return np.vstack([p[0] for p in parts]), np.concatenate([p[1] for p in parts])

    def first_pass(self, params, model):
        d = self._dask.delayed
        if not self.keep:
            self._params = params
            return self._run(_blocks.estep_sums_task, self._z, params, model)
        # Each block's E-step writes into the arrays of its previous one, which nothing reads any
        # more; the previous results are released as the new ones replace them.
        kept = [d(_blocks.estep_task, pure=False)(z, w, params, model, e)
                for z, w, e in zip(self._z, self._w, self._kept)]
        self._kept = list(self._dask.persist(*kept))
        return self._compute([d(_blocks.sums_of, pure=False)(e) for e in self._kept])

    def second_pass(self, mu, model):
        d = self._dask.delayed
        if not self.keep:
            return self._run(_blocks.estep_cov_task, self._z, self._params, mu, model)
        return self._compute([d(_blocks.cov_task, pure=False)(z, e, mu, model)
                              for z, e in zip(self._z, self._kept)])

    def evaluate(self, fitted, model):
        return self._run(_blocks.evaluate_task, self._z, fitted, model)

    def holes_pass(self, params, model):
        return self._run(_blocks.holes_task, self._z, params, model)

    def shift(self, log_scale):
        return self._run(_blocks.shift_task, self._z, log_scale)

    def release(self):
        self._z = self._kept = self._params = None


def fit(X, g, ncov=2, *, sample_weight=None, posteriors="recompute", worker_timeout=None,
        **options):
    """mvmix.blocks.fit over the row chunks of the Dask array X (see the module's text);
    ``options`` are those of mvmix.blocks.fit. Returns a mvmix.blocks.BlockFit.

    worker_timeout: seconds a pass waits while the cluster has no running worker before the fit
    raises NoWorkersError (None: WORKER_TIMEOUT, 60 s; math.inf: no limit)."""
    return _blocks.fit(DaskBlocks(X, sample_weight, posteriors, worker_timeout), g, ncov, **options)


def _predict_block(x, mu, sigma, prop, dof, threads, what):
    from . import _layer, raw
    x, mu, sigma, prop = (_blocks._aligned(a) for a in (x, mu, sigma, prop))
    dof = None if dof is None else _blocks._aligned(dof, "C")
    # NaN cells are missing values (each row scored on its observed cells; t components refuse them).
    iopt, _ = _layer.options(t=None if dof is None else 1,
                             missing=1 if dof is None and _layer.has_nan(x) else None)
    r = raw.mvpredict(x, mu=mu, sigma=sigma, prop=prop, dof=dof,
                      nthreads=threads or _blocks.worker_threads(), iopt=iopt)
    _layer.check_status("mvpredict_", r)
    if what == "proba":
        return np.ascontiguousarray(r.tau)
    if what == "label":
        return r.label.astype(np.int64) - 1
    if what == "loglik":
        return np.array([r.loglik])
    return r.logdens.copy()


def predict_blocks(X, mu, sigma, prop, dof, threads, what):
    """mvpredict_ over the row chunks of X, lazily: a Dask array of the posteriors ("proba",
    (n, g)), labels ("label", 0-based, -1 where the density is 0), log densities ("logdens") or the
    chunks' log-likelihoods ("loglik", one per chunk)."""
    _check_array(X)
    g = mu.shape[0]
    args = (mu, sigma, prop, dof, threads, what)
    if what == "proba":
        return X.map_blocks(_predict_block, *args, dtype=np.float64, chunks=(X.chunks[0], (g,)))
    if what == "loglik":
        return X.map_blocks(_predict_block, *args, dtype=np.float64, drop_axis=1,
                            chunks=((1,) * len(X.chunks[0]),))
    dtype = np.int64 if what == "label" else np.float64
    return X.map_blocks(_predict_block, *args, dtype=dtype, drop_axis=1)
