"""scikit-learn's GaussianMixture on one data set of the fit benchmark.

The wall time of the default fit, GaussianMixture(g).fit(x) (median over REPEATS runs with
random_state 0, 1, ...), and the log-likelihood of the best of n_init=10 (GaussianMixture(g,
n_init=10, random_state=0)), both with covariance_type COV and every other argument at its
default. Log-likelihoods are score(x) * n: the mean log density of the fitted parameters over the
rows, with the textbook pi.

    sklearn_fit.py FILE.csv G COV REPEATS
"""

import sys
import time
import warnings

import numpy as np
from sklearn.exceptions import ConvergenceWarning
from sklearn.mixture import GaussianMixture


def main():
    path, g, cov, repeats = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4])
    x = np.loadtxt(path, delimiter=",", skiprows=1, ndmin=2)
    n = x.shape[0]
    times, default_ll = [], []
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ConvergenceWarning)
        for r in range(repeats):
            gm = GaussianMixture(g, covariance_type=cov, random_state=r)
            t0 = time.perf_counter()
            gm.fit(x)
            times.append(time.perf_counter() - t0)
            default_ll.append(gm.score(x) * n)
        best = GaussianMixture(g, covariance_type=cov, n_init=10, random_state=0).fit(x)
    try:
        import threadpoolctl
        pools = ",".join("%s:%s" % (d.get("internal_api"), d.get("num_threads"))
                         for d in threadpoolctl.threadpool_info()) or "none"
    except ImportError:
        pools = "unknown"
    order = sorted(range(repeats), key=lambda k: times[k])
    mid = order[len(order) // 2]
    print(f"peer=sklearn seconds={times[mid]:.6f} min_seconds={times[order[0]]:.6f} "
          f"default_loglik={default_ll[mid]!r} best10_loglik={best.score(x) * n!r} pools={pools}")


if __name__ == "__main__":
    main()
