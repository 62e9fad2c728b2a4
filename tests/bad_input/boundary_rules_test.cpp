// Rules that hold for every call whatever the arguments: the host's floating-point environment is left
// as it was, and two identical calls give bit-identical outputs.
#include <cfenv>
#include <cmath>
#include <functional>

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include "support/hardening_support.hpp"

using namespace hardening_test;

namespace {

// The control part of the floating-point environment: rounding mode and enabled traps, and on x86-64
// the SSE control bits (flush-to-zero, denormals-are-zero, masks, rounding) and the x87 control word.
struct FpControl {
    int round = 0, traps = 0;
    // Both stay 0 where __x86_64__ is not defined, so operator== then effectively compares only
    // the rounding mode and the traps.
    unsigned sse = 0, x87 = 0;
    static FpControl Now() {
        FpControl c;
        c.round = std::fegetround();
        c.traps = fegetexcept();
#if defined(__x86_64__)
        // Bits 0 to 5 record exceptions that have occurred, not settings. NaN and overflow
        // arithmetic in the workload can set them, and without the mask that alone would make the
        // two snapshots differ.
        c.sse = _mm_getcsr() & ~0x3Fu;  // without the sticky status flags
        unsigned short cw = 0;
        // The control word holds no exception flags, so it needs no mask. volatile keeps the
        // compiler from dropping or merging the reads made on either side of the workload.
        __asm__ volatile("fnstcw %0" : "=m"(cw));
        c.x87 = cw;
#endif
        return c;
    }
    bool operator==(const FpControl& o) const {
        return round == o.round && traps == o.traps && sse == o.sse && x87 == o.x87;
    }
};

// Calls that meet NaN, infinities, zero divisors, overflow and failing inversions.
void NonFiniteWorkload() {
    reset_control();
    slot(MVMIX_SLOT_UNIT) = -1;
    {
        Problem P(8, 2, 2);
        P.x[0] = kNaN;
        // Finite, but its square exceeds the largest double (about 1.8e308), so overflow can arise
        // from a finite input too, not just from the NaN and infinity beside it.
        P.x[1] = 1e308;
        P.x[2] = -kInf;
        Problem Out(8, 2, 2);
        const std::int32_t fixnull = 0;
        double aic, bic, loglik;
        zorna_(P.x.data(), &P.n, &P.p, &P.g, P.mu.data(), P.sigma.data(), P.prop.data(), &fixnull, &aic, &bic,
               &loglik, Out.mu.data(), Out.sigma.data(), Out.prop.data(), Out.label.data(), Out.tau.data());
    }
    {
        const std::int32_t p = 2, g = 1;
        Exact<double> sigma{kNaN, 1e308, 1e308, kInf}, sigmainv(4), dets(1);
        std::int32_t ier = 0, nullity = 0;
        gdet_(&p, &g, sigma.data(), sigmainv.data(), dets.data(), &ier, &nullity);
    }
    {
        const std::int32_t g = 2, n = 0, p = 2, ncov = 2;
        const double loglik = -kInf;
        double aic, bic, awe;
        criteria_(&g, &loglik, &n, &p, &ncov, &aic, &bic, &awe);
    }
    {
        Problem P(8, 2, 2);
        P.wt = Exact<double>::Filled(8, 0.5);
        const std::int32_t ncov = 1, fixnull = 0;
        std::int32_t ier = 0;
        // The call is told 4 rows although the arrays are sized for 8, so this local n is passed
        // instead of P.n.
        const std::int32_t n = 4;
        estimates_(&n, &P.p, &P.g, P.x.data(), P.label.data(), P.wt.data(), &ncov, P.mu.data(), P.sigmainv.data(),
                   P.sigma.data(), P.dets.data(), P.prop.data(), P.known.data(), &ier, &fixnull);
    }
    {
        // 0, -1 and -5 are poles of the gamma function, -4.5 lies between two poles, and 1e-320 is
        // subnormal (below about 2.2e-308), the kind of value that flush-to-zero would change. The
        // results are discarded because only the environment is checked.
        const double xs[] = {0.0, -1.0, -4.5, -5.0, 1e-320, kInf, kNaN};
        for (double x : xs) (void)gammln_(&x);
    }
    reset_control();
}

TEST(BoundaryRules, FloatingPointEnvironmentIsLeftAsItWas) {
    for (int mode : {FE_TONEAREST, FE_UPWARD, FE_TOWARDZERO}) {
        SCOPED_TRACE("rounding mode " + std::to_string(mode));
        ASSERT_EQ(std::fesetround(mode), 0);
        // Taken after fesetround so that the snapshot holds the mode under test; a routine that
        // resets the mode to nearest then shows up in the upward and toward-zero passes.
        const FpControl before = FpControl::Now();
        NonFiniteWorkload();
        const FpControl after = FpControl::Now();
        // Comes after the second snapshot, which must still see the mode the workload left, and
        // before the check, so that the failure text and later code run in the default mode.
        std::fesetround(FE_TONEAREST);
        EXPECT_TRUE(before == after) << "round " << before.round << "->" << after.round << ", traps "
                                     << before.traps << "->" << after.traps << ", mxcsr " << std::hex << before.sse
                                     << "->" << after.sse << ", x87 " << before.x87 << "->" << after.x87;
    }
}

// Byte images of every output of one call.
using Image = std::vector<std::vector<unsigned char>>;
// Comparing raw bytes is stricter than comparing doubles: +0 and -0 differ, while two NaNs with
// the same bits agree. The bytes are copied, so the image outlives the arrays it was taken from.
template <class T>
void Append(Image& img, const Exact<T>& a) {
    const auto* b = reinterpret_cast<const unsigned char*>(a.data());
    img.emplace_back(b, b + a.bytes());
}
template <class T>
void AppendScalar(Image& img, const T& v) {
    const auto* b = reinterpret_cast<const unsigned char*>(&v);
    img.emplace_back(b, b + sizeof v);
}

// Builds its inputs anew on each call, so the second run cannot see what the first one wrote.
// Entries follow the order appended: in a failure message output 1 is aic, 4 is mu and 9 is the
// control array.
Image ZornaImage() {
    reset_control();
    Problem In(40, 3, 3);
    Problem Out(40, 3, 3);
    const std::int32_t fixnull = 0;
    double aic = 0, bic = 0, loglik = 0;
    zorna_(In.x.data(), &In.n, &In.p, &In.g, In.mu.data(), In.sigma.data(), In.prop.data(), &fixnull, &aic, &bic,
           &loglik, Out.mu.data(), Out.sigma.data(), Out.prop.data(), Out.label.data(), Out.tau.data());
    Image img;
    AppendScalar(img, aic);
    AppendScalar(img, bic);
    AppendScalar(img, loglik);
    Append(img, Out.mu);
    Append(img, Out.sigma);
    Append(img, Out.prop);
    Append(img, Out.label);
    Append(img, Out.tau);
    // The control slots are global state that zorna_ may change, so the values it leaves in all 44
    // are compared like any other output.
    img.emplace_back(reinterpret_cast<unsigned char*>(store2_), reinterpret_cast<unsigned char*>(store2_ + 44));
    return img;
}

// loop_ updates the parameters, tau and label in place, so the arrays of P serve as both input and
// output and P must be rebuilt for each run.
Image LoopImage() {
    reset_control();
    slot(MVMIX_SLOT_UNIT) = -1;
    slot(MVMIX_SLOT_T) = 1;
    slot(MVMIX_SLOT_AITKEN) = -1;
    Problem P(40, 3, 3);
    const std::int32_t ncov = 4, fixnull = 1;
    std::int32_t ier = 0;
    double loglik = 0;
    loop_(&P.n, &P.p, &P.g, P.x.data(), P.mu.data(), P.sigmainv.data(), P.sigma.data(), P.dets.data(),
          P.prop.data(), &ncov, &ier, &loglik, P.label.data(), P.wt.data(), P.tau.data(), P.dof.data(),
          P.known.data(), P.tolrec.data(), &fixnull);
    Image img;
    AppendScalar(img, ier);
    AppendScalar(img, loglik);
    for (const Exact<double>* a : {&P.mu, &P.sigmainv, &P.sigma, &P.dets, &P.prop, &P.tau, &P.dof})
        Append(img, *a);
    Append(img, P.label);
    return img;
}

// Runs two starts in sequence, as a host would: llstart, startflag, llbest, havebest and Best
// carry over from the first to the second, so the image also covers what is kept between starts.
Image FitImage() {
    reset_control();
    slot(MVMIX_SLOT_UNIT) = -1;
    Problem P(40, 3, 3);
    Problem Best(40, 3, 3);
    Exact<double> llstart(2), startflag = Exact<double>::Filled(2, 0.0);
    double llbest = 0.0, havebest = -1.0;
    std::int32_t ier = 0;
    for (std::int32_t istart = 1; istart <= 2; ++istart) {
        // Two starting groupings: blocks, then alternating labels.
        for (std::int32_t j = 0; j < 40; ++j) P.label[j] = istart == 1 ? P.label[j] : 1 + j % 3;
        const std::int32_t ncov = 2, nstart = 2, fixnull = 0;
        // A copy is passed through the non-const pointer, so the loop counter cannot be changed by
        // the call.
        std::int32_t is = istart;
        ier = 0;
        fit_(&P.n, &P.p, &P.g, &ncov, P.x.data(), P.wt.data(), P.dof.data(), Best.dof.data(), P.known.data(),
             P.label.data(), Best.tau.data(), llstart.data(), &llbest, &is, &nstart, P.tolrec.data(), P.tau.data(),
             startflag.data(), &havebest, &ier, &fixnull);
    }
    Image img;
    AppendScalar(img, ier);
    AppendScalar(img, llbest);
    AppendScalar(img, havebest);
    for (const Exact<double>* a : {&llstart, &startflag, &P.tau, &Best.tau, &Best.dof}) Append(img, *a);
    Append(img, P.label);
    return img;
}

TEST(BoundaryRules, IdenticalCallsGiveBitIdenticalOutputs) {
    ScopedWorkDir dir;
    const std::pair<const char*, std::function<Image()>> calls[] = {{"zorna_", ZornaImage},
                                                                    {"loop_", LoopImage},
                                                                    {"fit_", FitImage}};
    for (std::int32_t threads : {1, 4}) {
        setthreads_(&threads);
        for (const auto& [name, call] : calls) {
            SCOPED_TRACE(std::string(name) + ", " + std::to_string(threads) + " thread(s)");
            // The two runs compared share a thread count. Results for 1 thread are not compared
            // with those for 4.
            const Image a = call();
            const Image b = call();
            // Stops before the loop below could index past the end of a shorter image.
            ASSERT_EQ(a.size(), b.size());
            for (std::size_t k = 0; k < a.size(); ++k)
                EXPECT_TRUE(a[k] == b[k]) << "output " << (k + 1) << " differs";
        }
    }
    // The thread count outlives the call that sets it, so it is put back to 1 for later tests.
    const std::int32_t one = 1;
    setthreads_(&one);
    reset_control();
}

}  // namespace
