// Tools for the exact critical temperatures the lattice table states with
// its entries (lattice_kinds.cpp): each criterion is written as g(K) = 0
// with g increasing in K = 1/T from below 0 at K = 0, and solved by
// bisection in K to the last bit, since the criteria have closed forms
// only for equal couplings.
#pragma once

#include <array>
#include <limits>
#include <vector>

namespace quenlat {

// 1/K at the root of g; NaN where g never rises above 0 (a defect of the criterion).
template <class G>
double solve_for_temperature(G g) {
    double lo = 0.0;
    double hi = 1.0;
    while (!(g(hi) > 0.0)) {
        hi *= 2.0;
        if (hi > 1e300) return std::numeric_limits<double>::quiet_NaN();
    }
    for (;;) {
        const double mid = 0.5 * (lo + hi);
        if (mid <= lo || mid >= hi) break;
        (g(mid) > 0.0 ? hi : lo) = mid;
    }
    return 1.0 / (0.5 * (lo + hi));
}

// sinh(2 |J_d| K) of the first three directions.
std::array<double, 3> sinh_2JK(const std::vector<double> &J, double K);

// Whether some direction is uncoupled.
bool any_zero(const std::vector<double> &J);

}  // namespace quenlat
