// The inputs of the harness of the entry points and the random-start fit: zorna_, foooo_, fit_, check_, swap_.
// Differential: every input runs under the scalar and the fastest kernels, with the same outputs.
// Decoding, calls and invariant checks, shared by the libFuzzer harness (fuzz_drivers.cpp), the corpus
// replay test and the identity tool; every includer has its own copy (internal linkage).
#pragma once
#include "fuzz_support.hpp"

namespace mvmix_fuzz {

namespace {

// Problem data and starting parameters shared by FuzzZorna and FuzzFoooo. The constructor consumes
// the reader in a fixed order (dimensions, x, mu0, sigma0, one choice byte, prop0), so reordering
// any of these reads changes what every stored input decodes to.
struct Start {
    // Declared ahead of the arrays because members are initialised in declaration order and the
    // array sizes are computed from these three.
    std::int32_t n, p, g;
    Guarded<double> x, mu0, sigma0, prop0;
    explicit Start(Reader& in)
        : n(in.Extent()), p(in.Extent()), g(in.Extent()), x(Extent(n, p)), mu0(Extent(g, p)),
          sigma0(Extent(g, p, p)), prop0(Extent(g)) {
        FillMixed(x, in);
        FillMixed(mu0, in);
        FillCovariances(sigma0, g, p, in);
        // Byte values 0 to 199 give equal proportions, for example 0.25 each for four groups; the
        // other 56 values take the proportions from the input, with no promise that they sum to
        // one. With no groups the loop does not run, so there is no division by zero.
        if (in.Byte() < 200)
            for (std::size_t i = 0; i < prop0.size(); ++i) prop0[i] = 1.0 / static_cast<double>(prop0.size());
        else
            FillReal(prop0, in);
    }
};

// Runs zorna_ on a decoded start, with copies of all arrays taken before the call so that inputs,
// and after a refusal outputs too, can be compared with what went in.
void FuzzZorna(Reader& in) {
    const char* name = "zorna_";
    Start s(in);
    const std::int32_t fixnull = in.Small(0, 2);
    Guarded<double> mu(Extent(s.g, s.p)), sigma(Extent(s.g, s.p, s.p)), prop(Extent(s.g)), tau(Extent(s.n, s.g));
    Guarded<std::int32_t> label(Extent(s.n));
    FillReal(mu, in);
    FillReal(tau, in);
    // One read sets all three, so they start out equal and the checks below depend on what zorna_
    // writes to them.
    double aic = in.Real(), bic = aic, loglik = aic;
    const auto x0 = s.x.Bytes(), m0 = s.mu0.Bytes(), s0 = s.sigma0.Bytes(), p0 = s.prop0.Bytes();
    const auto mu_0 = mu.Bytes(), sg_0 = sigma.Bytes(), pr_0 = prop.Bytes(), ta_0 = tau.Bytes(),
               la_0 = label.Bytes();
    const auto c0 = ControlBytes();
    zorna_(s.x.data(), &s.n, &s.p, &s.g, s.mu0.data(), s.sigma0.data(), s.prop0.data(), &fixnull, &aic, &bic,
           &loglik, mu.data(), sigma.data(), prop.data(), label.data(), tau.data());
    // Recorded before the early return below, so that refused calls are recorded as well as
    // completed ones.
    Record(name)
        .Of("x", s.x)
        .Of("mu0", s.mu0)
        .Of("sigma0", s.sigma0)
        .Of("prop0", s.prop0)
        .Of("aic", aic)
        .Of("bic", bic)
        .Of("loglik", loglik)
        .Of("mu", mu)
        .Of("sigma", sigma)
        .Of("prop", prop)
        .Of("label", label)
        .Of("tau", tau);
    MVMIX_FUZZ_CHECK(name, s.x.Intact() && s.mu0.Intact() && s.sigma0.Intact() && s.prop0.Intact() &&
                               mu.Intact() && sigma.Intact() && prop.Intact() && tau.Intact() && label.Intact());
    MVMIX_FUZZ_CHECK(name, s.x.Same(x0) && s.mu0.Same(m0) && s.sigma0.Same(s0) && s.prop0.Same(p0));
    // zorna_ has no status argument: with no groups its refusal shows as NaN in all three numbers,
    // while the output arrays and the control block must stay as they were.
    if (s.g <= 0) {
        MVMIX_FUZZ_CHECK(name, std::isnan(aic) && std::isnan(bic) && std::isnan(loglik));
        MVMIX_FUZZ_CHECK(name, mu.Same(mu_0) && sigma.Same(sg_0) && prop.Same(pr_0) && tau.Same(ta_0) &&
                                   label.Same(la_0) && ControlBytes() == c0);
        return;
    }
    MVMIX_FUZZ_CHECK(name, LabelsWithin(label, s.g));
    // The slot constants count from 1, hence the subtraction. The control block is not compared
    // with c0 on this path, since these two slots have required values whatever PrimeControl left
    // in them.
    MVMIX_FUZZ_CHECK(name, store2_[MVMIX_SLOT_UNIT - 1] == 22 && store2_[MVMIX_SLOT_INVERTED - 1] == 1);
    // A fit that could not start says so in all three numbers.
    if (std::isnan(loglik)) MVMIX_FUZZ_CHECK(name, std::isnan(aic) && std::isnan(bic));
}

// Runs foooo_ from given parameters and labels. Unlike zorna_ it reports through ier, so the
// checks after an accepted call centre on which status may come back.
void FuzzFoooo(Reader& in) {
    const char* name = "foooo_";
    Start s(in);
    // Besides the small range, any integer can be passed, so the routine also has to cope with
    // structure codes outside 1 to 4.
    std::int32_t ncov = in.Flag() ? in.Small(1, 4) : in.AnyInt();
    const std::int32_t ncov0 = ncov;
    const std::int32_t fixnull = in.Small(0, 2);
    Guarded<double> tolrec(4), mu(Extent(s.g, s.p)), sigma(Extent(s.g, s.p, s.p)), prop(Extent(s.g)),
        tau(Extent(s.n, s.g));
    Guarded<std::int32_t> known(Extent(s.n)), label0(Extent(s.n)), label(Extent(s.n));
    tolrec[0] = in.Tolerance();
    tolrec[1] = in.Limit();
    tolrec[2] = in.Tolerance();
    tolrec[3] = in.Limit();
    for (std::size_t i = 0; i < known.size(); ++i) known[i] = in.Flag() ? -1 : in.Label(s.g);
    FillLabels(label0, in, s.g);
    FillReal(tau, in);
    // Starts at an arbitrary value, so a status the routine forgot to set would normally fail the
    // checks below.
    std::int32_t ier = in.AnyInt();
    double aic = in.Real(), bic = aic, loglik = aic;
    const auto x0 = s.x.Bytes(), m0 = s.mu0.Bytes(), s0 = s.sigma0.Bytes(), p0 = s.prop0.Bytes(),
               t0 = tolrec.Bytes(), k0 = known.Bytes(), l0 = label0.Bytes();
    const auto mu_0 = mu.Bytes(), sg_0 = sigma.Bytes(), pr_0 = prop.Bytes(), ta_0 = tau.Bytes(),
               la_0 = label.Bytes();
    const auto c0 = ControlBytes();
    foooo_(&s.n, &s.p, &s.g, &ncov, s.x.data(), tolrec.data(), known.data(), nullptr, nullptr, nullptr,
           s.mu0.data(), s.sigma0.data(), s.prop0.data(), label0.data(), tau.data(), mu.data(), sigma.data(),
           prop.data(), &aic, &bic, label.data(), &loglik, &ier, &fixnull);
    Record(name)
        .Of("ncov", ncov)
        .Of("x", s.x)
        .Of("tolrec", tolrec)
        .Of("known", known)
        .Of("mu0", s.mu0)
        .Of("sigma0", s.sigma0)
        .Of("prop0", s.prop0)
        .Of("label0", label0)
        .Of("tau", tau)
        .Of("mu", mu)
        .Of("sigma", sigma)
        .Of("prop", prop)
        .Of("aic", aic)
        .Of("bic", bic)
        .Of("label", label)
        .Of("loglik", loglik)
        .Of("ier", ier);
    MVMIX_FUZZ_CHECK(name, s.x.Intact() && s.mu0.Intact() && s.sigma0.Intact() && s.prop0.Intact() &&
                               tolrec.Intact() && known.Intact() && label0.Intact() && label.Intact() &&
                               mu.Intact() && sigma.Intact() && prop.Intact() && tau.Intact());
    // ncov goes in through a pointer to a variable that is not const, so its value is compared
    // explicitly.
    MVMIX_FUZZ_CHECK(name, ncov == ncov0);
    MVMIX_FUZZ_CHECK(name, s.x.Same(x0) && s.mu0.Same(m0) && s.prop0.Same(p0) && tolrec.Same(t0) &&
                               known.Same(k0) && label0.Same(l0));
    // sigma0 is left out of the comparison above because the routine may overwrite it when ncov is
    // 1; for every other value it must come back unchanged.
    if (ncov0 != 1) MVMIX_FUZZ_CHECK(name, s.sigma0.Same(s0));
    if (s.g <= 0) {
        MVMIX_FUZZ_CHECK(name, ier == 1 && ControlBytes() == c0 && mu.Same(mu_0) && sigma.Same(sg_0) &&
                                   prop.Same(pr_0) && tau.Same(ta_0) && label.Same(la_0));
        return;
    }
    // Status -111 is accepted only under a further condition, judged from the control block as it
    // was before the call and the structure passed in; the block after the call may have changed.
    MVMIX_FUZZ_CHECK_STATUS(name, DocumentedStatus(ier) && (ier != -111 || FinalPassWithoutInversion(c0, ncov0)),
                            ier, 0);
    MVMIX_FUZZ_CHECK(name, LabelsWithin(label, s.g));
}

// Runs one fit_ call with decoded running state (the best fit so far, the table of starts and the
// current start number), which the routine may update, and fixed inputs, which it may not.
void FuzzFit(Reader& in) {
    const char* name = "fit_";
    const std::int32_t n = in.Extent(), p = in.Extent(), g = in.Extent();
    const std::int32_t ncov = in.Flag() ? in.Small(1, 4) : in.AnyInt();
    const std::int32_t fixnull = in.Small(0, 2);
    // One byte value in eight lets nstart be any integer; the rest keep it small enough for the
    // call to go ahead or be refused for being below 1.
    const std::int32_t nstart = in.Byte() < 32 ? in.AnyInt() : in.Small(-1, 4);
    std::int32_t istart = in.Byte() < 200 ? in.Small(-1, 6) : in.AnyInt();
    const std::int32_t istart0 = istart;
    // llstart and startflag hold one entry per start, but get length 0 when nstart is outside 1 to
    // 64. A count of 100 therefore allocates nothing large before the return below, while a count
    // of -1 goes on to the call with empty tables and must be refused.
    Guarded<double> x(Extent(n, p)), wt(Extent(n)), dof(Extent(g)), dofbest(Extent(g)), taubest(Extent(n, g)),
        llstart(nstart > 0 && nstart <= 64 ? Extent(nstart) : 0), tolrec(4), tau(Extent(n, g)),
        startflag(nstart > 0 && nstart <= 64 ? Extent(nstart) : 0);
    if (nstart > 64) return;  // the tables would be too large for the fuzzer's budget
    Guarded<std::int32_t> known(Extent(n)), label(Extent(n));
    FillMixed(x, in);
    if (in.Byte() < 200)
        for (std::size_t i = 0; i < wt.size(); ++i) wt[i] = 1.0;
    else
        FillReal(wt, in);
    // The regular branch gives odd values from 3 (byte 0) to 513 (byte 255); the other takes any
    // value the reader's Real yields.
    for (std::size_t i = 0; i < dof.size(); ++i) dof[i] = in.Flag() ? 3.0 + in.Byte() * 2.0 : in.Real();
    FillReal(dofbest, in);
    FillReal(taubest, in);
    FillReal(llstart, in);
    for (std::size_t i = 0; i < startflag.size(); ++i) startflag[i] = in.Flag() ? 0.0 : in.Real();
    tolrec[0] = in.Tolerance();
    tolrec[1] = in.Limit();
    tolrec[2] = in.Tolerance();
    tolrec[3] = in.Limit();
    FillReal(tau, in);
    for (std::size_t i = 0; i < known.size(); ++i) known[i] = in.Flag() ? -1 : in.Label(g);
    FillLabels(label, in, g);
    double llbest = in.Real(), havebest = in.Flag() ? -1.0 : in.Real();
    std::int32_t ier = in.AnyInt();
    const auto x0 = x.Bytes(), wt0 = wt.Bytes(), dof0 = dof.Bytes(), db0 = dofbest.Bytes(), tb0 = taubest.Bytes(),
               ls0 = llstart.Bytes(), tr0 = tolrec.Bytes(), ta0 = tau.Bytes(), sf0 = startflag.Bytes(),
               kn0 = known.Bytes(), la0 = label.Bytes(), c0 = ControlBytes();
    const double llbest0 = llbest, havebest0 = havebest;
    fit_(&n, &p, &g, &ncov, x.data(), wt.data(), dof.data(), dofbest.data(), known.data(), label.data(),
         taubest.data(), llstart.data(), &llbest, &istart, &nstart, tolrec.data(), tau.data(), startflag.data(),
         &havebest, &ier, &fixnull);
    Record(name)
        .Of("x", x)
        .Of("wt", wt)
        .Of("dof", dof)
        .Of("dofbest", dofbest)
        .Of("known", known)
        .Of("label", label)
        .Of("taubest", taubest)
        .Of("llstart", llstart)
        .Of("llbest", llbest)
        .Of("istart", istart)
        .Of("tolrec", tolrec)
        .Of("tau", tau)
        .Of("startflag", startflag)
        .Of("havebest", havebest)
        .Of("ier", ier);
    MVMIX_FUZZ_CHECK(name, x.Intact() && wt.Intact() && dof.Intact() && dofbest.Intact() && taubest.Intact() &&
                               llstart.Intact() && tolrec.Intact() && tau.Intact() && startflag.Intact() &&
                               known.Intact() && label.Intact());
    MVMIX_FUZZ_CHECK(name, x.Same(x0) && wt.Same(wt0) && dof.Same(dof0) && tolrec.Same(tr0) && known.Same(kn0));
    // Only g and nstart decide a refusal here; an n or p of zero or less does not excuse the call
    // from the checks further down. A refusal sets ier to 1 and leaves everything else alone, the
    // control block included.
    if (g <= 0 || nstart < 1) {
        MVMIX_FUZZ_CHECK(name, ier == 1 && istart == istart0 && ControlBytes() == c0);
        MVMIX_FUZZ_CHECK(name, dofbest.Same(db0) && taubest.Same(tb0) && llstart.Same(ls0) && tau.Same(ta0) &&
                                   startflag.Same(sf0) && label.Same(la0));
        // Compared as bytes because a NaN never equals itself, and because == would miss a change
        // from 0.0 to -0.0.
        MVMIX_FUZZ_CHECK(name,
                         std::memcmp(&llbest, &llbest0, 8) == 0 && std::memcmp(&havebest, &havebest0, 8) == 0);
        return;
    }
    // Status 1 is also allowed here, so ier alone does not tell a refused call from an accepted
    // one.
    MVMIX_FUZZ_CHECK_STATUS(name, ier == 0 || ier == 1 || ier == 2 || ier == 5 || ier == 21 || ier == -53, ier, 0);
    // The start number must be in range on return even if it went in outside, for instance 6 with
    // nstart 4.
    MVMIX_FUZZ_CHECK(name, istart >= 1 && istart <= nstart);
    MVMIX_FUZZ_CHECK(name, LabelsWithinOrKept(label, la0, 0, g));
}

// Runs check_ on decoded labels; the routine may change labels and fixgrp, and nothing else is
// passed for writing.
void FuzzCheck(Reader& in) {
    const char* name = "check_";
    const std::int32_t g = in.Extent(), n = in.Extent(), p = in.Flag() ? in.Small(-2, 4) : in.AnyInt();
    Guarded<std::int32_t> label(Extent(n));
    FillLabels(label, in, g);
    double fixgrp = in.Flag() ? 0.0 : in.Real();
    const double fixgrp0 = fixgrp;
    const auto la0 = label.Bytes();
    check_(&g, &n, &p, label.data(), &fixgrp);
    Record(name).Of("label", label).Of("fixgrp", fixgrp);
    MVMIX_FUZZ_CHECK(name, label.Intact());
    MVMIX_FUZZ_CHECK(name, LabelsWithinOrKept(label, la0, 1, g));
    // A bitwise comparison, so a NaN that passes through untouched counts as kept.
    const bool kept = std::memcmp(&fixgrp, &fixgrp0, sizeof fixgrp) == 0;
    // A changed fixgrp must be a whole group number stored as a double: with g = 3, 2.0 passes
    // while 2.5, 4.0 and NaN fail.
    MVMIX_FUZZ_CHECK(name, kept || (fixgrp >= 1.0 && fixgrp <= g && fixgrp == std::floor(fixgrp)));
    if (g <= 0) MVMIX_FUZZ_CHECK(name, kept && label.Same(la0));
}

// Runs swap_ and checks its effect by two rules: the group sizes keep their sum, and a label can
// change only to kgrp.
void FuzzSwap(Reader& in) {
    const char* name = "swap_";
    const std::int32_t g = in.Extent(), n = in.Extent(), p = in.Flag() ? in.Small(-2, 4) : in.AnyInt();
    const std::int32_t kgrp = in.Flag() ? in.Small(-1, 7) : in.AnyInt();
    Guarded<std::int32_t> label(Extent(n)), gsize(Extent(g));
    FillLabels(label, in, g);
    // Labels outside 1 to g are not counted, as they would index past gsize: labels 1, 2, 2, 7
    // with g = 3 give sizes 1, 2, 0. The other branch gives sizes that need not agree with the
    // labels.
    if (in.Flag()) {
        // The true group sizes, as check_ hands them over.
        for (std::size_t k = 0; k < gsize.size(); ++k) gsize[k] = 0;
        for (std::size_t j = 0; j < label.size(); ++j)
            if (label[j] >= 1 && label[j] <= g) ++gsize[static_cast<std::size_t>(label[j] - 1)];
    } else {
        for (std::size_t k = 0; k < gsize.size(); ++k) gsize[k] = in.Flag() ? in.Small(0, 8) : in.AnyInt();
    }
    // Summed in 64 bits because sizes can be any integer; two of 2147483647 already exceed 32
    // bits.
    std::int64_t total = 0;
    for (std::size_t k = 0; k < gsize.size(); ++k) total += gsize[k];
    const auto la0 = label.Bytes(), gs0 = gsize.Bytes();
    swap_(label.data(), gsize.data(), &n, &p, &g, &kgrp);
    Record(name).Of("label", label).Of("gsize", gsize);
    MVMIX_FUZZ_CHECK(name, label.Intact() && gsize.Intact());
    if (g <= 0 || kgrp < 1 || kgrp > g) {
        MVMIX_FUZZ_CHECK(name, label.Same(la0) && gsize.Same(gs0));
        return;
    }
    std::int64_t after = 0;
    for (std::size_t k = 0; k < gsize.size(); ++k) after += gsize[k];
    // Moving an observation takes one from a group and adds one to another, so 5, 0, 3 may become
    // 4, 1, 3 with the total still 8. This must hold even for sizes that do not match the labels.
    MVMIX_FUZZ_CHECK(name, after == total);
    // With g = 3 and kgrp = 2, a change from 1 to 2 passes, while 0 to 2 and 1 to 3 fail. The old
    // label is copied out of the saved bytes, four per label.
    for (std::size_t j = 0; j < label.size(); ++j) {
        std::int32_t old;
        std::memcpy(&old, la0.data() + 4 * j, 4);
        MVMIX_FUZZ_CHECK(name, label[j] == old || (label[j] == kgrp && old >= 1 && old <= g));
    }
}

// The first byte modulo 5 picks the routine, so 7 selects FuzzFit. The control block is primed
// before the dispatch, so each c0 taken inside a routine already holds the primed state.
void DriversInput(const std::uint8_t* data, std::size_t size) {
    Reader in(data, size);
    const std::uint8_t which = in.Byte() % 5;
    PrimeControl(in);
    switch (which) {
        case 0: FuzzZorna(in); break;
        case 1: FuzzFoooo(in); break;
        case 2: FuzzFit(in); break;
        case 3: FuzzCheck(in); break;
        default: FuzzSwap(in); break;
    }
}

// One input: decoded, run and checked, under the scalar and the fastest kernels (once, in a build
// that reaches the public header only).
int RunDriversInput(const std::uint8_t* data, std::size_t size) {
    return RunDifferential(DriversInput, data, size);
}

}  // namespace
}  // namespace mvmix_fuzz
