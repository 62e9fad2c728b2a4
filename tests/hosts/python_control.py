"""The estimator's starting points, warm start, verbose output and Ctrl-C (mvfitfrom_ and the
progress function of the library)."""
import contextlib
import io
import os
import signal
import subprocess
import sys
import textwrap
import time
import warnings

import numpy as np
from sklearn.datasets import load_iris

import mvmix
import mvmix.mixture
from mvmix import _layer

warnings.simplefilter("ignore")
X = load_iris().data
BEST = -180.1855  # scikit-learn's largest log-likelihood of iris, g = 3 (pi in single precision)

# Every init_params value reaches the largest maximum of iris (g = 3) with the defaults, over
# several seeds (fixed ones: random_state None would make the test itself random). The maxima are scikit-learn's own, run to a tight tolerance
# from ten k-means starts ('full' and 'tied': the covariance types where random posteriors start
# on a saddle that leads most of them to lower maxima); the library's normal density uses pi in
# single precision (n p / 2 x 2.78e-8 lower), well inside the margin, while the next maxima are
# more than 1 below.
from sklearn.mixture import GaussianMixture as SkMixture
reached = {}
for ctype, inits, seeds in (("full", tuple(_layer.INIT), (0, 1, 7, 13, 18)),
                            ("tied", ("random", "mvmix"), (2, 19, 5))):
    sk = SkMixture(3, covariance_type=ctype, n_init=10, tol=1e-12, max_iter=100000,
                   random_state=0).fit(X)
    top = sk.score(X) * len(X)
    if ctype == "full":
        assert abs(top - BEST) < 1e-3, top
    for init in inits:
        for seed in seeds:
            m = mvmix.GaussianMixture(3, covariance_type=ctype, init_params=init,
                                      random_state=seed).fit(X)
            assert m.loglik_ >= top - 1e-4, (ctype, init, seed, m.random_state_, m.loglik_, top)
            reached[ctype, init] = m.info_["starts"]
# n_init None: the sized search for all kinds but 'random', which runs its own count (400 starts
# on 150 rows); an explicit n_init is that count for every kind.
assert reached["full", "random"] == 400, reached
assert all(v <= 20 for k, v in reached.items() if k[1] != "random"), reached
for init in _layer.INIT:
    assert mvmix.GaussianMixture(3, init_params=init, n_init=7, random_state=3).fit(X) \
        .info_["starts"] == 7, init

# Starts of the wrong shape or values are refused before the library is called.
for bad, words in ((dict(means_init=np.zeros((2, 4))), "means_init"),
                   (dict(weights_init=[0.5, 0.5, 0.5]), "weights_init"),
                   (dict(precisions_init=np.ones((3, 4))), "precisions_init"),
                   (dict(init_params="nearest"), "init_params")):
    try:
        mvmix.GaussianMixture(3, **bad).fit(X)
        raise AssertionError("%s was taken" % bad)
    except ValueError as e:
        assert words in str(e), (bad, e)

# means_init (and the rest) at the optimum with max_iter=1: one EM iteration from it.
opt = mvmix.GaussianMixture(3, random_state=1).fit(X)
one = mvmix.GaussianMixture(3, means_init=opt.means_, weights_init=opt.weights_,
                            precisions_init=opt.precisions_, max_iter=1).fit(X)
assert one.n_iter_ == 1
assert np.abs(one.means_ - opt.means_).max() < 1e-6
assert abs(one.loglik_ - opt.loglik_) < 1e-6
# From a point off the optimum, max_iter=1 is exactly one EM step: a second step continues it.
off = opt.means_ + 0.3
a = mvmix.GaussianMixture(3, means_init=off, max_iter=1).fit(X)
b = mvmix.GaussianMixture(3, means_init=off, max_iter=2).fit(X)
c = mvmix.GaussianMixture(3, means_init=a.means_, weights_init=a.weights_,
                          precisions_init=a.precisions_, max_iter=1).fit(X)
assert np.abs(c.means_ - b.means_).max() < 1e-9, np.abs(c.means_ - b.means_).max()
assert a.loglik_ < b.loglik_

# warm_start: the second fit continues from the first.
w = mvmix.GaussianMixture(3, means_init=off, max_iter=3).fit(X)
first = w.loglik_
w.set_params(warm_start=True, max_iter=1, means_init=None)
w.fit(X)
step = mvmix.GaussianMixture(3, means_init=off, max_iter=4).fit(X)
assert abs(w.loglik_ - step.loglik_) < 1e-9, (w.loglik_, step.loglik_)
assert w.loglik_ >= first

# verbose=2: a line per verbose_interval iterations of the final EM.
out = io.StringIO()
with contextlib.redirect_stdout(out):
    v = mvmix.GaussianMixture(3, random_state=1, verbose=2, verbose_interval=1).fit(X)
lines = [s for s in out.getvalue().splitlines() if s.strip().startswith("Iteration")]
assert len(lines) == v.info_["iterations"], (len(lines), v.info_["iterations"])
assert "converged" in out.getvalue()

# Ctrl-C two seconds into a long fit: KeyboardInterrupt within 2 s, then the process fits again.
child = textwrap.dedent("""
    import sys, time, warnings
    import numpy as np
    import mvmix
    warnings.simplefilter("ignore")
    X = np.random.default_rng(0).standard_normal((100000, 5))
    print("ready", flush=True)
    t = time.time()
    try:
        mvmix.GaussianMixture(9, n_init=5000, random_state=1, n_jobs=2).fit(X)
        print("finished", flush=True)
    except KeyboardInterrupt:
        print("interrupted", flush=True)
    m = mvmix.GaussianMixture(2, random_state=1).fit(X[:300])
    print("again", m.converged_, flush=True)
""")
p = subprocess.Popen([sys.executable, "-c", child], stdout=subprocess.PIPE, text=True)
assert p.stdout.readline().strip() == "ready"
time.sleep(2)
t = time.time()
p.send_signal(signal.SIGINT)
line = p.stdout.readline().strip()
elapsed = time.time() - t
rest = p.stdout.read().split()
assert p.wait() == 0
assert line == "interrupted" and elapsed < 2.0, (line, elapsed)
assert rest == ["again", "True"], rest
print("python control: ok (SIGINT honoured after %.3f s)" % elapsed)
