"""mvmix.GaussianMixture as a scikit-learn estimator and mvmix.select: scikit-learn's own common
checks, the fitted attributes in scikit-learn's shapes for every covariance type, the methods
against independent arithmetic, Pipeline, GridSearchCV and clone, and the BIC table against
single fits. Run against the package as installed (or the checkout, with MVMIX_LIBRARY)."""

import math
import os
import unittest
import warnings

import numpy as np
import pandas
from sklearn.base import clone
from sklearn.datasets import load_iris
from sklearn.exceptions import NotFittedError
from sklearn.model_selection import GridSearchCV, KFold
from sklearn.pipeline import Pipeline
from sklearn.preprocessing import StandardScaler
from sklearn.utils.estimator_checks import check_estimator

import mvmix
from mvmix import raw

IRIS = load_iris().data
FAITHFUL = np.loadtxt(os.path.join(os.environ["MVMIX_SOURCE_DIR"], "data", "faithful.csv"),
                      delimiter=",", skiprows=1)
NCOV = {"full": 2, "tied": 1, "diag": 4, "tied_diag": 3}


def bic_k(g, p, ctype):
    per = {"tied": p * (p + 1) // 2, "full": g * p * (p + 1) // 2, "tied_diag": p,
           "diag": g * p}[ctype]
    return (g - 1) + g * p + per


class CommonChecks(unittest.TestCase):
    """scikit-learn's check_estimator: every check applies and passes, none skipped, for one, two
    and three components under every covariance type (with reg_covar's default, the common checks'
    data of four distinct rows fit; the seeding does not depend on the order of the rows nor on
    rows of weight 0)."""

    def run_checks(self, est):
        skipped = set()
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            check_estimator(est)
        for w in caught:
            if type(w.message).__name__ == "SkipTestWarning":
                skipped.add(str(w.message).split()[1])
        return skipped

    def test_every_check_applies(self):
        for g in (1, 2, 3):
            for ctype in NCOV:
                with self.subTest(n_components=g, covariance_type=ctype):
                    est = mvmix.GaussianMixture(g, covariance_type=ctype)
                    self.assertFalse(est._get_tags().get("_xfail_checks"))
                    self.assertEqual(self.run_checks(est), set())
        with self.subTest(dof=5.0):
            self.assertEqual(self.run_checks(mvmix.GaussianMixture(dof=5.0)), set())


class FittedAttributes(unittest.TestCase):

    def test_shapes_and_values_per_covariance_type(self):
        g, (n, p) = 3, IRIS.shape
        shapes = {"full": (g, p, p), "tied": (p, p), "diag": (g, p), "tied_diag": (p,)}
        for ctype, ncov in NCOV.items():
            with self.subTest(covariance_type=ctype):
                gm = mvmix.GaussianMixture(g, covariance_type=ctype, random_state=4).fit(IRIS)
                # The library's sized search, the estimator's n_init=None as mvmix.fit's default.
                r = mvmix.fit(IRIS, g, ncov=ncov, seed=4, reg_covar=1e-6)
                # The same call of the library: the same numbers, bit for bit.
                self.assertTrue(np.array_equal(gm.means_, r.means))
                self.assertTrue(np.array_equal(gm.weights_, r.proportions))
                self.assertEqual((gm.loglik_, gm.bic_, gm.aic_), (r.loglik, r.bic, r.aic))
                self.assertEqual(gm.covariances_.shape, shapes[ctype])
                self.assertEqual(gm.precisions_.shape, shapes[ctype])
                self.assertEqual(gm.precisions_cholesky_.shape, shapes[ctype])
                for k in range(g):
                    cov = {"full": lambda: gm.covariances_[k], "tied": lambda: gm.covariances_,
                           "diag": lambda: np.diag(gm.covariances_[k]),
                           "tied_diag": lambda: np.diag(gm.covariances_)}[ctype]()
                    self.assertTrue(np.array_equal(cov, r.covariances[k]))
                # precisions_ invert the covariances; precisions_cholesky_ factor precisions_.
                if ctype in ("full", "tied"):
                    cov = gm.covariances_.reshape(-1, p, p)
                    prec = gm.precisions_.reshape(-1, p, p)
                    chol = gm.precisions_cholesky_.reshape(-1, p, p)
                    for c, q, u in zip(cov, prec, chol):
                        np.testing.assert_allclose(c @ q, np.eye(p), atol=1e-9)
                        np.testing.assert_allclose(u @ u.T, q, rtol=1e-12)
                        self.assertTrue(np.allclose(np.triu(u), u))
                else:
                    np.testing.assert_allclose(gm.precisions_ * gm.covariances_, 1.0, rtol=1e-14)
                    np.testing.assert_allclose(gm.precisions_cholesky_ ** 2, gm.precisions_,
                                               rtol=1e-14)
                self.assertEqual((gm.n_features_in_, gm.status_), (p, 0))
                self.assertTrue(gm.converged_)
                self.assertEqual(gm.n_iter_, r.iterations)
                self.assertEqual(gm.lower_bound_, r.loglik / n)

    def test_defaults_are_the_librarys(self):
        # The search's defaults are the library's; reg_covar's is scikit-learn's (the library's
        # own is 0), and the fit reports the value it used.
        # n_init None is the library's sized search (at most mvdefaults_'s 20 starts): the fit is
        # the library's with its starts entry 0, bit for bit, and an explicit n_init runs exactly
        # that many starts.
        iopt, ropt = raw.mvdefaults()
        gm = mvmix.GaussianMixture()
        self.assertEqual((gm.n_init, gm.max_iter, gm.tol, gm.reg_covar),
                         (None, iopt[2], ropt[0], 1e-6))
        self.assertEqual(ropt[2], 0.0)
        gm.fit(IRIS)
        self.assertEqual(gm.info_["reg_covar"], 1e-6)
        x = np.asfortranarray(IRIS)
        for n_init, starts in ((None, 0), (20, 20), (3, 3)):
            with self.subTest(n_init=n_init):
                gm = mvmix.GaussianMixture(3, n_init=n_init, random_state=5, n_jobs=2).fit(IRIS)
                own = np.zeros(raw.NIOPT, dtype=np.int32)
                own[0] = starts
                ropt = np.zeros(raw.NROPT)
                ropt[2] = 1e-6
                r = raw.mvfit(x, g=3, ncov=2, seed=5, nthreads=2, iopt=own, ropt=ropt)
                self.assertEqual(gm.means_.tobytes(), np.ascontiguousarray(r.mu).tobytes())
                self.assertEqual(gm.info_["starts"], r.info[5])
                if starts:
                    self.assertEqual(gm.info_["starts"], starts)
                else:
                    self.assertLessEqual(gm.info_["starts"], iopt[0])

    def test_feature_names_of_a_data_frame(self):
        frame = pandas.DataFrame(IRIS, columns=["sl", "sw", "pl", "pw"])
        gm = mvmix.GaussianMixture(2, random_state=0).fit(frame)
        self.assertEqual(gm.feature_names_in_.tolist(), ["sl", "sw", "pl", "pw"])
        plain = mvmix.GaussianMixture(2, random_state=0).fit(IRIS)
        self.assertTrue(np.array_equal(gm.means_, plain.means_))
        self.assertTrue(np.array_equal(gm.predict(frame), plain.predict(IRIS)))
        with self.assertWarnsRegex(UserWarning, "feature names"):
            gm.predict(IRIS)
        self.assertFalse(hasattr(mvmix.GaussianMixture().fit(IRIS), "feature_names_in_"))
        frame["const"] = 1.0
        # With the default floor a constant column fits (its variance is the floor); without one
        # it is refused with the remedy.
        fitted = mvmix.GaussianMixture(2, random_state=0).fit(frame)
        self.assertTrue(np.allclose(fitted.covariances_[:, 4, 4], 1e-6))
        with self.assertRaisesRegex(ValueError, r"column 4 \('const'\) is constant.*reg_covar=1e-6"):
            mvmix.GaussianMixture(2, reg_covar=0).fit(frame)


class Methods(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.gm = mvmix.GaussianMixture(3, random_state=0).fit(IRIS)

    def test_labels_start_at_zero(self):
        labels = self.gm.predict(IRIS)
        self.assertEqual(sorted(set(labels.tolist())), [0, 1, 2])
        proba = self.gm.predict_proba(IRIS)
        self.assertTrue(np.array_equal(labels, proba.argmax(axis=1)))
        np.testing.assert_allclose(proba.sum(axis=1), 1.0, rtol=1e-12)
        r = mvmix.fit(IRIS, 3, seed=0, reg_covar=1e-6)
        self.assertTrue(np.array_equal(labels, r.labels - 1))
        refit = mvmix.GaussianMixture(3, random_state=0)
        self.assertTrue(np.array_equal(refit.fit_predict(IRIS), labels))

    def test_score_bic_aic(self):
        n, p = IRIS.shape
        logdens = self.gm.score_samples(IRIS)
        self.assertEqual(self.gm.score(IRIS), logdens.mean())
        # The training rows scored again give the fit's own log-likelihood, bit for bit: the sum
        # of the rows' log densities in row order.
        ll = 0.0
        for v in logdens:
            ll = ll + v
        self.assertEqual(ll, self.gm.loglik_)
        k, L = bic_k(3, p, "full"), float(np.float32(math.log(n)))
        self.assertEqual(self.gm.bic(IRIS), -2 * ll + k * L)
        self.assertEqual(self.gm.aic(IRIS), -2 * ll + 2 * k)
        self.assertEqual((self.gm.bic(IRIS), self.gm.aic(IRIS)), (self.gm.bic_, self.gm.aic_))
        for ctype in NCOV:
            gm = mvmix.GaussianMixture(2, covariance_type=ctype).fit(FAITHFUL)
            self.assertAlmostEqual(gm.bic(FAITHFUL), -2 * gm.loglik_ + bic_k(2, 2, ctype) *
                                   float(np.float32(math.log(272))), delta=1e-8)

    def test_sample(self):
        x, y = self.gm.sample(30000)
        self.assertEqual((x.shape, y.shape), ((30000, 4), (30000,)))
        self.assertTrue(np.all(np.diff(y) >= 0))
        counts = np.bincount(y, minlength=3)
        # Proportions and means within five standard errors (fixed random state).
        se = np.sqrt(self.gm.weights_ * (1 - self.gm.weights_) / 30000)
        self.assertTrue(np.all(np.abs(counts / 30000 - self.gm.weights_) < 5 * se))
        for k in range(3):
            sd = np.sqrt(np.diag(self.gm.covariances_[k]) / counts[k])
            self.assertTrue(np.all(np.abs(x[y == k].mean(axis=0) - self.gm.means_[k]) < 5 * sd))
        again = self.gm.sample(30000)
        self.assertTrue(np.array_equal(again[0], x))
        t = mvmix.GaussianMixture(1, dof=3.0, random_state=1).fit(FAITHFUL)
        xt, _ = t.sample(40000)
        # A t with 3 degrees of freedom has variance 3 times its scale matrix's diagonal.
        ratio = xt.var(axis=0) / np.diag(t.covariances_[0])
        self.assertTrue(np.all((ratio > 2.4) & (ratio < 3.6)), ratio)

    def test_weights_and_threads(self):
        w = 1.0 + np.arange(150) % 3
        gm = mvmix.GaussianMixture(covariance_type="diag", reg_covar=0).fit(IRIS, sample_weight=w)
        mean = np.average(IRIS, axis=0, weights=w)
        np.testing.assert_allclose(gm.means_[0], mean, rtol=1e-13)
        np.testing.assert_allclose(gm.covariances_[0],
                                   np.average((IRIS - mean) ** 2, axis=0, weights=w), rtol=1e-12)
        self.assertEqual(gm.lower_bound_, gm.loglik_ / w.sum())
        one = mvmix.GaussianMixture(3, n_jobs=1, random_state=0).fit(IRIS)
        self.assertEqual(one.info_["threads"], 1)
        self.assertTrue(np.array_equal(one.means_, self.gm.means_))
        self.assertEqual(self.gm.info_["threads"], len(os.sched_getaffinity(0)))

    def test_refusals(self):
        with self.assertRaises(NotFittedError):
            mvmix.GaussianMixture().predict(IRIS)
        cases = [
            ({"covariance_type": "conical"}, IRIS, "covariance_type must be one of"),
            ({"n_components": 151}, IRIS, "Expected n_samples >= n_components"),
            ({"max_iter": 100001}, IRIS, "max_iter must be between 1 and 100000"),
            ({"max_iter": 0}, IRIS, "max_iter must be between 1 and 100000"),
            ({"tol": 0.0}, IRIS, "tol must be a positive"),
            ({"n_jobs": 0}, IRIS, "n_jobs must be"),
            ({"dof": [1.0, 2.0]}, IRIS, "dof must be one number or g = 1 numbers"),
            ({}, IRIS[:1], "at least 2 samples"),
        ]
        for params, x, words in cases:
            with self.subTest(**params):
                with self.assertRaisesRegex(ValueError, words):
                    mvmix.GaussianMixture(**params).fit(x)
        with self.assertRaisesRegex(ValueError, "sample_weight must not be negative"):
            mvmix.GaussianMixture().fit(IRIS, sample_weight=np.r_[-1.0, np.ones(149)])
        with self.assertRaisesRegex(ValueError, "features"):
            self.gm.predict(IRIS[:, :3])


class Composition(unittest.TestCase):

    def test_clone_and_parameters(self):
        gm = mvmix.GaussianMixture(4, covariance_type="tied", dof=[3.0] * 4, n_jobs=2,
                                   random_state=7)
        c = clone(gm)
        self.assertEqual(c.get_params(), gm.get_params())
        self.assertFalse(hasattr(c, "means_"))
        c.set_params(n_components=2, dof=None)
        self.assertEqual((c.n_components, c.dof, gm.n_components), (2, None, 4))

    def test_pipeline(self):
        pipe = Pipeline([("scale", StandardScaler()),
                         ("gm", mvmix.GaussianMixture(3, random_state=0))])
        labels = pipe.fit(IRIS).predict(IRIS)
        z = StandardScaler().fit_transform(IRIS)
        self.assertTrue(np.array_equal(labels, mvmix.GaussianMixture(3, random_state=0).fit(z)
                                       .predict(z)))
        self.assertEqual(pipe.score(IRIS), pipe.named_steps["gm"].score(z))

    def test_grid_search_chooses_by_held_out_log_likelihood(self):
        grid = {"n_components": [1, 2, 3], "covariance_type": ["full", "diag"]}
        folds = KFold(3, shuffle=True, random_state=0)
        search = GridSearchCV(mvmix.GaussianMixture(random_state=0), grid, cv=folds).fit(IRIS)
        means = {}
        for g in grid["n_components"]:
            for ctype in grid["covariance_type"]:
                scores = [mvmix.GaussianMixture(g, covariance_type=ctype, random_state=0)
                          .fit(IRIS[tr]).score(IRIS[te]) for tr, te in folds.split(IRIS)]
                means[(g, ctype)] = np.mean(scores)
        best = max(means, key=means.get)
        self.assertEqual((search.best_params_["n_components"],
                          search.best_params_["covariance_type"]), best)
        self.assertAlmostEqual(search.best_score_, means[best], delta=1e-12)


class RandomState(unittest.TestCase):
    """random_state as scikit-learn reads it: None draws a fresh seed on each fit from numpy's
    global state and the fit records it, so that random_state_ repeats the fit bit for bit."""

    def test_none_draws_a_seed_that_repeats_the_fit(self):
        seeds = set()
        for _ in range(4):
            gm = mvmix.GaussianMixture(4, n_init=2).fit(FAITHFUL)
            self.assertIsInstance(gm.random_state_, int)
            self.assertTrue(0 <= gm.random_state_ < 2 ** 31)
            seeds.add(gm.random_state_)
            again = mvmix.GaussianMixture(4, n_init=2, random_state=gm.random_state_).fit(FAITHFUL)
            self.assertEqual(again.random_state_, gm.random_state_)
            self.assertEqual(again.loglik_, gm.loglik_)
            self.assertTrue(np.array_equal(again.means_, gm.means_))
        self.assertGreater(len(seeds), 1)
        # numpy's global seed fixes the drawn seed, as for scikit-learn's estimators.
        np.random.seed(12)
        a = mvmix.GaussianMixture(2).fit(FAITHFUL).random_state_
        np.random.seed(12)
        self.assertEqual(mvmix.GaussianMixture(2).fit(FAITHFUL).random_state_, a)

    def test_given_states(self):
        cases = [(5, 5), (np.random.RandomState(3), np.random.RandomState(3).randint(2 ** 31 - 1)),
                 (np.random.default_rng(3), int(np.random.default_rng(3).integers(2 ** 31 - 1)))]
        for state, seed in cases:
            with self.subTest(state=type(state).__name__):
                gm = mvmix.GaussianMixture(2, random_state=state).fit(FAITHFUL)
                self.assertEqual(gm.random_state_, seed)
                ref = mvmix.fit(FAITHFUL, 2, seed=seed, reg_covar=1e-6)
                self.assertEqual(gm.loglik_, ref.loglik)
        self.assertEqual(mvmix.GaussianMixture(2).random_state, None)   # the parameter stays

    def test_sample_draws_anew_for_none_and_repeats_for_an_int(self):
        gm = mvmix.GaussianMixture(2).fit(FAITHFUL)
        a, b = gm.sample(50)[0], gm.sample(50)[0]
        self.assertFalse(np.array_equal(a, b))
        fixed = mvmix.GaussianMixture(2, random_state=gm.random_state_).fit(FAITHFUL)
        self.assertTrue(np.array_equal(fixed.sample(50)[0], fixed.sample(50)[0]))

    def test_select_records_its_one_seed(self):
        table, best = mvmix.select(FAITHFUL, [1, 2, 3], "full", n_init=3)
        seed = best.random_state_
        again, _ = mvmix.select(FAITHFUL, [1, 2, 3], "full", n_init=3, random_state=seed)
        self.assertTrue(np.array_equal(again.values, table.values))
        gm = mvmix.GaussianMixture(3, n_init=3, random_state=seed).fit(FAITHFUL)
        self.assertEqual(table[3, "full"], gm.bic_)


class Select(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.table, cls.best = mvmix.select(IRIS, n_components=range(1, 6), random_state=0)

    def test_table_cells_are_the_single_fits(self):
        t = self.table
        self.assertEqual((t.index, t.columns, t.shape), ([1, 2, 3, 4, 5], list(NCOV), (5, 4)))
        for g, ctype in ((1, "tied_diag"), (2, "full"), (3, "diag"), (5, "tied")):
            gm = mvmix.GaussianMixture(g, covariance_type=ctype, random_state=0).fit(IRIS)
            self.assertEqual(t[g, ctype], gm.bic_)
            self.assertEqual(t.loglik[g - 1, t.columns.index(ctype)], gm.loglik_)
        self.assertTrue(np.array_equal(t["full"], t.values[:, 0]))
        # g = 1: the full and tied models are one model, and so are the two diagonal ones.
        self.assertEqual(t[1, "full"], t[1, "tied"])
        self.assertEqual(t[1, "diag"], t[1, "tied_diag"])

    def test_best_is_the_smallest_bic_refitted_alone(self):
        t = self.table
        i, j = np.unravel_index(np.nanargmin(t.values.T), t.values.T.shape)[::-1]
        self.assertEqual(t.best, (t.index[i], t.columns[j]))
        self.assertEqual(t.status[i, j], 0)
        alone = mvmix.GaussianMixture(t.best[0], covariance_type=t.best[1],
                                      random_state=0).fit(IRIS)
        self.assertEqual((self.best.n_components, self.best.covariance_type), t.best)
        for name in ("means_", "covariances_", "weights_", "precisions_"):
            self.assertTrue(np.array_equal(getattr(self.best, name), getattr(alone, name)), name)
        self.assertEqual(self.best.bic_, t.values[i, j])
        self.assertTrue(np.array_equal(self.best.predict(IRIS), alone.predict(IRIS)))

    def test_printed_and_converted(self):
        text = repr(self.table)
        lines = text.splitlines()
        self.assertEqual(len(lines), 2 + 5)
        self.assertEqual(lines[1].split(), ["g", "full", "tied", "diag", "tied_diag"])
        g, ctype = self.table.best
        self.assertIn("%.3f*" % self.table[g, ctype], lines[1 + g])
        self.assertEqual(text.count("*"), 2)    # the chosen cell, and the header's key
        frame = self.table.to_pandas()
        self.assertEqual(frame.loc[g, ctype], self.table[g, ctype])
        self.assertEqual(self.table.to_dict()[ctype][g], self.table[g, ctype])

    def test_one_type_and_options(self):
        table, best = mvmix.select(FAITHFUL, [2, 3], "diag", random_state=3, n_init=5)
        self.assertEqual(table.columns, ["diag"])
        gm = mvmix.GaussianMixture(best.n_components, covariance_type="diag", random_state=3,
                                   n_init=5).fit(FAITHFUL)
        self.assertEqual(best.bic_, gm.bic_)
        # Seven rows: without a floor three full components cannot be fitted; that cell is blank
        # and says why.
        x = np.array([[0, 0], [1, 0], [0, 1], [1, 1.5], [2, 2], [3, 1], [2.5, 0.3]])
        table, best = mvmix.select(x, [1, 2, 3], "full", reg_covar=0)
        self.assertEqual(table.status[:, 0].tolist(), [0, 0, 101])
        self.assertTrue(np.isnan(table[3, "full"]) and np.isnan(table.loglik[2, 0]))
        self.assertEqual(repr(table).splitlines()[-1].split(), ["3", "-"])
        self.assertEqual(table.best, (best.n_components, "full"))
        with self.assertRaisesRegex(ValueError, "covariance_type must be among"):
            mvmix.select(FAITHFUL, [2], ["full", "conical"])
        with self.assertRaisesRegex(ValueError, "n_components must hold"):
            mvmix.select(FAITHFUL, [])


if __name__ == "__main__":
    unittest.main(verbosity=1)
