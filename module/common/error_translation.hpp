// The Python exceptions of the engine's own error types, for both modules.
#pragma once

#include <pybind11/pybind11.h>

#include "model/memory_budget.hpp"
#include "sweep/sweep_error.hpp"

namespace quenlat {

// MemoryError for a lattice or sweep that cannot fit, KeyboardInterrupt for
// a sweep stopped by a signal; anything else as pybind11 translates it.
inline void register_engine_error_translation() {
    pybind11::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const SweepMemoryError &e) {
            PyErr_SetString(PyExc_MemoryError, e.what());
        } catch (const LatticeMemoryError &e) {
            PyErr_SetString(PyExc_MemoryError, e.what());
        } catch (const SweepInterrupted &e) {
            PyErr_SetString(PyExc_KeyboardInterrupt, e.what());
        }
    });
}

}  // namespace quenlat
