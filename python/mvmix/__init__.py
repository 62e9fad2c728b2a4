"""mvmix for Python: finite mixtures of multivariate normal (and t) distributions fitted by EM.

A pure-Python binding of the shared library libmvmix through ctypes and numpy:

- ``mvmix.fit(x, g, ...)``: the friendly fit (random starts, then EM), returning a FitResult;
- ``mvmix.raw``: one function per exported routine of mvmix.h, taking numpy arrays;
- ``mvmix.control``: the control block store2_ with named slots and item access by slot number.

The library is found through the environment variable MVMIX_LIBRARY (the file), else the installed
library, else build/libmvmix.so of the checkout; ``mvmix.load(path)`` chooses another file.

Threads: every call, and every fit as a whole, holds ``mvmix.CALL_LOCK`` (re-entrant), so threads
never see each other's control slots; hold it yourself around a sequence of raw calls that sets
slots for itself.
"""

from . import raw
from ._library import CALL_LOCK, library, library_path, load, locate_library
from .control import ControlBlock, control
from .fit import FitError, FitResult, fit

__all__ = ["fit", "FitResult", "FitError", "raw", "control", "ControlBlock", "load", "library",
           "library_path", "locate_library", "CALL_LOCK"]
__version__ = "0.1.0"
