"""A scikit-learn estimator over the library's fitting workflow, and model choice by BIC.

``mvmix.GaussianMixture`` takes the parameters, methods and fitted attributes of scikit-learn's
``sklearn.mixture.GaussianMixture`` where they mean the same, and fits through mvfit_ (the seeded
multi-start search of mvmix.h); new rows are scored through mvpredict_. ``mvmix.select`` fits a
grid of numbers of components and covariance types in one call (mvselect_) and returns the BIC
table and the best estimator. Needs scikit-learn.
"""

import math
import numbers
import typing
import warnings

import numpy as np
from sklearn.base import BaseEstimator, DensityMixin, OneToOneFeatureMixin, TransformerMixin
from sklearn.exceptions import ConvergenceWarning
from sklearn.utils import check_random_state
from sklearn.utils.validation import _check_sample_weight, check_is_fitted

from . import _layer, raw
from . import blocks as _blocks
from . import models as _models
from . import dask_blocks as _dask_blocks

try:  # scikit-learn 1.6 and later
    from sklearn.utils.validation import validate_data as _validate_data
except ImportError:  # earlier releases: the estimator's own method
    def _validate_data(estimator, X, reset, **kwargs):
        return estimator._validate_data(X, reset=reset, **kwargs)

try:  # scikit-learn 1.6 renamed force_all_finite
    import inspect as _inspect
    from sklearn.utils.validation import check_array as _check_array
    _FINITE_KEY = ("ensure_all_finite" if "ensure_all_finite"
                   in _inspect.signature(_check_array).parameters else "force_all_finite")
except (ImportError, ValueError, TypeError):
    _FINITE_KEY = "force_all_finite"

# NaN cells are missing values (fitted by EM; infinite values are still refused).
_ALLOW_NAN = {_FINITE_KEY: "allow-nan"}

__all__ = ["GaussianMixture", "MixtureImputer", "select", "Selection", "BicTable",
           "COVARIANCE_TYPES"]

# The covariance types and the library's models (ncov of mvmix.h): scikit-learn's names, then
# every model of mclust's family by its own name ('VEV', ...; 'E' and 'V' for one variable).
SKLEARN_TYPES = {"full": 2, "tied": 1, "diag": 4, "tied_diag": 3, "spherical": 6}
COVARIANCE_TYPES = dict(SKLEARN_TYPES, **_models.MODELS)

def _threads(n_jobs):
    """scikit-learn's n_jobs: None every core (this library's default), -1 every core, -2 all but
    one, and so on; a positive number that many."""
    cores = _layer.default_threads()
    if n_jobs is None:
        return cores
    n_jobs = _layer.integer("n_jobs", n_jobs)
    if n_jobs == 0:
        raise ValueError("n_jobs must be None, a positive number or a negative one (-1: every "
                         "core), got 0")
    return n_jobs if n_jobs > 0 else max(cores + 1 + n_jobs, 1)


def _seed(random_state):
    """The library's seed: an int is the seed; None draws a fresh one from numpy's global random
    state (as scikit-learn's estimators do), a RandomState or Generator gives one draw. The fitted
    estimator keeps the seed used as ``random_state_``, so that a fit can be repeated."""
    if isinstance(random_state, numbers.Integral) and not isinstance(random_state, bool):
        return _layer.integer("random_state", random_state, 0, 2 ** 31 - 1)
    if isinstance(random_state, np.random.Generator):
        return int(random_state.integers(np.iinfo(np.int32).max))
    return int(check_random_state(random_state).randint(np.iinfo(np.int32).max))


def _precision_cholesky(covariances, covariance_type):
    """scikit-learn's precisions_cholesky_ of the covariances in its shapes (a model named by
    mclust's code has full matrices, (g, p, p))."""
    if covariance_type not in SKLEARN_TYPES:
        covariance_type = "full"
    if covariance_type in ("full", "tied"):
        cov = covariances if covariance_type == "full" else covariances[None]
        out = np.empty_like(cov)
        for k, c in enumerate(cov):
            lower = np.linalg.cholesky(c)
            out[k] = np.linalg.solve(lower, np.eye(c.shape[0])).T
        return out if covariance_type == "full" else out[0]
    return 1.0 / np.sqrt(covariances)


class GaussianMixture(DensityMixin, BaseEstimator):
    """A mixture of multivariate normal (or t) components fitted by the library's seeded
    multi-start EM (mvfit_ of mvmix.h). X may also be a dask.array: the fit then runs on its
    cluster (see ``fit``), and predict, predict_proba and score_samples of a Dask array return Dask
    arrays.

    Parameters
    ----------
    n_components : int, default 1
    covariance_type : {'full', 'tied', 'diag', 'tied_diag', 'spherical'} or a model of mclust's family, default 'full'
        'full' one matrix per component, 'tied' one matrix shared by all, 'diag' one diagonal
        matrix per component, 'tied_diag' one diagonal matrix shared by all, 'spherical' one
        variance per component (mclust's VII). Any of mclust's names of the covariance models
        Sigma_k = lambda_k D_k A_k D_k^T (volume, shape, orientation: E equal, V varying, I the
        identity) is also taken: 'EII', 'VII', 'EEI', 'VEI', 'EVI', 'VVI', 'EEE', 'VEE', 'EVE',
        'VVE', 'EEV', 'VEV', 'EVV', 'VVV', and for one variable 'E' and 'V' (the library's
        models of mvmix.h: 'full' is 'VVV', 'tied' 'EEE', 'diag' 'VVI', 'tied_diag' 'EEI').
    tol : float, default 1e-8
        Relative tolerance of the final EM: the fit stops when the log-likelihood changes by less
        than tol (relative) over 10 iterations, or once it has stalled (risen by at most 1e-6 per
        row over 10 iterations: the library's default rule, the same in every host).
    reg_covar : float, default 1e-6
        Added to the diagonal of every covariance matrix (in data units) after each M-step and to
        each start's estimates, as scikit-learn's reg_covar (whose default this is): constant
        columns and starts on a few distinct rows fit. 0 leaves the library's own numbers (and
        refuses a constant column). The value used is ``info_["reg_covar"]``.
    max_iter : int, default 1000
        Iteration limit of the final EM (1 to 100000, the library's range).
    n_init : None or int, default None
        Random starts of the search (each runs a short EM; the best is run to tol). None: the
        library's sized search (starts in waves until starts of both kinds agree on the best
        short-EM maximum, at most 20, or 100 for many variables on few rows; fewer on large data,
        see MVMIX_IOPT_STARTS in mvmix.h), except for init_params='random' (below); an int runs
        exactly that many starts. Not used with
        n_components = 1, which starts from the whole data set.
    init_params : {'mvmix', 'kmeans', 'k-means++', 'random', 'random_from_data'}, default 'mvmix'
        The starts of the search: the library's own (one start in four k-means, the others seeded
        D^2 groupings), k-means (k-means++ seeds
        then Lloyd's iterations), greedy k-means++ seeds, random posteriors, random rows as means
        (MVMIX_IOPT_INIT). Each of the starts runs a short EM; the best is run to tol.
        'random' draws every row's posteriors uniformly and divides them by their sum, as
        scikit-learn does. Whatever their draw, such posteriors give every component nearly the
        parameters of the whole data set (means within about sqrt(g / n) standard deviations of
        the grand mean), a saddle of the likelihood that EM leaves as much by the components'
        covariance matrices as by their means: on iris (g = 3, 'full') about 1.5 % of draws
        reach the largest maximum (-180.1855); most end at -189.50 or -186.57, where the two
        components beyond setosa overlap (their means 1.9 and 3.4 pooled standard deviations
        apart, 3.9 at the largest); more contrasted draws do no better. So each 'random' start runs its
        short EM until it has left the saddle (start tolerance 1e-6, up to 1000 iterations, as
        scikit-learn runs each of its initialisations to convergence), and n_init=None runs
        60000 // min(n, 5000) of them, 20 to 400 (400 on up to 150 rows, 20 from 3000 rows on;
        the library's defaults for this kind, see MVMIX_INIT_RANDOM_POSTERIORS): on iris every seed of 0..99 then reaches the largest maximum under
        'full' and 'tied' (198 of 200 seeds under 'full'). On large data random posteriors stay a weak start whatever their count.
    weights_init, means_init, precisions_init : None or arrays, default None
        A start instead of the search, in scikit-learn's shapes (precisions in those of
        covariance_type); what is not given comes from the grouping of each row to its nearest
        mean. The fit then runs from it on all rows (mvfitfrom_), max_iter counting EM
        iterations from it; the data must be complete.
    warm_start : bool, default False
        A later fit starts from this fit's parameters (as with means_init and the rest).
    verbose : int, default 0
        1: the initialisation and the end; 2: also a line every verbose_interval iterations of
        the final EM (scikit-learn's lines), through the library's progress function.
    verbose_interval : int, default 10
    random_state : None, int, RandomState or Generator, default None
        The seed of the starts. None draws a fresh seed on each fit (from numpy's global random
        state, as scikit-learn does), a RandomState or Generator one draw from it; the seed used
        is kept as ``random_state_``, and ``random_state=gm.random_state_`` repeats the fit. The
        same seed gives the same fit on every machine and thread count. ``sample`` draws from
        ``check_random_state(random_state)``: new rows on each call for None, the same rows for
        an int.
    dof : None, float or array of n_components floats, default None
        Degrees of freedom of t components, held fixed (None: normal components).
    n_jobs : None or int, default None
        Worker threads: None or -1 every core, a positive number that many, -2 all but one.

    Attributes
    ----------
    weights_ (g,), means_ (g, p), covariances_ and precisions_ and precisions_cholesky_ in
    scikit-learn's shapes ('full' (g, p, p), 'tied' (p, p), 'diag' (g, p), 'tied_diag' (p,),
    'spherical' (g,); a model named by mclust's code (g, p, p) whatever its structure),
    model_ (mclust's name of the fitted model: 'VII' for 'spherical', 'VVV' for 'full'),
    converged_, n_iter_, lower_bound_ (the log-likelihood per unit of weight), n_features_in_,
    feature_names_in_ (for data with column names); and of this library: loglik_, aic_, bic_ (the
    fit's own criteria), dof_ (None or the degrees of freedom used: values above the library's
    ceiling of 300 act as 300 and are reported so), status_ (0; -104 when the last M-step of an
    iterative model stopped at its cap), notes_ (the library's notes of
    the fit), info_ (a dict of what the search did, with the seed, reg_covar and dof the library
    used), random_state_ (the library's seed of the fit: the int given, or the one drawn for
    None, a RandomState or a Generator), n_missing_cells_ and n_missing_rows_ (the NaN cells of
    the fitted X and the rows holding one). Log densities are exact: the library's E-step without
    its distance floor, so far rows get their true log density.

    Missing values: NaN cells of X are missing values (scikit-learn's ``allow_nan`` tag).
    ``fit`` fits them by EM for incomplete data under missing-at-random (each row's E-step on its
    observed cells, the M-step with the conditional expectations of the missing ones; lower_bound_
    and loglik_ from the observed-data log-likelihood, bic_ with n the number of rows); rows
    without a NaN take the complete-data path, and data without one give the very fit of before.
    ``predict``, ``predict_proba`` and ``score_samples`` score each row on its observed cells, and
    ``impute(X)`` fills the NaN cells with their conditional means under the fit. Normal
    components only (dof=None); a row or a column without an observed value is refused
    (mvmix.DataError). A Dask array with NaN cells is fitted the same way over its chunks
    (mvmix.dask_blocks: the EM with holes over blocks of rows).
    """

    def __init__(self, n_components=1, *, covariance_type="full", tol=1e-8, reg_covar=1e-6,
                 max_iter=1000, n_init=None, init_params="mvmix", weights_init=None,
                 means_init=None, precisions_init=None, random_state=None, warm_start=False,
                 verbose=0, verbose_interval=10, dof=None, n_jobs=None):
        self.n_components = n_components
        self.covariance_type = covariance_type
        self.tol = tol
        self.reg_covar = reg_covar
        self.max_iter = max_iter
        self.n_init = n_init
        self.init_params = init_params
        self.weights_init = weights_init
        self.means_init = means_init
        self.precisions_init = precisions_init
        self.random_state = random_state
        self.warm_start = warm_start
        self.verbose = verbose
        self.verbose_interval = verbose_interval
        self.dof = dof
        self.n_jobs = n_jobs

    # -- fitting ---------------------------------------------------------------------------------

    def _ncov(self):
        if not isinstance(self.covariance_type, str) or \
                self.covariance_type not in COVARIANCE_TYPES:
            raise ValueError("covariance_type must be one of %s, got %r"
                             % (", ".join(map(repr, COVARIANCE_TYPES)), self.covariance_type))
        return COVARIANCE_TYPES[self.covariance_type]

    def _n_init(self):
        """n_init checked: None (the sized search, or the count of init_params='random') or the
        count of starts."""
        if self.n_init is None:
            return None
        return _layer.option_integer("starts", self.n_init, "n_init")

    def _options(self, weighted, missing=False, given=False):
        """The option vectors of these parameters (after checking them). From a given start the
        library's iteration limit counts E-steps (max_iter EM iterations are max_iter + 1 of
        them, as scikit-learn counts)."""
        max_iter = _layer.option_integer("max_iter", self.max_iter)
        n_init = self._n_init()
        if given:
            max_iter = min(max_iter + 1, _layer.option_range("max_iter")[1])
        tol = _layer.positive_real("tol", self.tol)
        reg = _layer.positive_real("reg_covar", self.reg_covar, allow_zero=True)
        if self.init_params not in _layer.INIT:
            raise ValueError("init_params must be one of %s, got %r"
                             % (", ".join(map(repr, _layer.INIT)), self.init_params))
        return _layer.options(starts=n_init, max_iter=max_iter, tol=tol, reg_covar=reg, t=1 if self.dof is not None else None,
                              weights=1 if weighted else None, missing=1 if missing else None,
                              init=None if given else _layer.INIT[self.init_params])

    # -- starting points and progress -------------------------------------------------------------

    def _covariances_of_precisions(self, precisions, g, p):
        """sigma(g, p, p) of scikit-learn's precisions in the shapes of covariance_type."""
        ctype = self.covariance_type
        a = np.asarray(precisions, dtype=np.float64)
        shapes = {"full": (g, p, p), "tied": (p, p), "diag": (g, p), "tied_diag": (p,)}
        if a.shape != shapes[ctype]:
            raise ValueError("precisions_init must have shape %s for covariance_type %r, got %s"
                             % (shapes[ctype], ctype, a.shape))
        if not np.all(np.isfinite(a)):
            raise ValueError("precisions_init must be finite")
        if ctype == "full":
            return np.array([np.linalg.inv(m) for m in a])
        if ctype == "tied":
            return np.broadcast_to(np.linalg.inv(a), (g, p, p)).copy()
        if (a <= 0).any():
            raise ValueError("precisions_init must be positive")
        if ctype == "diag":
            return np.array([np.diag(1.0 / v) for v in a])
        return np.broadcast_to(np.diag(1.0 / a), (g, p, p)).copy()

    def _given_start(self, X, g, w, ncov, iopt, ropt, dof, nthreads, seed):
        """The parameters a fit starts from, or None for the search: the previous fit's with
        warm_start, else those built from means_init, weights_init and precisions_init. What is not
        given comes from the grouping of each row to its nearest mean (the given means, or those
        of the init_params search's fit)."""
        n, p = X.shape
        if self.warm_start and hasattr(self, "means_") and self.means_.shape == (g, p):
            return (np.asfortranarray(self.means_), self._sigma(),
                    np.ascontiguousarray(self.weights_))
        if self.means_init is None and self.weights_init is None and self.precisions_init is None:
            return None
        if self.means_init is not None:
            mu = np.array(self.means_init, dtype=np.float64)
            if mu.shape != (g, p) or not np.all(np.isfinite(mu)):
                raise ValueError("means_init must be a finite array of shape (%d, %d), got %s"
                                 % (g, p, mu.shape))
        else:
            r, notes = _layer.run_fit(X, g, ncov, wt=w, known=None, dof=dof, seed=seed,
                                      nthreads=nthreads, iopt=iopt, ropt=ropt)
            _layer.check_status("mvfit_", r, notes, columns=self._columns())
            mu = r.mu.copy()
        sigma = prop = None
        if self.precisions_init is not None:
            sigma = self._covariances_of_precisions(self.precisions_init, g, p)
        if self.weights_init is not None:
            prop = np.array(self.weights_init, dtype=np.float64)
            if prop.shape != (g,) or not np.all(np.isfinite(prop)) or (prop < 0).any() \
                    or not abs(prop.sum() - 1.0) <= 1e-6:
                raise ValueError("weights_init must be %d non-negative weights summing to 1" % g)
        if sigma is None or prop is None:
            scale = X.std(axis=0)
            scale[scale == 0] = 1.0
            d = (((X[:, None, :] - mu[None, :, :]) / scale) ** 2).sum(axis=2)
            label = d.argmin(axis=1)
            ww = np.ones(n) if w is None else w
            if prop is None:
                prop = np.array([ww[label == k].sum() for k in range(g)]) / ww.sum()
            if sigma is None:
                sigma = np.empty((g, p, p))
                pooled = np.cov(X, rowvar=False, aweights=ww).reshape(p, p)
                for k in range(g):
                    rows = label == k
                    if ww[rows].sum() > 0 and rows.sum() > p:
                        c = X[rows] - np.average(X[rows], axis=0, weights=ww[rows])
                        sigma[k] = (c * ww[rows, None]).T @ c / ww[rows].sum()
                    else:
                        sigma[k] = pooled
                if ncov in (1, 3):
                    sigma[:] = np.tensordot(prop, sigma, axes=1)
        return np.asfortranarray(mu), np.asfortranarray(sigma), np.ascontiguousarray(prop)

    def _reporter(self):
        """scikit-learn's verbose output from the library's progress reports: verbose 1 the
        initialisation and the end, 2 also every verbose_interval iterations of the final EM."""
        verbose = _layer.integer("verbose", self.verbose, 0)
        interval = _layer.integer("verbose_interval", self.verbose_interval, 1)
        if verbose == 0:
            return None, None
        import time
        state = {"t0": time.time(), "t": time.time(), "ll": math.nan, "starts": False}

        def report(kind, done, total, loglik):
            now = time.time()
            if kind == _layer.PROGRESS_STARTS:
                if not state["starts"]:
                    print("Initialization: %d starts" % total)
                    state["starts"] = True
                if verbose >= 2 and done > 0 and (done % interval == 0 or done == total):
                    print("  Start %d of %d\t time lapse %.5fs" % (done, total, now - state["t"]))
            elif kind == _layer.PROGRESS_ITERATIONS:
                if done == 1:
                    print("Final EM")
                if verbose >= 2 and done % interval == 0:
                    # The change of the log-likelihood over the last iteration, as scikit-learn's.
                    print("  Iteration %d\t time lapse %.5fs\t ll change %.5f"
                          % (done, now - state["t"], loglik - state["ll"]))
                    state["t"] = now
                state["ll"] = loglik
            elif kind == _layer.PROGRESS_CELLS and verbose >= 1:
                print("  Model %d of %d fitted" % (done, total))

        def end(converged, lower_bound):
            print("Initialization %s. time lapse %.5fs\t lower bound %.5f"
                  % ("converged" if converged else "did not converge", time.time() - state["t0"],
                     lower_bound))

        return report, end

    def _check_data(self, X, reset):
        _layer.refuse_unsuitable_tables(X, "X")
        X = _validate_data(self, X, reset=reset, dtype=np.float64, order="F", **_ALLOW_NAN)
        if reset and X.shape[0] < 2:
            raise ValueError("a mixture needs at least 2 samples, got %d sample" % X.shape[0])
        return np.asfortranarray(X)

    def _weights(self, sample_weight, X):
        if sample_weight is None:
            return None
        w = _check_sample_weight(sample_weight, X, dtype=np.float64)
        if (w < 0).any():
            raise ValueError("sample_weight must not be negative")
        return np.ascontiguousarray(w)

    def fit(self, X, y=None, sample_weight=None):
        """Fit the mixture to the rows of X (y is ignored). Returns self.

        X may be a dask.array (rows in chunks, all columns in one chunk): the fit then runs on the
        array's cluster by the EM over blocks of mvmix.dask_blocks (the starts from this fit's
        search on a sample of rows, then the EM with each pass over the rows on the workers; see
        ``_fit_dask``)."""
        if _dask_blocks.is_dask_array(X):
            return self._fit_dask(X, sample_weight)
        X = self._check_data(X, reset=True)
        g = _layer.integer("n_components", self.n_components, 1)
        n = X.shape[0]
        if n < g:
            raise ValueError("Expected n_samples >= n_components but got n_components = %d, "
                             "n_samples = %d" % (g, n))
        ncov = _models.ncov_for(self._ncov(), X.shape[1])
        w = self._weights(sample_weight, X)
        iopt, ropt = self._options(w is not None, _layer.has_nan(X))
        dof = _layer.dof_vector(self.dof, g)
        seed = _seed(self.random_state)
        nthreads = _threads(self.n_jobs)
        report, end = self._reporter()
        start = self._given_start(X, g, w, ncov, iopt, ropt, dof, nthreads, seed)
        if start is None:
            r, notes = _layer.run_fit(X, g, ncov, wt=w, known=None, dof=dof, seed=seed,
                                      nthreads=nthreads, iopt=iopt, ropt=ropt, report=report)
            _layer.check_status("mvfit_", r, notes, columns=self._columns(), reg=float(ropt[2]))
        else:
            iopt, ropt = self._options(w is not None, given=True)
            r, notes = _layer.run_fit_from(X, g, ncov, wt=w, known=None, dof=dof,
                                           nthreads=nthreads, iopt=iopt, ropt=ropt,
                                           kind=raw.START_PARAMETERS, mu0=start[0],
                                           sigma0=start[1], prop0=start[2], report=report)
            _layer.check_status("mvfitfrom_", r, notes, columns=self._columns(),
                                reg=float(ropt[2]))
        self._store(r, g, dof, n if w is None else float(w.sum()), notes, iopt,
                    given=start is not None)
        self.random_state_ = seed
        if end is not None:
            end(self.converged_, self.lower_bound_)
        return self

    def _columns(self):
        names = getattr(self, "feature_names_in_", None)
        return None if names is None else [str(c) for c in names]

    def _store(self, r, g, dof, total_weight, notes, iopt, given=False):
        """The fitted attributes of one model of the library (mvfit_'s or mvselect_'s outputs,
        of which the first g components are this model's)."""
        p = r.mu.shape[1]
        # The model's arrays are laid out for its own g at the start of the outputs (which
        # mvselect_ sizes for the largest g of its grid).
        mu = r.mu.ravel(order="F")[:g * p].reshape((g, p), order="F").copy(order="C")
        sigma = r.sigma.ravel(order="F")[:g * p * p].reshape((g, p, p), order="F").copy()
        self._set_parameters(mu, sigma, r.prop[:g])
        info = _layer.info_dict(r.info, r.rinfo)
        limit = int(iopt[_layer.IOPT["max_iter"] - 1])
        self.converged_ = info["iterations"] < limit
        # From a given start n_iter_ counts the EM iterations (M-steps) made from it.
        self.n_iter_ = info["iterations"] - 1 if given else info["iterations"]
        self.loglik_ = float(r.loglik)
        self.lower_bound_ = self.loglik_ / total_weight
        self.aic_ = float(r.aic)
        self.bic_ = float(r.bic)
        self.dof_ = None if dof is None else np.minimum(dof, _layer.limits().dofmax)
        self.status_ = int(r.ier)
        self.notes_ = notes
        self.info_ = info
        self.n_missing_cells_ = int(info["missing_cells"])
        self.n_missing_rows_ = info["missing_rows"]
        if not self.converged_:
            warnings.warn("the final EM did not meet tol = %g within max_iter = %d iterations"
                          % (self.tol, limit - 1 if given else limit), ConvergenceWarning)
        if self.status_ == -104:
            warnings.warn("the last M-step of the iterative model %s stopped at its iteration cap: "
                          "its parameters are its last iterate" % self.model_, ConvergenceWarning)

    def _set_parameters(self, mu, sigma, prop):
        """weights_, means_, covariances_ and the precisions in scikit-learn's shapes, from the
        library's mu (g, p), sigma (g, p, p) and prop (g,)."""
        ctype = self.covariance_type
        if ctype == "tied":
            cov = sigma[0].copy()
        elif ctype == "diag":
            cov = np.array([np.diag(s) for s in sigma])
        elif ctype == "tied_diag":
            cov = np.diag(sigma[0]).copy()
        elif ctype == "spherical":
            cov = np.array([s[0, 0] for s in sigma])
        else:
            cov = np.array(sigma, dtype=np.float64)
        self.weights_ = np.array(prop, dtype=np.float64)
        self.means_ = mu
        self.covariances_ = cov
        self.model_ = _models.model_code(_models.ncov_for(COVARIANCE_TYPES[ctype], mu.shape[1]))
        self.precisions_cholesky_ = _precision_cholesky(cov, ctype)
        if ctype not in SKLEARN_TYPES or ctype == "full":
            self.precisions_ = np.array([c @ c.T for c in self.precisions_cholesky_])
        elif ctype == "tied":
            self.precisions_ = self.precisions_cholesky_ @ self.precisions_cholesky_.T
        else:
            self.precisions_ = self.precisions_cholesky_ ** 2

    # -- a Dask array ----------------------------------------------------------------------------

    def _fit_dask(self, X, sample_weight):
        """The fit of a dask.array X on its cluster (the current distributed client's; Dask's
        local scheduler without one), through mvmix.dask_blocks.fit with these parameters: the
        starts are this estimator's search (n_init starts, random_state) on a sample of
        mvmix.blocks.DEFAULT_SAMPLE_ROWS rows drawn by the seed; the EM then runs to tol (at most
        max_iter iterations) over X's row chunks, in standardised coordinates, each library call
        on a worker using n_jobs threads (None: the worker's thread count). The result depends on
        the chunking of X, not on the number of workers. Fitted attributes as for numpy data
        (no feature_names_in_); info_ holds what the block fit did. A cluster without a running
        worker for mvmix.dask_blocks.WORKER_TIMEOUT seconds (60) stops the fit with
        mvmix.dask_blocks.NoWorkersError."""
        g = _layer.integer("n_components", self.n_components, 1)
        ncov = _models.ncov_for(self._ncov(), int(X.shape[1]))
        max_iter = _layer.option_integer("max_iter", self.max_iter)
        n_init = self._n_init()
        tol = _layer.positive_real("tol", self.tol)
        reg = _layer.positive_real("reg_covar", self.reg_covar, allow_zero=True)
        dof = _layer.dof_vector(self.dof, g)
        worker_threads = 0
        if self.n_jobs is not None:
            worker_threads = max(_layer.integer("n_jobs", self.n_jobs), 0)
            if self.n_jobs == 0:
                raise ValueError("n_jobs must be None, a positive number or a negative one (-1: "
                                 "every core), got 0")
        seed = _seed(self.random_state)
        f = _dask_blocks.fit(X, g, ncov, sample_weight=sample_weight, dof=dof, reg_covar=reg,
                             tol=tol, max_iter=max_iter, n_init=n_init, seed=seed,
                             threads=worker_threads, sample_threads=_threads(self.n_jobs))
        self.random_state_ = seed
        for name in ("feature_names_in_",):
            if hasattr(self, name):
                delattr(self, name)
        self.n_features_in_ = int(X.shape[1])
        self._set_parameters(np.ascontiguousarray(f.mu), f.sigma, f.prop)
        self.n_iter_ = f.iterations
        self.converged_ = f.stop in ("converged", "aitken")
        self.loglik_ = f.loglik
        self.lower_bound_ = f.loglik / f.total_weight
        self.aic_ = float(f.aic)
        self.bic_ = float(f.bic)
        self.dof_ = None if dof is None else np.minimum(dof, _layer.limits().dofmax)
        self.status_ = int(f.status)
        self.notes_ = f.notes
        self.n_missing_cells_ = int(f.missing_cells)
        self.n_missing_rows_ = int(f.missing_rows)
        self.info_ = {"iterations": f.iterations, "stop": f.stop, "blocks": len(f.sizes),
                      "rows": f.n, "sample_rows": f.sample_rows, "em_loglik": f.em_loglik,
                      "exact_loglik": f.exact_loglik, "floored": f.floored,
                      "zero_density_rows": f.zero_density_rows,
                      "start_loglik": float(f.start.loglik) if f.start is not None else math.nan}
        if not self.converged_:
            warnings.warn("the final EM did not meet tol = %g within max_iter = %d iterations"
                          % (self.tol, max_iter), ConvergenceWarning)
        return self

    def _dask_rows(self, X, what):
        check_is_fitted(self)
        if X.ndim != 2 or X.shape[1] != self.n_features_in_:
            raise ValueError("X has %s features, but GaussianMixture is expecting %d features as "
                             "input" % (X.shape[1] if X.ndim == 2 else "no", self.n_features_in_))
        threads = self.n_jobs if isinstance(self.n_jobs, numbers.Integral) and self.n_jobs > 0 \
            else 0
        return _dask_blocks.predict_blocks(X, np.asfortranarray(self.means_), self._sigma(),
                                           np.ascontiguousarray(self.weights_), self.dof_,
                                           threads, what)

    # -- new data --------------------------------------------------------------------------------

    def _sigma(self):
        """The covariance matrices as the library takes them, sigma(g, p, p)."""
        g, p = self.means_.shape
        cov = self.covariances_
        ctype = self.covariance_type
        if ctype == "tied":
            sigma = np.broadcast_to(cov, (g, p, p))
        elif ctype == "diag":
            sigma = np.array([np.diag(v) for v in cov])
        elif ctype == "tied_diag":
            sigma = np.broadcast_to(np.diag(cov), (g, p, p))
        elif ctype == "spherical":
            sigma = np.array([v * np.eye(p) for v in cov])
        else:
            sigma = cov
        return np.asfortranarray(sigma)

    def _score(self, X):
        check_is_fitted(self)
        X = self._check_data(X, reset=False)
        r = _layer.run_predict(X, np.asfortranarray(self.means_), self._sigma(),
                               np.ascontiguousarray(self.weights_), self.dof_,
                               _threads(self.n_jobs))
        _layer.check_status("mvpredict_", r, columns=self._columns())
        return r

    def predict(self, X):
        """The component of the largest posterior of each row, 0..n_components-1 (-1 where the
        mixture density is 0). A Dask array of them for a Dask array X."""
        if _dask_blocks.is_dask_array(X):
            return self._dask_rows(X, "label")
        return self._score(X).label.astype(np.int64) - 1

    def predict_proba(self, X):
        """Posterior probabilities of the components, (n, n_components); a Dask array for a Dask
        array X."""
        if _dask_blocks.is_dask_array(X):
            return self._dask_rows(X, "proba")
        return np.ascontiguousarray(self._score(X).tau)

    def impute(self, X):
        """X with every NaN cell replaced by its conditional mean given the row's observed cells
        under the fitted mixture: the sum over the components of the row's posterior (from its
        observed cells) times the component's conditional mean (mvimpute_). Observed cells are
        kept; a new (n, p) float64 array. Normal components only."""
        check_is_fitted(self)
        if _dask_blocks.is_dask_array(X):
            raise TypeError("impute takes a numpy table, not a Dask array: impute its chunks with "
                            "X.map_blocks(gm.impute)")
        if self.dof_ is not None:
            raise ValueError("impute: t components (dof) are not offered; fit normal components")
        X = self._check_data(X, reset=False)
        return _layer.run_impute(X, np.asfortranarray(self.means_), self._sigma(),
                                 np.ascontiguousarray(self.weights_))

    def fit_predict(self, X, y=None, sample_weight=None):
        """Fit, then the labels of the rows of X."""
        return self.fit(X, sample_weight=sample_weight).predict(X)

    def score_samples(self, X):
        """Log mixture density of each row (exact: the library's E-step without its distance
        floor); a Dask array for a Dask array X."""
        if _dask_blocks.is_dask_array(X):
            return self._dask_rows(X, "logdens")
        return self._score(X).logdens.copy()

    def score(self, X, y=None):
        """Mean log-likelihood of the rows of X (computed, for a Dask array X)."""
        if _dask_blocks.is_dask_array(X):
            return float(self.score_samples(X).mean().compute())
        return float(self.score_samples(X).mean())

    def _criteria(self, X):
        g, p = self.means_.shape
        ncov = _models.ncov_for(COVARIANCE_TYPES[self.covariance_type], p)
        if _dask_blocks.is_dask_array(X):
            # The chunks' log-likelihoods added in chunk order.
            parts = self._dask_rows(X, "loglik").compute()
            aic, bic = _blocks.criteria(g, float(_blocks.combine(parts[:, None])[0]), X.shape[0],
                                        p, ncov)
            return raw.Criteria(aic, bic, math.nan)
        r = self._score(X)
        if ncov <= 4:
            return raw.criteria(g, r.loglik, r.logdens.shape[0], p, ncov)
        aic, bic = _models.criteria(_models.model_code(ncov), g, r.loglik, r.logdens.shape[0], p)
        return raw.Criteria(aic, bic, math.nan)

    def bic(self, X):
        """BIC of the rows of X under the fitted parameters: -2 loglik + k log n (smaller is
        better), with the library's parameter count and log n (criteria_)."""
        return self._criteria(X).bic

    def aic(self, X):
        """AIC of the rows of X under the fitted parameters: -2 loglik + 2 k."""
        return self._criteria(X).aic

    def sample(self, n_samples=1):
        """n_samples rows drawn from the fitted mixture, grouped by component, and their
        components: (X (n_samples, p), y (n_samples,)). The draws come from
        check_random_state(random_state), as in scikit-learn: new rows on every call for None,
        the same rows on every call for an int."""
        check_is_fitted(self)
        n_samples = _layer.integer("n_samples", n_samples, 1)
        g, p = self.means_.shape
        rng = check_random_state(self.random_state)
        counts = rng.multinomial(n_samples, self.weights_)
        sigma = self._sigma()
        parts = []
        for k in range(g):
            z = rng.multivariate_normal(np.zeros(p), sigma[k], counts[k])
            if self.dof_ is not None:
                z = z / np.sqrt(rng.chisquare(self.dof_[k], counts[k]) / self.dof_[k])[:, None]
            parts.append(self.means_[k] + z)
        y = np.repeat(np.arange(g), counts)
        return np.vstack(parts), y



    def __sklearn_tags__(self):  # scikit-learn 1.6 and later
        tags = super().__sklearn_tags__()
        tags.input_tags.allow_nan = self._allow_nan()
        return tags

    def _allow_nan(self):
        # NaN cells are missing values of normal components under every covariance type.
        return self.dof is None and self.covariance_type in COVARIANCE_TYPES

    def _more_tags(self):
        # NaN cells are missing values (of normal components, under every covariance type).
        return {"allow_nan": self._allow_nan()}


class MixtureImputer(OneToOneFeatureMixin, TransformerMixin, BaseEstimator):
    """A scikit-learn transformer that fills missing values (NaN cells) from a mixture of normal
    components fitted to the incomplete data by EM: ``fit(X)`` fits a GaussianMixture with these
    parameters (the same meanings) to X, NaN cells and all; ``transform(X)`` replaces every NaN
    cell of X by its conditional mean given the row's observed cells under that mixture
    (GaussianMixture.impute), posterior-weighted over the components. For pipelines, such as
    ``make_pipeline(MixtureImputer(3), StandardScaler(), LogisticRegression())``.

    Attributes: mixture_ (the fitted GaussianMixture), n_features_in_, feature_names_in_ (for
    data with column names), n_missing_cells_ and n_missing_rows_ of the fitted X.
    """

    def __init__(self, n_components=1, *, covariance_type="full", tol=1e-8, reg_covar=0.0,
                 max_iter=1000, n_init=None, random_state=None, n_jobs=None):
        self.n_components = n_components
        self.covariance_type = covariance_type
        self.tol = tol
        self.reg_covar = reg_covar
        self.max_iter = max_iter
        self.n_init = n_init
        self.random_state = random_state
        self.n_jobs = n_jobs

    def fit(self, X, y=None, sample_weight=None):
        """Fit the mixture to the rows of X (NaN cells are missing values; y is ignored)."""
        _layer.refuse_unsuitable_tables(X, "X")
        X = _validate_data(self, X, reset=True, dtype=np.float64, order="F", **_ALLOW_NAN)
        self.mixture_ = GaussianMixture(
            self.n_components, covariance_type=self.covariance_type, tol=self.tol,
            reg_covar=self.reg_covar, max_iter=self.max_iter, n_init=self.n_init,
            random_state=self.random_state, n_jobs=self.n_jobs).fit(X, sample_weight=sample_weight)
        self.n_missing_cells_ = self.mixture_.n_missing_cells_
        self.n_missing_rows_ = self.mixture_.n_missing_rows_
        return self

    def transform(self, X):
        """X with every NaN cell at its conditional mean under the fitted mixture."""
        check_is_fitted(self)
        _layer.refuse_unsuitable_tables(X, "X")
        X = _validate_data(self, X, reset=False, dtype=np.float64, order="F", **_ALLOW_NAN)
        return self.mixture_.impute(X)

    def __sklearn_tags__(self):  # scikit-learn 1.6 and later
        tags = super().__sklearn_tags__()
        tags.input_tags.allow_nan = True
        return tags

    def _more_tags(self):
        return {"allow_nan": True}


class BicTable:
    """The BIC of every cell of a model grid: rows are numbers of components (``index``), columns
    covariance types (``columns``). ``values`` (BIC), ``loglik`` and ``status`` are arrays of
    shape (rows, columns); NaN marks a cell that was not fitted (its status says why). Smaller is
    better. ``table['full']`` is a column, ``table[2, 'full']`` a cell; ``best`` the chosen cell;
    ``notes`` the library's notes of every cell, in cell order."""

    def __init__(self, index, columns, values, loglik, status, best, notes=None):
        self.notes = _layer.Notes.empty() if notes is None else notes
        self.index = list(index)
        self.columns = list(columns)
        self.values = np.array(values)
        self.loglik = np.array(loglik)
        self.status = np.array(status)
        self.best = best

    @property
    def shape(self):
        return self.values.shape

    def __len__(self):
        return len(self.index)

    def __getitem__(self, key):
        if isinstance(key, tuple):
            g, ctype = key
            return float(self.values[self.index.index(g), self.columns.index(ctype)])
        return self.values[:, self.columns.index(key)].copy()

    def to_dict(self):
        """{covariance type: {n_components: BIC}}, as pandas' DataFrame.to_dict gives it."""
        return {c: {g: float(self.values[i, j]) for i, g in enumerate(self.index)}
                for j, c in enumerate(self.columns)}

    def to_pandas(self):
        """The table as a pandas DataFrame (needs pandas)."""
        import pandas
        return pandas.DataFrame(self.values, index=pandas.Index(self.index, name="n_components"),
                                columns=pandas.Index(self.columns, name="covariance_type"))

    def __repr__(self):
        width = max([12] + [len(c) + 1 for c in self.columns])
        lines = ["BIC (smaller is better; * the chosen model)",
                 "%-4s" % "g" + "".join("%*s" % (width, c) for c in self.columns)]
        for i, g in enumerate(self.index):
            cells = []
            for j in range(len(self.columns)):
                v = self.values[i, j]
                mark = "*" if self.best == (g, self.columns[j]) else " "
                cells.append("%*s" % (width, ("%.3f" % v if math.isfinite(v) else "-") + mark))
            lines.append("%-4d" % g + "".join(cells))
        return "\n".join(lines)

    __str__ = __repr__


class Selection(typing.NamedTuple):
    """What ``select`` returns: the BIC table and the best estimator (fitted)."""

    table: BicTable
    best: GaussianMixture


def _types(covariance_type, p):
    if covariance_type == "mclust":
        return list(_models.family(p))
    types = [covariance_type] if isinstance(covariance_type, str) else list(covariance_type)
    if not types:
        raise ValueError("covariance_type must name at least one covariance type")
    for t in types:
        if t not in COVARIANCE_TYPES:
            raise ValueError("covariance_type must be among %s, got %r"
                             % (", ".join(map(repr, COVARIANCE_TYPES)), t))
    return types


def select(X, n_components=range(1, 10), covariance_type=("full", "tied", "diag", "tied_diag"), *,
           sample_weight=None, **params):
    """Fit every number of components in ``n_components`` under every covariance type in
    ``covariance_type`` (one name or several, scikit-learn's or mclust's; default the four
    'full', 'tied', 'diag', 'tied_diag'; ``'mclust'`` for mclust's default grid: its fourteen
    models, or 'E' and 'V' on one variable) in one call of the library (mvselect_), and choose
    the model of smallest BIC (ties to the first, with the numbers of components running
    fastest). Other keyword arguments are parameters of GaussianMixture (tol, reg_covar,
    max_iter, n_init, random_state, dof, n_jobs); every cell gets the same seed (for
    random_state None one seed drawn for the whole grid, kept as the best estimator's
    ``random_state_``), and each cell's fit is the one GaussianMixture gives with that seed.

    ``n_components`` is an iterable of numbers of components (``range(1, 10)``, ``[2, 3, 5]``)
    or one int, a grid of one (``n_components=2`` then chooses among the covariance types only).

    Returns Selection(table, best): the BicTable and the chosen GaussianMixture, fitted.
    """
    if isinstance(n_components, numbers.Integral) and not isinstance(n_components, (bool, np.bool_)):
        n_components = [n_components]
    elif isinstance(n_components, (str, bytes)) or not hasattr(n_components, "__iter__"):
        raise ValueError("n_components must be an int or an iterable of ints (such as "
                         "range(1, 10)), got %r" % (n_components,))
    gs = [_layer.integer("n_components", g, 1) for g in n_components]
    if not gs:
        raise ValueError("n_components must hold at least one number of components")
    est = GaussianMixture(n_components=max(gs), **params)
    X = est._check_data(X, reset=True)
    types = _types(covariance_type, X.shape[1])
    est.set_params(covariance_type=types[0])
    n = X.shape[0]
    if n < max(gs):
        raise ValueError("Expected n_samples >= n_components but got n_components = %d, "
                         "n_samples = %d" % (max(gs), n))
    w = est._weights(sample_weight, X)
    iopt, ropt = est._options(w is not None, _layer.has_nan(X))
    dof = _layer.dof_vector(est.dof, max(gs))
    seed = _seed(est.random_state)
    r, notes = _layer.run_select(X, np.array(gs, dtype=np.int32),
                                 np.array([_models.ncov_for(COVARIANCE_TYPES[t], X.shape[1])
                                           for t in types], dtype=np.int32),
                                 wt=w, known=None, dof=dof, seed=seed,
                                 nthreads=_threads(est.n_jobs), iopt=iopt, ropt=ropt)
    _layer.check_status("mvselect_", r, notes, columns=est._columns(), reg=float(ropt[2]))
    g, ctype = gs[r.ibest - 1], types[r.jbest - 1]
    table = BicTable(gs, types, r.bictab, r.lltab, r.sttab, (g, ctype), notes)
    est.set_params(n_components=g, covariance_type=ctype)
    est._store(r, g, None if dof is None else dof[:g], n if w is None else float(w.sum()), notes,
               iopt)
    est.random_state_ = seed
    return Selection(table, est)
