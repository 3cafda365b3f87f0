#include "engine/run_pack.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>

namespace quenlat {

bool RunPack::packable(const RunSettings &s) { return algorithm_info(s.algorithm).make_shared != nullptr; }

// Each run of a pack keeps its own measurement workspace (an Ising2D with its
// Fourier buffers) and its series, so a pack of large lattices or long
// series holds fewer runs: at most about kPackBytes of them, and at least one.
constexpr std::uint64_t kPackBytes = std::uint64_t{256} << 20;

int RunPack::capacity(const RunSettings &s) {
    if (!packable(s)) return 1;
    const std::uint64_t fit = kPackBytes / std::max<std::uint64_t>(TaskRun::memory_bytes(s), 1);
    return static_cast<int>(std::clamp<std::uint64_t>(fit, 1, static_cast<std::uint64_t>(algorithm_info(s.algorithm).lanes)));
}

bool RunPack::same_pack(const RunSettings &a, std::int64_t units_a, const RunSettings &b, std::int64_t units_b) {
    return packable(a) && a.algorithm == b.algorithm && a.L == b.L && a.equilibration == b.equilibration &&
           a.measurements == b.measurements && a.measure_every == b.measure_every && units_a == units_b;
}

bool RunPack::same_pack(const TaskRun &a, const TaskRun &b) {
    return same_pack(a.settings(), a.units_done(), b.settings(), b.units_done());
}

RunPack::RunPack(const std::vector<TaskRun *> &runs) : runs_(runs) {
    if (runs_.empty()) throw std::invalid_argument("a pack needs at least one run");
    const RunSettings &first = runs_.front()->settings();
    if (!packable(first))
        throw std::invalid_argument("the " + first.algorithm + " algorithm cannot share a lattice between runs");
    lattice_ = algorithm_info(first.algorithm).make_shared(first);
    if (static_cast<int>(runs_.size()) > capacity(first))
        throw std::invalid_argument("a pack of the " + first.algorithm + " algorithm at L = " + std::to_string(first.L) +
                                    " holds at most " + std::to_string(capacity(first)) + " runs, got " +
                                    std::to_string(runs_.size()));
    for (const TaskRun *run : runs_)
        if (!same_pack(*runs_.front(), *run))
            throw std::invalid_argument("runs of one pack need the same algorithm, L, schedule of units and progress");
    // Whatever an algorithm prepares before its first unit, each run
    // prepares alone, so that they join at the same point.
    for (TaskRun *run : runs_) run->advance(0);
    int lane = 0;
    try {
        for (; lane < static_cast<int>(runs_.size()); ++lane) {
            lattice_->begin_lane(lane);
            runs_[static_cast<std::size_t>(lane)]->algorithm().join(*lattice_, lane);
        }
    } catch (...) {
        while (lane-- > 0) runs_[static_cast<std::size_t>(lane)]->algorithm().leave();
        throw;
    }
}

RunPack::~RunPack() {
    for (TaskRun *run : runs_) run->algorithm().leave();
}

std::int64_t RunPack::advance(std::int64_t max_units) {
    std::int64_t ran = 0;
    constexpr std::int64_t kNoBudget = std::numeric_limits<std::int64_t>::max();
    while (ran < max_units && !done()) {
        const std::int64_t step = std::min(max_units - ran, runs_.front()->units_to_next_point());
        lattice_->run_units(step);
        for (TaskRun *run : runs_) {
            // Each run takes exactly the units made: they all stand at the same point.
            if (run->advance(step, kNoBudget) != step)
                throw std::logic_error("a run of a pack fell out of step with its lattice");
        }
        ran += step;
    }
    return ran;
}

}  // namespace quenlat
