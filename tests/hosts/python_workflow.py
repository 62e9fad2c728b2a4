"""mvmix.fit over the library's fitting workflow: single components in closed form under every
structure, the same fit at every thread count, notes kept rather than printed, weights and known
labels reaching the fit, new rows scored against numpy's own arithmetic, the data problems the
library names. Run against the package as installed (or the checkout, with MVMIX_LIBRARY)."""

import math
import os
import sys
import tempfile
import unittest

import numpy as np

import mvmix

SOURCE = os.environ["MVMIX_SOURCE_DIR"]
PI_F = 3.1415927410125732    # the library's pi, rounded to single precision


def load(name):
    path = os.path.join(SOURCE, "data", name)
    cols = range(4) if name == "iris.csv" else None
    return np.loadtxt(path, delimiter=",", skiprows=1, usecols=cols)


FAITHFUL, IRIS = load("faithful.csv"), load("iris.csv")


def log_normal(x, mu, sigma):
    """log N(x; mu, sigma) of every row, with the library's pi."""
    p = x.shape[1]
    d = x - mu
    dist = np.einsum("ij,jk,ik->i", d, np.linalg.inv(sigma), d)
    return -0.5 * (np.log(np.linalg.det(sigma)) + dist + p * math.log(2 * PI_F))


def log_mixture(x, r):
    """Per-row log mixture densities and posteriors of a FitResult, from numpy."""
    terms = np.column_stack([math.log(r.proportions[k]) + log_normal(x, r.means[k],
                                                                     r.covariances[k])
                             for k in range(r.means.shape[0])])
    top = terms.max(axis=1)
    logdens = top + np.log(np.exp(terms - top[:, None]).sum(axis=1))
    return logdens, np.exp(terms - logdens[:, None])


def bic_k(g, p, ncov):
    """Free parameters of each structure: proportions, means, covariance elements."""
    per = {1: p * (p + 1) // 2, 2: g * p * (p + 1) // 2, 3: p, 4: g * p}[ncov]
    return (g - 1) + g * p + per


class CapturedStderr:
    """Everything written to file descriptor 2 (where the library's units write) inside the
    block."""

    def __enter__(self):
        sys.stderr.flush()
        self.file = tempfile.TemporaryFile()
        self.saved = os.dup(2)
        os.dup2(self.file.fileno(), 2)
        return self

    def __exit__(self, *exc):
        os.dup2(self.saved, 2)
        os.close(self.saved)
        self.file.seek(0)
        self.text = self.file.read().decode("latin-1")
        self.file.close()


class SingleComponent(unittest.TestCase):
    """g = 1 is the sample mean and covariance (diagonal under 3 and 4), whatever the structure,
    and its criteria count that structure's parameters."""

    def test_every_structure(self):
        x = FAITHFUL
        n, p = x.shape
        mean = x.mean(axis=0)
        cov = (x - mean).T @ (x - mean) / n
        L = float(np.float32(math.log(n)))
        for ncov in (1, 2, 3, 4):
            with self.subTest(ncov=ncov):
                r = mvmix.fit(x, 1, ncov=ncov)
                expected = cov if ncov in (1, 2) else np.diag(np.diag(cov))
                ll = log_normal(x, mean, expected).sum()
                self.assertEqual(r.status, 0)
                np.testing.assert_allclose(r.means[0], mean, rtol=1e-13)
                np.testing.assert_allclose(r.covariances[0], expected, rtol=1e-12, atol=0)
                self.assertAlmostEqual(r.loglik, ll, delta=1e-9 * abs(ll))
                k = bic_k(1, p, ncov)
                self.assertEqual(r.bic, -2 * r.loglik + k * L)
                self.assertEqual(r.aic, -2 * r.loglik + 2 * k)
                self.assertEqual(r.labels.tolist(), [1] * n)
        # The diagonal model of these correlated data: the numbers a user compares with.
        diag = mvmix.fit(x, 1, ncov=3)
        self.assertAlmostEqual(diag.loglik, -1516.706, delta=5e-4)
        self.assertAlmostEqual(diag.bic, 3055.83, delta=5e-3)


class Search(unittest.TestCase):

    def test_same_fit_at_every_thread_count(self):
        fits = [mvmix.fit(IRIS, 3, seed=11, threads=t) for t in (1, 2, 5)]
        for r in fits[1:]:
            self.assertEqual(r.loglik.hex(), fits[0].loglik.hex())
            for a, b in ((r.means, fits[0].means), (r.covariances, fits[0].covariances),
                         (r.proportions, fits[0].proportions), (r.tau, fits[0].tau),
                         (r.labels, fits[0].labels)):
                self.assertTrue(np.array_equal(a, b))
        self.assertEqual([r.info["threads"] for r in fits], [1, 2, 5])

    def test_every_core_by_default(self):
        r = mvmix.fit(FAITHFUL, 2)
        self.assertEqual(r.info["threads"], len(os.sched_getaffinity(0)))

    def test_the_iris_maximum_and_its_criteria(self):
        # The peers' maximum for three unrestricted components, less what the single-precision pi
        # takes: n p / 2 (log 2 pi_f - log 2 pi).
        n, p = IRIS.shape
        r = mvmix.fit(IRIS, 3)
        shift = n * p / 2 * (math.log(2 * PI_F) - math.log(2 * math.pi))
        self.assertAlmostEqual(r.loglik, -180.18557 + shift, delta=1e-4)
        self.assertEqual(sorted(np.bincount(r.labels)[1:].tolist()), [45, 50, 55])
        self.assertEqual(r.bic, -2 * r.loglik + bic_k(3, p, 2) * float(np.float32(math.log(n))))
        # The default search stops once two starts agree, at twenty at most.
        self.assertEqual(r.ncov, 2)
        self.assertTrue(2 <= r.info["starts"] <= 20)
        self.assertTrue(1 <= r.best_start <= r.info["starts"])
        np.testing.assert_allclose(r.tau.sum(axis=1), 1.0, rtol=1e-12)

    def test_notes_are_kept_not_printed(self):
        # Six components on iris: some starting groupings need repair and some starts collapse.
        with CapturedStderr() as err:
            r = mvmix.fit(IRIS, 6, seed=0)
        self.assertEqual(err.text, "")
        self.assertEqual(r.status, 0)
        self.assertGreater(r.notes.counts.get("repair", 0), 0)
        self.assertEqual(r.notes.total, r.info["notes"])
        self.assertEqual(sum(r.notes.counts.values()), r.info["notes"])
        self.assertTrue(any(": its grouping was repaired: component " in line for line in r.notes.lines))
        self.assertIn("repair=", repr(r.notes))
        # A clean fit keeps none.
        clean = mvmix.fit(FAITHFUL, 2)
        self.assertEqual((clean.notes.total, clean.notes.lines, bool(clean.notes)), (0, [], False))


class WeightsAndLabels(unittest.TestCase):

    def test_zero_weights_remove_rows(self):
        w = np.ones(len(IRIS))
        w[::7] = 0.0
        weighted = mvmix.fit(IRIS, 3, weights=w, seed=1)
        removed = mvmix.fit(IRIS[w > 0], 3, seed=1)
        self.assertEqual(weighted.loglik.hex(), removed.loglik.hex())
        self.assertTrue(np.array_equal(weighted.means, removed.means))
        self.assertTrue(np.array_equal(weighted.labels[w == 0], np.zeros((w == 0).sum())))

    def test_weights_of_one_component_are_its_moments(self):
        w = 1.0 + np.arange(len(FAITHFUL)) % 4
        r = mvmix.fit(FAITHFUL, 1, weights=w)
        mean = np.average(FAITHFUL, axis=0, weights=w)
        d = FAITHFUL - mean
        np.testing.assert_allclose(r.means[0], mean, rtol=1e-13)
        np.testing.assert_allclose(r.covariances[0], (w[:, None] * d).T @ d / w.sum(), rtol=1e-12)

    def test_known_labels_are_held(self):
        species = np.repeat([1, 2, 3], 50)
        known = np.full(150, -1)
        known[::5] = species[::5]
        r = mvmix.fit(IRIS, 3, known=known)
        held = known > 0
        self.assertTrue(np.array_equal(r.labels[held], known[held]))
        one_hot = np.zeros((held.sum(), 3))
        one_hot[np.arange(held.sum()), known[held] - 1] = 1.0
        self.assertTrue(np.array_equal(r.tau[held], one_hot))

    def test_t_components(self):
        r = mvmix.fit(FAITHFUL, 2, dof=[4.0, 900.0])
        self.assertEqual(r.status, 0)
        self.assertEqual(r.dof.tolist(), [4.0, 300.0])
        # The t density's mixture, from numpy, at the fitted parameters.
        x, p = FAITHFUL, 2
        terms = []
        for k, nu in enumerate(r.dof):
            d = x - r.means[k]
            dist = np.einsum("ij,jk,ik->i", d, np.linalg.inv(r.covariances[k]), d)
            terms.append(math.log(r.proportions[k]) + math.lgamma((nu + p) / 2)
                         - math.lgamma(nu / 2) - 0.5 * math.log(np.linalg.det(r.covariances[k]))
                         - p / 2 * math.log(nu * PI_F) - (nu + p) / 2 * np.log1p(dist / nu))
        expected = np.logaddexp(*terms)
        got = r.predict(x)
        # The library's log-gamma is a six-term series (about 1e-10 relative).
        np.testing.assert_allclose(got.logdens, expected, rtol=1e-8)


class NewRows(unittest.TestCase):

    def setUp(self):
        self.r = mvmix.fit(IRIS, 3, seed=3)

    def test_posteriors_labels_and_densities(self):
        rng = np.random.default_rng(5)
        x = IRIS[rng.choice(150, 40)] + rng.normal(scale=0.1, size=(40, 4))
        got = self.r.predict(x, threads=2)
        logdens, tau = log_mixture(x, self.r)
        np.testing.assert_allclose(got.logdens, logdens, rtol=1e-12)
        np.testing.assert_allclose(got.tau, tau, rtol=1e-9, atol=1e-15)
        self.assertTrue(np.array_equal(got.labels, tau.argmax(axis=1) + 1))
        self.assertEqual((got.status, got.floored), (0, 0))
        self.assertAlmostEqual(got.loglik, logdens.sum(), delta=1e-11 * abs(logdens.sum()))
        self.assertEqual(got.exact_loglik, got.loglik)

    def test_a_far_row_gets_its_own_density(self):
        # No distance floor: the far row's log density is its own (the floor of estep_ would lift
        # it by thousands), the status 0 and no row counted.
        far = IRIS.mean(axis=0) + 100 * IRIS.std(axis=0)
        x = np.vstack([IRIS[:3], far])
        got = self.r.predict(x)
        logdens, _ = log_mixture(x, self.r)
        self.assertEqual((got.status, got.floored), (0, 0))
        np.testing.assert_allclose(got.logdens, logdens, rtol=1e-12)
        self.assertLess(got.logdens[3], -1000)
        self.assertEqual(got.exact_loglik, got.loglik)
        self.assertGreater(got.tau[3].max(), 0.99)

    def test_wrong_width(self):
        with self.assertRaisesRegex(ValueError, "x has 3 columns, the fit has 4"):
            self.r.predict(IRIS[:, :3])


class DataProblems(unittest.TestCase):

    def test_named_columns_of_a_data_frame(self):
        import pandas
        frame = pandas.DataFrame(IRIS[:, :3], columns=["sl", "sw", "pl"])
        frame["plate"] = 7.0
        with self.assertRaises(mvmix.DataError) as cm:
            mvmix.fit(frame, 2)
        self.assertIn("column 3 ('plate') is constant", str(cm.exception))
        self.assertEqual((cm.exception.status, cm.exception.column), (104, 3))
        frame["plate"] = frame["sw"]
        with self.assertRaisesRegex(ValueError, r"column 3 \('plate'\) equals column 1 \('sw'\)"):
            mvmix.fit(frame, 2)

    def test_no_start_says_what_the_starts_did(self):
        x = np.array([[0.0, 0.0], [1.0, 0.0], [0.0, 1.0], [1.0, 1.5]])
        with self.assertRaises(mvmix.FitError) as cm:
            mvmix.fit(x, 2, starts=4)
        e = cm.exception
        self.assertEqual(e.status, 101)
        self.assertEqual(e.info["starts"], 4)
        self.assertEqual(e.info["failed"] + e.info["collapsed"], 4)
        self.assertIn("of 4 starts", str(e))
        self.assertIsNone(e.result)
        self.assertGreater(e.notes.total, 0)


if __name__ == "__main__":
    unittest.main(verbosity=1)
