"""EM of mvmix against scikit-learn's GaussianMixture, step for step and at convergence.

From the same starting parameters (estimates_ of a fixed grouping), k EM iterations of our loop_
(iteration limit k + 1 and tolerance 0: k M-steps, then the E-step at the final parameters) must
give the means, covariance matrices, proportions and posteriors of GaussianMixture after max_iter
= k (tol 0, reg_covar 0). Our log-likelihoods use the single-precision value of pi: adding
n p / 2 (log(2 pi_f) - log(2 pi)) gives the exact-pi value. Every case prints its largest
relative difference; the summary lists the largest per quantity.
"""

import math
import os
import sys
import unittest
import warnings

import numpy as np
from sklearn.exceptions import ConvergenceWarning
from sklearn.mixture import GaussianMixture

import mvmix
from mvmix import raw

SOURCE = os.environ["MVMIX_SOURCE_DIR"]
PI_F = 3.1415927410125732
TOL = 1e-9
STRUCTURES = {2: "full", 1: "tied", 4: "diag"}
WORST = {}


def load(name):
    path = os.path.join(SOURCE, "data", name)
    if name == "iris.csv":
        x = np.loadtxt(path, delimiter=",", skiprows=1, usecols=range(4))
        species = np.loadtxt(path, delimiter=",", skiprows=1, usecols=4, dtype=str)
        label = np.unique(species, return_inverse=True)[1] + 1
    else:
        x = np.loadtxt(path, delimiter=",", skiprows=1)
        label = np.where(x[:, 0] < 3.0, 1, 2)
    return np.asfortranarray(x), np.ascontiguousarray(label, dtype=np.int32)


def pi_correction(n, p):
    """What our log-likelihood lacks against one computed with pi itself."""
    return n * p / 2 * (math.log(2 * PI_F) - math.log(2 * math.pi))


def rel(ours, theirs):
    """Largest absolute difference over the largest magnitude of the peer's values."""
    ours, theirs = np.asarray(ours, dtype=float), np.asarray(theirs, dtype=float)
    assert ours.shape == theirs.shape, (ours.shape, theirs.shape)
    return float(np.max(np.abs(ours - theirs)) / np.max(np.abs(theirs)))


def record(quantity, value):
    WORST[quantity] = max(WORST.get(quantity, 0.0), value)


def reset_control():
    for slot in range(1, 45):
        mvmix.control[slot] = 0


def start(x, label, g, ncov):
    e = raw.estimates(x, g=g, label=label.copy(), ncov=ncov)
    assert e.ier == 0, e.ier
    return e


def our_loop(x, e, ncov, tolerance, limit, wt=None):
    return raw.loop(x, mu=e.mu.copy(order="F"), sigmainv=e.sigmainv.copy(order="F"),
                    sigma=e.sigma.copy(order="F"), dets=e.dets.copy(), prop=e.prop.copy(),
                    ncov=ncov, wt=wt, tolrec=np.array([tolerance, limit, tolerance, limit]))


def precisions(e, ctype):
    if ctype == "full":
        return np.array([np.linalg.inv(s) for s in e.sigma])
    if ctype == "tied":
        return np.linalg.inv(e.sigma[0])
    return np.array([1.0 / np.diag(s) for s in e.sigma])


def sklearn_fit(x, e, ctype, max_iter, tol):
    g = e.mu.shape[0]
    gm = GaussianMixture(n_components=g, covariance_type=ctype, reg_covar=0.0, tol=tol,
                         max_iter=max_iter, n_init=1, init_params="random", random_state=0,
                         weights_init=e.prop, means_init=e.mu, precisions_init=precisions(e, ctype))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ConvergenceWarning)
        gm.fit(x)
    return gm


def their_covariances(gm, ctype, g):
    if ctype == "full":
        return gm.covariances_
    if ctype == "tied":
        return np.array([gm.covariances_] * g)
    return np.array([np.diag(v) for v in gm.covariances_])


class StepForStep(unittest.TestCase):
    """k EM iterations from the same start."""

    def compare(self, name, g):
        x, label = load(name)
        n, p = x.shape
        c = pi_correction(n, p)
        for ncov, ctype in STRUCTURES.items():
            e = start(x, label, g, ncov)
            for k in (1, 2, 5, 10):
                with self.subTest(data=name, ncov=ncov, k=k):
                    reset_control()
                    ours = our_loop(x, e, ncov, 0.0, k + 1)
                    before = our_loop(x, e, ncov, 0.0, k)
                    self.assertEqual((ours.ier, before.ier), (0, 0))
                    gm = sklearn_fit(x, e, ctype, k, 0.0)
                    self.assertEqual(gm.n_iter_, k)
                    diffs = {
                        "means": rel(ours.mu, gm.means_),
                        "covariances": rel(ours.sigma, their_covariances(gm, ctype, g)),
                        "proportions": rel(ours.prop, gm.weights_),
                        "posteriors": float(np.max(np.abs(ours.tau - gm.predict_proba(x)))),
                        # Our final log-likelihood is that of the E-step at the returned
                        # parameters: score() at the fitted parameters.
                        "loglik (final)": rel(ours.loglik + c, gm.score(x) * n),
                        # The E-step of iteration k, before the k-th M-step: sklearn's lower
                        # bound, which is the log-likelihood of its last E-step.
                        "loglik (E-step k)": rel(before.loglik + c, gm.lower_bound_ * n),
                    }
                    for q, v in diffs.items():
                        record(q, v)
                        self.assertLessEqual(v, TOL, "%s %s ncov=%d k=%d: %s differs by %.3g"
                                             % (name, ctype, ncov, k, q, v))
                    # The diagonal structures carry exact zeros off the diagonal.
                    if ncov == 4:
                        off = ours.sigma * (1 - np.eye(p))[None, :, :]
                        self.assertTrue(np.all(off == 0.0))

    def test_iris(self):
        self.compare("iris.csv", 3)

    def test_faithful(self):
        self.compare("faithful.csv", 2)


class Converged(unittest.TestCase):
    """Fits run to a tight tolerance reach the peer's maximum."""

    MAXIMA = {"iris.csv": (3, -180.1855), "faithful.csv": (2, -1130.2640)}

    def test_loop_reaches_the_maximum(self):
        for name, (g, peak) in self.MAXIMA.items():
            with self.subTest(data=name):
                reset_control()
                x, label = load(name)
                n, p = x.shape
                e = start(x, label, g, 2)
                ours = our_loop(x, e, 2, 1e-13, 1000)
                self.assertEqual(ours.ier, 0)
                gm = sklearn_fit(x, e, "full", 1000, 1e-14)
                ll = ours.loglik + pi_correction(n, p)
                record("converged loglik vs sklearn", rel(ll, gm.score(x) * n))
                record("converged means vs sklearn", rel(ours.mu, gm.means_))
                self.assertLess(abs(ll - peak), 1e-3)
                self.assertLess(abs(ll - gm.score(x) * n), 1e-7 * abs(ll))
                self.assertLess(rel(ours.mu, gm.means_), 1e-5)

    def test_friendly_fit_reaches_the_maximum(self):
        for name, (g, peak) in self.MAXIMA.items():
            with self.subTest(data=name):
                x, _ = load(name)
                n, p = x.shape
                r = mvmix.fit(x, g)
                self.assertLess(abs(r.loglik + pi_correction(n, p) - peak), 1e-3)
                self.assertEqual(r.status, 0)
                np.testing.assert_allclose(r.proportions.sum(), 1.0, rtol=1e-12)
                np.testing.assert_allclose(r.tau.sum(axis=1), 1.0, rtol=1e-12)
                # The criteria of the fit, from the formulas (k free parameters, L = ln n in
                # single precision).
                k = g * p + g + g * p * (p + 1) // 2 - 1
                L = float(np.float32(math.log(n)))
                self.assertEqual(r.aic, -2 * r.loglik + 2 * k)
                self.assertEqual(r.bic, -2 * r.loglik + k * L)


class SingleComponent(unittest.TestCase):
    """One component: the fit is the sample mean and covariance, in closed form."""

    def test_one_component_is_the_gaussian_maximum(self):
        x, _ = load("iris.csv")
        n, p = x.shape
        r = mvmix.fit(x, 1)
        mean = x.mean(axis=0)
        cov = (x - mean).T @ (x - mean) / n
        closed = -n / 2 * (p * math.log(2 * math.pi) + math.log(np.linalg.det(cov)) + p)
        record("one component loglik", rel(r.loglik + pi_correction(n, p), closed))
        self.assertLess(rel(r.loglik + pi_correction(n, p), closed), 1e-12)
        self.assertLess(rel(r.means[0], mean), 1e-13)
        self.assertLess(rel(r.covariances[0], cov), 1e-12)
        self.assertEqual(r.labels.tolist(), [1] * n)


class WeightsAreDuplicates(unittest.TestCase):
    """Integer observation weights fit as duplicated rows."""

    def test_weights_match_duplicated_rows(self):
        x, label = load("faithful.csv")
        n, p = x.shape
        w = (1 + np.arange(n) % 3).astype(np.float64)
        xd = np.asfortranarray(np.repeat(x, w.astype(int), axis=0))
        labeld = np.ascontiguousarray(np.repeat(label, w.astype(int)), dtype=np.int32)
        first = np.concatenate(([0], np.cumsum(w.astype(int))[:-1]))
        for ncov in (1, 2, 4):
            for limit in (6, 1000):
                with self.subTest(ncov=ncov, limit=limit):
                    reset_control()
                    ew = raw.estimates(x, g=2, label=label.copy(), ncov=ncov, wt=w)
                    ed = raw.estimates(xd, g=2, label=labeld.copy(), ncov=ncov)
                    self.assertEqual((ew.ier, ed.ier), (0, 0))
                    for a, b in ((ew.mu, ed.mu), (ew.sigma, ed.sigma), (ew.prop, ed.prop)):
                        self.assertLess(rel(a, b), 1e-12)
                    ours = our_loop(x, ew, ncov, 1e-10, limit, wt=w)
                    dup = our_loop(xd, ed, ncov, 1e-10, limit)
                    self.assertEqual((ours.ier, dup.ier), (0, 0))
                    diffs = [rel(ours.mu, dup.mu), rel(ours.sigma, dup.sigma),
                             rel(ours.prop, dup.prop), rel(ours.loglik, dup.loglik),
                             rel(ours.tau, w[:, None] * dup.tau[first])]
                    record("weights vs duplicates", max(diffs))
                    self.assertLess(max(diffs), 1e-10, diffs)


if __name__ == "__main__":
    prog = unittest.main(exit=False, verbosity=1)
    import sklearn
    print("largest relative differences against scikit-learn %s:" % sklearn.__version__)
    for q, v in sorted(WORST.items()):
        print("  %-30s %.3g" % (q, v))
    sys.exit(not prog.result.wasSuccessful())
