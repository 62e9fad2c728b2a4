"""EM of mvmix against scikit-learn's GaussianMixture, step for step and at convergence.

From the same starting parameters (estimates_ of a fixed grouping), k EM iterations of our loop_
(iteration limit k + 1 and tolerance 0: k M-steps, then the E-step at the final parameters) must
give the means, covariance matrices, proportions and posteriors of GaussianMixture after max_iter
= k (tol 0, reg_covar 0). Our log-likelihoods use the single-precision value of pi: adding
n p / 2 (log(2 pi_f) - log(2 pi)) gives the exact-pi value. The bounds of the step-for-step
comparisons are what two correct computations of the same iterations can differ by, whatever BLAS
numpy runs on (see step_bound). The summary lists the largest difference per quantity and its
largest share of the bound.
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
EPS = np.finfo(np.float64).eps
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


def conditioning(e):
    """The conditioning of the start's covariance matrices, counted two ways: their condition
    number (what a factorisation or an inverse loses) and the ratio of second moment to variance of
    each variable (what a variance formed from raw moments loses, as sklearn's diagonal one is)."""
    return max(max(np.linalg.cond(s), float(np.max((m ** 2 + np.diag(s)) / np.diag(s))))
               for m, s in zip(e.mu, e.sigma))


def compared(o):
    return {"means": o.mu, "covariances": o.sigma, "proportions": o.prop, "posteriors": o.tau,
            "loglik": np.array([o.loglik])}


def sensitivity(x, e, ncov, limit, base):
    """How much each quantity after limit - 1 iterations moves per unit of relative change in the
    start: two starts whose means and covariance elements are changed by relative amounts up to
    delta (within the structure), the largest change seen over delta (posteriors absolute, the
    others relative to their largest magnitude)."""
    delta = 1e-9
    rng = np.random.default_rng(20240601)
    p = x.shape[1]
    out = {}
    for _ in range(2):
        mu = e.mu * (1 + delta * rng.uniform(-1, 1, e.mu.shape))
        r = rng.uniform(-1, 1, e.sigma.shape)
        r = (r + r.transpose(0, 2, 1)) / 2
        if ncov == 1:
            r[:] = r[0]
        if ncov == 4:
            r = r * np.eye(p)[None, :, :]
        sigma = np.asfortranarray(e.sigma * (1 + delta * r))
        inv = raw.gdet(sigma)
        o = raw.loop(x, mu=np.asfortranarray(mu), sigmainv=inv.sigmainv, sigma=sigma,
                     dets=inv.dets, prop=e.prop.copy(), ncov=ncov,
                     tolrec=np.array([0.0, limit, 0.0, limit]))
        b = compared(base)
        for q, a in compared(o).items():
            scale = 1.0 if q == "posteriors" else np.max(np.abs(b[q]))
            out[q] = max(out.get(q, 0.0), float(np.max(np.abs(a - b[q]))) / scale / delta)
    return out


def step_bound(cond, k, sens):
    """The bound after k iterations: each of the k + 1 E- or M-steps of either side rounds to a
    few eps times the conditioning, and what is rounded in one step is carried on at most as
    strongly as a change in the start (the largest sensitivity of the iterations so far); 64
    leaves room for the few eps. sklearn's iterations differ from ours far less on these data
    (within about a fiftieth of the bound, under the reference BLAS and OpenBLAS alike)."""
    return 64 * EPS * cond * (k + 1) * (1 + sens)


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
            cond = conditioning(e)
            seen = {}  # the largest sensitivity per quantity over the iterations so far
            for k in (1, 2, 5, 10):
                with self.subTest(data=name, ncov=ncov, k=k):
                    reset_control()
                    ours = our_loop(x, e, ncov, 0.0, k + 1)
                    before = our_loop(x, e, ncov, 0.0, k)
                    self.assertEqual((ours.ier, before.ier), (0, 0))
                    gm = sklearn_fit(x, e, ctype, k, 0.0)
                    self.assertEqual(gm.n_iter_, k)
                    sens = sensitivity(x, e, ncov, k + 1, ours)
                    for q, v in sens.items():
                        seen[q] = max(seen.get(q, 0.0), v)
                    seen["loglik (E-step k)"] = max(seen.get("loglik (E-step k)", 0.0),
                                                    sensitivity(x, e, ncov, k, before)["loglik"])
                    diffs = {
                        "means": rel(ours.mu, gm.means_),
                        "covariances": rel(ours.sigma, their_covariances(gm, ctype, g)),
                        "proportions": rel(ours.prop, gm.weights_),
                        "posteriors": float(np.max(np.abs(ours.tau - gm.predict_proba(x)))),
                        # Our final log-likelihood is that of the E-step at the returned
                        # parameters: score() at the fitted parameters.
                        "loglik": rel(ours.loglik + c, gm.score(x) * n),
                        # The E-step of iteration k, before the k-th M-step: sklearn's lower
                        # bound, which is the log-likelihood of its last E-step.
                        "loglik (E-step k)": rel(before.loglik + c, gm.lower_bound_ * n),
                    }
                    for q, v in diffs.items():
                        bound = step_bound(cond, k - 1 if q == "loglik (E-step k)" else k, seen[q])
                        record(q, v)
                        record(q + " / bound", v / bound)
                        self.assertLessEqual(v, bound, "%s %s ncov=%d k=%d: %s differs by %.3g, "
                                             "bound %.3g" % (name, ctype, ncov, k, q, v, bound))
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
                # The log-likelihood is stationary at the maximum, so the two stopping rules
                # barely move it; the means are not, and stop up to about the square root of the
                # tolerances apart. The peak is the peers' value to four decimals.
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
    maps = open("/proc/self/maps").read().split("\n")
    blas = sorted({m.split()[-1] for m in maps if "libblas" in m or "libopenblas" in m})
    print("largest differences against scikit-learn %s (BLAS %s), and their largest share of the "
          "bound:" % (sklearn.__version__, ", ".join(blas) or "?"))
    for q, v in sorted(WORST.items()):
        print("  %-30s %.3g" % (q, v))
    sys.exit(not prog.result.wasSuccessful())
