"""The friendly fit refuses bad input before any call into the library, with a clear message, and
the process carries on: a later fit works and the control block is as the caller left it."""

import os
import unittest
from unittest import mock

import numpy as np
import pandas
import scipy.sparse

import mvmix
from mvmix import raw

SOURCE = os.environ["MVMIX_SOURCE_DIR"]
FAITHFUL = np.loadtxt(os.path.join(SOURCE, "data", "faithful.csv"), delimiter=",", skiprows=1)
PI_F = 3.1415927410125732


def with_nan(v):
    x = FAITHFUL.copy()
    x[5, 1] = v
    return x


GOOD = FAITHFUL[:12]

CASES = [
    # name, x, g, keyword arguments, words the message must contain
    ("one-dimensional x", GOOD[:, 0], 2, {}, "2-D"),
    ("three-dimensional x", GOOD[None], 2, {}, "2-D"),
    ("no observations", np.zeros((0, 2)), 1, {}, "at least one observation"),
    ("no variables", np.zeros((5, 0)), 1, {}, "at least one observation and one variable"),
    ("ragged rows", [[1.0, 2.0], [3.0]], 1, {}, "rectangular"),
    ("strings", np.array([["1", "2"], ["3", "4"]]), 1, {}, "numeric"),
    ("None in the table", [[1.0, None], [2.0, 3.0]], 1, {}, "numeric"),
    ("complex numbers", GOOD.astype(complex), 2, {}, "numeric"),
    ("booleans", GOOD > 3, 2, {}, "numeric"),
    ("g of 0", GOOD, 0, {}, "g must be at least 1"),
    ("negative g", GOOD, -2, {}, "g must be at least 1"),
    ("fractional g", GOOD, 2.5, {}, "g must be an integer"),
    ("g as text", GOOD, "2", {}, "g must be an integer"),
    ("g as a boolean", GOOD, True, {}, "g must be an integer"),
    ("fewer rows than g", GOOD[:2], 3, {}, "fewer than g = 3"),
    ("NaN with t components", with_nan(np.nan), 2, {"dof": 5.0}, "not with dof"),
    ("NaN with known labels", with_nan(np.nan), 2,
     {"known": np.full(len(FAITHFUL), -1, dtype=np.int32)}, "not with known"),
    ("NaN with a held component", with_nan(np.nan), 2, {"fixnull": True}, "not with fixnull"),
    ("infinity", with_nan(np.inf), 2, {}, "row 5, column 1"),
    ("minus infinity", with_nan(-np.inf), 2, {}, "infinite values"),
    ("starts of 0", GOOD, 2, {"starts": 0}, "starts must be between 1 and"),
    ("seed beyond 32 bits", GOOD, 2, {"seed": 2 ** 31}, "seed must be between"),
    ("ncov of 5", GOOD, 2, {"ncov": 5}, "ncov must be between 1 and 4"),
    ("max_iter above the library's limit", GOOD, 2, {"max_iter": 100001},
     "max_iter must be between 1 and 100000"),
    ("negative tol", GOOD, 2, {"tol": -1e-3}, "tol must be"),
    ("NaN tol", GOOD, 2, {"tol": float("nan")}, "tol must be"),
    ("dof of 0", GOOD, 2, {"dof": 0}, "dof must be positive"),
    ("dof of the wrong length", GOOD, 2, {"dof": [4.0, 5.0, 6.0]}, "g = 2 numbers"),
    ("NaN dof", GOOD, 2, {"dof": [4.0, float("nan")]}, "dof must be positive"),
    ("weights of the wrong length", GOOD, 2, {"weights": np.ones(11)}, "n = 12 numbers"),
    ("known as reals", GOOD, 2, {"known": np.ones(12)}, "n = 12 integers"),
    ("zero threads", GOOD, 2, {"threads": 0}, "threads must be at least 1"),
    ("zero tol", GOOD, 2, {"tol": 0.0}, "tol must be a positive"),
    ("negative reg_covar", GOOD, 2, {"reg_covar": -1e-6}, "reg_covar must be a non-negative"),
    ("unknown scale", GOOD, 2, {"scale": "log"}, "scale must be"),
    ("scipy sparse matrix", scipy.sparse.csr_matrix(GOOD), 2, {}, "convert it with x.toarray()"),
    ("scipy sparse array", scipy.sparse.coo_array(GOOD), 2, {}, "x is a sparse matrix (coo_array)"),
    ("pandas categorical column of numbers",
     pandas.DataFrame({"eruptions": GOOD[:, 0], "kind": pandas.Categorical([1, 2] * 6)}), 2, {},
     "x column 'kind' (column 1, 0-based) is categorical"),
]

# Refused by the library (its status 1 or 104..105), translated into Python's exceptions.
LIBRARY_CASES = [
    # name, x, g, keyword arguments, exception, words the message must contain
    ("negative weight", GOOD, 2, {"weights": np.r_[np.ones(7), -1.0, np.ones(4)]}, ValueError,
     "refused argument 6 (wt) at row 7"),
    ("known label above g", GOOD, 2, {"known": np.r_[np.full(11, -1), 3]}, ValueError,
     "refused argument 7 (known) at row 11"),
    ("known label above g, named with its value", GOOD, 2, {"known": np.r_[np.full(11, -1), 3]},
     ValueError, "at row 11 (0-based): the known label 3 is above g = 2"),
    ("known label 0", GOOD, 2, {"known": np.r_[np.full(5, -1), 0, np.full(6, -1)]}, ValueError,
     "at row 5 (0-based): the known label 0 is not a component"),
    ("constant column", np.c_[GOOD, np.full(12, 2.5)], 2, {}, mvmix.DataError,
     "column 2 is constant"),
    ("duplicated column", np.c_[GOOD, GOOD[:, 0]], 2, {}, mvmix.DataError,
     "column 2 equals column 0"),
    ("a held null component in standardised units", GOOD, 2,
     {"fixnull": True, "scale": "standardised"}, ValueError, "option iopt(8) (scale)"),
    ("data beyond double precision's squares", GOOD * 1e200, 2, {}, mvmix.FitError,
     "cannot be held in double precision"),
]


class Refusals(unittest.TestCase):

    def setUp(self):
        self.sentinel = [(k * 37) % 11 - 5 for k in range(1, 45)]
        mvmix.control.restore(self.sentinel)

    def test_bad_input_is_refused_before_any_call(self):
        patches = {name: mock.patch.object(raw, name, wraps=getattr(raw, name))
                   for name in raw.__all__}
        mocks = {name: p.start() for name, p in patches.items()}
        try:
            for name, x, g, kwargs, words in CASES:
                with self.subTest(case=name):
                    with self.assertRaises(ValueError) as cm:
                        mvmix.fit(x, g, **kwargs)
                    self.assertIn(words, str(cm.exception))
            self.assertEqual([n for n, m in mocks.items() if m.called], [])
            # The recorders do see the calls of a fit that is accepted: the library's fit, the
            # notes it left and the progress function set for it (Ctrl-C) and removed.
            mvmix.fit(GOOD, 1, starts=1)
            self.assertEqual([n for n, m in mocks.items() if m.called],
                             ["mvfit", "mvnotes", "mvsetprogress"])
        finally:
            for p in patches.values():
                p.stop()
        self.assertEqual(mvmix.control.values(), self.sentinel)

    def test_the_library_refuses_and_names_the_argument(self):
        for name, x, g, kwargs, error, words in LIBRARY_CASES:
            with self.subTest(case=name):
                with self.assertRaises(error) as cm:
                    mvmix.fit(x, g, **kwargs)
                self.assertIn(words, str(cm.exception))
        self.assertEqual(mvmix.control.values(), self.sentinel)

    def test_a_fit_that_cannot_start_raises_and_the_process_carries_on(self):
        # Three observations and three components: every start has groups of one observation.
        x = np.array([[0.0, 0.0], [1.0, 0.0], [0.0, 1.0]])
        with self.assertRaises(mvmix.FitError) as cm:
            mvmix.fit(x, 3, starts=3)
        self.assertGreater(cm.exception.status, 0)
        self.assertIn("no start", str(cm.exception))
        self.assertEqual(mvmix.control.values(), self.sentinel)

    def test_a_good_fit_after_the_refusals(self):
        for name, x, g, kwargs, _ in CASES[:3]:
            with self.assertRaises(ValueError):
                mvmix.fit(x, g, **kwargs)
        r = mvmix.fit(FAITHFUL, 2, starts=5)
        n, p = FAITHFUL.shape
        exact_pi = r.loglik + n * p / 2 * (np.log(2 * PI_F) - np.log(2 * np.pi))
        self.assertLess(abs(exact_pi - -1130.2640), 1e-3)
        self.assertEqual(mvmix.control.values(), self.sentinel)
        # Integers and nested lists are data too.
        r2 = mvmix.fit(np.rint(FAITHFUL * 10).astype(np.int64).tolist(), 2, starts=5)
        self.assertEqual(r2.means.shape, (2, 2))
        self.assertEqual(sorted(set(r2.labels.tolist())), [1, 2])


class EstimatorRefusals(unittest.TestCase):
    """The scikit-learn front end: the same tables refused with the same words, and a single
    number of components given to select as a grid of one."""

    def test_tables_that_are_not_dense_numbers(self):
        frame = pandas.DataFrame({"eruptions": FAITHFUL[:, 0],
                                  "kind": pandas.Categorical(np.rint(FAITHFUL[:, 1] / 10))})
        cases = [
            ("sparse", scipy.sparse.csr_matrix(FAITHFUL), "convert it with X.toarray() first"),
            ("categorical", frame, "X column 'kind' (column 1, 0-based) is categorical"),
        ]
        for name, X, words in cases:
            for how in ("fit", "select"):
                with self.subTest(case=name, front=how):
                    with self.assertRaises(ValueError) as cm:
                        if how == "fit":
                            mvmix.GaussianMixture(2).fit(X)
                        else:
                            mvmix.select(X, n_components=[1, 2])
                    self.assertIn(words, str(cm.exception))

    def test_select_takes_one_number_of_components(self):
        s = mvmix.select(FAITHFUL, n_components=2, covariance_type=["full", "diag"], n_init=3,
                         random_state=0)
        self.assertEqual(s.table.index, [2])
        self.assertEqual(s.table.shape, (1, 2))
        self.assertEqual(s.best.n_components, 2)
        ref = mvmix.GaussianMixture(2, covariance_type=s.best.covariance_type, n_init=3,
                                    random_state=0).fit(FAITHFUL)
        self.assertEqual(s.best.loglik_, ref.loglik_)
        for bad in (2.5, "2", None, True):
            with self.subTest(n_components=bad):
                with self.assertRaises(ValueError) as cm:
                    mvmix.select(FAITHFUL, n_components=bad)
                self.assertIn("n_components must be", str(cm.exception))


if __name__ == "__main__":
    unittest.main(verbosity=1)
