// quenlat._engine.run_sweep (every task of a sweep over MPI ranks and
// OpenMP threads) and read_checkpoint (the file a sweep writes).
#include <pybind11/pybind11.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/task_run.hpp"
#include "module/common/gil_release.hpp"
#include "module/engine/registers.hpp"
#include "module/engine/settings_from_python.hpp"
#include "sweep/checkpoint_file.hpp"
#include "sweep/task_sweep.hpp"

namespace py = pybind11;

namespace quenlat {

namespace {

// Checks and converts all the Python arguments into C++ settings first, runs the sweep without the
// interpreter lock, then turns the final states into Python bytes. Errors in the arguments are
// thus raised before any task starts.
py::list run_sweep(const py::list &tasks, const std::string &progress, const py::object &states,
                   const std::string &checkpoint_path, const py::bytes &checkpoint_header,
                   double checkpoint_seconds) {
    TaskSweepSettings settings;
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        // Names the task by its place in the list, counted from 0, for the errors raised here and
        // in settings_from_dict.
        const std::string where = "task " + std::to_string(i);
        if (!py::isinstance<py::dict>(tasks[i])) {
            throw py::type_error(where + " must be a dict of Run's arguments; got " +
                                 py::repr(tasks[i]).cast<std::string>());
        }
        settings.tasks.push_back(settings_from_dict(tasks[i].cast<py::dict>(), where));
    }
    try {
        settings.progress = progress_style(progress);
    } catch (const std::invalid_argument &e) {
        // Passes the text on unchanged, as a ValueError.
        throw py::value_error(e.what());
    }
    if (!states.is_none()) {
        for (const py::handle &state : states) {
            // A None becomes an empty string, which stands for a task without a saved state. It
            // keeps its place in the list, because states and tasks are matched by position. With
            // states=None the list stays empty.
            settings.initial_states.push_back(state.is_none() ? std::string() : state.cast<std::string>());
        }
    }
    // Written as a negated >= so that NaN is refused as well: NaN compares false with everything,
    // and a plain < 0 would let it through.
    if (!(checkpoint_seconds >= 0)) {
        throw py::value_error("checkpoint_seconds must be >= 0; got " + std::to_string(checkpoint_seconds));
    }
    settings.checkpoint_path = checkpoint_path;
    settings.checkpoint_header = static_cast<std::string>(checkpoint_header);
    settings.checkpoint_seconds = checkpoint_seconds;
    // The lambda may not touch Python objects, as it runs without the lock; all it needs has been
    // copied into settings, which outlives the call.
    std::vector<std::string> finals =
        run_without_gil(settings.interrupt_requested, [&] { return run_task_sweep(settings); });
    // Each state is released as soon as Python has its copy, so that the
    // states are held about once, not twice; no lattice is rebuilt here.
    py::list out;
    for (std::string &state : finals) {
        out.append(py::bytes(state));
        // Swapping with an empty temporary gives the memory back at once, whereas clear() would
        // usually keep the buffer.
        std::string().swap(state);
    }
    return out;
}

void write_checkpoint_file(const std::string &path, const py::bytes &header, const py::list &states) {
    // Views into the bytes objects, which `held` keeps alive while the GIL
    // is released: the states are not copied.
    std::vector<py::bytes> held;
    std::vector<std::string_view> saved;
    for (const py::handle &state : states) {
        if (state.is_none()) {
            // An empty view marks a task without a state and keeps the later states in their
            // places. An empty bytes object ends up as the same empty view as None.
            saved.emplace_back();
            continue;
        }
        // Checked for each state before the file is touched, so a bad list raises TypeError and
        // writes nothing.
        if (!py::isinstance<py::bytes>(state)) {
            throw py::type_error("each state must be bytes (Run.to_bytes()) or None; got " +
                                 py::repr(state).cast<std::string>());
        }
        held.push_back(py::reinterpret_borrow<py::bytes>(state));
        // The view points into the Python bytes object, not into the vector's element, so it stays
        // valid when `held` grows and moves its elements.
        saved.push_back(std::string_view(held.back()));
    }
    const std::string_view head = header;
    // From here on nothing may use the Python API. If the write throws, the lock is taken back as
    // the stack unwinds, before the exception is turned into a Python one.
    py::gil_scoped_release release;
    write_checkpoint(path, head, saved);
}

// The reverse of write_checkpoint_file: takes the file apart into its header and one entry per
// task, in the order they were stored.
py::tuple read_checkpoint_file(const std::string &path) {
    CheckpointContents c = read_checkpoint(path);
    py::list states;
    for (std::string &s : c.states) {
        // An empty state becomes None again, so the list can be passed straight to run_sweep as
        // states.
        if (s.empty()) {
            states.append(py::none());
        } else {
            states.append(py::bytes(s));
        }
        std::string().swap(s);  // each state held once, here or in Python
    }
    return py::make_tuple(py::bytes(c.header), states);
}

}  // namespace

void register_sweep(py::module_ &m) {
    // The arguments after progress must be given by name, so they can be reordered or added to
    // without breaking calls.
    m.def("run_sweep", &run_sweep, py::arg("tasks"), py::arg("progress") = "bar", py::kw_only(),
          py::arg("states") = py::none(), py::arg("checkpoint_path") = "", py::arg("checkpoint_header") = py::bytes(),
          py::arg("checkpoint_seconds") = 0.0,
          "Run every task of a sweep over the MPI ranks (collective over MPI_COMM_WORLD; mpi4py must "
          "have initialised MPI) and each rank's OpenMP threads, costliest first, handed out one at a "
          "time. Each task is a dict of Run's settings; its seed is its own, so results do not depend "
          "on the layout. Returns on rank 0 the final state of every task (Run.to_bytes(), for "
          "Run.from_bytes), in task order, and an empty list elsewhere. progress: 'bar' (redrawn in place), 'lines' (plain timestamped lines for "
          "a log) or 'none', on rank 0's standard output. Ctrl-C on any rank stops every rank with KeyboardInterrupt. states: None, or one "
          "Run.to_bytes() (or None) per task to go on from, the same on every rank. With checkpoint_path, "
          "rank 0 writes every task's state there every checkpoint_seconds (0: never) and when "
          "interrupted, headed by checkpoint_header.");
    m.def("write_checkpoint", &write_checkpoint_file, py::arg("path"), py::arg("header"), py::arg("states"),
          "Write a checkpoint as run_sweep does (a temporary file in the same directory, synced, then "
          "renamed into place): header bytes and one state (or None) per task. OSError when it cannot "
          "be written; the file in place is then untouched.");
    m.def("read_checkpoint", &read_checkpoint_file, py::arg("path"),
          "The (header, states) of a checkpoint written by run_sweep: the header bytes as given, and one "
          "Run.to_bytes() per task (None for a task not started). ValueError for a file that is not a "
          "checkpoint or is damaged, OSError when it cannot be read.");
    m.attr("CHECKPOINT_MAGIC") = py::bytes(kCheckpointMagic);
}

}  // namespace quenlat
