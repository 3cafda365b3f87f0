// What the engine's algorithms share about their state: reading back a
// saved configuration, and the base of the algorithms that simulate on the
// run's Ising2D (its pcg32 stream, tracked bond energy and spins).
#pragma once

#include <cstring>
#include <sstream>
#include <vector>

#include "engine/algorithm.hpp"
#include "engine/byte_codec.hpp"
#include "model/ising2d.hpp"

namespace quenlat {

// N saved spins, each +1 or -1, or the state is refused.
inline std::vector<std::int8_t> read_spins(ByteReader &r, std::size_t N) {
    std::vector<std::int8_t> spins = r.get_vector<std::int8_t>(N);
    for (const std::int8_t s : spins) {
        if (s != 1 && s != -1) ByteReader::corrupt();
    }
    return spins;
}

// An algorithm whose lattice is the run's Ising2D: the totals, the
// configuration and the state are the lattice's.
class OnIsing2D : public Algorithm {
public:
    explicit OnIsing2D(Ising2D &lattice) : lattice_(lattice) {}

    std::int64_t bond_sum() const override { return -static_cast<std::int64_t>(lattice_.energy); }  // exact
    std::int64_t spin_sum() const override { return lattice_.magnetization_sum(); }
    void write_configuration(std::int8_t *out) const override {
        if (out != lattice_.spins.data()) std::memcpy(out, lattice_.spins.data(), lattice_.spins.size());
    }
    void load_configuration(const std::vector<std::int8_t> &spins) override {
        lattice_.spins = spins;
        lattice_.energy = lattice_.compute_energy();
    }

    // pcg32's own text form (multiplier, increment, state), then the bond
    // energy, the last cluster's size and the spins.
    void save(ByteWriter &w) const override {
        std::ostringstream engine;
        engine << lattice_.rng;
        w.put_string(engine.str());
        w.put(lattice_.energy);
        w.put(lattice_.last_cluster_size);
        w.put_vector(lattice_.spins);
    }
    void restore(ByteReader &r, bool) override {
        const std::string text = r.get_string();
        ByteReader::require(text.size() <= 256, "the random stream's state is not one");
        std::istringstream engine(text);
        engine >> lattice_.rng;
        if (engine.fail()) ByteReader::corrupt();
        const double energy = r.get<double>();
        const int last = r.get<int>();
        ByteReader::require(last >= 0 && last <= lattice_.N, "the last cluster is larger than the lattice");
        lattice_.spins = read_spins(r, lattice_.spins.size());
        // The tracked energy is exact: it must be that of the spins.
        lattice_.energy = lattice_.compute_energy();
        ByteReader::require(energy == lattice_.energy, "the energy does not match the configuration");
        lattice_.last_cluster_size = last;
    }

protected:
    Ising2D &lattice_;
};

}  // namespace quenlat
