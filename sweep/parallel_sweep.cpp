/*
 * Runs one simulation per temperature, split in contiguous blocks over the MPI ranks and
 * dynamically over each rank's OpenMP threads. run_sweep checks the call, has rank 0 create the
 * base directory, runs the thread team and then returns the results or throws, with an agreement
 * between the ranks after each stage. The threads share the results vector, where each temperature
 * has its own slot, the progress counter and the stop object. All ranks must reach the collective
 * steps in the same order, so a local failure is recorded and held until the next agreement.
 */
#include "parallel_sweep.hpp"

#include <mpi.h>
#include <omp.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "model/ising2d.hpp"
#include "sweep/run_failure.hpp"
#include "failure_agreement.hpp"
#include "progress_bar.hpp"
#include "progress_counter.hpp"
#include "sweep_error.hpp"
#include "sweep_stop.hpp"

namespace quenlat {

// Each rank gets q indices and the first m ranks one more; start is shifted by the extras handed
// out before it. For n = 10 and size = 4, q = 2 and m = 2, so the blocks are 0-2, 3-5, 6-7 and
// 8-9. With more ranks than temperatures the last ranks get count 0.
Block block_for_rank(int n, int size, int rank) {
    const int q = n / size;
    const int m = n % size;
    Block b;
    b.start = rank * q + (rank < m ? rank : m);
    b.count = rank < m ? q + 1 : q;
    return b;
}

// The largest double has 309 digits before the point, so sign, point and three decimals still fit
// the buffer. to_chars ignores the locale, which keeps the directory names the same everywhere:
// 2.2691 gives "2.269".
std::string temperature_text(double T) {
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, T, std::chars_format::fixed, 3);
    return std::string(buf, r.ptr);
}

namespace {

// Returns the reason for a failure, or an empty string when the path is a directory afterwards,
// including one that already existed. The second test makes anything else found at that path count
// as a failure.
std::string create_directory(const std::string &path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (!ec && !std::filesystem::is_directory(path, ec)) {
        ec = std::make_error_code(std::errc::not_a_directory);
    }
    return ec ? ec.message() : std::string();
}

// Checks that depend only on the arguments and this process's setup; run
// before anything is created, so a bad call leaves no trace.
SweepFailure check_call(const SweepSettings &s, int rank, int size) {
    SweepFailure f;
    if (s.output_dir.empty()) {
        f.kind = FailureKind::value;
        f.message = "output_dir is empty; give the directory for the output (\".\" for the "
                    "current directory)";
        return f;
    }
    const auto nul = s.output_dir.find('\0');
    if (nul != std::string::npos) {
        f.kind = FailureKind::value;
        f.message = "output_dir contains a NUL character at position " + std::to_string(nul) +
                    ", which no file name can hold; remove it";
        return f;
    }
    if (s.L < 1 || s.L > kMaxSide) {
        f.kind = FailureKind::value;
        f.message = "L must be between 1 and " + std::to_string(kMaxSide) + "; got L = " +
                    std::to_string(s.L);
        return f;
    }
    if (s.save_all_configs) {
        if (s.snapshot_interval < 1) {
            f.kind = FailureKind::value;
            f.message = "snapshot_interval must be at least 1 when save_all_configs is true; got " +
                        std::to_string(s.snapshot_interval);
            return f;
        }
        // Maps each directory suffix to the first position that produced it. 2.2691 and 2.2692
        // both give "2.269" and are refused, as is a temperature listed twice.
        std::map<std::string, std::size_t> seen;
        for (std::size_t g = 0; g < s.temps.size(); ++g) {
            const std::string text = temperature_text(s.temps[g]);
            const auto [it, fresh] = seen.emplace(text, g);
            if (!fresh) {
                f.kind = FailureKind::value;
                f.message = "temperatures at positions " + std::to_string(it->second) + " and " +
                            std::to_string(g) + " of temps both give the snapshot directory T_" +
                            text + " and would overwrite each other's snapshots; make them differ "
                            "in the first three decimals or set save_all_configs to false";
                return f;
            }
        }
    }
    int provided = MPI_THREAD_SINGLE;
    MPI_Query_thread(&provided);
    const int threads = omp_get_max_threads();
    // The thread team holds up to one lattice per thread at a time: refuse a
    // sweep that cannot hold them before anything is allocated.
    const Block block = block_for_rank(static_cast<int>(s.temps.size()), size, rank);
    // A thread without a temperature holds no lattice: 3 temperatures on 8 threads need room for
    // 3.
    const int at_once = block.count < threads ? block.count : threads;
    f = team_memory_failure(s.L, at_once);
    if (f.failed()) return f;
    if (provided < MPI_THREAD_SERIALIZED && threads > 1) {
        f.kind = FailureKind::runtime;
        f.message = "MPI was initialised with a thread level below MPI_THREAD_SERIALIZED, but the "
                    "sweep runs " + std::to_string(threads) + " OpenMP threads that report progress "
                    "through MPI; initialise MPI with MPI_THREAD_SERIALIZED or higher (mpi4py's "
                    "default, MPI_THREAD_MULTIPLE, will do) or set OMP_NUM_THREADS=1";
    }
    return f;
}

// Runs one temperature on `model`, which the caller keeps alive until the
// temperature has been reported as finished.
void run_temperature(const SweepSettings &s, const std::string &base_dir, int start, int i,
                     TemperatureResult &slot, std::unique_ptr<Ising2D> &owner, SweepStop &stop) {
    const double T = s.temps[static_cast<std::size_t>(start + i)];
    // Uses the position in temps, not the one within this rank's block, so a temperature keeps its
    // seed however many ranks share the sweep: with seed_base 100, position 7 gets 107.
    const std::uint32_t seed = s.seed_base + static_cast<std::uint32_t>(start + i);
    owner = std::make_unique<Ising2D>(s.L, seed);
    Ising2D &model = *owner;
    // Between steps, the calling thread (OpenMP thread 0) watches for a stop
    // and every thread abandons its run once the sweep is stopping.
    model.between_steps = [&stop] {
        // interrupt_requested may be asked only on the thread that called run_sweep, and that
        // thread is number 0 of the team.
        if (omp_get_thread_num() == 0) stop.poll();
        stop.check();
    };
    model.initialize_spins();
    if (s.save_all_configs) {
        const std::string dir = base_dir + "/T_" + temperature_text(T);
        const std::string error = create_directory(dir);
        if (!error.empty()) {
            throw std::runtime_error("cannot create the snapshot directory '" + dir + "': " + error);
        }
        model.snapshot_dir = dir;
        model.save_configs = true;
    }
    if (s.use_wolff) {
        model.do_step_wolff(T, s.N_steps, s.snapshot_interval);
    } else {
        model.do_step_metropolis(T, s.N_steps, s.equ_N, s.snapshot_interval);
    }
    // Filled locally and moved into the slot at the end: a run that throws never gets here and
    // leaves the slot at its defaults.
    TemperatureResult r;
    r.binder = model.binder;
    r.mean_mag = model.mean_mag;
    r.mean_ene = model.mean_ene;
    r.T = T;
    r.L = model.L;
    r.susceptibility = model.susceptibility;
    r.specific_heat = model.specific_heat;
    r.correlation_length = model.correlation_length;
    r.correlation_function = model.correlation_function;
    slot = std::move(r);
}

// Start of the error text for a failed temperature; g is the global position in temps, so it means
// the same on every rank.
std::string temperature_run(const SweepSettings &s, int g) {
    return "the simulation at T = " + temperature_text(s.temps[static_cast<std::size_t>(g)]) + " (position " +
           std::to_string(g) + " in temps, L = " + std::to_string(s.L) + ") failed";
}

}  // namespace

std::vector<TemperatureResult> run_sweep(const SweepSettings &s) {
    int initialised = 0, finalised = 0;
    // These two queries are allowed at any time, unlike the calls below. Both are needed, because
    // MPI still counts as initialised after it has been finalised.
    MPI_Initialized(&initialised);
    MPI_Finalized(&finalised);
    if (!initialised || finalised) {
        throw std::runtime_error(
            std::string("MPI is ") + (finalised ? "already finalised" : "not initialised") +
            "; run_parallel_metropolis needs an initialised MPI: import mpi4py first "
            "(from mpi4py import MPI) and call it before MPI is finalised");
    }
    int rank = 0, size = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &size);

    // Every rank takes part, failed or not. The verdict can differ between ranks, as thread counts
    // and block sizes do, and a rank that threw alone would leave the others waiting in the next
    // collective call.
    const SweepFailure precheck = agree_on_failure(check_call(s, rank, size), rank, size);
    if (precheck.failed()) throw_failure(precheck);

    const int n = static_cast<int>(s.temps.size());
    const Block block = block_for_rank(n, size, rank);

    ProgressBar bar;
    // On the other ranks the bar stays without a stream and draws nothing.
    if (rank == 0) {
        bar.setup(std::cout, isatty(STDOUT_FILENO) != 0, static_cast<std::uint64_t>(n),
                  "Running simulations...");
    }

    // Rank 0 creates the base directory; the agreement doubles as the barrier
    // that holds every rank until it exists, and shares a failure with all.
    const std::string base_dir = s.output_dir + "/L_" + std::to_string(s.L);
    SweepFailure base_failure;
    if (rank == 0) {
        const std::string error = create_directory(base_dir);
        if (!error.empty()) {
            base_failure.kind = FailureKind::runtime;
            base_failure.message = "cannot create the output directory '" + base_dir + "': " + error;
        }
    }
    const SweepFailure base_agreed = agree_on_failure(base_failure, rank, size);
    if (base_agreed.failed()) throw_failure(base_agreed);

    std::vector<TemperatureResult> results;
    SweepFailure team_failure;
    {
        // Construction and destruction are collective, so every rank has to enter and leave this
        // scope, even one with an empty block.
        ProgressCounter counter(rank);
        try {
            // Sized in full before the team starts, so the slots do not move while threads write
            // to them. If memory runs out, count becomes 0 and the rank still goes through the
            // collective steps.
            results.resize(static_cast<std::size_t>(block.count));
        } catch (const std::bad_alloc &) {
            team_failure.kind = FailureKind::memory;
            team_failure.message = "out of memory for the results of " + std::to_string(block.count) +
                                   " temperatures";
        }
        const int count = team_failure.failed() ? 0 : block.count;
        SweepStop stop(s.interrupt_requested, counter);
        // Counts temperatures that ended in any way, whether completed, failed or abandoned;
        // thread 0 waits for it to reach count.
        std::atomic<int> settled{0};

        // Dynamic schedule: the cost of a temperature varies by orders of
        // magnitude, and seeds go by position, so results do not change.
#pragma omp parallel
        {
#pragma omp for schedule(dynamic, 1) nowait
            // Without nowait, thread 0 would block at the end of the loop while others still
            // compute, and could no longer poll for a stop.
            for (int i = 0; i < count; ++i) {
                // Nothing may leave the thread team: a failing temperature is
                // recorded, the others go on, and the collective steps still run.
                SweepFailure failure;
                std::unique_ptr<Ising2D> model;
                // Once the sweep is stopping, the remaining iterations fall through without a run
                // but still count as settled.
                bool abandoned = stop.stopping.load();
                if (!abandoned) {
                    try {
                        run_temperature(s, base_dir, block.start, i,
                                        results[static_cast<std::size_t>(i)], model, stop);
                    } catch (const RunAbandoned &) {
                        abandoned = true;
                    } catch (...) {
                        failure = run_failure(std::current_exception(), temperature_run(s, block.start + i));
                    }
                }
                // An abandoned temperature is neither reported nor recorded as a failure. The
                // critical section guards team_failure, the counter's local count and the bar
                // against the other threads.
                if (!abandoned) {
#pragma omp critical(progress_update)
                    {
                        // The first failure on this rank is kept. A failed temperature is still
                        // counted as finished below, so the bar keeps moving.
                        if (failure.failed() && !team_failure.failed()) team_failure = failure;
                        const int done = counter.report_finished();
                        if (rank == 0) bar.set_progress(static_cast<std::uint64_t>(done));
                    }
                }
                model.reset();  // its plans are released under fftw_plan_lock, outside progress_update
                settled.fetch_add(1);
            }
            // The calling thread keeps watching for a stop until the last
            // temperature of this rank has ended.
            if (omp_get_thread_num() == 0) {
                // Leaving early on a stop is fine: the barrier at the end of the parallel region
                // still waits for the threads that are winding down.
                while (settled.load() < count && !stop.stopping.load()) {
                    stop.poll();
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            }
        }

        stop.wait_for_every_rank();
        // Replaces any temperature failure of this rank, since agree_on_failure puts interrupted
        // ranks first. Ranks that stopped without being interrupted themselves learn of it through
        // the agreement.
        if (stop.interrupted_here) {
            team_failure.kind = FailureKind::interrupted;
            team_failure.message = "interrupted by a signal";
        }
        if (rank == 0) {
            // Rank 0's last report may come before other ranks have finished, so its last count
            // can be below n. Reaching n completes the bar, which also covers an empty sweep.
            bar.set_progress(static_cast<std::uint64_t>(n));
            bar.mark_as_completed();
        }
    }  // the counter's window is freed here, collectively

    // A failure on one rank makes all of them throw, so results are returned everywhere or
    // nowhere.
    const SweepFailure agreed = agree_on_failure(team_failure, rank, size);
    if (agreed.failed()) throw_failure(agreed);
    return results;
}

}  // namespace quenlat
