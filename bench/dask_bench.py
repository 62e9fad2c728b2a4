"""The EM over blocks on a Dask cluster against the single-machine library.

    MVMIX_LIBRARY=build/libmvmix.so PYTHONPATH=python python3 bench/dask_bench.py \\
        [--rows 1e8] [--chunk-rows 1.25e6] [--workers 1,2,4,8] [--iterations 8] \\
        [--single-rows 3e7] [--single-threads 1,8] [--posteriors keep,recompute] [--out FILE]

Data: rows of a mixture of g = 4 normal components in p = 5 variables, generated chunk by chunk on
the workers (each chunk from its own seed: no process ever holds the table). For each number of
worker processes (distributed.LocalCluster, one thread each) one fit (GaussianMixture's fit of a
Dask array, through mvmix.dask_blocks.fit): the set-up (the chunks generated and persisted, the
data checks, the sample fit of the starts) and the time of every EM iteration (the interval between
two combined E-steps: the covariance pass, the new parameters, the next E-step pass). The
iterations are held to a fixed count (a tolerance no fit meets), so every run does the same work.
Peak memory: each worker process's peak resident set (getrusage) against the bytes of the chunks
it holds, and an idle worker's resident set.

The single-machine library: loop_ on the largest table this machine holds for it in one process
(--single-rows), ms per iteration as the difference of two iteration limits, with 1 and more
threads, and per 10^6 rows beside the cluster's.
"""

import argparse
import json
import math
import os
import platform
import resource
import statistics
import sys
import time

import numpy as np

CENTRES = np.array([[0.0, 0.0, 0.0, 0.0, 0.0],
                    [4.0, 3.0, -2.0, 1.0, 0.0],
                    [-3.0, 4.0, 2.0, -1.0, 2.0],
                    [1.0, -4.0, 3.0, 3.0, -2.0]])
SCALES = np.array([1.0, 1.4, 0.8, 1.2])
WEIGHTS = np.array([0.4, 0.3, 0.2, 0.1])


def make_rows(m, seed):
    """m rows of the benchmark's mixture from their own seed."""
    rng = np.random.default_rng(seed)
    k = rng.choice(4, size=m, p=WEIGHTS)
    x = rng.standard_normal((m, 5))
    x[:, 1] += 0.5 * x[:, 0]
    x *= SCALES[k][:, None]
    x += CENTRES[k]
    return x


def chunk(block_id=None):
    return make_rows(CHUNK_ROWS, 1000 + block_id[0])


def lazy_table(rows, chunk_rows):
    import dask.array as da
    nchunks = rows // chunk_rows
    return da.map_blocks(chunk, dtype=np.float64, chunks=((chunk_rows,) * nchunks, (5,)))


def peak_rss_bytes():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024


def current_rss_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def run_cluster(workers, rows, chunk_rows, iterations, posteriors):
    from distributed import Client, LocalCluster
    from mvmix import dask_blocks
    with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                      dashboard_address=None, silence_logs=50, memory_limit=0) as cluster, \
            Client(cluster) as client:
        client.run(lambda: __import__("mvmix").raw)  # load the library on every worker
        idle = client.run(current_rss_bytes)
        X = lazy_table(rows, chunk_rows)
        stamps, held = [], {}

        def progress(it, ll):
            stamps.append(time.perf_counter())
            if it == 2:
                # Where the fit's table is: the chunks in the fit's coordinates.
                for addr, keys in client.has_what().items():
                    held[addr] = sum(1 for k in keys if str(k).startswith("prepare_task-"))

        t0 = time.perf_counter()
        f = dask_blocks.fit(X, 4, 2, seed=1, n_init=10, tol=1e-300, max_iter=iterations + 1,
                            posteriors=posteriors, on_iteration=progress)
        total = time.perf_counter() - t0
        peaks = client.run(peak_rss_bytes)
    per_iter = [b - a for a, b in zip(stamps, stamps[1:])]
    chunk_bytes = chunk_rows * 5 * 8
    return {"workers": workers, "posteriors": posteriors, "rows": rows, "chunk_rows": chunk_rows,
            "setup_s": stamps[0] - t0, "total_s": total, "iterations": len(stamps),
            "per_iteration_s": per_iter, "median_s": statistics.median(per_iter),
            "loglik": f.loglik, "em_loglik": f.em_loglik,
            "idle_rss": sorted(idle.values()), "peak_rss": sorted(peaks.values()),
            "chunks_per_worker": sorted(held.values()), "chunk_bytes": chunk_bytes}


def run_single(rows, iterations, threads):
    """loop_ on rows of the same mixture in this process: ms per iteration (difference of two
    iteration limits), and the process's peak resident set."""
    from mvmix import raw
    import mvmix
    x = np.asfortranarray(make_rows(rows, 7))
    start = mvmix.fit(np.asfortranarray(x[:20000]), 4, ncov=2, seed=1, threads=8)
    inv = raw.invrt(np.asfortranarray(start.covariances), ncov=2)
    out = {}
    for t in threads:
        raw.setthreads(t)
        times = {}
        for limit in (2, 2 + iterations):
            t0 = time.perf_counter()
            r = raw.loop(x, mu=np.asfortranarray(start.means.copy()), sigmainv=np.array(inv.sigmainv, order="F"),
                         sigma=np.asfortranarray(start.covariances.copy()), dets=inv.dets.copy(),
                         prop=np.ascontiguousarray(start.proportions.copy()), ncov=2,
                         tolrec=np.array([1e-300, float(limit), 1e-300, float(limit)]))
            times[limit] = time.perf_counter() - t0
        out[t] = (times[2 + iterations] - times[2]) / iterations
    raw.setthreads(1)
    return {"rows": rows, "per_iteration_s": out, "peak_rss": peak_rss_bytes(),
            "loglik": float(r.loglik)}


def gb(v):
    return v / 2 ** 30


def report(results, single, args):
    lines = ["# The EM over blocks on a Dask cluster", ""]
    lines.append("Machine: %s, %d cores (nproc), shared with other work while this ran. Run %s UTC. "
                 "Dask %s, distributed %s." % (platform.processor() or platform.machine(),
                                               os.cpu_count(), time.strftime("%Y-%m-%d %H:%M", time.gmtime()),
                                               __import__("dask").__version__,
                                               __import__("distributed").__version__))
    lines.append("")
    r0 = results[0]
    lines.append("Table: %d rows x 5 variables (%.1f GB), g = 4, full covariance matrices, in %d "
                 "chunks of %d rows (%.0f MB), generated chunk by chunk on the workers. Command: "
                 "`%s`." % (r0["rows"], r0["rows"] * 40 / 1e9, r0["rows"] // r0["chunk_rows"],
                            r0["chunk_rows"], r0["chunk_bytes"] / 1e6, " ".join(["python3"] + sys.argv)))
    lines.append("")
    lines.append("Seconds per EM iteration (median over %d iterations; one iteration = E-step pass, "
                 "sums, means, covariance pass, sums, new parameters), one thread per worker "
                 "process:" % (len(r0["per_iteration_s"])))
    lines.append("")
    lines.append("| workers | posteriors | s / iteration | min | max | speed-up | efficiency | "
                 "set-up s | ms / iteration / 10^6 rows / worker |")
    lines.append("|---|---|---|---|---|---|---|---|---|")
    base = {}
    for r in results:
        if r["workers"] == 1 or r["posteriors"] not in base:
            base.setdefault(r["posteriors"], r["median_s"] if r["workers"] == 1 else None)
        b = base.get(r["posteriors"])
        speed = b / r["median_s"] if b else float("nan")
        lines.append("| %d | %s | %.3f | %.3f | %.3f | %.2fx | %.0f %% | %.1f | %.1f |" % (
            r["workers"], r["posteriors"], r["median_s"], min(r["per_iteration_s"]),
            max(r["per_iteration_s"]), speed, 100 * speed / r["workers"], r["setup_s"],
            1e3 * r["median_s"] * r["workers"] / (r["rows"] / 1e6)))
    lines.append("")
    if single:
        lines.append("The single-machine library (loop_ in one process, %d rows, the largest table "
                     "this shared machine holds for it now: %.1f GB of data, peak resident set %.1f "
                     "GB):" % (single["rows"], single["rows"] * 40 / 2 ** 30, gb(single["peak_rss"])))
        lines.append("")
        lines.append("| threads | s / iteration | ms / iteration / 10^6 rows | the cluster's table "
                     "(%d rows) at that rate, s / iteration |" % r0["rows"])
        lines.append("|---|---|---|---|")
        for t, s in sorted(single["per_iteration_s"].items()):
            lines.append("| %d | %.3f | %.1f | %.2f |" % (t, s, 1e3 * s / (single["rows"] / 1e6),
                                                            s * r0["rows"] / single["rows"]))
        lines.append("")
    lines.append("Memory per worker process (GiB): the chunks it holds, its peak resident set, the "
                 "peak less the chunks, and the resident set of an idle worker (Python, numpy, "
                 "Dask and the library loaded):")
    lines.append("")
    lines.append("| workers | posteriors | chunks per worker | chunk data | peak (max over workers) | "
                 "peak - chunk data | idle worker |")
    lines.append("|---|---|---|---|---|---|---|")
    for r in results:
        most = max(r["chunks_per_worker"]) if r["chunks_per_worker"] else 0
        data = most * r["chunk_bytes"]
        peak = max(r["peak_rss"])
        lines.append("| %d | %s | %s | %.2f | %.2f | %.2f | %.2f |" % (
            r["workers"], r["posteriors"], "-".join(str(c) for c in sorted(set(r["chunks_per_worker"]))),
            gb(data), gb(peak), gb(peak - data), gb(max(r["idle_rss"]))))
    lines.append("")
    lines.append("Log-likelihood after the fixed iterations: %s (the same chunks give the same "
                 "bits at every worker count: %s)." % (
                     ", ".join("%.6f" % r["em_loglik"] for r in results),
                     "yes" if len({(r["em_loglik"]) for r in results}) == 1 else "NO"))
    lines.append("")
    return "\n".join(lines)


def main():
    global CHUNK_ROWS
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    ap.add_argument("--rows", type=float, default=1e8)
    ap.add_argument("--chunk-rows", type=float, default=1.25e6)
    ap.add_argument("--workers", default="1,2,4,8")
    ap.add_argument("--iterations", type=int, default=8)
    ap.add_argument("--single-rows", type=float, default=3e7)
    ap.add_argument("--single-threads", default="1,8")
    ap.add_argument("--posteriors", default="keep")
    ap.add_argument("--out", default=os.path.join(os.path.dirname(__file__), "results", "dask.md"))
    args = ap.parse_args()
    rows, CHUNK_ROWS = int(args.rows), int(args.chunk_rows)
    rows -= rows % CHUNK_ROWS
    os.environ["BENCH_CHUNK_ROWS"] = str(CHUNK_ROWS)
    results = []
    for mode in args.posteriors.split(","):
        for w in [int(v) for v in args.workers.split(",")]:
            r = run_cluster(w, rows, CHUNK_ROWS, args.iterations, mode)
            print("workers %d (%s): %.3f s per iteration, set-up %.1f s" %
                  (w, mode, r["median_s"], r["setup_s"]), flush=True)
            results.append(r)
    single = None
    if args.single_rows > 0:
        single = run_single(int(args.single_rows), args.iterations,
                            [int(v) for v in args.single_threads.split(",")])
        print("single machine:", single["per_iteration_s"], flush=True)
    text = report(results, single, args)
    os.makedirs(os.path.dirname(args.out), exist_ok=True)
    with open(args.out, "w") as f:
        f.write(text)
    with open(os.path.splitext(args.out)[0] + ".json", "w") as f:
        json.dump({"cluster": results, "single": single}, f, indent=1, default=str)
    print(text)


CHUNK_ROWS = int(float(os.environ.get("BENCH_CHUNK_ROWS", "1250000")))

if __name__ == "__main__":
    main()
