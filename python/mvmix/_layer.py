"""What the Python front ends share over the library's fitting workflow (mvfit_, mvpredict_,
mvselect_, mvnotes_): option vectors, thread counts, the notes of a fit, and one translation of
the workflow's statuses into Python exceptions."""

import numbers
import os

import numpy as np

from . import raw
from ._library import CALL_LOCK

__all__ = ["FitError", "DataError", "Notes", "default_threads", "options", "run_fit",
           "run_fit_from", "run_select", "run_predict", "info_dict"]

# Entries of the option vectors (1-based, as in mvmix.h).
IOPT = {"starts": 1, "start_iter": 2, "max_iter": 3, "t": 4, "weights": 5, "known": 6,
        "fixnull": 7, "scale": 8, "start_rows": 9, "listing": 10, "floor": 11, "stop": 12,
        "missing": 13, "init": 14}
ROPT = {"tol": 1, "start_tol": 2, "reg_covar": 3, "stall": 4}

INFO = {"argument": 1, "option": 2, "row": 3, "column": 4, "other_column": 5, "starts": 6,
        "failed": 7, "collapsed": 8, "best": 9, "iterations": 10, "em_status": 11,
        "component": 12, "floored": 13, "notes": 14, "scaled": 15, "start_rows": 16,
        "final_fits": 17, "threads": 18, "seed": 19, "missing_rows": 20}
RINFO = {"exact_loglik": 1, "start_loglik": 2, "eigenvalue": 3, "weight": 4, "reg_covar": 5,
         "dof": 6, "missing_cells": 7}

NOTE_KINDS = {1: "repair", 2: "failed_start", 3: "inversion", 4: "rank", 5: "singular",
              6: "collapsed", 7: "floor", 8: "fallback"}

# The arguments of each routine in the header's order, for the messages of a refused argument.
ARGUMENTS = {
    "mvfit_": ("x", "n", "p", "g", "ncov", "wt", "known", "dof", "seed", "nthreads", "iopt",
               "ropt"),
    "mvpredict_": ("x", "n", "p", "g", "mu", "sigma", "prop", "dof", "nthreads", "iopt"),
    "mvselect_": ("x", "n", "p", "gs", "ng", "ncovs", "nncov", "wt", "known", "dof", "seed",
                  "nthreads", "iopt", "ropt"),
    "mvfitfrom_": ("x", "n", "p", "g", "ncov", "wt", "known", "dof", "nthreads", "iopt", "ropt",
                   "kind", "label0", "tau0", "mu0", "sigma0", "prop0"),
    "mvimpute_": ("x", "n", "p", "g", "mu", "sigma", "prop", "iopt"),
}

STATUS_TEXT = {
    101: "no start succeeded",
    102: "the final fit failed",
    103: "the final fit collapsed",
    104: "a column is constant",
    105: "a column duplicates another",
    106: "the data are not finite",
    107: "no model of the grid was fitted",
    108: "a covariance matrix cannot be inverted",
    109: "the fit's numbers go beyond the range of double precision",
    110: "a row has no observed value",
    111: "a column has no observed value",
    112: "t components are not fitted with missing values",
    113: "stopped by the progress function",
}

# The kinds of start of MVMIX_IOPT_INIT, by scikit-learn's init_params names (and mvmix's own).
INIT = {"mvmix": 0, "kmeans": 1, "k-means++": 2, "random": 3, "random_from_data": 4}
# The progress kinds of mvsetprogress_.
PROGRESS_STARTS, PROGRESS_ITERATIONS, PROGRESS_CELLS = 1, 2, 3


class FitError(RuntimeError):
    """The library could not complete the fit. ``status`` is the library's status (mvmix.h),
    ``info`` a dict of what happened, ``notes`` the notes of the fit (a ``Notes``) and ``result``
    the last final fit as it stopped, for inspection, when the library returns one (statuses 102
    and 103), else None."""

    def __init__(self, message, status, info=None, notes=None, result=None):
        super().__init__(message)
        self.status = status
        self.info = {} if info is None else info
        self.notes = Notes.empty() if notes is None else notes
        self.result = result


class DataError(FitError, ValueError):
    """The data cannot be fitted as they are: a constant column, a column that duplicates another,
    values that are not finite (statuses 104 to 106), or, with missing values, a row or a column
    with no observed value (110, 111). ``column`` is the 0-based column (None for 110)."""

    def __init__(self, message, status, info=None, notes=None, column=None):
        super().__init__(message, status, info, notes)
        self.column = column


class Notes:
    """The notes that the library kept during a fit: ``counts`` (a dict of the kinds that occurred:
    repair, failed_start, inversion, rank, singular, collapsed, floor, fallback) and ``lines``
    (the text of the notes, a list of str). Iterating gives the lines; ``str()`` joins them."""

    __slots__ = ("counts", "lines")

    def __init__(self, counts, lines):
        self.counts = dict(counts)
        self.lines = list(lines)

    @classmethod
    def empty(cls):
        return cls({}, [])

    @property
    def total(self):
        """Number of notes (lines beyond the library's limit of kept text still count)."""
        return sum(self.counts.values())

    def __bool__(self):
        return self.total > 0

    def __iter__(self):
        return iter(self.lines)

    def __str__(self):
        return "\n".join(self.lines)

    def __repr__(self):
        if not self.counts:
            return "Notes(none)"
        return "Notes(%s)" % ", ".join("%s=%d" % kv for kv in self.counts.items())


def read_notes():
    """The notes of the last mvfit_ or mvselect_ (call under CALL_LOCK, right after the fit)."""
    first = raw.mvnotes(ntext=0)
    counts = {}
    for k, c in enumerate(first.counts.tolist(), start=1):
        if c:
            counts[NOTE_KINDS.get(k, "kind%d" % k)] = c
    lines = []
    if first.length > 0:
        text = raw.mvnotes(ntext=first.length).text
        chars = bytes(np.clip(text, 0, 255).astype(np.uint8)).decode("latin-1")
        lines = chars.split("\n")
        if lines and lines[-1] == "":
            lines.pop()
    return Notes(counts, lines)


def default_threads():
    """Every core this process may run on."""
    try:
        return max(len(os.sched_getaffinity(0)), 1)
    except (AttributeError, OSError):
        return max(os.cpu_count() or 1, 1)


_LIMITS = []


def limits():
    """The library's ranges (mvlimits_), read once: every range a front end checks or names in a
    message is the library's own."""
    if not _LIMITS:
        _LIMITS.append(raw.mvlimits())
    return _LIMITS[0]


def default_seed():
    """The seed of a fit whose caller gives none, the same in every host (MVMIX_DEFAULT_SEED)."""
    return limits().seed


def option_range(name):
    """(low, high) of the values other than 0 that the library takes for the iopt entry name."""
    k = IOPT[name] - 1
    lim = limits()
    return int(lim.ilow[k]), int(lim.ihigh[k])


def option_integer(name, v, label=None):
    """v for the iopt entry name, checked against the library's range (label: the caller's name
    of the parameter)."""
    low, high = option_range(name)
    return integer(label or name, v, low, high)


def integer(name, v, low=None, high=None):
    if isinstance(v, (bool, np.bool_)) or not isinstance(v, numbers.Integral):
        raise ValueError("%s must be an integer, got %r" % (name, v))
    v = int(v)
    if low is not None and high is not None and not low <= v <= high:
        raise ValueError("%s must be between %d and %d, got %d" % (name, low, high, v))
    if low is not None and high is None and v < low:
        raise ValueError("%s must be at least %d, got %d" % (name, low, v))
    return v


def positive_real(name, v, allow_zero=False):
    if isinstance(v, (bool, np.bool_)) or not isinstance(v, numbers.Real) or not np.isfinite(v) \
            or v < 0 or (v == 0 and not allow_zero):
        raise ValueError("%s must be a %s finite number, got %r"
                         % (name, "non-negative" if allow_zero else "positive", v))
    return float(v)


def options(**named):
    """The option vectors iopt, ropt: the named entries given (None or absent: the library's
    default, 0)."""
    iopt = np.zeros(raw.NIOPT, dtype=np.int32)
    ropt = np.zeros(raw.NROPT, dtype=np.float64)
    for name, value in named.items():
        if value is None:
            continue
        if name in IOPT:
            iopt[IOPT[name] - 1] = int(value)
        else:
            ropt[ROPT[name] - 1] = float(value)
    return iopt, ropt


def info_dict(info, rinfo):
    d = {name: int(info[k - 1]) for name, k in INFO.items()}
    d.update({name: float(rinfo[k - 1]) for name, k in RINFO.items()})
    return d


def _column(j, columns):
    """Column j (0-based) for a message, with its name when the data have names."""
    if columns is not None and 0 <= j < len(columns):
        return "column %d (%r)" % (j, columns[j])
    return "column %d" % j


def _option_name(routine, info):
    entry = int(info[INFO["option"] - 1])
    arg = ARGUMENTS[routine][int(info[INFO["argument"] - 1]) - 1]
    table = IOPT if arg == "iopt" else ROPT
    names = [name for name, k in table.items() if k == entry]
    text = "%s(%d)%s" % (arg, entry, " (%s)" % names[0] if names else "")
    lim = limits()
    if arg == "iopt" and 1 <= entry <= len(lim.ilow) and lim.ihigh[entry - 1] > 0:
        text += ": it takes 0 (the default) or %d to %d" % (lim.ilow[entry - 1],
                                                            lim.ihigh[entry - 1])
    elif arg == "ropt":
        text += ": it takes 0 (the default) or a positive finite number"
    return text


def _remedy(reg_name, reg):
    """The remedy of a fit refused for degenerate data: a covariance floor (the host's name of
    it), or a larger one when one was used."""
    if not reg:
        return "%s=1e-6 (scikit-learn's default) adds a floor to every variance and fits it" \
            % reg_name
    return "a larger %s than %g (1e-4, say) may fit it" % (reg_name, reg)


def check_status(routine, r, notes=None, columns=None, partial=None, known=None, g=None,
                 reg_name="reg_covar", reg=0.0):
    """Raise the exception that the status r.ier of ``routine`` stands for (nothing for 0 and the
    warnings, which are negative). ``known`` and ``g``, when given, let a refused known label be
    named with its value; ``reg_name`` and ``reg`` (the host's name of the covariance floor and the
    value passed) let a message name the remedy."""
    status, info = r.ier, r.info
    if status <= 0:
        return
    d = info_dict(info, r.rinfo)
    if status == 1:
        pos = int(info[INFO["argument"] - 1])
        if pos == 0:
            raise MemoryError("%s could not allocate its scratch memory" % routine)
        names = ARGUMENTS[routine]
        arg = names[pos - 1] if pos <= len(names) else "argument %d" % pos
        what = "argument %d (%s)" % (pos, arg)
        if arg in ("iopt", "ropt"):
            entry = int(info[INFO["option"] - 1])
            if arg == "iopt" and entry in (IOPT["known"], IOPT["fixnull"]):
                raise ValueError("%s: %s cannot be used with missing values (NaN cells): drop or "
                                 "fill the incomplete rows first"
                                 % (routine, "known labels" if entry == IOPT["known"]
                                    else "a held null component (fixnull)"))
            what = "option " + _option_name(routine, info)
        elif arg in ("wt", "known", "x") and d["row"] > 0:
            what += " at row %d (0-based)" % (d["row"] - 1)
            if arg == "known" and known is not None and g is not None and d["row"] <= len(known):
                label = int(known[d["row"] - 1])
                what += (": the known label %d is above g = %d (a label is a component, 1 to g, "
                         "or -1 for an unclassified row)" % (label, g) if label > g else
                         ": the known label %d is not a component (1 to g, or -1 for an "
                         "unclassified row)" % label)
        raise ValueError("%s refused %s" % (routine, what))
    col, other = d["column"] - 1, d["other_column"] - 1
    if status == 104:
        raise DataError("%s is constant (over the rows of positive weight): without a covariance "
                        "floor its variance is 0 and a mixture cannot be fitted; %s, or drop the "
                        "column" % (_column(col, columns), _remedy(reg_name, reg)),
                        status, d, notes, col)
    if status == 105:
        raise DataError("%s equals %s: without a covariance floor their covariance matrix is "
                        "singular and a mixture cannot be fitted; %s, or drop one of them"
                        % (_column(col, columns), _column(other, columns),
                           _remedy(reg_name, reg)), status, d, notes, col)
    if status == 106:
        raise DataError("the data are not finite at row %d, %s" % (d["row"] - 1,
                                                                   _column(col, columns)),
                        status, d, notes, col)
    if status == 110:
        raise DataError("row %d has no observed value (every cell is NaN): drop it"
                        % (d["row"] - 1), status, d, notes, None)
    if status == 111:
        raise DataError("%s has no observed value (every cell is NaN, over the rows of positive "
                        "weight): drop it" % _column(col, columns), status, d, notes, col)
    if status == 112:
        raise ValueError("%s: t components (dof) are not fitted with missing values (NaN cells): "
                         "fit normal components (dof=None), or drop or fill the incomplete rows"
                         % routine)
    if status == 101:
        message = ("no start succeeded: of %d starts, %d failed (a covariance matrix that "
                   "could not be inverted or a component without rows) and %d collapsed a "
                   "component onto a few tied or collinear rows; %s, or fewer components may"
                   % (d["starts"], d["failed"], d["collapsed"], _remedy(reg_name, reg)))
    elif status == 102:
        message = ("the final fit failed (EM status %d: a covariance matrix could not be inverted "
                   "or a component lost its rows) from every start tried (%d final fits); %s"
                   % (d["em_status"], d["final_fits"], _remedy(reg_name, reg)))
    elif status == 103:
        message = ("the final fit collapsed component %d onto a few tied or collinear rows from "
                   "every start tried (%d final fits); %s, or fewer components may"
                   % (d["component"], d["final_fits"], _remedy(reg_name, reg)))
    elif status == 108:
        message = ("the covariance matrix of component %d cannot be inverted (status %d)"
                   % (d["component"], d["em_status"]))
    elif status == 109:
        if d.get("column", 0) > 0:
            message = ("the variance of %s cannot be held in double precision in the fit's units "
                       "(rescale that column, e.g. to standard units)" % _column(col, columns))
        elif d.get("row", 0) > 0:
            message = ("row %d is too far from every component: its squared distance or density "
                       "goes beyond double precision" % (d["row"] - 1))
        else:
            message = "the fitted parameters or posteriors are not finite in double precision"
    else:
        message = STATUS_TEXT.get(status, "status %d" % status)
    # Statuses 102 and 103 hand back the first final fit as it stopped (none ran when a single
    # component's estimates failed).
    stopped = partial is not None and status in (102, 103) and d["final_fits"] > 0
    raise FitError("%s: %s" % (routine, message), status, d, notes,
                   partial() if stopped else None)


class _Progress:
    """The progress function of one call of the workflow (mvsetprogress_): it hands every report
    to ``report(kind, done, total, loglik)`` (when given) and stops the call on Ctrl-C.

    While the library runs, Python's signal handlers wait; they run when a callback from C enters
    Python, before any of its statements, so that a KeyboardInterrupt raised there would leave the
    callback (ctypes prints and drops it). In the main thread the call therefore runs under a SIGINT
    handler of its own that only notes the signal; the callback then asks the library to stop
    (status 113), and ``finish`` raises KeyboardInterrupt (or runs the previous handler) once the
    library has returned and the previous handler is back. An exception of report stops the call
    too and is raised again by ``finish``."""

    def __init__(self, report=None):
        self.report = report
        self.signalled = None
        self.error = None
        self.saved = None
        from ._library import PROGRESS_FUNCTION
        self.function = PROGRESS_FUNCTION(self._call)

    def _call(self, kind, done, total, loglik, data):
        if self.signalled is not None:
            return 1
        try:
            if self.report is not None:
                self.report(kind, done, total, loglik)
            return 0
        except BaseException as e:
            self.error = e
        return 1

    def _note(self, signum, frame):
        self.signalled = (signum, frame)

    def __enter__(self):
        import signal
        import threading
        if threading.current_thread() is threading.main_thread():
            try:
                self.saved = signal.signal(signal.SIGINT, self._note)
            except (ValueError, OSError):
                self.saved = None
        raw.mvsetprogress(self.function)
        return self

    def __exit__(self, *exc):
        import signal
        raw.mvsetprogress(None)
        if self.saved is not None:
            signal.signal(signal.SIGINT, self.saved)
        return False

    def finish(self):
        """Raise what stopped the call, if anything did."""
        if self.signalled is not None:
            import signal
            previous = self.saved
            if callable(previous) and previous is not signal.default_int_handler:
                previous(*self.signalled)
            elif previous != signal.SIG_IGN:
                raise KeyboardInterrupt() from None
        if self.error is not None:
            raise self.error


def run_fit(x, g, ncov, *, wt, known, dof, seed, nthreads, iopt, ropt, report=None):
    """mvfit_ and the notes it left, without another call in between; Ctrl-C raises
    KeyboardInterrupt promptly (the library stops), and report, when given, receives the progress
    reports (_Progress)."""
    progress = _Progress(report)
    with CALL_LOCK, progress:
        r = raw.mvfit(x, g=g, ncov=ncov, seed=seed, nthreads=nthreads, iopt=iopt, ropt=ropt,
                      wt=wt, known=known, dof=dof)
        notes = read_notes()
    progress.finish()
    return r, notes


def run_fit_from(x, g, ncov, *, wt, known, dof, nthreads, iopt, ropt, kind, label0=None,
                 tau0=None, mu0=None, sigma0=None, prop0=None, report=None):
    """mvfitfrom_ (a start given by the caller) as run_fit runs mvfit_."""
    progress = _Progress(report)
    with CALL_LOCK, progress:
        r = raw.mvfitfrom(x, g=g, ncov=ncov, kind=kind, label0=label0, tau0=tau0, mu0=mu0,
                          sigma0=sigma0, prop0=prop0, nthreads=nthreads, iopt=iopt, ropt=ropt,
                          wt=wt, known=known, dof=dof)
        notes = read_notes()
    progress.finish()
    return r, notes


def run_select(x, gs, ncovs, *, wt, known, dof, seed, nthreads, iopt, ropt, report=None):
    """mvselect_ and the notes of every cell (Ctrl-C and report as for run_fit)."""
    progress = _Progress(report)
    with CALL_LOCK, progress:
        r = raw.mvselect(x, gs=gs, ncovs=ncovs, seed=seed, nthreads=nthreads, iopt=iopt,
                         ropt=ropt, wt=wt, known=known, dof=dof)
        notes = read_notes()
    progress.finish()
    return r, notes


def run_predict(x, mu, sigma, prop, dof, nthreads):
    """mvpredict_; rows with NaN cells are scored on their observed cells."""
    iopt, _ = options(t=None if dof is None else 1, missing=1 if has_nan(x) else None)
    return raw.mvpredict(x, mu=mu, sigma=sigma, prop=prop, dof=dof, nthreads=nthreads, iopt=iopt)


def run_impute(x, mu, sigma, prop):
    """mvimpute_: x with every NaN cell at its conditional mean under the parameters; raises as
    check_status does."""
    r = raw.mvimpute(x, mu=mu, sigma=sigma, prop=prop)
    r_like = _Status(r.ier, r.info, r.rinfo)
    check_status("mvimpute_", r_like)
    return r.ximp


class _Status:
    __slots__ = ("ier", "info", "rinfo")

    def __init__(self, ier, info, rinfo):
        self.ier, self.info, self.rinfo = ier, info, rinfo


def has_nan(a):
    """Whether the float array a holds a NaN cell."""
    return bool(np.isnan(a).any())


def missing_counts(a):
    """(missing cells, rows with a missing cell) of a float array."""
    holes = np.isnan(a)
    return int(holes.sum()), int(holes.any(axis=1).sum())


def refuse_unsuitable_tables(x, name="x"):
    """ValueError for a table that would convert to numbers that are not the data: a scipy sparse
    matrix (numpy sees one object, not its entries) and a pandas categorical column (its codes or
    its categories are labels, not measurements)."""
    kind = type(x)
    if (kind.__module__ or "").startswith("scipy.sparse") or hasattr(x, "tocsr") and hasattr(x, "toarray"):
        raise ValueError("%s is a sparse matrix (%s): a mixture is fitted to dense data; convert it "
                         "with %s.toarray() first" % (name, kind.__name__, name))
    dtypes = getattr(x, "dtypes", None)
    columns = getattr(x, "columns", None)
    if dtypes is None or columns is None or not hasattr(dtypes, "__iter__"):
        return
    for j, (column, dtype) in enumerate(zip(columns, dtypes)):
        if getattr(dtype, "name", None) == "category":
            raise ValueError("%s column %r (column %d, 0-based) is categorical: its categories are "
                             "labels, not measurements, and are not fitted; drop the column, or "
                             "convert it (%s[%r].astype(float)) if its values are measurements"
                             % (name, column, j, name, column))


def data(x, name="x", allow_nan=False):
    """x as a float64 Fortran array of n >= 1 rows and p >= 1 finite columns, or ValueError. With
    allow_nan NaN cells (missing values) are kept, infinite ones
    still refused (None is no number: a missing value is NaN)."""
    refuse_unsuitable_tables(x, name)
    try:
        a = np.asarray(x)
    except (ValueError, TypeError) as e:
        raise ValueError("%s must be a rectangular table of numbers: %s" % (name, e)) from None
    if a.dtype == object:
        for v in a.flat:
            if isinstance(v, (bool, np.bool_)) or not isinstance(v, numbers.Real):
                raise ValueError("%s must be numeric, got the entry %r" % (name, v))
        a = a.astype(np.float64)
    if a.dtype.kind not in "iuf":
        raise ValueError("%s must be numeric (integers or reals), got dtype %s" % (name, a.dtype))
    if a.ndim != 2:
        raise ValueError("%s must be a 2-D array (n observations by p variables), got %d "
                         "dimension%s (for one variable use %s.reshape(-1, 1))"
                         % (name, a.ndim, "" if a.ndim == 1 else "s", name))
    n, p = a.shape
    if n == 0 or p == 0:
        raise ValueError("%s must have at least one observation and one variable, got shape %s"
                         % (name, a.shape))
    a = np.asfortranarray(a, dtype=np.float64)
    bad = np.isinf(a) if allow_nan else ~np.isfinite(a)
    if bad.any():
        i, j = np.argwhere(bad)[0]
        if allow_nan:
            raise ValueError("%s must not contain infinite values: %d found, the first at row %d, "
                             "column %d (0-based); NaN cells are fitted as missing values"
                             % (name, bad.sum(), i, j))
        raise ValueError("%s must not contain NaN or infinite values: %d found, the first at "
                         "row %d, column %d (0-based)" % (name, bad.sum(), i, j))
    return a


def dof_vector(dof, g):
    """None, or the degrees of freedom of g t components (one number for all, or g numbers)."""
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


def weight_vector(w, n, name="weights"):
    if w is None:
        return None
    try:
        a = np.asarray(w, dtype=np.float64)
    except (ValueError, TypeError):
        raise ValueError("%s must be n = %d numbers, got %r" % (name, n, w)) from None
    if a.shape != (n,):
        raise ValueError("%s must be n = %d numbers, got shape %s" % (name, n, a.shape))
    return np.ascontiguousarray(a)


def label_vector(known, n, name="known"):
    if known is None:
        return None
    a = np.asarray(known)
    if a.shape != (n,) or a.dtype.kind not in "iu":
        raise ValueError("%s must be n = %d integers (-1: unclassified, 1..g: the component), "
                         "got %s of shape %s" % (name, n, a.dtype, a.shape))
    if (a < -2 ** 31).any() or (a > 2 ** 31 - 1).any():
        raise ValueError("%s holds values beyond 32 bits" % name)
    return np.ascontiguousarray(a, dtype=np.int32)
