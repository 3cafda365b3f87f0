// Timing of the benchmarks that run repeated trials: wall time since a start,
// and the median and best of the trials' rates.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

namespace quenlat_bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

struct Rates {
    double median, best;
};

inline Rates summary(std::vector<double> r) {
    std::sort(r.begin(), r.end());
    return {r[r.size() / 2], r.back()};
}

}  // namespace quenlat_bench
