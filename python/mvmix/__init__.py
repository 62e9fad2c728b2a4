"""mvmix for Python: finite mixtures of multivariate normal (and t) distributions fitted by EM.

A binding of the shared library libmvmix through ctypes and numpy:

- ``mvmix.GaussianMixture``: a scikit-learn estimator (needs scikit-learn), and
  ``mvmix.select(X, n_components=range(1, 10))``: the BIC table over a grid and the best estimator;
- ``mvmix.fit(x, g, ...)``: the library's fitting workflow on a numpy table, returning a FitResult
  (``result.predict(x)`` scores new rows); NaN cells are missing values fitted by EM, and
  ``result.impute(x)``, ``GaussianMixture.impute(X)`` and ``mvmix.MixtureImputer`` (a scikit-learn
  transformer) fill them from the fitted mixture;
- ``mvmix.GaussianMixture.fit`` of a ``dask.array`` runs on the array's cluster, only sums crossing
  the network (``mvmix.dask_blocks``; the EM over blocks of rows itself is ``mvmix.blocks``);
- ``mvmix.models``: the covariance models (mclust's names, the library's codes, parameter counts);
- ``mvmix.raw``: one function per exported routine of mvmix.h, taking numpy arrays;
- ``mvmix.control``: the control block store2_ with named slots and item access by slot number.

The library is the one bundled with the installed package; else the file named by the environment
variable MVMIX_LIBRARY, else the installed library, else build/libmvmix.so of the checkout;
``mvmix.load(path)`` chooses another file.

Threads: every call, and every fit as a whole (the fit and the notes it leaves), holds
``mvmix.CALL_LOCK`` (re-entrant), so threads never see each other's control slots or notes; hold it
yourself around a sequence of raw calls that sets slots for itself.
"""

from . import models, raw
from ._library import CALL_LOCK, library, library_path, load, locate_library
from .control import ControlBlock, control
from .fit import DataError, FitError, FitResult, Notes, Prediction, fit, impute

__all__ = ["GaussianMixture", "MixtureImputer", "select", "Selection", "BicTable", "fit", "impute",
           "FitResult", "Prediction",
           "FitError", "DataError", "Notes", "models", "raw", "control", "ControlBlock", "load", "library",
           "library_path", "locate_library", "CALL_LOCK"]
__version__ = "0.1.0"

_SKLEARN_PARTS = ("GaussianMixture", "MixtureImputer", "select", "Selection", "BicTable")


def __getattr__(name):
    # The scikit-learn estimator is imported on first use, so that the rest works without
    # scikit-learn.
    if name in _SKLEARN_PARTS:
        from . import mixture
        return getattr(mixture, name)
    raise AttributeError("module 'mvmix' has no attribute %r" % name)


def __dir__():
    return sorted(set(globals()) | set(_SKLEARN_PARTS))
