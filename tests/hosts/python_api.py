"""The Python binding: library location, argument checks of the raw wrappers, the control block,
and values that the wrappers must pass through unchanged."""

import math
import os
import struct
import tempfile
import unittest

import numpy as np

import mvmix
from mvmix import raw
from mvmix._library import _build_tree_candidate, locate_library

LIB = os.environ["MVMIX_LIBRARY"]


def hexf(v):
    return float(v).hex()


def reset_control():
    for slot in range(1, 45):
        mvmix.control[slot] = 0


class Location(unittest.TestCase):
    """The order: MVMIX_LIBRARY, the installed library, the build tree."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.libdir = os.path.join(self.tmp.name, "lib")
        os.mkdir(self.libdir)
        self.build = os.path.join(self.tmp.name, "build", "libmvmix.so")
        os.mkdir(os.path.dirname(self.build))

    def locate(self, environ, found=None, dirs=None, bundled=None):
        return locate_library(environ=environ, find_library=lambda name: found,
                              standard_dirs=[self.libdir] if dirs is None else dirs,
                              build_tree=self.build,
                              bundled=os.path.join(self.tmp.name, "none") if bundled is None
                              else bundled)

    def test_the_bundled_library_comes_before_everything(self):
        bundled = os.path.join(self.tmp.name, "pkg", "libmvmix.so")
        os.mkdir(os.path.dirname(bundled))
        os.symlink(LIB, bundled)
        os.symlink(LIB, os.path.join(self.libdir, "libmvmix.so.0"))
        self.assertEqual(self.locate({"MVMIX_LIBRARY": LIB}, found="libmvmix.so.0",
                                     bundled=bundled), bundled)
        self.assertEqual(mvmix._library._bundled_candidate(),
                         os.path.join(os.path.dirname(mvmix.__file__), "libmvmix.so"))

    def test_environment_variable_comes_first(self):
        os.symlink(LIB, os.path.join(self.libdir, "libmvmix.so.0"))
        os.symlink(LIB, self.build)
        self.assertEqual(self.locate({"MVMIX_LIBRARY": LIB}, found="libmvmix.so.0"), LIB)

    def test_environment_variable_naming_no_file_is_an_error(self):
        missing = os.path.join(self.tmp.name, "nothing.so")
        with self.assertRaisesRegex(OSError, "MVMIX_LIBRARY names .*nothing.so"):
            self.locate({"MVMIX_LIBRARY": missing}, found="libmvmix.so.0")

    def test_loader_cache_then_standard_directories(self):
        installed = os.path.join(self.libdir, "libmvmix.so.0")
        os.symlink(LIB, installed)
        os.symlink(LIB, self.build)
        self.assertEqual(self.locate({}, found="libmvmix.so.0"), "libmvmix.so.0")
        self.assertEqual(self.locate({}), installed)

    def test_build_tree_last(self):
        os.symlink(LIB, self.build)
        self.assertEqual(self.locate({}), self.build)

    def test_nothing_found_is_an_error(self):
        with self.assertRaisesRegex(OSError, "libmvmix not found"):
            self.locate({})

    def test_default_build_tree_is_beside_the_python_folder(self):
        self.assertEqual(_build_tree_candidate(),
                         os.path.join(os.environ["MVMIX_SOURCE_DIR"], "build", "libmvmix.so"))

    def test_loaded_from_the_environment(self):
        self.assertEqual(mvmix.library_path(), LIB)


class ArgumentChecks(unittest.TestCase):
    """Every wrong array is refused before the call, naming the routine and the argument."""

    def setUp(self):
        reset_control()
        self.n, self.p, self.g = 6, 2, 2
        rng = np.random.default_rng(1)
        self.x = np.asfortranarray(rng.normal(size=(self.n, self.p)))
        self.mu = np.asfortranarray(np.array([[0.0, 0.0], [1.0, 1.0]]))
        self.sigma = np.asfortranarray(np.array([np.eye(2), np.eye(2)]))
        self.sigmainv = self.sigma.copy(order="F")
        self.dets = np.ones(2)
        self.prop = np.array([0.5, 0.5])
        self.tolrec = np.array([0.0, 3.0, 0.0, 3.0])

    def loop(self, **change):
        args = dict(mu=self.mu.copy(order="F"), sigmainv=self.sigmainv.copy(order="F"),
                    sigma=self.sigma.copy(order="F"), dets=self.dets.copy(),
                    prop=self.prop.copy(), ncov=2, tolrec=self.tolrec)
        x = change.pop("x", self.x)
        args.update(change)
        return raw.loop(x, **args)

    def test_bad_arrays_name_the_argument(self):
        readonly = self.prop.copy()
        readonly.flags.writeable = False
        cases = [
            ("x as float32", "x", "float64", lambda: self.loop(x=self.x.astype(np.float32))),
            ("x in C order", "x", "Fortran", lambda: self.loop(x=np.ascontiguousarray(self.x))),
            ("x as a list", "x", "numpy array", lambda: self.loop(x=self.x.tolist())),
            ("x one-dimensional", "x", "2 dimensions", lambda: self.loop(x=self.x[:, 0].copy())),
            ("mu of the wrong width", "mu", "shape", lambda: self.loop(mu=np.zeros((2, 3),
                                                                                 order="F"))),
            ("sigma of the wrong order", "sigma", "shape",
             lambda: self.loop(sigma=np.zeros((2, 3, 3), order="F"))),
            ("sigmainv in C order", "sigmainv", "Fortran",
             lambda: self.loop(sigmainv=np.ascontiguousarray(self.sigmainv))),
            ("dets too long", "dets", "shape", lambda: self.loop(dets=np.ones(3))),
            ("prop read-only", "prop", "writable", lambda: self.loop(prop=readonly)),
            ("prop strided", "prop", "contiguous", lambda: self.loop(prop=np.ones(4)[::2])),
            ("wt as int32", "wt", "float64", lambda: self.loop(wt=np.ones(6, dtype=np.int32))),
            ("known as int64", "known", "int32", lambda: self.loop(known=np.full(6, -1))),
            ("tolrec too short", "tolrec", "shape", lambda: self.loop(tolrec=np.zeros(2))),
            ("ncov not an integer", "ncov", "integer", lambda: self.loop(ncov=2.0)),
            ("ier beyond 32 bits", "ier", "32-bit", lambda: self.loop(ier=2 ** 31)),
            ("label output as int64", "label", "int32",
             lambda: self.loop(label=np.zeros(6, dtype=np.int64))),
            ("estimates label as float", "label", "int32",
             lambda: raw.estimates(self.x, g=2, label=np.ones(6), ncov=2)),
            ("estep llhist shorter than iter", "llhist", "at least iter",
             lambda: raw.estep(self.x, mu=self.mu, sigmainv=self.sigmainv, prop=self.prop,
                               dets=self.dets, llhist=np.zeros(2), iter=3)),
            ("syminv a not triangular", "a", "m(m+1)/2",
             lambda: raw.syminv(np.ones(5), eta=1e-6)),
            ("syminv c sharing a", "c", "share",
             lambda: raw.syminv(self.shared[:3], eta=1e-6, c=self.shared[:3])),
            ("chola u sharing a", "u", "share",
             lambda: raw.chola(self.shared[:3], eta=1e-6, u=self.shared[:3])),
            ("gdet sigma not square", "sigma", "shape",
             lambda: raw.gdet(np.zeros((1, 2, 3), order="F"))),
            ("capart tau in C order", "tau", "Fortran",
             lambda: raw.capart(np.ones((3, 2)))),
            ("fit startflag shorter than llstart", "startflag", "shape",
             lambda: raw.fit(self.x, g=2, ncov=2, label=np.ones(6, dtype=np.int32),
                             llstart=np.zeros(3), startflag=np.zeros(2), istart=1,
                             tolrec=self.tolrec)),
            ("swap gsize as int64", "gsize", "int32",
             lambda: raw.swap(np.ones(6, dtype=np.int32), gsize=np.array([6, 0]), p=2, kgrp=2)),
        ]
        self.shared = np.array([1.0, 0.0, 1.0])
        for name, arg, what, call in cases:
            with self.subTest(case=name):
                with self.assertRaises(ValueError) as cm:
                    call()
                message = str(cm.exception)
                self.assertIn("'%s'" % arg, message)
                self.assertIn(what, message)

    def test_a_refused_call_changes_nothing(self):
        mu = self.mu.copy(order="F")
        with self.assertRaises(ValueError):
            self.loop(mu=mu, dets=np.ones(3))
        self.assertTrue(np.array_equal(mu, self.mu))

    def test_in_out_arrays_are_written_in_place(self):
        mu = self.mu.copy(order="F")
        r = self.loop(mu=mu)
        self.assertIs(r.mu, mu)
        self.assertFalse(np.array_equal(mu, self.mu))


class PassThrough(unittest.TestCase):
    """Values reach the library as given; the results are the library's."""

    def setUp(self):
        reset_control()

    def test_criteria_of_the_stated_example(self):
        r = raw.criteria(2, -500.0, 100, 3, 2)
        self.assertEqual([hexf(v) for v in r],
                         [hexf(1038.0), hexf(1087.4982347488403), hexf(1231.9964694976807)])

    def test_gammln_follows_its_series(self):
        cof = (76.18009185791016, -86.50531768798828, 24.01409912109375, -1.2317395210266113,
               0.0012085799826309085, -5.3638200370187405e-06)
        for xx in (0.5, 1.0, 2.0, 7.25):
            x = xx - 1.0
            tmp = x + 5.5
            tmp = math.log(tmp) * (x + 0.5) - tmp
            ser = 1.0
            for c in cof:
                x = x + 1.0
                ser = c / x + ser
            expected = math.log(2.5066282749176025 * ser) + tmp
            self.assertEqual(hexf(raw.gammln(xx)), hexf(expected), xx)

    def test_gdet_of_diagonal_and_rank_one_matrices(self):
        sigma = np.zeros((2, 2, 2), order="F")
        sigma[0] = np.diag([4.0, 9.0])
        sigma[1] = [[1.0, 1.0], [1.0, 1.0]]
        r = raw.gdet(sigma)
        # The first matrix inverts; the second has a null column: status 5, nullity 1.
        self.assertEqual((r.ier, r.nullity), (5, 1))
        self.assertEqual(r.dets[0], 36.0)
        self.assertEqual(r.sigmainv[0, 0, 0], 0.25)
        self.assertEqual(r.sigmainv[0, 1, 1], (1.0 / 3.0) / 3.0)
        self.assertEqual((r.sigmainv[0, 0, 1], r.sigmainv[0, 1, 0]), (0.0, 0.0))
        self.assertEqual(r.dets[1], 0.0)
        self.assertTrue(np.array_equal(r.sigmainv[1], [[1.0, 0.0], [0.0, 0.0]]))

    def test_capart_ties_and_threshold(self):
        tau = np.asfortranarray([[0.2, 0.4, 0.4], [0.5, 0.3, 0.2],
                                 [9.0e-05, 9.0e-06, 0.0], [1.0e-4, 0.0, 0.0]])
        r = raw.capart(tau)
        self.assertEqual(r.label.tolist(), [2, 1, 0, 1])
        self.assertEqual(r.csum.tolist(), [0.5 + 9.0e-05 + 1.0e-4, 0.4, 0.0])

    def test_g_of_zero_reaches_the_library(self):
        x = np.asfortranarray(np.ones((4, 2)))
        e = raw.estimates(x, g=0, label=np.ones(4, dtype=np.int32), ncov=2)
        self.assertEqual(e.ier, 1)

    def test_nan_data_are_not_refused(self):
        x = np.asfortranarray([[0.0, 1.0], [np.nan, 0.5], [2.0, 2.0], [1.0, 0.0]])
        mu = np.asfortranarray([[0.5, 0.5]])
        sigma = np.asfortranarray(np.eye(2)[None])
        r = raw.estep(x, mu=mu, sigmainv=sigma.copy(order="F"), prop=np.array([1.0]),
                      dets=np.array([1.0]))
        self.assertTrue(math.isnan(r.dist[1, 0]))
        self.assertTrue(math.isnan(r.llhist[0]))
        self.assertEqual(r.dist[0, 0], 0.5)


class WorkflowPassThrough(unittest.TestCase):
    """The wrappers of the fitting workflow hand bad values to the library, which names the
    argument (its 1-based position) in info(1); the shells turn that into exceptions."""

    def setUp(self):
        reset_control()
        rng = np.random.default_rng(2)
        self.x = np.asfortranarray(rng.normal(size=(12, 2)))
        self.mu = np.asfortranarray([[0.0, 0.0], [1.0, 1.0]])
        self.sigma = np.asfortranarray(np.array([np.eye(2), np.eye(2)]))

    def test_statuses_and_positions(self):
        iopt = np.zeros(raw.NIOPT, dtype=np.int32)
        iopt[14] = 1                                  # a reserved entry (15)
        cases = [
            ("mvfit g of 0", lambda: raw.mvfit(self.x, g=0, ncov=2), 4, 0),
            ("mvfit ncov of 5", lambda: raw.mvfit(self.x, g=2, ncov=5), 5, 0),
            ("mvfit reserved option", lambda: raw.mvfit(self.x, g=2, ncov=2, iopt=iopt), 11, 15),
            ("mvpredict negative proportion",
             lambda: raw.mvpredict(self.x, mu=self.mu, sigma=self.sigma,
                                   prop=np.array([1.5, -0.5])), 7, 0),
            ("mvselect structure 5",
             lambda: raw.mvselect(self.x, gs=np.array([1, 2], dtype=np.int32),
                                  ncovs=np.array([2, 5], dtype=np.int32)), 6, 0),
        ]
        for name, call, position, entry in cases:
            with self.subTest(case=name):
                r = call()
                self.assertEqual(r.ier, 1)
                self.assertEqual((r.info[0], r.info[1]), (position, entry))
                self.assertTrue(math.isnan(r.loglik))

    def test_a_singular_matrix_in_new_rows(self):
        sigma = self.sigma.copy(order="F")
        sigma[1] = [[1.0, 1.0], [1.0, 1.0]]
        r = raw.mvpredict(self.x, mu=self.mu, sigma=sigma, prop=np.array([0.5, 0.5]))
        self.assertEqual((r.ier, r.info[11]), (108, 2))
        gm = mvmix.GaussianMixture(2).fit(self.x)
        gm.covariances_ = sigma
        with self.assertRaisesRegex(mvmix.FitError, "component 2 cannot be inverted") as cm:
            gm.predict(self.x)
        self.assertEqual(cm.exception.status, 108)


class Wrappers(unittest.TestCase):
    """Each wrapper hands its arguments over in the header's order: results from independent
    arithmetic or from values stated for the routines."""

    def setUp(self):
        reset_control()
        self.addCleanup(reset_control)
        # Two groups of one variable, far apart (the fit ends at the group means).
        self.x = np.asfortranarray([1.0, 1.2, 0.8, 1.1, 5.0, 5.2, 4.9, 5.1]).reshape(8, 1)

    def test_zorna(self):
        r = raw.zorna(self.x, mu0=np.asfortranarray([[0.0], [4.0]]),
                      sigma0=np.ones((2, 1, 1), order="F"), prop0=np.array([0.5, 0.5]))
        self.assertEqual(r.label.tolist(), [1, 1, 1, 1, 2, 2, 2, 2])
        for k, grp in enumerate((self.x[:4, 0], self.x[4:, 0])):
            self.assertAlmostEqual(r.mu[k, 0], grp.mean(), delta=1e-14)
            self.assertAlmostEqual(r.sigma[k, 0, 0], grp.var(), delta=1e-14)
            self.assertEqual(r.prop[k], 0.5)
        # The criteria of structure 2 with k = 2 + 2 + 2 - 1 = 5 parameters, L = ln 8 in single
        # precision.
        self.assertEqual(r.aic, -2 * r.loglik + 10)
        self.assertEqual(r.bic, -2 * r.loglik + 5 * float(np.float32(math.log(8))))
        self.assertEqual(mvmix.control.unit, 22)

    def test_invrt_shares_component_one_under_ncov_1(self):
        sigma = np.zeros((2, 2, 2), order="F")
        sigma[0] = np.diag([4.0, 9.0])
        sigma[1] = np.eye(2)
        r = raw.invrt(sigma, ncov=1)
        self.assertEqual((r.ier, r.nullity), (0, 0))
        self.assertTrue(np.array_equal(sigma[1], np.diag([4.0, 9.0])))
        self.assertEqual(r.dets.tolist(), [36.0, 36.0])
        self.assertTrue(np.array_equal(r.sigmainv[0], r.sigmainv[1]))

    def test_mstep_and_lcal_of_a_hard_grouping(self):
        n = 8
        tau = np.zeros((n, 2), order="F")
        tau[:4, 0] = tau[4:, 1] = 1.0
        r = raw.mstep(self.x, ncov=2, sumwt=float(n), tau=tau, dist=np.zeros((n, 2), order="F"))
        self.assertEqual(r.ier, 0)
        self.assertEqual(r.prop.tolist(), [0.5, 0.5])
        self.assertTrue(np.array_equal(r.uwt, np.ones((n, 2))))
        for k, grp in enumerate((self.x[:4, 0], self.x[4:, 0])):
            self.assertAlmostEqual(r.mu[k, 0], grp.mean(), delta=1e-14)
            self.assertAlmostEqual(r.sigma[k, 0, 0], grp.var(), delta=1e-14)
            self.assertAlmostEqual(r.dets[k], grp.var(), delta=1e-14)
        w = np.asfortranarray(np.linspace(0.5, 2.0, n).reshape(n, 1))
        sw = np.array([w.sum()])
        c = raw.lcal(self.x, tau=w, sumtau=sw, sumtu=sw, uwt=np.ones((n, 1), order="F"))
        mean = (w[:, 0] * self.x[:, 0]).sum() / w.sum()
        self.assertAlmostEqual(c.mu[0, 0], mean, delta=1e-14)
        self.assertAlmostEqual(c.sigma[0, 0, 0],
                               (w[:, 0] * (self.x[:, 0] - mean) ** 2).sum() / w.sum(), delta=1e-14)

    def test_check_and_swap_repair_an_undersized_group(self):
        # Groups of sizes 10, 1 and 5 with p = 2: the three lowest-numbered observations of
        # group 1 move to group 2.
        label = np.array([1] * 10 + [2] + [3] * 5, dtype=np.int32)
        r = raw.check(label, g=3, p=2)
        self.assertEqual(r.fixgrp, 2.0)
        self.assertEqual(label.tolist(), [2, 2, 2] + [1] * 7 + [2] + [3] * 5)
        label = np.array([1] * 10 + [2] + [3] * 5, dtype=np.int32)
        gsize = np.array([10, 1, 5], dtype=np.int32)
        raw.swap(label, gsize=gsize, p=2, kgrp=2)
        self.assertEqual(gsize.tolist(), [7, 4, 5])

    def test_chola_and_syminv_of_a_packed_matrix(self):
        a = np.array([2.0, 1.0, 2.0])        # [[2, 1], [1, 2]], packed by columns
        c = raw.chola(a, eta=1e-6)
        self.assertEqual((c.ifault, c.nullity), (0, 0))
        u11 = math.sqrt(2.0)
        self.assertEqual(c.u.tolist(), [u11, 1.0 / u11, math.sqrt(2.0 - (1.0 / u11) ** 2)])
        s = raw.syminv(a, eta=1e-6)
        self.assertEqual((s.ifault, s.nullity), (0, 0))
        self.assertTrue(np.allclose(s.c, [2 / 3, -1 / 3, 2 / 3], rtol=1e-15, atol=0))
        self.assertEqual(s.factor.tolist(), c.u.tolist())

    def test_estep_writes_only_llhist_of_iter(self):
        llhist = np.full(4, 7.0)
        r = raw.estep(self.x, mu=np.asfortranarray([[1.0]]), sigmainv=np.ones((1, 1, 1), order="F"),
                      prop=np.array([1.0]), dets=np.array([1.0]), llhist=llhist, iter=3)
        d = (self.x[:, 0] - 1.0) ** 2
        expected = 0.0
        for dj in d:
            expected = expected + (-0.5 * ((0.0 + dj) + math.log(2 * 3.1415927410125732)))
        self.assertEqual(llhist[[0, 1, 3]].tolist(), [7.0, 7.0, 7.0])
        self.assertAlmostEqual(llhist[2], expected, delta=1e-12)
        self.assertEqual(r.dist[:, 0].tolist(), d.tolist())

    def test_threads_give_identical_results(self):
        path = os.path.join(os.environ["MVMIX_SOURCE_DIR"], "data", "iris.csv")
        # Four copies of the data: enough observations for the work to be split.
        x = np.asfortranarray(np.tile(np.loadtxt(path, delimiter=",", skiprows=1,
                                                 usecols=range(4)), (4, 1)))
        label = np.tile(np.repeat(np.arange(1, 4, dtype=np.int32), 50), 4)
        e = raw.estimates(x, g=3, label=label, ncov=2)
        results = []
        for threads in (1, 4):
            raw.setthreads(threads)
            r = raw.loop(x, mu=e.mu.copy(order="F"), sigmainv=e.sigmainv.copy(order="F"),
                         sigma=e.sigma.copy(order="F"), dets=e.dets.copy(), prop=e.prop.copy(),
                         ncov=2, tolrec=np.array([0.0, 20.0, 0.0, 20.0]))
            results.append(r)
        raw.setthreads(1)
        self.assertEqual(hexf(results[0].loglik), hexf(results[1].loglik))
        self.assertTrue(np.array_equal(results[0].sigma, results[1].sigma))
        self.assertTrue(np.array_equal(results[0].tau, results[1].tau))


class FriendlyT(unittest.TestCase):
    """t components: the degrees of freedom are held; above 300 they are lowered to 300."""

    def test_degrees_of_freedom(self):
        path = os.path.join(os.environ["MVMIX_SOURCE_DIR"], "data", "faithful.csv")
        x = np.loadtxt(path, delimiter=",", skiprows=1)
        held = mvmix.fit(x, 2, starts=3, dof=[8.0, 30.0])
        self.assertEqual(held.dof.tolist(), [8.0, 30.0])
        self.assertEqual(held.status, 0)
        lowered = mvmix.fit(x, 2, starts=3, dof=500.0)
        self.assertEqual(lowered.dof.tolist(), [300.0, 300.0])
        # The first E-step of the final fit lowers its copy (warning -53); the M-step after it
        # clears the warning, and later E-steps find 300.
        self.assertEqual(lowered.status, 0)
        self.assertIsNone(mvmix.fit(x, 2, starts=3).dof)


class ControlBlock(unittest.TestCase):
    """Named slots and slot numbers reach store2_, as getslot_ and setslot_ see it."""

    def setUp(self):
        reset_control()
        self.addCleanup(reset_control)

    def test_named_slots_are_the_documented_numbers(self):
        named = {"inverted": 3, "main_4": 4, "densities": 6, "t": 7, "known_mode": 8,
                 "tolpair": 9, "no_listing": 11, "partial": 12, "keep_weights": 14, "aitken": 21,
                 "main_22": 22, "unit": 41}
        for value, (name, slot) in enumerate(sorted(named.items()), start=100):
            setattr(mvmix.control, name, value)
            self.assertEqual(raw.getslot(slot), value, name)
            self.assertEqual(mvmix.control[slot], value, name)
        raw.setslot(21, -1)
        self.assertEqual(mvmix.control.aitken, -1)

    def test_every_slot_by_number(self):
        for slot in range(1, 45):
            mvmix.control[slot] = -slot
        self.assertEqual(mvmix.control.values(), [-k for k in range(1, 45)])
        self.assertEqual([raw.getslot(k) for k in range(1, 45)], [-k for k in range(1, 45)])
        self.assertEqual(list(mvmix.control), [-k for k in range(1, 45)])
        self.assertEqual(len(mvmix.control), 44)

    def test_the_data_symbol_is_the_block_the_routines_use(self):
        mvmix.control.unit = 7
        x = np.asfortranarray([[0.0, 0.0], [1.0, 0.0], [0.0, 1.0], [1.0, 1.0]])
        r = raw.foooo(x, ncov=2, tolrec=np.array([1e-3, 5.0, 1e-3, 5.0]),
                      mu0=np.asfortranarray([[0.5, 0.5]]),
                      sigma0=np.asfortranarray(np.eye(2)[None] * 0.25), prop0=np.array([1.0]))
        self.assertEqual(r.ier, 0)
        # The driver sets the message unit to 22 and slot 3 to 1, and a single-component fit
        # leaves slot 9 at 1.
        self.assertEqual((mvmix.control.unit, mvmix.control.inverted, mvmix.control.tolpair),
                         (22, 1, 1))

    def test_outside_the_block(self):
        before = mvmix.control.values()
        raw.setslot(0, 9)
        raw.setslot(45, 9)
        self.assertEqual(mvmix.control.values(), before)
        self.assertEqual(raw.getslot(45, 123), 123)
        self.assertEqual(raw.getslot(-1, -5), -5)
        for bad in (0, 45, -1):
            with self.assertRaises(IndexError):
                mvmix.control[bad]
            with self.assertRaises(IndexError):
                mvmix.control[bad] = 1
        with self.assertRaises(AttributeError):
            mvmix.control.no_such_slot
        with self.assertRaises(AttributeError):
            mvmix.control.no_such_slot = 1
        with self.assertRaises(ValueError):
            mvmix.control[5] = 2 ** 31
        with self.assertRaises(TypeError):
            mvmix.control[5] = 1.5
        self.assertEqual(mvmix.control.values(), before)

    def test_values_are_32_bit(self):
        mvmix.control[44] = -2 ** 31
        mvmix.control[43] = 2 ** 31 - 1
        self.assertEqual((raw.getslot(44), raw.getslot(43)), (-2 ** 31, 2 ** 31 - 1))
        packed = struct.pack("<2i", raw.getslot(43), raw.getslot(44))
        self.assertEqual(packed, b"\xff\xff\xff\x7f\x00\x00\x00\x80")


if __name__ == "__main__":
    unittest.main(verbosity=1)
