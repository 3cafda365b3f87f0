// Running sums of one simulation run, turned into observables at its end.
#pragma once

#include <vector>

namespace quenlat {

struct MeasurementSums {
    double abs_m = 0.0;
    double m2 = 0.0;
    double m4 = 0.0;
    double energy = 0.0;
    double energy2 = 0.0;
    double structure_factor = 0.0;
    std::vector<double> correlation;  // L/2 + 1 entries, element-wise sums

    explicit MeasurementSums(int L) : correlation(static_cast<std::size_t>(L / 2 + 1), 0.0) {}
};

}  // namespace quenlat
