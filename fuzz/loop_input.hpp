// The inputs of the harness of the EM loop and the fit runner: loop_, nmm_.
// Differential: every input runs under the scalar and the fastest kernels, with the same outputs.
// Decoding, calls and invariant checks, shared by the libFuzzer harness (fuzz_loop.cpp), the corpus
// replay test and the identity tool; every includer has its own copy (internal linkage).
#pragma once
#include "fuzz_support.hpp"

namespace mvmix_fuzz {

namespace {

struct Fit {
    std::int32_t n, p, g;
    Guarded<double> x, mu, sigmainv, sigma, dets, prop, wt, tau, dof, tolrec;
    Guarded<std::int32_t> label, known;

    explicit Fit(Reader& in)
        : n(in.Extent()), p(in.Extent()), g(in.Extent()), x(Extent(n, p)), mu(Extent(g, p)),
          sigmainv(Extent(g, p, p)), sigma(Extent(g, p, p)), dets(Extent(g)), prop(Extent(g)), wt(Extent(n)),
          tau(Extent(n, g)), dof(Extent(g)), tolrec(4), label(Extent(n)), known(Extent(n)) {
        FillMixed(x, in);
        FillMixed(mu, in);
        FillCovariances(sigma, g, p, in);
        if (in.Byte() < 200) {
            // Consistent inverses and determinants, as a host would prepare them.
            std::int32_t ier = 0, nullity = 0;
            gdet_(&p, &g, sigma.data(), sigmainv.data(), dets.data(), &ier, &nullity);
            for (std::size_t i = 0; i < dets.size(); ++i)
                if (in.Byte() < 8) dets[i] = in.Real();
        } else {
            FillReal(sigmainv, in);
            FillReal(dets, in);
        }
        if (in.Byte() < 200)
            for (std::size_t i = 0; i < prop.size(); ++i) prop[i] = 1.0 / static_cast<double>(prop.size());
        else
            FillReal(prop, in);
        if (in.Byte() < 200)
            for (std::size_t i = 0; i < wt.size(); ++i) wt[i] = 1.0;
        else
            FillReal(wt, in);
        FillReal(tau, in);
        for (std::size_t i = 0; i < dof.size(); ++i) dof[i] = in.Flag() ? 3.0 + in.Byte() : in.Real();
        tolrec[0] = in.Tolerance();
        tolrec[1] = in.Limit();
        tolrec[2] = in.Tolerance();
        tolrec[3] = in.Limit();
        FillLabels(label, in, g);
        for (std::size_t i = 0; i < known.size(); ++i) known[i] = in.Flag() ? -1 : in.Label(g);
    }
    bool Intact() {
        return x.Intact() && mu.Intact() && sigmainv.Intact() && sigma.Intact() && dets.Intact() &&
               prop.Intact() && wt.Intact() && tau.Intact() && dof.Intact() && tolrec.Intact() && label.Intact() &&
               known.Intact();
    }
    std::vector<std::vector<unsigned char>> Outputs() const {
        return {mu.Bytes(),   sigmainv.Bytes(), sigma.Bytes(), dets.Bytes(),
                prop.Bytes(), tau.Bytes(),      dof.Bytes(),   label.Bytes()};
    }
    std::vector<std::vector<unsigned char>> Inputs() const {
        return {x.Bytes(), wt.Bytes(), tolrec.Bytes(), known.Bytes()};
    }
    void RecordArrays(Record& r) const {
        r.Of("x", x)
            .Of("mu", mu)
            .Of("sigmainv", sigmainv)
            .Of("sigma", sigma)
            .Of("dets", dets)
            .Of("prop", prop)
            .Of("wt", wt)
            .Of("tau", tau)
            .Of("dof", dof)
            .Of("tolrec", tolrec)
            .Of("label", label)
            .Of("known", known);
    }
};

void FuzzLoop(Reader& in) {
    const char* name = "loop_";
    Fit f(in);
    const std::int32_t ncov = in.Flag() ? in.Small(1, 4) : in.AnyInt();
    const std::int32_t fixnull = in.Small(0, 2);
    std::int32_t ier = in.Byte() < 224 ? 0 : in.AnyInt();
    const std::int32_t ier0 = ier;
    double loglik = in.Real();
    const auto in0 = f.Inputs(), out0 = f.Outputs();
    const auto c0 = ControlBytes();
    const double ll0 = loglik;
    loop_(&f.n, &f.p, &f.g, f.x.data(), f.mu.data(), f.sigmainv.data(), f.sigma.data(), f.dets.data(),
          f.prop.data(), &ncov, &ier, &loglik, f.label.data(), f.wt.data(), f.tau.data(), f.dof.data(),
          f.known.data(), f.tolrec.data(), &fixnull);
    {
        Record r(name);
        f.RecordArrays(r);
        r.Of("ier", ier).Of("loglik", loglik);
    }
    MVMIX_FUZZ_CHECK(name, f.Intact());
    MVMIX_FUZZ_CHECK(name, f.Inputs() == in0);
    if (f.g <= 0) {
        MVMIX_FUZZ_CHECK(name, ier == 1 && f.Outputs() == out0 && ControlBytes() == c0);
        MVMIX_FUZZ_CHECK(name, std::memcmp(&loglik, &ll0, sizeof ll0) == 0);
        return;
    }
    // -111 is replaced by 0 when the iterations end; only the final pass's E-step can leave it, when
    // the M-step after it inverts nothing (a structure code outside 1..4).
    const bool final_pass_warning = ier == -111 && FinalPassWithoutInversion(c0, ncov);
    MVMIX_FUZZ_CHECK_STATUS(name,
                            (DocumentedStatus(ier) && ier != -111 && ier != 21) || (ier == ier0 && ier != -111) ||
                                final_pass_warning,
                            ier, ier0);
    MVMIX_FUZZ_CHECK(name, LabelsWithin(f.label, f.g));
    // Only store2_(12) may change, and only to 0 or 1.
    auto c1 = ControlBytes();
    std::int32_t s12;
    std::memcpy(&s12, c1.data() + 4 * (MVMIX_SLOT_PARTIAL - 1), 4);
    std::int32_t s12_0;
    std::memcpy(&s12_0, c0.data() + 4 * (MVMIX_SLOT_PARTIAL - 1), 4);
    MVMIX_FUZZ_CHECK(name, s12 == s12_0 || s12 == 0 || s12 == 1);
    std::memcpy(c1.data() + 4 * (MVMIX_SLOT_PARTIAL - 1), &s12_0, 4);
    MVMIX_FUZZ_CHECK(name, c1 == c0);
}

void FuzzNmm(Reader& in) {
    const char* name = "nmm_";
    Fit f(in);
    std::int32_t ncov = in.Flag() ? in.Small(1, 4) : in.AnyInt();
    const std::int32_t ncov0 = ncov;
    const std::int32_t fixnull = in.Small(0, 2);
    std::int32_t ier = in.AnyInt();
    double loglik = in.Real();
    const auto in0 = f.Inputs(), out0 = f.Outputs();
    const auto c0 = ControlBytes();
    nmm_(&f.n, &f.p, &f.g, &ncov, f.label.data(), f.tau.data(), f.x.data(), f.wt.data(), &loglik, f.dets.data(),
         f.sigmainv.data(), f.tolrec.data(), f.mu.data(), f.sigma.data(), f.prop.data(), f.dof.data(),
         f.known.data(), nullptr, &ier, &fixnull);
    {
        Record r(name);
        f.RecordArrays(r);
        r.Of("ncov", ncov).Of("ier", ier).Of("loglik", loglik);
    }
    MVMIX_FUZZ_CHECK(name, f.Intact());
    MVMIX_FUZZ_CHECK(name, f.Inputs() == in0);
    MVMIX_FUZZ_CHECK(name, ncov == ncov0);
    if (f.g <= 0) {
        MVMIX_FUZZ_CHECK(name, ier == 1 && f.Outputs() == out0 && ControlBytes() == c0);
        return;
    }
    MVMIX_FUZZ_CHECK_STATUS(name, DocumentedStatus(ier) && (ier != -111 || FinalPassWithoutInversion(c0, ncov)),
                            ier, 0);
    MVMIX_FUZZ_CHECK(name, LabelsWithin(f.label, f.g));
}

void LoopInput(const std::uint8_t* data, std::size_t size) {
    Reader in(data, size);
    const std::uint8_t which = in.Byte() % 2;
    PrimeControl(in);
    if (which == 0)
        FuzzLoop(in);
    else
        FuzzNmm(in);
}

// One input: decoded, run and checked, under the scalar and the fastest kernels (once, in a build
// that reaches the public header only).
int RunLoopInput(const std::uint8_t* data, std::size_t size) { return RunDifferential(LoopInput, data, size); }

}  // namespace
}  // namespace mvmix_fuzz
