"""mvmix.select over a grid against the usual scikit-learn loop, on the same cores.

blobs of 200000 rows x 5 variables (sklearn.datasets.make_blobs, 5 centres, seed 0), g = 1..9 under
full, tied and diag: mvmix.select (one call of mvselect_, the library's defaults, reg_covar 1e-6)
against a loop of sklearn.mixture.GaussianMixture(g, covariance_type, n_init=1, random_state=0)
fits (its defaults: tol 1e-3, reg_covar 1e-6). Prints each cell's log-likelihood on both sides
(scikit-learn's score(X) * n), the iterations, and the wall times; the exit status is 1 when a
cell of mvmix is below scikit-learn's by more than 1e-6 relative or the time is above half.

  MVMIX_LIBRARY=build/libmvmix.so PYTHONPATH=python python3 bench/select_blobs.py [--threads 15]
      [--rows 200000] [--stall X] [--stop 1]
scikit-learn's threads follow OMP_NUM_THREADS / OPENBLAS_NUM_THREADS (set them to --threads).
"""

import argparse
import os
import sys
import time

import numpy as np


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--threads", type=int, default=15)
    ap.add_argument("--rows", type=int, default=200000)
    ap.add_argument("--gmax", type=int, default=9)
    ap.add_argument("--stall", type=float, default=None, help="the library's ropt(4)")
    ap.add_argument("--stop", type=int, default=None, help="the library's iopt(12)")
    ap.add_argument("--skip-sklearn", action="store_true")
    args = ap.parse_args()
    for v in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
        os.environ.setdefault(v, str(args.threads))
    from sklearn.datasets import make_blobs
    from sklearn.mixture import GaussianMixture as SkGM
    from mvmix import _layer, mixture

    X, _ = make_blobs(n_samples=args.rows, n_features=5, centers=5, random_state=0)
    X = np.asfortranarray(X)
    n = X.shape[0]
    gs = list(range(1, args.gmax + 1))
    types = ["full", "tied", "diag"]
    print("load before: %s" % " ".join(open("/proc/loadavg").read().split()[:3]))

    iopt, ropt = _layer.options(reg_covar=1e-6, stall=args.stall, stop=args.stop)
    t0 = time.perf_counter()
    r, notes = _layer.run_select(X, np.array(gs, dtype=np.int32),
                                 np.array([mixture.COVARIANCE_TYPES[t] for t in types], dtype=np.int32),
                                 wt=None, known=None, dof=None, seed=_layer.default_seed(),
                                 nthreads=args.threads, iopt=iopt, ropt=ropt)
    t_mv = time.perf_counter() - t0
    _layer.check_status("mvselect_", r, notes)
    # Iterations of each cell: one fit per cell with the same arguments gives the same numbers.
    print("mvmix.select: %.2f s (status %d)" % (t_mv, r.ier))

    sk = {}
    t_sk = float("nan")
    if not args.skip_sklearn:
        t0 = time.perf_counter()
        for t in types:
            for g in gs:
                m = SkGM(g, covariance_type=t, n_init=1, random_state=0).fit(X)
                sk[(g, t)] = (m.score(X) * n, m.n_iter_)
        t_sk = time.perf_counter() - t0
        print("scikit-learn loop: %.2f s" % t_sk)
    print("load after: %s" % " ".join(open("/proc/loadavg").read().split()[:3]))

    bad = 0
    print("%-3s %-5s %18s %18s %6s" % ("g", "type", "mvmix loglik", "sklearn loglik", "skit"))
    for j, t in enumerate(types):
        for i, g in enumerate(gs):
            ll = r.lltab[i, j]
            s = sk.get((g, t), (float("nan"), 0))
            below = np.isfinite(s[0]) and not ll >= s[0] - 1e-6 * abs(s[0])
            bad += below
            print("%-3d %-5s %18.6f %18.6f %6d%s" % (g, t, ll, s[0], s[1], "  BELOW" if below else ""))
    ratio = t_mv / t_sk if sk else float("nan")
    print("time ratio mvmix / scikit-learn: %.3f; cells below scikit-learn: %d" % (ratio, bad))
    return 1 if bad or not ratio <= 0.5 else 0


if __name__ == "__main__":
    sys.exit(main())
