// The random numbers of the search: the library's own generator, so that a seed gives the same
// starts with every compiler, standard library and processor.
#pragma once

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

private:
    std::uint64_t state_;
};

}  // namespace mvmix
