// The Python module _quenlat: the init entry with its interpreter version
// check, the class Ising2D and the function run_parallel_metropolis. Its
// surface, random stream and trajectories are fixed: users rely on them, so
// nothing here or in model/ may change what a call returns.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>
#include <utility>
#include <vector>

#include "model/ising2d.hpp"
#include "model/memory_budget.hpp"
#include "sweep/parallel_sweep.hpp"
#include "sweep/sweep_error.hpp"
#include "module/common/error_translation.hpp"
#include "module/common/gil_release.hpp"
#include "module/common/interrupt_check.hpp"
#include "module/fixed/version_check.hpp"

namespace py = pybind11;
using quenlat::Ising2D;

namespace {

// Copies the arguments into SweepSettings, runs the sweep without the GIL, then builds one dict
// per temperature result, in the order the sweep returns them. An empty result gives an empty
// list.
py::list run_parallel_metropolis(const std::vector<double> &temps, int L, int N_steps, int equ_N,
                                 int snapshot_interval, std::uint32_t seed_base,
                                 const std::string &output_dir, bool use_wolff,
                                 bool save_all_configs) {
    quenlat::SweepSettings settings;
    settings.temps = temps;
    settings.L = L;
    settings.N_steps = N_steps;
    settings.equ_N = equ_N;
    settings.snapshot_interval = snapshot_interval;
    settings.seed_base = seed_base;
    settings.output_dir = output_dir;
    settings.use_wolff = use_wolff;
    settings.save_all_configs = save_all_configs;
    // The lambda runs without the GIL, so it must not touch Python objects. It captures settings
    // by reference, and so sees the same object whose interrupt_requested field is passed beside
    // it.
    const std::vector<quenlat::TemperatureResult> results =
        quenlat::run_without_gil(settings.interrupt_requested, [&] { return quenlat::run_sweep(settings); });

    py::list out;
    for (auto &r : results) {
        py::dict d;
        d["T"] = py::float_(r.T);
        d["L"] = py::int_(r.L);
        d["mean_mag"] = py::float_(r.mean_mag);
        d["mean_ene"] = py::float_(r.mean_ene);
        d["binder"] = py::float_(r.binder);
        d["susceptibility"] = py::float_(r.susceptibility);
        d["specific_heat"] = py::float_(r.specific_heat);
        d["correlation_length"] = py::float_(r.correlation_length);
        py::list c;
        for (double v : r.correlation_function) c.append(py::float_(v));
        // Moving hands over the reference; c is not used again.
        d["correlation_function"] = std::move(c);
        out.append(std::move(d));
    }
    return out;
}

// Runs inside the try block of quenlat_init_module, so an exception thrown here makes the import
// fail with a Python error.
void register_contents(py::module_ &m) {
    quenlat::register_engine_error_translation();

    py::class_<Ising2D>(m, "Ising2D")
        .def(py::init<int, std::uint32_t>(), py::arg("L"), py::arg("seed") = 12345u)
        .def("initialize_spins", &Ising2D::initialize_spins)
        .def("compute_neighbors", &Ising2D::compute_neighbors)
        .def("compute_energy", &Ising2D::compute_energy)
        .def("magnetization", &Ising2D::magnetization)
        .def("do_step_metropolis",
             [](Ising2D &self, double T, int N_steps, int equ_N, int snapshot_interval) {
                 // The watch must be a named local: a temporary would be destroyed before the
                 // steps start. This one lasts until the lambda ends, also when the step throws.
                 quenlat::SignalCheckBetweenSteps watch(self);
                 self.do_step_metropolis(T, N_steps, equ_N, snapshot_interval);
             })
        .def("do_step_wolff",
             [](Ising2D &self, double T, int N_steps, int snapshot_interval) {
                 quenlat::SignalCheckBetweenSteps watch(self);
                 self.do_step_wolff(T, N_steps, snapshot_interval);
             })
        .def("get_configuration", &Ising2D::get_configuration);

    // No argument has a default, so callers must pass all nine, by position or by name.
    m.def("run_parallel_metropolis", &run_parallel_metropolis, "Run the parallel Metropolis simulation",
          py::arg("temps"), py::arg("L"), py::arg("N_steps"), py::arg("equ_N"),
          py::arg("snapshot_interval"), py::arg("seed_base"), py::arg("output_dir"),
          py::arg("use_wolff"), py::arg("save_all_configs"));
}

// Needs static storage, because Python keeps using the definition after the init function has
// returned.
PyModuleDef module_def;

}  // namespace

// Builds the module after checking `runtime_version`; the init entry passes
// the interpreter's own version string, tests pass others.
extern "C" PYBIND11_EXPORT PyObject *quenlat_init_module(const char *runtime_version) {
    // Checked before pybind11 sets anything up, so an interpreter of another version gets a
    // readable ImportError first.
    const std::string mismatch = quenlat::version_mismatch_message(runtime_version);
    if (!mismatch.empty()) {
        PyErr_SetString(PyExc_ImportError, mismatch.c_str());
        // A null return with an error set is how an init function reports failure to Python.
        return nullptr;
    }
    // Must come before the first use of pybind11, which relies on its internals being ready.
    PYBIND11_ENSURE_INTERNALS_READY
    try {
        auto m = py::module_::create_extension_module("_quenlat", nullptr, &module_def);
        register_contents(m);
        // release() gives the reference to the caller; otherwise the destructor of m would drop it
        // on return.
        return m.release().ptr();
    }
    // Turns C++ exceptions into a Python error and a null return, since they must not cross into
    // the interpreter's C code.
    PYBIND11_CATCH_INIT_EXCEPTIONS
    return nullptr;
}

// Python looks for PyInit_ followed by the module name, hence the double underscore for _quenlat.
extern "C" PYBIND11_EXPORT PyObject *PyInit__quenlat() {
    return quenlat_init_module(Py_GetVersion());
}
