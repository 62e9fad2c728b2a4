"""Fits from many Python threads at once give exactly the results of the same fits run one after
another.

A friendly fit saves the control block, sets its own slots (t components or not, no listing, the
message unit), makes many calls and restores the block. Eight threads run different fits side by
side: normal fits of every covariance structure beside t fits, on two data sets. Each result must
equal, bit for bit, the one the same fit gives when nothing else runs; the control block must be
as it was before.
"""

import os
import sys
import threading

import numpy as np

import mvmix

SOURCE = os.environ["MVMIX_SOURCE_DIR"]
THREADS = 8
ROUNDS = 10


def load(name):
    path = os.path.join(SOURCE, "data", name)
    cols = range(4) if name == "iris.csv" else None
    return np.loadtxt(path, delimiter=",", skiprows=1, usecols=cols)


IRIS, FAITHFUL = load("iris.csv"), load("faithful.csv")

# (data, g, keyword arguments): t fits (fixed degrees of freedom) beside normal fits.
FITS = [
    (IRIS, 3, dict(starts=4, seed=1)),
    (IRIS, 3, dict(starts=4, seed=1, dof=4.0)),
    (IRIS, 2, dict(starts=3, seed=2, ncov=1)),
    (IRIS, 3, dict(starts=3, seed=3, ncov=4, dof=[3.0, 6.0, 9.0])),
    (FAITHFUL, 2, dict(starts=4, seed=4)),
    (FAITHFUL, 2, dict(starts=4, seed=4, dof=4.0)),
    (FAITHFUL, 3, dict(starts=3, seed=5, ncov=3)),
    (FAITHFUL, 2, dict(starts=3, seed=6, ncov=2, dof=10.0, max_iter=40)),
]

FIELDS = ("means", "covariances", "proportions", "tau", "labels", "loglik", "aic", "bic", "dof",
          "status", "best_start", "iterations", "exact_loglik", "notes")


def bits(result):
    """Every field of a FitResult as bytes (NaN and signed zeros compared by their bits; the notes
    by their counts and lines)."""
    out = []
    for f in FIELDS:
        v = getattr(result, f)
        if f == "notes":
            out.append(repr(sorted(v.counts.items())) + "\n" + str(v))
        else:
            out.append(None if v is None else np.asarray(v).tobytes())
    return tuple(out)


def first_difference(want, got):
    for f, a, b in zip(FIELDS, want, got):
        if a != b:
            return f
    return None


def main():
    mvmix.control.unit = 7       # a slot value the fits must leave as they found it
    before = mvmix.control.values()
    alone = [bits(mvmix.fit(x, g, **kw)) for x, g, kw in FITS]
    # The fits must differ from each other, or a mix-up could not show.
    assert len(set(alone)) == len(FITS), "two of the fits give the same result"

    results = [[None] * ROUNDS for _ in range(THREADS)]
    errors = []
    start = threading.Barrier(THREADS)

    def worker(t):
        try:
            start.wait()
            for r in range(ROUNDS):
                x, g, kw = FITS[(t + r) % len(FITS)]
                results[t][r] = bits(mvmix.fit(x, g, **kw))
        except Exception as e:  # reported below; the thread must not die silently
            errors.append("thread %d: %r" % (t, e))

    threads = [threading.Thread(target=worker, args=(t,)) for t in range(THREADS)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()

    passed = failed = 0
    for e in errors:
        print("FAILED:", e)
        failed += 1
    for t in range(THREADS):
        for r in range(ROUNDS):
            got = results[t][r]
            if got is None:
                continue
            k = (t + r) % len(FITS)
            field = first_difference(alone[k], got)
            if field is None:
                passed += 1
            else:
                failed += 1
                print("FAILED: thread %d, round %d, fit %d: %s differs from the fit run alone"
                      % (t, r, k, field))
    if mvmix.control.values() != before:
        failed += 1
        print("FAILED: the control block changed: %r" % mvmix.control)
    else:
        passed += 1
    print("%d fits in %d threads, each equal to the fit run alone: %s"
          % (THREADS * ROUNDS, THREADS, "yes" if failed == 0 else "no"))
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
