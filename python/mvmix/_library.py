"""Finding and loading the shared library, and the one lock that keeps calls from overlapping.

The library is looked for, in order:

1. the library bundled with the installed package: ``libmvmix.so`` beside this file (``pip install``
   builds it with CMake and ships it inside the package, so the Python code and the library always
   come from the same checkout);
2. the file named by the environment variable ``MVMIX_LIBRARY``;
3. the installed library: ``ctypes.util.find_library("mvmix")`` (the dynamic loader's cache), then
   ``libmvmix.so.0`` / ``libmvmix.so`` in the standard prefixes (``lib`` and ``lib64`` below
   ``sys.prefix``, ``/usr/local`` and ``/usr``, and the multiarch directories);
4. the build tree of a checkout: ``build/libmvmix.so`` beside the ``python/`` folder that holds this
   package.

``load(path)`` loads a given file instead and replaces the library used by every later call.
"""

import ctypes
import ctypes.util
import os
import sys
import threading

__all__ = ["load", "library", "library_path", "locate_library", "routine", "CALL_LOCK"]

# The control block, the message units and the routines' own changes to control slots are
# process-wide, so calls must not overlap. ctypes releases the GIL during a foreign call; this lock
# serialises the calls made through this package. It is re-entrant: an operation made of many
# calls (the friendly fit, which saves control slots, sets its own, makes its calls and restores
# the slots) holds it from the first slot it saves to the last it restores, and the calls inside
# take it again. Code that makes its own sequence of calls with slots set for it should hold it the
# same way:
#
#     with mvmix.CALL_LOCK:
#         saved = mvmix.control.values()
#         ...
#         mvmix.control.restore(saved)
CALL_LOCK = threading.RLock()

_LIB_NAMES = ("libmvmix.so.0", "libmvmix.so")

_loaded = None
_loaded_path = None


def _standard_dirs():
    dirs = []
    for prefix in (sys.prefix, "/usr/local", "/usr"):
        for sub in ("lib", "lib64"):
            dirs.append(os.path.join(prefix, sub))
    multiarch = getattr(sys.implementation, "_multiarch", None)
    if multiarch:
        dirs += [os.path.join("/usr/local/lib", multiarch), os.path.join("/usr/lib", multiarch)]
    seen = []
    for d in dirs:
        if d not in seen:
            seen.append(d)
    return seen


def _bundled_candidate():
    return os.path.join(os.path.dirname(os.path.abspath(__file__)), "libmvmix.so")


def _build_tree_candidate():
    package_dir = os.path.dirname(os.path.abspath(__file__))
    checkout = os.path.dirname(os.path.dirname(package_dir))
    return os.path.join(checkout, "build", "libmvmix.so")


def locate_library(environ=None, find_library=None, standard_dirs=None, build_tree=None,
                   bundled=None):
    """Return the path (or loader name) of the library to load, following the order above.

    The keyword arguments replace the environment, ``ctypes.util.find_library``, the list of
    standard directories, the build-tree path and the bundled library's path (for tests). Raises
    OSError when nothing is found.
    """
    bundled = _bundled_candidate() if bundled is None else bundled
    if os.path.isfile(bundled):
        return bundled
    environ = os.environ if environ is None else environ
    find_library = ctypes.util.find_library if find_library is None else find_library
    standard_dirs = _standard_dirs() if standard_dirs is None else standard_dirs
    build_tree = _build_tree_candidate() if build_tree is None else build_tree

    named = environ.get("MVMIX_LIBRARY")
    if named:
        if not os.path.isfile(named):
            raise OSError("MVMIX_LIBRARY names %r, which is not a file" % named)
        return named
    found = find_library("mvmix")
    if found:
        return found
    for d in standard_dirs:
        for name in _LIB_NAMES:
            candidate = os.path.join(d, name)
            if os.path.isfile(candidate):
                return candidate
    if os.path.isfile(build_tree):
        return build_tree
    raise OSError("libmvmix not found: install the package with pip (which bundles the library), "
                  "set MVMIX_LIBRARY to the library file, install the library, or build it into %s"
                  % build_tree)


def load(path=None):
    """Load the library from ``path`` (default: ``locate_library()``) and use it from now on."""
    global _loaded, _loaded_path
    if path is None:
        path = locate_library()
    lib = ctypes.CDLL(path)
    _declare(lib)
    with CALL_LOCK:
        _loaded, _loaded_path = lib, path
    return lib


def library():
    """The loaded library, loading it on first use."""
    if _loaded is None:
        load()
    return _loaded


def library_path():
    """The path (or loader name) from which the library was loaded, loading it on first use."""
    library()
    return _loaded_path


_P = ctypes.c_void_p
_I = ctypes.POINTER(ctypes.c_int32)
_D = ctypes.POINTER(ctypes.c_double)
# mvmix_progress_fn of mvmix.h: int fn(int32_t kind, int32_t done, int32_t total, double loglik,
# void *data).
PROGRESS_FUNCTION = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_int32, ctypes.c_int32, ctypes.c_int32,
                                     ctypes.c_double, ctypes.c_void_p)

# Argument kinds of every exported routine: _I / _D for a scalar by address, _P for an array.
_SIGNATURES = {
    "getslot_": [_I, _I],
    "setslot_": [_I, _I],
    "setthreads_": [_I],
    "zorna_": [_P, _I, _I, _I, _P, _P, _P, _I, _D, _D, _D, _P, _P, _P, _P, _P],
    "foooo_": [_I, _I, _I, _I, _P, _P, _P, _P, _P, _P, _P, _P, _P, _P, _P, _P, _P, _P, _D, _D,
               _P, _D, _I, _I],
    "invrt_": [_I, _I, _I, _P, _P, _P, _I, _I],
    "nmm_": [_I, _I, _I, _I, _P, _P, _P, _P, _D, _P, _P, _P, _P, _P, _P, _P, _P, _P, _I, _I],
    "loop_": [_I, _I, _I, _P, _P, _P, _P, _P, _P, _I, _I, _D, _P, _P, _P, _P, _P, _P, _I],
    "capart_": [_I, _I, _I, _P, _P, _P],
    "estep_": [_I, _I, _I, _P, _P, _P, _P, _P, _P, _P, _P, _P, _P, _P, _I, _P, _I],
    "gammln_": [_D],
    "mstep_": [_I, _I, _I, _I, _P, _P, _P, _P, _P, _D, _P, _P, _P, _P, _D, _P, _I, _I],
    "lcal_": [_I, _I, _I, _P, _P, _P, _P, _P, _P, _P, _I],
    "estimates_": [_I, _I, _I, _P, _P, _P, _I, _P, _P, _P, _P, _P, _P, _I, _I],
    "gdet_": [_I, _I, _P, _P, _P, _I, _I],
    "syminv_": [_P, _I, _P, _P, _I, _I, _D, _P, _D],
    "chola_": [_P, _I, _P, _I, _I, _D, _P, _D],
    "criteria_": [_I, _D, _I, _I, _I, _D, _D, _D],
    "fit_": [_I, _I, _I, _I, _P, _P, _P, _P, _P, _P, _P, _P, _D, _I, _I, _P, _P, _P, _D, _I, _I],
    "check_": [_I, _I, _I, _P, _D],
    "swap_": [_P, _P, _I, _I, _I, _I],
    # The fitting workflow.
    "mvdefaults_": [_P, _P],
    "mvlimits_": [_P, _P, _P, _P, _P, _P],
    "mvfit_": [_P, _I, _I, _I, _I, _P, _P, _P, _I, _I, _P, _P, _P, _P, _P, _P, _P, _D, _D, _D,
               _P, _P, _I],
    "mvpredict_": [_P, _I, _I, _I, _P, _P, _P, _P, _I, _P, _P, _P, _P, _D, _P, _P, _I],
    "mvselect_": [_P, _I, _I, _P, _I, _P, _I, _P, _P, _P, _I, _I, _P, _P, _P, _P, _P, _I, _I, _P,
                  _P, _P, _P, _P, _D, _D, _D, _P, _P, _I],
    "mvnotes_": [_P, _P, _I, _I],
    "mvimpute_": [_P, _I, _I, _I, _P, _P, _P, _P, _P, _P, _P, _I],
    "mvfitfrom_": [_P, _I, _I, _I, _I, _P, _P, _P, _I, _P, _P, _I, _P, _P, _P, _P, _P, _P, _P,
                   _P, _P, _P, _D, _D, _D, _P, _P, _I],
    "mvsetprogress_": [PROGRESS_FUNCTION, _P],
    # EM over blocks of rows.
    "mvbestep_": [_P, _I, _I, _I, _P, _P, _P, _P, _P, _P, _I, _I, _P, _P, _P, _I],
    "mvbestepx_": [_P, _I, _I, _I, _P, _P, _P, _P, _P, _P, _I, _I, _I, _P, _P, _P, _I],
    "mvbcov_": [_P, _I, _I, _I, _P, _P, _I, _P, _I, _P, _I],
    "mvbmeans_": [_I, _I, _P, _I, _P, _P, _I],
    "mvbparams_": [_I, _I, _I, _P, _P, _I, _P, _P, _P, _P, _I],
    "mvbstop_": [_I, _D, _I, _I, _P, _P, _D, _I, _D, _I],
    "mvbholes_": [_P, _I, _I, _I, _I, _P, _P, _P, _P, _I, _P, _P, _I],
    "mvbholesparams_": [_I, _I, _I, _P, _P, _P, _P, _P, _P, _I],
    # The workflow's rules for a host's own EM.
    "mvncriteria_": [_I, _I, _I, _I, _D, _D, _D, _D, _D, _I],
    "mvbscreen_": [_I, _I, _I, _P, _P, _P, _D, _I, _D, _I, _I],
    "mvbfloor_": [_D, _D, _I],
}


def _declare(lib):
    for name, argtypes in _SIGNATURES.items():
        fn = getattr(lib, name, None)
        if fn is None:
            # A library older than this package: the routines it has still work.
            continue
        fn.argtypes = argtypes
        fn.restype = ctypes.c_double if name == "gammln_" else None


def routine(name):
    """The routine ``name`` of the loaded library; OSError when that library does not have it."""
    fn = getattr(library(), name, None)
    if fn is None:
        raise OSError("the library loaded from %s has no %s: it is older than this package "
                      "(rebuild it from the same checkout)" % (_loaded_path, name))
    return fn
