// The state of an Ising2D that an engine algorithm simulates on: the pcg32
// stream (its own text form: multiplier, increment, state), the tracked
// bond energy, the last cluster's size and the spins.
#pragma once

#include <sstream>

#include "engine/byte_codec.hpp"
#include "model/ising2d.hpp"

namespace quenlat {

inline void save_lattice(ByteWriter &w, const Ising2D &lattice) {
    std::ostringstream engine;
    engine << lattice.rng;
    w.put_string(engine.str());
    w.put(lattice.energy);
    w.put(lattice.last_cluster_size);
    w.put_vector(lattice.spins);
}

inline void restore_lattice(ByteReader &r, Ising2D &lattice) {
    std::istringstream engine(r.get_string());
    engine >> lattice.rng;
    if (engine.fail()) ByteReader::corrupt();
    lattice.energy = r.get<double>();
    lattice.last_cluster_size = r.get<int>();
    std::vector<std::int8_t> spins = r.get_vector<std::int8_t>();
    if (spins.size() != lattice.spins.size()) ByteReader::corrupt();
    for (const std::int8_t s : spins) {
        if (s != 1 && s != -1) ByteReader::corrupt();
    }
    lattice.spins = std::move(spins);
}

inline void load_lattice_configuration(Ising2D &lattice, const std::vector<std::int8_t> &spins) {
    lattice.spins = spins;
    lattice.energy = lattice.compute_energy();
}

// Totals of an Ising2D's configuration; the bond energy it tracks is exact.
inline std::int64_t lattice_bond_sum(const Ising2D &lattice) { return -static_cast<std::int64_t>(lattice.energy); }

}  // namespace quenlat
