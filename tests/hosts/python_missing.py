"""Missing values (NaN cells) through mvmix.fit, GaussianMixture, select and MixtureImputer: the
reported log-likelihood is the observed-data one of the returned parameters (recomputed here with
numpy), scoring and imputation follow the conditional normal, the counts are those of the data, and
complete data give the very numbers of the fit without the option."""

import math
import os
import unittest

import numpy as np

import mvmix
from mvmix import raw

SOURCE = os.environ["MVMIX_SOURCE_DIR"]
PI_F = 3.1415927410125732    # the library's pi, rounded to single precision
IRIS = np.loadtxt(os.path.join(SOURCE, "data", "iris.csv"), delimiter=",", skiprows=1,
                  usecols=range(4))
SPECIES = np.repeat(np.arange(3), 50)


def with_holes(x, frac, seed):
    """About frac of the cells of x set to NaN, never the last observed cell of a row."""
    rng = np.random.default_rng(seed)
    out = x.copy()
    for i in range(out.shape[0]):
        for k in rng.permutation(out.shape[1]):
            if rng.random() < frac and np.isfinite(out[i]).sum() > 1:
                out[i, k] = np.nan
    return out


def observed_logdens(x, means, covs, weights):
    """log sum_k w_k N(x_o; mu_o, S_oo) of every row, from numpy."""
    out = np.empty(x.shape[0])
    for i, row in enumerate(x):
        o = ~np.isnan(row)
        terms = []
        for m, s, w in zip(means, covs, weights):
            d = row[o] - m[o]
            so = s[np.ix_(o, o)]
            terms.append(math.log(w) - 0.5 * (np.log(np.linalg.det(so)) + d @ np.linalg.solve(so, d)
                                               + o.sum() * math.log(2 * PI_F)))
        top = max(terms)
        out[i] = top + math.log(sum(math.exp(t - top) for t in terms))
    return out


def full_covs(gm):
    """The (g, p, p) covariance matrices of a fitted estimator, whatever its covariance type."""
    g, p = gm.means_.shape
    c = gm.covariances_
    if gm.covariance_type == "full":
        return c
    if gm.covariance_type == "tied":
        return np.broadcast_to(c, (g, p, p))
    if gm.covariance_type == "diag":
        return np.array([np.diag(v) for v in c])
    if gm.covariance_type == "spherical":
        return np.array([v * np.eye(p) for v in c])
    if c.shape == (g, p, p):  # mclust's names
        return c
    return np.broadcast_to(np.diag(c), (g, p, p))


def ari(a, b):
    from sklearn.metrics import adjusted_rand_score
    return adjusted_rand_score(a, b)


class Fits(unittest.TestCase):
    def test_observed_loglik_counts_and_criteria(self):
        for frac in (0.1, 0.3):
            x = with_holes(IRIS, frac, 7)
            holes = np.isnan(x)
            for ctype in ("full", "tied", "diag", "tied_diag", "spherical", "VEV", "EVE", "EVV"):
                with self.subTest(frac=frac, covariance_type=ctype):
                    gm = mvmix.GaussianMixture(3, covariance_type=ctype, random_state=2).fit(x)
                    self.assertEqual(gm.n_missing_cells_, int(holes.sum()))
                    self.assertEqual(gm.n_missing_rows_, int(holes.any(axis=1).sum()))
                    ld = observed_logdens(x, gm.means_, full_covs(gm), gm.weights_)
                    self.assertAlmostEqual(gm.loglik_ / ld.sum(), 1.0, delta=1e-10)
                    self.assertAlmostEqual(gm.lower_bound_, gm.loglik_ / 150, delta=1e-12)
                    np.testing.assert_allclose(gm.score_samples(x), ld, rtol=1e-10, atol=1e-12)
                    # BIC counts the rows: -2 loglik + k log n (log n in single precision).
                    g, p = 3, 4
                    k = {"full": g * p * (p + 1) // 2, "tied": p * (p + 1) // 2, "diag": g * p,
                         "tied_diag": p, "spherical": g,
                         "VEV": g + (p - 1) + g * p * (p - 1) // 2,
                         "EVE": 1 + g * (p - 1) + p * (p - 1) // 2,
                         "EVV": g * p * (p + 1) // 2 - (g - 1)}[ctype] + (g - 1) + g * p
                    self.assertAlmostEqual(gm.bic_, -2 * gm.loglik_ + k * float(np.float32(math.log(150))),
                                           delta=1e-9)
                    proba = gm.predict_proba(x)
                    np.testing.assert_allclose(proba.sum(axis=1), 1.0, rtol=0, atol=1e-12)
                    np.testing.assert_array_equal(gm.predict(x), proba.argmax(axis=1))

    def test_better_than_mean_imputation_on_iris(self):
        # Over six patterns of holes (one pattern alone is a draw of a few rows either way: the
        # imputed data's best maximum may happen to split the species as well).
        holes, imputed = [], []
        for pattern in range(1, 7):
            x = with_holes(IRIS, 0.2, pattern)
            gm = mvmix.GaussianMixture(3, random_state=1).fit(x)
            filled = np.where(np.isnan(x), np.nanmean(x, axis=0), x)
            ref = mvmix.GaussianMixture(3, random_state=1).fit(filled)
            holes.append(ari(gm.predict(x), SPECIES))
            imputed.append(ari(ref.predict(filled), SPECIES))
        self.assertGreater(np.mean(holes), np.mean(imputed), (holes, imputed))

    def test_complete_data_are_the_fit_without_the_option(self):
        # With no NaN the hosts do not set the option; the library with the option set gives the
        # same bits.
        x = np.asfortranarray(IRIS)
        # The library's sized search (starts entry 0), as the estimator's default n_init passes it.
        iopt = np.zeros(raw.NIOPT, dtype=np.int32)
        a = raw.mvfit(x, g=3, ncov=2, seed=4, nthreads=2, iopt=iopt.copy())
        iopt[12] = 1
        b = raw.mvfit(x, g=3, ncov=2, seed=4, nthreads=2, iopt=iopt)
        for name in ("mu", "sigma", "prop", "tau", "label", "info", "rinfo"):
            self.assertEqual(getattr(a, name).tobytes(), getattr(b, name).tobytes(), name)
        self.assertEqual(np.float64(a.loglik).tobytes(), np.float64(b.loglik).tobytes())
        gm = mvmix.GaussianMixture(3, random_state=4, n_jobs=2, reg_covar=0).fit(IRIS)
        self.assertEqual(gm.means_.tobytes(), np.ascontiguousarray(a.mu).tobytes())
        self.assertEqual((gm.n_missing_cells_, gm.n_missing_rows_), (0, 0))

    def test_fit_and_select_with_holes(self):
        x = with_holes(IRIS, 0.15, 9)
        r = mvmix.fit(x, 3, seed=5)
        self.assertEqual((r.missing_cells, r.missing_rows),
                         (int(np.isnan(x).sum()), int(np.isnan(x).any(axis=1).sum())))
        ld = observed_logdens(x, r.means, r.covariances, r.proportions)
        self.assertAlmostEqual(r.loglik / ld.sum(), 1.0, delta=1e-10)
        pr = r.predict(x)
        np.testing.assert_allclose(pr.logdens, ld, rtol=1e-10)
        s = mvmix.select(x, n_components=[2, 3], covariance_type=["full", "diag"], random_state=5)
        ref = mvmix.GaussianMixture(s.best.n_components, covariance_type=s.best.covariance_type,
                                    random_state=5).fit(x)
        self.assertEqual(s.best.loglik_, ref.loglik_)
        self.assertEqual(s.best.n_missing_cells_, int(np.isnan(x).sum()))


class Imputation(unittest.TestCase):
    def test_one_component_is_the_normal_regression(self):
        x = with_holes(IRIS, 0.2, 11)
        gm = mvmix.GaussianMixture(1).fit(x)
        filled = gm.impute(x)
        m, s = gm.means_[0], gm.covariances_[0]
        for i, row in enumerate(x):
            h = np.isnan(row)
            if not h.any():
                continue
            o = ~h
            want = m[h] + s[np.ix_(h, o)] @ np.linalg.solve(s[np.ix_(o, o)], row[o] - m[o])
            np.testing.assert_allclose(filled[i, h], want, rtol=1e-10)
            self.assertEqual(filled[i, o].tobytes(), row[o].tobytes())

    def test_several_components_weight_the_regressions_by_the_posteriors(self):
        x = with_holes(IRIS, 0.2, 12)
        gm = mvmix.GaussianMixture(3, random_state=0).fit(x)
        filled = gm.impute(x)
        tau = gm.predict_proba(x)
        covs = full_covs(gm)
        for i in np.flatnonzero(np.isnan(x).any(axis=1))[:25]:
            row = x[i]
            h, o = np.isnan(row), ~np.isnan(row)
            want = sum(tau[i, k] * (gm.means_[k][h] + covs[k][np.ix_(h, o)] @ np.linalg.solve(
                covs[k][np.ix_(o, o)], row[o] - gm.means_[k][o])) for k in range(3))
            np.testing.assert_allclose(filled[i, h], want, rtol=1e-9)
        self.assertFalse(np.isnan(filled).any())
        r = mvmix.fit(x, 3, seed=0)
        self.assertFalse(np.isnan(r.impute(x)).any())

    def test_the_transformer_in_a_pipeline(self):
        from sklearn.base import clone
        from sklearn.linear_model import LogisticRegression
        from sklearn.pipeline import make_pipeline
        x = with_holes(IRIS, 0.2, 13)
        imp = mvmix.MixtureImputer(3, random_state=0)
        out = imp.fit_transform(x)
        self.assertFalse(np.isnan(out).any())
        self.assertEqual(imp.n_missing_cells_, int(np.isnan(x).sum()))
        np.testing.assert_array_equal(out, imp.mixture_.impute(x))
        pipe = make_pipeline(clone(imp), LogisticRegression(max_iter=1000)).fit(x, SPECIES)
        self.assertGreater(pipe.score(x, SPECIES), 0.9)
        with self.assertRaises(ValueError):
            imp.transform(x[:, :3])

    def test_refusals(self):
        x = with_holes(IRIS, 0.1, 14)
        empty = x.copy()
        empty[6] = np.nan
        with self.assertRaisesRegex(mvmix.DataError, "row 6 has no observed value"):
            mvmix.GaussianMixture(2).fit(empty)
        col = IRIS.copy()
        col[:, 1] = np.nan
        with self.assertRaisesRegex(mvmix.DataError, "column 1 has no observed value"):
            mvmix.fit(col, 2)
        with self.assertRaisesRegex(ValueError, "not fitted with missing values"):
            mvmix.GaussianMixture(2, dof=4.0).fit(x)
        inf = x.copy()
        inf[3, 2] = np.inf
        with self.assertRaisesRegex(ValueError, "infinity|infinite"):
            mvmix.GaussianMixture(2).fit(inf)
        gm = mvmix.GaussianMixture(2, random_state=0).fit(x)
        with self.assertRaisesRegex(mvmix.DataError, "row 6 has no observed value"):
            gm.predict(empty)
        with self.assertRaisesRegex(mvmix.DataError, "row 6 has no observed value"):
            gm.impute(empty)


if __name__ == "__main__":
    unittest.main()
