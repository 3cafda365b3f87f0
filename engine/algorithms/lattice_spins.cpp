/*
 * Sets up, tallies, saves and restores the spins of a lattice run, and hands out their sums and
 * configuration. Construction checks the slot layout before it draws random spins. Construction,
 * load() and restore() each end by recounting the totals, because bond_energy() and the sum
 * getters read the stored totals and not the spins. save() and restore() must keep one field
 * order.
 */
#include "engine/algorithms/lattice_spins.hpp"

#include <algorithm>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>

#include "engine/algorithms/lattice_state.hpp"
#include "engine/lattice/lattice_kind.hpp"
#include "model/random_stream.hpp"

namespace quenlat {

double lattice_spins_bytes_per_site(const RunSettings &s) {
    const LatticeKind &kind = lattice_kind(s.lattice);
    // Each direction gives a bond two ends, shared among the basis sites: 2 directions on 1 basis
    // site give z = 4, hence 12 * 4 + 6 * 4 + 2 = 74 bytes.
    const double z = 2.0 * static_cast<double>(kind.directions.size()) / static_cast<double>(kind.basis.size());
    // neighbours (4) and couplings (8) per slot, a bond (12) per half slot,
    // a colour and the spins
    return 12.0 * z + 6.0 * z + 2.0;
}

LatticeSpins::LatticeSpins(const RunSettings &s)
    : rng(static_cast<std::uint64_t>(s.seed)),
      spins(static_cast<std::size_t>(site_count(s)), 1),
      lattice_(s.lattice, s.L, s.J) {
    // bond_sums is a fixed array indexed by direction, so this must come before recount() writes
    // to it.
    if (lattice_.direction_count() > kMaxDirections)
        throw std::logic_error("a lattice kind has more bond directions than the algorithms hold sums for");
    if (lattice_.coordination() > kMaxSlots)
        throw std::logic_error("a lattice kind has more neighbours than the algorithms hold slots for");
    // The direction of each slot, as lattice.cpp lists a site's slots:
    // direction by direction, the bond leaving before the bond arriving. The
    // algorithms need it to be the same on every basis site, so that a slot's
    // coupling is one number.
    const LatticeKind &kind = lattice_.kind();
    const int z = lattice_.coordination();
    for (std::size_t site = 0; site < kind.basis.size(); ++site) {
        std::vector<int> of_basis;
        for (std::size_t d = 0; d < kind.directions.size(); ++d) {
            // Two separate tests, not an else: a direction that joins a basis site to itself fills
            // two slots, so two such directions give 0, 0, 1, 1.
            if (kind.directions[d].from == static_cast<int>(site)) of_basis.push_back(static_cast<int>(d));
            if (kind.directions[d].to == static_cast<int>(site)) of_basis.push_back(static_cast<int>(d));
        }
        if (site == 0) slot_direction_ = of_basis;
        if (of_basis != slot_direction_ || static_cast<int>(of_basis.size()) != z)
            throw std::logic_error(std::string("the ") + kind.name + " lattice's sites do not share one slot order");
    }
    // slot_coupling() looks up slot_direction_, so this comparison has to follow the loop that
    // fills it.
    for (int i = 0; i < lattice_.sites(); ++i)
        for (int k = 0; k < z; ++k)
            if (lattice_.coupling(i, k) != slot_coupling(k))
                throw std::logic_error("the lattice's slots do not have one direction each");
    const UniformIntDist coin(0, 1);
    // One draw per site in site order; another order would give the same seed a different start.
    for (std::int8_t &v : spins) v = coin(rng) == 0 ? std::int8_t{-1} : std::int8_t{1};
    recount();
}

double LatticeSpins::bond_energy() const {
    double e = 0.0;
    // With J = {1, -1} and sums {10, -6}, e goes 0, -10, -16.
    for (int d = 0; d < directions(); ++d) e -= lattice_.couplings()[static_cast<std::size_t>(d)] * static_cast<double>(bond_sums[d]);
    return e;
}

void LatticeSpins::recount() {
    bond_sums.fill(0);
    for (const Bond &b : lattice_.bonds()) bond_sums[b.direction] += spins[b.from] * spins[b.to];
    spin_sum = 0;
    for (const std::int8_t v : spins) spin_sum += v;
}

void LatticeSpins::load(const std::vector<std::int8_t> &configuration) {
    if (configuration.size() != spins.size())
        throw std::invalid_argument("a configuration of this lattice has " + std::to_string(spins.size()) +
                                    " spins, got " + std::to_string(configuration.size()));
    // Both checks precede the assignment, so a refused configuration leaves spins and totals as
    // they were.
    for (const std::int8_t v : configuration)
        if (v != 1 && v != -1) throw std::invalid_argument("spins must be +1 or -1");
    spins = configuration;
    recount();
}

void LatticeSpins::save(ByteWriter &w, const pcg32 &engine) const {
    std::ostringstream text;
    text << engine;
    w.put_string(text.str());
    // Only the directions in use are written, so restore() must read the same number.
    for (int d = 0; d < directions(); ++d) w.put(bond_sums[d]);
    w.put(spin_sum);
    w.put_vector(spins);
}

void LatticeSpins::restore(ByteReader &r) {
    const std::string text = r.get_string();
    ByteReader::require(text.size() <= 256, "the random stream's state is not one");
    std::istringstream engine(text);
    engine >> rng;
    if (engine.fail()) ByteReader::corrupt();
    // Zeroed because the comparison below covers the whole array, and recount() leaves the unused
    // directions at 0.
    std::array<std::int64_t, kMaxDirections> bonds{};
    for (int d = 0; d < directions(); ++d) bonds[d] = r.get<std::int64_t>();
    const auto sum = r.get<std::int64_t>();
    spins = read_spins(r, spins.size());
    // The tracked totals are exact: they must be those of the spins.
    recount();
    ByteReader::require(bonds == bond_sums && sum == spin_sum, "the energy does not match the configuration");
}

std::int64_t OnLatticeSpins::bond_sum() const {
    std::int64_t sum = 0;
    for (int d = 0; d < state_.directions(); ++d) sum += state_.bond_sums[d];
    return sum;
}

void OnLatticeSpins::direction_bond_sums(std::int64_t *out) const {
    // The caller's array needs directions() entries, not kMaxDirections.
    std::copy(state_.bond_sums.begin(), state_.bond_sums.begin() + state_.directions(), out);
}

void OnLatticeSpins::write_configuration(std::int8_t *out) const {
    // A spin is one byte, so the element count is also the byte count; out must hold one per site
    // and not overlap the spins.
    std::memcpy(out, state_.spins.data(), state_.spins.size());
}

}  // namespace quenlat
