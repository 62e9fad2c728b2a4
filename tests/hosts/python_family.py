"""The covariance family in the Python host: 'spherical' as scikit-learn has it, every mclust
code as covariance_type, select over the family, the criteria of the new models and the block fit.

'spherical' must pass scikit-learn's check_estimator and reach at least the log-likelihood of
scikit-learn's own spherical fit (10 initialisations) on iris, wine and blobs, within 1e-6
relative (this library's normal density uses pi rounded to single precision, which lowers a
log-likelihood by about n p / 2 x 2.78e-8).
"""

import os
import sys
import unittest
import warnings

import numpy as np
from sklearn.datasets import load_iris, load_wine, make_blobs
from sklearn.exceptions import ConvergenceWarning
from sklearn.mixture import GaussianMixture as SkMixture
from sklearn.utils.estimator_checks import check_estimator

import mvmix
from mvmix import models

IRIS = load_iris().data


class Spherical(unittest.TestCase):
    def test_check_estimator(self):
        for g in (1, 2):
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                check_estimator(mvmix.GaussianMixture(n_components=g, covariance_type="spherical"))

    def test_log_likelihood_at_least_scikit_learns(self):
        sets = {"iris": IRIS, "wine": load_wine().data,
                "blobs": make_blobs(500, 3, centers=4, random_state=0)[0]}
        for name, x in sets.items():
            for g in (2, 3, 4):
                with self.subTest(data=name, g=g), warnings.catch_warnings():
                    warnings.simplefilter("ignore", ConvergenceWarning)
                    sk = SkMixture(g, covariance_type="spherical", n_init=10, tol=1e-8,
                                   max_iter=1000, reg_covar=0.0, random_state=0).fit(x)
                    ours = mvmix.GaussianMixture(g, covariance_type="spherical",
                                                 random_state=0).fit(x)
                    theirs = sk.score(x) * x.shape[0]
                    self.assertGreaterEqual(ours.loglik_, theirs - 1e-6 * abs(theirs))
                    # scikit-learn's shapes: one variance per component.
                    self.assertEqual(ours.covariances_.shape, (g,))
                    self.assertEqual(ours.precisions_.shape, (g,))
                    self.assertEqual(ours.model_, "VII")
                    np.testing.assert_allclose(ours.precisions_cholesky_ ** 2 * ours.covariances_, 1.0)
                    # score_samples through mvpredict_ gives the fit's log-likelihood back.
                    self.assertAlmostEqual(ours.score_samples(x).sum(), ours.loglik_, places=6)

    def test_one_feature_is_v(self):
        x = IRIS[:, :1]
        gm = mvmix.GaussianMixture(2, covariance_type="spherical", random_state=1).fit(x)
        self.assertEqual(gm.model_, "V")
        v = mvmix.GaussianMixture(2, covariance_type="V", random_state=1).fit(x)
        self.assertEqual(gm.loglik_, v.loglik_)


class MclustCodes(unittest.TestCase):
    def test_every_code_fits_with_full_matrices_and_its_count(self):
        n, p = IRIS.shape
        for code in models.MULTIVARIATE:
            with self.subTest(model=code):
                gm = mvmix.GaussianMixture(2, covariance_type=code, random_state=0).fit(IRIS)
                self.assertEqual(gm.covariances_.shape, (2, p, p))
                self.assertEqual(gm.model_, code)
                k = models.parameter_count(code, p, 2)
                logn = float(np.float32(np.log(n)))
                self.assertAlmostEqual(gm.bic_, -2 * gm.loglik_ + k * logn, places=8)
                # bic() of the training rows is the fit's own.
                self.assertAlmostEqual(gm.bic(IRIS), gm.bic_, places=6)
                self.assertGreater(gm.info_["icl"], gm.bic_)

    def test_unknown_type_is_refused(self):
        with self.assertRaisesRegex(ValueError, "covariance_type must be one of"):
            mvmix.GaussianMixture(2, covariance_type="VVX").fit(IRIS)

    def test_select_over_the_family_chooses_vev_2(self):
        sel = mvmix.select(IRIS, n_components=range(1, 4), covariance_type="mclust",
                           random_state=0)
        self.assertEqual(sel.table.columns, list(models.MULTIVARIATE))
        self.assertEqual(sel.table.best, (2, "VEV"))
        self.assertEqual(sel.best.model_, "VEV")
        self.assertIn("VEV", repr(sel.table))
        one = mvmix.GaussianMixture(2, covariance_type="VEV", random_state=sel.best.random_state_)
        self.assertEqual(one.fit(IRIS).bic_, sel.table[2, "VEV"])


class Blocks(unittest.TestCase):
    def test_block_fit_under_a_model_of_the_family(self):
        from mvmix import blocks
        x = np.asfortranarray(IRIS)
        for code in ("VII", "VEV", "EVE"):
            with self.subTest(model=code):
                f = blocks.fit(blocks.LocalBlocks([x[:50], x[50:110], x[110:]]), 2, code, seed=0)
                direct = mvmix.fit(x, 2, ncov=code, seed=0)
                # The same model: the block EM reaches the workflow's log-likelihood from its own
                # start (a sample of every row here).
                self.assertAlmostEqual(f.loglik, direct.loglik, delta=1e-6 * abs(direct.loglik))


if __name__ == "__main__":
    unittest.main(verbosity=1)
