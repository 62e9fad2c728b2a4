// The adjusted Rand index of a classification against known classes, for the tests.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace mvmix_test {

// Counts observation pairs that both groupings keep together and corrects for chance, so label
// values need not match; b needs at least a.size() entries.
inline double adjusted_rand(const std::vector<int>& a, const std::vector<std::string>& b) {
    std::map<std::pair<int, std::string>, double> nij;
    std::map<int, double> ai;
    std::map<std::string, double> bj;
    for (std::size_t i = 0; i < a.size(); ++i) {
        nij[{a[i], b[i]}] += 1;
        ai[a[i]] += 1;
        bj[b[i]] += 1;
    }
    auto c2 = [](double v) { return v * (v - 1) / 2; };
    double sij = 0, sa = 0, sb = 0;
    for (auto& [k, v] : nij) sij += c2(v);
    for (auto& [k, v] : ai) sa += c2(v);
    for (auto& [k, v] : bj) sb += c2(v);
    // Pairs expected together by chance: groups {1,1,2,2} against {x,x,y,y} give sij = sa = sb =
    // 2, expected 4/6, index 1.
    const double expected = sa * sb / c2(static_cast<double>(a.size()));
    return (sij - expected) / ((sa + sb) / 2 - expected);
}

}  // namespace mvmix_test
