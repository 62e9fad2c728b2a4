// The random numbers of the seeded searches (the fitting workflow's and the fit with holes'): the
// library's own generator, so that a seed gives the same starts with every compiler, standard
// library and processor.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace mvmix {

// SplitMix64: a 64-bit state advanced by a fixed odd constant and mixed on output.
class Random {
public:
    // The stream of a seed: stream 0 draws the rows of the starts, stream s the grouping of start s.
    Random(std::int32_t seed, std::uint64_t stream)
        : state_((static_cast<std::uint64_t>(static_cast<std::uint32_t>(seed)) << 32) ^
                 (stream * 0xD1B54A32D192ED03ull)) {}

    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    // Uniform on [0, 1): the top 53 bits.
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

    // Uniform on 0..m-1 (m >= 1) without the bias of a plain modulo: draws below 2^64 mod m are
    // rejected.
    std::uint64_t below(std::uint64_t m) {
        const std::uint64_t reject_below = (0 - m) % m;
        while (true) {
            const std::uint64_t r = next();
            if (r >= reject_below) return r % m;
        }
    }

    // An index 0..m-1 (m >= 1) drawn with probability proportional to weight(j): one uniform draw
    // against the running sum of the positive weights in index order (the last positive one when
    // rounding leaves the sum short); a uniform index (below) when the weights' total, summed in
    // index order from +0.0, is not positive and finite.
    template <class Weight>
    std::ptrdiff_t pick(std::ptrdiff_t m, Weight weight) {
        double total = 0.0;
        for (std::ptrdiff_t j = 0; j < m; ++j) total = total + weight(j);
        if (!(total > 0.0) || !std::isfinite(total))
            return static_cast<std::ptrdiff_t>(below(static_cast<std::uint64_t>(m)));
        const double u = uniform() * total;
        double run = 0.0;
        std::ptrdiff_t last = 0;
        for (std::ptrdiff_t j = 0; j < m; ++j) {
            const double w = weight(j);
            if (!(w > 0.0)) continue;
            run = run + w;
            last = j;
            if (run > u) return j;
        }
        return last;
    }

private:
    std::uint64_t state_;
};

}  // namespace mvmix
