// Long native calls with the interpreter lock released, for both modules.
//
// The calling thread takes the lock briefly to run Python's signal handlers
// (through `interrupt_requested`); what a handler raised (KeyboardInterrupt
// for Ctrl-C) is raised once the work has ended, whether the work stopped
// for it or finished first: a signal is never swallowed.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <utility>

#include "module/common/interrupt_check.hpp"
#include "sweep/sweep_error.hpp"

namespace quenlat {

template <class Work>
auto run_without_gil(std::function<bool()> &interrupt_requested, Work &&work) {
    PendingSignalError pending;
    interrupt_requested = [&pending] { return pending.check_with_gil(); };
    try {
        auto result = [&] {
            pybind11::gil_scoped_release release;
            return work();
        }();
        interrupt_requested = nullptr;
        pending.raise_if_caught();
        return result;
    } catch (const SweepInterrupted &) {
        interrupt_requested = nullptr;
        pending.raise_if_caught();  // this rank's own exception, if it caught the signal
        throw;                      // stopped by another rank
    }
}

}  // namespace quenlat
