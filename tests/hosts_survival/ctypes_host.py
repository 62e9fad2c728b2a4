"""Host survival through Python's ctypes: every class of bad input is driven through the C ABI of the
shared library (path in MVMIX_LIBRARY); the process must carry on and see the documented outcome.

Arrays are ctypes arrays of exactly their extent; an array of extent 0 is passed as a null pointer.
Prints one line per case and a closing "N passed, N failed"; exits non-zero on any failure.
"""
import ctypes
import math
import os
import struct
import sys
import tempfile

lib = ctypes.CDLL(os.environ["MVMIX_LIBRARY"])
I32 = ctypes.c_int32
F64 = ctypes.c_double
lib.gammln_.restype = F64
lib.gammln_.argtypes = [ctypes.POINTER(F64)]
store2 = (I32 * 44).in_dll(lib, "store2_")

INT_MIN, INT_MAX = -2**31, 2**31 - 1
NAN, INF = float("nan"), float("inf")
SENTINEL = 0xA5


def reset(**slots):
    for k in range(44):
        store2[k] = 0
    for name, value in slots.items():
        store2[int(name[1:]) - 1] = value


def darr(values):
    """A double array of exactly len(values) elements, or None when empty."""
    return (F64 * len(values))(*values) if values else None


def iarr(values):
    return (I32 * len(values))(*values) if values else None


def sentinel_d(count):
    if count <= 0:
        return None
    a = (F64 * count)()
    ctypes.memset(a, SENTINEL, ctypes.sizeof(a))
    return a


def sentinel_i(count):
    if count <= 0:
        return None
    a = (I32 * count)()
    ctypes.memset(a, SENTINEL, ctypes.sizeof(a))
    return a


def raw(a):
    return b"" if a is None else bytes(memoryview(a).cast("B"))


def bits(v):
    return struct.pack("<d", v)


def ref(c):
    return ctypes.byref(c)


class Problem:
    """The arrays of one problem at their exact extents, with consistent content (as in the C++ tests)."""

    def __init__(self, n, p, g):
        self.n, self.p, self.g = n, p, g
        nn, pp, gg = max(n, 0), max(p, 0), max(g, 0)
        self.nn, self.pp, self.gg = nn, pp, gg
        x = [0.0] * (nn * pp)
        for i in range(1, nn + 1):
            for k in range(1, pp + 1):
                x[(i - 1) + (k - 1) * nn] = ((i * 37 + k * 101 + i * i * k * 53) % 97) / 8.0 + (6.0 if 2 * i > nn else 0.0)
        self.x = darr(x)
        self.wt = darr([1.0] * nn)
        labels = [1 + ((i - 1) * gg) // nn for i in range(1, nn + 1)] if gg > 0 else [0] * nn
        self.label = iarr(labels)
        self.known = iarr([-1] * nn)
        tau = [0.0] * (nn * gg)
        for i in range(nn):
            if gg > 0:
                tau[i + (labels[i] - 1) * nn] = 1.0
        self.tau = darr(tau)
        self.dist = darr([1.0] * (nn * gg))
        self.dens = sentinel_d(nn * (gg + 1))
        self.uwt = sentinel_d(nn * gg)
        mu, sigma, sigmainv, dets = [0.0] * (gg * pp), [0.0] * (gg * pp * pp), [0.0] * (gg * pp * pp), []
        for k in range(1, gg + 1):
            s = float(2 ** (k - 1))
            for c in range(1, pp + 1):
                mu[(k - 1) + (c - 1) * gg] = 2.0 + 6.0 * ((k - 1) % 2)
                idx = (k - 1) + (c - 1) * gg + (c - 1) * gg * pp
                sigma[idx] = s
                sigmainv[idx] = 1.0 / s
            dets.append(s ** pp)
        self.mu, self.sigma, self.sigmainv, self.dets = darr(mu), darr(sigma), darr(sigmainv), darr(dets)
        self.prop = darr([1.0 / gg] * gg) if gg else None
        self.dof = darr([5.0] * gg)
        self.tolrec = darr([0.0010000000474974513, 30.0, 0.0010000000474974513, 30.0])

    def arrays(self):
        return [self.x, self.wt, self.label, self.known, self.tau, self.dist, self.dens, self.uwt, self.mu,
                self.sigma, self.sigmainv, self.dets, self.prop, self.dof, self.tolrec]

    def snapshot(self):
        return [raw(a) for a in self.arrays()] + [raw(store2)]

    def unchanged(self, snap):
        return self.snapshot() == snap


def estep(P, iter_=1, ier=0, llhist=None):
    llhist = llhist if llhist is not None else darr([0.0] * max(iter_, 1))
    it, e = I32(iter_), I32(ier)
    lib.estep_(ref(I32(P.n)), ref(I32(P.p)), ref(I32(P.g)), P.x, P.mu, P.sigmainv, P.prop, P.dens, P.wt, P.tau,
               P.dof, P.known, P.dets, llhist, ref(it), P.dist, ref(e))
    return e.value, llhist


def mstep(P, ncov=2, ier=0, sumwt=None):
    e = I32(ier)
    lib.mstep_(ref(I32(P.n)), ref(I32(P.p)), ref(I32(P.g)), ref(I32(ncov)), P.x, P.sigma, P.sigmainv, P.dets, P.mu,
               ref(F64(float(max(P.n, 0)) if sumwt is None else sumwt)), P.prop, P.tau, P.dof, P.dist, ref(F64(1.0)),
               P.uwt, ref(e), ref(I32(0)))
    return e.value


def estimates(P, ncov=2):
    e = I32(0)
    lib.estimates_(ref(I32(P.n)), ref(I32(P.p)), ref(I32(P.g)), P.x, P.label, P.wt, ref(I32(ncov)), P.mu,
                   P.sigmainv, P.sigma, P.dets, P.prop, P.known, ref(e), ref(I32(0)))
    return e.value


def loop(P, ncov=2, ier=0):
    e, ll = I32(ier), F64(12.5)
    lib.loop_(ref(I32(P.n)), ref(I32(P.p)), ref(I32(P.g)), P.x, P.mu, P.sigmainv, P.sigma, P.dets, P.prop,
              ref(I32(ncov)), ref(e), ref(ll), P.label, P.wt, P.tau, P.dof, P.known, P.tolrec, ref(I32(0)))
    return e.value, ll.value


def zorna(P):
    O = Problem(P.n, P.p, P.g)
    aic, bic, ll = F64(1.5), F64(2.5), F64(3.5)
    lib.zorna_(P.x, ref(I32(P.n)), ref(I32(P.p)), ref(I32(P.g)), P.mu, P.sigma, P.prop, ref(I32(0)), ref(aic),
               ref(bic), ref(ll), O.mu, O.sigma, O.prop, O.label, O.tau)
    return aic.value, bic.value, ll.value, O


def foooo(P, ncov=2):
    O = Problem(P.n, P.p, P.g)
    aic, bic, ll, e, nc = F64(0), F64(0), F64(0), I32(0), I32(ncov)
    lib.foooo_(ref(I32(P.n)), ref(I32(P.p)), ref(I32(P.g)), ref(nc), P.x, P.tolrec, P.known, None, None, None, P.mu,
               P.sigma, P.prop, P.label, O.tau, O.mu, O.sigma, O.prop, ref(aic), ref(bic), O.label, ref(ll), ref(e),
               ref(I32(0)))
    return e.value, ll.value, aic.value, bic.value, O, nc.value


def fit(P, istart=1, nstart=2):
    B = Problem(P.n, P.p, P.g)
    llstart, startflag = darr([7.0] * max(nstart, 0)), darr([0.0] * max(nstart, 0))
    llbest, havebest, e, ist = F64(0.0), F64(-1.0), I32(0), I32(istart)
    lib.fit_(ref(I32(P.n)), ref(I32(P.p)), ref(I32(P.g)), ref(I32(2)), P.x, P.wt, P.dof, B.dof, P.known, P.label,
             B.tau, llstart, ref(llbest), ref(ist), ref(I32(nstart)), P.tolrec, P.tau, startflag, ref(havebest), ref(e),
             ref(I32(0)))
    return e.value, ist.value, llstart, startflag


def labels_within(a, g):
    return a is None or all(0 <= v <= g for v in a)


CASES = []


def case(name):
    def register(fn):
        CASES.append((name, fn))
        return fn
    return register


@case("n <= 0: mstep_ reports 22, estimates_ 21, loop_ stops with loglik 0")
def _():
    ok = True
    for n in (0, -1, INT_MIN):
        reset(s41=-1)
        P = Problem(n, 2, 2)
        snap = P.snapshot()
        ok &= mstep(P) == 22 and P.unchanged(snap)
        ok &= estimates(P) == 21 and P.unchanged(snap)
        ier, ll = loop(P)
        ok &= ier == 22 and bits(ll) == bits(0.0) and P.unchanged(snap)
    return ok


@case("p <= 0: kernels report 1, zorna_ cannot start (NaN)")
def _():
    ok = True
    for p in (0, -1, INT_MIN):
        reset()
        P = Problem(4, p, 2)
        e, nul = I32(0), I32(77)
        lib.gdet_(ref(I32(p)), ref(I32(2)), P.sigma, P.sigmainv, P.dets, ref(e), ref(nul))
        ok &= e.value == 1 and nul.value == 77
        aic, bic, ll, O = zorna(P)
        ok &= math.isnan(aic) and math.isnan(bic) and math.isnan(ll) and list(O.label) == [0] * 4
    return ok


@case("g <= 0: rejected before any work")
def _():
    ok = True
    for g in (0, -1, INT_MIN):
        reset(s9=7, s41=97)
        P = Problem(4, 2, g)
        snap = P.snapshot()
        ok &= estep(P)[0] == 1 and mstep(P) == 1 and estimates(P) == 1 and loop(P)[0] == 1
        ok &= P.unchanged(snap)
        aic, bic, ll, O = zorna(P)
        ok &= math.isnan(aic) and math.isnan(bic) and math.isnan(ll) and P.unchanged(snap)
        lib.capart_(ref(I32(4)), ref(I32(2)), ref(I32(g)), None, P.label, None)
        ok &= list(P.label) == [0, 0, 0, 0]
    return ok


@case("scratch that cannot be allocated: ier 1, nothing written")
def _():
    reset(s41=-1)
    small = [sentinel_d(16) for _ in range(10)]
    ints_ = [sentinel_i(16) for _ in range(2)]
    before = [raw(a) for a in small + ints_]
    e, ll = I32(0), F64(3.5)
    lib.loop_(ref(I32(4)), ref(I32(INT_MAX)), ref(I32(2)), small[0], small[1], small[2], small[3], small[4], small[5],
              ref(I32(2)), ref(e), ref(ll), ints_[0], small[6], small[7], small[8], ints_[1], small[9], ref(I32(0)))
    ok = e.value == 1 and ll.value == 3.5
    aic, bic, zl = F64(1), F64(2), F64(3)
    lib.zorna_(small[0], ref(I32(4)), ref(I32(INT_MAX)), ref(I32(2)), small[1], small[2], small[3], ref(I32(0)),
               ref(aic), ref(bic), ref(zl), small[4], small[5], small[6], ints_[0], small[7])
    ok &= math.isnan(aic.value) and math.isnan(bic.value) and math.isnan(zl.value)
    return ok and [raw(a) for a in small + ints_] == before


@case("label below 0 or above g: treated as 0, left as it was")
def _():
    ok = True
    ref_p = Problem(8, 2, 2)
    ref_p.label = iarr([1, 1, 1, 2, 2, 2, 0, 2])
    ref_p.wt = darr([1, 1, 1, 1, 1, 1, 2, 1])
    reset()
    ok &= estimates(ref_p) == 0
    ok &= bits(ref_p.prop[0]) == bits(3.0 / 9.0) and bits(ref_p.prop[1]) == bits(4.0 / 9.0)
    for bad in (-1, 3, INT_MIN, INT_MAX):
        P = Problem(8, 2, 2)
        P.label = iarr([1, 1, 1, 2, 2, 2, bad, 2])
        P.wt = darr([1, 1, 1, 1, 1, 1, 2, 1])
        ok &= estimates(P) == 0 and P.label[6] == bad
        ok &= all(raw(getattr(P, a)) == raw(getattr(ref_p, a)) for a in ("mu", "sigma", "sigmainv", "dets", "prop"))
    return ok


@case("known label 0 or above g: unclassified in the E-step")
def _():
    reset(s12=1)
    R = Problem(6, 2, 2)
    R.known = iarr([1, -1, -1, 2, -1, -1])
    _, llr = estep(R)
    ok = R.tau[0] == 1.0 and R.tau[6] == 0.0
    for bad in (0, 3, INT_MAX):
        P = Problem(6, 2, 2)
        P.known = iarr([1, -1, bad, 2, bad, -1])
        _, ll = estep(P)
        ok &= raw(P.tau) == raw(R.tau) and raw(ll) == raw(llr)
    reset()
    return ok


@case("iteration limit above 1000, NaN, infinite or below 1: clamped")
def _():
    def run(limit):
        reset(s41=-1)
        P = Problem(12, 2, 2)
        P.tolrec = darr([NAN, limit, 0.5, 1.0])
        for k in range(2):
            mean = sum(P.x[i + 12 * k] for i in range(12)) / 12.0
            P.mu[0 + 2 * k], P.mu[1 + 2 * k] = mean + 0.125, mean - 0.0625
        ier, ll = loop(P, ncov=1)
        return ier, bits(ll), raw(P.mu), raw(P.tau)
    top, one = run(1000.0), run(1.0)
    ok = all(run(v) == top for v in (1e9, INF, NAN, 1001.0))
    ok &= all(run(v) == one for v in (0.0, -5.0, -INF, 0.5))
    return ok and top != one


@case("estep_ with iter below 1: ier 1, nothing written")
def _():
    ok = True
    for it in (0, -1, INT_MIN):
        reset(s7=1)
        P = Problem(4, 2, 2)
        P.dof[0] = 400.0
        snap = P.snapshot()
        ier, _ = estep(P, iter_=it, llhist=darr([9.0]))
        ok &= ier == 1 and P.unchanged(snap)
    reset()
    return ok


@case("NaN, infinite and huge data: no crash, labels within 0..g")
def _():
    ok = True
    for v in (NAN, INF, -INF, 1e308, -1e308, 5e-324):
        for where in ("x", "mu", "sigma", "prop", "wt"):
            reset(s41=-1)
            P = Problem(8, 2, 2)
            getattr(P, where)[0] = v
            ier, _ = loop(P)
            ok &= ier in (0, 1, 2, 4, 5, 22, -53) and labels_within(P.label, 2)
            reset()
            Z = Problem(8, 2, 2)
            getattr(Z, where if where != "wt" else "x")[1] = v
            _, _, _, O = zorna(Z)
            ok &= labels_within(O.label, 2)
    return ok


@case("zero weights: loop_ 22, estimates_ 21")
def _():
    reset(s41=-1)
    P = Problem(8, 2, 2)
    P.wt = darr([0.0] * 8)
    ier, ll = loop(P)
    Q = Problem(8, 2, 2)
    Q.wt = darr([0.0] * 8)
    return ier == 22 and bits(ll) == bits(0.0) and list(P.label) == [0] * 8 and estimates(Q) == 21


@case("store2_(14) = 1 under foooo_: unit weights all the same")
def _():
    def run(s14):
        reset(s14=s14)
        e, ll, aic, bic, O, _ = foooo(Problem(10, 2, 2))
        return e, bits(ll), bits(aic), bits(bic), raw(O.tau), raw(O.mu), raw(O.sigma), list(O.label)
    return run(1) == run(0)


@case("store2_(7) = 1 under foooo_: degrees of freedom 300, no -53")
def _():
    reset(s7=1)
    e, ll, _, _, O, _ = foooo(Problem(10, 2, 2))
    return e != -53 and e in (0, 1, 2, 4, 5, 22) and labels_within(O.label, 2)


@case("initial inversion of foooo_ fails: status 5, loglik NaN, posteriors and labels 0")
def _():
    reset()
    P = Problem(10, 2, 2)
    for idx, v in ((0, 1.0), (4, 2.0), (2, 2.0), (6, 1.0)):  # component 1 = [[1, 2], [2, 1]]
        P.sigma[idx] = v
    e, ll, aic, bic, O, nc = foooo(P)
    return (e == 5 and math.isnan(ll) and math.isnan(aic) and math.isnan(bic) and nc == 2
            and list(O.tau) == [0.0] * 20 and list(O.label) == [0] * 10 and raw(O.mu) == raw(P.mu))


@case("first E-step of loop_ fails: loglik NaN")
def _():
    reset()
    P = Problem(8, 2, 2)
    P.dets[1] = 0.0
    ier, ll = loop(P)
    return ier == 5 and math.isnan(ll) and list(P.tau) == [0.0] * 16 and list(P.label) == [0] * 8


@case("mstep_ ncov outside 1..4: no inversion, status untouched")
def _():
    ok = True
    for ncov in (0, 5, -1, INT_MAX, INT_MIN):
        reset(s41=-1)
        P = Problem(10, 2, 2)
        before = (raw(P.sigmainv), raw(P.dets))
        ok &= mstep(P, ncov=ncov, ier=-53) == -53 and (raw(P.sigmainv), raw(P.dets)) == before
    return ok


@case("gdet_ clears its accuracy vector: nullity 2 after a NaN component")
def _():
    sigma = [0.0] * 18
    for r in range(3):
        for c in range(3):
            sigma[0 + r * 2 + c * 6] = 1.0 if r == c else 0.0
            sigma[1 + r * 2 + c * 6] = 1.0
    sigma[0 + 0 * 2 + 1 * 6] = NAN
    s, si, d = darr(sigma), sentinel_d(18), sentinel_d(2)
    e, nul = I32(0), I32(0)
    lib.gdet_(ref(I32(3)), ref(I32(2)), s, si, d, ref(e), ref(nul))
    return e.value == 5 and nul.value == 2 and math.isnan(d[0]) and d[1] == 0.0


@case("unusable message unit: the note is dropped, ier unchanged")
def _():
    ok = True
    cwd = os.getcwd()
    with tempfile.TemporaryDirectory() as tmp:
        os.chdir(tmp)
        try:
            for unit in (-1, 100, 5, INT_MIN, INT_MAX):
                reset(s41=unit)
                P = Problem(8, 2, 2)
                for i in range(8):
                    P.x[i + 8] = 2.0 * P.x[i]  # rank-1 groups: the inversion stops with 5
                ok &= mstep(P) == 5
            ok &= os.listdir(tmp) == []
        finally:
            os.chdir(cwd)
    return ok


@case("istart below 1 raised to 1; nstart below 1 rejected")
def _():
    reset(s41=-1)
    e, ist, llstart, startflag = fit(Problem(10, 2, 2), istart=0, nstart=2)
    ok = e in (0, -53) and ist == 1 and llstart[0] != 7.0 and llstart[1] == 7.0
    for nstart in (0, -1, INT_MIN):
        reset(s41=-1, s9=7)
        P = Problem(10, 2, 2)
        P.label = iarr([1, 1, 2, 2, 2, 2, 2, 2, 2, 2])
        snap = P.snapshot()
        e, ist, _, _ = fit(P, istart=3, nstart=nstart)
        ok &= e == 1 and ist == 3 and P.unchanged(snap)
    return ok


@case("swap_ with kgrp outside 1..g: nothing moved")
def _():
    ok = True
    for kgrp in (0, 3, -1, INT_MIN, INT_MAX):
        label, gsize = iarr([1, 1, 1, 1, 1, 1, 2, 0]), iarr([6, 1])
        before = (raw(label), raw(gsize))
        lib.swap_(label, gsize, ref(I32(8)), ref(I32(1)), ref(I32(2)), ref(I32(kgrp)))
        ok &= (raw(label), raw(gsize)) == before
    return ok


@case("gammln_ at its poles and beyond the series")
def _():
    vals = [lib.gammln_(ref(F64(v))) for v in (0.0, -5.0, 1.0, 0.5)]
    return vals[0] == INF and math.isnan(vals[1]) and abs(vals[2]) < 1e-6 and abs(vals[3] - 0.5723649) < 1e-6


def main():
    passed = failed = 0
    for name, fn in CASES:
        try:
            good = bool(fn())
        except Exception as exc:  # a Python-side error is a failure of the case, not of the host
            print(f"  error: {exc!r}")
            good = False
        print(("ok     " if good else "FAILED ") + name)
        passed += good
        failed += not good
    reset()
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
