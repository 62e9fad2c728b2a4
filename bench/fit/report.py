"""Turns the key=value lines of bench/fit.sh into the markdown report of the fit benchmark."""

import argparse
import math
import time

PI_F = 3.1415927410125732
# mvmix's normal density uses pi rounded to single precision: its log-likelihood is lower than the
# textbook value by n p / 2 (log(2 pi_f) - log(2 pi)), which is added before comparing.
PI_SHIFT = math.log(2 * PI_F) - math.log(2 * math.pi)


def parse(path):
    rows = []
    with open(path) as f:
        for line in f:
            if line.strip():
                rows.append(dict(kv.split("=", 1) for kv in line.split() if "=" in kv))
    return rows


def pick(rows, **want):
    for r in rows:
        if all(r.get(k) == v for k, v in want.items()):
            return r
    return None


def num(r, key):
    try:
        return float(r[key]) if r and key in r else math.nan
    except ValueError:
        return math.nan


def fmt(v, digits=3):
    return "n/a" if v is None or math.isnan(v) else f"{v:.{digits}f}"


def verdict(ok):
    return "met" if ok else "MISSED"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--raw", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--quick", default="0")
    ap.add_argument("--cores", default="")
    ap.add_argument("--machine", default="")
    ap.add_argument("--options", default="")
    ap.add_argument("--load", default="")
    args = ap.parse_args()
    rows = parse(args.raw)
    sets = []
    for r in rows:
        if r["set"] not in sets:
            sets.append(r["set"])
    cores = args.cores

    lines = ["# mvmix fit benchmark", ""]
    lines.append(f"Machine: {args.machine}, {cores} cores (nproc). Run {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}"
                 + (" - QUICK SMOKE RUN, tiny sizes: the figures mean nothing." if args.quick == "1" else ".")
                 + (f" Load average (1, 5, 15 minutes) at the start / at the end: {args.load}; the machine is "
                    "shared, and the all-core times suffer most when it is busy." if args.load else ""))
    lines.append("")
    lines.append("mvmix: `mvfit_` with seed 1 and " + (f"the options `{args.options}`" if args.options else
                 "every option at its default (option vectors of zeros)") +
                 ", structure 2 (one unrestricted matrix per component), called on data already in memory. "
                 "scikit-learn: `GaussianMixture(g).fit(x)` with its defaults (k-means start, one init, tol 1e-3, "
                 "reg_covar 1e-6); its best of ten: `n_init=10, random_state=0`. mclust: `Mclust(x, G = g, "
                 "modelNames = \"VVV\")` (hierarchical start). Times are wall seconds, medians of repeated runs.")
    lines.append("")
    sk_any = next((r for r in rows if r.get("peer") == "sklearn"), None)
    if sk_any and "pools" in sk_any:
        lines.append(f"scikit-learn's thread pools during its fits (threadpoolctl, API:threads): `{sk_any['pools']}`.")
        lines.append("")
    lines.append("## Time of the default fit")
    lines.append("")
    lines.append(f"| data | n | p | g | mvmix {cores} threads | mvmix 1 thread | scikit-learn | mclust "
                 f"| mvmix {cores} / scikit-learn (<= 0.5) | mvmix 1 / scikit-learn (<= 2) |")
    lines.append("|---|---|---|---|---|---|---|---|---|---|")
    all_met = True
    for s in sets:
        many = next((r for r in rows if r["set"] == s and r.get("peer") == "mvmix" and r.get("threads") != "1"), None)
        one = pick(rows, set=s, peer="mvmix", threads="1")
        sk = pick(rows, set=s, peer="sklearn")
        mc = pick(rows, set=s, peer="mclust")
        ref = many or one
        t_many, t_one, t_sk = num(many, "seconds"), num(one, "seconds"), num(sk, "seconds")
        r_many, r_one = t_many / t_sk, t_one / t_sk
        ok_many, ok_one = r_many <= 0.5, r_one <= 2.0
        all_met = all_met and ok_many and ok_one
        lines.append(f"| {s} | {ref['n']} | {ref['p']} | {ref['g']} | {fmt(t_many, 4)} | {fmt(t_one, 4)} | "
                     f"{fmt(t_sk, 4)} | {fmt(num(mc, 'seconds'), 3)} | {fmt(r_many, 3)} ({verdict(ok_many)}) | "
                     f"{fmt(r_one, 3)} ({verdict(ok_one)}) |")
    lines.append("")
    lines.append("## Log-likelihood reached")
    lines.append("")
    lines.append("mvmix's values have n p / 2 (log(2 pi_f) - log(2 pi)) added (its density's single-precision pi). "
                 "`mvmix exact` is the log-likelihood of the returned parameters without the E-step's distance floor "
                 "(`MVMIX_RINFO_EXACT_LOGLIK`), which is what the peers compute; `mvmix` is the reported one. The "
                 "target compares `mvmix exact` with the best peer (difference >= 0, to a rounding allowance of "
                 "1e-9 relative).")
    lines.append("")
    lines.append("| data | mvmix | mvmix exact | status | starts (failed, set aside) | best start | final iterations "
                 "| scikit-learn default | scikit-learn best of 10 | mclust | mvmix exact - best peer |")
    lines.append("|---|---|---|---|---|---|---|---|---|---|---|")
    for s in sets:
        r = pick(rows, set=s, peer="mvmix", threads="1")
        sk = pick(rows, set=s, peer="sklearn")
        mc = pick(rows, set=s, peer="mclust")
        if not r:
            continue
        n, p = int(r["n"]), int(r["p"])
        shift = n * p / 2 * PI_SHIFT
        ll, exact = num(r, "loglik") + shift, num(r, "exact_loglik") + shift
        best_peer = max(v for v in (num(sk, "best10_loglik"), num(mc, "loglik"), -math.inf) if not math.isnan(v))
        diff = exact - best_peer
        ok = diff >= -1e-9 * abs(best_peer)
        all_met = all_met and ok
        lines.append(f"| {s} | {fmt(ll, 6)} | {fmt(exact, 6)} | {r['ier']} | {r['starts']} ({r['failed']}, "
                     f"{r['collapsed']}) | {r['best']} | {r['iterations']} | {fmt(num(sk, 'default_loglik'), 6)} | "
                     f"{fmt(num(sk, 'best10_loglik'), 6)} | {fmt(num(mc, 'loglik'), 6)} | {diff:+.6f} ({verdict(ok)}) |")
    lines.append("")
    lines.append("Every target met." if all_met else "At least one target MISSED (see the tables).")
    lines.append("")
    lines.append("Raw lines: `bench/results/fit.raw`. Command: `bash bench/fit.sh` (see it for the options).")
    with open(args.out, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
