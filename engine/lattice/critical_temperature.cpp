// Each criterion is written as g(K) = 0 with g increasing in K = 1/T from
// below 0 at K = 0, and solved by bisection in K to the last bit: the
// criteria have closed forms only for equal couplings.
#include "engine/lattice/critical_temperature.hpp"

#include <array>
#include <cmath>
#include <limits>

namespace quenlat {

namespace {

template <class G>
double solve_for_temperature(G g) {
    double lo = 0.0;
    double hi = 1.0;
    while (!(g(hi) > 0.0)) {
        hi *= 2.0;
        if (hi > 1e300) return std::numeric_limits<double>::quiet_NaN();  // no root: a defect of the criterion
    }
    for (;;) {
        const double mid = 0.5 * (lo + hi);
        if (mid <= lo || mid >= hi) break;
        (g(mid) > 0.0 ? hi : lo) = mid;
    }
    return 1.0 / (0.5 * (lo + hi));
}

// sinh(2 |J_d| K) of the three directions of a triangular or honeycomb lattice
std::array<double, 3> sinh_2JK(const std::vector<double> &J, double K) {
    return {std::sinh(2.0 * std::fabs(J[0]) * K), std::sinh(2.0 * std::fabs(J[1]) * K),
            std::sinh(2.0 * std::fabs(J[2]) * K)};
}

bool any_zero(const std::vector<double> &J) {
    for (double j : J)
        if (j == 0.0) return true;
    return false;
}

}  // namespace

double square_critical_temperature(const std::vector<double> &J) {
    if (any_zero(J)) return 0.0;  // decoupled chains
    const double a = std::fabs(J[0]);
    const double b = std::fabs(J[1]);
    return solve_for_temperature(
        [=](double K) { return std::sinh(2.0 * a * K) * std::sinh(2.0 * b * K) - 1.0; });
}

double triangular_critical_temperature(const std::vector<double> &J) {
    if (J[0] * J[1] * J[2] < 0.0) {
        // an odd number of antiferromagnetic directions: every triangle is frustrated
        const double a = std::fabs(J[0]);
        if (std::fabs(J[1]) == a && std::fabs(J[2]) == a) return 0.0;
        return std::numeric_limits<double>::quiet_NaN();
    }
    int nonzero = 0;
    for (double j : J) nonzero += j != 0.0;
    if (nonzero < 2) return 0.0;  // chains or nothing
    return solve_for_temperature([&J](double K) {
        const auto [s1, s2, s3] = sinh_2JK(J, K);
        // a zero coupling's sinh stays 0 where the others overflow: no inf * 0
        auto product = [](double x, double y) { return x == 0.0 || y == 0.0 ? 0.0 : x * y; };
        return product(s1, s2) + product(s2, s3) + product(s3, s1) - 1.0;
    });
}

double honeycomb_critical_temperature(const std::vector<double> &J) {
    if (any_zero(J)) return 0.0;  // zigzag chains or dimers
    // s1 s2 s3 = s1 + s2 + s3 divided by s1 s2 s3: increasing in K
    return solve_for_temperature([&J](double K) {
        const auto [s1, s2, s3] = sinh_2JK(J, K);
        return 1.0 - 1.0 / (s1 * s2) - 1.0 / (s2 * s3) - 1.0 / (s3 * s1);
    });
}

}  // namespace quenlat
