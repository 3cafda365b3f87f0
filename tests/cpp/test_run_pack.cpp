// Runs that share one lattice (RunPack) end with the bits of the same runs
// made alone, whatever runs share it, and a pack refuses runs that cannot
// stand at the same point.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/run_pack.hpp"
#include "engine/task_run.hpp"

using quenlat::RunPack;
using quenlat::RunSettings;
using quenlat::TaskRun;

namespace {

// The algorithms of the registry whose runs can share a lattice.
std::vector<std::string> packable_algorithms() {
    std::vector<std::string> names;
    for (const quenlat::AlgorithmInfo &a : quenlat::algorithms())
        if (a.make_shared) names.push_back(a.name);
    return names;
}

// Task k of a pack: its own temperature, field, seed and Fourier and series
// settings; one schedule of units for all.
RunSettings task(const std::string &algorithm, int L, int k) {
    RunSettings s;
    s.algorithm = algorithm;
    s.L = L;
    s.T = 1.6 + 0.25 * k;
    s.h = k % 3 == 0 ? 0.0 : 0.1 * (k % 3);
    s.seed = 1000u + 17u * static_cast<std::uint32_t>(k);
    s.start = k % 4 == 1 ? "up" : "random";
    s.equilibration = 13;  // not a multiple of its series' stride
    s.measurements = 40;
    s.measure_every = 3;
    s.correlation_every = 1 + k % 3;
    s.series = k % 2 == 0;
    s.bins = 8;
    return s;
}

}  // namespace

TEST(RunPack, SharedRunsEndWithTheBitsOfRunsMadeAlone) {
    const std::vector<std::string> names = packable_algorithms();
    ASSERT_FALSE(names.empty());
    for (const std::string &name : names)
        for (const int L : {4, 10, 16}) {
            const int lanes = quenlat::algorithm_info(name).lanes;
            // A full pack, and a pack of three whose runs sit in other lanes.
            for (const int count : {lanes, 3}) {
                std::vector<std::unique_ptr<TaskRun>> packed;
                std::vector<TaskRun *> members;
                for (int k = 0; k < count; ++k) {
                    packed.push_back(std::make_unique<TaskRun>(task(name, L, k + (count == 3 ? 5 : 0))));
                    members.push_back(packed.back().get());
                }
                {
                    RunPack pack(members);
                    // Slices that end inside the equilibration, between measurements and on them.
                    for (const std::int64_t slice : {1, 5, 7, 2, 1000}) pack.advance(slice);
                    EXPECT_TRUE(pack.done());
                }
                for (int k = 0; k < count; ++k) {
                    TaskRun alone(task(name, L, k + (count == 3 ? 5 : 0)));
                    alone.advance(1 << 20);
                    ASSERT_TRUE(alone.done());
                    EXPECT_EQ(packed[static_cast<std::size_t>(k)]->to_bytes(), alone.to_bytes())
                        << name << " L = " << L << " run " << k << " of " << count;
                }
            }
        }
}

TEST(RunPack, ResumedRunsJoinAPackAtTheirPoint) {
    for (const std::string &name : packable_algorithms()) {
        // Two runs stopped part-way, saved, and packed again with a third
        // at the same point: the same bits as three runs made in one go.
        std::vector<std::unique_ptr<TaskRun>> runs;
        std::vector<TaskRun *> members;
        for (int k = 0; k < 3; ++k) {
            auto run = std::make_unique<TaskRun>(task(name, 8, k));
            run->advance(22);
            runs.push_back(TaskRun::from_bytes(run->to_bytes()));
            members.push_back(runs.back().get());
        }
        {
            RunPack pack(members);
            pack.advance(1 << 20);
        }
        for (int k = 0; k < 3; ++k) {
            TaskRun alone(task(name, 8, k));
            alone.advance(1 << 20);
            EXPECT_EQ(runs[static_cast<std::size_t>(k)]->to_bytes(), alone.to_bytes()) << name << " run " << k;
        }
    }
}

TEST(RunPack, RefusesRunsThatCannotShareALattice) {
    for (const std::string &name : packable_algorithms()) {
        const auto refused = [&](RunSettings other, std::int64_t units_other) {
            TaskRun a(task(name, 8, 0)), b(other);
            b.advance(units_other);
            EXPECT_FALSE(RunPack::same_pack(a, b));
            std::vector<TaskRun *> members{&a, &b};
            EXPECT_THROW(RunPack pack(members), std::invalid_argument);
            // Nothing joined: both still run alone.
            a.advance(1);
            EXPECT_EQ(a.units_done(), 1);
        };
        RunSettings other = task(name, 8, 1);
        refused(other, 2);  // another point
        other.L = 10;
        refused(other, 0);
        other = task(name, 8, 1);
        other.measure_every = 2;
        refused(other, 0);
        other = task(name, 8, 1);
        other.measurements = 41;
        refused(other, 0);
        other = task(name, 8, 1);
        other.algorithm = "checkerboard";
        refused(other, 0);

        std::vector<std::unique_ptr<TaskRun>> many;
        std::vector<TaskRun *> members;
        for (int k = 0; k <= quenlat::algorithm_info(name).lanes; ++k) {
            many.push_back(std::make_unique<TaskRun>(task(name, 8, k)));
            members.push_back(many.back().get());
        }
        EXPECT_THROW(RunPack pack(members), std::invalid_argument);
    }
    TaskRun lone(task("checkerboard", 8, 0));
    std::vector<TaskRun *> members{&lone};
    EXPECT_FALSE(RunPack::packable(lone.settings()));
    EXPECT_THROW(RunPack pack(members), std::invalid_argument);
    EXPECT_THROW(RunPack pack(std::vector<TaskRun *>{}), std::invalid_argument);
}

// Each run keeps its own measurement workspace, so large lattices pack fewer
// runs, down to one, and a pack never holds more than its lattice's lanes.
TEST(RunPack, LargeLatticesPackFewerRuns) {
    for (const std::string &name : packable_algorithms()) {
        const int lanes = quenlat::algorithm_info(name).lanes;
        const auto capacity = [&](int L) { return RunPack::capacity(task(name, L, 0)); };
        EXPECT_EQ(capacity(16), lanes);
        EXPECT_LT(capacity(1024), lanes);
        EXPECT_GT(capacity(1024), 1);
        EXPECT_EQ(capacity(4096), 1);
        for (const int L : {16, 256, 1024, 4096})
            EXPECT_LE(static_cast<std::uint64_t>(capacity(L)) * TaskRun::lattice_memory_bytes(task(name, L, 0)),
                      std::max<std::uint64_t>(std::uint64_t{256} << 20, TaskRun::lattice_memory_bytes(task(name, L, 0))))
                << L;
    }
}
