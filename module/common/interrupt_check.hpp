// Ctrl-C and other Python signal handlers during long native calls.
//
// Python runs its signal handlers only between bytecodes, so a run that
// takes hours would otherwise hold a KeyboardInterrupt back until it ends.
// These helpers run the handlers from inside the runs, between steps.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>

#include "model/ising2d.hpp"

namespace quenlat {

// For Ising2D's runs, which hold the interpreter lock throughout: while
// alive, the lattice's between-steps hook runs pending signal handlers and
// abandons the run with the handler's exception. The hook is cleared again
// however the run ends.
class SignalCheckBetweenSteps {
public:
    explicit SignalCheckBetweenSteps(Ising2D &model) : model_(model) {
        model_.between_steps = [] {
            if (PyErr_CheckSignals() != 0) throw pybind11::error_already_set();
        };
    }
    ~SignalCheckBetweenSteps() { model_.between_steps = nullptr; }
    SignalCheckBetweenSteps(const SignalCheckBetweenSteps &) = delete;
    SignalCheckBetweenSteps &operator=(const SignalCheckBetweenSteps &) = delete;

private:
    Ising2D &model_;
};

// For the sweep, which runs with the interpreter lock released: the calling
// thread takes the lock briefly, runs pending signal handlers and keeps what
// a handler raised, to raise it once the lock is held again for good.
class PendingSignalError {
public:
    // Calling thread of the sweep only. True once a handler has raised.
    bool check_with_gil() {
        if (error_) return true;
        pybind11::gil_scoped_acquire gil;
        if (PyErr_CheckSignals() == 0) return false;
        error_ = std::make_unique<pybind11::error_already_set>();  // takes the raised error
        return true;
    }

    // With the interpreter lock held: raises the kept exception, if any.
    void raise_if_caught() {
        if (error_) throw *error_;
    }

private:
    std::unique_ptr<pybind11::error_already_set> error_;
};

}  // namespace quenlat
