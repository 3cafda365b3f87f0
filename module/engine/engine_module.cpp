// The Python module quenlat._engine: the tool's engine over quenlat's C++
// model. The families are bound in register_*.cpp.
#include <pybind11/pybind11.h>

#include "engine/run_file.hpp"
#include "module/common/error_translation.hpp"
#include "module/engine/registers.hpp"

namespace py = pybind11;

PYBIND11_MODULE(_engine, m) {
    m.doc() = "Resumable single-temperature runs of quenlat's algorithms, and sweeps of them over MPI and OpenMP.";
    quenlat::register_engine_error_translation();
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const quenlat::RunFileError &e) {
            PyErr_SetString(PyExc_OSError, e.what());
        }
    });
    quenlat::register_registry(m);
    quenlat::register_quantities(m);
    quenlat::register_run(m);
    quenlat::register_sweep(m);
    quenlat::register_lattice(m);
}
