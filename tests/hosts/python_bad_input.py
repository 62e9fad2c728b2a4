"""The friendly fit refuses bad input before any call into the library, with a clear message, and
the process carries on: a later fit works and the control block is as the caller left it."""

import os
import unittest
from unittest import mock

import numpy as np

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
    ("NaN", with_nan(np.nan), 2, {}, "NaN or infinite"),
    ("infinity", with_nan(np.inf), 2, {}, "row 5, column 1"),
    ("minus infinity", with_nan(-np.inf), 2, {}, "NaN or infinite"),
    ("starts of 0", GOOD, 2, {"starts": 0}, "starts must be at least 1"),
    ("negative seed", GOOD, 2, {"seed": -1}, "seed must be at least 0"),
    ("ncov of 5", GOOD, 2, {"ncov": 5}, "ncov must be between 1 and 4"),
    ("max_iter above 1000", GOOD, 2, {"max_iter": 1001}, "max_iter must be between 1 and 1000"),
    ("negative tol", GOOD, 2, {"tol": -1e-3}, "tol must be"),
    ("NaN tol", GOOD, 2, {"tol": float("nan")}, "tol must be"),
    ("dof of 0", GOOD, 2, {"dof": 0}, "dof must be positive"),
    ("dof of the wrong length", GOOD, 2, {"dof": [4.0, 5.0, 6.0]}, "g = 2 numbers"),
    ("NaN dof", GOOD, 2, {"dof": [4.0, float("nan")]}, "dof must be positive"),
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
            # The recorders do see the calls of a fit that is accepted.
            mvmix.fit(GOOD, 1, starts=1)
            self.assertTrue(all(mocks[n].called for n in ("fit", "estimates", "nmm", "criteria")))
        finally:
            for p in patches.values():
                p.stop()
        self.assertEqual(mvmix.control.values(), self.sentinel)

    def test_a_fit_that_cannot_start_raises_and_the_process_carries_on(self):
        # Three observations on a line and three components: every start has singular groups.
        x = np.array([[0.0, 0.0], [1.0, 1.0], [2.0, 2.0]])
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


if __name__ == "__main__":
    unittest.main(verbosity=1)
