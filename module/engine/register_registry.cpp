// What the engine defines and the Python package reads instead of retyping:
// the algorithms with their parameters, the settings with their defaults
// and the limits.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <omp.h>

#include "engine/algorithm.hpp"
#include "engine/lattice/lattice_kind.hpp"
#include "engine/phase_changes.hpp"
#include "model/ising2d.hpp"
#include "module/engine/registers.hpp"
#include "module/engine/settings_from_python.hpp"
#include "sweep/parallel_sweep.hpp"

namespace py = pybind11;

namespace quenlat {

void register_registry(py::module_ &m) {
    // The defaults published below are read from this one default-constructed object, so the
    // Python package sees the values the C++ settings start with.
    const RunSettings defaults;

    py::dict settings;
    for_each_setting([&](const SettingInfo &setting, auto) {
        py::dict d;
        d["description"] = setting.description;
        d["required"] = setting.required;
        // A required setting shows None here because it has no default to offer; readers should
        // look at "required" to tell the two cases apart.
        d["default"] = setting.required ? py::none() : setting_to_python(defaults, setting.name);
        settings[setting.name] = d;
    });
    m.attr("SETTINGS") = settings;

    py::dict algorithms_dict;
    for (const AlgorithmInfo &a : algorithms()) {
        py::dict d;
        d["description"] = a.description;
        d["unit"] = a.unit;
        d["even_L_only"] = a.even_side_only;
        d["max_L"] = a.max_side;
        d["lattices"] = py::tuple(py::cast(a.lattices));
        d["any_couplings"] = a.any_couplings;
        py::dict parameters;
        // The parameters are names of settings, and their defaults come through the same
        // conversion as in SETTINGS, so the two tables agree.
        for (const std::string &p : a.parameters) parameters[p.c_str()] = setting_to_python(defaults, p);
        d["parameters"] = parameters;
        algorithms_dict[a.name] = d;
    }
    m.attr("ALGORITHMS") = algorithms_dict;

    m.def(
        "most_energy",
        [](int L, double h, const std::string &lattice, const py::object &J) {
            // Algorithm, T, seed and measurements are fixed fillers for settings that the caller
            // does not give. What the caller chooses is L, h, the lattice and J.
            py::dict values;
            values["algorithm"] = "metropolis";
            values["L"] = L;
            values["T"] = 1.0;
            values["seed"] = 0;
            values["measurements"] = 0;
            values["h"] = h;
            values["lattice"] = lattice;
            values["J"] = J;
            RunSettings s = settings_from_dict(values, "most_energy()");
            lattice_kind(s.lattice);  // the kind named first, then the count of its couplings
            // One coupling stands for all directions, so a count of 1 passes for any kind.
            // Otherwise the count has to equal the kind's directions: three values for a kind with
            // two directions go to validate(), while one or two do not.
            if (s.J.size() != 1 && s.J.size() != lattice_kind(s.lattice).directions.size()) validate(s);
            return most_energy(s);
        },
        py::arg("L"), py::arg("h") = 0.0, py::arg("lattice") = "square", py::arg("J") = 1.0,
        "The largest |E| any configuration reaches on that lattice of L cells a side with couplings J in the "
        "field h: the bound of the energy's measurements.");
    m.attr("PHASE_ENTRY") = kPhaseEntry;
    m.attr("MAX_L") = kMaxSide;
    // The shift is done in 64 bits, as 1 << 32 does not fit a 32-bit int. The value is 4294967296.
    m.attr("SEED_SPACE") = py::int_(std::int64_t{1} << 32);
    m.attr("WOLFF_WARMUP_DEFAULT") = defaults.warmup_clusters;
    m.def("temperature_label", &temperature_text, py::arg("T"),
          "The temperature as three decimals, as in the snapshot directories T_<label>.");
    // Asked anew at each call, so a thread count changed later in the process shows up.
    m.def("openmp_threads", [] { return omp_get_max_threads(); },
          "The number of OpenMP threads a sweep and a vectorised or cluster update use (OMP_NUM_THREADS).");
}

}  // namespace quenlat
