/*
 * Turns trouble in a sweep into a SweepFailure value, which the driver can then agree on across
 * the ranks. run_failure classifies an exception already caught from a run, while
 * team_memory_failure tests the memory need before the runs start and reports a refusal.
 */
#include "sweep/run_failure.hpp"

#include <new>
#include <stdexcept>

#include "model/memory_budget.hpp"

namespace quenlat {

SweepFailure run_failure(std::exception_ptr error, const std::string &where) {
    SweepFailure f;
    f.kind = FailureKind::runtime;
    try {
        // Rethrowing lets the handlers sort the error by type. error must hold an exception, since
        // rethrowing a null pointer is undefined.
        std::rethrow_exception(error);
    } catch (const std::bad_alloc &) {
        // bad_alloc derives from std::exception, so its handler has to stand before the general
        // one, or it would be classed as runtime.
        f.kind = FailureKind::memory;
        f.message = where + ": out of memory";
    } catch (const LatticeMemoryError &e) {
        f.kind = FailureKind::memory;
        f.message = where + ": " + e.what();
    } catch (const std::exception &e) {
        f.message = where + ": " + e.what();
    } catch (...) {
        f.message = where + ": unknown error";
    }
    return f;
}

SweepFailure team_memory_failure(int L, int at_once) { return team_memory_failure(L, lattice_bytes(L), at_once, 0, false); }

SweepFailure team_memory_failure(int L, std::uint64_t per_lattice, int at_once, std::uint64_t states_bytes,
                                 bool series) {
    SweepFailure f;
    const std::string lattices = std::to_string(at_once) + (at_once == 1 ? " lattice" : " lattices");
    const std::string what =
        states_bytes == 0
            ? "the sweep runs up to " + lattices + " at once on this process; " + lattices
            : "this process keeps the tasks' saved states (about " + format_bytes(states_bytes) +
                  ") and runs up to " + lattices + " at once; those states with " + lattices;
    try {
        // A refusal arrives as LatticeMemoryError and becomes the result; if the check returns, f
        // keeps kind none and an empty message.
        check_memory_fits(per_lattice, at_once, L, what,
                           states_bytes == 0 ? "choose a smaller L, fewer OpenMP threads (OMP_NUM_THREADS) or a "
                                               "machine with more memory"
                                             : std::string(series ? "keep no series of the measurements, or fewer "
                                                                    "measurements, or " : "") +
                                                   "choose fewer tasks (sizes, temperatures, replicas), a smaller L, "
                                                   "fewer OpenMP threads (OMP_NUM_THREADS) or a machine with more memory",
                          states_bytes);
    } catch (const LatticeMemoryError &e) {
        f.kind = FailureKind::memory;
        f.message = e.what();
    }
    return f;
}

}  // namespace quenlat
