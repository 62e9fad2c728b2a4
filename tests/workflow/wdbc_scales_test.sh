# mclust's wdbc data (30 variables in raw units, scales from 1e-3 to 1e3): in data units every start
# of three unrestricted components fails (the inversion's rank test is relative to the mean
# diagonal), in the default standardised coordinates the fit succeeds; with 30 variables the
# distance floor changes the log-likelihood, and the fit says so.
source "$(dirname "$0")/../hosts/hosts_env.sh"
Rscript -e 'suppressMessages(library(mclust)); data(wdbc, package = "mclust");
            write.csv(wdbc[, -(1:2)], "wdbc.csv", row.names = FALSE)' >/dev/null
"$PY" - <<'PY'
import ctypes as C, os, sys
import numpy as np

lib = C.CDLL(os.environ["MVMIX_LIBRARY"])
x = np.asfortranarray(np.loadtxt("wdbc.csv", delimiter=",", skiprows=1))
n, p = x.shape
assert (n, p) == (569, 30), x.shape
ptr = lambda a: a.ctypes.data_as(C.c_void_p)
i32 = lambda v: C.byref(C.c_int32(v))
failures = []

def fit(g, ncov, scale):
    iopt = np.zeros(16, np.int32)
    iopt[8 - 1] = scale
    out = dict(mu=np.zeros((g, p), order="F"), sigma=np.zeros((g, p, p), order="F"), prop=np.zeros(g),
               tau=np.zeros((n, g), order="F"), label=np.zeros(n, np.int32), info=np.zeros(20, np.int32),
               rinfo=np.zeros(8))
    ll, aic, bic, ier = C.c_double(), C.c_double(), C.c_double(), C.c_int32()
    none = np.zeros(max(n, g))
    lib.mvfit_(ptr(x), i32(n), i32(p), i32(g), i32(ncov), ptr(none), ptr(np.full(n, -1, np.int32)), ptr(none),
               i32(1), i32(2), ptr(iopt), ptr(np.zeros(8)), ptr(out["mu"]), ptr(out["sigma"]), ptr(out["prop"]),
               ptr(out["tau"]), ptr(out["label"]), C.byref(ll), C.byref(aic), C.byref(bic), ptr(out["info"]),
               ptr(out["rinfo"]), C.byref(ier))
    out.update(loglik=ll.value, ier=ier.value, iopt=iopt)
    return out

def check(cond, what):
    if not cond:
        failures.append(what)

raw = fit(3, 2, 1)
check(raw["ier"] == 101, "data units: status %d, want 101 (no start succeeded)" % raw["ier"])
check(raw["info"][7 - 1] == raw["info"][6 - 1], "data units: every start failed")

std = fit(3, 2, 0)
check(std["ier"] in (0, -101), "standardised: status %d" % std["ier"])
check(np.isfinite(std["loglik"]), "standardised: log-likelihood %r" % std["loglik"])
check(std["info"][15 - 1] == 1, "standardised: MVMIX_INFO_SCALED")
exact, floored = std["rinfo"][0], std["info"][13 - 1]
changed = abs(exact - std["loglik"]) > 1e-6 * (1 + abs(exact))
check((std["ier"] == -101) == changed, "the warning follows the difference %r vs %r" % (std["loglik"], exact))
check(floored > 0 or not changed, "rows counted: %d" % floored)
counts = np.zeros(16, np.int32); length = C.c_int32()
lib.mvnotes_(ptr(counts), None, i32(0), C.byref(length))
check(counts[7 - 1] == (1 if changed else 0), "a floor note when the floor changed the log-likelihood")
# Every component matrix positive definite, in data units.
for k in range(3):
    check(np.linalg.eigvalsh(std["sigma"][k]).min() > 0, "component %d positive definite" % (k + 1))

# The fitted rows through mvpredict_ with the fit's options: the fit's posteriors and log-likelihood.
tau = np.zeros((n, 3), order="F"); label = np.zeros(n, np.int32); logdens = np.zeros(n)
ll, ier = C.c_double(), C.c_int32(); info = np.zeros(20, np.int32); rinfo = np.zeros(8)
lib.mvpredict_(ptr(x), i32(n), i32(p), i32(3), ptr(std["mu"]), ptr(std["sigma"]), ptr(std["prop"]), ptr(np.zeros(3)),
               i32(1), ptr(std["iopt"]), ptr(tau), ptr(label), ptr(logdens), C.byref(ll), ptr(info), ptr(rinfo),
               C.byref(ier))
check(ier.value == std["ier"], "predict status %d" % ier.value)
check(ll.value == std["loglik"] and np.array_equal(tau, std["tau"]) and np.array_equal(label, std["label"]),
      "predict gives the fit's posteriors, labels and log-likelihood")

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("wdbc: data units %d; standardised %d, log-likelihood %.4f (%.4f without the floor, %d rows changed)"
      % (raw["ier"], std["ier"], std["loglik"], exact, floored))
PY
