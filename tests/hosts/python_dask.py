"""The EM over blocks on a real Dask cluster (a distributed.LocalCluster of worker processes):
the fit of a Dask array is bit for bit the fit of the same blocks in this process, with any number
of workers and with either way of holding the posteriors; one chunk is loop_'s EM; the estimator
takes Dask arrays and returns Dask arrays; bad input is named; a worker killed in the middle of a
fit changes nothing; a cluster that has lost every worker stops the fit within its timeout. Run against the package of the checkout, with MVMIX_LIBRARY."""

import math
import os
import signal
import threading
import time
import unittest
import warnings
from unittest import mock

import numpy as np

import dask
import dask.array as da
from distributed import Client, LocalCluster

import mvmix
from mvmix import blocks, dask_blocks, raw

CLUSTER = None
CLIENT = None


def setUpModule():
    global CLUSTER, CLIENT
    warnings.simplefilter("ignore", FutureWarning)
    CLUSTER = LocalCluster(n_workers=3, threads_per_worker=1, processes=True,
                           dashboard_address=None, silence_logs=50)
    CLIENT = Client(CLUSTER)


def tearDownModule():
    CLIENT.close()
    CLUSTER.close()


def three_groups(n, seed, p=3):
    """n rows of three well separated groups (shuffled)."""
    rng = np.random.default_rng(seed)
    centres = np.array([[0.0, 0.0, 0.0, 1.0], [5.0, 4.0, 0.0, -1.0], [-4.0, 3.0, 4.0, 0.0]])[:, :p]
    scales = [1.0, 1.6, 0.7]
    x = np.vstack([centres[k] + scales[k] * rng.standard_normal((n // 3 + (k < n % 3), p))
                   for k in range(3)])
    return x[rng.permutation(x.shape[0])]


CHUNKS = (1000, 2500, 0, 1, 1499, 1000)   # uneven, one empty and one of a single row
X = three_groups(6000, 5)
W = 0.5 + np.random.default_rng(8).random(6000)


def local_blocks(x, chunks, w=None):
    starts = np.concatenate([[0], np.cumsum(chunks)])
    xs = [x[starts[b]:starts[b + 1]] for b in range(len(chunks))]
    ws = None if w is None else [w[starts[b]:starts[b + 1]] for b in range(len(chunks))]
    return blocks.LocalBlocks(xs, ws)


def same(a, b):
    return np.array_equal(np.asarray(a), np.asarray(b)) and np.asarray(a).dtype == np.asarray(b).dtype


class SameBitsAsOneProcess(unittest.TestCase):

    CASES = [
        ("full, normal", dict(ncov=2), None, "keep"),
        ("tied, t components, weights", dict(ncov=1, dof=6.0), W, "keep"),
        ("diag, floor, posteriors recomputed", dict(ncov=4, reg_covar=0.01), None, "recompute"),
        ("tied diagonal, data units, Aitken", dict(ncov=3, coordinates="data", aitken=True), W,
         "recompute"),
    ]

    def test_cluster_and_local_blocks_agree_bit_for_bit(self):
        for name, opts, w, mode in self.CASES:
            with self.subTest(name):
                opts = dict(opts)
                ncov = opts.pop("ncov")
                common = dict(seed=3, sample_rows=2000, n_init=5, **opts)
                want = blocks.fit(local_blocks(X, CHUNKS, w), 3, ncov, **common)
                Xd = da.from_array(X, chunks=(CHUNKS, 3))
                wd = None if w is None else da.from_array(w, chunks=(CHUNKS,))
                got = dask_blocks.fit(Xd, 3, ncov, sample_weight=wd, posteriors=mode, **common)
                for field in ("mu", "sigma", "prop", "loglik", "em_loglik", "exact_loglik"):
                    self.assertTrue(same(getattr(want, field), getattr(got, field)), field)
                self.assertEqual(want.iterations, got.iterations)
                self.assertEqual(got.sizes, list(CHUNKS))
                self.assertGreater(got.iterations, 10)

    def test_any_number_of_workers(self):
        Xd = da.from_array(X, chunks=(CHUNKS, 3))
        common = dict(seed=4, sample_rows=1500, n_init=4)
        three = dask_blocks.fit(Xd, 3, 2, **common)
        CLUSTER.scale(1)
        try:
            deadline = time.time() + 60
            while len(CLIENT.scheduler_info()["workers"]) != 1 and time.time() < deadline:
                time.sleep(0.1)
            self.assertEqual(len(CLIENT.scheduler_info()["workers"]), 1)
            one = dask_blocks.fit(Xd, 3, 2, **common)
        finally:
            CLUSTER.scale(3)
            CLIENT.wait_for_workers(3, timeout=60)
        # And without the cluster: Dask's scheduler in this process.
        with dask.config.set(scheduler="synchronous"):
            here = dask_blocks.fit(Xd, 3, 2, **common)
        for other in (one, here):
            for field in ("mu", "sigma", "prop", "loglik"):
                self.assertTrue(same(getattr(three, field), getattr(other, field)), field)
            self.assertEqual(three.iterations, other.iterations)


class OneChunkIsTheLoop(unittest.TestCase):
    """With one chunk, in data units, from a given start, the EM is loop_'s from that start."""

    def test_one_chunk(self):
        x = np.asfortranarray(X[:3000])
        start = mvmix.fit(x[:600], 3, ncov=2, seed=2)
        mu0, sigma0, prop0 = start.means, start.covariances, start.proportions
        got = dask_blocks.fit(da.from_array(x, chunks=(3000, 3)), 3, 2, coordinates="data",
                              start=(mu0, sigma0, prop0), tol=1e-10, max_iter=300)
        inv = raw.invrt(np.asfortranarray(sigma0), ncov=2)
        want = raw.loop(x, mu=np.asfortranarray(mu0.copy()), sigmainv=inv.sigmainv,
                        sigma=np.asfortranarray(sigma0.copy()), dets=inv.dets,
                        prop=np.ascontiguousarray(prop0.copy()), ncov=2,
                        tolrec=np.array([1e-10, 300.0, 1e-10, 300.0]))
        self.assertEqual(want.ier, 0)
        self.assertTrue(same(want.mu, got.mu))
        self.assertTrue(same(want.sigma, got.sigma))
        self.assertTrue(same(want.prop, got.prop))
        self.assertTrue(same(want.loglik, got.em_loglik))

    def test_one_chunk_with_far_rows(self):
        # Rows far beyond the distance floor: floor=True is loop_ bit for bit, the default E-step
        # (the workflow's exact log densities) is not, and reports no floored rows.
        x = np.asfortranarray(X[:3000].copy())
        x[::500] += 60.0
        start = mvmix.fit(X[:600], 3, ncov=2, seed=2)
        mu0, sigma0, prop0 = start.means, start.covariances, start.proportions
        inv = raw.invrt(np.asfortranarray(sigma0), ncov=2)
        want = raw.loop(x, mu=np.asfortranarray(mu0.copy()), sigmainv=inv.sigmainv,
                        sigma=np.asfortranarray(sigma0.copy()), dets=inv.dets,
                        prop=np.ascontiguousarray(prop0.copy()), ncov=2,
                        tolrec=np.array([1e-10, 300.0, 1e-10, 300.0]))
        self.assertEqual(want.ier, 0)
        fits = {floor: dask_blocks.fit(da.from_array(x, chunks=(3000, 3)), 3, 2, coordinates="data",
                                       start=(mu0, sigma0, prop0), tol=1e-10, max_iter=300,
                                       floor=floor)
                for floor in (True, False)}
        self.assertTrue(same(want.mu, fits[True].mu))
        self.assertTrue(same(want.loglik, fits[True].em_loglik))
        self.assertGreater(fits[True].floored, 0)
        self.assertFalse(same(want.loglik, fits[False].em_loglik))
        self.assertEqual(fits[False].floored, 0)
        self.assertEqual(fits[False].loglik, fits[False].exact_loglik)


class Estimator(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.Xd = da.from_array(X, chunks=(CHUNKS, 3))
        cls.gm = mvmix.GaussianMixture(3, random_state=1).fit(cls.Xd)

    def test_fit_of_a_dask_array(self):
        gm = self.gm
        self.assertTrue(gm.converged_)
        self.assertEqual(gm.n_features_in_, 3)
        self.assertEqual(gm.info_["blocks"], len(CHUNKS))
        # The same optimum as the single-machine fit of the numpy rows (not the same bits: other
        # starts and sums in another association).
        ref = mvmix.GaussianMixture(3, random_state=1).fit(X)
        self.assertLess(abs(gm.loglik_ - ref.loglik_), 1e-9 * abs(ref.loglik_))
        order = [int(np.argmin(((ref.means_ - m) ** 2).sum(axis=1))) for m in gm.means_]
        self.assertEqual(sorted(order), [0, 1, 2])
        np.testing.assert_allclose(gm.means_, ref.means_[order], rtol=0, atol=1e-6)

    def test_new_rows_as_dask_arrays(self):
        gm = self.gm
        for method in ("predict", "predict_proba", "score_samples"):
            with self.subTest(method):
                lazy = getattr(gm, method)(self.Xd)
                self.assertIsInstance(lazy, da.Array)
                self.assertEqual(lazy.chunks[0], CHUNKS)
                # Row by row the same E-step as for the numpy rows.
                self.assertTrue(same(lazy.compute(), getattr(gm, method)(X)))
        self.assertLess(abs(gm.score(self.Xd) - gm.score(X)), 1e-12)
        self.assertLess(abs(gm.bic(self.Xd) - gm.bic(X)), 1e-8 * abs(gm.bic(X)))
        # The training rows scored again: the fit's own criterion, to rounding (the fit evaluates
        # its rows in standardised units, then shifts by the log scales: a few ulps a row).
        self.assertLess(abs(gm.bic(self.Xd) - gm.bic_), 1e-10 * abs(gm.bic_))


class BadInput(unittest.TestCase):

    def test_columns_in_several_chunks(self):
        with self.assertRaisesRegex(ValueError, r"rechunk\(\{1: -1\}\)"):
            mvmix.GaussianMixture(2).fit(da.from_array(X, chunks=(2000, 2)))

    def test_unknown_chunk_sizes(self):
        Xd = da.from_array(X, chunks=(2000, 3))
        masked = Xd[Xd[:, 0] > -100]
        with self.assertRaisesRegex(ValueError, "compute_chunk_sizes"):
            mvmix.GaussianMixture(2).fit(masked)

    def test_bad_cells_are_named_by_their_row(self):
        # NaN is a missing value; an infinite cell (also beside holes) and a row with nothing
        # observed are refused, named by their row in the whole table.
        for name, cells, status, text in [
                ("infinite", [(4321, 2, np.inf)], 106, "row 4321, column 2"),
                ("infinite beside a hole", [(10, 0, np.nan), (4321, 2, -np.inf)], 106,
                 "row 4321, column 2"),
                ("row without an observed cell", [(3600, 0, np.nan), (3600, 1, np.nan),
                                                  (3600, 2, np.nan)], 110, "row 3600 has no"),
        ]:
            with self.subTest(name):
                x = X.copy()
                for i, k, v in cells:
                    x[i, k] = v
                with self.assertRaises(mvmix.DataError) as e:
                    mvmix.GaussianMixture(2).fit(da.from_array(x, chunks=(CHUNKS, 3)))
                self.assertIn(text, str(e.exception))
                self.assertEqual(e.exception.status, status)

    def test_constant_column(self):
        x = X.copy()
        x[:, 1] = 2.5
        with self.assertRaisesRegex(mvmix.DataError, "column 1 is constant"):
            mvmix.GaussianMixture(2).fit(da.from_array(x, chunks=(CHUNKS, 3)))

    def test_negative_weight(self):
        w = np.ones(X.shape[0])
        w[2500] = -1.0
        with self.assertRaisesRegex(ValueError, "row 2500"):
            mvmix.GaussianMixture(2).fit(da.from_array(X, chunks=(CHUNKS, 3)), sample_weight=w)

    def test_predict_with_other_columns(self):
        gm = mvmix.GaussianMixture(2, random_state=0).fit(da.from_array(X[:, :2], chunks=(3000, 2)))
        with self.assertRaisesRegex(ValueError, "expecting 2 features"):
            gm.predict(da.from_array(X, chunks=(3000, 3)))


def with_holes(x, share, seed):
    """x with a share of its cells removed completely at random, never a whole row."""
    rng = np.random.default_rng(seed)
    x = np.array(x, dtype=np.float64)
    hole = rng.random(x.shape) < share
    full = hole.all(axis=1)
    hole[full, rng.integers(0, x.shape[1], full.sum())] = False
    x[hole] = np.nan
    return x


def table(name, columns):
    path = os.path.join(os.environ["MVMIX_SOURCE_DIR"], "data", name + ".csv")
    return np.genfromtxt(path, delimiter=",", skip_header=1, usecols=columns)


def worst(a, b):
    a, b = np.asarray(a), np.asarray(b)
    return float(np.max(np.abs(a - b) / np.maximum(np.abs(b), 1e-300))) if a.size else 0.0


def matched(mu, ref):
    """The order of the components of ref that are nearest to mu's, one each."""
    order = [int(np.argmin(((ref - m) ** 2).sum(axis=1))) for m in mu]
    assert sorted(order) == list(range(ref.shape[0])), order
    return order


class MissingValues(unittest.TestCase):
    """NaN cells of a Dask array are fitted by the EM with holes over its chunks: with one chunk
    the fit of the numpy table with holes from the same seed, bit for bit (the same observed
    moments, the same search, the same final EM); over three chunks the same fit to rounding; the
    cluster the same bits as the same blocks here."""

    CASES = [
        ("iris, full", table("iris", (0, 1, 2, 3)), 3, 2, None, 0.0),
        ("iris, diagonal, weights", table("iris", (0, 1, 2, 3)), 2, 4, "weights", 0.0),
        ("iris, full, floor", table("iris", (0, 1, 2, 3)), 3, 2, None, 1e-3),
        ("faithful, tied", table("faithful", (0, 1)), 2, 1, None, 0.0),
        ("faithful, tied diagonal, weights", table("faithful", (0, 1)), 3, 3, "weights", 0.0),
        # The family's models: VEV and EII in one common scale, EVI in each variable's own.
        ("iris, VEV", table("iris", (0, 1, 2, 3)), 3, 13, None, 0.0),
        ("iris, EII, floor", table("iris", (0, 1, 2, 3)), 3, 5, None, 1e-3),
        ("faithful, EVI, weights", table("faithful", (0, 1)), 2, 8, "weights", 0.0),
    ]

    def test_one_chunk_is_the_fit_with_holes_and_three_agree(self):
        for name, x, g, ncov, weights, reg in self.CASES:
            with self.subTest(name):
                xh = with_holes(x, 0.10, 11)
                n, p = xh.shape
                w = None if weights is None else 0.5 + np.random.default_rng(2).random(n)
                want = mvmix.fit(xh, g, ncov=ncov, seed=7, weights=w, reg_covar=reg)
                wd = None if w is None else da.from_array(w, chunks=((n,),))
                one = dask_blocks.fit(da.from_array(xh, chunks=((n,), (p,))), g, ncov, seed=7,
                                      sample_weight=wd, reg_covar=reg)
                self.assertEqual(one.iterations, want.iterations)
                self.assertGreater(one.iterations, 10)
                for a, b in ((one.mu, want.means), (one.sigma, want.covariances),
                             (one.prop, want.proportions), (one.loglik, want.loglik),
                             (one.bic, want.bic)):
                    # Without a floor the very bits; a floor in standardised coordinates has the
                    # search run on the data in mvfit_'s coordinates, and its best start comes to
                    # the fit's through data units (a rounding).
                    if reg == 0:
                        self.assertTrue(same(a, b))
                    else:
                        self.assertLess(worst(a, b), 1e-10)
                self.assertEqual((one.missing_cells, one.missing_rows),
                                 (int(np.isnan(xh).sum()), int(np.isnan(xh).any(axis=1).sum())))
                self.assertEqual((one.missing_cells, one.missing_rows),
                                 (want.missing_cells, want.missing_rows))
                # Three chunks: the same terms in other associations, and starts searched in
                # coordinates a few ulps away; run to a tight tolerance, the same optimum.
                cuts = (n // 3, n // 3 + 17, n - 2 * (n // 3) - 17)
                wd = None if w is None else da.from_array(w, chunks=(cuts,))
                three = dask_blocks.fit(da.from_array(xh, chunks=(cuts, p)), g, ncov, seed=7,
                                        sample_weight=wd, tol=1e-13, reg_covar=reg)
                tight = mvmix.fit(xh, g, ncov=ncov, seed=7, weights=w, tol=1e-13, reg_covar=reg)
                o = matched(three.mu, tight.means)
                for a, b in ((three.mu, tight.means[o]), (three.sigma, tight.covariances[o]),
                             (three.prop, tight.proportions[o]), (three.loglik, tight.loglik)):
                    self.assertLess(worst(a, b), 1e-9)
                self.assertEqual(three.missing_cells, one.missing_cells)
                # The cluster and the same blocks in this process: the same bits.
                starts = np.concatenate([[0], np.cumsum(cuts)])
                local = blocks.LocalBlocks(
                    [xh[starts[b]:starts[b + 1]] for b in range(3)],
                    None if w is None else [w[starts[b]:starts[b + 1]] for b in range(3)])
                here = blocks.fit(local, g, ncov, seed=7, tol=1e-13, reg_covar=reg)
                for field in ("mu", "sigma", "prop", "loglik", "em_loglik"):
                    self.assertTrue(same(getattr(here, field), getattr(three, field)), field)
                self.assertEqual(here.iterations, three.iterations)

    def test_estimator_and_new_rows_with_holes(self):
        x = table("iris", (0, 1, 2, 3))
        xh = with_holes(x, 0.2, 5)
        Xd = da.from_array(xh, chunks=((50, 60, 40), 4))
        gm = mvmix.GaussianMixture(3, random_state=5).fit(Xd)
        ref = mvmix.GaussianMixture(3, random_state=5).fit(xh)
        self.assertTrue(gm.converged_)
        self.assertEqual((gm.n_missing_cells_, gm.n_missing_rows_),
                         (ref.n_missing_cells_, ref.n_missing_rows_))
        self.assertEqual(gm.n_missing_cells_, int(np.isnan(xh).sum()))
        self.assertLess(abs(gm.loglik_ - ref.loglik_), 1e-9 * abs(ref.loglik_))
        # Rows with holes are scored on their observed cells, chunk by chunk: row by row the
        # numpy scoring's bits.
        for method in ("predict", "predict_proba", "score_samples"):
            with self.subTest(method):
                lazy = getattr(gm, method)(Xd)
                self.assertIsInstance(lazy, da.Array)
                self.assertTrue(same(lazy.compute(), getattr(gm, method)(xh)))
        # Without a floor and from seed 4, the EM from the best start of the search fails on all
        # rows (a covariance matrix stops being positive definite; so does the numpy fit's,
        # which goes on to its next starts): the sample's own fit with holes, which does the
        # same, starts the EM over the chunks again.
        # (The restarted EM goes on from the converged fit of the sample, here every row: the
        # same optimum to the tolerance.)
        direct = dask_blocks.fit(Xd, 3, 2, seed=4, tol=1e-8)
        alone = mvmix.fit(xh, 3, ncov=2, seed=4, tol=1e-8)
        self.assertTrue(direct.restarted)
        self.assertGreater(alone.info["final_fits"], 1)
        self.assertLess(abs(direct.loglik - alone.loglik), 1e-8 * abs(alone.loglik))
        # The training rows scored again give the fit's log-likelihood.
        self.assertLess(abs(gm.score_samples(Xd).sum().compute() - gm.loglik_),
                        1e-10 * abs(gm.loglik_))

    def test_refusals_with_holes(self):
        xh = with_holes(X, 0.05, 3)
        Xd = da.from_array(xh, chunks=(CHUNKS, 3))
        with self.assertRaisesRegex(ValueError, "t components .* missing values"):
            dask_blocks.fit(Xd, 2, 2, dof=5.0)
        x = xh.copy()
        x[:, 1] = np.where(np.isnan(x[:, 1]), np.nan, 2.0)
        with self.assertRaises(mvmix.DataError) as e:
            dask_blocks.fit(da.from_array(x, chunks=(CHUNKS, 3)), 2, 2)
        self.assertEqual(e.exception.status, 104)
        x = X.copy()
        x[::7, 0] = np.nan
        x[:, 2] = np.nan
        with self.assertRaises(mvmix.DataError) as e:
            dask_blocks.fit(da.from_array(x, chunks=(CHUNKS, 3)), 2, 2)
        self.assertEqual(e.exception.status, 111)
        self.assertIn("column 2 has no observed value", str(e.exception))
        x = X.copy()
        x[::7, 0] = np.nan
        x[:, 2] = x[:, 0]
        with self.assertRaises(mvmix.DataError) as e:
            dask_blocks.fit(da.from_array(x, chunks=(CHUNKS, 3)), 2, 2)
        self.assertEqual(e.exception.status, 105)


class LostWorker(unittest.TestCase):
    """A worker process killed in the middle of a fit: the engine runs its tasks again elsewhere
    and computes its chunks again; the fit is the undisturbed one."""

    def test_killed_worker(self):
        x = three_groups(9000, 12)
        chunks = (1500,) * 6

        def lazy():
            # Chunks computed on the workers from their own seeds, never held by the client.
            def chunk(block_id):
                return three_groups(1500, 100 + block_id[0])
            return da.map_blocks(chunk, dtype=np.float64, chunks=(chunks, (3,)))

        common = dict(seed=5, sample_rows=1200, n_init=4, tol=1e-10)
        want = dask_blocks.fit(lazy(), 3, 2, **common)
        pids = CLIENT.run(os.getpid)
        victim = sorted(pids)[0]
        killed = []

        def kill(iteration, loglik):
            if iteration == 4 and not killed:
                os.kill(pids[victim], signal.SIGKILL)
                killed.append(iteration)

        got = dask_blocks.fit(lazy(), 3, 2, on_iteration=kill, **common)
        self.assertEqual(killed, [4])
        for field in ("mu", "sigma", "prop", "loglik"):
            self.assertTrue(same(getattr(want, field), getattr(got, field)), field)
        self.assertEqual(want.iterations, got.iterations)
        CLIENT.wait_for_workers(3, timeout=60)
        del x


class NoWorkerLeft(unittest.TestCase):
    """A cluster that has lost every worker (its only one retired): the fit raises NoWorkersError
    once no worker has run for worker_timeout seconds, by default the module's WORKER_TIMEOUT; a
    worker that joins within the timeout lets the fit finish, with the fit of the full cluster."""

    @classmethod
    def setUpClass(cls):
        cls.cluster = LocalCluster(n_workers=1, threads_per_worker=1, processes=True,
                                   dashboard_address=None, silence_logs=50)
        cls.client = Client(cls.cluster, set_as_default=False)

    @classmethod
    def tearDownClass(cls):
        cls.client.close()
        cls.cluster.close()

    def workers(self):
        return len(self.client.scheduler_info()["workers"])

    def test_no_worker_left(self):
        x = da.from_array(X[:3000], chunks=(1000, 3))
        common = dict(seed=5, sample_rows=600, n_init=2)
        with self.client.as_current():
            want = dask_blocks.fit(x, 3, 2, **common)
            self.cluster.scale(0)
            deadline = time.monotonic() + 30
            while self.workers() > 0 and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertEqual(self.workers(), 0)

            started = time.monotonic()
            with self.assertRaises(dask_blocks.NoWorkersError) as cm:
                dask_blocks.fit(x, 3, 2, worker_timeout=1.0, **common)
            took = time.monotonic() - started
            self.assertGreaterEqual(took, 1.0)
            self.assertLess(took, 5.0)
            message = str(cm.exception)
            self.assertIn("has had no running worker for", message)
            self.assertIn(self.cluster.scheduler_address, message)
            self.assertEqual(cm.exception.timeout, 1.0)

            with mock.patch.object(dask_blocks, "WORKER_TIMEOUT", 0.5):
                started = time.monotonic()
                with self.assertRaises(dask_blocks.NoWorkersError):
                    mvmix.GaussianMixture(3, n_init=2, random_state=5).fit(x)
                self.assertLess(time.monotonic() - started, 4.0)
            for bad in (0, -1.0, float("nan"), "10", True):
                with self.subTest(worker_timeout=bad):
                    with self.assertRaisesRegex(ValueError, "worker_timeout must be"):
                        dask_blocks.fit(x, 3, 2, worker_timeout=bad, **common)

            joins = threading.Timer(0.5, lambda: self.cluster.scale(1))
            joins.start()
            got = dask_blocks.fit(x, 3, 2, worker_timeout=60.0, **common)
            joins.join()
        for field in ("mu", "sigma", "prop", "loglik"):
            self.assertTrue(same(getattr(want, field), getattr(got, field)), field)


class Timed(unittest.TextTestResult):
    def startTest(self, test):
        self._started = time.time()
        super().startTest(test)

    def addSuccess(self, test):
        super().addSuccess(test)
        self.stream.write("  (%.1f s)\n" % (time.time() - self._started))


if __name__ == "__main__":
    unittest.main(verbosity=2, testRunner=unittest.TextTestRunner(resultclass=Timed, verbosity=2))
