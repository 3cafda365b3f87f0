// A run advanced a few site updates at a time, its state saved and restored
// in between, even inside a Wolff step or its warm-up, ends with the bytes of a run made in
// one call; the bytes carry the published CRC-32C.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/algorithm.hpp"
#include "engine/crc32c.hpp"
#include "engine/task_run.hpp"

using quenlat::RunSettings;
using quenlat::TaskRun;

namespace {

RunSettings settings(const std::string &algorithm) {
    RunSettings s;
    s.algorithm = algorithm;
    s.L = 6;
    s.T = 2.3;
    s.seed = 5;
    s.measurements = 30;
    s.equilibration = 7;
    s.measure_every = 2;
    s.correlation_every = 3;
    s.bins = 4;
    return s;
}

}  // namespace

TEST(Crc32c, PublishedCheckValue) { EXPECT_EQ(quenlat::crc32c("123456789", 9), 0xE3069283u); }

TEST(TaskSlices, FewUpdatesAtATimeGiveTheSameBytes) {
    std::vector<RunSettings> cases;
    for (const quenlat::AlgorithmInfo &info : quenlat::algorithms()) cases.push_back(settings(info.name));
    RunSettings fixed_step = settings("wolff");
    fixed_step.clusters_per_step.value = 29;  // steps far longer than a slice
    cases.push_back(fixed_step);
    for (const RunSettings &s : cases) {
        const bool wolff = s.algorithm == "wolff";
        TaskRun whole(s);
        whole.advance(whole.units_total());
        auto run = std::make_unique<TaskRun>(s);
        int calls = 0, preparing = 0;
        while (!run->done()) {
            const bool before = run->units_done() == 0;
            if (run->advance(1000, 7) == 0 && before) ++preparing;
            run = TaskRun::from_bytes(run->to_bytes());
            ++calls;
        }
        EXPECT_EQ(run->to_bytes(), whole.to_bytes()) << s.algorithm << " " << s.clusters_per_step.value;
        if (wolff) {
            EXPECT_GT(calls, run->units_total()) << "no step was cut";
            // The warm-up (200 clusters, or 50 N flipped spins) is cut too.
            EXPECT_GT(preparing, 10) << "the warm-up ran in one call";
        }
    }
}

TEST(TaskSlices, AFinishedRunExtendedEndsAsARunMadeLongerFromTheStart) {
    for (const quenlat::AlgorithmInfo &info : quenlat::algorithms()) {
        RunSettings longer = settings(info.name);
        longer.measurements = 70;  // the bins merge past the shorter run's end
        TaskRun whole(longer);
        whole.advance(whole.units_total());
        TaskRun shorter(settings(info.name));
        shorter.advance(shorter.units_total());
        ASSERT_TRUE(shorter.done());
        auto run = TaskRun::from_bytes(shorter.to_bytes());
        run->extend(70);
        EXPECT_FALSE(run->done());
        run->advance(run->units_total());
        EXPECT_EQ(run->to_bytes(), whole.to_bytes()) << info.name;
        EXPECT_THROW(run->extend(69), std::invalid_argument);
    }
}
