// The inputs of the harness of mvfitfrom_, the fit from a start the caller gives (a grouping,
// posteriors or parameters), with and without a progress function that asks the call to stop.
// Differential, like the other harnesses: every input runs under the scalar kernels and under the
// fastest ones, and every recorded output must agree bit for bit.
// Decoding, calls and invariant checks, shared by the libFuzzer harness (fuzz_fitfrom.cpp) and the
// corpus replay test; every includer has its own copy (internal linkage). Its names differ from those
// of fit_input.hpp, which the replay test includes too.
#pragma once
#include "fuzz_support.hpp"

namespace mvmix_fuzz {

namespace {

bool FitFromStatus(std::int32_t ier) {
    switch (ier) {
        case MVMIX_FIT_OK:
        case MVMIX_FIT_WARN_FLOOR:
        case MVMIX_FIT_WARN_MSTEP:
        case MVMIX_FIT_BAD_ARGUMENT:
        case MVMIX_FIT_FINAL_FAILED:
        case MVMIX_FIT_FINAL_COLLAPSED:
        case MVMIX_FIT_CONSTANT_COLUMN:
        case MVMIX_FIT_DUPLICATE_COLUMN:
        case MVMIX_FIT_NONFINITE:
        case MVMIX_FIT_BAD_MODEL:
        case MVMIX_FIT_OUT_OF_RANGE:
        case MVMIX_FIT_INTERRUPTED: return true;
        default: return false;
    }
}

// The progress function of a run: counts its calls and asks to stop at call stop_at (0: never).
struct FromProgress {
    std::int32_t stop_at = 0, calls = 0, last_kind = 0, last_done = 0, last_total = 0;
    double last_loglik = 0.0;
};

int FromProgressFunction(std::int32_t kind, std::int32_t done, std::int32_t total, double loglik, void* data) {
    FromProgress& p = *static_cast<FromProgress*>(data);
    ++p.calls;
    p.last_kind = kind;
    p.last_done = done;
    p.last_total = total;
    p.last_loglik = loglik;
    return p.stop_at != 0 && p.calls >= p.stop_at ? 1 : 0;
}

// Option vectors: mostly zeros (the defaults), a few entries from the input; the final EM's limit
// mostly small (1 and 2 are the documented "posteriors only" and "one EM iteration").
void FillFromOptions(Guarded<std::int32_t>& iopt, Guarded<double>& ropt, Reader& in) {
    for (std::size_t k = 0; k < iopt.size(); ++k) iopt[k] = 0;
    for (std::size_t k = 0; k < ropt.size(); ++k) ropt[k] = 0.0;
    const int count = in.Byte() % 5;
    for (int i = 0; i < count; ++i) {
        const std::uint8_t b = in.Byte();
        if (b < 200) {
            const std::size_t k = b % MVMIX_NIOPT;
            iopt[k] = in.Byte() < 16 ? in.AnyInt() : in.Small(-1, 3);
        } else {
            ropt[b % MVMIX_NROPT] = in.Flag() ? in.Tolerance() : in.Real();
        }
    }
    if (iopt[MVMIX_IOPT_MAX_ITER - 1] == 0 && in.Flag()) iopt[MVMIX_IOPT_MAX_ITER - 1] = in.Small(1, 40);
}

// Posteriors: mostly tame non-negative values (zeros included), sometimes any double.
void FillFromPosteriors(Guarded<double>& tau, Reader& in) {
    for (std::size_t i = 0; i < tau.size(); ++i) {
        const std::uint8_t b = in.Byte();
        tau[i] = b < 40 ? 0.0 : b < 220 ? static_cast<double>(in.Byte()) / 64.0 : in.Real();
    }
}

void FuzzFitFrom(Reader& in) {
    const char* name = "mvfitfrom_";
    const std::int32_t g = in.Extent(), ncov = in.Flag() ? in.Small(1, 16) : in.AnyInt();
    const std::int32_t kind = in.Byte() < 240 ? in.Small(1, 3) : in.AnyInt();
    const std::int32_t n = in.Extent(), p = in.Extent();
    Guarded<double> x(Extent(n, p)), wt(Extent(n)), dof(Extent(g)), ropt(MVMIX_NROPT), tau0(Extent(n, g)),
        mu0(Extent(g, p)), sigma0(Extent(g, p, p)), prop0(Extent(g)), mu(Extent(g, p)), sigma(Extent(g, p, p)),
        prop(Extent(g)), tau(Extent(n, g)), rinfo(MVMIX_NRINFO);
    Guarded<std::int32_t> known(Extent(n)), iopt(MVMIX_NIOPT), label0(Extent(n)), label(Extent(n)),
        info(MVMIX_NINFO);
    FillMixed(x, in);
    for (std::size_t j = 0; j < wt.size(); ++j) wt[j] = in.Flag() ? 1.0 : in.Real();
    for (std::size_t j = 0; j < known.size(); ++j) known[j] = in.Flag() ? -1 : in.Label(g);
    for (std::size_t i = 0; i < dof.size(); ++i) dof[i] = in.Flag() ? 5.0 : in.Real();
    FillFromOptions(iopt, ropt, in);
    // The family's iterative M-steps are long on a few rows: the majorisations of EVE and VVE (10,
    // 11) run up to 20000 times in each M-step of the final fit (0.2 s for one on 6 rows, 10 s under
    // the sanitizers), the alternations of VEI, VEE and VEV up to 1000. Their final EM is kept to 1
    // E-step (the start's posteriors, no M-step of the model) and 3 for the other models of the
    // family, so that a run stays quick.
    std::int32_t& limit = iopt[MVMIX_IOPT_MAX_ITER - 1];
    const std::int32_t most = ncov == 10 || ncov == 11 ? 1 : 3;
    if (ncov >= 5 && ncov <= 16 && (limit == 0 || limit > most)) limit = most;
    // The start: the given kind's arrays from the input, the others too (they must not be read).
    FillLabels(label0, in, g);
    FillFromPosteriors(tau0, in);
    FillMixed(mu0, in);
    FillCovariances(sigma0, g, p, in);
    for (std::size_t i = 0; i < prop0.size(); ++i)
        prop0[i] = in.Flag() ? 1.0 / static_cast<double>(prop0.size()) : in.Real();
    const std::int32_t threads = in.Small(-1, 3);
    FromProgress progress;
    const bool watched = in.Byte() < 96;
    if (watched) progress.stop_at = in.Small(0, 12);
    double loglik = in.Real(), aic = loglik, bic = loglik;
    std::int32_t ier = in.AnyInt();
    const auto x0 = x.Bytes(), w0 = wt.Bytes(), k0 = known.Bytes(), d0 = dof.Bytes(), i0 = iopt.Bytes(),
               r0 = ropt.Bytes(), lab0 = label0.Bytes(), ta0 = tau0.Bytes(), m0 = mu0.Bytes(), s0 = sigma0.Bytes(),
               p0 = prop0.Bytes(), om = mu.Bytes(), os = sigma.Bytes(), op = prop.Bytes(), ot = tau.Bytes(),
               ol = label.Bytes(), c0 = ControlBytes();
    if (watched) mvsetprogress_(FromProgressFunction, &progress);
    mvfitfrom_(x.data(), &n, &p, &g, &ncov, wt.data(), known.data(), dof.data(), &threads, iopt.data(),
               ropt.data(), &kind, label0.data(), tau0.data(), mu0.data(), sigma0.data(), prop0.data(), mu.data(),
               sigma.data(), prop.data(), tau.data(), label.data(), &loglik, &aic, &bic, info.data(), rinfo.data(),
               &ier);
    if (watched) mvsetprogress_(nullptr, nullptr);
    MVMIX_FUZZ_CHECK(name, x.Intact() && wt.Intact() && known.Intact() && dof.Intact() && iopt.Intact() &&
                               ropt.Intact() && label0.Intact() && tau0.Intact() && mu0.Intact() &&
                               sigma0.Intact() && prop0.Intact() && mu.Intact() && sigma.Intact() &&
                               prop.Intact() && tau.Intact() && label.Intact() && info.Intact() && rinfo.Intact());
    MVMIX_FUZZ_CHECK(name, x.Same(x0) && wt.Same(w0) && known.Same(k0) && dof.Same(d0) && iopt.Same(i0) &&
                               ropt.Same(r0) && label0.Same(lab0) && tau0.Same(ta0) && mu0.Same(m0) &&
                               sigma0.Same(s0) && prop0.Same(p0));
    MVMIX_FUZZ_CHECK(name, ControlBytes() == c0);
    MVMIX_FUZZ_CHECK_STATUS(name, FitFromStatus(ier), ier, 0);
    // Only a progress function that asked to stop stops the call; one that never asks leaves the fit
    // as it is without one.
    if (ier == MVMIX_FIT_INTERRUPTED)
        MVMIX_FUZZ_CHECK(name, watched && progress.stop_at != 0 && progress.calls >= progress.stop_at);
    if (watched && progress.calls > 0)
        MVMIX_FUZZ_CHECK(name, progress.last_kind == MVMIX_PROGRESS_ITERATIONS && progress.last_done >= 1 &&
                                   progress.last_done <= progress.last_total);
    MVMIX_FUZZ_CHECK(name, info[MVMIX_INFO_STARTS - 1] == 0 && info[MVMIX_INFO_BEST - 1] == 0);
    if (ier > 0) {
        MVMIX_FUZZ_CHECK(name, std::isnan(loglik) && std::isnan(aic) && std::isnan(bic));
        // A final fit that failed or collapsed may have written its labels; no other failure writes
        // an output array, nor does an interrupted call.
        if (ier == MVMIX_FIT_FINAL_FAILED || ier == MVMIX_FIT_FINAL_COLLAPSED)
            MVMIX_FUZZ_CHECK(name, LabelsWithin(label, g) || label.Same(ol));
        else
            MVMIX_FUZZ_CHECK(name,
                             mu.Same(om) && sigma.Same(os) && prop.Same(op) && tau.Same(ot) && label.Same(ol));
    } else {
        MVMIX_FUZZ_CHECK(name, LabelsWithin(label, g) && std::isfinite(loglik));
        double sum = 0.0;
        for (std::size_t i = 0; i < prop.size(); ++i) {
            MVMIX_FUZZ_CHECK(name, std::isfinite(prop[i]) && prop[i] >= 0.0);
            sum += prop[i];
        }
        MVMIX_FUZZ_CHECK(name, g < 1 || std::fabs(sum - 1.0) < 1e-9);
    }
    std::int32_t room = 64, length = -1;
    Guarded<std::int32_t> counts(MVMIX_NOTE_KINDS), text(64);
    mvnotes_(counts.data(), text.data(), &room, &length);
    MVMIX_FUZZ_CHECK(name, counts.Intact() && text.Intact() && length >= 0);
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
        .Of("progress calls", progress.calls)
        .Of("progress loglik", progress.last_loglik)
        .Of("note counts", counts)
        .Of("note length", length);
}

void FitFromInput(const std::uint8_t* data, std::size_t size) {
    Reader in(data, size);
    PrimeControl(in);
    FuzzFitFrom(in);
}

// One input: decoded, run and checked, under the scalar and the fastest kernels (once, in a build
// that reaches the public header only).
int RunFitFromInput(const std::uint8_t* data, std::size_t size) {
    return RunDifferential(FitFromInput, data, size);
}

}  // namespace
}  // namespace mvmix_fuzz
