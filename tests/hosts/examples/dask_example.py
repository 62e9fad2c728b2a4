import dask.array as da
import numpy as np
from distributed import Client, LocalCluster
import mvmix


def rows(block_id=None):
    """One chunk, made on its worker: 100000 rows of three groups in two variables."""
    rng = np.random.default_rng(block_id[0])
    centres = np.array([[0.0, 0.0], [4.0, 4.0], [-4.0, 3.0]])
    return centres[rng.integers(0, 3, 100000)] + rng.standard_normal((100000, 2))


if __name__ == "__main__":
    # Here a cluster of two worker processes on this machine; on a real one Client("tcp://host:8786").
    with LocalCluster(n_workers=2, threads_per_worker=1) as cluster, Client(cluster):
        X = da.map_blocks(rows, dtype=float, chunks=((100000,) * 10, (2,)))   # 10^6 x 2, never here
        gm = mvmix.GaussianMixture(3, random_state=0).fit(X)                 # runs on the workers
        print("loglik %.2f after %d iterations" % (gm.loglik_, gm.n_iter_))
        order = np.argsort(gm.means_[:, 0])
        print("means", np.round(gm.means_[order], 2).tolist())
        labels = gm.predict(X)                          # a Dask array, computed on the workers
        print("sizes", np.bincount(labels.compute(), minlength=3)[order].tolist())
