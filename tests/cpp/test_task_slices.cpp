// A run advanced a few site updates at a time, its state saved and restored
// in between, even inside a Wolff step, ends with the bytes of a run made in
// one call; the bytes carry the published CRC-32C.
#include <gtest/gtest.h>

#include <string>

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
    for (const quenlat::AlgorithmInfo &info : quenlat::algorithms()) {
        RunSettings s = settings(info.name);
        if (std::string(info.name) == "wolff") s.clusters_per_step.value = 29;  // steps far longer than a slice
        TaskRun whole(s);
        whole.advance(whole.units_total());
        auto run = std::make_unique<TaskRun>(s);
        int calls = 0;
        while (!run->done()) {
            run->advance(1000, 7);
            run = TaskRun::from_bytes(run->to_bytes());
            ++calls;
        }
        EXPECT_EQ(run->to_bytes(), whole.to_bytes()) << info.name;
        if (std::string(info.name) == "wolff") {
            EXPECT_GT(calls, run->units_total()) << "no step was cut";
        }
    }
}
