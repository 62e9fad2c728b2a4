"""The cases of the cross-host test, and the Python side of it.

    cases.py prepare DIR SOURCE_DIR   the data of every case (DIR/NAME.x, .wt, .known, .csv) and
                                       the case table DIR/cases.txt
    cases.py ctypes DIR               every case through the library's routines by ctypes
    cases.py shell DIR                every case through the Python package's fit, when the
                                       package has the fitting layer's shell (else prints SKIP)
    cases.py program DIR FIT          every case through the program FIT (its JSON summary and its
                                       per-row CSV, numbers with 17 digits)

Each run prints the results of every case in one canonical text form (see canonical()), so that
the hosts' outputs can be compared byte for byte.
"""

import csv
import ctypes
import json
import os
import random
import subprocess
import sys

import numpy as np

SEED = 11
THREADS = 2
NIOPT, NROPT, NINFO, NRINFO, NOTE_KINDS = 16, 8, 20, 8, 16
IOPT_T, IOPT_WEIGHTS, IOPT_KNOWN, IOPT_MAX_ITER = 4, 5, 6, 3
ROPT_REG = 3
INFO_SEED, RINFO_REG, RINFO_DOF = 19, 5, 6

# name | data | g (or a list for model choice) | ncov (or a list) | dof | weights | known, and
# optionally | seed ("default": none given, each host's default, which is the library's) |
# max_iter (0: the default) | reg (the covariance floor)
CASES = [
    ("g1_shared", "iris", "1", "1", 0, 0, 0),
    ("g1_unrestricted", "iris", "1", "2", 0, 0, 0),
    ("g1_shared_diagonal", "iris", "1", "3", 0, 0, 0),
    ("g1_diagonal", "iris", "1", "4", 0, 0, 0),
    ("t_components", "faithful", "2", "2", 4.0, 0, 0),
    ("weighted", "faithful", "2", "4", 0, 1, 0),
    ("partial_classification", "iris", "3", "2", 0, 0, 1),
    ("repaired_grouping", "blob", "2", "1", 0, 0, 0),
    ("model_choice", "faithful", "1,2,3", "1,2", 0, 0, 0),
    # The boundaries: the default seed, degrees of freedom above the ceiling of 300 (reported as
    # 300), an iteration limit above 1000, a covariance floor that lets a constant column fit.
    ("wine_default_seed", "wine", "6", "2", 0, 0, 0, "default", 0, 0.0),
    ("dof_500", "iris", "2", "2", 500.0, 0, 0, "default", 0, 0.0),
    ("max_iter_1001", "faithful", "3", "2", 0, 0, 0, "default", 1001, 0.0),
    ("constant_column_reg", "iris_constant", "2", "2", 0, 0, 0, "default", 0, 1e-6),
]


def read_table(path):
    rows = list(csv.reader(open(path)))
    header, body = rows[0], rows[1:]
    numeric = [k for k in range(len(header)) if all(_is_number(r[k]) for r in body)]
    return np.array([[float(r[k]) for k in numeric] for r in body]), [r[len(header) - 1] for r in body]


def _is_number(v):
    try:
        float(v)
        return True
    except ValueError:
        return False


def blob():
    r = random.Random(7)
    x = [[float("%.3f" % r.gauss(0, 1)), float("%.3f" % r.gauss(0, 1))] for _ in range(30)]
    return np.array(x + [[40.0, 35.0]])


def prepare(out, source):
    iris, species = read_table(os.path.join(source, "data", "iris.csv"))
    faithful, _ = read_table(os.path.join(source, "data", "faithful.csv"))
    from sklearn.datasets import load_wine
    data = {"iris": iris, "faithful": faithful, "blob": blob(), "wine": load_wine().data,
            "iris_constant": np.hstack([iris, np.full((iris.shape[0], 1), 2.5)])}
    codes = {s: k + 1 for k, s in enumerate(dict.fromkeys(species))}
    lines = []
    for case in CASES:
        name, set_name, gs, ncovs, dof, weights, known = case[:7]
        seed, max_iter, reg = case[7:] if len(case) > 7 else (str(SEED), 0, 0.0)
        x = data[set_name]
        n, p = x.shape
        wt = np.array([(0.5, 1.0, 2.25, 0.0)[i % 4] for i in range(n)]) if weights else np.ones(n)
        kn = np.array([codes[species[i]] if i % 4 == 0 else -1 for i in range(n)], dtype=np.int32) \
            if known else np.full(n, -1, dtype=np.int32)
        base = os.path.join(out, name)
        np.asfortranarray(x).T.astype("<f8").tofile(base + ".x")  # column-major x(n,p)
        wt.astype("<f8").tofile(base + ".wt")
        kn.astype("<i4").tofile(base + ".known")
        with open(base + ".csv", "w") as f:
            cols = ["x%d" % (k + 1) for k in range(p)] + (["w"] if weights else []) + (["k"] if known else [])
            f.write(",".join(cols) + "\n")
            for i in range(n):
                fields = [repr(float(v)) for v in x[i]]
                if weights:
                    fields.append(repr(float(wt[i])))
                if known:
                    fields.append("" if kn[i] < 0 else str(int(kn[i])))
                f.write(",".join(fields) + "\n")
        lines.append("%s %d %d %s %s %r %d %d %s %d %r" % (name, n, p, gs, ncovs, float(dof), weights,
                                                          known, seed, max_iter, float(reg)))
    with open(os.path.join(out, "cases.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


def load_cases(d):
    cases = []
    for line in open(os.path.join(d, "cases.txt")):
        name, n, p, gs, ncovs, dof, weights, known, seed, max_iter, reg = line.split()
        base = os.path.join(d, name)
        n, p = int(n), int(p)
        cases.append(dict(
            name=name, n=n, p=p, gs=[int(v) for v in gs.split(",")], ncovs=[int(v) for v in ncovs.split(",")],
            dof=float(dof), weights=int(weights), known=int(known), csv=base + ".csv",
            seed=None if seed == "default" else int(seed), max_iter=int(max_iter), reg=float(reg),
            x=np.fromfile(base + ".x", dtype="<f8").reshape((p, n)).T.copy(),
            wt=np.fromfile(base + ".wt", dtype="<f8"), kn=np.fromfile(base + ".known", dtype="<i4")))
    return cases


def num(v):
    v = float(v)
    if v != v:
        return "nan"
    if v in (float("inf"), float("-inf")):
        return "inf" if v > 0 else "-inf"
    return "%.17g" % v


def canonical(name, status, loglik, aic, bic, mu, sigma, prop, tau, label, notes, select=None,
              used=None):
    """The text every host prints for a case: mu(g,p), sigma(g,p,p), tau(n,g) in the library's
    column-major order, the first eight note counts, for model choice the BIC table and the
    chosen cell, and what the library reports it used (seed, largest dof, covariance floor) as
    the host shows it."""
    out = ["case " + name, "status %d" % status]
    seed, dof, reg = used
    out.append("used %d %s %s" % (seed, num(dof), num(reg)))
    if select is not None:
        bictab, ibest, jbest = select
        out.append("bictab " + " ".join(num(v) for v in bictab))
        out.append("best %d %d" % (ibest, jbest))
    out.append("loglik " + num(loglik))
    out.append("aic " + num(aic))
    out.append("bic " + num(bic))
    out.append("mu " + " ".join(num(v) for v in mu))
    out.append("sigma " + " ".join(num(v) for v in sigma))
    out.append("prop " + " ".join(num(v) for v in prop))
    out.append("tau " + " ".join(num(v) for v in tau))
    out.append("label " + " ".join("%d" % v for v in label))
    out.append("notes " + " ".join("%d" % v for v in list(notes)[:8]))
    return "\n".join(out)


# ------------------------------------------------------------------------------------------------
# ctypes: the routines of mvmix.h called directly
# ------------------------------------------------------------------------------------------------

def run_ctypes(d):
    lib = ctypes.CDLL(os.environ["MVMIX_LIBRARY"])
    i32, f64 = ctypes.c_int32, ctypes.c_double

    def ref(v, t):
        return ctypes.byref(t(v))

    def ptr(a):
        return a.ctypes.data_as(ctypes.c_void_p)

    for c in load_cases(d):
        n, p, gs, ncovs = c["n"], c["p"], c["gs"], c["ncovs"]
        gmax = max(gs)
        x = np.asfortranarray(c["x"])
        iopt = np.zeros(NIOPT, dtype=np.int32)
        iopt[IOPT_T - 1] = 1 if c["dof"] > 0 else 0
        iopt[IOPT_WEIGHTS - 1] = c["weights"]
        iopt[IOPT_KNOWN - 1] = c["known"]
        iopt[IOPT_MAX_ITER - 1] = c["max_iter"]
        ropt = np.zeros(NROPT)
        ropt[ROPT_REG - 1] = c["reg"]
        seed = c["seed"]
        if seed is None:  # the library's default seed, as mvlimits_ gives it
            lo, hi, rh = np.zeros(NIOPT, np.int32), np.zeros(NIOPT, np.int32), np.zeros(NROPT)
            s32, dmax, tmax = i32(), f64(), i32()
            lib.mvlimits_(ptr(lo), ptr(hi), ptr(rh), ctypes.byref(s32), ctypes.byref(dmax),
                          ctypes.byref(tmax))
            seed = s32.value
        dof = np.full(gmax, c["dof"])
        mu, sigma, prop = np.zeros(gmax * p), np.zeros(gmax * p * p), np.zeros(gmax)
        tau, label = np.zeros(n * gmax), np.zeros(n, dtype=np.int32)
        info, rinfo = np.zeros(NINFO, dtype=np.int32), np.zeros(NRINFO)
        loglik, aic, bic, ier = f64(), f64(), f64(), i32()
        wt, kn = np.ascontiguousarray(c["wt"]), np.ascontiguousarray(c["kn"])
        select = None
        if len(gs) == 1 and len(ncovs) == 1:
            g = gs[0]
            lib.mvfit_(ptr(x), ref(n, i32), ref(p, i32), ref(g, i32), ref(ncovs[0], i32), ptr(wt), ptr(kn),
                       ptr(dof), ref(seed, i32), ref(THREADS, i32), ptr(iopt), ptr(ropt), ptr(mu), ptr(sigma),
                       ptr(prop), ptr(tau), ptr(label), ctypes.byref(loglik), ctypes.byref(aic),
                       ctypes.byref(bic), ptr(info), ptr(rinfo), ctypes.byref(ier))
        else:
            gsa, nca = np.array(gs, dtype=np.int32), np.array(ncovs, dtype=np.int32)
            bictab, lltab = np.zeros(len(gs) * len(ncovs)), np.zeros(len(gs) * len(ncovs))
            sttab = np.zeros(len(gs) * len(ncovs), dtype=np.int32)
            ibest, jbest = i32(), i32()
            lib.mvselect_(ptr(x), ref(n, i32), ref(p, i32), ptr(gsa), ref(len(gs), i32), ptr(nca),
                          ref(len(ncovs), i32), ptr(wt), ptr(kn), ptr(dof), ref(seed, i32), ref(THREADS, i32),
                          ptr(iopt), ptr(ropt), ptr(bictab), ptr(lltab), ptr(sttab), ctypes.byref(ibest),
                          ctypes.byref(jbest), ptr(mu), ptr(sigma), ptr(prop), ptr(tau), ptr(label),
                          ctypes.byref(loglik), ctypes.byref(aic), ctypes.byref(bic), ptr(info), ptr(rinfo),
                          ctypes.byref(ier))
            g = gs[ibest.value - 1]
            select = (bictab, ibest.value, jbest.value)
        counts, text = np.zeros(NOTE_KINDS, dtype=np.int32), np.zeros(1, dtype=np.int32)
        length = i32()
        lib.mvnotes_(ptr(counts), ptr(text), ref(0, i32), ctypes.byref(length))
        print(canonical(c["name"], ier.value, loglik.value, aic.value, bic.value, mu[:g * p],
                        sigma[:g * p * p], prop[:g], tau[:n * g], label, counts, select,
                        (info[INFO_SEED - 1], rinfo[RINFO_DOF - 1], rinfo[RINFO_REG - 1])))


# ------------------------------------------------------------------------------------------------
# The Python package's fit, when it is the fitting layer's shell
# ------------------------------------------------------------------------------------------------

def run_shell(d):
    try:
        import mvmix
        import mvmix._layer  # noqa: F401  (the package's shell over the fitting layer)
    except ImportError:
        print("SKIP: the Python package has no shell over the fitting layer yet")
        return
    for c in load_cases(d):
        if len(c["gs"]) > 1 or len(c["ncovs"]) > 1:
            continue  # model choice: compared through the routines only
        g, p = c["gs"][0], c["p"]
        extra = {} if c["seed"] is None else {"seed": c["seed"]}
        if c["max_iter"]:
            extra["max_iter"] = c["max_iter"]
        f = mvmix.fit(c["x"], g, ncov=c["ncovs"][0], threads=THREADS,
                      dof=c["dof"] if c["dof"] > 0 else None, reg_covar=c["reg"],
                      weights=c["wt"] if c["weights"] else None, known=c["kn"] if c["known"] else None,
                      **extra)
        mu = np.asarray(f.means).reshape(g, p).flatten(order="F")
        sigma = np.asarray(f.covariances).reshape(g, p, p).flatten(order="F")
        tau = np.asarray(f.tau).flatten(order="F")
        # The notes are compared through the routines; the package's form of them is its own.
        dof = 0.0 if f.dof is None else float(np.max(f.dof))
        print(canonical(c["name"], f.status, f.loglik, f.aic, f.bic, mu, sigma, f.proportions, tau,
                        f.labels, [], used=(f.info["seed"], dof, f.info["reg_covar"])))


# ------------------------------------------------------------------------------------------------
# The program
# ------------------------------------------------------------------------------------------------

def run_program(d, program):
    for c in load_cases(d):
        base = os.path.join(d, c["name"] + ".program")
        args = [program, "-g", ",".join(map(str, c["gs"])), "--ncov", ",".join(map(str, c["ncovs"])),
                "--threads", str(THREADS), "--json", base + ".json",
                "--output", base + ".rows.csv", "--messages", base + ".notes.txt"]
        if c["seed"] is not None:
            args += ["--seed", str(c["seed"])]
        if c["max_iter"]:
            args += ["--max-iter", str(c["max_iter"])]
        if c["reg"]:
            args += ["--reg", repr(c["reg"])]
        if c["dof"] > 0:
            args += ["--t", repr(c["dof"])]
        if c["weights"]:
            args += ["--weights", "w"]
        if c["known"]:
            args += ["--known", "k"]
        run = subprocess.run(args + [c["csv"]], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if run.returncode != 0:
            print("case %s: mvmix-fit exited with %d: %s" % (c["name"], run.returncode, run.stderr))
            continue
        s = json.load(open(base + ".json"))
        g, p, n = s["g"], c["p"], c["n"]
        comps = s["components"]
        mu = [comps[i]["mean"][k] for k in range(p) for i in range(g)]
        sigma = [comps[i]["covariance"][r][col] for col in range(p) for r in range(p) for i in range(g)]
        rows = list(csv.reader(open(base + ".rows.csv")))[1:]
        label = [int(r[1]) for r in rows]
        tau = [float(rows[i][2 + k]) for k in range(g) for i in range(n)]
        select = None
        if "selection" in s:
            sel = s["selection"]
            bictab = [sel["bic"][i][j] for j in range(len(sel["ncov"])) for i in range(len(sel["g"]))]
            bictab = [float("nan") if v is None else v for v in bictab]
            select = (bictab, sel["g"].index(g) + 1, sel["ncov"].index(s["ncov"]) + 1)
        notes = [s["notes"][k] for k in ("repair", "failed_start", "inversion", "rank", "singular", "collapsed",
                                         "floor", "fallback")]
        u = s["used"]
        print(canonical(c["name"], s["status"], s["loglik"], s["aic"], s["bic"], mu, sigma,
                        [comps[i]["proportion"] for i in range(g)], tau, label, notes, select,
                        (u["seed"], u["dof"], u["reg"])))


def main():
    mode, d = sys.argv[1], sys.argv[2]
    if mode == "prepare":
        prepare(d, sys.argv[3])
    elif mode == "ctypes":
        run_ctypes(d)
    elif mode == "shell":
        run_shell(d)
    elif mode == "program":
        run_program(d, sys.argv[3])
    else:
        sys.exit("unknown mode " + mode)


if __name__ == "__main__":
    main()
