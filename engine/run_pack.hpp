// Runs of one algorithm and one side that share a lattice (their states in
// its lanes), advanced in lockstep: the lattice makes the units to the runs'
// next measurement for all of them at once, then each run takes them and
// measures, as it would alone. A run's bits are those it has alone, since a
// lane's updates do not depend on the other lanes.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/algorithm.hpp"
#include "engine/task_run.hpp"

namespace quenlat {

class RunPack {
public:
    // Whether runs of these settings can share a lattice at all, and whether
    // two runs can share one: the same algorithm, side and schedule of units
    // (equilibration, measurements, measure_every), at the same point.
    static bool packable(const RunSettings &settings);
    // The most runs of these settings one pack holds: the lattice's lanes,
    // fewer where the runs' own workspaces would take much memory, 1 if not
    // packable.
    static int capacity(const RunSettings &settings);
    static bool same_pack(const TaskRun &a, const TaskRun &b);
    static bool same_pack(const RunSettings &a, std::int64_t units_a, const RunSettings &b, std::int64_t units_b);

    // Joins the runs (at least one, at most the lattice's lanes, all
    // same_pack as the first), each prepared first, to a new lattice.
    // They stay the caller's; the pack must not outlive them.
    explicit RunPack(const std::vector<TaskRun *> &runs);
    // Every run leaves its lane with its state.
    ~RunPack();
    RunPack(const RunPack &) = delete;
    RunPack &operator=(const RunPack &) = delete;

    // At most max_units units of every run, whole steps between two points
    // (measurements, points of the equilibration series); returns the units.
    std::int64_t advance(std::int64_t max_units);
    bool done() const { return runs_.front()->done(); }
    std::int64_t units_done() const { return runs_.front()->units_done(); }

private:
    std::vector<TaskRun *> runs_;
    std::unique_ptr<SharedLattice> lattice_;
};

}  // namespace quenlat
