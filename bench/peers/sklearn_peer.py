"""scikit-learn's GaussianMixture on one benchmark workload, from the common start.

ms per EM iteration (difference of two max_iter values, median of repeats) and the log-likelihood
reached. max_iter = k runs k E-steps and k M-steps and reports the log-likelihood of the k-th
E-step, which is mvmix's loop_ at an iteration limit of k.

    sklearn_peer.py DIR NAME A B REPEATS
"""

import os
import sys
import time
import warnings

import numpy as np
from sklearn.exceptions import ConvergenceWarning
from sklearn.mixture import GaussianMixture


def read(base, ext, count):
    return np.fromfile(base + ext, dtype="<f8", count=count)


def main():
    data_dir, name, a, b, repeats = sys.argv[1], sys.argv[2], *map(int, sys.argv[3:6])
    base = os.path.join(data_dir, name)
    with open(base + ".shape") as f:
        n, p, g = map(int, f.read().split())
    x = read(base, ".x", n * p).reshape((p, n)).T.copy()
    mu = read(base, ".mu0", g * p).reshape((p, g)).T.copy()
    sigma = read(base, ".sigma0", g * p * p).reshape((p, p, g)).transpose(2, 1, 0).copy()
    prop = read(base, ".prop0", g)
    precisions = np.array([np.linalg.inv(s) for s in sigma])

    def fit(iters):
        gm = GaussianMixture(n_components=g, covariance_type="full", tol=0.0, reg_covar=0.0,
                             max_iter=iters, n_init=1, init_params="random", random_state=0,
                             weights_init=prop, means_init=mu, precisions_init=precisions)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", ConvergenceWarning)
            t0 = time.perf_counter()
            gm.fit(x)
            t1 = time.perf_counter()
        return t1 - t0, gm.lower_bound_ * n

    per_iter = []
    loglik = float("nan")
    for _ in range(repeats):
        ta, _ = fit(a)
        tb, loglik = fit(b)
        per_iter.append((tb - ta) / (b - a) * 1e3)
    per_iter.sort()
    threads = os.environ.get("OMP_NUM_THREADS", "all")
    print(f"peer=sklearn name={name} threads={threads} ms_per_iter={per_iter[len(per_iter) // 2]:.4f} "
          f"min_ms={per_iter[0]:.4f} loglik={loglik!r} iters={b}")


if __name__ == "__main__":
    main()
