// quenlat._engine.Run: one task of any registered algorithm, run in slices,
// with its results as NumPy arrays and its whole state as bytes.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/quantities.hpp"
#include "engine/run_file.hpp"
#include "engine/task_run.hpp"
#include "module/engine/registers.hpp"
#include "module/engine/settings_from_python.hpp"
#include "sweep/parallel_sweep.hpp"

namespace py = pybind11;

namespace quenlat {

namespace {

// The array owns a copy of the data, so it stays valid and unchanged when the run goes on or is
// destroyed.
template <class T>
py::array_t<T> array_of(const std::vector<T> &v) {
    py::array_t<T> a(static_cast<py::ssize_t>(v.size()));
    std::copy(v.begin(), v.end(), a.mutable_data());
    return a;
}

// Site updates per slice between checks for Ctrl-C: well under a second.
constexpr std::int64_t kSliceUpdates = std::int64_t{1} << 24;

// Works out how many units to run, then runs them in slices with the interpreter lock released,
// taking it back between slices to let signal handlers run.
std::int64_t advance(TaskRun &run, py::object max_units) {
    // What is left of the run, lowered below to max_units if that is smaller. With 1000 units in
    // total, 900 done and max_units 500, left is min(100, 500) = 100, so asking for too much is no
    // error.
    std::int64_t left = run.units_total() - run.units_done();
    if (!max_units.is_none()) {
        const long long m = max_units.cast<long long>();
        if (m < 0) throw py::value_error("max_units must be >= 0 (or None for the rest of the run); got " + std::to_string(m));
        left = std::min<std::int64_t>(left, m);
    }
    std::int64_t ran = 0;
    // The body runs once even when left is 0, so a call on a finished run still checks for signals
    // and then returns 0. The loop goes by the units each slice reports: a slice that reports none
    // leaves ran as it was, and the loop goes round again while units are left.
    do {
        {
            // The inner braces end the release before PyErr_CheckSignals(), which must be called
            // with the lock held. Other Python threads can run while a slice is under way.
            py::gil_scoped_release release;
            ran += run.advance(left - ran, kSliceUpdates);
        }
        // Every slice leaves a complete state: an interrupt between slices
        // loses nothing that was run.
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    } while (ran < left);
    // After an interrupt this count is lost to the caller, because the exception takes its place;
    // units_done still tells how far the run got.
    return ran;
}

// The primary quantities in the order of the bin record, which is the order
// results() has always given their bins in (and timeseries.h5 stored them).
std::vector<PrimaryQuantity> quantities_by_entry() {
    // Sorts a copy, because the table's own order is the one PRIMARY_QUANTITIES is published in.
    std::vector<PrimaryQuantity> q(std::begin(kPrimaryQuantities), std::end(kPrimaryQuantities));
    std::stable_sort(q.begin(), q.end(), [](const PrimaryQuantity &a, const PrimaryQuantity &b) { return a.entry < b.entry; });
    return q;
}

// The bins of every primary quantity as means over each bin's measurements,
// and the per-bin connected correlation function.
void add_bins(py::dict &d, const TaskRun &run) {
    const BinnedSeries &series = run.series();
    const py::ssize_t nb = series.filled();  // complete bins only
    for (const PrimaryQuantity &q : quantities_by_entry()) {
        py::array_t<double> a(nb);
        for (py::ssize_t b = 0; b < nb; ++b) {
            const double *r = series.bin(static_cast<int>(b));
            // A bin holds sums, and each quantity names the count that belongs to it, since not
            // all quantities are measured equally often. A sum of 12.0 over a count of 16 gives
            // 0.75. A count of 0 gives NaN, which marks the quantity as not measured in that bin.
            a.mutable_data()[b] = r[q.count] > 0 ? r[q.entry] / r[q.count] : std::nan("");
        }
        d[("bin_" + std::string(q.name)).c_str()] = a;
    }
    // The correlation function covers the distances 0 to L/2, both included, hence the half + 1
    // columns: L = 8 gives half = 4 and five columns. On a torus, longer separations along an axis
    // repeat the shorter ones.
    const int half = run.settings().L / 2;
    // Without the transform the bins hold S(k_min) but no correlation sums.
    const bool transforms = TaskRun::transforms(run.settings());
    py::array_t<std::int64_t> corr_count(nb);
    py::array_t<double> corr({nb, static_cast<py::ssize_t>(half + 1)});
    auto c = corr.mutable_unchecked<2>();
    for (py::ssize_t b = 0; b < nb; ++b) {
        const double *r = series.bin(static_cast<int>(b));
        // The number of correlation measurements in this bin, kept apart from r[kCount], by which
        // |m| is averaged on the next line. Dividing the correlation sums by the wrong one would
        // scale the whole function.
        const double nc = r[kCorrCount];
        // The bin's mean |m|. Its square is taken off each correlation mean below, which leaves
        // the connected part: a correlation sum of 2.0 over nc = 4 with mm = 0.6 gives 0.5 - 0.36
        // = 0.14.
        const double mm = r[kAbsM] / r[kCount];
        // Stored even where it is 0, so that a reader can tell why a row of the correlation array
        // is NaN, and can weight bins by their counts.
        corr_count.mutable_data()[b] = static_cast<std::int64_t>(nc);
        for (int k = 0; k <= half; ++k)
            c(b, k) = nc > 0 && transforms ? r[kCorrelation + k] / nc - mm * mm : std::nan("");
    }
    d["bin_size"] = series.bin_size();
    d["bin_correlation_function"] = corr;
    d["bin_correlation_measurements"] = corr_count;
}

// Gathers the results into a new dict without advancing the run, so it can be called between
// slices as well as at the end. Keys that do not apply to a run are either NaN or left out, as
// noted at each place below.
py::dict results(TaskRun &run) {
    const RunSettings &s = run.settings();
    // Taken once, so that all the averages below describe the same state of the run.
    const RunObservables o = run.observables();
    py::dict d;
    d["T"] = s.T;
    d["L"] = s.L;
    d["h"] = s.h;
    d["algorithm"] = s.algorithm;
    d["lattice"] = s.lattice;
    d["J"] = setting_to_python(s, "J");  // as the setting reads: a number, or a tuple per direction
    d["mean_mag"] = o.mean_mag;
    d["mean_ene"] = o.mean_ene;
    d["binder"] = o.binder;
    d["susceptibility"] = o.susceptibility;
    d["specific_heat"] = o.specific_heat;
    d["correlation_length"] = o.correlation_length;
    d["correlation_function"] = array_of(o.correlation_function);
    d["mean_m"] = o.mean_m;
    d["thermodynamic_susceptibility"] = o.thermodynamic_susceptibility;
    d["mean_mag2"] = o.mean_mag2;
    d["mean_mag4"] = o.mean_mag4;
    d["mean_ene2"] = o.mean_ene2;
    d["structure_factor_min"] = o.structure_factor_min;
    d["mean_staggered_mag"] = o.mean_staggered_mag;
    d["mean_staggered_mag2"] = o.mean_staggered_mag2;
    d["mean_staggered_mag4"] = o.mean_staggered_mag4;
    d["staggered_binder"] = o.staggered_binder;
    d["staggered_susceptibility"] = o.staggered_susceptibility;
    d["measurements"] = o.measurements;
    d["correlation_measurements"] = o.correlation_measurements;
    // Adds the bin_ keys, which cover complete bins; measurements in a bin that is still filling
    // do not show there.
    add_bins(d, run);

    // These three arrays describe the equilibration and are separate from the bins.
    d["equilibration_units"] = array_of(run.equilibration_units());
    d["equilibration_energy"] = array_of(run.equilibration_energy());
    d["equilibration_abs_m"] = array_of(run.equilibration_abs_m());
    // Left out where unknown (a run resumed from a state that did not count them).
    if (run.phase_changes().known()) d["phase_changes"] = run.phase_changes().count();
    // Without the series setting these four keys are absent, not empty, so Python code has to test
    // for them.
    if (s.series) {
        const MeasurementSeries &kept = run.measurement_series();
        // One column per coupling of series_couplings(): (n,) or (n, directions).
        py::array_t<std::int64_t> bonds = array_of(kept.bond_energy());
        // The flat vector holds one measurement after another with its columns side by side. With
        // 100 kept measurements and two directions, its 200 numbers become an array of shape (100,
        // 2). A single column stays one-dimensional.
        if (kept.columns() > 1) bonds = bonds.reshape({static_cast<py::ssize_t>(kept.size()), static_cast<py::ssize_t>(kept.columns())});
        d["series_bond_energy"] = bonds;
        d["series_spin_sum"] = array_of(kept.spin_sum());
        d["series_structure_factor"] = array_of(kept.structure_factor());
        d["series_stride"] = kept.stride();
    }
    // The facts are written last, so a fact that shares its name with a key set above would
    // replace that key's value. Keep the names distinct when adding either.
    for (const AlgorithmFact &fact : run.algorithm_facts()) {
        d[fact.name.c_str()] = fact.integer ? py::object(py::int_(static_cast<std::int64_t>(fact.value)))
                                            : py::object(py::float_(fact.value));
    }
    return d;
}

// A setting as the run sees it: what the algorithm chose where it reports
// a fact of that name ('auto' resolved), None for another algorithm's parameter.
py::object setting_of(const TaskRun &run, const std::string &name) {
    // Facts are searched first, because the stored setting may still hold the request while the
    // fact holds the choice made from it. The value found is returned as a Python int.
    for (const AlgorithmFact &fact : run.algorithm_facts()) {
        if (fact.name == name) return py::int_(static_cast<std::int64_t>(fact.value));
    }
    // Tests whether an algorithm lists this name among its parameters. It is used twice below:
    // over all the algorithms, and for the run's own.
    const auto names = [&](const AlgorithmInfo &a) {
        return std::find(a.parameters.begin(), a.parameters.end(), name) != a.parameters.end();
    };
    // A setting that no algorithm lists is common to all of them and must not turn into None.
    // Hence two tests: the name has to belong to some algorithm, and not to this run's, before
    // None is returned.
    const bool someones = std::any_of(algorithms().begin(), algorithms().end(), names);
    if (someones && !names(run.algorithm_info())) return py::none();
    return setting_to_python(run.settings(), name);
}

// Copies the bytes out of the Python object first. from_bytes and unpickling both come through
// here, so they restore a run in the same way.
std::unique_ptr<TaskRun> run_from_bytes(const py::bytes &b) { return TaskRun::from_bytes(static_cast<std::string>(b)); }

}  // namespace

void register_run(py::module_ &m) {
    py::class_<TaskRun> cls(m, "Run",
                            "One task at one temperature and field, run in slices by advance(); its whole state "
                            "pickles and saves, and a resumed run gives the same bits as an uninterrupted one.");
    // Run(algorithm, L, T, seed, measurements, **settings): the required
    // settings by position or name, the others by name (see SETTINGS).
    cls.def(py::init([](const py::args &args, const py::kwargs &kwargs) {
                // Positional and named arguments are merged into one dict, so that
                // settings_from_dict sees the same form as for a sweep's tasks.
                py::dict values;
                std::size_t position = 0;
                // Hands the positional arguments to the required settings in the order
                // for_each_setting visits them. That order is therefore part of Run's Python
                // signature: moving a required setting would silently change what a positional
                // call means.
                for_each_setting([&](const SettingInfo &setting, auto) {
                    if (setting.required && position < args.size()) {
                        // Refuses a setting given both ways, as Python does for ordinary
                        // functions. Without this the named value would overwrite the positional
                        // one when kwargs are merged below.
                        if (kwargs.contains(setting.name)) {
                            throw py::type_error(std::string("Run() got multiple values for '") + setting.name + "'");
                        }
                        values[setting.name] = args[position++];
                    }
                });
                // If arguments remain, each required setting has taken one, so position equals the
                // number of required settings. With five of them and six arguments, the message
                // says at most 5.
                if (position < args.size()) {
                    throw py::type_error("Run() takes at most " + std::to_string(position) +
                                         " positional arguments (algorithm, L, T, seed, measurements); name the others");
                }
                // Names are not checked in this loop; they go on to settings_from_dict as they
                // were given.
                for (const auto &item : kwargs) values[item.first] = item.second;
                return std::make_unique<TaskRun>(settings_from_dict(values, "Run()"));
            }),
            "Run(algorithm, L, T, seed, measurements, **settings): set up a run; the lattice starts from the "
            "seed's random configuration and nothing is run yet. quenlat._engine.SETTINGS lists every setting "
            "with its default, ALGORITHMS the algorithms and their own parameters.");
    cls.def("advance", &advance, py::arg("max_units") = py::none(),
            "Run at most max_units units (sweeps, or cluster steps; None: the rest); returns the units run. "
            "The algorithm's preparation (Wolff's warm-up) runs first, uncounted. Ctrl-C is honoured between slices.");
    cls.def("results", &results,
            "The run's observables so far as a dict: the _quenlat result keys, lattice and J, mean_m and "
            "thermodynamic_susceptibility (from the fluctuation of m), mean_staggered_mag, mean_staggered_mag2, "
            "mean_staggered_mag4, staggered_binder and staggered_susceptibility of the staggered magnetization "
            "m_s (NaN, and its bins NaN, where the torus is not bipartite or no coupling is antiferromagnetic), the bins (bin_<quantity> "
            "for every entry of PRIMARY_QUANTITIES, in the order of their record) and the equilibration series as NumPy arrays, with the series "
            "setting series_bond_energy and series_spin_sum (int64: series_bond_energy is -sum s_i s_j over "
            "every bond where all bonds have one coupling J, E = J * series_bond_energy - h * series_spin_sum, and "
            "with couplings that differ by direction one column per direction, E = series_bond_energy @ J - h * "
            "series_spin_sum; m = series_spin_sum / N) and series_structure_factor (float32, S(k_min)) of "
            "measurements 0, series_stride, 2 series_stride, ..., phase_changes (the passages of m from one "
            "phase, |m| >= PHASE_ENTRY on its side, to the other while measuring; absent where unknown), and what the "
            "algorithm chose (e.g. clusters_per_step).");
    cls.def("configuration",
            [](const TaskRun &run) {
                const std::vector<std::int8_t> spins = run.configuration();
                // The shape has two axes, or three on the honeycomb, and the spins are copied in
                // flat row-by-row order. Their number and order must therefore match this shape,
                // last index running fastest.
                py::array_t<std::int8_t> a(TaskRun::configuration_shape(run.settings()));
                std::copy(spins.begin(), spins.end(), a.mutable_data());
                return a;
            },
            "The current spins as an int8 array of +1/-1: (L, L), [row r, column c] the site of cell (c, r), "
            "or (L, L, 2) on the honeycomb, [r, c, s] its basis site s.");
    cls.def("to_bytes", [](const TaskRun &run) { return py::bytes(run.to_bytes()); }, "The whole state of the run as bytes.");
    cls.def_static("from_bytes", &run_from_bytes, py::arg("data"), "A run restored from to_bytes().");
    cls.def("save", [](const TaskRun &run, const std::string &path) { save_run(run, path); }, py::arg("path"),
            "Write the state to path, through a temporary file in the same directory renamed over it.");
    cls.def_static("load", [](const std::string &path) { return load_run(path); }, py::arg("path"),
                   "A run restored from a file written by save().");
    // A pickle holds the same bytes as to_bytes(), so a change to that format changes pickles too.
    cls.def(py::pickle([](const TaskRun &run) { return py::bytes(run.to_bytes()); },
                       [](const py::bytes &b) { return run_from_bytes(b); }));
    // Gives Run one read-only property per setting, so a new setting appears here without further
    // code.
    for_each_setting([&](const SettingInfo &setting, auto) {
        // An own copy of the name, which the property's lambda keeps for as long as the class
        // exists.
        const std::string name = setting.name;
        cls.def_property_readonly(setting.name, [name](const TaskRun &r) { return setting_of(r, name); },
                                  setting.description);
    });
    cls.def("extend", &TaskRun::extend, py::arg("measurements"),
            "Raise the run's measurement count to `measurements` (not below the current one): a finished "
            "run goes on with its chain and ends with the bits of a run made with that count from the "
            "start. ValueError for a smaller or impossible count.");
    cls.def_property_readonly("done", &TaskRun::done, "True when every unit has been run.");
    cls.def_property_readonly("units_done", &TaskRun::units_done, "Units run so far.");
    cls.def_property_readonly("units_total", &TaskRun::units_total, "equilibration + measurements * measure_every.");
    cls.def_property_readonly("measurements_done", &TaskRun::measurements_done, "Measurements made so far.");
    cls.def_property_readonly("cost_estimate", &TaskRun::cost_estimate,
                              "Rough site updates of the whole run, for ordering and balancing tasks.");
    // T is shown as its three-decimal label, so two runs at close temperatures can look alike. The
    // field appears only when it is not zero, with all its digits: for example L=16 T=2.269 h=0.1
    // 50/100 units.
    cls.def("__repr__", [](const TaskRun &r) {
        const RunSettings &s = r.settings();
        return "<quenlat._engine.Run " + s.algorithm + " L=" + std::to_string(s.L) + " T=" + temperature_text(s.T) +
               (s.h != 0.0 ? " h=" + py::repr(py::float_(s.h)).cast<std::string>() : std::string()) + " " +
               std::to_string(r.units_done()) + "/" + std::to_string(r.units_total()) + " units>";
    });
}

}  // namespace quenlat
