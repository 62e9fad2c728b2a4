// The inputs of the harness of the fitting workflow: mvfit_, mvpredict_, mvselect_, mvnotes_, mvdefaults_.
// Differential, like the steps, loop and drivers harnesses: every input runs under the scalar kernels
// and under the fastest ones, and every recorded output must agree bit for bit.
// Decoding, calls and invariant checks, shared by the libFuzzer harness (fuzz_fit.cpp), the corpus
// replay test and the identity tool; every includer has its own copy (internal linkage).
#pragma once
#include <algorithm>

#include "fuzz_support.hpp"

namespace mvmix_fuzz {

namespace {

// Turns one byte string into a call of the fit, predict or select routine and aborts when the call
// breaks a rule. The first byte picks the routine, the control block is primed next, and the
// arguments come from the same Reader, so the order of reads is the input format: changing it
// gives stored inputs another meaning. The three bodies share one path: fill guarded arrays,
// snapshot bytes, call, check, record. RunFitInput hands that path to RunDifferential, which
// compares the records of the two runs.
bool FitStatus(std::int32_t ier) {
    // mvfit_ and mvselect_ are both held to this set, and mvselect_ may also return
    // MVMIX_FIT_NO_MODEL; a code added here is accepted from both.
    return ier == 0 || ier == MVMIX_FIT_WARN_FLOOR || ier == MVMIX_FIT_WARN_MSTEP || ier == 1 ||
           (ier >= 101 && ier <= 106) || ier == MVMIX_FIT_OUT_OF_RANGE;
}

// Option vectors: mostly zeros (the defaults), with a few entries set from the input. The number of
// starts stays small so that a run is quick.
void FillOptions(Guarded<std::int32_t>& iopt, Guarded<double>& ropt, Reader& in) {
    for (std::size_t k = 0; k < iopt.size(); ++k) iopt[k] = 0;
    for (std::size_t k = 0; k < ropt.size(); ++k) ropt[k] = 0.0;
    // Between 0 and 4 entries are set; two of them may hit the same slot, and the later one wins.
    const int count = in.Byte() % 5;
    for (int i = 0; i < count; ++i) {
        const std::uint8_t b = in.Byte();
        if (b < 200) {
            // The MVMIX_IOPT_ constants count from 1 and k from 0, hence the - 1 in the
            // comparisons.
            const int k = b % MVMIX_NIOPT;
            iopt[static_cast<std::size_t>(k)] = k == MVMIX_IOPT_STARTS - 1 ? in.Small(-1, 6) : in.Small(-1, 3);
            // About one entry in sixteen becomes any integer. The starts slot is left out because
            // a huge count would make the run endless, but its byte is still read, since the test
            // on Byte() comes first.
            if (in.Byte() < 16 && k != MVMIX_IOPT_STARTS - 1) iopt[static_cast<std::size_t>(k)] = in.AnyInt();
        } else {
            const int k = b % MVMIX_NROPT;
            ropt[static_cast<std::size_t>(k)] = in.Flag() ? in.Tolerance() : in.Real();
        }
    }
    // Three starts instead of the default twenty: the same paths at a fraction of the time.
    if (iopt[MVMIX_IOPT_STARTS - 1] == 0) iopt[MVMIX_IOPT_STARTS - 1] = 3;
}

// The data arguments that mvfit_ and mvselect_ have in common. An extent of 0 or less is kept in n
// or p and passed on as it is, while the arrays sized by it are empty and their data() is null.
struct Data {
    // Must stay declared before the arrays: members are initialised in declaration order, so n and
    // p are read from the input, in that order, before they size x, wt and known.
    std::int32_t n, p;
    Guarded<double> x, wt;
    Guarded<std::int32_t> known;
    Data(Reader& in, std::int32_t g)
        : n(in.Extent()), p(in.Extent()), x(Extent(n, p)), wt(Extent(n)), known(Extent(n)) {
        FillMixed(x, in);
        // An odd byte gives weight 1. Once the input is used up Flag() is false and Real() gives
        // (0 - 64) / 8 = -8, so a truncated input has negative weights.
        for (std::size_t j = 0; j < wt.size(); ++j) wt[j] = in.Flag() ? 1.0 : in.Real();
        for (std::size_t j = 0; j < known.size(); ++j) known[j] = in.Flag() ? -1 : in.Label(g);
    }
};

void FuzzFitCall(Reader& in) {
    const char* name = "mvfit_";
    const std::int32_t g = in.Extent(), ncov = in.Flag() ? in.Small(1, 4) : in.AnyInt();
    Data d(in, g);
    // The output arrays are not filled, so they keep the sentinel bytes 0xCD. As a 32-bit label
    // that pattern is negative, so a label left unwritten by a successful fit fails LabelsWithin.
    Guarded<double> dof(Extent(g)), ropt(MVMIX_NROPT), mu(Extent(g, d.p)), sigma(Extent(g, d.p, d.p)),
        prop(Extent(g)), tau(Extent(d.n, g)), rinfo(MVMIX_NRINFO);
    Guarded<std::int32_t> iopt(MVMIX_NIOPT), label(Extent(d.n)), info(MVMIX_NINFO);
    for (std::size_t i = 0; i < dof.size(); ++i) dof[i] = in.Flag() ? 5.0 : in.Real();
    FillOptions(iopt, ropt, in);
    const std::int32_t seed = in.AnyInt(), threads = in.Small(-1, 3);
    double loglik = in.Real(), aic = loglik, bic = loglik;
    std::int32_t ier = in.AnyInt();
    // Taken after the last fill and right before the call; a fill moved below this line would look
    // like a write by the routine.
    const auto x0 = d.x.Bytes(), w0 = d.wt.Bytes(), k0 = d.known.Bytes(), d0 = dof.Bytes(), i0 = iopt.Bytes(),
               r0 = ropt.Bytes(), mu0 = mu.Bytes(), s0 = sigma.Bytes(), p0 = prop.Bytes(), t0 = tau.Bytes(),
               l0 = label.Bytes(), c0 = ControlBytes();
    mvfit_(d.x.data(), &d.n, &d.p, &g, &ncov, d.wt.data(), d.known.data(), dof.data(), &seed, &threads,
           iopt.data(), ropt.data(), mu.data(), sigma.data(), prop.data(), tau.data(), label.data(), &loglik, &aic,
           &bic, info.data(), rinfo.data(), &ier);
    MVMIX_FUZZ_CHECK(name, d.x.Intact() && d.wt.Intact() && d.known.Intact() && dof.Intact() && iopt.Intact() &&
                               ropt.Intact() && mu.Intact() && sigma.Intact() && prop.Intact() && tau.Intact() &&
                               label.Intact() && info.Intact() && rinfo.Intact());
    MVMIX_FUZZ_CHECK(name, d.x.Same(x0) && d.wt.Same(w0) && d.known.Same(k0) && dof.Same(d0) && iopt.Same(i0) &&
                               ropt.Same(r0));
    MVMIX_FUZZ_CHECK(name, ControlBytes() == c0);
    MVMIX_FUZZ_CHECK_STATUS(name, FitStatus(ier), ier, 0);
    if (ier > 0) MVMIX_FUZZ_CHECK(name, std::isnan(loglik) && std::isnan(aic) && std::isnan(bic));
    // A fit writes its arrays; a final fit that failed or collapsed may (when it ran at all); nothing
    // else writes them.
    if (ier <= 0)
        MVMIX_FUZZ_CHECK(name, LabelsWithin(label, g));
    else if (ier == MVMIX_FIT_FINAL_FAILED || ier == MVMIX_FIT_FINAL_COLLAPSED)
        MVMIX_FUZZ_CHECK(name, LabelsWithin(label, g) || label.Same(l0));
    else
        MVMIX_FUZZ_CHECK(name, mu.Same(mu0) && sigma.Same(s0) && prop.Same(p0) && tau.Same(t0) && label.Same(l0));
    // room has to match the 64 elements of text, as it is the only size mvnotes_ is given. The -1
    // makes a length that was never set fail the check below.
    std::int32_t room = 64, length = -1;
    Guarded<std::int32_t> counts(MVMIX_NOTE_KINDS), text(64);
    mvnotes_(counts.data(), text.data(), &room, &length);
    MVMIX_FUZZ_CHECK(name, counts.Intact() && text.Intact() && length >= 0);
    // The names and their order must be the same in both runs, because CompareRecords pairs
    // outputs by position. Elements the routine left alone are recorded as sentinels, so an
    // element written under one kernel set only shows up as a difference.
    Record(name)
        .Of("mu", mu)
        .Of("sigma", sigma)
        .Of("prop", prop)
        .Of("tau", tau)
        .Of("label", label)
        .Of("loglik", loglik)
        .Of("aic", aic)
        .Of("bic", bic)
        .Of("info", info)
        .Of("rinfo", rinfo)
        .Of("ier", ier)
        .Of("note counts", counts)
        .Of("note length", length);
}

// The model comes from the input instead of from a fit, so mvpredict_ also meets proportions that
// do not sum to 1, odd degrees of freedom and covariances that are not positive definite.
void FuzzPredict(Reader& in) {
    const char* name = "mvpredict_";
    const std::int32_t g = in.Extent(), n = in.Extent(), p = in.Extent(), threads = in.Small(-1, 3);
    Guarded<double> x(Extent(n, p)), mu(Extent(g, p)), sigma(Extent(g, p, p)), prop(Extent(g)), dof(Extent(g)),
        tau(Extent(n, g)), logdens(Extent(n)), rinfo(MVMIX_NRINFO);
    Guarded<std::int32_t> iopt(MVMIX_NIOPT), label(Extent(n)), info(MVMIX_NINFO);
    FillMixed(x, in);
    FillMixed(mu, in);
    FillCovariances(sigma, g, p, in);
    // With g = 4 an odd byte gives 0.25, so a run of odd bytes makes proportions that sum to 1.
    for (std::size_t i = 0; i < prop.size(); ++i)
        prop[i] = in.Flag() ? 1.0 / static_cast<double>(prop.size()) : in.Real();
    for (std::size_t i = 0; i < dof.size(); ++i) dof[i] = in.Flag() ? 5.0 : in.Real();
    // One option in eight is set, from -1 to 2. Past the end of the input Byte() is 0, which is
    // below 32, so the remaining options become -1, not 0.
    for (std::size_t k = 0; k < iopt.size(); ++k) iopt[k] = in.Byte() < 32 ? in.Small(-1, 2) : 0;
    double loglik = in.Real();
    std::int32_t ier = in.AnyInt();
    // The positions 0 to 5 are used as indices in the check after the call; keep the two lists in
    // step.
    const auto in0 = std::vector<std::vector<unsigned char>>{x.Bytes(),    mu.Bytes(),  sigma.Bytes(),
                                                             prop.Bytes(), dof.Bytes(), iopt.Bytes()};
    const auto t0 = tau.Bytes(), l0 = label.Bytes(), d0 = logdens.Bytes(), c0 = ControlBytes();
    mvpredict_(x.data(), &n, &p, &g, mu.data(), sigma.data(), prop.data(), dof.data(), &threads, iopt.data(),
               tau.data(), label.data(), logdens.data(), &loglik, info.data(), rinfo.data(), &ier);
    MVMIX_FUZZ_CHECK(name, x.Intact() && mu.Intact() && sigma.Intact() && prop.Intact() && dof.Intact() &&
                               iopt.Intact() && tau.Intact() && label.Intact() && logdens.Intact() &&
                               info.Intact() && rinfo.Intact());
    MVMIX_FUZZ_CHECK(name, x.Same(in0[0]) && mu.Same(in0[1]) && sigma.Same(in0[2]) && prop.Same(in0[3]) &&
                               dof.Same(in0[4]) && iopt.Same(in0[5]));
    MVMIX_FUZZ_CHECK(name, ControlBytes() == c0);
    MVMIX_FUZZ_CHECK_STATUS(name,
                            ier == 0 || ier == MVMIX_FIT_WARN_FLOOR || ier == 1 || ier == MVMIX_FIT_NONFINITE ||
                                ier == MVMIX_FIT_BAD_MODEL || ier == MVMIX_FIT_OUT_OF_RANGE,
                            ier, 0);
    if (ier > 0) {
        // Stricter than for mvfit_: no failure status may leave a changed posterior, label or
        // density behind.
        MVMIX_FUZZ_CHECK(name, std::isnan(loglik) && tau.Same(t0) && label.Same(l0) && logdens.Same(d0));
    } else {
        MVMIX_FUZZ_CHECK(name, LabelsWithin(label, g));
    }
    Record(name)
        .Of("tau", tau)
        .Of("label", label)
        .Of("logdens", logdens)
        .Of("loglik", loglik)
        .Of("info", info)
        .Of("rinfo", rinfo)
        .Of("ier", ier);
}

void FuzzSelect(Reader& in) {
    const char* name = "mvselect_";
    // At most 3 by 3 = 9 cells, since the cost of a run grows with the grid.
    const std::int32_t ng = in.Small(-1, 3), nncov = in.Small(-1, 3);
    Guarded<std::int32_t> gs(Extent(ng)), ncovs(Extent(nncov));
    // Stays 0 when the list is empty or holds no positive size; the arrays sized by it are then
    // empty.
    std::int32_t gmax = 0;
    for (std::size_t i = 0; i < gs.size(); ++i) {
        gs[i] = in.Flag() ? in.Small(1, 3) : in.Extent();
        gmax = std::max(gmax, gs[i]);
    }
    for (std::size_t j = 0; j < ncovs.size(); ++j) ncovs[j] = in.Flag() ? in.Small(1, 4) : in.AnyInt();
    // Known labels are drawn for the largest size, so they can exceed a smaller one in the grid:
    // with sizes 2 and 5, a known label of 4 does not fit the first.
    Data d(in, gmax);
    // Extent gives 0 when either count is not positive, so -1 by -1 makes no cells, where a plain
    // product would make one.
    const std::size_t cells = Extent(ng, nncov);
    // Sized for the largest g because any cell of the grid may win.
    Guarded<double> dof(Extent(gmax)), ropt(MVMIX_NROPT), bictab(cells), lltab(cells), mu(Extent(gmax, d.p)),
        sigma(Extent(gmax, d.p, d.p)), prop(Extent(gmax)), tau(Extent(d.n, gmax)), rinfo(MVMIX_NRINFO);
    Guarded<std::int32_t> iopt(MVMIX_NIOPT), sttab(cells), label(Extent(d.n)), info(MVMIX_NINFO);
    for (std::size_t i = 0; i < dof.size(); ++i) dof[i] = in.Flag() ? 5.0 : in.Real();
    FillOptions(iopt, ropt, in);
    // A few starts: the grid fits every cell.
    iopt[MVMIX_IOPT_STARTS - 1] = in.Small(1, 4);
    const std::int32_t seed = in.AnyInt(), threads = in.Small(-1, 2);
    // -5 is neither a valid index nor the 0 expected on failure, so an index the routine forgets
    // to set is caught either way.
    std::int32_t ib = -5, jb = -5, ier = in.AnyInt();
    double loglik = in.Real(), aic = loglik, bic = loglik;
    const auto c0 = ControlBytes(), x0 = d.x.Bytes();
    mvselect_(d.x.data(), &d.n, &d.p, gs.data(), &ng, ncovs.data(), &nncov, d.wt.data(), d.known.data(),
              dof.data(), &seed, &threads, iopt.data(), ropt.data(), bictab.data(), lltab.data(), sttab.data(),
              &ib, &jb, mu.data(), sigma.data(), prop.data(), tau.data(), label.data(), &loglik, &aic, &bic,
              info.data(), rinfo.data(), &ier);
    MVMIX_FUZZ_CHECK(name, d.x.Intact() && d.wt.Intact() && d.known.Intact() && gs.Intact() && ncovs.Intact() &&
                               dof.Intact() && iopt.Intact() && ropt.Intact() && bictab.Intact() &&
                               lltab.Intact() && sttab.Intact() && mu.Intact() && sigma.Intact() &&
                               prop.Intact() && tau.Intact() && label.Intact() && info.Intact() && rinfo.Intact());
    MVMIX_FUZZ_CHECK(name, d.x.Same(x0) && ControlBytes() == c0);
    MVMIX_FUZZ_CHECK_STATUS(name, FitStatus(ier) || ier == MVMIX_FIT_NO_MODEL, ier, 0);
    if (ier <= 0) {
        // Has to come before the label check, which uses ib - 1 as an index into gs; a failed
        // check aborts, so the index is in range there.
        MVMIX_FUZZ_CHECK(name, ib >= 1 && ib <= ng && jb >= 1 && jb <= nncov);
        // The bound is the size of the winning model, not gmax: with sizes 2 and 5 and ib = 1, a
        // label of 3 is an error.
        MVMIX_FUZZ_CHECK(name, LabelsWithin(label, gs[static_cast<std::size_t>(ib - 1)]));
    } else {
        MVMIX_FUZZ_CHECK(name, ib == 0 && jb == 0 && std::isnan(loglik));
    }
    Record(name)
        .Of("bictab", bictab)
        .Of("lltab", lltab)
        .Of("sttab", sttab)
        .Of("ibest", ib)
        .Of("jbest", jb)
        .Of("mu", mu)
        .Of("sigma", sigma)
        .Of("prop", prop)
        .Of("tau", tau)
        .Of("label", label)
        .Of("loglik", loglik)
        .Of("info", info)
        .Of("rinfo", rinfo)
        .Of("ier", ier);
}

void FitInput(const std::uint8_t* data, std::size_t size) {
    Reader in(data, size);
    // A first byte of 7 gives 7 % 3 = 1, the predict case. A new case changes the modulus and so
    // sends stored inputs to other routines.
    const std::uint8_t which = in.Byte() % 3;
    // Resets the global control block, so the second run of an input does not start from what the
    // first left there. It must precede the bodies, which snapshot the block.
    PrimeControl(in);
    switch (which) {
        case 0: FuzzFitCall(in); break;
        case 1: FuzzPredict(in); break;
        default: FuzzSelect(in); break;
    }
    // Runs after whichever body was chosen, on fresh arrays of exactly the documented sizes, so a
    // write past either end reaches a guard.
    Guarded<std::int32_t> iopt(MVMIX_NIOPT);
    Guarded<double> ropt(MVMIX_NROPT);
    mvdefaults_(iopt.data(), ropt.data());
    MVMIX_FUZZ_CHECK("mvdefaults_", iopt.Intact() && ropt.Intact());
}

// One input: decoded, run and checked, under the scalar and the fastest kernels (once, in a build
// that reaches the public header only).
int RunFitInput(const std::uint8_t* data, std::size_t size) { return RunDifferential(FitInput, data, size); }

}  // namespace
}  // namespace mvmix_fuzz
