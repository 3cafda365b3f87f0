// Metropolis and Wolff runs: acceptance table, stream consumption, energy
// bookkeeping, snapshot steps and limiting temperatures.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <set>
#include <string>

#include "model/ising2d.hpp"

using quenlat::Ising2D;
namespace fs = std::filesystem;

namespace {

// The process id keeps test processes running at once apart, and clearing the directory first
// removes leftovers, so a listing shows only what the current test wrote. The caller deletes the
// directory.
fs::path fresh_dir(const std::string &name) {
    const fs::path dir = fs::temp_directory_path() / ("quenlat_cpp_" + name + "_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// A sorted set makes the comparison independent of the order in which the directory is iterated.
std::set<std::string> files_in(const fs::path &dir) {
    std::set<std::string> names;
    for (const auto &e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

}  // namespace

TEST(Metropolis, AcceptanceTable) {
    Ising2D m(4, 1);
    m.initialize_spins();
    // At T = 2 the last two entries are energy rises of 4 and 8, giving exp(-4/2) and exp(-8/2);
    // the first three don't raise the energy and are accepted with probability 1.
    m.do_step_metropolis(2.0, 1, 0, 1);
    ASSERT_EQ(m.acceptance.size(), 5u);
    EXPECT_EQ(m.acceptance[0], 1.0);
    EXPECT_EQ(m.acceptance[1], 1.0);
    EXPECT_EQ(m.acceptance[2], 1.0);
    EXPECT_EQ(m.acceptance[3], std::exp(-2.0));
    EXPECT_EQ(m.acceptance[4], std::exp(-4.0));
    // The table must be rebuilt when the temperature changes; at zero both rises get probability
    // 0.
    m.do_step_metropolis(0.0, 1, 0, 1);
    EXPECT_EQ(m.acceptance[3], 0.0);
    EXPECT_EQ(m.acceptance[4], 0.0);
}

TEST(Metropolis, OneSweepMakesExactlyNAttempts) {
    // Replay the attempts on a twin object and compare stream positions.
    Ising2D run(5, 42), twin(5, 42);
    run.initialize_spins();
    twin.initialize_spins();
    run.do_step_metropolis(2.3, 1, 0, 1);
    // The twin never starts a run, which is what fills the table, so it borrows this one before
    // its 25 = 5 * 5 attempts. Equal generators then show that the sweep drew neither more nor
    // less.
    twin.acceptance = run.acceptance;
    for (int a = 0; a < 25; ++a) twin.attempt_spin_flip();
    EXPECT_TRUE(run.rng == twin.rng);
    EXPECT_EQ(run.spins, twin.spins);
    EXPECT_EQ(run.energy, twin.energy);
}

// The energy is carried forward by the change of each flip. Those changes are whole numbers, exact
// in a double, so it can be compared with a full recomputation without a tolerance.
TEST(Metropolis, EnergyStaysConsistentAndOffsetsCarry) {
    Ising2D m(6, 3);
    m.initialize_spins();
    m.do_step_metropolis(2.27, 50, 100, 1);
    EXPECT_EQ(m.energy, m.compute_energy());
    m.do_step_metropolis(1.0, 20, 0, 1);
    EXPECT_EQ(m.energy, m.compute_energy());

    // Without initialize_spins the stored energy is 0 while the true one is
    // -2N: the run carries that offset through.
    Ising2D off(4, 3);
    // The neighbour table has to be built by hand here, since initialize_spins is skipped. With 16
    // aligned spins the true energy starts at -32, so the stored one stays 32 above it.
    off.compute_neighbors();
    off.do_step_metropolis(1.5, 10, 0, 1);
    EXPECT_EQ(off.energy, off.compute_energy() + 32.0);
}

TEST(Metropolis, NegativeTemperatureFlipsEverySpin) {
    Ising2D m(4, 8);
    m.initialize_spins();
    auto before = m.spins;
    // Every attempt flips: after one sweep each site has flipped as often as it was drawn.
    Ising2D twin(4, 8);
    twin.initialize_spins();
    m.do_step_metropolis(-1.0, 1, 0, 1);
    for (int a = 0; a < 16; ++a) {
        const int site = twin.site_dist(twin.rng);
        // The value is not used, but it must be drawn after the site, as an attempt does, or the
        // twin's later sites would come from other places in the stream.
        twin.unit_dist(twin.rng);
        twin.spins[site] = static_cast<std::int8_t>(-twin.spins[site]);
    }
    EXPECT_EQ(m.spins, twin.spins);
    EXPECT_NE(m.spins, before);
}

// On a lattice of one site the four neighbours are the site itself, so a flip is priced at 2 * 4 =
// 8 and the energy is -2.
TEST(Metropolis, LOneFlipsWithTheBoltzmannFactorOfEight) {
    Ising2D m(1, 2);
    m.initialize_spins();
    m.do_step_metropolis(1e-3, 20, 0, 1);  // exp(-8000) = 0: never flips
    EXPECT_EQ(m.mean_mag, 1.0);
    EXPECT_EQ(m.energy, -2.0);
}

TEST(Metropolis, SnapshotStepsAndNoDivisionByZero) {
    const fs::path dir = fresh_dir("metropolis");
    Ising2D m(4, 9);
    m.initialize_spins();
    m.snapshot_dir = dir.string();
    m.save_configs = true;
    // Ten steps numbered from 0 with an interval of 3 save at the multiples of 3 below 10.
    m.do_step_metropolis(2.0, 10, 0, 3);
    EXPECT_EQ(files_in(dir), (std::set<std::string>{"step_0.npy", "step_3.npy", "step_6.npy", "step_9.npy"}));

    const fs::path zero = fresh_dir("metropolis_zero");
    m.snapshot_dir = zero.string();
    m.do_step_metropolis(2.0, 5, 0, 0);  // an interval of 0 writes nothing and does not trap
    EXPECT_TRUE(files_in(zero).empty());
    fs::remove_all(dir);
    fs::remove_all(zero);
}

TEST(Metropolis, SnapshotWriteFailureIsReported) {
    Ising2D m(4, 9);
    m.initialize_spins();
    m.snapshot_dir = "/nonexistent/quenlat/dir";
    m.save_configs = true;
    try {
        // Step 0 is already a snapshot step, so the first write fails and its error must reach the
        // caller with both path and reason.
        m.do_step_metropolis(2.0, 2, 0, 1);
        FAIL() << "expected a runtime_error";
    } catch (const std::runtime_error &e) {
        EXPECT_NE(std::string(e.what()).find("/nonexistent/quenlat/dir/step_0.npy"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos);
    }
}

TEST(Wolff, ZeroTemperatureFlipsTheWholeAlignedLattice) {
    Ising2D m(6, 4);
    m.compute_neighbors();
    m.energy = m.compute_energy();
    // Division by zero gives minus infinity in the exponent, so the bond probability is exactly 1
    // and the cluster takes in all 36 aligned sites.
    m.flip_wolff_cluster(1.0 - std::exp(-2.0 / 0.0));
    EXPECT_EQ(m.get_configuration(), std::vector<int>(36, -1));
    m.do_step_wolff(0.0, 5, 1);
    EXPECT_EQ(m.mean_mag, 1.0);
    EXPECT_EQ(std::abs(m.magnetization()), 1.0);
    // Two bonds per site, all satisfied: -2 * 36.
    EXPECT_EQ(m.energy, -72.0);
}

TEST(Wolff, NegativeTemperatureFlipsOneSite) {
    Ising2D m(5, 4);
    m.initialize_spins();
    // This is 1 - exp(2), about -6.4. No draw from [0, 1) falls below it, so a cluster never grows
    // past its first site and each flip moves the magnetization by 2/25.
    const double p_add = 1.0 - std::exp(-2.0 / -1.0);
    ASSERT_LT(p_add, 0.0);
    for (int c = 0; c < 20; ++c) {
        const double before = m.magnetization();
        m.flip_wolff_cluster(p_add);
        EXPECT_NEAR(std::abs(m.magnetization() - before), 2.0 / 25.0, 1e-15);
        EXPECT_EQ(m.energy, m.compute_energy());
    }
}

TEST(Wolff, EnergyIsRecomputedAndWarmUpRuns) {
    Ising2D m(8, 12), twin(8, 12);
    m.initialize_spins();
    twin.initialize_spins();
    m.energy = 12345.0;  // the run does not rely on the stored energy
    // Zero measured steps still perform the warm-up, which the twin repeats as 200 cluster flips;
    // matching spins and generator confirm that count.
    m.do_step_wolff(2.0, 0, 1);
    EXPECT_EQ(m.energy, m.compute_energy());
    const double p_add = 1.0 - std::exp(-2.0 / 2.0);
    for (int c = 0; c < 200; ++c) twin.flip_wolff_cluster(p_add);
    EXPECT_EQ(m.spins, twin.spins);
    EXPECT_TRUE(m.rng == twin.rng);
}

TEST(Wolff, LOneFlipsEveryCluster) {
    Ising2D m(1, 1);
    m.initialize_spins();
    const int first = m.spins[0];
    // The site is its own neighbour, yet it must be flipped once per cluster, not again through
    // its bonds.
    m.flip_wolff_cluster(0.9);
    EXPECT_EQ(m.spins[0], -first);
    m.flip_wolff_cluster(0.9);
    EXPECT_EQ(m.spins[0], first);
}

TEST(Wolff, SnapshotSteps) {
    const fs::path dir = fresh_dir("wolff");
    Ising2D m(4, 9);
    m.initialize_spins();
    m.snapshot_dir = dir.string();
    m.save_configs = true;
    // Steps 0 to 8 at an interval of 4 save three files; the warm-up clusters add none.
    m.do_step_wolff(2.0, 9, 4);
    EXPECT_EQ(files_in(dir), (std::set<std::string>{"step_0.npy", "step_4.npy", "step_8.npy"}));
    fs::remove_all(dir);
}
