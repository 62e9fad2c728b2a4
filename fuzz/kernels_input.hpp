// The inputs of the harness of the matrix kernels and the criteria: chola_, syminv_, gdet_, invrt_, criteria_.
// Decoding, calls and invariant checks, shared by the libFuzzer harness (fuzz_kernels.cpp), the corpus
// replay test and the identity tool; every includer has its own copy (internal linkage).
#pragma once
#include "fuzz_support.hpp"

namespace mvmix_fuzz {

namespace {

// A packed matrix of order m: arbitrary reals, or the packed upper triangle of a covariance-like matrix.
void FillPacked(Guarded<double>& a, std::int32_t m, Reader& in) {
    // Byte values 0 to 95 give arbitrary reals. The rest fill column by column, so for m = 2 the
    // order is (1,1), (1,2), (2,2). Diagonals run from 0 to 15.9375 and off-diagonals from -1 to 1
    // in steps of 1/8, so a singular or indefinite matrix is still possible.
    if (in.Byte() < 96) return FillReal(a, in);
    std::size_t pos = 0;
    for (std::int32_t c = 1; c <= m; ++c)
        for (std::int32_t r = 1; r <= c; ++r)
            a[pos++] =
                (r == c) ? static_cast<double>(in.Byte()) / 16.0 : static_cast<double>(in.Byte() % 17) / 8.0 - 1.0;
}

double Eta(Reader& in) {
    const std::uint8_t b = in.Byte();
    // Half of the byte values give a small positive tolerance, from about 1e-6 (b = 0) to about
    // 1.28e-4 (b = 127); the others allow any value that Real() yields.
    if (b < 128) return 9.999999974752427e-07 * (1.0 + static_cast<double>(b));
    return in.Real();
}

void FuzzChola(Reader& in, bool inverse) {
    const char* name = inverse ? "syminv_" : "chola_";
    const std::int32_t m = in.Extent();
    // m = 3 needs 6 elements. The guard keeps a negative m from turning into a huge unsigned size.
    const std::size_t packed = m > 0 ? static_cast<std::size_t>(m) * (m + 1) / 2 : 0;
    Guarded<double> a(packed), u(packed), r(Extent(m)), factor(packed);
    // The order of the reads is the input format: moving one changes how every later value of a
    // corpus entry decodes.
    FillPacked(a, m, in);
    FillReal(r, in);
    std::int32_t nullity = in.AnyInt(), ifault = in.AnyInt();
    double rmax = in.Real();
    const double eta = Eta(in);
    const std::int32_t nullity0 = nullity;
    const double rmax0 = rmax;
    // Snapshots must precede the call, as the checks below compare raw bytes with them.
    const auto a0 = a.Bytes(), u0 = u.Bytes(), r0 = r.Bytes(), f0 = factor.Bytes();
    if (inverse)
        syminv_(a.data(), &m, u.data(), r.data(), &nullity, &ifault, &rmax, factor.data(), &eta);
    else
        chola_(a.data(), &m, u.data(), &nullity, &ifault, &rmax, r.data(), &eta);
    Record(name)
        .Of("a", a)
        .Of("u", u)
        .Of("r", r)
        .Of("factor", factor)
        .Of("nullity", nullity)
        .Of("ifault", ifault)
        .Of("rmax", rmax);
    MVMIX_FUZZ_CHECK(name, a.Intact() && u.Intact() && r.Intact() && factor.Intact());
    MVMIX_FUZZ_CHECK(name, ifault == 0 || ifault == 1 || ifault == 2);
    MVMIX_FUZZ_CHECK(name, a.Same(a0));
    // chola_ is never passed factor, so it must keep its bytes.
    if (!inverse) MVMIX_FUZZ_CHECK(name, factor.Same(f0));
    if (m < 1) {
        MVMIX_FUZZ_CHECK(name, ifault == 1);
        // An order below 1 may set nothing but ifault. rmax is compared by bytes because == fails
        // for an unchanged NaN.
        MVMIX_FUZZ_CHECK(name, nullity == nullity0 && std::memcmp(&rmax, &rmax0, sizeof rmax) == 0);
        MVMIX_FUZZ_CHECK(name, u.Same(u0) && r.Same(r0) && factor.Same(f0));
    } else {
        MVMIX_FUZZ_CHECK(name, ifault != 1);
        if (ifault == 0) MVMIX_FUZZ_CHECK(name, nullity >= 0 && nullity <= m);
    }
}

void FuzzGdet(Reader& in, bool invrt) {
    const char* name = invrt ? "invrt_" : "gdet_";
    const std::int32_t p = in.Extent(), g = in.Extent();
    const std::int32_t ncov = in.Small(-1, 5);
    Guarded<double> sigma(Extent(g, p, p)), sigmainv(Extent(g, p, p)), dets(Extent(g));
    FillCovariances(sigma, g, p, in);
    FillReal(sigmainv, in);
    FillReal(dets, in);
    std::int32_t ier = in.AnyInt(), nullity = in.AnyInt();
    const std::int32_t ier0 = ier, nullity0 = nullity;
    // The control state is shared with the kernels, so it is captured along with the arrays.
    const auto s0 = sigma.Bytes(), si0 = sigmainv.Bytes(), d0 = dets.Bytes(), c0 = ControlBytes();
    if (invrt)
        invrt_(&p, &ncov, &g, sigma.data(), sigmainv.data(), dets.data(), &ier, &nullity);
    else
        gdet_(&p, &g, sigma.data(), sigmainv.data(), dets.data(), &ier, &nullity);
    Record(name)
        .Of("sigma", sigma)
        .Of("sigmainv", sigmainv)
        .Of("dets", dets)
        .Of("ier", ier)
        .Of("nullity", nullity);
    MVMIX_FUZZ_CHECK(name, sigma.Intact() && sigmainv.Intact() && dets.Intact());
    MVMIX_FUZZ_CHECK(name, ControlBytes() == c0);
    // Only invrt_ with ncov = 1 is allowed to write to sigma.
    if (!invrt || ncov != 1) MVMIX_FUZZ_CHECK(name, sigma.Same(s0));
    if (g <= 0) {
        MVMIX_FUZZ_CHECK(name, nullity == 0);
        // With no groups, invrt_ reports 1 but gdet_ leaves ier as it was. That may be any
        // integer, so the return below has to come before the status check.
        MVMIX_FUZZ_CHECK(name, invrt ? ier == 1 : ier == ier0);
        MVMIX_FUZZ_CHECK(name, sigmainv.Same(si0) && dets.Same(d0));
        return;
    }
    MVMIX_FUZZ_CHECK(name, ier == 0 || ier == 1 || ier == 2 || ier == 5);
    if (p < 1) {
        // Unlike the case without groups, which zeroes nullity, a dimension below 1 preserves it.
        MVMIX_FUZZ_CHECK(name, ier == 1 && nullity == nullity0);
        MVMIX_FUZZ_CHECK(name, sigmainv.Same(si0));
        if (!invrt || ncov != 1) MVMIX_FUZZ_CHECK(name, dets.Same(d0));
    }
    // The bound is one above the dimension: p = 3 admits a nullity of 4.
    if (ier == 0 || ier == 5) MVMIX_FUZZ_CHECK(name, nullity >= 0 && nullity <= p + 1);
}

void FuzzCriteria(Reader& in) {
    // These sizes can be any integers, negative ones included, since criteria_ takes scalars and
    // no array depends on them.
    const std::int32_t g = in.AnyInt(), n = in.AnyInt(), p = in.AnyInt(), ncov = in.Small(-1, 5);
    const double loglik = in.Real();
    // One real is read and all three outputs start from it.
    double aic = in.Real(), bic = aic, awe = aic;
    const auto c0 = ControlBytes();
    criteria_(&g, &loglik, &n, &p, &ncov, &aic, &bic, &awe);
    Record("criteria_").Of("aic", aic).Of("bic", bic).Of("awe", awe);
    MVMIX_FUZZ_CHECK("criteria_", ControlBytes() == c0);
    // The check runs one way: a NaN loglik must reach all three criteria, while a NaN result from
    // other inputs is accepted.
    if (std::isnan(loglik)) MVMIX_FUZZ_CHECK("criteria_", std::isnan(aic) && std::isnan(bic) && std::isnan(awe));
}

void KernelsInput(const std::uint8_t* data, std::size_t size) {
    Reader in(data, size);
    // The first byte picks the target, so 7 selects gdet_ (7 % 5 = 2).
    const std::uint8_t which = in.Byte() % 5;
    // Priming has to happen before the targets take their control snapshots, or it would count as
    // a change made by the kernel.
    PrimeControl(in);
    switch (which) {
        case 0: FuzzChola(in, false); break;
        case 1: FuzzChola(in, true); break;
        case 2: FuzzGdet(in, false); break;
        case 3: FuzzGdet(in, true); break;
        default: FuzzCriteria(in); break;
    }
}

// The matrix kernels and the criteria do not use the kernel tables: one run per input.
int RunKernelsInput(const std::uint8_t* data, std::size_t size) { return RunOnce(KernelsInput, data, size); }

}  // namespace
}  // namespace mvmix_fuzz
