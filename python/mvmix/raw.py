"""One function per exported routine of mvmix.h, taking numpy arrays.

``mvmix.raw.NAME`` calls ``NAME_``. The conventions are the same for every function:

- The first data argument is positional, every other one is a keyword named as in mvmix.h.
- The sizes n, p, g (and m, nstart) are taken from the shapes of the arrays; they are given
  explicitly only where no array carries them (``estimates``, ``fit`` and ``check`` take ``g``).
- Arrays are checked before the call: real arrays must be float64, integer arrays int32, matrices
  and cubes in Fortran (column-major) order, vectors contiguous, and every shape must agree with the
  sizes. Anything else raises ValueError naming the routine and the argument. Nothing is converted:
  an [in,out] array is written in place, so it must be the caller's own float64/int32 array.
- [out] arrays may be passed as keywords to be written in place; when omitted they are allocated
  (filled with zeros) and returned. [in,out] scalars are passed as keywords and returned.
- The result is a named tuple of the [out] and [in,out] arguments, in the header's order.
- Data pass through as given: NaN, infinities, zero weights, bad codes reach the library, which
  answers with its statuses (see mvmix.h).

Calls are serialised by one lock (the library's state is process-wide).
"""

import collections
import ctypes
import numbers

import numpy as np

from ._library import CALL_LOCK, routine

__all__ = ["getslot", "setslot", "setthreads", "zorna", "foooo", "invrt", "nmm", "loop", "capart",
           "estep", "gammln", "mstep", "lcal", "estimates", "gdet", "syminv", "chola", "criteria",
           "fit", "check", "swap", "mvdefaults", "mvlimits", "mvfit", "mvpredict", "mvselect", "mvnotes",
           "mvimpute",
           "mvfitfrom", "mvsetprogress", "START_GROUPING", "START_POSTERIORS", "START_PARAMETERS",
           "block_sums_size", "mvbestep", "mvbestepx", "mvbcov", "mvbmeans", "mvbparams", "mvbstop",
           "mvncriteria", "mvbscreen", "mvbfloor",
           "block_holes_sums_size", "mvbholes", "mvbholesparams"]

NIOPT, NROPT, NINFO, NRINFO, NOTE_KINDS = 16, 8, 20, 8, 16

_F64 = np.dtype(np.float64)
_I32 = np.dtype(np.int32)
_INT32_MIN, _INT32_MAX = -2 ** 31, 2 ** 31 - 1


# ------------------------------------------------------------------------------------------------
# Argument checks
# ------------------------------------------------------------------------------------------------

def _fail(routine, name, what):
    raise ValueError("%s: argument '%s' %s" % (routine, name, what))


def _shape(routine, name, a, ndim):
    """Shape of array argument ``a`` after checking that it is an ndarray of ``ndim`` dimensions."""
    if not isinstance(a, np.ndarray):
        _fail(routine, name, "must be a numpy array, got %s" % type(a).__name__)
    if a.ndim != ndim:
        _fail(routine, name, "must have %d dimension%s, got shape %s"
              % (ndim, "" if ndim == 1 else "s", a.shape))
    return a.shape


def _array(routine, name, a, dtype, shape, writable=False):
    """Check array argument ``a`` and return its address."""
    _shape(routine, name, a, len(shape))
    if a.dtype != dtype:
        _fail(routine, name, "must be %s, got %s" % (dtype.name, a.dtype))
    if a.shape != tuple(shape):
        _fail(routine, name, "must have shape %s, got %s" % (tuple(shape), a.shape))
    if a.ndim > 1 and not a.flags.f_contiguous:
        _fail(routine, name, "must be in Fortran (column-major) order (use numpy.asfortranarray)")
    if a.ndim <= 1 and not a.flags.c_contiguous:
        _fail(routine, name, "must be contiguous (use numpy.ascontiguousarray)")
    if not a.flags.aligned:
        _fail(routine, name, "must be aligned")
    if writable and not a.flags.writeable:
        _fail(routine, name, "must be writable (it is written in place)")
    return a.ctypes.data


def _out(routine, name, a, dtype, shape):
    """An [out] array: the caller's (checked) or a new zero-filled one in Fortran order."""
    if a is None:
        a = np.zeros(shape, dtype=dtype, order="F")
    _array(routine, name, a, dtype, shape, writable=True)
    return a


def _int(routine, name, v):
    if isinstance(v, (bool, np.bool_)) or not isinstance(v, numbers.Integral):
        _fail(routine, name, "must be an integer, got %r" % (v,))
    v = int(v)
    if not _INT32_MIN <= v <= _INT32_MAX:
        _fail(routine, name, "must fit a 32-bit signed integer, got %d" % v)
    return ctypes.c_int32(v)


def _real(routine, name, v):
    if isinstance(v, (bool, np.bool_)) or not isinstance(v, numbers.Real):
        _fail(routine, name, "must be a real number, got %r" % (v,))
    return ctypes.c_double(float(v))


def _dim(v):
    return ctypes.c_int32(v)


def _dims_x(routine, x):
    n, p = _shape(routine, "x", x, 2)
    return n, p


def _ones_or(routine, name, a, n):
    if a is None:
        a = np.ones(n, dtype=_F64)
    _array(routine, name, a, _F64, (n,))
    return a


def _known_or(routine, a, n):
    if a is None:
        a = np.full(n, -1, dtype=_I32)
    _array(routine, "known", a, _I32, (n,))
    return a


def _dof_inout(routine, a, g):
    if a is None:
        a = np.zeros(g, dtype=_F64)
    _array(routine, "dof", a, _F64, (g,), writable=True)
    return a


def _tolrec(routine, a):
    _array(routine, "tolrec", a, _F64, (4,))
    return a


def _call(name, *args):
    with CALL_LOCK:
        return routine(name)(*args)


def _ref(v):
    return ctypes.byref(v)


def _result(typename, fields):
    return collections.namedtuple(typename, fields)


# ------------------------------------------------------------------------------------------------
# Control block and threads
# ------------------------------------------------------------------------------------------------

def getslot(slot, value=0):
    """getslot_: store2_(slot), or ``value`` unchanged when slot is outside 1..44."""
    s, v = _int("getslot", "slot", slot), _int("getslot", "value", value)
    _call("getslot_", _ref(s), _ref(v))
    return v.value


def setslot(slot, value):
    """setslot_: store2_(slot) = value; a slot outside 1..44 changes nothing."""
    s, v = _int("setslot", "slot", slot), _int("setslot", "value", value)
    _call("setslot_", _ref(s), _ref(v))


def setthreads(nthreads):
    """setthreads_: number of worker threads of later calls."""
    t = _int("setthreads", "nthreads", nthreads)
    _call("setthreads_", _ref(t))


# ------------------------------------------------------------------------------------------------
# Main entry and fit driver
# ------------------------------------------------------------------------------------------------

Zorna = _result("Zorna", "aic bic loglik mu sigma prop label tau")


def zorna(x, *, mu0, sigma0, prop0, fixnull=0, mu=None, sigma=None, prop=None, label=None,
          tau=None):
    """zorna_: EM fit (one unrestricted matrix per component) from initial parameters."""
    r = "zorna"
    n, p = _dims_x(r, x)
    g = _shape(r, "mu0", mu0, 2)[0]
    ax = _array(r, "x", x, _F64, (n, p))
    amu0 = _array(r, "mu0", mu0, _F64, (g, p))
    asig0 = _array(r, "sigma0", sigma0, _F64, (g, p, p))
    aprop0 = _array(r, "prop0", prop0, _F64, (g,))
    fx = _int(r, "fixnull", fixnull)
    mu, sigma = _out(r, "mu", mu, _F64, (g, p)), _out(r, "sigma", sigma, _F64, (g, p, p))
    prop, label = _out(r, "prop", prop, _F64, (g,)), _out(r, "label", label, _I32, (n,))
    tau = _out(r, "tau", tau, _F64, (n, g))
    aic, bic, loglik = ctypes.c_double(0), ctypes.c_double(0), ctypes.c_double(0)
    _call("zorna_", ax, _ref(_dim(n)), _ref(_dim(p)), _ref(_dim(g)), amu0, asig0, aprop0, _ref(fx),
          _ref(aic), _ref(bic), _ref(loglik), mu.ctypes.data, sigma.ctypes.data, prop.ctypes.data,
          label.ctypes.data, tau.ctypes.data)
    return Zorna(aic.value, bic.value, loglik.value, mu, sigma, prop, label, tau)


Foooo = _result("Foooo", "ncov sigma0 tau mu sigma prop aic bic label loglik ier")


def foooo(x, *, ncov, tolrec, mu0, sigma0, prop0, label0=None, known=None, fixnull=0, tau=None,
          mu=None, sigma=None, prop=None, label=None, ier=0):
    """foooo_: the fit driver (weights 1.0, initial inversion, nmm_, criteria); sigma0 is
    [in,out]."""
    r = "foooo"
    n, p = _dims_x(r, x)
    g = _shape(r, "mu0", mu0, 2)[0]
    nc = _int(r, "ncov", ncov)
    ax = _array(r, "x", x, _F64, (n, p))
    atol = _tolrec(r, tolrec).ctypes.data
    known = _known_or(r, known, n)
    amu0 = _array(r, "mu0", mu0, _F64, (g, p))
    asig0 = _array(r, "sigma0", sigma0, _F64, (g, p, p), writable=True)
    aprop0 = _array(r, "prop0", prop0, _F64, (g,))
    if label0 is None:
        label0 = np.zeros(n, dtype=_I32)
    alab0 = _array(r, "label0", label0, _I32, (n,))
    tau, mu = _out(r, "tau", tau, _F64, (n, g)), _out(r, "mu", mu, _F64, (g, p))
    sigma, prop = _out(r, "sigma", sigma, _F64, (g, p, p)), _out(r, "prop", prop, _F64, (g,))
    label = _out(r, "label", label, _I32, (n,))
    aic, bic, loglik = ctypes.c_double(0), ctypes.c_double(0), ctypes.c_double(0)
    st, fx = _int(r, "ier", ier), _int(r, "fixnull", fixnull)
    _call("foooo_", _ref(_dim(n)), _ref(_dim(p)), _ref(_dim(g)), _ref(nc), ax, atol,
          known.ctypes.data, None, None, None, amu0, asig0, aprop0, alab0, tau.ctypes.data,
          mu.ctypes.data, sigma.ctypes.data, prop.ctypes.data, _ref(aic), _ref(bic),
          label.ctypes.data, _ref(loglik), _ref(st), _ref(fx))
    return Foooo(nc.value, sigma0, tau, mu, sigma, prop, aic.value, bic.value, label, loglik.value,
                 st.value)


Invrt = _result("Invrt", "sigma sigmainv dets ier nullity")


def invrt(sigma, *, ncov, ier=0, sigmainv=None, dets=None, nullity=0):
    """invrt_: inverse and determinant of every component's matrix; sigma is [in,out]."""
    r = "invrt"
    g, p, _ = _shape(r, "sigma", sigma, 3)
    asig = _array(r, "sigma", sigma, _F64, (g, p, p), writable=True)
    nc, st, nul = _int(r, "ncov", ncov), _int(r, "ier", ier), _int(r, "nullity", nullity)
    sigmainv = _out(r, "sigmainv", sigmainv, _F64, (g, p, p))
    dets = _out(r, "dets", dets, _F64, (g,))
    _call("invrt_", _ref(_dim(p)), _ref(nc), _ref(_dim(g)), asig, sigmainv.ctypes.data,
          dets.ctypes.data, _ref(st), _ref(nul))
    return Invrt(sigma, sigmainv, dets, st.value, nul.value)


Nmm = _result("Nmm", "ncov label tau loglik dets sigmainv mu sigma prop dof ier")


def nmm(x, *, ncov, dets, sigmainv, tolrec, mu, sigma, prop, wt=None, dof=None, known=None,
        fixnull=0, label=None, tau=None, ier=0):
    """nmm_: the fit runner (single-component start from the data when g is 1, then loop_)."""
    r = "nmm"
    n, p = _dims_x(r, x)
    g = _shape(r, "mu", mu, 2)[0]
    nc = _int(r, "ncov", ncov)
    label, tau = _out(r, "label", label, _I32, (n,)), _out(r, "tau", tau, _F64, (n, g))
    ax = _array(r, "x", x, _F64, (n, p))
    wt = _ones_or(r, "wt", wt, n)
    loglik = ctypes.c_double(0)
    adets = _array(r, "dets", dets, _F64, (g,), writable=True)
    ainv = _array(r, "sigmainv", sigmainv, _F64, (g, p, p), writable=True)
    atol = _tolrec(r, tolrec).ctypes.data
    amu = _array(r, "mu", mu, _F64, (g, p), writable=True)
    asig = _array(r, "sigma", sigma, _F64, (g, p, p), writable=True)
    aprop = _array(r, "prop", prop, _F64, (g,), writable=True)
    dof = _dof_inout(r, dof, g)
    known = _known_or(r, known, n)
    st, fx = _int(r, "ier", ier), _int(r, "fixnull", fixnull)
    _call("nmm_", _ref(_dim(n)), _ref(_dim(p)), _ref(_dim(g)), _ref(nc), label.ctypes.data,
          tau.ctypes.data, ax, wt.ctypes.data, _ref(loglik), adets, ainv, atol, amu, asig, aprop,
          dof.ctypes.data, known.ctypes.data, None, _ref(st), _ref(fx))
    return Nmm(nc.value, label, tau, loglik.value, dets, sigmainv, mu, sigma, prop, dof, st.value)


# ------------------------------------------------------------------------------------------------
# EM loop and classification
# ------------------------------------------------------------------------------------------------

Loop = _result("Loop", "mu sigmainv sigma dets prop ier loglik label tau dof")


def loop(x, *, mu, sigmainv, sigma, dets, prop, ncov, tolrec, wt=None, dof=None, known=None,
         ier=0, fixnull=0, label=None, tau=None):
    """loop_: EM from the given parameters (written in place) until a stopping rule holds."""
    r = "loop"
    n, p = _dims_x(r, x)
    g = _shape(r, "mu", mu, 2)[0]
    ax = _array(r, "x", x, _F64, (n, p))
    amu = _array(r, "mu", mu, _F64, (g, p), writable=True)
    ainv = _array(r, "sigmainv", sigmainv, _F64, (g, p, p), writable=True)
    asig = _array(r, "sigma", sigma, _F64, (g, p, p), writable=True)
    adets = _array(r, "dets", dets, _F64, (g,), writable=True)
    aprop = _array(r, "prop", prop, _F64, (g,), writable=True)
    nc, st, fx = _int(r, "ncov", ncov), _int(r, "ier", ier), _int(r, "fixnull", fixnull)
    loglik = ctypes.c_double(0)
    label = _out(r, "label", label, _I32, (n,))
    wt = _ones_or(r, "wt", wt, n)
    tau = _out(r, "tau", tau, _F64, (n, g))
    dof = _dof_inout(r, dof, g)
    known = _known_or(r, known, n)
    atol = _tolrec(r, tolrec).ctypes.data
    _call("loop_", _ref(_dim(n)), _ref(_dim(p)), _ref(_dim(g)), ax, amu, ainv, asig, adets, aprop,
          _ref(nc), _ref(st), _ref(loglik), label.ctypes.data, wt.ctypes.data, tau.ctypes.data,
          dof.ctypes.data, known.ctypes.data, atol, _ref(fx))
    return Loop(mu, sigmainv, sigma, dets, prop, st.value, loglik.value, label, tau, dof)


Capart = _result("Capart", "label csum")


def capart(tau, *, p=0, label=None, csum=None):
    """capart_: hard classification by the maximum rule (p is not read)."""
    r = "capart"
    n, g = _shape(r, "tau", tau, 2)
    pp = _int(r, "p", p)
    atau = _array(r, "tau", tau, _F64, (n, g))
    label, csum = _out(r, "label", label, _I32, (n,)), _out(r, "csum", csum, _F64, (g,))
    _call("capart_", _ref(_dim(n)), _ref(pp), _ref(_dim(g)), atau, label.ctypes.data,
          csum.ctypes.data)
    return Capart(label, csum)


# ------------------------------------------------------------------------------------------------
# EM steps
# ------------------------------------------------------------------------------------------------

Estep = _result("Estep", "dens tau dof llhist dist ier")


def estep(x, *, mu, sigmainv, prop, dets, wt=None, dof=None, known=None, llhist=None, iter=1,
          ier=0, dens=None, tau=None, dist=None):
    """estep_: distances, log densities, weighted posteriors; adds the log-likelihood into
    llhist(iter) (llhist is [in,out], at least iter long; allocated when omitted)."""
    r = "estep"
    n, p = _dims_x(r, x)
    g = _shape(r, "mu", mu, 2)[0]
    ax = _array(r, "x", x, _F64, (n, p))
    amu = _array(r, "mu", mu, _F64, (g, p))
    ainv = _array(r, "sigmainv", sigmainv, _F64, (g, p, p))
    aprop = _array(r, "prop", prop, _F64, (g,))
    dens = _out(r, "dens", dens, _F64, (n, g + 1))
    wt = _ones_or(r, "wt", wt, n)
    tau = _out(r, "tau", tau, _F64, (n, g))
    dof = _dof_inout(r, dof, g)
    known = _known_or(r, known, n)
    adets = _array(r, "dets", dets, _F64, (g,))
    it = _int(r, "iter", iter)
    if llhist is None:
        llhist = np.zeros(max(it.value, 1), dtype=_F64)
    length = _shape(r, "llhist", llhist, 1)[0]
    if length < it.value:
        _fail(r, "llhist", "must hold at least iter = %d values, got %d" % (it.value, length))
    _array(r, "llhist", llhist, _F64, (length,), writable=True)
    dist = _out(r, "dist", dist, _F64, (n, g))
    st = _int(r, "ier", ier)
    _call("estep_", _ref(_dim(n)), _ref(_dim(p)), _ref(_dim(g)), ax, amu, ainv, aprop,
          dens.ctypes.data, wt.ctypes.data, tau.ctypes.data, dof.ctypes.data, known.ctypes.data,
          adets, llhist.ctypes.data, _ref(it), dist.ctypes.data, _ref(st))
    return Estep(dens, tau, dof, llhist, dist, st.value)


def gammln(xx):
    """gammln_: log Gamma(xx) by the six-term series of the library."""
    v = _real("gammln", "xx", xx)
    return _call("gammln_", _ref(v))


Mstep = _result("Mstep", "sigma sigmainv dets mu prop uwt ier")


def mstep(x, *, ncov, sumwt, tau, dist, dof=None, tflag=1.0, ier=0, fixnull=0, sigma=None,
          sigmainv=None, dets=None, mu=None, prop=None, uwt=None):
    """mstep_: new proportions, means, covariance matrices (structure ncov), inverses, dets."""
    r = "mstep"
    n, p = _dims_x(r, x)
    g = _shape(r, "tau", tau, 2)[1]
    nc = _int(r, "ncov", ncov)
    ax = _array(r, "x", x, _F64, (n, p))
    sigma = _out(r, "sigma", sigma, _F64, (g, p, p))
    sigmainv = _out(r, "sigmainv", sigmainv, _F64, (g, p, p))
    dets, mu = _out(r, "dets", dets, _F64, (g,)), _out(r, "mu", mu, _F64, (g, p))
    sw = _real(r, "sumwt", sumwt)
    prop = _out(r, "prop", prop, _F64, (g,))
    atau = _array(r, "tau", tau, _F64, (n, g))
    if dof is None:
        dof = np.zeros(g, dtype=_F64)
    adof = _array(r, "dof", dof, _F64, (g,))
    adist = _array(r, "dist", dist, _F64, (n, g))
    tf = _real(r, "tflag", tflag)
    uwt = _out(r, "uwt", uwt, _F64, (n, g))
    st, fx = _int(r, "ier", ier), _int(r, "fixnull", fixnull)
    _call("mstep_", _ref(_dim(n)), _ref(_dim(p)), _ref(_dim(g)), _ref(nc), ax, sigma.ctypes.data,
          sigmainv.ctypes.data, dets.ctypes.data, mu.ctypes.data, _ref(sw), prop.ctypes.data, atau,
          adof, adist, _ref(tf), uwt.ctypes.data, _ref(st), _ref(fx))
    return Mstep(sigma, sigmainv, dets, mu, prop, uwt, st.value)


Lcal = _result("Lcal", "mu sigma")


def lcal(x, *, tau, sumtau, sumtu, uwt, fixnull=0, mu=None, sigma=None):
    """lcal_: weighted means and covariance matrices of every component (divisors not checked)."""
    r = "lcal"
    n, p = _dims_x(r, x)
    g = _shape(r, "tau", tau, 2)[1]
    ax = _array(r, "x", x, _F64, (n, p))
    atau = _array(r, "tau", tau, _F64, (n, g))
    mu = _out(r, "mu", mu, _F64, (g, p))
    ast = _array(r, "sumtau", sumtau, _F64, (g,))
    astu = _array(r, "sumtu", sumtu, _F64, (g,))
    sigma = _out(r, "sigma", sigma, _F64, (g, p, p))
    auwt = _array(r, "uwt", uwt, _F64, (n, g))
    fx = _int(r, "fixnull", fixnull)
    _call("lcal_", _ref(_dim(n)), _ref(_dim(p)), _ref(_dim(g)), ax, atau, mu.ctypes.data, ast, astu,
          sigma.ctypes.data, auwt, _ref(fx))
    return Lcal(mu, sigma)


Estimates = _result("Estimates", "label mu sigmainv sigma dets prop ier")


def estimates(x, *, g, label, ncov, wt=None, known=None, fixnull=0, mu=None, sigmainv=None,
              sigma=None, dets=None, prop=None, ier=0):
    """estimates_: parameters from a hard grouping (label is [in,out])."""
    r = "estimates"
    n, p = _dims_x(r, x)
    gg = _int(r, "g", g)
    gd = max(gg.value, 0)
    ax = _array(r, "x", x, _F64, (n, p))
    alab = _array(r, "label", label, _I32, (n,), writable=True)
    wt = _ones_or(r, "wt", wt, n)
    nc = _int(r, "ncov", ncov)
    mu = _out(r, "mu", mu, _F64, (gd, p))
    sigmainv = _out(r, "sigmainv", sigmainv, _F64, (gd, p, p))
    sigma = _out(r, "sigma", sigma, _F64, (gd, p, p))
    dets, prop = _out(r, "dets", dets, _F64, (gd,)), _out(r, "prop", prop, _F64, (gd,))
    known = _known_or(r, known, n)
    st, fx = _int(r, "ier", ier), _int(r, "fixnull", fixnull)
    _call("estimates_", _ref(_dim(n)), _ref(_dim(p)), _ref(gg), ax, alab, wt.ctypes.data, _ref(nc),
          mu.ctypes.data, sigmainv.ctypes.data, sigma.ctypes.data, dets.ctypes.data,
          prop.ctypes.data, known.ctypes.data, _ref(st), _ref(fx))
    return Estimates(label, mu, sigmainv, sigma, dets, prop, st.value)


# ------------------------------------------------------------------------------------------------
# Matrix kernels
# ------------------------------------------------------------------------------------------------

Gdet = _result("Gdet", "sigmainv dets ier nullity")


def gdet(sigma, *, sigmainv=None, dets=None, ier=0, nullity=0):
    """gdet_: inverse and determinant of each of the g matrices of sigma(g,p,p)."""
    r = "gdet"
    g, p, _ = _shape(r, "sigma", sigma, 3)
    asig = _array(r, "sigma", sigma, _F64, (g, p, p))
    sigmainv = _out(r, "sigmainv", sigmainv, _F64, (g, p, p))
    dets = _out(r, "dets", dets, _F64, (g,))
    st, nul = _int(r, "ier", ier), _int(r, "nullity", nullity)
    _call("gdet_", _ref(_dim(p)), _ref(_dim(g)), asig, sigmainv.ctypes.data, dets.ctypes.data,
          _ref(st), _ref(nul))
    return Gdet(sigmainv, dets, st.value, nul.value)


def _packed_order(routine, a):
    length = _shape(routine, "a", a, 1)[0]
    m = int((np.sqrt(8 * length + 1) - 1) // 2)
    while m * (m + 1) // 2 < length:
        m += 1
    if m * (m + 1) // 2 != length:
        _fail(routine, "a", "must hold m(m+1)/2 values of a packed matrix, got %d" % length)
    return m


def _distinct(routine, name, b, a):
    if np.shares_memory(a, b):
        _fail(routine, name, "must not share storage with 'a'")


Syminv = _result("Syminv", "c w nullity ifault rmax factor")


def syminv(a, *, eta, w=None, c=None, factor=None, nullity=0, ifault=0, rmax=0.0):
    """syminv_: (generalised) inverse of a packed matrix of order m (len(a) = m(m+1)/2)."""
    r = "syminv"
    m = _packed_order(r, a)
    nn = m * (m + 1) // 2
    aa = _array(r, "a", a, _F64, (nn,))
    c = _out(r, "c", c, _F64, (nn,))
    w = _out(r, "w", w, _F64, (m,))
    factor = _out(r, "factor", factor, _F64, (nn,))
    _distinct(r, "c", c, a)
    _distinct(r, "factor", factor, a)
    nul, ifa = _int(r, "nullity", nullity), _int(r, "ifault", ifault)
    rm, e = _real(r, "rmax", rmax), _real(r, "eta", eta)
    _call("syminv_", aa, _ref(_dim(m)), c.ctypes.data, w.ctypes.data, _ref(nul), _ref(ifa),
          _ref(rm), factor.ctypes.data, _ref(e))
    return Syminv(c, w, nul.value, ifa.value, rm.value, factor)


Chola = _result("Chola", "u nullity ifault rmax r")


def chola(a, *, eta, r=None, u=None, nullity=0, ifault=0, rmax=0.0):
    """chola_: Cholesky factor a = U'U of a packed matrix with rank detection (r is [in,out])."""
    rt = "chola"
    m = _packed_order(rt, a)
    nn = m * (m + 1) // 2
    aa = _array(rt, "a", a, _F64, (nn,))
    u = _out(rt, "u", u, _F64, (nn,))
    _distinct(rt, "u", u, a)
    r = _out(rt, "r", r, _F64, (m,))
    nul, ifa = _int(rt, "nullity", nullity), _int(rt, "ifault", ifault)
    rm, e = _real(rt, "rmax", rmax), _real(rt, "eta", eta)
    _call("chola_", aa, _ref(_dim(m)), u.ctypes.data, _ref(nul), _ref(ifa), _ref(rm),
          r.ctypes.data, _ref(e))
    return Chola(u, nul.value, ifa.value, rm.value, r)


# ------------------------------------------------------------------------------------------------
# Information criteria
# ------------------------------------------------------------------------------------------------

Criteria = _result("Criteria", "aic bic awe")


def criteria(g, loglik, n, p, ncov):
    """criteria_: AIC, BIC and AWE of a fit."""
    r = "criteria"
    gg, ll, nn = _int(r, "g", g), _real(r, "loglik", loglik), _int(r, "n", n)
    pp, nc = _int(r, "p", p), _int(r, "ncov", ncov)
    aic, bic, awe = ctypes.c_double(0), ctypes.c_double(0), ctypes.c_double(0)
    _call("criteria_", _ref(gg), _ref(ll), _ref(nn), _ref(pp), _ref(nc), _ref(aic), _ref(bic),
          _ref(awe))
    return Criteria(aic.value, bic.value, awe.value)


# ------------------------------------------------------------------------------------------------
# Random-start fit
# ------------------------------------------------------------------------------------------------

Fit = _result("Fit", "dofbest label taubest llstart llbest istart tau startflag havebest ier")


def fit(x, *, g, ncov, label, llstart, startflag, istart, tolrec, wt=None, dof=None, known=None,
        dofbest=None, taubest=None, llbest=0.0, tau=None, havebest=-1.0, ier=0, fixnull=0):
    """fit_: one start of a multi-start search. Pass the same llstart, startflag, taubest, dofbest,
    and the returned llbest and havebest, to every start of one search."""
    r = "fit"
    n, p = _dims_x(r, x)
    gg = _int(r, "g", g)
    gd = max(gg.value, 0)
    nc = _int(r, "ncov", ncov)
    ax = _array(r, "x", x, _F64, (n, p))
    wt = _ones_or(r, "wt", wt, n)
    if dof is None:
        dof = np.zeros(gd, dtype=_F64)
    adof = _array(r, "dof", dof, _F64, (gd,))
    dofbest = _out(r, "dofbest", dofbest, _F64, (gd,))
    known = _known_or(r, known, n)
    alab = _array(r, "label", label, _I32, (n,), writable=True)
    taubest = _out(r, "taubest", taubest, _F64, (n, gd))
    nstart = _shape(r, "llstart", llstart, 1)[0]
    all_ = _array(r, "llstart", llstart, _F64, (nstart,), writable=True)
    lb = _real(r, "llbest", llbest)
    ist = _int(r, "istart", istart)
    atol = _tolrec(r, tolrec).ctypes.data
    tau = _out(r, "tau", tau, _F64, (n, gd))
    asf = _array(r, "startflag", startflag, _F64, (nstart,), writable=True)
    hb = _real(r, "havebest", havebest)
    st, fx = _int(r, "ier", ier), _int(r, "fixnull", fixnull)
    _call("fit_", _ref(_dim(n)), _ref(_dim(p)), _ref(gg), _ref(nc), ax, wt.ctypes.data, adof,
          dofbest.ctypes.data, known.ctypes.data, alab, taubest.ctypes.data, all_, _ref(lb),
          _ref(ist), _ref(_dim(nstart)), atol, tau.ctypes.data, asf, _ref(hb), _ref(st), _ref(fx))
    return Fit(dofbest, label, taubest, llstart, lb.value, ist.value, tau, startflag, hb.value,
               st.value)


Check = _result("Check", "label fixgrp")


def check(label, *, g, p, fixgrp=0.0):
    """check_: repairs groups with fewer than p + 1 members (label is [in,out])."""
    r = "check"
    n = _shape(r, "label", label, 1)[0]
    gg, pp = _int(r, "g", g), _int(r, "p", p)
    alab = _array(r, "label", label, _I32, (n,), writable=True)
    fg = _real(r, "fixgrp", fixgrp)
    _call("check_", _ref(gg), _ref(_dim(n)), _ref(pp), alab, _ref(fg))
    return Check(label, fg.value)


Swap = _result("Swap", "label gsize")


def swap(label, *, gsize, p, kgrp):
    """swap_: fills group kgrp up to p + 2 members from the donors (label, gsize are [in,out])."""
    r = "swap"
    n = _shape(r, "label", label, 1)[0]
    g = _shape(r, "gsize", gsize, 1)[0]
    alab = _array(r, "label", label, _I32, (n,), writable=True)
    ags = _array(r, "gsize", gsize, _I32, (g,), writable=True)
    pp, kg = _int(r, "p", p), _int(r, "kgrp", kgrp)
    _call("swap_", alab, ags, _ref(_dim(n)), _ref(pp), _ref(_dim(g)), _ref(kg))
    return Swap(label, gsize)


# ------------------------------------------------------------------------------------------------
# Fitting workflow
# ------------------------------------------------------------------------------------------------

def _options(routine, iopt, ropt):
    if iopt is None:
        iopt = np.zeros(NIOPT, dtype=_I32)
    if ropt is None:
        ropt = np.zeros(NROPT, dtype=_F64)
    return (_array(routine, "iopt", iopt, _I32, (NIOPT,)),
            _array(routine, "ropt", ropt, _F64, (NROPT,)))


Mvdefaults = _result("Mvdefaults", "iopt ropt")


def mvdefaults(*, iopt=None, ropt=None):
    """mvdefaults_: the values that the 0 entries of the option vectors stand for."""
    r = "mvdefaults"
    iopt = _out(r, "iopt", iopt, _I32, (NIOPT,))
    ropt = _out(r, "ropt", ropt, _F64, (NROPT,))
    _call("mvdefaults_", iopt.ctypes.data, ropt.ctypes.data)
    return Mvdefaults(iopt, ropt)


Mvlimits = _result("Mvlimits", "ilow ihigh rhigh seed dofmax maxthreads")


def mvlimits():
    """mvlimits_: the ranges of the option vectors (ilow, ihigh of each iopt entry other than 0,
    rhigh of each ropt entry), the default seed, the ceiling of the degrees of freedom and the
    largest thread count."""
    ilow = np.zeros(NIOPT, dtype=_I32)
    ihigh = np.zeros(NIOPT, dtype=_I32)
    rhigh = np.zeros(NROPT, dtype=_F64)
    seed = np.zeros(1, dtype=_I32)
    dofmax = np.zeros(1, dtype=_F64)
    maxthreads = np.zeros(1, dtype=_I32)
    _call("mvlimits_", ilow.ctypes.data, ihigh.ctypes.data, rhigh.ctypes.data, seed.ctypes.data,
          dofmax.ctypes.data, maxthreads.ctypes.data)
    return Mvlimits(ilow, ihigh, rhigh, int(seed[0]), float(dofmax[0]), int(maxthreads[0]))


Mvfit = _result("Mvfit", "mu sigma prop tau label loglik aic bic info rinfo ier")


def mvfit(x, *, g, ncov, seed=0, nthreads=0, iopt=None, ropt=None, wt=None, known=None, dof=None,
          mu=None, sigma=None, prop=None, tau=None, label=None, info=None, rinfo=None):
    """mvfit_: the seeded multi-start fit of a g-component mixture (wt, known and dof are read only
    when the options say so; iopt and ropt default to zeros, the library's defaults)."""
    r = "mvfit"
    n, p = _dims_x(r, x)
    gg, nc = _int(r, "g", g), _int(r, "ncov", ncov)
    gd = max(gg.value, 0)
    ax = _array(r, "x", x, _F64, (n, p))
    wt = _ones_or(r, "wt", wt, n)
    known = _known_or(r, known, n)
    if dof is None:
        dof = np.zeros(gd, dtype=_F64)
    adof = _array(r, "dof", dof, _F64, (gd,))
    sd, nt = _int(r, "seed", seed), _int(r, "nthreads", nthreads)
    aiopt, aropt = _options(r, iopt, ropt)
    mu, sigma = _out(r, "mu", mu, _F64, (gd, p)), _out(r, "sigma", sigma, _F64, (gd, p, p))
    prop, tau = _out(r, "prop", prop, _F64, (gd,)), _out(r, "tau", tau, _F64, (n, gd))
    label = _out(r, "label", label, _I32, (n,))
    info, rinfo = _out(r, "info", info, _I32, (NINFO,)), _out(r, "rinfo", rinfo, _F64, (NRINFO,))
    loglik, aic, bic = ctypes.c_double(0), ctypes.c_double(0), ctypes.c_double(0)
    st = ctypes.c_int32(0)
    _call("mvfit_", ax, _ref(_dim(n)), _ref(_dim(p)), _ref(gg), _ref(nc), wt.ctypes.data,
          known.ctypes.data, adof, _ref(sd), _ref(nt), aiopt, aropt, mu.ctypes.data,
          sigma.ctypes.data, prop.ctypes.data, tau.ctypes.data, label.ctypes.data, _ref(loglik),
          _ref(aic), _ref(bic), info.ctypes.data, rinfo.ctypes.data, _ref(st))
    return Mvfit(mu, sigma, prop, tau, label, loglik.value, aic.value, bic.value, info, rinfo,
                 st.value)


# The kinds of start of mvfitfrom_.
START_GROUPING, START_POSTERIORS, START_PARAMETERS = 1, 2, 3


def mvfitfrom(x, *, g, ncov, kind, label0=None, tau0=None, mu0=None, sigma0=None, prop0=None,
              nthreads=0, iopt=None, ropt=None, wt=None, known=None, dof=None):
    """mvfitfrom_: the fit of mvfit_ from a start given by the caller: a grouping label0 (n,)
    (kind START_GROUPING), posteriors tau0 (n, g) (START_POSTERIORS) or parameters mu0 (g, p),
    sigma0 (g, p, p), prop0 (g,) in data units (START_PARAMETERS). The arrays of the other kinds
    may be omitted."""
    r = "mvfitfrom"
    n, p = _dims_x(r, x)
    gg, nc, kd = _int(r, "g", g), _int(r, "ncov", ncov), _int(r, "kind", kind)
    gd = max(gg.value, 0)
    ax = _array(r, "x", x, _F64, (n, p))
    wt = _ones_or(r, "wt", wt, n)
    known = _known_or(r, known, n)
    if dof is None:
        dof = np.zeros(gd, dtype=_F64)
    adof = _array(r, "dof", dof, _F64, (gd,))
    nt = _int(r, "nthreads", nthreads)
    aiopt, aropt = _options(r, iopt, ropt)
    alab = _array(r, "label0", np.zeros(n, dtype=_I32) if label0 is None else label0, _I32, (n,))
    atau = _array(r, "tau0", np.zeros((n, gd), order="F") if tau0 is None else tau0, _F64, (n, gd))
    amu = _array(r, "mu0", np.zeros((gd, p), order="F") if mu0 is None else mu0, _F64, (gd, p))
    asig = _array(r, "sigma0", np.zeros((gd, p, p), order="F") if sigma0 is None else sigma0, _F64, (gd, p, p))
    aprop = _array(r, "prop0", np.zeros(gd) if prop0 is None else prop0, _F64, (gd,))
    mu, sigma = np.zeros((gd, p), order="F"), np.zeros((gd, p, p), order="F")
    prop, tau = np.zeros(gd), np.zeros((n, gd), order="F")
    label = np.zeros(n, dtype=_I32)
    info, rinfo = np.zeros(NINFO, dtype=_I32), np.zeros(NRINFO)
    loglik, aic, bic = ctypes.c_double(0), ctypes.c_double(0), ctypes.c_double(0)
    st = ctypes.c_int32(0)
    _call("mvfitfrom_", ax, _ref(_dim(n)), _ref(_dim(p)), _ref(gg), _ref(nc), wt.ctypes.data,
          known.ctypes.data, adof, _ref(nt), aiopt, aropt, _ref(kd), alab, atau, amu, asig, aprop,
          mu.ctypes.data, sigma.ctypes.data, prop.ctypes.data, tau.ctypes.data,
          label.ctypes.data, _ref(loglik), _ref(aic), _ref(bic), info.ctypes.data,
          rinfo.ctypes.data, _ref(st))
    return Mvfit(mu, sigma, prop, tau, label, loglik.value, aic.value, bic.value, info, rinfo,
                 st.value)


def mvsetprogress(fn):
    """mvsetprogress_: fn, a _library.PROGRESS_FUNCTION (kept alive by the caller while it is
    set), or None to remove the progress function."""
    from ._library import PROGRESS_FUNCTION
    _call("mvsetprogress_", fn if fn is not None else PROGRESS_FUNCTION(), None)


Mvpredict = _result("Mvpredict", "tau label logdens loglik info rinfo ier")


def mvpredict(x, *, mu, sigma, prop, dof=None, nthreads=0, iopt=None, tau=None, label=None,
              logdens=None, info=None, rinfo=None):
    """mvpredict_: posteriors, labels and log densities of the rows of x under given parameters."""
    r = "mvpredict"
    n, p = _dims_x(r, x)
    g = _shape(r, "mu", mu, 2)[0]
    ax = _array(r, "x", x, _F64, (n, p))
    amu = _array(r, "mu", mu, _F64, (g, p))
    asig = _array(r, "sigma", sigma, _F64, (g, p, p))
    aprop = _array(r, "prop", prop, _F64, (g,))
    if dof is None:
        dof = np.zeros(g, dtype=_F64)
    adof = _array(r, "dof", dof, _F64, (g,))
    nt = _int(r, "nthreads", nthreads)
    if iopt is None:
        iopt = np.zeros(NIOPT, dtype=_I32)
    aiopt = _array(r, "iopt", iopt, _I32, (NIOPT,))
    tau, label = _out(r, "tau", tau, _F64, (n, g)), _out(r, "label", label, _I32, (n,))
    logdens = _out(r, "logdens", logdens, _F64, (n,))
    info, rinfo = _out(r, "info", info, _I32, (NINFO,)), _out(r, "rinfo", rinfo, _F64, (NRINFO,))
    loglik, st = ctypes.c_double(0), ctypes.c_int32(0)
    _call("mvpredict_", ax, _ref(_dim(n)), _ref(_dim(p)), _ref(_dim(g)), amu, asig, aprop, adof,
          _ref(nt), aiopt, tau.ctypes.data, label.ctypes.data, logdens.ctypes.data, _ref(loglik),
          info.ctypes.data, rinfo.ctypes.data, _ref(st))
    return Mvpredict(tau, label, logdens, loglik.value, info, rinfo, st.value)


Mvimpute = _result("Mvimpute", "ximp info rinfo ier")


def mvimpute(x, *, mu, sigma, prop, iopt=None, ximp=None, info=None, rinfo=None):
    """mvimpute_: x with every NaN cell replaced by its conditional mean given the row's observed
    cells under given parameters (posterior-weighted over the components)."""
    r = "mvimpute"
    n, p = _dims_x(r, x)
    g = _shape(r, "mu", mu, 2)[0]
    ax = _array(r, "x", x, _F64, (n, p))
    amu = _array(r, "mu", mu, _F64, (g, p))
    asig = _array(r, "sigma", sigma, _F64, (g, p, p))
    aprop = _array(r, "prop", prop, _F64, (g,))
    if iopt is None:
        iopt = np.zeros(NIOPT, dtype=_I32)
    aiopt = _array(r, "iopt", iopt, _I32, (NIOPT,))
    ximp = _out(r, "ximp", ximp, _F64, (n, p))
    info, rinfo = _out(r, "info", info, _I32, (NINFO,)), _out(r, "rinfo", rinfo, _F64, (NRINFO,))
    st = ctypes.c_int32(0)
    _call("mvimpute_", ax, _ref(_dim(n)), _ref(_dim(p)), _ref(_dim(g)), amu, asig, aprop, aiopt,
          ximp.ctypes.data, info.ctypes.data, rinfo.ctypes.data, _ref(st))
    return Mvimpute(ximp, info, rinfo, st.value)


Mvselect = _result("Mvselect", "bictab lltab sttab ibest jbest mu sigma prop tau label loglik aic "
                               "bic info rinfo ier")


def mvselect(x, *, gs, ncovs, seed=0, nthreads=0, iopt=None, ropt=None, wt=None, known=None,
             dof=None, bictab=None, lltab=None, sttab=None, mu=None, sigma=None, prop=None,
             tau=None, label=None, info=None, rinfo=None):
    """mvselect_: mvfit_ over the grid gs x ncovs (int32 vectors); the model of smallest BIC.
    The model arrays are sized for gmax, the largest of gs (dof too)."""
    r = "mvselect"
    n, p = _dims_x(r, x)
    ng = _shape(r, "gs", gs, 1)[0]
    nn = _shape(r, "ncovs", ncovs, 1)[0]
    ags = _array(r, "gs", gs, _I32, (ng,))
    ancovs = _array(r, "ncovs", ncovs, _I32, (nn,))
    gd = max(int(gs.max()) if ng else 0, 0)
    ax = _array(r, "x", x, _F64, (n, p))
    wt = _ones_or(r, "wt", wt, n)
    known = _known_or(r, known, n)
    if dof is None:
        dof = np.zeros(gd, dtype=_F64)
    adof = _array(r, "dof", dof, _F64, (gd,))
    sd, nt = _int(r, "seed", seed), _int(r, "nthreads", nthreads)
    aiopt, aropt = _options(r, iopt, ropt)
    bictab, lltab = _out(r, "bictab", bictab, _F64, (ng, nn)), _out(r, "lltab", lltab, _F64, (ng, nn))
    sttab = _out(r, "sttab", sttab, _I32, (ng, nn))
    mu, sigma = _out(r, "mu", mu, _F64, (gd, p)), _out(r, "sigma", sigma, _F64, (gd, p, p))
    prop, tau = _out(r, "prop", prop, _F64, (gd,)), _out(r, "tau", tau, _F64, (n, gd))
    label = _out(r, "label", label, _I32, (n,))
    info, rinfo = _out(r, "info", info, _I32, (NINFO,)), _out(r, "rinfo", rinfo, _F64, (NRINFO,))
    ibest, jbest, st = ctypes.c_int32(0), ctypes.c_int32(0), ctypes.c_int32(0)
    loglik, aic, bic = ctypes.c_double(0), ctypes.c_double(0), ctypes.c_double(0)
    _call("mvselect_", ax, _ref(_dim(n)), _ref(_dim(p)), ags, _ref(_dim(ng)), ancovs,
          _ref(_dim(nn)), wt.ctypes.data, known.ctypes.data, adof, _ref(sd), _ref(nt), aiopt, aropt,
          bictab.ctypes.data, lltab.ctypes.data, sttab.ctypes.data, _ref(ibest), _ref(jbest),
          mu.ctypes.data, sigma.ctypes.data, prop.ctypes.data, tau.ctypes.data, label.ctypes.data,
          _ref(loglik), _ref(aic), _ref(bic), info.ctypes.data, rinfo.ctypes.data, _ref(st))
    return Mvselect(bictab, lltab, sttab, ibest.value, jbest.value, mu, sigma, prop, tau, label,
                    loglik.value, aic.value, bic.value, info, rinfo, st.value)


Mvnotes = _result("Mvnotes", "counts text length")


def mvnotes(*, ntext=0, counts=None, text=None):
    """mvnotes_: the notes of the last mvfit_ or mvselect_: counts per kind, at most ntext
    character codes of the lines (text is allocated with ntext elements when omitted), and the
    length of all lines kept."""
    r = "mvnotes"
    nt = _int(r, "ntext", ntext)
    counts = _out(r, "counts", counts, _I32, (NOTE_KINDS,))
    text = _out(r, "text", text, _I32, (max(nt.value, 0),))
    length = ctypes.c_int32(0)
    _call("mvnotes_", counts.ctypes.data, text.ctypes.data, _ref(nt), _ref(length))
    return Mvnotes(counts, text, length.value)


# ------------------------------------------------------------------------------------------------
# EM over blocks of rows
# ------------------------------------------------------------------------------------------------

def block_sums_size(g, p):
    """Length of a block's first-pass sums vector (MVMIX_BLOCK_SUMS of mvmix.h)."""
    return 2 + 2 * g + g * p


Mvbestep = _result("Mvbestep", "tau uwt sums ier")


def mvbestep(x, *, mu, sigmainv, dets, prop, dof=None, wt=None, kind=0, nthreads=0, tau=None,
             uwt=None, sums=None):
    """mvbestep_: the E-step on the block of rows x and the first-pass sums over them (kind 0
    normal, 1 t components with dof; wt defaults to ones)."""
    r = "mvbestep"
    m, p = _dims_x(r, x)
    g = _shape(r, "mu", mu, 2)[0]
    ax = _array(r, "x", x, _F64, (m, p))
    amu = _array(r, "mu", mu, _F64, (g, p))
    asi = _array(r, "sigmainv", sigmainv, _F64, (g, p, p))
    adets = _array(r, "dets", dets, _F64, (g,))
    aprop = _array(r, "prop", prop, _F64, (g,))
    if dof is None:
        dof = np.zeros(g, dtype=_F64)
    adof = _array(r, "dof", dof, _F64, (g,))
    wt = _ones_or(r, "wt", wt, m)
    kd, nt = _int(r, "kind", kind), _int(r, "nthreads", nthreads)
    tau, uwt = _out(r, "tau", tau, _F64, (m, g)), _out(r, "uwt", uwt, _F64, (m, g))
    sums = _out(r, "sums", sums, _F64, (block_sums_size(g, p),))
    st = ctypes.c_int32(0)
    _call("mvbestep_", ax, _ref(_dim(m)), _ref(_dim(p)), _ref(_dim(g)), amu, asi, adets, aprop, adof,
          wt.ctypes.data, _ref(kd), _ref(nt), tau.ctypes.data, uwt.ctypes.data, sums.ctypes.data,
          _ref(st))
    return Mvbestep(tau, uwt, sums, st.value)


def mvbestepx(x, *, mu, sigmainv, dets, prop, dof=None, wt=None, kind=0, floor=0, nthreads=0, tau=None,
              uwt=None, sums=None):
    """mvbestepx_: mvbestep_ with the choice of the log densities: floor 0 the exact ones (the
    fitting workflow's E-step), 1 estep_'s distance floor (mvbestep_'s numbers)."""
    r = "mvbestepx"
    m, p = _dims_x(r, x)
    g = _shape(r, "mu", mu, 2)[0]
    ax = _array(r, "x", x, _F64, (m, p))
    amu = _array(r, "mu", mu, _F64, (g, p))
    asi = _array(r, "sigmainv", sigmainv, _F64, (g, p, p))
    adets = _array(r, "dets", dets, _F64, (g,))
    aprop = _array(r, "prop", prop, _F64, (g,))
    if dof is None:
        dof = np.zeros(g, dtype=_F64)
    adof = _array(r, "dof", dof, _F64, (g,))
    wt = _ones_or(r, "wt", wt, m)
    kd, fl, nt = _int(r, "kind", kind), _int(r, "floor", floor), _int(r, "nthreads", nthreads)
    tau, uwt = _out(r, "tau", tau, _F64, (m, g)), _out(r, "uwt", uwt, _F64, (m, g))
    sums = _out(r, "sums", sums, _F64, (block_sums_size(g, p),))
    st = ctypes.c_int32(0)
    _call("mvbestepx_", ax, _ref(_dim(m)), _ref(_dim(p)), _ref(_dim(g)), amu, asi, adets, aprop, adof,
          wt.ctypes.data, _ref(kd), _ref(fl), _ref(nt), tau.ctypes.data, uwt.ctypes.data,
          sums.ctypes.data, _ref(st))
    return Mvbestep(tau, uwt, sums, st.value)


Mvncriteria = _result("Mvncriteria", "k aic bic ier")


def mvncriteria(g, p, ncov, loglik, n, fixnull=0):
    """mvncriteria_: the free parameters k and the AIC and BIC of a fit as mvfit_ forms them, for
    any number of rows n."""
    r = "mvncriteria"
    k, aic, bic, st = ctypes.c_double(0), ctypes.c_double(0), ctypes.c_double(0), ctypes.c_int32(0)
    _call("mvncriteria_", _ref(_int(r, "g", g)), _ref(_int(r, "p", p)), _ref(_int(r, "ncov", ncov)),
          _ref(_int(r, "fixnull", fixnull)), _ref(_real(r, "loglik", loglik)), _ref(_real(r, "n", n)),
          _ref(k), _ref(aic), _ref(bic), _ref(st))
    return Mvncriteria(k.value, aic.value, bic.value, st.value)


Mvbscreen = _result("Mvbscreen", "component ier")


def mvbscreen(sigma, prop, scale, rows, *, ncov, fixnull=0, reg=0.0):
    """mvbscreen_: the first collapsed component (1-based, 0 none) of fitted matrices sigma(g,p,p)
    in the fit's coordinates by mvfit_'s screening; scale(p): each variable's unit there in standard
    deviations of the data; rows: the rows of positive weight; reg: the fit's covariance floor."""
    r = "mvbscreen"
    g, p = _shape(r, "sigma", sigma, 3)[:2]
    asig = _array(r, "sigma", sigma, _F64, (g, p, p))
    aprop = _array(r, "prop", prop, _F64, (g,))
    ascale = _array(r, "scale", scale, _F64, (p,))
    comp, st = ctypes.c_int32(0), ctypes.c_int32(0)
    _call("mvbscreen_", _ref(_dim(p)), _ref(_dim(g)), _ref(_int(r, "ncov", ncov)), asig, aprop, ascale,
          _ref(_real(r, "rows", rows)), _ref(_int(r, "fixnull", fixnull)), _ref(_real(r, "reg", reg)),
          _ref(comp), _ref(st))
    return Mvbscreen(comp.value, st.value)


def mvbfloor(loglik, exact):
    """mvbfloor_: -101 (the warning of the distance floor) when the log-likelihood under the floor
    and the exact one differ as mvfit_ decides it, else 0."""
    st = ctypes.c_int32(0)
    _call("mvbfloor_", _ref(_real("mvbfloor", "loglik", loglik)), _ref(_real("mvbfloor", "exact", exact)),
          _ref(st))
    return st.value


Mvbcov = _result("Mvbcov", "covs ier")


def mvbcov(x, *, tau, mu, uwt=None, kind=0, nthreads=0, covs=None):
    """mvbcov_: the covariance sums of the block x about the means mu, with the block's posteriors
    tau (and t weights uwt for kind 1) from mvbestep."""
    r = "mvbcov"
    m, p = _dims_x(r, x)
    g = _shape(r, "mu", mu, 2)[0]
    ax = _array(r, "x", x, _F64, (m, p))
    atau = _array(r, "tau", tau, _F64, (m, g))
    if uwt is None:
        uwt = np.zeros((m, g), dtype=_F64, order="F")
    auwt = _array(r, "uwt", uwt, _F64, (m, g))
    amu = _array(r, "mu", mu, _F64, (g, p))
    kd, nt = _int(r, "kind", kind), _int(r, "nthreads", nthreads)
    covs = _out(r, "covs", covs, _F64, (g, p, p))
    st = ctypes.c_int32(0)
    _call("mvbcov_", ax, _ref(_dim(m)), _ref(_dim(p)), _ref(_dim(g)), atau, auwt, _ref(kd), amu,
          _ref(nt), covs.ctypes.data, _ref(st))
    return Mvbcov(covs, st.value)


Mvbmeans = _result("Mvbmeans", "mu prop ier")


def mvbmeans(sums, *, p, g, fixnull=0, mu=None, prop=None):
    """mvbmeans_: proportions and means from first-pass sums combined over the blocks."""
    r = "mvbmeans"
    pp, gg = _int(r, "p", p), _int(r, "g", g)
    pd, gd = max(pp.value, 0), max(gg.value, 0)
    asums = _array(r, "sums", sums, _F64, (block_sums_size(gd, pd),))
    fx = _int(r, "fixnull", fixnull)
    mu, prop = _out(r, "mu", mu, _F64, (gd, pd)), _out(r, "prop", prop, _F64, (gd,))
    st = ctypes.c_int32(0)
    _call("mvbmeans_", _ref(pp), _ref(gg), asums, _ref(fx), mu.ctypes.data, prop.ctypes.data, _ref(st))
    return Mvbmeans(mu, prop, st.value)


Mvbparams = _result("Mvbparams", "sigma sigmainv dets ier")


def mvbparams(sums, covs, *, ncov, fixnull=0, reg=None, sigma=None, sigmainv=None, dets=None):
    """mvbparams_: covariance matrices, inverses and determinants from the combined sums of both
    passes (reg: the covariance floor of each variable, default none)."""
    r = "mvbparams"
    g, p, _ = _shape(r, "covs", covs, 3)
    acovs = _array(r, "covs", covs, _F64, (g, p, p))
    asums = _array(r, "sums", sums, _F64, (block_sums_size(g, p),))
    nc, fx = _int(r, "ncov", ncov), _int(r, "fixnull", fixnull)
    if reg is None:
        reg = np.zeros(p, dtype=_F64)
    areg = _array(r, "reg", reg, _F64, (p,))
    sigma = _out(r, "sigma", sigma, _F64, (g, p, p))
    sigmainv = _out(r, "sigmainv", sigmainv, _F64, (g, p, p))
    dets = _out(r, "dets", dets, _F64, (g,))
    st = ctypes.c_int32(0)
    _call("mvbparams_", _ref(_dim(p)), _ref(_dim(g)), _ref(nc), asums, acovs, _ref(fx), areg,
          sigma.ctypes.data, sigmainv.ctypes.data, dets.ctypes.data, _ref(st))
    return Mvbparams(sigma, sigmainv, dets, st.value)


Mvbstop = _result("Mvbstop", "stop loglik ratio ier")


def mvbstop(iter, *, tol, limit, llhist, linf, ratio=0.0, aitken=0):
    """mvbstop_: the EM loop's decision after the E-step of iteration iter (llhist and linf, 1000
    reals each, are updated in place as the loop updates them)."""
    r = "mvbstop"
    it, lim, ait = _int(r, "iter", iter), _int(r, "limit", limit), _int(r, "aitken", aitken)
    tl, ra = _real(r, "tol", tol), _real(r, "ratio", ratio)
    all_ = _array(r, "llhist", llhist, _F64, (1000,), writable=True)
    alinf = _array(r, "linf", linf, _F64, (1000,), writable=True)
    stop, loglik, st = ctypes.c_int32(0), ctypes.c_double(0), ctypes.c_int32(0)
    _call("mvbstop_", _ref(it), _ref(tl), _ref(lim), _ref(ait), all_, alinf, _ref(ra), _ref(stop),
          _ref(loglik), _ref(st))
    return Mvbstop(stop.value, loglik.value, ra.value, st.value)


def block_holes_sums_size(g, p):
    """Length of the sums vector of a block pass with holes (MVMIX_BLOCK_HOLES_SUMS of mvmix.h)."""
    return 2 + g + g * p + g * p * p


Mvbholes = _result("Mvbholes", "sums where ier")


def mvbholes(x, *, ncov, mu, sigma, prop, wt=None, kind=0, sums=None):
    """mvbholes_: the E-step with holes (NaN cells of x are missing) on the block of rows x and the
    M-step's sums over them, centred on mu (wt defaults to ones). where: 1-based row, column and
    component of a refusal."""
    r = "mvbholes"
    m, p = _dims_x(r, x)
    g = _shape(r, "mu", mu, 2)[0]
    ax = _array(r, "x", x, _F64, (m, p))
    amu = _array(r, "mu", mu, _F64, (g, p))
    asi = _array(r, "sigma", sigma, _F64, (g, p, p))
    aprop = _array(r, "prop", prop, _F64, (g,))
    wt = _ones_or(r, "wt", wt, m)
    nc, kd = _int(r, "ncov", ncov), _int(r, "kind", kind)
    sums = _out(r, "sums", sums, _F64, (block_holes_sums_size(g, p),))
    where = np.zeros(3, dtype=np.int32)
    st = ctypes.c_int32(0)
    _call("mvbholes_", ax, _ref(_dim(m)), _ref(_dim(p)), _ref(_dim(g)), _ref(nc), amu, asi, aprop,
          wt.ctypes.data, _ref(kd), sums.ctypes.data, where.ctypes.data, _ref(st))
    return Mvbholes(sums, where, st.value)


Mvbholesparams = _result("Mvbholesparams", "mu sigma prop ier")


def mvbholesparams(sums, *, p, g, ncov, mu0, reg=None, mu=None, sigma=None, prop=None):
    """mvbholesparams_: the new means, covariance matrices and proportions from the sums of
    mvbholes_ combined over the blocks, centred on mu0 (reg: the covariance floor of each
    variable, default none)."""
    r = "mvbholesparams"
    pp, gg = _int(r, "p", p), _int(r, "g", g)
    pd, gd = max(pp.value, 0), max(gg.value, 0)
    asums = _array(r, "sums", sums, _F64, (block_holes_sums_size(gd, pd),))
    amu0 = _array(r, "mu0", mu0, _F64, (gd, pd))
    nc = _int(r, "ncov", ncov)
    if reg is None:
        reg = np.zeros(pd, dtype=_F64)
    areg = _array(r, "reg", reg, _F64, (pd,))
    mu = _out(r, "mu", mu, _F64, (gd, pd))
    sigma = _out(r, "sigma", sigma, _F64, (gd, pd, pd))
    prop = _out(r, "prop", prop, _F64, (gd,))
    st = ctypes.c_int32(0)
    _call("mvbholesparams_", _ref(pp), _ref(gg), _ref(nc), asums, amu0, areg, mu.ctypes.data,
          sigma.ctypes.data, prop.ctypes.data, _ref(st))
    return Mvbholesparams(mu, sigma, prop, st.value)
