// The families of quenlat._engine, each bound in its own register_<family>.cpp.
#pragma once

#include <pybind11/pybind11.h>

namespace quenlat {

void register_registry(pybind11::module_ &m);    // algorithms, settings, limits
void register_quantities(pybind11::module_ &m);  // the primary quantities
void register_run(pybind11::module_ &m);         // Run: one resumable task
void register_sweep(pybind11::module_ &m);       // run_sweep and the checkpoint file
void register_lattice(pybind11::module_ &m);     // Lattice and the kinds of lattice

}  // namespace quenlat
