"""Turns the key=value lines of bench/run.sh into the markdown report."""

import argparse
import math
import os
import platform
import time

SHAPES = {"W1": (10000, 2, 3), "W2": (100000, 5, 4), "W3": (100000, 10, 5), "W4": (20000, 20, 3),
          "W5": (1000000, 3, 3)}
PI_F = 3.1415927410125732


def parse(path):
    rows = []
    with open(path) as f:
        for line in f:
            line = line.strip()
            if not line:
                continue
            rows.append(dict(kv.split("=", 1) for kv in line.split() if "=" in kv))
    return rows


def pick(rows, **want):
    for r in rows:
        if all(r.get(k) == v for k, v in want.items()):
            return r
    return None


def ms(r, key="ms_per_iter"):
    return float(r[key]) if r and key in r else math.nan


def fmt(v, digits=2):
    return "n/a" if v is None or (isinstance(v, float) and math.isnan(v)) else f"{v:.{digits}f}"


# Microarchitectures of the processors the bench has met or is likely to meet, by vendor, family and
# model (from the processor's own identification; a model not listed is named by its numbers only).
MICROARCH = {
    ("AuthenticAMD", 23, 1): "Zen (first generation: 256-bit AVX2 operations split into two 128-bit halves)",
    ("AuthenticAMD", 23, 49): "Zen 2",
    ("AuthenticAMD", 25, 1): "Zen 3 (full-width 256-bit AVX2)",
    ("AuthenticAMD", 25, 17): "Zen 4",
}


def machine_line(rows, fallback, cores):
    m = pick(rows, peer="machine")
    if not m:
        return f"Machine: {fallback}, {cores} cores (nproc)"
    name = m.get("cpu_name", "unknown").replace("_", " ")
    vendor = m.get("cpu_vendor", "?")
    try:
        key = (vendor, int(m.get("cpu_family", "-1")), int(m.get("cpu_model", "-1")))
    except ValueError:
        key = None
    arch = MICROARCH.get(key, "")
    return (f"Processor: {name} ({vendor}, family {m.get('cpu_family', '?')}, model {m.get('cpu_model', '?')}, "
            f"stepping {m.get('cpu_stepping', '?')}{'; ' + arch if arch else ''}), {cores} cores (nproc), "
            f"AVX2 {'yes' if m.get('avx2') == '1' else 'no'}, AVX-512 {'yes' if m.get('avx512') == '1' else 'no'}")


def floor_of(rows, w, math_entries=None):
    """The lower of the floors measured around mvmix's one-thread run (through the library's exp and log
    entries, or those named), and its row."""
    fl = [r for r in rows if r.get("peer") == "floor" and r.get("name") == w
          and (r.get("math") != "standard" if math_entries is None else r.get("math") == math_entries)]
    if not fl:
        return math.nan, None
    r = min(fl, key=lambda q: ms(q, "floor_ms"))
    return ms(r, "floor_ms"), r


def mvmix_at(rows, w, threads):
    """mvmix's time per iteration at a thread count: the lower of the measurements (run.sh takes two,
    apart in time, so that a burst of other work on the machine spoils at most one)."""
    return min((ms(r) for r in rows if r.get("peer") == "mvmix" and r.get("name") == w
                and r.get("threads") == str(threads) and r.get("kernels") not in (None, "scalar")),
               default=math.nan)


def mvmix_one(rows, w):
    return mvmix_at(rows, w, 1)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--raw", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--quick", default="0")
    ap.add_argument("--micro", default="")
    ap.add_argument("--machine", default=platform.processor())
    ap.add_argument("--cores", default=str(os.cpu_count()))
    args = ap.parse_args()
    rows = parse(args.raw)
    cores = args.cores
    names = [w for w in SHAPES if any(r.get("name") == w for r in rows)]

    lines = []
    lines.append("# mvmix benchmark")
    lines.append("")
    lines.append(machine_line(rows, args.machine, cores) + f". Run {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}"
                 + (" - QUICK SMOKE RUN, tiny sizes: timings mean nothing." if args.quick == "1" else "."))
    loads = [r for r in rows if r.get("peer") == "load"]
    if loads:
        lines.append("")
        lines.append("Load average (1, 5, 15 minutes) before each workload and at the end: "
                     + "; ".join(f"{r.get('at')} {r.get('load1')} / {r.get('load5')} / {r.get('load15')}" for r in loads)
                     + ". Above 0, other processes shared the machine and the timings vary with them.")
    lines.append("")
    lines.append("Milliseconds per EM iteration (E-step and M-step, full covariance per component), median of "
                 "repeated runs, each the difference of two iteration limits so that set-up cancels (mvmix at 1, "
                 "8 and all threads: the lower of two such medians measured apart in time, as for the floor). One "
                 "thread unless stated. Ratio = peer time / mvmix time (above 1: mvmix is faster). The floor is the "
                 "exact-order floor of one iteration on this machine (below): mvmix / floor is 1 when mvmix does "
                 "nothing but what no exact-order iteration can avoid.")
    lines.append("")
    lines.append("| workload | n | p | g | floor | mvmix | mvmix scalar kernels | Armadillo | scikit-learn | mclust "
                 "| mvmix / floor (target) | mvmix / floor through exp and log | Armadillo / mvmix "
                 "| scikit-learn / mvmix | mclust / mvmix | mvmix / fastest peer (target) |")
    lines.append("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for w in names:
        n, p, g = SHAPES[w]
        mv = mvmix_one(rows, w)
        fl, _ = floor_of(rows, w)
        ref = ms(pick(rows, peer="mvmix", name=w, threads="1", kernels="scalar"))
        ar = ms(pick(rows, peer="armadillo", name=w, threads="1"))
        sk = ms(pick(rows, peer="sklearn", name=w, threads="1"))
        mc = ms(pick(rows, peer="mclust", name=w))
        peers = [v for v in (ar, sk, mc) if not math.isnan(v)]
        fastest = min(peers) if peers else math.nan
        target = 0.7 if w == "W1" else 0.4
        ratio = mv / fastest if fastest else math.nan
        ok = "met" if ratio <= target else "MISSED"
        fr = mv / fl if fl else math.nan
        fok = "met" if fr <= 1.15 else "MISSED"
        fs, _ = floor_of(rows, w, "standard")
        lines.append(f"| {w} | {n} | {p} | {g} | {fmt(fl)} | {fmt(mv)} | {fmt(ref)} | {fmt(ar)} | {fmt(sk)} | {fmt(mc)} | "
                     f"{fmt(fr, 3)} (<= 1.15: {fok}) | {fmt(mv / fs, 3)} | {fmt(ar / mv)} | {fmt(sk / mv)} | "
                     f"{fmt(mc / mv)} | {fmt(ratio, 3)} (<= {target}: {ok}) |")
    lines.append("")
    lines.append("The floor (`bench/mvmix_floor.cpp`): 2 x the squared distances of every observation from every "
                 "component (each the p x p sum in its fixed order, every product rounded, observations side by side "
                 "in the lanes of the widest vector, checked bit for bit against a plain loop; once for the E-step "
                 "and once for the M-step's covariance sums, which are work of the same kind) + exp and log of "
                 "the E-step's arguments that need them at the workload's parameters after two iterations, through "
                 "what the library calls (`avx512 fused`, `avx2` and the like: the vector versions of exp and log "
                 "with the C library's bits, which the library uses when they agreed at first use, over the "
                 "arguments side by side; `direct`: glibc's implementations that exp and log wrap, the same values, "
                 "one call each; `standard`: the scalar exp and log themselves, the column 'through exp and log' "
                 "above) + the posteriors' divisions (each exponential of a row over the row's sum, for the rows "
                 "whose sum is not 1, on the vectors of the fastest width, inputs in the cache as in the E-step, "
                 "checked bit for bit against the plain quotients). Milliseconds, the "
                 "lower of the two measurements around mvmix's one-thread run, then the one with exp and log:")
    lines.append("")
    lines.append("| workload | exp and log | kernels | vectors per batch | distance pass | exp calls | exp | log calls "
                 "| log | divisions | division | floor |")
    lines.append("|---|---|---|---|---|---|---|---|---|---|---|---|")
    for w in names:
        for entries in (None, "standard"):
            fl, r = floor_of(rows, w, entries)
            if not r:
                continue
            lines.append(f"| {w} | {r.get('math', 'n/a').replace('_', ' ')} | {r.get('kernels')} | {r.get('batch')} | {r.get('dist_ms')} | "
                         f"{r.get('exp_calls')} | {r.get('exp_ms')} | {r.get('log_calls')} | {r.get('log_ms')} | "
                         f"{r.get('div_calls', 'n/a')} | {r.get('div_ms', 'n/a')} | {fmt(fl)} |")
    batches = []
    for w in names:
        r = next((q for q in rows if q.get("peer") == "mvmix" and q.get("name") == w and q.get("threads") == "1"
                  and q.get("kernels") not in (None, "scalar") and "batch" in q), None)
        if r:
            how = "measured" if r.get("batch_measured") == "1" else "fixed"
            batches.append(f"{w} {r['batch']} ({how})")
    if batches:
        lines.append("")
        lines.append("mvmix's E-step distance batch (vectors of observations at a time, chosen per processor and "
                     "number of variables by timing every width at the first large call; every width gives the "
                     "same bits): " + "; ".join(batches) + ".")
    lines.append("")
    lines.append("Threads (mvmix: setthreads_; Armadillo: OpenMP). The other peers run on one thread here: "
                 "scikit-learn's numpy uses the BLAS on the machine and mclust is single-threaded. Targets: at least "
                 f"6x at 8 threads and 9x at {cores} threads on W2, W3 and W5, and never slower with more threads.")
    lines.append("")
    lines.append(f"| workload | mvmix 1 | mvmix 8 | mvmix {cores} | speed-up 8 threads | speed-up {cores} threads | "
                 f"more threads never slower | Armadillo 1 | Armadillo {cores} | Armadillo {cores} / mvmix {cores} |")
    lines.append("|---|---|---|---|---|---|---|---|---|---|")
    for w in names:
        m1 = mvmix_one(rows, w)
        m8 = mvmix_at(rows, w, 8)
        mc = mvmix_at(rows, w, cores)
        a1 = ms(pick(rows, peer="armadillo", name=w, threads="1"))
        ac = ms(pick(rows, peer="armadillo", name=w, threads=cores))
        s8, sc = m1 / m8, m1 / mc
        if w in ("W2", "W3", "W5"):
            s8t = f"{fmt(s8)}x ({'met' if s8 >= 6 else 'MISSED'})"
            sct = f"{fmt(sc)}x ({'met' if sc >= 9 else 'MISSED'})"
        else:
            s8t, sct = f"{fmt(s8)}x", f"{fmt(sc)}x"
        mono = "yes" if m8 <= m1 and mc <= m8 else "NO"
        lines.append(f"| {w} | {fmt(m1)} | {fmt(m8)} | {fmt(mc)} | {s8t} | {sct} | {mono} | {fmt(a1)} | {fmt(ac)} | "
                     f"{fmt(ac / mc)} |")
    caps = [r for r in rows if r.get("peer") == "capacity"]
    if caps:
        lines.append("")
        lines.append("What the machine gives k threads: k copies of mvmix's one-thread iteration run at once, each "
                     "pinned to a processor of its own (and one copy alone, pinned, for comparison). Against mvmix's "
                     "one-thread time (the table above), `combined` is the sum over the copies of one-thread time / "
                     "copy time, the speed-up that work dividing perfectly over k threads could reach on the machine "
                     "as it was; `even shares` is k times one-thread time / slowest copy, the speed-up of k equal "
                     "shares that each wait for the slowest. `mvmix / combined` compares mvmix's rate at k threads "
                     "with the k copies' combined rate, whatever the one-thread time.")
        lines.append("")
        lines.append("| workload | copies | one copy alone ms | copies ms (fastest / median / slowest) | combined | even shares | "
                     "mvmix speed-up | mvmix / combined |")
        lines.append("|---|---|---|---|---|---|---|---|")
        for w in names:
            alone_r = pick(rows, peer="capacity", name=w, copies="1")
            if not alone_r:
                continue
            alone = float(alone_r["ms_per_iter"].split(",")[0])
            m1 = mvmix_one(rows, w)
            for r in caps:
                if r.get("name") != w or r.get("copies") == "1":
                    continue
                k = int(r["copies"])
                t = sorted(float(v) for v in r["ms_per_iter"].split(","))
                combined = sum(m1 / v for v in t)
                even = k * m1 / t[-1]
                mk = mvmix_at(rows, w, k)
                sk = m1 / mk
                lines.append(f"| {w} | {k} | {fmt(alone)} | {fmt(t[0])} / {fmt(t[len(t) // 2])} / {fmt(t[-1])} | "
                             f"{fmt(combined, 1)}x | {fmt(even, 1)}x | {fmt(sk, 2)}x | {fmt(sk / combined)} |")
    busy = [r for r in rows if r.get("peer") == "busy"]
    if busy:
        lines.append("")
        lines.append(f"With one other process busy on one processor (a loop pinned to it): mvmix at 8 and {cores} "
                     "threads, ms per iteration (the lower of two runs each); every core must not be slower than 8.")
        lines.append("")
        lines.append(f"| workload | busy processor | mvmix 8 | mvmix {cores} | {cores} not slower than 8 |")
        lines.append("|---|---|---|---|---|")
        for w in names:
            at = {t: min((ms(r) for r in busy if r.get("name") == w and r.get("threads") == t), default=math.nan)
                  for t in ("8", cores)}
            cpu = next((r.get("busy_cpu") for r in busy if r.get("name") == w), None)
            if cpu is None:
                continue
            ok = "yes" if at[cores] <= at["8"] else "NO"
            lines.append(f"| {w} | {cpu} | {fmt(at['8'])} | {fmt(at[cores])} | {ok} |")
    lines.append("")
    lines.append("Where an iteration goes (mvmix, ms, through the exported routines one by one; `labels` is the "
                 "labels-only classification without csum, split over threads, which the loop runs once after its "
                 "last iteration; `loop E` and `loop M` are the two steps as the EM loop calls them: the E-step "
                 "without the distances and densities and with the M-step's first-pass sums, the M-step using "
                 "those sums):")
    lines.append("")
    lines.append("| workload | threads | estep_ | capart_ | labels | mstep_ | loop E | loop M |")
    lines.append("|---|---|---|---|---|---|---|---|")
    for w in names:
        for r in rows:
            if r.get("peer") == "mvmix" and r.get("name") == w and "estep_ms" in r:
                lines.append(f"| {w} | {r['threads']} | {r['estep_ms']} | {r['capart_ms']} | {r.get('labels_ms', 'n/a')} "
                             f"| {r['mstep_ms']} | {r.get('loop_estep_ms', 'n/a')} | {r.get('loop_mstep_ms', 'n/a')} |")
    lines.append("")
    lines.append("Log-likelihoods reached after the same number of EM iterations (mvmix's value uses the "
                 "single-precision pi; the column beside it adds n p / 2 (log(2 pi_f) - log(2 pi)) to put it on the "
                 "others' scale). The last column is mvmix's relative change over the last iteration: no program "
                 "had converged, so all did the same work.")
    lines.append("")
    lines.append("| workload | iterations | mvmix | mvmix, exact pi | Armadillo | scikit-learn | mclust | last change |")
    lines.append("|---|---|---|---|---|---|---|---|")
    for w in names:
        r = pick(rows, peer="mvmix", name=w, threads="1")
        if not r or "loglik" not in r:
            continue
        n, p, g = SHAPES[w]
        n_used = max(50, n // 20) if args.quick == "1" else n
        ll = float(r["loglik"])
        corr = ll + n_used * p / 2 * (math.log(2 * PI_F) - math.log(2 * math.pi))
        change = abs(ll - float(r["loglik_prev"])) / abs(ll)

        def peer_ll(name):
            q = pick(rows, peer=name, name=w, threads="1") or pick(rows, peer=name, name=w)
            return f"{float(q['loglik']):.6f}" if q and "loglik" in q else "n/a"

        lines.append(f"| {w} | {r['iters']} | {ll:.6f} | {corr:.6f} | {peer_ll('armadillo')} | {peer_ll('sklearn')} | "
                     f"{peer_ll('mclust')} | {change:.2e} |")
    mem = [r for r in rows if "peak_rss_mb" in r]
    if mem:
        lines.append("")
        lines.append("Memory on W5 (one fit through loop_): peak resident set of the whole process against the "
                     "caller's arrays (x, tau, wt, label, known) plus the specified loop scratch (dist, uwt, dens), "
                     "+10 %.")
        lines.append("")
        lines.append("| threads | peak RSS MB | process before data MB | data MB | scratch MB | bound MB | within |")
        lines.append("|---|---|---|---|---|---|---|")
        for r in mem:
            within = "yes" if float(r["peak_rss_mb"]) <= float(r["bound_mb"]) else "NO"
            lines.append(f"| {r['threads']} | {r['peak_rss_mb']} | {r['baseline_mb']} | {r['data_mb']} | "
                         f"{r['scratch_mb']} | {r['bound_mb']} | {within} |")
    chain = [r for r in rows if r.get("peer") == "chain"]
    if chain:
        lines.append("")
        lines.append("The M-step's covariance sums alone (`bench/chain_bound.cpp`, W5's shape, random data): every "
                     "element of every component is one chain of additions over all observations in observation "
                     "order, and each thread that takes one reads the element's columns of x and tau whole, so the "
                     "sums cannot go below the time of one element on one thread (first line: one variable, that "
                     "is, one element of the triangle) at any thread count.")
        lines.append("")
        lines.append("| variables | threads | ms |")
        lines.append("|---|---|---|")
        for r in chain:
            lines.append(f"| {r['p']} | {r['threads']} | {r['ms']} |")
    if args.micro and os.path.exists(args.micro):
        lines.append("")
        lines.append("Routines on their own (Google Benchmark, `bench/build/mvmix_micro`; arguments are workload "
                     "index 0..4 = W1..W5 and threads):")
        lines.append("")
        lines.append("```")
        with open(args.micro) as f:
            lines.extend(l.rstrip() for l in f if l.startswith("BM_"))
        lines.append("```")
    lines.append("")
    lines.append("Command: `bash bench/run.sh` (see bench/run.sh for the options).")
    with open(args.out, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
