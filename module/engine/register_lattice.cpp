// quenlat._engine.Lattice: a lattice of one kind on a torus with its
// couplings, its tables as NumPy arrays; LATTICES, the kinds it knows.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/lattice/lattice.hpp"
#include "engine/lattice/lattice_geometry.hpp"
#include "engine/run_settings.hpp"
#include "engine/staggered_sum.hpp"
#include "module/engine/registers.hpp"

namespace py = pybind11;

namespace quenlat {

namespace {

// Turns J into a vector whichever way it was given: 1.0 becomes {1.0}, and (1.0, -0.5) becomes
// {1.0, -0.5}. The number of values is not compared with the lattice's bond directions here, since
// this function does not know the lattice.
std::vector<double> couplings_from_python(const py::object &J) {
    try {
        // A Python str also counts as a sequence, so it is kept out of this branch. It falls
        // through to the cast to double, which fails for it and ends in the TypeError below.
        if (py::isinstance<py::sequence>(J) && !py::isinstance<py::str>(J)) return J.cast<std::vector<double>>();
        return {J.cast<double>()};
    } catch (const py::cast_error &) {
        // Both casts end up here, so a sequence with one bad element is refused too. The message
        // names the type of J as a whole: for [1.0, "x"] it says list, not str.
        throw py::type_error("J must be a number or a sequence of numbers, one per bond direction; got " +
                             std::string(py::str(J.get_type().attr("__name__"))));
    }
}

// A rows x columns array holding `values` row by row.
template <class T>
py::array_t<T> table(const std::vector<T> &values, py::ssize_t rows, py::ssize_t columns) {
    // The new array is uninitialised and the copy writes values.size() elements into it, so
    // `values` must hold exactly rows * columns of them. Fewer would leave stray numbers in the
    // array, more would run past its end.
    py::array_t<T> a({rows, columns});
    std::copy(values.begin(), values.end(), a.mutable_data());
    return a;
}

template <class T>
py::array_t<T> column(const std::vector<T> &values) {
    // The size comes from the vector itself, so here the copy fills the array exactly; an empty
    // vector gives an array of shape (0,).
    py::array_t<T> a(static_cast<py::ssize_t>(values.size()));
    std::copy(values.begin(), values.end(), a.mutable_data());
    return a;
}

// Gives an (n, 2) array with one vector a row, x in column 0 and y in column 1.
py::array_t<double> points(const std::vector<Vec2> &v) {
    py::array_t<double> a({static_cast<py::ssize_t>(v.size()), py::ssize_t{2}});
    // Unchecked access skips NumPy's bounds checks on each element. The loop stays inside because
    // the array was just made with v.size() rows and two columns.
    auto m = a.mutable_unchecked<2>();
    for (std::size_t i = 0; i < v.size(); ++i) {
        m(i, 0) = v[i].x;
        m(i, 1) = v[i].y;
    }
    return a;
}

// Returns the site unchanged so that the check can stand inside the argument list of the distance
// calls. With 16 sites, 0 to 15 pass while 16 and -1 raise IndexError: a negative number does not
// count from the end as it would in a Python list.
int checked_site(const Lattice &l, int site) {
    if (site < 0 || site >= l.sites())
        throw py::index_error("site " + std::to_string(site) + " is not on this lattice: sites are 0 .. " +
                              std::to_string(l.sites() - 1));
    return site;
}

}  // namespace

void register_lattice(py::module_ &m) {
    py::dict kinds;
    for (const LatticeKind &k : lattice_kinds()) {
        // Built just to ask it for its direction count and coordination, which the kind's entry
        // below reports. The single coupling serves for kinds with any number of directions.
        const Lattice smallest(k.name, 2, {1.0});
        py::dict d;
        d["description"] = k.description;
        d["directions"] = smallest.direction_count();
        d["basis_sites"] = k.basis.size();
        d["coordination"] = smallest.coordination();
        kinds[k.name] = d;
    }
    m.attr("LATTICES") = kinds;
    m.def(
        "measures_staggered",
        [](const std::string &lattice, int L, const py::object &J) {
            // Just the lattice, L and J are set; the other settings keep their defaults.
            RunSettings s;
            s.lattice = lattice;
            s.L = L;
            s.J = couplings_from_python(J);
            (void)Lattice(lattice, L, s.J);  // the same refusals as a lattice of these
            return measures_staggered(s);
        },
        py::arg("lattice"), py::arg("L"), py::arg("J"),
        "Whether a run of that lattice kind, side and couplings measures the staggered magnetization: its "
        "torus is bipartite and some coupling is antiferromagnetic (J < 0).");

    // The array properties copy the lattice's tables into a new array at each access. Python code
    // that changes such an array leaves the lattice as it was, and code that reads one in a loop
    // does better to keep it in a variable.
    py::class_<Lattice>(m, "Lattice")
        .def(py::init([](const std::string &kind, int L, const py::object &J) {
                 return Lattice(kind, L, couplings_from_python(J));
             }),
             py::arg("kind"), py::arg("L"), py::arg("J") = 1.0)
        .def_property_readonly("kind", [](const Lattice &l) { return std::string(l.kind().name); })
        .def_property_readonly("L", &Lattice::side)
        .def_property_readonly("sites", &Lattice::sites)
        .def_property_readonly("coordination", &Lattice::coordination)
        .def_property_readonly("J", [](const Lattice &l) { return py::tuple(py::cast(l.couplings())); })
        .def_property_readonly("neighbours",
                               [](const Lattice &l) { return table(l.neighbour_table(), l.sites(), l.coordination()); })
        .def_property_readonly("couplings",
                               [](const Lattice &l) { return table(l.coupling_table(), l.sites(), l.coordination()); })
        .def_property_readonly("bonds",
                               [](const Lattice &l) {
                                   // Each bond adds its three numbers in a row, so the vector ends
                                   // with 3 * bonds elements, as table() needs: two bonds give six
                                   // numbers and an array of shape (2, 3).
                                   std::vector<std::int32_t> v;
                                   for (const Bond &b : l.bonds()) v.insert(v.end(), {b.from, b.to, b.direction});
                                   return table(v, static_cast<py::ssize_t>(l.bonds().size()), 3);
                               })
        .def_property_readonly("colours",
                               [](const Lattice &l) { return column(l.colours()); })
        .def_property_readonly("colour_count", &Lattice::colour_count)
        .def_property_readonly("bipartite", &Lattice::bipartite)
        .def_property_readonly("positions", [](const Lattice &l) { return points(site_positions(l)); })
        .def_property_readonly("k_min", [](const Lattice &l) { return points(shortest_wave_vectors(l)); })
        .def_property_readonly("critical_temperature", &Lattice::critical_temperature)
        .def("energy_bound", &Lattice::energy_bound, py::arg("h") = 0.0)
        .def("distances", [](const Lattice &l, int site) { return column(minimum_image_distances(l, checked_site(l, site))); },
             py::arg("site") = 0)
        .def("distance_shells",
             [](const Lattice &l, int site) {
                 // Computed once and kept, so that both arrays of the returned pair come from the
                 // same set of shells.
                 const DistanceShells s = distance_shells(l, checked_site(l, site));
                 return py::make_tuple(column(s.radius), column(s.shell_of_site));
             },
             py::arg("site") = 0)
        .def("__repr__", [](const Lattice &l) {
            // The couplings are shown as a tuple even where J was given as a plain number.
            return "Lattice('" + std::string(l.kind().name) + "', " + std::to_string(l.side()) + ", J=" +
                   std::string(py::repr(py::tuple(py::cast(l.couplings())))) + ")";
        });
}

}  // namespace quenlat
