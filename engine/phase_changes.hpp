// How often a run's magnetisation went over from one ordered phase to the
// other while it measured: below T_c in a field that is the slowest process
// of the run, and a run that saw it only a few times has no error bar of <m>
// to trust (quenlat.analysis.flags). The bins cannot tell: a passage is far
// shorter than a bin of a long run. A phase is entered when m reaches
// kPhaseEntry on its side, three quarters of the spins one way; m wandering
// about 0 (a passage that turns back, a disordered lattice) changes nothing,
// so each change counted is one whole passage.
#pragma once

#include <cstdint>
#include <cstdlib>

namespace quenlat {

inline constexpr double kPhaseEntry = 0.5;

class PhaseChanges {
public:
    // The count of a run resumed from a state that did not keep it: it
    // stays unknown, rather than counting part of the run.
    static constexpr std::int64_t kUnknown = -1;

    void see(std::int64_t spin_sum, std::int64_t sites) {
        if (count_ == kUnknown) return;
        if (static_cast<double>(std::llabs(spin_sum)) < kPhaseEntry * static_cast<double>(sites)) return;
        const int side = spin_sum > 0 ? 1 : -1;
        if (phase_ != 0 && side != phase_) ++count_;
        phase_ = side;
    }
    bool known() const { return count_ != kUnknown; }
    std::int64_t count() const { return count_; }
    // The phase last entered: +1, -1, or 0 before any.
    int phase() const { return phase_; }
    void restore(std::int64_t count, int phase) {
        count_ = count;
        phase_ = phase;
    }

private:
    std::int64_t count_ = 0;
    int phase_ = 0;
};

}  // namespace quenlat
