// identity_digest: runs every exported routine of one libmvmix.so over the benchmark workloads and
// over the fuzz corpora, and writes a digest of every output. Two libraries give the same results bit
// for bit when their digest files are the same (tools/identity/compare.sh compares them).
//
//   identity_digest LIBRARY SOURCE_DIR OUTPUT [--quick]
//
// LIBRARY is loaded with dlopen and reached only through mvmix.h; SOURCE_DIR is the source tree
// (fuzz/corpus/, fuzz/crashes/). --quick divides every workload's n by 20.
//
// Corpus inputs are decoded and checked by the fuzz harnesses' own decoders (fuzz/*_input.hpp), run
// once each. Workloads are W1..W5 of bench/bench_data.hpp from their common start. Every call's outputs are recorded whole:
// the control block, every array argument, every scalar output, and the message records.
//
// Output: one line per output, tab-separated: case, output, size in bytes, a 64-bit digest of the
// bytes, a second digest in which every NaN double (and every -NAN of message text) is replaced by
// one canonical NaN, so a comparison can tell differences of NaN sign and payload from others, and
// the value of a scalar output (an int32 or a double; "-" for arrays).
#include "public_api.hpp"  // first: the routines of the loaded library under their own names

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// The harnesses' decoders and checks, reaching the library through mvmix.h only.
#define MVMIX_FUZZ_PUBLIC_ONLY 1
#include "drivers_input.hpp"
#include "fit_input.hpp"
#include "kernels_input.hpp"
#include "loop_input.hpp"
#include "steps_input.hpp"

#include "bench_data.hpp"

namespace mvmix_identity {

using mvmix_fuzz::Output;
using mvmix_fuzz::Outputs;
using mvmix_fuzz::Record;

// ---- Digests ---------------------------------------------------------------------------------------

// FNV-1a over the bytes, then a final mix.
class Digest {
public:
    // The state carries over between calls, so bytes added in several pieces give the same digest
    // as the same bytes added at once. The multiplication wraps modulo 2^64, which unsigned
    // arithmetic defines.
    void Add(const unsigned char* p, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) h_ = (h_ ^ p[i]) * 0x100000001b3ull;
    }
    // Mixes a copy of the state, so more bytes can still be added afterwards. Each step, a right
    // shift xored in or a product with an odd constant, can be undone modulo 2^64, so the mix
    // brings in no collisions of its own.
    std::uint64_t Value() const {
        std::uint64_t z = h_;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }

private:
    // The starting value is not zero, so an output of no bytes still gets a digest other than
    // zero.
    std::uint64_t h_ = 0xcbf29ce484222325ull;
};

std::uint64_t ExactDigest(const Output& o) {
    Digest d;
    d.Add(o.bytes.data(), o.bytes.size());
    return d.Value();
}

// Works on a copy of the bytes, so the recorded output stays as it was for the other columns. An
// output with nothing to replace gets the same value here as from ExactDigest, and integer outputs
// are hashed unchanged.
std::uint64_t CanonicalNaNDigest(const Output& o) {
    std::vector<unsigned char> b = o.bytes;
    // The size must be a multiple of 8, because the loop below reads and writes whole 8-byte words
    // up to the end of the buffer.
    if (o.reals && b.size() % 8 == 0) {
        // The bit pattern of a positive quiet NaN with no payload. Two NaNs that differ only in
        // sign or payload both become this word and so hash alike.
        const std::uint64_t canonical = 0x7ff8000000000000ull;
        for (std::size_t w = 0; w < b.size(); w += 8)
            if (mvmix_fuzz::IsNaNBits(b.data() + w)) std::memcpy(b.data() + w, &canonical, 8);
    } else if (o.what.compare(0, 5, "fort.") == 0) {
        // Message records are text, named with the prefix "fort.", so their NaNs are handled as
        // characters. The replaced text may differ in length from the record, while the size
        // column still gives the length of the record itself.
        const std::string text = mvmix_fuzz::WithoutNaNSigns(b);
        b.assign(text.begin(), text.end());
    }
    Digest d;
    d.Add(b.data(), b.size());
    return d.Value();
}

// Opened by main before the first case and closed after the last; WriteDigests is the one place
// that writes to it.
std::FILE* g_out = nullptr;
// Name of the corpus input being replayed. The observer callback receives only the outputs, so
// ReplayCorpus has to set this before it calls the harness.
std::string g_case;
std::size_t g_cases = 0, g_outputs = 0;

// A scalar output as text (statuses, log-likelihoods, criteria), so a difference shows its values.
std::string ScalarText(const Output& o) {
    char buf[64] = "-";
    // The size alone decides what counts as a scalar, so a real array of one element, such as dets
    // in the nmm_ case with g = 1, shows its value too.
    if (o.reals && o.bytes.size() == 8) {
        double v;
        std::memcpy(&v, o.bytes.data(), 8);
        // 17 significant digits are enough to tell any two different finite doubles apart, and the
        // longest such text, 24 characters, fits the buffer.
        std::snprintf(buf, sizeof buf, "%.17g", v);
    } else if (!o.reals && o.bytes.size() == 4 && o.what.compare(0, 5, "fort.") != 0) {
        // Message text is kept out of this branch by its name, since a record of exactly four
        // characters would otherwise be printed as an integer.
        std::int32_t v;
        std::memcpy(&v, o.bytes.data(), 4);
        std::snprintf(buf, sizeof buf, "%ld", static_cast<long>(v));
    }
    return buf;
}

void WriteDigests(const std::string& name, const Outputs& outputs) {
    ++g_cases;
    for (const Output& o : outputs) {
        ++g_outputs;
        std::fprintf(g_out, "%s\t%s\t%zu\t%016" PRIx64 "\t%016" PRIx64 "\t%s\n", name.c_str(), o.what.c_str(),
                     o.bytes.size(), ExactDigest(o), CanonicalNaNDigest(o), ScalarText(o).c_str());
    }
    // A case that recorded nothing still gets a line, so it stays visible in a comparison. It
    // counts as a case but adds nothing to the output count.
    if (outputs.empty()) std::fprintf(g_out, "%s\t(no call)\t0\t-\t-\t-\n", name.c_str());
}

// Fits WriteDigests to the observer's signature, taking the case name from g_case.
void ObserveRun(const Outputs& outputs) { WriteDigests(g_case, outputs); }

// ---- Fuzz corpora ----------------------------------------------------------------------------------

std::size_t ReplayCorpus(const std::filesystem::path& source, const char* harness,
                         int (*entry)(const std::uint8_t*, std::size_t)) {
    std::size_t count = 0;
    for (const char* kind : {"corpus", "crashes"}) {
        const std::filesystem::path dir = source / "fuzz" / kind / harness;
        // A harness without one of the two directories adds no inputs, and the replay goes on.
        if (!std::filesystem::is_directory(dir)) continue;
        std::vector<std::filesystem::path> files;
        for (const auto& e : std::filesystem::directory_iterator(dir))
            if (e.is_regular_file() && e.path().extension() != ".md") files.push_back(e.path());
        // A directory iterator gives its entries in no specified order. Sorting makes the lines of
        // two digest files come in the same sequence.
        std::sort(files.begin(), files.end());
        for (const auto& f : files) {
            std::ifstream in(f, std::ios::binary);
            // The extra parentheses around the first argument keep this from being parsed as a
            // function declaration. An empty file gives an empty vector, so the harness is called
            // with size 0.
            const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // The name is built from the kind, harness and file name only, without the source
            // path, so runs from different source trees name their cases alike.
            g_case = std::string(kind) + "/" + harness + "/" + f.filename().string();
            // Nothing is taken from the return value: the outputs arrive through the observer that
            // main installs before the replay.
            entry(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
            ++count;
        }
    }
    return count;
}

// ---- Workloads -------------------------------------------------------------------------------------

using Reals = std::vector<double>;
using Ints = std::vector<std::int32_t>;

constexpr double kTol = 0.0010000000474974513;  // the single-precision 1e-3 of the defaults

// One case: the control block cleared through setslot_, the message unit 22, the body's calls
// recorded, then the messages they wrote.
template <class Body>
void RunCase(const std::string& name, Body&& body) {
    mvmix_fuzz::InScratch scratch;
    // The record list is shared by all cases, so it is emptied here; otherwise the outputs of the
    // previous case would be written again under this name.
    mvmix_fuzz::Recorded().clear();
    const std::int32_t zero = 0, unit_slot = MVMIX_SLOT_UNIT, unit = 22;
    // Clears the settings left by the previous case, so the result of a case does not depend on
    // which cases ran before it. The unit has to be set after this loop, which would otherwise
    // zero it, and the body then sets the slots it needs.
    for (std::int32_t k = 1; k <= 44; ++k) setslot_(&k, &zero);
    setslot_(&unit_slot, &unit);
    body();
    // Must come after the body, so that the messages of all its calls are in the record list
    // before the digests are written.
    mvmix_fuzz::CollectMessages();
    WriteDigests(name, mvmix_fuzz::Recorded());
}

// The library takes its arguments by address; this wrapper lets the cases pass constants and
// expressions.
void SetSlot(std::int32_t slot, std::int32_t value) { setslot_(&slot, &value); }

std::int32_t GetSlot(std::int32_t slot) {
    // An unlikely starting value, so that a slot getslot_ does not fill in would show up in the
    // digest.
    std::int32_t v = -12345;
    getslot_(&slot, &v);
    return v;
}

// Sizes and starting values of one workload. Arrays are column-major with the component index
// running fastest: x[j + k*n], mu0[i + k*g] and sigma0[i + r*g + c*g*p], all counted from 0. N(),
// G() and P() give the sizes as size_t, so index products are not computed in 32 bits.
struct Problem {
    std::string name;
    std::int32_t n, p, g;
    Reals x, mu0, sigma0, prop0;
    std::size_t N() const { return static_cast<std::size_t>(n); }
    std::size_t G() const { return static_cast<std::size_t>(g); }
    std::size_t P() const { return static_cast<std::size_t>(p); }
};

// The first m observations of a problem (x is column-major, so each column is cut).
Problem Head(const Problem& w, std::int32_t m) {
    Problem h = w;
    // Set before the allocation below, because h.N() reads it. An m above the number of
    // observations keeps them all.
    h.n = std::min(m, w.n);
    h.x.assign(h.N() * h.P(), 0.0);
    // The two arrays have different column lengths, so each is indexed with its own. Cutting n =
    // 1000 to 500, the first value of the second variable moves from x[1000] to x[500]. The
    // starting parameters are kept from the whole problem.
    for (std::size_t k = 0; k < h.P(); ++k)
        for (std::size_t j = 0; j < h.N(); ++j) h.x[j + k * h.N()] = w.x[j + k * w.N()];
    h.name = w.name + " head " + std::to_string(h.n);
    return h;
}

// Deterministic labels 1..g from a fixed generator.
Ints RandomLabels(std::size_t n, std::int32_t g, std::uint64_t seed) {
    mvmix_bench::Rng rng(seed);
    Ints label(n);
    // The remainder lies in 0..g-1, so the labels lie in 1..g; with g = 3 a remainder of 2 gives
    // label 3.
    for (auto& v : label) v = 1 + static_cast<std::int32_t>(rng.next() % static_cast<std::uint64_t>(g));
    return label;
}

// known(j): every seventh observation carries a label 0..g, the others -1.
Ints KnownLabels(std::size_t n, std::int32_t g) {
    Ints known(n, -1);
    // With g = 3, observations 0, 7, 14, 21 and 28, counted from 0, get the labels 0, 1, 2, 3 and
    // 0. The modulus is g + 1 so that label 0 occurs as well as every component.
    for (std::size_t j = 0; j < n; j += 7)
        known[j] = static_cast<std::int32_t>((j / 7) % static_cast<std::size_t>(g + 1));
    return known;
}

// Unequal weights that repeat with period three: 0.5, 0.75, 1.0.
Reals Weights(std::size_t n) {
    Reals wt(n);
    for (std::size_t j = 0; j < n; ++j) wt[j] = 0.5 + 0.25 * static_cast<double>(j % 3);
    return wt;
}

// A different value for each component: 4, 7.5, 11 and so on, so that mixing up components would
// change the results.
Reals Dofs(std::size_t g) {
    Reals dof(g);
    for (std::size_t i = 0; i < g; ++i) dof[i] = 4.0 + 3.5 * static_cast<double>(i);
    return dof;
}

// The state that later cases start from: the initial inverses and one E-step's posteriors.
struct Start {
    // Filled in two steps: sigmainv and dets by Inverses, tau and dist by EStepCases. MStepCases,
    // ClassificationCases and MatrixCases read tau, so EStepCases has to run before them.
    Reals sigmainv, dets, tau, dist;
    // Filled by ClassificationCases from the posteriors and read by DriverCases, which therefore
    // has to run later.
    Ints label;
};

// Gives gdet_ a copy of sigma0, since the routine takes a writable pointer and the problem must
// stay unchanged. The call is made outside RunCase, so it adds no line to the digest file.
Start Inverses(const Problem& w) {
    Start s;
    Reals sigma = w.sigma0;
    s.sigmainv.assign(w.G() * w.P() * w.P(), 0.0);
    s.dets.assign(w.G(), 0.0);
    std::int32_t ier = 0, nullity = 0;
    gdet_(&w.p, &w.g, sigma.data(), s.sigmainv.data(), s.dets.data(), &ier, &nullity);
    return s;
}

// Runs estep_ once per variant from the same parameters, with fresh output arrays each time.
// Besides recording, it leaves the posteriors and distances of the plain normal variant in s for
// the cases that follow.
void EStepCases(const Problem& w, Start& s, const std::string& prefix) {
    struct Variant {
        const char* name;
        bool dens, t, partial, weights;
    };
    const Variant variants[] = {{"normal", false, false, false, false},
                                {"normal densities", true, false, false, true},
                                {"t", false, true, false, true},
                                {"t densities partial", true, true, true, false},
                                {"normal partial", false, false, true, false}};
    for (const Variant& v : variants) {
        // dens has one column more than there are components, while tau and dist have exactly g
        // columns.
        Reals dens(w.N() * (w.G() + 1), 0.0), tau(w.N() * w.G(), 0.0), dist(w.N() * w.G(), 0.0), llhist(2, 0.0);
        Reals dof = Dofs(w.G());
        const Reals wt = v.weights ? Weights(w.N()) : Reals(w.N(), 1.0);
        const Ints known = v.partial ? KnownLabels(w.N(), w.g) : Ints(w.N(), -1);
        const std::int32_t iter = 2;
        RunCase(prefix + "estep_ " + v.name, [&] {
            SetSlot(MVMIX_SLOT_DENSITIES, v.dens ? 1 : 0);
            SetSlot(MVMIX_SLOT_T, v.t ? 1 : 0);
            SetSlot(MVMIX_SLOT_PARTIAL, v.partial ? 1 : 0);
            std::int32_t ier = 0;
            estep_(&w.n, &w.p, &w.g, w.x.data(), w.mu0.data(), s.sigmainv.data(), w.prop0.data(), dens.data(),
                   wt.data(), tau.data(), dof.data(), known.data(), s.dets.data(), llhist.data(), &iter,
                   dist.data(), &ier);
            Record("estep_")
                .Of("dens", dens)
                .Of("tau", tau)
                .Of("dof", dof)
                .Of("llhist", llhist)
                .Of("dist", dist)
                .Of("ier", ier);
        });
        // The variant is found by its name, so renaming it in the table would leave s.tau and
        // s.dist empty, although later cases index them.
        if (std::strcmp(v.name, "normal") == 0) {
            s.tau = tau;
            s.dist = dist;
        }
    }
}

// Gives 14 cases: the normal variant for ncov 0 to 5, and the two others only for ncov 1 to 4.
void MStepCases(const Problem& w, const Start& s, const std::string& prefix) {
    for (std::int32_t ncov = 0; ncov <= 5; ++ncov)
        for (int variant = 0; variant < 3; ++variant) {
            // 0: normal; 1: t weights (store2_(7) = 1, tflag 1.0); 2: component 1 held (fixnull 1).
            if (variant > 0 && (ncov < 1 || ncov > 4)) continue;
            // mstep_ writes to these arrays, so each case starts from new copies. Otherwise its
            // result would depend on the case before it.
            Reals sigma = w.sigma0, sigmainv = s.sigmainv, dets = s.dets, mu = w.mu0, prop = w.prop0;
            Reals uwt(w.N() * w.G(), 0.0);
            const Reals dof = Dofs(w.G());
            const double sumwt = static_cast<double>(w.n), tflag = 1.0;
            const std::int32_t fixnull = variant == 2 ? 1 : 0;
            static const char* names[] = {"", " t", " fixnull"};
            RunCase(prefix + "mstep_ ncov=" + std::to_string(ncov) + names[variant], [&] {
                SetSlot(MVMIX_SLOT_T, variant == 1 ? 1 : 0);
                std::int32_t ier = 0;
                mstep_(&w.n, &w.p, &w.g, &ncov, w.x.data(), sigma.data(), sigmainv.data(), dets.data(), mu.data(),
                       &sumwt, prop.data(), s.tau.data(), dof.data(), s.dist.data(), &tflag, uwt.data(), &ier,
                       &fixnull);
                Record("mstep_")
                    .Of("sigma", sigma)
                    .Of("sigmainv", sigmainv)
                    .Of("dets", dets)
                    .Of("mu", mu)
                    .Of("prop", prop)
                    .Of("uwt", uwt)
                    .Of("ier", ier);
            });
        }
    // lcal_ with the posteriors' sums (added in observation order) and unit or t-like weights.
    for (int weighted = 0; weighted < 2; ++weighted) {
        Reals sumtau(w.G(), 0.0), sumtu(w.G(), 0.0), uwt(w.N() * w.G(), 1.0);
        for (std::size_t i = 0; i < w.G(); ++i)
            for (std::size_t j = 0; j < w.N(); ++j) {
                // The weight falls as the distance grows: 1.25 at distance 0, 1 at distance 1 and
                // 0.5 at distance 6. Without weighting uwt stays 1, and sumtu equals sumtau.
                if (weighted) uwt[j + i * w.N()] = 5.0 / (4.0 + s.dist[j + i * w.N()]);
                sumtau[i] += s.tau[j + i * w.N()];
                sumtu[i] += s.tau[j + i * w.N()] * uwt[j + i * w.N()];
            }
        for (std::int32_t fixnull = 0; fixnull < 2; ++fixnull) {
            Reals mu(w.G() * w.P(), 0.0), sigma(w.G() * w.P() * w.P(), 0.0);
            RunCase(prefix + "lcal_" + (weighted ? " weighted" : "") + (fixnull ? " fixnull" : ""), [&] {
                lcal_(&w.n, &w.p, &w.g, w.x.data(), s.tau.data(), mu.data(), sumtau.data(), sumtu.data(),
                      sigma.data(), uwt.data(), &fixnull);
                Record("lcal_").Of("mu", mu).Of("sigma", sigma);
            });
        }
    }
}

// First turns the posteriors into a grouping and stores it in s.label, then runs estimates_ from
// that grouping for four values of ncov in three modes each, 12 cases in all.
void ClassificationCases(const Problem& w, Start& s, const std::string& prefix) {
    Ints label(w.N(), 0);
    Reals csum(w.G(), 0.0);
    RunCase(prefix + "capart_", [&] {
        capart_(&w.n, &w.p, &w.g, s.tau.data(), label.data(), csum.data());
        Record("capart_").Of("label", label).Of("csum", csum);
    });
    s.label = label;
    for (std::int32_t ncov = 1; ncov <= 4; ++ncov)
        for (int mode = 0; mode < 3; ++mode) {
            // 0: the grouping; 1: known labels override it (store2_(12) = 1); 2: only the known ones
            // (store2_(8) = 4).
            Ints lab = label;
            Reals mu(w.G() * w.P(), 0.0), sigmainv(w.G() * w.P() * w.P(), 0.0), sigma(sigmainv.size(), 0.0),
                dets(w.G(), 0.0), prop(w.G(), 0.0);
            // Unequal weights are used in mode 1 only, so the known labels are tried both with
            // them and with unit weights.
            const Reals wt = mode == 1 ? Weights(w.N()) : Reals(w.N(), 1.0);
            const Ints known = KnownLabels(w.N(), w.g);
            const std::int32_t fixnull = 0;
            static const char* names[] = {"", " known", " known only"};
            RunCase(prefix + "estimates_ ncov=" + std::to_string(ncov) + names[mode], [&] {
                SetSlot(MVMIX_SLOT_PARTIAL, mode > 0 ? 1 : 0);
                SetSlot(MVMIX_SLOT_KNOWN_MODE, mode == 2 ? 4 : 0);
                std::int32_t ier = 0;
                estimates_(&w.n, &w.p, &w.g, w.x.data(), lab.data(), wt.data(), &ncov, mu.data(), sigmainv.data(),
                           sigma.data(), dets.data(), prop.data(), known.data(), &ier, &fixnull);
                Record("estimates_")
                    .Of("label", lab)
                    .Of("mu", mu)
                    .Of("sigmainv", sigmainv)
                    .Of("sigma", sigma)
                    .Of("dets", dets)
                    .Of("prop", prop)
                    .Of("ier", ier);
            });
        }
}

// The matrix kernels on the initial matrices and on each component's sample covariance.
void MatrixCases(const Problem& w, const Start& s, const std::string& prefix) {
    for (std::int32_t ncov = 0; ncov <= 4; ++ncov) {
        Reals sigma = w.sigma0, sigmainv(w.G() * w.P() * w.P(), 0.0), dets(w.G(), 0.0);
        RunCase(prefix + "invrt_ ncov=" + std::to_string(ncov), [&] {
            // Starting nullity at -1 makes it visible in the digest if the routine returns without
            // setting it; the cases below use the same device.
            std::int32_t ier = 0, nullity = -1;
            invrt_(&w.p, &ncov, &w.g, sigma.data(), sigmainv.data(), dets.data(), &ier, &nullity);
            Record("invrt_")
                .Of("sigma", sigma)
                .Of("sigmainv", sigmainv)
                .Of("dets", dets)
                .Of("ier", ier)
                .Of("nullity", nullity);
        });
    }
    // Sample covariances of the E-step's grouping, through lcal_ (not recorded here).
    Reals sumtau(w.G(), 0.0), uwt(w.N() * w.G(), 1.0), mu(w.G() * w.P(), 0.0), cov(w.G() * w.P() * w.P(), 0.0);
    for (std::size_t i = 0; i < w.G(); ++i)
        for (std::size_t j = 0; j < w.N(); ++j) sumtau[i] += s.tau[j + i * w.N()];
    const std::int32_t fixnull = 0;
    // sumtau is passed for both sums: with all weights equal to 1, the weighted sums of the
    // posteriors are the same numbers.
    lcal_(&w.n, &w.p, &w.g, w.x.data(), s.tau.data(), mu.data(), sumtau.data(), sumtau.data(), cov.data(),
          uwt.data(), &fixnull);
    {
        Reals sigmainv(cov.size(), 0.0), dets(w.G(), 0.0);
        RunCase(prefix + "gdet_", [&] {
            std::int32_t ier = 0, nullity = -1;
            gdet_(&w.p, &w.g, cov.data(), sigmainv.data(), dets.data(), &ier, &nullity);
            Record("gdet_").Of("sigmainv", sigmainv).Of("dets", dets).Of("ier", ier).Of("nullity", nullity);
        });
    }
    // Number of entries in one triangle of a symmetric p by p matrix, diagonal included: 6 for p =
    // 3.
    const std::size_t packed = w.P() * (w.P() + 1) / 2;
    for (std::size_t i = 0; i < w.G(); ++i) {
        Reals a(packed);
        std::size_t pos = 0;
        // Packs the upper triangle of component i column by column: (0,0), (0,1), (1,1), (0,2) and
        // so on. In cov the step between rows is g and between columns g*p, so with g = 2 and p =
        // 2 the element (0,1) of the second component is cov[1 + 0 + 4] = cov[5].
        for (std::size_t c = 0; c < w.P(); ++c)
            for (std::size_t r = 0; r <= c; ++r) a[pos++] = cov[i + r * w.G() + c * w.G() * w.P()];
        const double eta = 9.999999974752427e-07;
        const std::string comp = " component " + std::to_string(i + 1);
        {
            Reals u(packed, 0.0), r(w.P(), 0.0);
            RunCase(prefix + "chola_" + comp, [&] {
                std::int32_t nullity = -1, ifault = -1;
                double rmax = -1.0;
                chola_(a.data(), &w.p, u.data(), &nullity, &ifault, &rmax, r.data(), &eta);
                Record("chola_")
                    .Of("u", u)
                    .Of("r", r)
                    .Of("nullity", nullity)
                    .Of("ifault", ifault)
                    .Of("rmax", rmax);
            });
        }
        {
            Reals c(packed, 0.0), r(w.P(), 0.0), factor(packed, 0.0);
            RunCase(prefix + "syminv_" + comp, [&] {
                std::int32_t nullity = -1, ifault = -1;
                double rmax = -1.0;
                syminv_(a.data(), &w.p, c.data(), r.data(), &nullity, &ifault, &rmax, factor.data(), &eta);
                Record("syminv_")
                    .Of("c", c)
                    .Of("w", r)
                    .Of("factor", factor)
                    .Of("nullity", nullity)
                    .Of("ifault", ifault)
                    .Of("rmax", rmax);
            });
        }
    }
}

// partial_final switches two things together: known labels with the partial slot, and which
// tolerance pair loop_ is told to use, 1 instead of 2.
struct LoopVariant {
    const char* name;
    std::int32_t ncov;
    bool t, aitken, partial_final, weights;
};

// Runs loop_ for each variant, with at most limit given as the iteration count, and returns the
// log-likelihood of the "ncov=2" variant, which WorkloadCases hands on to CriteriaCases.
double LoopCases(const Problem& w, const Start& s, const std::string& prefix, std::int32_t limit) {
    const LoopVariant variants[] = {
        {"ncov=1", 1, false, false, false, false},
        {"ncov=2", 2, false, false, false, false},
        {"ncov=3", 3, false, false, false, false},
        {"ncov=4", 4, false, false, false, false},
        {"ncov=0", 0, false, false, false, false},
        {"t ncov=2", 2, true, false, false, true},
        {"aitken ncov=2", 2, false, true, false, false},
        {"final pass ncov=2", 2, false, false, true, false},
        {"t final pass ncov=4", 4, true, false, true, false},
    };
    double loglik2 = 0.0;
    for (const LoopVariant& v : variants) {
        // Each variant starts again from the common start, so the variants are independent of one
        // another and of their order in the table.
        Reals mu = w.mu0, sigmainv = s.sigmainv, sigma = w.sigma0, dets = s.dets, prop = w.prop0;
        Reals tau(w.N() * w.G(), 0.0), dof = Dofs(w.G());
        const Reals wt = v.weights ? Weights(w.N()) : Reals(w.N(), 1.0);
        const Ints known = v.partial_final ? KnownLabels(w.N(), w.g) : Ints(w.N(), -1);
        // Two pairs of tolerance and iteration limit. Both hold the same values, 0.001 and 10 when
        // limit is 10, so the choice of pair does not change the stopping values.
        const Reals tolrec = {kTol, static_cast<double>(limit), kTol, static_cast<double>(limit)};
        Ints label(w.N(), 0);
        double loglik = 0.0;
        const std::int32_t fixnull = 0;
        RunCase(prefix + "loop_ " + v.name, [&] {
            SetSlot(MVMIX_SLOT_T, v.t ? 1 : 0);
            SetSlot(MVMIX_SLOT_AITKEN, v.aitken ? -1 : 0);
            SetSlot(MVMIX_SLOT_PARTIAL, v.partial_final ? 1 : 0);
            SetSlot(MVMIX_SLOT_TOLPAIR, v.partial_final ? 1 : 2);
            std::int32_t ier = 0;
            loop_(&w.n, &w.p, &w.g, w.x.data(), mu.data(), sigmainv.data(), sigma.data(), dets.data(), prop.data(),
                  &v.ncov, &ier, &loglik, label.data(), wt.data(), tau.data(), dof.data(), known.data(),
                  tolrec.data(), &fixnull);
            Record("loop_")
                .Of("mu", mu)
                .Of("sigmainv", sigmainv)
                .Of("sigma", sigma)
                .Of("dets", dets)
                .Of("prop", prop)
                .Of("ier", ier)
                .Of("loglik", loglik)
                .Of("label", label)
                .Of("tau", tau)
                .Of("dof", dof)
                .Of("store2_(12)", GetSlot(MVMIX_SLOT_PARTIAL));
        });
        // Matched by the full name: "t ncov=2" and "aitken ncov=2" also use ncov 2 but must not
        // supply this value. If the entry were renamed, 0 would be returned.
        if (std::strcmp(v.name, "ncov=2") == 0) loglik2 = loglik;
    }
    return loglik2;
}

void DriverCases(const Problem& w, const Start& s, const std::string& prefix, std::int32_t limit) {
    const Reals tolrec = {kTol, static_cast<double>(limit), kTol, static_cast<double>(limit)};
    for (std::int32_t ncov = 1; ncov <= 4; ++ncov) {
        // sigma0 is copied because foooo_ gets a writable pointer to it, and the copy is recorded
        // to show any change.
        Reals sigma0 = w.sigma0, tau(w.N() * w.G(), 0.0), mu(w.G() * w.P(), 0.0), sigma(sigma0.size(), 0.0),
              prop(w.G(), 0.0);
        Ints label(w.N(), 0);
        const Ints known(w.N(), -1);
        double aic = 0.0, bic = 0.0, loglik = 0.0;
        // nc is a copy because foooo_ receives its address and may change it; passing the loop
        // variable itself could upset the loop. The -7 in ier shows whether a status was written.
        std::int32_t nc = ncov, ier = -7;
        const std::int32_t fixnull = 0;
        RunCase(prefix + "foooo_ ncov=" + std::to_string(ncov), [&] {
            foooo_(&w.n, &w.p, &w.g, &nc, w.x.data(), tolrec.data(), known.data(), nullptr, nullptr, nullptr,
                   w.mu0.data(), sigma0.data(), w.prop0.data(), s.label.data(), tau.data(), mu.data(),
                   sigma.data(), prop.data(), &aic, &bic, label.data(), &loglik, &ier, &fixnull);
            Record("foooo_")
                .Of("ncov", nc)
                .Of("sigma0", sigma0)
                .Of("tau", tau)
                .Of("mu", mu)
                .Of("sigma", sigma)
                .Of("prop", prop)
                .Of("aic", aic)
                .Of("bic", bic)
                .Of("label", label)
                .Of("loglik", loglik)
                .Of("ier", ier);
        });
    }
    // nmm_ with g components, and with one (the single-component estimate path).
    for (std::int32_t g : {w.g, 1}) {
        const std::size_t G = static_cast<std::size_t>(g);
        Reals mu(G * w.P()), sigma(G * w.P() * w.P()), sigmainv(sigma.size()), dets(G), prop(G), dof = Dofs(G);
        // Copies the first G components between arrays of different strides. With g = 1 out of 3
        // components, mu[k] comes from mu0[3k], the first component's mean. The index c runs over
        // all p*p matrix entries as one flat range.
        for (std::size_t i = 0; i < G; ++i) {
            for (std::size_t k = 0; k < w.P(); ++k) mu[i + k * G] = w.mu0[i + k * w.G()];
            for (std::size_t c = 0; c < w.P() * w.P(); ++c) {
                sigma[i + c * G] = w.sigma0[i + c * w.G()];
                sigmainv[i + c * G] = s.sigmainv[i + c * w.G()];
            }
            dets[i] = s.dets[i];
            // Equal proportions instead of prop0, so they sum to 1 for one component as well.
            prop[i] = 1.0 / static_cast<double>(G);
        }
        Reals tau(w.N() * G, 0.0);
        const Reals wt(w.N(), 1.0);
        Ints label(w.N(), 0);
        const Ints known(w.N(), -1);
        std::int32_t ncov = 2, ier = -7;
        double loglik = 0.0;
        const std::int32_t fixnull = 0;
        RunCase(prefix + "nmm_ g=" + std::to_string(g), [&] {
            nmm_(&w.n, &w.p, &g, &ncov, label.data(), tau.data(), w.x.data(), wt.data(), &loglik, dets.data(),
                 sigmainv.data(), tolrec.data(), mu.data(), sigma.data(), prop.data(), dof.data(), known.data(),
                 nullptr, &ier, &fixnull);
            Record("nmm_")
                .Of("ncov", ncov)
                .Of("label", label)
                .Of("tau", tau)
                .Of("loglik", loglik)
                .Of("dets", dets)
                .Of("sigmainv", sigmainv)
                .Of("mu", mu)
                .Of("sigma", sigma)
                .Of("prop", prop)
                .Of("dof", dof)
                .Of("ier", ier);
        });
    }
    // A random-start search of three starts, as a host runs it, with the repair of undersized groups
    // listed on the message unit (store2_(11) = 0) in the last start.
    {
        const std::int32_t nstart = 3;
        // These arrays, with llbest and havebest below, are declared outside the loop because fit_
        // carries the best result from one start to the next in them. Resetting them for each
        // start would turn the search into three separate fits.
        Reals dofbest(w.G(), 0.0), taubest(w.N() * w.G(), 0.0), llstart(nstart, 0.0), tau(w.N() * w.G(), 0.0),
            startflag(nstart, 0.0);
        const Reals wt(w.N(), 1.0), dof = Dofs(w.G());
        const Ints known(w.N(), -1);
        double llbest = 0.0, havebest = -1.0;
        std::int32_t ier = 0;
        const std::int32_t fixnull = 0, ncov = 2;
        RunCase(prefix + "fit_ 3 starts", [&] {
            for (std::int32_t start = 1; start <= nstart; ++start) {
                // Seeds 1001, 1002 and 1003, so each start has its own partition and every run of
                // the program repeats the same ones.
                Ints label = RandomLabels(w.N(), w.g, 1000 + static_cast<std::uint64_t>(start));
                if (start == nstart) {
                    // Group g nearly empty: check_ fills it from the others.
                    for (auto& v : label)
                        if (v == w.g) v = 1;
                    // Moving all of group g to group 1 empties it; this puts one observation back,
                    // so the group is undersized but not empty.
                    label[0] = w.g;
                }
                SetSlot(MVMIX_SLOT_NO_LISTING, start == nstart ? 0 : 1);
                // fit_ gets a writable address for the start number, so it is given a copy and the
                // loop counter stays under the loop's control.
                std::int32_t istart = start;
                fit_(&w.n, &w.p, &w.g, &ncov, w.x.data(), wt.data(), dof.data(), dofbest.data(), known.data(),
                     label.data(), taubest.data(), llstart.data(), &llbest, &istart, &nstart, tolrec.data(),
                     tau.data(), startflag.data(), &havebest, &ier, &fixnull);
                // Records after every start, so this single case holds three sets of outputs and
                // an intermediate difference shows even if the final best fit agrees.
                Record("fit_")
                    .Of("dofbest", dofbest)
                    .Of("label", label)
                    .Of("taubest", taubest)
                    .Of("llstart", llstart)
                    .Of("llbest", llbest)
                    .Of("istart", istart)
                    .Of("tau", tau)
                    .Of("startflag", startflag)
                    .Of("havebest", havebest)
                    .Of("ier", ier);
            }
        });
    }
}

// zorna_ runs up to 500 iterations: on the first observations only.
void MainEntryCase(const Problem& whole, std::int32_t m) {
    const Problem w = Head(whole, m);
    Reals mu(w.G() * w.P(), 0.0), sigma(w.G() * w.P() * w.P(), 0.0), prop(w.G(), 0.0), tau(w.N() * w.G(), 0.0);
    Ints label(w.N(), 0);
    double aic = 0.0, bic = 0.0, loglik = 0.0;
    for (std::int32_t fixnull = 0; fixnull < 2; ++fixnull)
        RunCase(w.name + " zorna_" + (fixnull ? " fixnull" : ""), [&] {
            zorna_(w.x.data(), &w.n, &w.p, &w.g, w.mu0.data(), w.sigma0.data(), w.prop0.data(), &fixnull, &aic,
                   &bic, &loglik, mu.data(), sigma.data(), prop.data(), label.data(), tau.data());
            Record("zorna_")
                .Of("aic", aic)
                .Of("bic", bic)
                .Of("loglik", loglik)
                .Of("mu", mu)
                .Of("sigma", sigma)
                .Of("prop", prop)
                .Of("label", label)
                .Of("tau", tau);
        });
}

// Needs at least two components, since group 2 is the one made undersized. Both cases work on
// copies of the same labels, so swap_ does not see what check_ repaired.
void GroupRepairCases(const Problem& w, const std::string& prefix) {
    // Group 2 has a single member; check_ repairs it through swap_.
    Ints label = RandomLabels(w.N(), w.g, 77);
    for (auto& v : label)
        if (v == 2) v = 1;
    label[w.N() / 2] = 2;
    {
        Ints lab = label;
        double fixgrp = 0.0;
        RunCase(prefix + "check_", [&] {
            check_(&w.g, &w.n, &w.p, lab.data(), &fixgrp);
            Record("check_").Of("label", lab).Of("fixgrp", fixgrp);
        });
    }
    {
        Ints lab = label, gsize(w.G(), 0);
        // swap_ expects sizes that agree with the labels. Labels count from 1 and the array from
        // 0, so group 2 is counted in gsize[1], which is 1 here.
        for (std::int32_t v : lab) ++gsize[static_cast<std::size_t>(v - 1)];
        const std::int32_t kgrp = 2;
        RunCase(prefix + "swap_", [&] {
            swap_(lab.data(), gsize.data(), &w.n, &w.p, &w.g, &kgrp);
            Record("swap_").Of("label", lab).Of("gsize", gsize);
        });
    }
}

void CriteriaCases(const Problem& w, double loglik, const std::string& prefix) {
    for (std::int32_t ncov = 0; ncov <= 5; ++ncov) {
        double aic = 0.0, bic = 0.0, awe = 0.0;
        RunCase(prefix + "criteria_ ncov=" + std::to_string(ncov), [&] {
            criteria_(&w.g, &loglik, &w.n, &w.p, &ncov, &aic, &bic, &awe);
            Record("criteria_").Of("aic", aic).Of("bic", bic).Of("awe", awe);
        });
    }
}

void GammaCase() {
    RunCase("gammln_", [&] {
        Reals values;
        // Covers x from -6.25 to 375 in steps of 1/8, 3051 values, including 0 and negative whole
        // numbers. Multiples of 1/8 are exact in binary, so the arguments carry no rounding.
        for (int k = -50; k <= 3000; ++k) {
            const double x = static_cast<double>(k) / 8.0;
            values.push_back(gammln_(&x));
        }
        Record("gammln_").Of("values", values);
    });
}

void ControlCase() {
    RunCase("getslot_ setslot_", [&] {
        Ints seen;
        // Goes past both ends of the slots 1..44 to record how out-of-range numbers are handled.
        // Each slot is given its own value, such as 1005 for slot 5, and got starts at -7, so an
        // unanswered read can be told apart. The next RunCase clears the slots again.
        for (std::int32_t k = -1; k <= 46; ++k) {
            const std::int32_t v = 1000 + k;
            setslot_(&k, &v);
            std::int32_t got = -7;
            getslot_(&k, &got);
            seen.push_back(got);
        }
        Record("getslot_").Of("values", seen);
    });
}

// Builds one workload and runs its cases in the order their shared state requires: Inverses, then
// the E-step, then everything that reads the posteriors. The Start is built again for each thread
// count, so nothing carries over between the two passes.
void WorkloadCases(const mvmix_bench::Shape& shape, bool quick) {
    mvmix_bench::Shape sized = shape;
    // The divided size has a floor of 200: n = 10000 becomes 500, but n = 2000 becomes 200 rather
    // than 100.
    if (quick) sized.n = std::max(200, shape.n / 20);
    const mvmix_bench::Workload wl = mvmix_bench::make_workload(sized);
    Problem w{std::string(shape.name) + " n=" + std::to_string(sized.n),
              sized.n,
              shape.p,
              shape.g,
              wl.x,
              wl.mu0,
              wl.sigma0,
              wl.prop0};
    const std::int32_t limit = 10;
    for (std::int32_t threads : {1, 4}) {
        setthreads_(&threads);
        // The thread count is part of the case name, so the two passes write separate lines and
        // can be compared with each other as well as between libraries.
        const std::string prefix = w.name + " threads=" + std::to_string(threads) + " ";
        Start s = Inverses(w);
        EStepCases(w, s, prefix);
        MStepCases(w, s, prefix);
        ClassificationCases(w, s, prefix);
        const double loglik = LoopCases(w, s, prefix, limit);
        // These cases run in the single-threaded pass only; the cases above run with both thread
        // counts.
        if (threads == 1) {
            MatrixCases(w, s, prefix);
            DriverCases(w, s, prefix, limit);
            GroupRepairCases(w, prefix);
            CriteriaCases(w, loglik, prefix);
        }
    }
    const std::int32_t one = 1;
    // The loop ends with four threads set, so the count is put back to one for the case below and
    // for the next workload.
    setthreads_(&one);
    MainEntryCase(w, quick ? 500 : 3000);
}

}  // namespace mvmix_identity

int main(int argc, char** argv) {
    using namespace mvmix_identity;
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s LIBRARY SOURCE_DIR OUTPUT [--quick]\n", argv[0]);
        return 2;
    }
    // Recognised only as the argument directly after OUTPUT; any other text there gives a full
    // run.
    const bool quick = argc > 4 && std::strcmp(argv[4], "--quick") == 0;
    std::string error;
    // Has to succeed before anything else runs, because every case below calls routines of the
    // loaded library.
    if (!LoadLibrary(argv[1], error)) {
        std::fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
        return 2;
    }
    // Resolved against the directory the program was started in, so a later change of the working
    // directory cannot affect where the corpora are found.
    const std::filesystem::path source = std::filesystem::absolute(argv[2]);
    g_out = std::fopen(argv[3], "w");
    if (g_out == nullptr) {
        std::perror(argv[3]);
        return 2;
    }
    // Corpus inputs, decoded and checked by the harnesses.
    mvmix_fuzz::Observer() = ObserveRun;
    std::size_t inputs = 0;
    inputs += ReplayCorpus(source, "kernels", mvmix_fuzz::RunKernelsInput);
    inputs += ReplayCorpus(source, "steps", mvmix_fuzz::RunStepsInput);
    inputs += ReplayCorpus(source, "loop", mvmix_fuzz::RunLoopInput);
    inputs += ReplayCorpus(source, "drivers", mvmix_fuzz::RunDriversInput);
    inputs += ReplayCorpus(source, "fit", mvmix_fuzz::RunFitInput);
    // Workload cases write their own digests in RunCase, so the observer is removed before they
    // start.
    mvmix_fuzz::Observer() = nullptr;
    // The global counters run on through the workloads; the values saved here let the summary
    // split them into the two parts.
    const std::size_t corpus_outputs = g_outputs;
    // Workloads.
    const std::size_t before = g_cases;
    // ControlCase and GammaCase do not depend on a workload, so they run once, before the loop
    // over the shapes.
    ControlCase();
    GammaCase();
    for (const mvmix_bench::Shape& shape : mvmix_bench::kWorkloads) WorkloadCases(shape, quick);
    std::fclose(g_out);
    std::printf("%zu corpus inputs (%zu outputs), %zu workload cases (%zu outputs)\n", inputs, corpus_outputs,
                g_cases - before, g_outputs - corpus_outputs);
    return 0;
}
