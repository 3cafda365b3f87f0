// quenlat._engine.PRIMARY_QUANTITIES: the engine's table of the quantities a
// run measures, which the Python package takes names, units, scales and
// bounds from. A tuple, for its order: that of the files' columns.
#include <pybind11/pybind11.h>

#include "engine/quantities.hpp"
#include "module/engine/registers.hpp"

namespace py = pybind11;

namespace quenlat {

void register_quantities(py::module_ &m) {
    py::list quantities;
    for (const PrimaryQuantity &q : kPrimaryQuantities) {
        py::dict d;
        d["name"] = q.name;
        d["scale"] = q.scale;
        d["unit"] = q.unit;
        d["description"] = q.description;
        d["run_key"] = q.run_key ? py::object(py::str(q.run_key)) : py::object(py::none());
        d["fourier"] = q.count == kCorrCount;
        d["staggered"] = q.count == kStaggeredCount;  // NaN in the runs that do not measure m_s
        d["record"] = static_cast<int>(q.entry);
        const auto range = q.range;
        d["bounds"] = py::cpp_function(
            [range](double N, double most_energy) {
                const Range r = range(N, most_energy);
                return py::make_tuple(r.least, r.most);
            },
            py::arg("N"), py::arg("most_energy"),
            "(least, most) of one measurement on a lattice of N sites whose configurations have "
            "|E| <= most_energy (quenlat._engine.most_energy()).");
        quantities.append(d);
    }
    m.attr("PRIMARY_QUANTITIES") = py::tuple(quantities);
}

}  // namespace quenlat
