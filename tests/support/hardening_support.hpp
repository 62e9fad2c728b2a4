// Helpers of the bad-input tests: caller arrays at their exact extents, byte snapshots that show an
// array untouched, a scoped working directory for message files, and column-major indexing.
//
// Include as "support/hardening_support.hpp" (it includes "support/bits.hpp").
//
//   hardening_test::Exact<double> tau(n * g);   // exactly n*g doubles, or a null pointer when <= 0
//   hardening_test::Watch w;
//   w.add("tau", tau).add("store2_", store2_, 44);
//   routine(..., tau.data(), ...);
//   EXPECT_TRUE(w.Unchanged());                // every watched byte as before
//   EXPECT_TRUE(w.UnchangedExcept({"tau"}));    // all but the named arrays
#ifndef MVMIX_TESTS_SUPPORT_HARDENING_SUPPORT_HPP
#define MVMIX_TESTS_SUPPORT_HARDENING_SUPPORT_HPP

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "mvmix.h"
#include "support/bits.hpp"
#include "support/interface_arrays.hpp"
#include "support/work_dir.hpp"

namespace hardening_test {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();
inline constexpr std::int32_t kIntMin = INT32_MIN;
inline constexpr std::int32_t kIntMax = INT32_MAX;

// The sentinel byte that prefills every caller array whose content a test does not set.
inline constexpr unsigned char kSentinelByte = 0xA5;

inline std::size_t extent_of(std::int64_t a, std::int64_t b = 1, std::int64_t c = 1) {
    if (a <= 0 || b <= 0 || c <= 0) return 0;
    return static_cast<std::size_t>(a * b * c);
}

// A caller array of exactly `count` elements on the heap, so that AddressSanitizer reports any access
// past the extent; a count of 0 gives a null pointer, which the library must never dereference.
// New arrays hold the sentinel bytes.
template <class T>
class Exact {
public:
    Exact() = default;
    explicit Exact(std::size_t count) : count_(count) {
        if (count_ > 0) {
            data_.reset(new T[count_]);
            std::memset(static_cast<void*>(data_.get()), kSentinelByte, count_ * sizeof(T));
        }
    }
    Exact(std::initializer_list<T> values) : Exact(values.size()) {
        std::copy(values.begin(), values.end(), data_.get());
    }
    static Exact Filled(std::size_t count, T value) {
        Exact e(count);
        for (std::size_t i = 0; i < count; ++i) e.data_[i] = value;
        return e;
    }
    Exact(const Exact& o) : Exact(o.count_) {
        if (count_ > 0) std::memcpy(static_cast<void*>(data_.get()), o.data_.get(), count_ * sizeof(T));
    }
    Exact& operator=(const Exact& o) {
        if (this != &o) *this = Exact(o);
        return *this;
    }
    Exact(Exact&&) noexcept = default;
    Exact& operator=(Exact&&) noexcept = default;

    T* data() { return data_.get(); }
    const T* data() const { return data_.get(); }
    std::size_t size() const { return count_; }
    std::size_t bytes() const { return count_ * sizeof(T); }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }
    std::vector<T> values() const { return std::vector<T>(data_.get(), data_.get() + count_); }

private:
    std::size_t count_ = 0;
    std::unique_ptr<T[]> data_;
};

using mvmix_test::at2;
using mvmix_test::at3;
using mvmix_test::reset_control;
using mvmix_test::SameInts;
using mvmix_test::slot;

// Byte snapshots of named memory regions, compared later with memcmp.
class Watch {
public:
    template <class T>
    Watch& add(const std::string& name, const Exact<T>& a) {
        return add_bytes(name, a.data(), a.bytes());
    }
    template <class T>
    Watch& add(const std::string& name, const T* p, std::size_t count) {
        return add_bytes(name, p, p ? count * sizeof(T) : 0);
    }
    template <class T>
    Watch& scalar(const std::string& name, const T& v) {
        return add_bytes(name, &v, sizeof(T));
    }
    Watch& add_bytes(const std::string& name, const void* p, std::size_t bytes) {
        Entry e{name, p, bytes, {}};
        if (bytes > 0) {
            e.before.resize(bytes);
            std::memcpy(e.before.data(), p, bytes);
        }
        entries_.push_back(std::move(e));
        return *this;
    }
    ::testing::AssertionResult Unchanged() const { return UnchangedExcept({}); }
    ::testing::AssertionResult UnchangedExcept(std::initializer_list<std::string> except) const {
        for (const Entry& e : entries_) {
            if (std::find(except.begin(), except.end(), e.name) != except.end()) continue;
            if (e.bytes == 0) continue;
            if (std::memcmp(e.before.data(), e.p, e.bytes) != 0) {
                const auto* now = static_cast<const unsigned char*>(e.p);
                std::size_t i = 0;
                while (e.before[i] == now[i]) ++i;
                return ::testing::AssertionFailure()
                       << e.name << " changed: first differing byte " << (i + 1) << " of " << e.bytes;
            }
        }
        return ::testing::AssertionSuccess();
    }

private:
    struct Entry {
        std::string name;
        const void* p;
        std::size_t bytes;
        std::vector<unsigned char> before;
    };
    std::vector<Entry> entries_;
};

using mvmix_test::ScopedWorkDir;

// The documented status values a routine may leave, besides a value it received and did not touch.
inline bool IsDocumentedStatus(std::int32_t ier) {
    switch (ier) {
        case 0:
        case 1:
        case 2:
        case 4:
        case 5:
        case 21:
        case 22:
        case -53:
        case -111: return true;
        default: return false;
    }
}

inline ::testing::AssertionResult LabelsWithin(const std::int32_t* label, std::size_t n, std::int32_t g) {
    for (std::size_t i = 0; i < n; ++i)
        if (label[i] < 0 || label[i] > g)
            return ::testing::AssertionFailure()
                   << "label(" << (i + 1) << ") = " << label[i] << " outside 0.." << g;
    return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult SameInts(const std::vector<std::int32_t>& want, const Exact<std::int32_t>& got) {
    if (want.size() != got.size())
        return ::testing::AssertionFailure() << "size differs: " << want.size() << " vs " << got.size();
    return SameInts(want.data(), got.data(), want.size());
}

// Every array of the exported routines for n observations, p variables and g components, at their
// exact extents, with consistent content: scattered observations (multiples of 1/8; the second half
// shifted by 6; for p = 2 no three of n = 4, 8, 10, 12 on a line),
// covariance matrices diag(s_k) with s_k = 2^(k-1) (so the inverses diag(1/s_k) and determinants
// s_k^p are exact), equal proportions, unit weights, block labels, no known labels, 5 degrees of
// freedom. Arrays whose extent is 0 are null.
struct Problem {
    std::int32_t n, p, g;
    std::int64_t nn, pp, gg;  // extents (0 for a value of 0 or less)
    Exact<double> x, wt, mu, sigma, sigmainv, dets, prop, dof, tau, dist, dens, uwt, tolrec;
    Exact<std::int32_t> label, known;

    Problem(std::int32_t n_, std::int32_t p_, std::int32_t g_)
        : n(n_), p(p_), g(g_), nn(n_ > 0 ? n_ : 0), pp(p_ > 0 ? p_ : 0), gg(g_ > 0 ? g_ : 0), x(extent_of(nn, pp)),
          wt(extent_of(nn)), mu(extent_of(gg, pp)), sigma(extent_of(gg, pp, pp)), sigmainv(extent_of(gg, pp, pp)),
          dets(extent_of(gg)), prop(extent_of(gg)), dof(extent_of(gg)), tau(extent_of(nn, gg)),
          dist(extent_of(nn, gg)), dens(extent_of(nn, gg + 1)),
          uwt(extent_of(nn, gg)), tolrec{0.0010000000474974513, 30.0, 0.0010000000474974513, 30.0},
          label(extent_of(nn)), known(extent_of(nn)) {
        for (std::int64_t i = 1; i <= nn; ++i) {
            const bool second = 2 * i > nn;
            for (std::int64_t k = 1; k <= pp; ++k)
                x[at2(i, k, nn)] =
                    static_cast<double>((i * 37 + k * 101 + i * i * k * 53) % 97) / 8.0 + (second ? 6.0 : 0.0);
            wt[i - 1] = 1.0;
            label[i - 1] = gg > 0 ? static_cast<std::int32_t>(1 + ((i - 1) * gg) / nn) : 0;
            known[i - 1] = -1;
            for (std::int64_t k = 1; k <= gg; ++k) {
                tau[at2(i, k, nn)] = (label[i - 1] == k) ? 1.0 : 0.0;
                dist[at2(i, k, nn)] = 1.0;
            }
        }
        for (std::int64_t k = 1; k <= gg; ++k) {
            const double s = static_cast<double>(std::int64_t{1} << (k - 1));
            double det = 1.0;
            for (std::int64_t c = 1; c <= pp; ++c) {
                mu[at2(k, c, gg)] = 2.0 + 6.0 * static_cast<double>((k - 1) % 2);
                for (std::int64_t r = 1; r <= pp; ++r) {
                    sigma[at3(k, r, c, gg, pp)] = (r == c) ? s : 0.0;
                    sigmainv[at3(k, r, c, gg, pp)] = (r == c) ? 1.0 / s : 0.0;
                }
                det = det * s;
            }
            dets[k - 1] = det;
            prop[k - 1] = 1.0 / static_cast<double>(gg);
            dof[k - 1] = 5.0;
        }
    }

    // A watch over every array (and the control block).
    Watch WatchAll() const {
        Watch w;
        w.add("x", x).add("wt", wt).add("mu", mu).add("sigma", sigma).add("sigmainv", sigmainv);
        w.add("dets", dets).add("prop", prop).add("dof", dof).add("tau", tau).add("dist", dist);
        w.add("dens", dens).add("uwt", uwt).add("tolrec", tolrec).add("label", label).add("known", known);
        w.add("store2_", store2_, 44);
        return w;
    }
};

}  // namespace hardening_test

#endif  // MVMIX_TESTS_SUPPORT_HARDENING_SUPPORT_HPP
