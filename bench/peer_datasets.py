"""The fitting workflow on data that ship with scikit-learn, against scikit-learn's own fits.

  MVMIX_LIBRARY=build/libmvmix.so PYTHONPATH=python python3 bench/peer_datasets.py [--threads 15]

1. breast_cancer standardised, one component: the log-likelihood of mvmix.GaussianMixture
   (reg_covar=0), mvmix.fit, R's mvmix_fit (R/mvmix.R on the same library) and the program
   (mvmix-fit beside the library, when MVMIX_FIT names it or build/tools/mvmix-fit exists): the
   closed form less the single-precision pi shift, -4122.2.
2. full, tied and diag with g = 2..6 on breast_cancer (standardised) and digits (raw, 64 columns
   with three constant): mvmix.GaussianMixture(reg_covar=1e-6, random_state=0) against
   scikit-learn's GaussianMixture with the same reg_covar, n_init 1 and 10 (random_state 0): every
   cell fitted, its log-likelihood at least scikit-learn's (less the pi shift n p / 2 x 2.78e-8),
   and the ARI against the known classes at the known g (breast_cancer g = 2).
3. iris g = 3: score_samples of the row (1000, 1000, 1000, 1000) below -1e5 and the posterior of
   its nearest component above 0.99.
Prints a table per part and a last line "failures: N"; the exit status is 1 when N > 0.
"""

import argparse
import os
import subprocess
import sys
import tempfile

import numpy as np

PI_SHIFT = 2.78e-8  # per row and variable, half of it: see the E-step's pi in mvmix.h


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--threads", type=int, default=15)
    args = ap.parse_args()
    for v in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS"):
        os.environ.setdefault(v, str(args.threads))
    from sklearn.datasets import load_breast_cancer, load_digits, load_iris
    from sklearn.metrics import adjusted_rand_score
    from sklearn.mixture import GaussianMixture as SkGM
    from sklearn.preprocessing import StandardScaler
    import mvmix

    failures = 0
    bc = load_breast_cancer()
    xb = StandardScaler().fit_transform(bc.data)
    n, p = xb.shape
    print("== breast_cancer standardised, g = 1 (closed form less the pi shift: -4122.2)")
    lls = {"GaussianMixture": mvmix.GaussianMixture(1, reg_covar=0).fit(xb).loglik_,
           "mvmix.fit": mvmix.fit(xb, 1).loglik}
    src = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    lib = os.environ["MVMIX_LIBRARY"]
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "bc.csv")
        np.savetxt(path, xb, delimiter=",", header=",".join("v%d" % k for k in range(p)),
                   comments="", fmt="%.17g")
        r = subprocess.run(["Rscript", "-e", "source('%s/R/mvmix.R'); mvmix_load('%s'); "
                            "x <- as.matrix(read.csv('%s')); cat(sprintf('%%.10f', "
                            "mvmix_fit(x, 1)$loglik))" % (src, lib, path)],
                           capture_output=True, text=True)
        lls["R mvmix_fit"] = float(r.stdout) if r.returncode == 0 else float("nan")
        prog = os.environ.get("MVMIX_FIT", os.path.join(os.path.dirname(lib), "tools", "mvmix-fit"))
        if os.path.exists(prog):
            js = os.path.join(d, "bc.json")
            subprocess.run([prog, "-g", "1", "--json", js, path], capture_output=True)
            import json
            lls["mvmix-fit"] = json.load(open(js))["loglik"]
    for k, v in lls.items():
        ok = abs(v - (-4122.2)) < 0.05
        failures += not ok
        print("  %-16s %.4f%s" % (k, v, "" if ok else "  WRONG"))

    dg = load_digits()
    sets = [("breast_cancer", xb, bc.target, 2), ("digits", dg.data, dg.target, 10)]
    print("== g = 2..6, reg_covar = 1e-6: log-likelihoods (mvmix - scikit-learn n_init 1 / 10)")
    for name, x, y, known in sets:
        n, p = x.shape
        shift = n * p / 2 * PI_SHIFT
        for ctype in ("full", "tied", "diag"):
            for g in sorted(set(range(2, 7)) | ({known} if known <= 6 else set())):
                try:
                    m = mvmix.GaussianMixture(g, covariance_type=ctype, reg_covar=1e-6, random_state=0,
                                              n_jobs=args.threads).fit(x)
                    ll, err = m.loglik_, ""
                except Exception as e:  # noqa: BLE001 (a refusal is a failure of this check)
                    ll, err = float("nan"), type(e).__name__ + ": " + str(e)[:80]
                s1 = SkGM(g, covariance_type=ctype, reg_covar=1e-6, random_state=0).fit(x)
                s10 = SkGM(g, covariance_type=ctype, reg_covar=1e-6, random_state=0, n_init=10).fit(x)
                l1, l10 = s1.score(x) * n, s10.score(x) * n
                below = not (ll >= max(l1, l10) - shift - 1e-9 * abs(l10))
                failures += below
                line = "  %-13s %-4s g=%d  mvmix %14.3f  d1 %+10.3f  d10 %+10.3f" % (
                    name, ctype, g, ll, ll - l1, ll - l10)
                if g == known and not err:
                    a = adjusted_rand_score(y, m.predict(x))
                    a1 = adjusted_rand_score(y, s1.predict(x))
                    a10 = adjusted_rand_score(y, s10.predict(x))
                    worse = a < max(a1, a10) - 1e-12
                    failures += worse
                    line += "  ARI %.3f (sk %.3f / %.3f)%s" % (a, a1, a10, "  ARI BELOW" if worse else "")
                print(line + ("  BELOW" if below else "") + (("  " + err) if err else ""))
    print("== iris g = 3: a far row")
    ir = load_iris().data
    gm = mvmix.GaussianMixture(3, random_state=0).fit(ir)
    far = np.array([[1000.0] * 4])
    ld = float(gm.score_samples(far)[0])
    post = gm.predict_proba(far)[0]
    ok = ld < -1e5 and post.max() > 0.99
    failures += not ok
    print("  score_samples %.6g, posteriors %s%s" % (ld, np.round(post, 6).tolist(),
                                                     "" if ok else "  WRONG"))
    print("failures: %d" % failures)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
