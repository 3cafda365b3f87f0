// Checks and cost of a run's settings.
#include "engine/run_settings.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>

#include "engine/algorithm.hpp"
#include "engine/lattice/lattice_kind.hpp"

namespace quenlat {

namespace {

// The message is built before the call even when the check passes, so the listings of algorithms
// are gathered only inside a failed if, ending in require(false, ...).
void require(bool ok, const std::string &message) {
    if (!ok) throw std::invalid_argument(message);
}

std::string str(std::int64_t v) { return std::to_string(v); }

// Prints 17 significant digits, enough to read back the same double: 0.1 appears as
// 0.10000000000000001. The longest result, 24 characters, fits in text.
std::string shortest(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

template <class T>
bool same(const T &a, const T &b) {
    return a == b;
}

}  // namespace

std::int64_t site_count(const RunSettings &s) {
    // Widening the first factor makes the whole product 64-bit; in a 32-bit int, L * L would
    // overflow from L = 46341.
    return std::int64_t{s.L} * s.L * static_cast<std::int64_t>(lattice_kind(s.lattice).basis.size());
}

bool unit_square(const RunSettings &s) {
    return s.lattice == "square" && std::all_of(s.J.begin(), s.J.end(), [](double j) { return j == 1.0; });
}

double most_energy(const RunSettings &s) {
    // One bond of each direction per cell.
    const LatticeKind &kind = lattice_kind(s.lattice);
    // Signs are dropped, so this bounds |E| for any mix of couplings. A single J counts once per
    // direction: the square lattice with L = 16, J = {1} and h = 0 gives 2 * 256 = 512.
    double per_cell = 0.0;
    for (std::size_t d = 0; d < kind.directions.size(); ++d) per_cell += std::fabs(s.J.size() == 1 ? s.J[0] : s.J[d]);
    const double cells = static_cast<double>(s.L) * s.L;
    return per_cell * cells + std::fabs(s.h) * static_cast<double>(site_count(s));
}

std::vector<double> series_couplings(const RunSettings &s) {
    // J must not be empty, as J[0] is read either way. Equal couplings collapse to one column:
    // {0.5, 0.5} gives {0.5}, while {1, 0.5} stays as two.
    const bool one = std::all_of(s.J.begin(), s.J.end(), [&](double j) { return j == s.J[0]; });
    if (one) return {s.J[0]};
    return s.J;
}

std::int64_t bond_count(const RunSettings &s) {
    return std::int64_t{s.L} * s.L * static_cast<std::int64_t>(lattice_kind(s.lattice).directions.size());
}

std::int64_t series_bonds_per_column(const RunSettings &s) {
    // Divides exactly for valid settings, as there is one column or one per direction: on the
    // square lattice at L = 16, 512 bonds give 512 for one column or 256 for each of two.
    return bond_count(s) / static_cast<std::int64_t>(series_couplings(s).size());
}

void validate(const RunSettings &s) {
    const AlgorithmInfo &info = algorithm_info(s.algorithm);
    const LatticeKind &kind = lattice_kind(s.lattice);
    const std::size_t directions = kind.directions.size();
    require(s.J.size() == 1 || s.J.size() == directions,
            "J must be one coupling for every bond or " + str(static_cast<std::int64_t>(directions)) +
                ", one per bond direction, on the " + s.lattice + " lattice; got " +
                str(static_cast<std::int64_t>(s.J.size())));
    for (const double j : s.J) require(std::isfinite(j), "J must be finite couplings; got " + shortest(j));
    if (!supports(info, s)) {
        std::string others;
        for (const AlgorithmInfo &a : algorithms())
            if (supports(a, s)) others += (others.empty() ? "" : ", ") + std::string(a.name);
        require(false, "the " + s.algorithm + " algorithm runs " + supported_text(info) + "; " +
                           (others.empty() ? "no algorithm runs the " + s.lattice + " lattice with these couplings"
                                           : "use " + others));
    }
    if (s.L > info.max_side) {
        // Name the algorithms that would take it, if any.
        std::string larger;
        for (const AlgorithmInfo &a : algorithms())
            if (s.L <= a.max_side) larger += (larger.empty() ? "" : ", ") + std::string(a.name);
        require(false, "L must be between 2 and " + str(info.max_side) + " for the " + s.algorithm +
                           " algorithm; got L = " + str(s.L) +
                           (larger.empty() ? "" : " (" + larger + " runs it)"));
    }
    // Only a side below 2 can fail here, as the branch above has thrown for one over the maximum.
    require(s.L >= 2, "L must be between 2 and " + str(info.max_side) + "; got L = " + str(s.L));
    require(!info.even_side_only || s.L % 2 == 0,
            "L must be even for the " + s.algorithm +
                " algorithm (the two sublattices must alternate around the torus); got L = " + str(s.L));
    // Below 1e-100, N / T^2 overflows and the fluctuations come out inf or NaN.
    require(std::isfinite(s.T) && s.T >= 1e-100,
            "T must be a positive finite temperature, at least 1e-100; got T = " + shortest(s.T));
    require(std::isfinite(s.h), "h must be a finite field; got h = " + std::to_string(s.h));
    require(s.start == "random" || s.start == "up" || s.start == "down",
            "start must be 'random', 'up' or 'down'; got '" + s.start + "'");
    require(s.equilibration >= 0, "equilibration must be >= 0; got " + str(s.equilibration));
    require(s.measurements >= 0, "measurements must be >= 0; got " + str(s.measurements));
    require(s.measure_every >= 1, "measure_every must be >= 1; got " + str(s.measure_every));
    require(s.correlation_every >= 1, "correlation_every must be >= 1; got " + str(s.correlation_every));
    require(s.snapshot_interval >= 1, "snapshot_interval must be >= 1; got " + str(s.snapshot_interval));
    require(s.series_limit == 0 || (s.series_limit >= 2 && s.series_limit % 2 == 0),
            "series_limit must be 0 (no limit) or even and >= 2; got " + str(s.series_limit));
    require(s.snapshot_dir.find('\0') == std::string::npos,
            "snapshot_dir contains a NUL character, which no file name can hold; remove it");
    // Full bins merge in pairs, so an odd number would leave one without a partner.
    require(s.bins >= 2 && s.bins % 2 == 0, "bins must be an even number >= 2 (e.g. 64); got " + str(s.bins));
    // Divides instead of multiplying, so the check itself cannot overflow; it needs the earlier
    // checks on equilibration and measure_every. Rounding down loses nothing: were the maximum
    // 127, with equilibration 7 and measure_every 50, 120 / 50 = 2 admits two measurements (107
    // units) and refuses three (157).
    require(s.measurements <= (std::numeric_limits<std::int64_t>::max() - s.equilibration) / s.measure_every,
            "measurements * measure_every + equilibration must fit in 64 bits; use fewer measurements");
    // Another algorithm's parameters must stay at their defaults: a value
    // there would be silently ignored.
    const RunSettings defaults;
    for_each_setting([&](const SettingInfo &setting, auto member) {
        const auto owns = [&](const AlgorithmInfo &a) {
            return std::find(a.parameters.begin(), a.parameters.end(), setting.name) != a.parameters.end();
        };
        std::string owners;
        int count = 0;
        for (const AlgorithmInfo &a : algorithms()) {
            if (owns(a)) owners += (count++ == 0 ? "" : " and ") + std::string(a.name);
        }
        // A setting that no algorithm lists passes here; a listed one passes if this algorithm
        // owns it or it equals the default.
        require(owners.empty() || owns(info) || same(s.*member, defaults.*member),
                std::string(setting.name) + " applies to the " + owners + (count > 1 ? " algorithms" : " algorithm") +
                    " only; leave it at its default");
    });
    // Runs last, so an algorithm's own check can count on the rules above.
    if (info.check != nullptr) info.check(s);
}

double cost_estimate(const RunSettings &t) {
    // A unit touches every site, a measurement sums the spins, and its
    // Fourier part costs a transform of about 5 N log2 N.
    const double N = static_cast<double>(site_count(t));
    const double per_unit = algorithm_info(t.algorithm).cost_per_unit;
    const double units = static_cast<double>(units_total(t));
    // The floor of 1 avoids dividing by zero for settings that were not validated.
    const double fourier = static_cast<double>(t.measurements) /
                           static_cast<double>(std::max<std::int64_t>(t.correlation_every, 1));
    // With N = 256, cost_per_unit 1, 1000 units, 100 measurements and 10 Fourier parts, this is
    // 256 * (1000 + 100 + 400), about 384,000.
    return N * (per_unit * units + static_cast<double>(t.measurements) + 5.0 * std::log2(N + 1.0) * fourier);
}

}  // namespace quenlat
