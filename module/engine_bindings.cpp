// The Python module quenlat._engine: a thin binding over TaskRun (one
// resumable task of the Metropolis, Wolff or checkerboard algorithm) and the
// constants the Python package reads instead of retyping them.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

#include <omp.h>

#include "model/memory_budget.hpp"
#include "model/run_file.hpp"
#include "model/task_run.hpp"
#include "sweep/parallel_sweep.hpp"
#include "sweep/sweep_error.hpp"
#include "sweep/task_sweep.hpp"
#include "module/error_translation.hpp"
#include "module/interrupt_check.hpp"

namespace py = pybind11;
using quenlat::Algorithm;
using quenlat::RunSettings;
using quenlat::TaskRun;

namespace {

// These are the strings parse_algorithm accepts, so a name read back from a run can be passed to a
// new one. The "?" after the switch covers a value outside the enumerators.
const char *algorithm_name(Algorithm a) {
    switch (a) {
    case Algorithm::metropolis: return "metropolis";
    case Algorithm::wolff: return "wolff";
    case Algorithm::checkerboard: return "checkerboard";
    }
    return "?";
}

// The match is exact and case-sensitive: "wolff" is accepted, "Wolff" raises ValueError.
Algorithm parse_algorithm(const std::string &name) {
    if (name == "metropolis") return Algorithm::metropolis;
    if (name == "wolff") return Algorithm::wolff;
    if (name == "checkerboard") return Algorithm::checkerboard;
    throw py::value_error("algorithm must be 'metropolis', 'wolff' or 'checkerboard'; got '" + name + "'");
}

// Accepts the string 'auto', returned as the sentinel kAutoClusters, or an integer of at least 1.
// Whatever fails a test, be it another string, True, 0 or a float, drops out of the branches to
// the single error at the end.
std::int64_t parse_clusters(const py::object &v) {
    if (py::isinstance<py::str>(v)) {
        if (v.cast<std::string>() == "auto") return quenlat::kAutoClusters;
    } else if (py::isinstance<py::int_>(v) && !py::isinstance<py::bool_>(v)) {
        const long long n = v.cast<long long>();
        if (n >= 1) return n;
    }
    throw py::value_error("clusters_per_step must be 'auto' or an integer >= 1; got " +
                          py::repr(v).cast<std::string>());
}

// Takes the seed as a signed 64-bit number so that -1 or 4294967296 arrives here and gets a
// message with its value. The check has to come before the cast, which would reduce the seed
// modulo 2**32.
std::uint32_t checked_seed(long long seed) {
    if (seed < 0 || seed >= (1LL << 32)) {
        throw py::value_error("seed must be in [0, 2**32); got " + std::to_string(seed));
    }
    return static_cast<std::uint32_t>(seed);
}

// Shared by Run's constructor and settings_of_task, so both routes apply the same parsing. The
// algorithm, the seed and the cluster count are checked here; the other values are copied as they
// come.
RunSettings make_settings(const std::string &algorithm, int L, double T, long long seed, long long measurements,
                          long long equilibration, long long measure_every, long long correlation_every, int bins,
                          const py::object &clusters_per_step, int warmup_clusters,
                          const std::string &snapshot_dir, long long snapshot_interval) {
    RunSettings s;
    s.algorithm = parse_algorithm(algorithm);
    s.L = L;
    s.T = T;
    s.seed = checked_seed(seed);
    s.measurements = measurements;
    s.equilibration = equilibration;
    s.measure_every = measure_every;
    s.correlation_every = correlation_every;
    s.bins = bins;
    s.clusters_per_step = parse_clusters(clusters_per_step);
    s.warmup_clusters = warmup_clusters;
    s.snapshot_dir = snapshot_dir;
    s.snapshot_interval = snapshot_interval;
    return s;
}

// A task of the sweep: the keyword arguments of Run, as a dict.
RunSettings settings_of_task(const py::handle &task, std::size_t position) {
    if (!py::isinstance<py::dict>(task)) {
        throw py::type_error("task " + std::to_string(position) + " must be a dict of Run's arguments; got " +
                             py::repr(task).cast<std::string>());
    }
    // Borrowing adds a reference of its own, and the list keeps the one it holds.
    const py::dict d = py::reinterpret_borrow<py::dict>(task);
    // Keep this list in step with the get() calls below: a key read there but absent here would be
    // refused before it could be used.
    static const char *known[] = {"algorithm", "L", "T", "seed", "measurements", "equilibration", "measure_every",
                                  "correlation_every", "bins", "clusters_per_step", "warmup_clusters",
                                  "snapshot_dir", "snapshot_interval"};
    for (const auto &item : d) {
        // The key is turned into text first, so a key that is not a string, such as 3, is reported
        // as unknown like a misspelt one.
        const std::string key = py::str(item.first);
        if (std::find_if(std::begin(known), std::end(known), [&](const char *k) { return key == k; }) ==
            std::end(known)) {
            throw py::value_error("task " + std::to_string(position) + " has an unknown key '" + key + "'");
        }
    }
    // A None fallback marks a required key. A key that is present is returned even when its value
    // is None, so an explicit None does not select the default but goes on to the conversion of
    // that argument.
    const auto get = [&](const char *key, py::object fallback) -> py::object {
        if (d.contains(key)) return d[key];
        if (fallback.is_none()) {
            throw py::value_error("task " + std::to_string(position) + " has no '" + key + "'");
        }
        return fallback;
    };
    const py::object none = py::none();
    // The fallbacks repeat the defaults in the py::arg list of Run. Change both together, or the
    // same task would run differently as a dict and as constructor arguments.
    return make_settings(get("algorithm", none).cast<std::string>(), get("L", none).cast<int>(),
                         get("T", none).cast<double>(), get("seed", none).cast<long long>(),
                         get("measurements", none).cast<long long>(), get("equilibration", py::int_(0)).cast<long long>(),
                         get("measure_every", py::int_(1)).cast<long long>(),
                         get("correlation_every", py::int_(1)).cast<long long>(), get("bins", py::int_(64)).cast<int>(),
                         get("clusters_per_step", py::str("auto")),
                         get("warmup_clusters", py::int_(quenlat::kWolffWarmupDefault)).cast<int>(),
                         get("snapshot_dir", py::str("")).cast<std::string>(),
                         get("snapshot_interval", py::int_(1)).cast<long long>());
}

// Works in three stages: Python arguments are copied into plain C++ settings, the sweep runs on
// those without the GIL, and the final states are turned back into Run objects once the GIL is
// held again.
py::list run_sweep(const py::list &tasks, bool show_progress, const py::object &states,
                   const std::string &checkpoint_path, const py::bytes &checkpoint_header,
                   double checkpoint_seconds) {
    quenlat::TaskSweepSettings settings;
    // Every task is converted before the sweep starts, so a bad one raises with its zero-based
    // position and no task has been run.
    for (std::size_t i = 0; i < tasks.size(); ++i) settings.tasks.push_back(settings_of_task(tasks[i], i));
    settings.show_progress = show_progress;
    if (!states.is_none()) {
        // An entry is pushed for None as well, which keeps states and tasks aligned by index: in
        // [None, b], b must stay at position 1.
        for (const py::handle &state : states) {
            settings.initial_states.push_back(state.is_none() ? std::string() : state.cast<std::string>());
        }
    }
    // Written as a negated comparison so that NaN is refused too; checkpoint_seconds < 0 would be
    // false for it.
    if (!(checkpoint_seconds >= 0)) {
        throw py::value_error("checkpoint_seconds must be >= 0; got " + std::to_string(checkpoint_seconds));
    }
    settings.checkpoint_path = checkpoint_path;
    // Copies the bytes, zero bytes included, into a std::string that can be read without the GIL.
    settings.checkpoint_header = static_cast<std::string>(checkpoint_header);
    settings.checkpoint_seconds = checkpoint_seconds;
    // Declared outside the try block because the callback refers to it during the sweep and the
    // handler reads it afterwards.
    quenlat::PendingSignalError pending;
    settings.interrupt_requested = [&pending] { return pending.check_with_gil(); };
    std::vector<std::string> finals;
    try {
        // The guard ends with the try block, also when an exception unwinds it, so the GIL is held
        // again before the handler or the code below touches Python. finals is declared outside so
        // that it outlives the guard.
        py::gil_scoped_release release;
        finals = quenlat::run_task_sweep(settings);
    } catch (const quenlat::SweepInterrupted &) {
        pending.raise_if_caught();  // the handler's own exception, on the interrupted rank
        throw;
    }
    py::list out;
    // Each state is rebuilt as a new TaskRun that Python then owns. Where finals is empty, the
    // list returned is empty.
    for (const std::string &state : finals) out.append(py::cast(TaskRun::from_bytes(state)));
    return out;
}

// Copies into memory owned by the NumPy array, so the result stays valid after the vector is gone.
py::array_t<double> array_of(const std::vector<double> &v) {
    py::array_t<double> a(static_cast<py::ssize_t>(v.size()));
    std::copy(v.begin(), v.end(), a.mutable_data());
    return a;
}

// Units per slice between checks for Ctrl-C: about 2^24 site updates.
std::int64_t slice_units(const TaskRun &run) {
    // Widening L before the product keeps it in 64 bits; 65536 * 65536 would not fit an int.
    const std::int64_t n = static_cast<std::int64_t>(run.settings().L) * run.settings().L;
    // For L = 64, n is 4096 and a slice is 4096 units. For L = 8192, n is 2^26 and the quotient is
    // 0, so the lower bound of 1 is what keeps the loop in advance moving.
    return std::max<std::int64_t>(1, (std::int64_t{1} << 24) / n);
}

// Splits the request into slices and holds the GIL only between them, so other Python threads can
// run during the computation. Returns the sum of what TaskRun reports as run.
std::int64_t advance(TaskRun &run, py::object max_units) {
    std::int64_t left = run.units_total() - run.units_done();
    if (!max_units.is_none()) {
        const long long m = max_units.cast<long long>();
        if (m < 0) throw py::value_error("max_units must be >= 0 (or None for the rest of the run); got " + std::to_string(m));
        // A request beyond the end is cut to what remains: with 100 units left, max_units=250 runs
        // 100.
        left = std::min<std::int64_t>(left, m);
    }
    std::int64_t ran = 0;
    const std::int64_t slice = slice_units(run);
    // The body runs once even when left is 0, so a call with max_units=0 or on a finished run
    // still reaches TaskRun::advance, with n = 0, and still checks for signals.
    do {
        // The last slice is shortened to fit: 10000 units in slices of 4096 run as 4096, 4096 and
        // 1808.
        const std::int64_t n = std::min(slice, left - ran);
        {
            // The inner braces end the release before the signal check, since PyErr_CheckSignals
            // must be called with the GIL held.
            py::gil_scoped_release release;
            ran += run.advance(n);
        }
        // Every slice leaves a complete state: an interrupt between slices
        // loses nothing that was run.
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    } while (ran < left);
    return ran;
}

// Puts the observables of the run so far beside the means of its single bins, and does not advance
// the run. The bins hold sums, so each is divided here by the count of the measurements that went
// into it. The arrays are copies, which later calls to advance leave unchanged.
py::dict results(TaskRun &run) {
    const RunSettings &s = run.settings();
    const quenlat::RunObservables o = run.observables();
    py::dict d;
    d["T"] = s.T;
    d["L"] = s.L;
    d["algorithm"] = algorithm_name(s.algorithm);
    d["mean_mag"] = o.mean_mag;
    d["mean_ene"] = o.mean_ene;
    d["binder"] = o.binder;
    d["susceptibility"] = o.susceptibility;
    d["specific_heat"] = o.specific_heat;
    d["correlation_length"] = o.correlation_length;
    d["correlation_function"] = array_of(o.correlation_function);
    d["mean_mag2"] = o.mean_mag2;
    d["mean_mag4"] = o.mean_mag4;
    d["mean_ene2"] = o.mean_ene2;
    d["structure_factor_min"] = o.structure_factor_min;
    d["measurements"] = o.measurements;
    d["correlation_measurements"] = o.correlation_measurements;

    // Complete bins only: every one holds bin_size measurements.
    const quenlat::BinnedSeries &series = run.series();
    // With no complete bin yet, nb is 0 and the bin arrays are empty, while the scalar entries are
    // still set.
    const py::ssize_t nb = series.filled();
    // Integer division, with both ends of 0..h used, so a row has h + 1 entries: L = 5 gives h = 2
    // and 3 columns.
    const int h = s.L / 2;
    // Mean over a bin's measurements (or its correlation measurements) of one entry.
    const auto bin_means = [&](int entry, int count) {
        py::array_t<double> a(nb);
        for (py::ssize_t b = 0; b < nb; ++b) {
            const double *r = series.bin(static_cast<int>(b));
            // A bin whose count is 0 gives NaN instead of being dropped, so index b means the same
            // bin in all the arrays.
            a.mutable_data()[b] = r[count] > 0 ? r[entry] / r[count] : std::nan("");
        }
        return a;
    };
    py::array_t<std::int64_t> corr_count(nb);
    py::array_t<double> corr({nb, static_cast<py::ssize_t>(h + 1)});
    auto c = corr.mutable_unchecked<2>();
    for (py::ssize_t b = 0; b < nb; ++b) {
        const double *r = series.bin(static_cast<int>(b));
        const double nc = r[TaskRun::kCorrCount];
        // The mean is taken over all the bin's measurements, not just those that included the
        // correlation. With kAbsM = 6 and kCount = 8, mm is 0.75; a correlation sum of 1.2 over nc
        // = 2 then gives 0.6 - 0.5625 = 0.0375.
        const double mm = r[TaskRun::kAbsM] / r[TaskRun::kCount];
        // The count is kept as a double in the bin's row beside the sums, and becomes an integer
        // again for Python.
        corr_count.mutable_data()[b] = static_cast<std::int64_t>(nc);
        for (int k = 0; k <= h; ++k) c(b, k) = nc > 0 ? r[TaskRun::kCorrelation + k] / nc - mm * mm : std::nan("");
    }
    d["bin_size"] = series.bin_size();
    d["bin_abs_m"] = bin_means(TaskRun::kAbsM, TaskRun::kCount);
    d["bin_m2"] = bin_means(TaskRun::kM2, TaskRun::kCount);
    d["bin_m4"] = bin_means(TaskRun::kM4, TaskRun::kCount);
    d["bin_energy"] = bin_means(TaskRun::kEnergy, TaskRun::kCount);
    d["bin_energy2"] = bin_means(TaskRun::kEnergy2, TaskRun::kCount);
    // Divided by kCorrCount, unlike the means above, because this sum grows only at correlation
    // measurements.
    d["bin_structure_factor"] = bin_means(TaskRun::kStructure, TaskRun::kCorrCount);
    d["bin_correlation_function"] = corr;
    d["bin_correlation_measurements"] = corr_count;

    const auto &units = run.equilibration_units();
    // array_of takes doubles only, so this integer series is copied by hand.
    py::array_t<std::int64_t> eu(static_cast<py::ssize_t>(units.size()));
    std::copy(units.begin(), units.end(), eu.mutable_data());
    d["equilibration_units"] = eu;
    d["equilibration_energy"] = array_of(run.equilibration_energy());
    d["equilibration_abs_m"] = array_of(run.equilibration_abs_m());
    // These two keys exist for Wolff runs only; code that reads the dict must not expect them for
    // the other algorithms.
    if (s.algorithm == Algorithm::wolff) {
        d["clusters_per_step"] = run.clusters_per_step();
        d["warmup_mean_cluster"] = run.warmup_mean_cluster();
    }
    return d;
}

// Used by both to_bytes and pickling, so the two produce the same format.
py::bytes state_bytes(const TaskRun &run) { return py::bytes(run.to_bytes()); }

// The counterpart of state_bytes, used by both from_bytes and unpickling; the caller owns the run
// returned.
std::unique_ptr<TaskRun> run_from_bytes(const py::bytes &b) {
    return TaskRun::from_bytes(static_cast<std::string>(b));
}

}  // namespace

PYBIND11_MODULE(_engine, m) {
    m.doc() = "Resumable single-temperature runs (Metropolis, Wolff, checkerboard) over quenlat's C++ model.";

    quenlat::register_engine_error_translation();
    // pybind11 tries the translator registered last first, so this one sees an exception before
    // those registered above. Anything other than RunFileError escapes the try block and is passed
    // on to the next translator.
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const quenlat::RunFileError &e) {
            PyErr_SetString(PyExc_OSError, e.what());
        }
    });

    // The arguments after py::kw_only() must be given by name, so their order can change without
    // breaking callers.
    m.def("run_sweep", &run_sweep, py::arg("tasks"), py::arg("show_progress") = true,
          py::kw_only(), py::arg("states") = py::none(), py::arg("checkpoint_path") = "",
          py::arg("checkpoint_header") = py::bytes(), py::arg("checkpoint_seconds") = 0.0,
          "Run every task of a sweep over the MPI ranks (collective over MPI_COMM_WORLD; mpi4py must "
          "have initialised MPI) and each rank's OpenMP threads, costliest first, handed out one at a "
          "time. Each task is a dict of Run's arguments; its seed is its own, so results do not depend "
          "on the layout. Returns on rank 0 the finished Run of every task, in task order, and an empty "
          "list elsewhere. Ctrl-C on any rank stops every rank with KeyboardInterrupt. states: None, or one "
          "Run.to_bytes() (or None) per task to go on from, the same on every rank. With checkpoint_path, "
          "rank 0 writes every task's state there every checkpoint_seconds (0: never) and when "
          "interrupted, headed by checkpoint_header.");

    m.attr("MAX_L") = quenlat::kMaxSide;
    // One past the largest seed that checked_seed accepts. The shift is done in 64 bits because 1
    // << 32 does not fit an int.
    m.attr("SEED_SPACE") = py::int_(std::int64_t{1} << 32);
    m.attr("WOLFF_WARMUP_DEFAULT") = quenlat::kWolffWarmupDefault;
    m.def("temperature_label", &quenlat::temperature_text, py::arg("T"),
          "The temperature as three decimals, as in the snapshot directories T_<label>.");
    // Reports the upper limit for the next parallel region without starting one.
    m.def("openmp_threads", [] { return omp_get_max_threads(); },
          "The number of OpenMP threads a checkerboard sweep uses (OMP_NUM_THREADS).");

    // pybind11 holds the object in a std::unique_ptr by default, which lets the constructor,
    // from_bytes and load hand their run over to Python without copying it.
    py::class_<TaskRun>(m, "Run",
                        "One task at one temperature, run in slices by advance(); its whole state "
                        "pickles and saves, and a resumed run gives the same bits as an uninterrupted one.")
        .def(py::init([](const std::string &algorithm, int L, double T, long long seed, long long measurements,
                         long long equilibration, long long measure_every, long long correlation_every, int bins,
                         const py::object &clusters_per_step, int warmup_clusters, const std::string &snapshot_dir,
                         long long snapshot_interval) {
                 // A factory is used instead of a plain constructor binding because the arguments
                 // must pass through make_settings first; an error there leaves no run behind.
                 return std::make_unique<TaskRun>(make_settings(algorithm, L, T, seed, measurements, equilibration,
                                                                measure_every, correlation_every, bins,
                                                                clusters_per_step, warmup_clusters, snapshot_dir,
                                                                snapshot_interval));
             }),
             py::arg("algorithm"), py::arg("L"), py::arg("T"), py::arg("seed"), py::arg("measurements"),
             py::kw_only(), py::arg("equilibration") = 0, py::arg("measure_every") = 1,
             py::arg("correlation_every") = 1, py::arg("bins") = 64, py::arg("clusters_per_step") = "auto",
             py::arg("warmup_clusters") = quenlat::kWolffWarmupDefault, py::arg("snapshot_dir") = "",
             py::arg("snapshot_interval") = 1,
             "Set up a run: the lattice starts from the seed's random configuration; nothing is run yet.")
        .def("advance", &advance, py::arg("max_units") = py::none(),
             "Run at most max_units units (sweeps, or Wolff steps; None: the rest); returns the units run. "
             "The Wolff warm-up runs first, uncounted. Ctrl-C is honoured between slices.")
        .def("results", &results,
             "The run's observables so far as a dict: the _quenlat result keys, the bins and the "
             "equilibration series as NumPy arrays.")
        .def("configuration",
             [](const TaskRun &run) {
                 const int L = run.settings().L;
                 const std::vector<std::int8_t> spins = run.configuration();
                 // The array is in row order, so flat index i lands at row i / L and column i % L:
                 // for L = 4, spin 6 goes to [1, 2]. It is a copy, and writing to it in Python
                 // does not alter the run.
                 py::array_t<std::int8_t> a({L, L});
                 std::copy(spins.begin(), spins.end(), a.mutable_data());
                 return a;
             },
             "The current spins as an L x L int8 array of +1/-1.")
        .def("to_bytes", &state_bytes, "The whole state of the run as bytes.")
        .def_static("from_bytes", &run_from_bytes, py::arg("data"), "A run restored from to_bytes().")
        .def("save", [](const TaskRun &run, const std::string &path) { quenlat::save_run(run, path); },
             py::arg("path"),
             "Write the state to path, through a temporary file in the same directory renamed over it.")
        .def_static("load", [](const std::string &path) { return quenlat::load_run(path); }, py::arg("path"),
                    "A run restored from a file written by save().")
        .def(py::pickle([](const TaskRun &run) { return state_bytes(run); },
                        [](const py::bytes &b) { return run_from_bytes(b); }))
        .def_property_readonly("algorithm", [](const TaskRun &r) { return algorithm_name(r.settings().algorithm); },
                               "'metropolis', 'wolff' or 'checkerboard'.")
        .def_property_readonly("L", [](const TaskRun &r) { return r.settings().L; }, "Lattice side.")
        .def_property_readonly("T", [](const TaskRun &r) { return r.settings().T; }, "Temperature.")
        .def_property_readonly("seed", [](const TaskRun &r) { return r.settings().seed; }, "Seed of the run.")
        .def_property_readonly("measurements", [](const TaskRun &r) { return r.settings().measurements; },
                               "Measurements the run will make.")
        .def_property_readonly("equilibration", [](const TaskRun &r) { return r.settings().equilibration; },
                               "Equilibration units (sweeps, or Wolff steps).")
        .def_property_readonly("measure_every", [](const TaskRun &r) { return r.settings().measure_every; },
                               "Units between measurements.")
        .def_property_readonly("correlation_every", [](const TaskRun &r) { return r.settings().correlation_every; },
                               "Measurements per Fourier measurement (S(k_min), correlation function).")
        .def_property_readonly("bins", [](const TaskRun &r) { return r.settings().bins; }, "Bin count.")
        .def_property_readonly("snapshot_dir", [](const TaskRun &r) { return r.settings().snapshot_dir; },
                               "Directory of the NPY snapshots ('' for none).")
        .def_property_readonly("snapshot_interval", [](const TaskRun &r) { return r.settings().snapshot_interval; },
                               "Measurements between snapshots.")
        .def_property_readonly("warmup_clusters", [](const TaskRun &r) { return r.settings().warmup_clusters; },
                               "Wolff warm-up clusters.")
        .def_property_readonly("clusters_per_step",
                               [](const TaskRun &r) -> py::object {
                                   if (r.settings().algorithm != Algorithm::wolff) return py::none();
                                   // Asks the run, not its settings, because the settings keep
                                   // what was requested while the run knows the number chosen
                                   // later.
                                   if (r.clusters_per_step() == quenlat::kAutoClusters) return py::str("auto");
                                   return py::int_(r.clusters_per_step());
                               },
                               "Clusters per Wolff step: 'auto' until the warm-up has chosen it; None for "
                               "the other algorithms.")
        .def_property_readonly("done", &TaskRun::done, "True when every unit has been run.")
        .def_property_readonly("units_done", &TaskRun::units_done, "Units run so far.")
        .def_property_readonly("units_total", &TaskRun::units_total, "equilibration + measurements * measure_every.")
        .def_property_readonly("measurements_done", &TaskRun::measurements_done, "Measurements made so far.")
        .def_property_readonly("cost_estimate", &TaskRun::cost_estimate,
                               "Rough site updates of the whole run, for ordering and balancing tasks.")
        .def("__repr__", [](const TaskRun &r) {
            // Gives, for example, <quenlat._engine.Run wolff L=64 T=2.269 500/2000 units>.
            return "<quenlat._engine.Run " + std::string(algorithm_name(r.settings().algorithm)) +
                   " L=" + std::to_string(r.settings().L) + " T=" + quenlat::temperature_text(r.settings().T) +
                   " " + std::to_string(r.units_done()) + "/" + std::to_string(r.units_total()) + " units>";
        });
}
