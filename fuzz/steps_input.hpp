// The inputs of the harness of the EM steps: estep_, mstep_, lcal_, estimates_, capart_, gammln_.
// Differential: every input runs under the scalar and the fastest kernels, with the same outputs.
// Decoding, calls and invariant checks, shared by the libFuzzer harness (fuzz_steps.cpp), the corpus
// replay test and the identity tool; every includer has its own copy (internal linkage).
#pragma once
#include "fuzz_support.hpp"

namespace mvmix_fuzz {

namespace {

// Proportions: equal, or arbitrary reals.
void FillProportions(Guarded<double>& prop, Reader& in) {
    // The first byte picks the mode: 0..63, a quarter of the byte values, gives arbitrary reals,
    // the rest equal proportions (four components get 0.25 each). The byte is consumed in either
    // case, so adding or reordering reads here changes what every stored input decodes to. With no
    // components the loop does not run and nothing is divided by zero.
    if (in.Byte() < 64) return FillReal(prop, in);
    for (std::size_t i = 0; i < prop.size(); ++i) prop[i] = 1.0 / static_cast<double>(prop.size());
}
// Weights: all 1, or arbitrary reals.
void FillWeights(Guarded<double>& wt, Reader& in) {
    if (in.Byte() < 64) return FillReal(wt, in);
    for (std::size_t i = 0; i < wt.size(); ++i) wt[i] = 1.0;
}
// Posterior-like values in [0, 1], or arbitrary reals.
void FillPosteriors(Guarded<double>& tau, Reader& in) {
    if (in.Byte() < 64) return FillReal(tau, in);
    // The remainder gives 0, 0.25, 0.5, 0.75 or 1, all exact in binary. Rows are not made to sum
    // to 1, and a column can be all 0, which is how a component without weight (status 22 of
    // mstep_) can arise.
    for (std::size_t i = 0; i < tau.size(); ++i) tau[i] = static_cast<double>(in.Byte() % 5) / 4.0;
}

void FuzzEstep(Reader& in) {
    const char* name = "estep_";
    // Declarators are initialised left to right, so n, p and g take their bytes in that order.
    // Reads passed as arguments of one call would have no such fixed order.
    const std::int32_t n = in.Extent(), p = in.Extent(), g = in.Extent();
    const std::int32_t iter = in.Small(-1, 4);
    // dens has one column more than there are components: column g+1 takes the log mixture
    // density. llhist ends at entry iter, the one estep_ adds to, so a write past that entry
    // leaves the array.
    Guarded<double> x(Extent(n, p)), mu(Extent(g, p)), sigmainv(Extent(g, p, p)), prop(Extent(g)),
        dens(Extent(n, g + 1)), wt(Extent(n)), tau(Extent(n, g)), dof(Extent(g)), dets(Extent(g)),
        llhist(Extent(iter)), dist(Extent(n, g));
    Guarded<std::int32_t> known(Extent(n));
    FillMixed(x, in);
    FillMixed(mu, in);
    FillCovariances(sigmainv, g, p, in);
    FillProportions(prop, in);
    FillReal(dens, in);
    FillWeights(wt, in);
    FillReal(tau, in);
    // The flagged form runs from 5 to 515 in steps of 2. A byte of 147 gives 299 and 148 gives
    // 301, so both sides of the ceiling of 300 are reached.
    for (std::size_t i = 0; i < dof.size(); ++i) dof[i] = in.Flag() ? 5.0 + in.Byte() * 2.0 : in.Real();
    for (std::size_t i = 0; i < dets.size(); ++i) dets[i] = in.Flag() ? 1.0 : in.Real();
    FillReal(llhist, in);
    FillReal(dist, in);
    for (std::size_t i = 0; i < known.size(); ++i) known[i] = in.Flag() ? -1 : in.Label(g);
    // estep_ never clears ier, so the value on entry matters. ier0 keeps it for telling a status
    // set by the call from one that was merely left in place.
    std::int32_t ier = in.Flag() ? 0 : in.AnyInt();
    const std::int32_t ier0 = ier;
    // The copies are taken after the last fill and directly before the call, so that a later
    // difference can only come from estep_. A new argument needs its copy here as well as its
    // place in the checks below.
    const auto x0 = x.Bytes(), mu0 = mu.Bytes(), si0 = sigmainv.Bytes(), pr0 = prop.Bytes(), de0 = dens.Bytes(),
               wt0 = wt.Bytes(), ta0 = tau.Bytes(), do0 = dof.Bytes(), dt0 = dets.Bytes(), ll0 = llhist.Bytes(),
               di0 = dist.Bytes(), kn0 = known.Bytes(), c0 = ControlBytes();
    estep_(&n, &p, &g, x.data(), mu.data(), sigmainv.data(), prop.data(), dens.data(), wt.data(), tau.data(),
           dof.data(), known.data(), dets.data(), llhist.data(), &iter, dist.data(), &ier);
    Record(name)
        .Of("x", x)
        .Of("mu", mu)
        .Of("sigmainv", sigmainv)
        .Of("prop", prop)
        .Of("dens", dens)
        .Of("wt", wt)
        .Of("tau", tau)
        .Of("dof", dof)
        .Of("known", known)
        .Of("dets", dets)
        .Of("llhist", llhist)
        .Of("dist", dist)
        .Of("ier", ier);
    MVMIX_FUZZ_CHECK(name, x.Intact() && mu.Intact() && sigmainv.Intact() && prop.Intact() && dens.Intact() &&
                               wt.Intact() && tau.Intact() && dof.Intact() && dets.Intact() && llhist.Intact() &&
                               dist.Intact() && known.Intact());
    MVMIX_FUZZ_CHECK(name, ControlBytes() == c0);
    MVMIX_FUZZ_CHECK(name, x.Same(x0) && mu.Same(mu0) && sigmainv.Same(si0) && prop.Same(pr0) && wt.Same(wt0) &&
                               dets.Same(dt0) && known.Same(kn0));
    // These five arrays are the ones estep_ may write. They are compared as a group because a
    // refused call must leave all of them alone, while the pure inputs above must stay the same on
    // every path.
    const bool untouched = dens.Same(de0) && tau.Same(ta0) && dof.Same(do0) && llhist.Same(ll0) && dist.Same(di0);
    if (g <= 0 || iter < 1) {
        MVMIX_FUZZ_CHECK(name, ier == 1 && untouched);
        return;
    }
    MVMIX_FUZZ_CHECK_STATUS(name, ier == ier0 || ier == 5 || ier == -53 || ier == -111, ier, ier0);
    // With ier0 already 5, a 5 afterwards may just be the old value left by a call that ran
    // normally and wrote its outputs. Only a newly set 5 proves the early stop.
    if (ier == 5 && ier0 != 5) MVMIX_FUZZ_CHECK(name, untouched);
    // t components: the ceiling is applied once the determinant guard has passed and there is an
    // observation.
    bool guard_passed = true;
    // A determinant of -0.0 compares equal to 0 and fails the guard, while NaN compares unequal
    // and passes it. dets can be read after the call because it was checked to be unchanged.
    for (std::size_t i = 0; i < dets.size(); ++i) guard_passed = guard_passed && dets[i] != 0.0;
    if (store2_[MVMIX_SLOT_T - 1] >= 1 && n >= 1 && guard_passed)
        for (std::size_t i = 0; i < dof.size(); ++i) MVMIX_FUZZ_CHECK(name, !(dof[i] > 300.0));
}

void FuzzMstep(Reader& in) {
    const char* name = "mstep_";
    const std::int32_t n = in.Extent(), p = in.Extent(), g = in.Extent();
    // Half of the flag values stay within the four structures; the other half take any integer,
    // which reaches the path without an inversion.
    const std::int32_t ncov = in.Flag() ? in.Small(1, 4) : in.AnyInt();
    const std::int32_t fixnull = in.Small(0, 2);
    Guarded<double> x(Extent(n, p)), sigma(Extent(g, p, p)), sigmainv(Extent(g, p, p)), dets(Extent(g)),
        mu(Extent(g, p)), prop(Extent(g)), tau(Extent(n, g)), dof(Extent(g)), dist(Extent(n, g)),
        uwt(Extent(n, g));
    FillMixed(x, in);
    FillReal(sigma, in);
    FillReal(sigmainv, in);
    FillReal(dets, in);
    FillReal(mu, in);
    FillReal(prop, in);
    FillPosteriors(tau, in);
    for (std::size_t i = 0; i < dof.size(); ++i) dof[i] = in.Flag() ? 4.0 : in.Real();
    FillMixed(dist, in);
    FillReal(uwt, in);
    // The flagged value is the total of n unit weights, held at 0 when n is not positive. It is
    // not derived from tau, so the proportions that mstep_ forms need not sum to 1 and no check
    // may assume it.
    const double sumwt = in.Flag() ? static_cast<double>(n > 0 ? n : 0) : in.Real();
    // The t weights need tflag to be exactly 1.0 as well as the t slot set; with any other value
    // uwt becomes 1.0.
    const double tflag = in.Flag() ? 1.0 : in.Real();
    std::int32_t ier = in.Flag() ? 0 : in.AnyInt();
    const std::int32_t ier0 = ier;
    const auto x0 = x.Bytes(), s0 = sigma.Bytes(), si0 = sigmainv.Bytes(), d0 = dets.Bytes(), mu0 = mu.Bytes(),
               pr0 = prop.Bytes(), ta0 = tau.Bytes(), do0 = dof.Bytes(), di0 = dist.Bytes(), u0 = uwt.Bytes(),
               c0 = ControlBytes();
    mstep_(&n, &p, &g, &ncov, x.data(), sigma.data(), sigmainv.data(), dets.data(), mu.data(), &sumwt, prop.data(),
           tau.data(), dof.data(), dist.data(), &tflag, uwt.data(), &ier, &fixnull);
    Record(name)
        .Of("x", x)
        .Of("sigma", sigma)
        .Of("sigmainv", sigmainv)
        .Of("dets", dets)
        .Of("mu", mu)
        .Of("prop", prop)
        .Of("tau", tau)
        .Of("dof", dof)
        .Of("dist", dist)
        .Of("uwt", uwt)
        .Of("ier", ier);
    MVMIX_FUZZ_CHECK(name, x.Intact() && sigma.Intact() && sigmainv.Intact() && dets.Intact() && mu.Intact() &&
                               prop.Intact() && tau.Intact() && dof.Intact() && dist.Intact() && uwt.Intact());
    MVMIX_FUZZ_CHECK(name, ControlBytes() == c0);
    // dof is a pure input here, unlike in estep_, which may lower it.
    MVMIX_FUZZ_CHECK(name, x.Same(x0) && tau.Same(ta0) && dof.Same(do0) && dist.Same(di0));
    if (g <= 0) {
        MVMIX_FUZZ_CHECK(name, ier == 1 && sigma.Same(s0) && sigmainv.Same(si0) && dets.Same(d0) && mu.Same(mu0) &&
                                   prop.Same(pr0) && uwt.Same(u0));
        return;
    }
    MVMIX_FUZZ_CHECK_STATUS(name,
                            ier == ier0 || ier == 0 || ier == 1 || ier == 2 || ier == 4 || ier == 5 || ier == 22,
                            ier, ier0);
    if (ncov < 1 || ncov > 4) {
        // No inversion: inverses, determinants and the status stay (no rank note, no status 4).
        MVMIX_FUZZ_CHECK(name, sigmainv.Same(si0) && dets.Same(d0));
        // This narrows the status list above: 0 or 4 is accepted only if it was there on entry,
        // because no inversion completes to set it.
        MVMIX_FUZZ_CHECK(name, ier == ier0 || ier == 22);
    }
    // prop and uwt are left out on purpose: the proportions of components before the empty one may
    // already be written. As with status 5 of estep_, only a newly set 22 says anything.
    if (ier == 22 && ier0 != 22)
        MVMIX_FUZZ_CHECK(name, mu.Same(mu0) && sigma.Same(s0) && sigmainv.Same(si0) && dets.Same(d0));
}

// lcal_ has no status and does not check its divisors. sumtau and sumtu are drawn independently of
// tau, so zero divisors and infinite or NaN results are legitimate; the checks therefore cover
// only array bounds, unchanged inputs and the empty case, and leave the values to the comparison
// between kernels.
void FuzzLcal(Reader& in) {
    const char* name = "lcal_";
    const std::int32_t n = in.Extent(), p = in.Extent(), g = in.Extent();
    const std::int32_t fixnull = in.Small(0, 2);
    Guarded<double> x(Extent(n, p)), tau(Extent(n, g)), mu(Extent(g, p)), sumtau(Extent(g)), sumtu(Extent(g)),
        sigma(Extent(g, p, p)), uwt(Extent(n, g));
    FillMixed(x, in);
    FillPosteriors(tau, in);
    FillReal(mu, in);
    FillReal(sumtau, in);
    FillReal(sumtu, in);
    FillReal(sigma, in);
    FillMixed(uwt, in);
    const auto x0 = x.Bytes(), ta0 = tau.Bytes(), mu0 = mu.Bytes(), st0 = sumtau.Bytes(), su0 = sumtu.Bytes(),
               s0 = sigma.Bytes(), u0 = uwt.Bytes();
    lcal_(&n, &p, &g, x.data(), tau.data(), mu.data(), sumtau.data(), sumtu.data(), sigma.data(), uwt.data(),
          &fixnull);
    Record(name)
        .Of("x", x)
        .Of("tau", tau)
        .Of("mu", mu)
        .Of("sumtau", sumtau)
        .Of("sumtu", sumtu)
        .Of("sigma", sigma)
        .Of("uwt", uwt);
    MVMIX_FUZZ_CHECK(name, x.Intact() && tau.Intact() && mu.Intact() && sumtau.Intact() && sumtu.Intact() &&
                               sigma.Intact() && uwt.Intact());
    MVMIX_FUZZ_CHECK(name, x.Same(x0) && tau.Same(ta0) && sumtau.Same(st0) && sumtu.Same(su0) && uwt.Same(u0));
    if (g <= 0 || p <= 0) MVMIX_FUZZ_CHECK(name, mu.Same(mu0) && sigma.Same(s0));
}

void FuzzEstimates(Reader& in) {
    const char* name = "estimates_";
    const std::int32_t n = in.Extent(), p = in.Extent(), g = in.Extent();
    const std::int32_t ncov = in.Flag() ? in.Small(1, 4) : in.AnyInt();
    const std::int32_t fixnull = in.Small(0, 2);
    Guarded<double> x(Extent(n, p)), wt(Extent(n)), mu(Extent(g, p)), sigmainv(Extent(g, p, p)),
        sigma(Extent(g, p, p)), dets(Extent(g)), prop(Extent(g));
    Guarded<std::int32_t> label(Extent(n)), known(Extent(n));
    FillMixed(x, in);
    FillWeights(wt, in);
    FillReal(mu, in);
    FillReal(sigmainv, in);
    FillReal(sigma, in);
    FillReal(dets, in);
    FillReal(prop, in);
    FillLabels(label, in, g);
    for (std::size_t i = 0; i < known.size(); ++i) known[i] = in.Flag() ? -1 : in.Label(g);
    // ier is output only, so it starts at an arbitrary value, and the status check below does not
    // accept that value: a path that forgot to set ier would show up there.
    std::int32_t ier = in.AnyInt();
    // The call gets a copy, so that a change made through the pointer can be seen by comparing it
    // with n. n itself is const, and the compiler may assume that it never changes.
    const std::int32_t nn = n;
    const auto x0 = x.Bytes(), wt0 = wt.Bytes(), la0 = label.Bytes(), kn0 = known.Bytes(), mu0 = mu.Bytes(),
               si0 = sigmainv.Bytes(), s0 = sigma.Bytes(), d0 = dets.Bytes(), pr0 = prop.Bytes(),
               c0 = ControlBytes();
    estimates_(&nn, &p, &g, x.data(), label.data(), wt.data(), &ncov, mu.data(), sigmainv.data(), sigma.data(),
               dets.data(), prop.data(), known.data(), &ier, &fixnull);
    Record(name)
        .Of("x", x)
        .Of("label", label)
        .Of("wt", wt)
        .Of("mu", mu)
        .Of("sigmainv", sigmainv)
        .Of("sigma", sigma)
        .Of("dets", dets)
        .Of("prop", prop)
        .Of("known", known)
        .Of("ier", ier);
    MVMIX_FUZZ_CHECK(name, x.Intact() && wt.Intact() && mu.Intact() && sigmainv.Intact() && sigma.Intact() &&
                               dets.Intact() && prop.Intact() && label.Intact() && known.Intact());
    MVMIX_FUZZ_CHECK(name, nn == n && ControlBytes() == c0);
    // label is missing from this list because estimates_ may replace it with the known labels; it
    // has its own, weaker check below.
    MVMIX_FUZZ_CHECK(name, x.Same(x0) && wt.Same(wt0) && known.Same(kn0));
    if (g <= 0) {
        MVMIX_FUZZ_CHECK(name, ier == 1 && label.Same(la0) && mu.Same(mu0) && sigmainv.Same(si0) &&
                                   sigma.Same(s0) && dets.Same(d0) && prop.Same(pr0));
        return;
    }
    MVMIX_FUZZ_CHECK_STATUS(name, ier == 0 || ier == 1 || ier == 2 || ier == 5 || ier == 21, ier, 0);
    // A label that was outside 0..g on entry belongs to no group and is left as it was, so each
    // label must be either in range or equal to its old value.
    MVMIX_FUZZ_CHECK(name, LabelsWithinOrKept(label, la0, 0, g));
    if (ier == 21) MVMIX_FUZZ_CHECK(name, mu.Same(mu0) && sigma.Same(s0) && sigmainv.Same(si0) && dets.Same(d0));
}

void FuzzCapart(Reader& in) {
    const char* name = "capart_";
    // capart_ does not read p and no array here is sized by it, so p can be any integer, negative
    // ones included.
    const std::int32_t n = in.Extent(), p = in.AnyInt(), g = in.Extent();
    Guarded<double> tau(Extent(n, g)), csum(Extent(g));
    Guarded<std::int32_t> label(Extent(n));
    FillReal(tau, in);
    FillReal(csum, in);
    FillLabels(label, in, g);
    const auto t0 = tau.Bytes(), cs0 = csum.Bytes();
    capart_(&n, &p, &g, tau.data(), label.data(), csum.data());
    Record(name).Of("tau", tau).Of("label", label).Of("csum", csum);
    MVMIX_FUZZ_CHECK(name, tau.Intact() && csum.Intact() && label.Intact() && tau.Same(t0));
    if (g <= 0) {
        MVMIX_FUZZ_CHECK(name, csum.Same(cs0));
        // With no components every label must still be overwritten with 0, whatever it held
        // before, while csum stays untouched.
        for (std::size_t i = 0; i < label.size(); ++i) MVMIX_FUZZ_CHECK(name, label[i] == 0);
        return;
    }
    // Stricter than the check for estimates_: capart_ writes every label, so an old out-of-range
    // value may not survive.
    MVMIX_FUZZ_CHECK(name, LabelsWithin(label, g));
}

// The result can rightly be infinite (at 0) or NaN (below -4.5), so no property of the value is
// checked; it is only recorded for comparison.
void FuzzGammln(Reader& in) {
    const double x = in.Real();
    const double v = gammln_(&x);
    Record("gammln_").Of("value", v);
}

void StepsInput(const std::uint8_t* data, std::size_t size) {
    Reader in(data, size);
    // Bytes 0..5 map to themselves and 6 wraps to 0; a remainder of 5 takes the default branch.
    // Changing the divisor or the case order would send stored inputs to other routines.
    const std::uint8_t which = in.Byte() % 6;
    // This has to come before the dispatch: the routines read the control slots, and the functions
    // above copy the control block just before their call to compare it afterwards.
    PrimeControl(in);
    switch (which) {
        case 0: FuzzEstep(in); break;
        case 1: FuzzMstep(in); break;
        case 2: FuzzLcal(in); break;
        case 3: FuzzEstimates(in); break;
        case 4: FuzzCapart(in); break;
        default: FuzzGammln(in); break;
    }
}

// One input: decoded, run and checked, under the scalar and the fastest kernels (once, in a build
// that reaches the public header only).
int RunStepsInput(const std::uint8_t* data, std::size_t size) { return RunDifferential(StepsInput, data, size); }

}  // namespace
}  // namespace mvmix_fuzz
