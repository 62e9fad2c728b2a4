"""The default fit against scikit-learn's on simulated mixtures of 10^3 to 10^6 rows (p = 5, g = 4,
well separated and overlapping), iris (g = 3) and wine (g = 6): mvmix's one-thread time of
mvfit_ with option vectors of zeros (the sized search), and with every start (--iopt 1=20, the
search before the sizing), against GaussianMixture(g).fit (n_init=1, its defaults) at its own
thread pools and pinned to one thread, and the log-likelihood against the best of n_init=10.

    python3 bench/fit/small_data.py --bench BUILD/bench/mvmix_fit_bench [--out FILE] [--quick]

--quick: the sizes 10^3 and 10^4 only. Writes a markdown table (stdout, and --out when given).
"""

import argparse
import math
import os
import subprocess
import sys
import tempfile

import numpy as np
from sklearn.datasets import load_iris, load_wine

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PI_SHIFT = math.log(2 * 3.1415927410125732) - math.log(2 * math.pi)


def mixture(n, sep, seed):
    """n rows of four normal components in five variables, means drawn with spread sep."""
    rng = np.random.default_rng(seed)
    p, g = 5, 4
    means = rng.normal(0, sep, (g, p))
    z = rng.choice(g, n, p=[0.4, 0.3, 0.2, 0.1])
    x = np.empty((n, p))
    for i in range(g):
        a = rng.normal(0, 1, (p, p)) / np.sqrt(p)
        idx = z == i
        x[idx] = rng.multivariate_normal(means[i], a @ a.T + 0.3 * np.eye(p), idx.sum())
    return x


def fields(line):
    return dict(kv.split("=", 1) for kv in line.split() if "=" in kv)


def run(cmd, env=None):
    out = subprocess.run(cmd, check=True, capture_output=True, text=True, env=env).stdout
    return fields(out.strip().splitlines()[-1])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bench", required=True)
    ap.add_argument("--out")
    ap.add_argument("--quick", action="store_true")
    args = ap.parse_args()
    sizes = [10**3, 10**4] if args.quick else [10**3, 10**4, 10**5, 10**6]
    one = dict(os.environ, OMP_NUM_THREADS="1", OPENBLAS_NUM_THREADS="1", MKL_NUM_THREADS="1")
    peer = os.path.join(ROOT, "bench", "peers", "sklearn_fit.py")
    rows = []
    with tempfile.TemporaryDirectory() as tmp:
        sets = []
        for n in sizes:
            for kind, sep in (("separated", 4.0), ("overlapping", 1.0)):
                sets.append((f"{kind} {n}", mixture(n, sep, n + int(sep)), 4))
        sets.append(("iris", load_iris().data, 3))
        sets.append(("wine", load_wine().data, 6))
        for name, x, g in sets:
            path = os.path.join(tmp, name.replace(" ", "_") + ".csv")
            np.savetxt(path, x, delimiter=",", header=",".join(f"v{k}" for k in range(x.shape[1])),
                       comments="", fmt="%.17g")
            n, p = x.shape
            reps = "5" if n <= 10**5 else "3"
            sized = run([args.bench, path, str(g), "2", "1", reps])
            every = run([args.bench, path, str(g), "2", "1", reps, "--iopt", "1=20"])
            sk = run([sys.executable, peer, path, str(g), "full", reps])
            sk1 = run([sys.executable, peer, path, str(g), "full", reps], env=one)
            shift = n * p / 2 * PI_SHIFT
            best10 = max(float(sk["best10_loglik"]), float(sk1["best10_loglik"]))
            ll = float(sized["exact_loglik"]) + shift
            rows.append((name, n, g, float(sized["seconds"]), int(sized["starts"]), float(every["seconds"]),
                         float(sk["seconds"]), float(sk1["seconds"]), ll, float(every["exact_loglik"]) + shift,
                         best10))
            print(name, rows[-1][3:], file=sys.stderr, flush=True)
    head = ("| data | n | g | mvmix default, 1 thread (s) | starts run | mvmix 20 starts, 1 thread (s) | "
            "scikit-learn default (s) | scikit-learn, 1 thread (s) | mvmix / faster scikit-learn | "
            "log-likelihood, default | 20 starts | scikit-learn best of 10 | default - best of 10 |")
    lines = [head, "|" + "---|" * 13]
    for r in rows:
        name, n, g, t, starts, t20, tsk, tsk1, ll, ll20, best = r
        lines.append(f"| {name} | {n} | {g} | {t:.4f} | {starts} | {t20:.4f} | {tsk:.4f} | {tsk1:.4f} | "
                     f"{t / min(tsk, tsk1):.2f} | {ll:.4f} | {ll20:.4f} | {best:.4f} | {ll - best:+.4f} |")
    text = "\n".join(lines) + "\n"
    print(text)
    if args.out:
        with open(args.out, "w") as f:
            f.write(text)


if __name__ == "__main__":
    main()
