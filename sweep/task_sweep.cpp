#include "sweep/task_sweep.hpp"

#include <mpi.h>
#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <iostream>
#include <mutex>
#include <new>
#include <numeric>
#include <stdexcept>
#include <thread>
#include <utility>

#include "model/memory_budget.hpp"
#include "sweep/failure_agreement.hpp"
#include "sweep/progress_bar.hpp"
#include "sweep/progress_counter.hpp"
#include "sweep/sweep_error.hpp"
#include "sweep/sweep_stop.hpp"

namespace quenlat {

namespace {

constexpr int kBarUnits = 1000000;         // the bar's scale
constexpr double kSliceCost = 2e7;         // site updates between two progress reports

SweepFailure check_tasks(const std::vector<RunSettings> &tasks) {
    SweepFailure f;
    int largest = 1;
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        try {
            validate(tasks[i]);
        } catch (const std::invalid_argument &e) {
            f.kind = FailureKind::value;
            f.message = "task " + std::to_string(i) + ": " + e.what();
            return f;
        }
        largest = std::max(largest, tasks[i].L);
    }
    const int threads = omp_get_max_threads();
    const int at_once = std::min<int>(threads, static_cast<int>(std::max<std::size_t>(tasks.size(), 1)));
    try {
        check_lattices_fit(largest, at_once,
                           "the sweep runs up to " + std::to_string(at_once) +
                               " lattice(s) at once on this process; " + std::to_string(at_once) +
                               " lattice(s)",
                           "choose a smaller L, fewer OpenMP threads (OMP_NUM_THREADS) or a machine "
                           "with more memory");
    } catch (const LatticeMemoryError &e) {
        f.kind = FailureKind::memory;
        f.message = e.what();
    }
    return f;
}

// Relative cost of a task in site updates, for the order of the queue and
// the weights of the bar: a unit (sweep, or Wolff step of about N flips)
// touches every site, a measurement sums the spins, and its Fourier part
// costs a transform of about 5 N log2 N.
double task_cost(const RunSettings &t) {
    const double N = static_cast<double>(t.L) * t.L;
    const double per_unit = t.algorithm == Algorithm::checkerboard ? 0.2 : 1.0;
    const double units = static_cast<double>(t.equilibration) +
                         static_cast<double>(t.measurements) * static_cast<double>(t.measure_every);
    const double fourier = static_cast<double>(t.measurements) /
                           static_cast<double>(std::max<std::int64_t>(t.correlation_every, 1));
    return N * (per_unit * units + static_cast<double>(t.measurements) + 5.0 * std::log2(N + 1.0) * fourier);
}

// Sends every rank's (task, state) pairs to rank 0, which puts them in task order.
std::vector<std::string> gather_states(std::vector<std::pair<int, std::string>> &mine, int n, int rank,
                                       int size) {
    std::vector<int> index;
    std::vector<int> length;
    std::string bytes;
    for (auto &[i, state] : mine) {
        index.push_back(i);
        length.push_back(static_cast<int>(state.size()));
        bytes += state;
    }
    const int count = static_cast<int>(index.size());
    const int total_bytes = static_cast<int>(bytes.size());
    std::vector<int> counts(rank == 0 ? size : 0), byte_counts(rank == 0 ? size : 0);
    MPI_Gather(&count, 1, MPI_INT, counts.data(), 1, MPI_INT, 0, MPI_COMM_WORLD);
    MPI_Gather(&total_bytes, 1, MPI_INT, byte_counts.data(), 1, MPI_INT, 0, MPI_COMM_WORLD);

    std::vector<int> offsets, byte_offsets, all_index, all_length;
    std::string all_bytes;
    if (rank == 0) {
        offsets.resize(static_cast<std::size_t>(size));
        byte_offsets.resize(static_cast<std::size_t>(size));
        std::exclusive_scan(counts.begin(), counts.end(), offsets.begin(), 0);
        std::exclusive_scan(byte_counts.begin(), byte_counts.end(), byte_offsets.begin(), 0);
        all_index.resize(static_cast<std::size_t>(offsets.back() + counts.back()));
        all_length.resize(all_index.size());
        all_bytes.resize(static_cast<std::size_t>(byte_offsets.back() + byte_counts.back()));
    }
    MPI_Gatherv(index.data(), count, MPI_INT, all_index.data(), counts.data(), offsets.data(), MPI_INT, 0,
                MPI_COMM_WORLD);
    MPI_Gatherv(length.data(), count, MPI_INT, all_length.data(), counts.data(), offsets.data(), MPI_INT,
                0, MPI_COMM_WORLD);
    MPI_Gatherv(bytes.data(), total_bytes, MPI_CHAR, all_bytes.data(), byte_counts.data(),
                byte_offsets.data(), MPI_CHAR, 0, MPI_COMM_WORLD);
    if (rank != 0) return {};
    std::vector<std::string> states(static_cast<std::size_t>(n));
    std::size_t at = 0;
    for (std::size_t k = 0; k < all_index.size(); ++k) {
        states[static_cast<std::size_t>(all_index[k])] = all_bytes.substr(at, static_cast<std::size_t>(all_length[k]));
        at += static_cast<std::size_t>(all_length[k]);
    }
    return states;
}

// The collective barrier after the team, still watching for a stop while
// other ranks finish.
void wait_for_every_rank(SweepStop &stop) {
    MPI_Request request;
    MPI_Ibarrier(MPI_COMM_WORLD, &request);
    for (;;) {
        int done = 0;
        MPI_Test(&request, &done, MPI_STATUS_IGNORE);
        if (done) return;
        stop.poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace

std::vector<std::string> run_task_sweep(const TaskSweepSettings &s) {
    int initialised = 0, finalised = 0;
    MPI_Initialized(&initialised);
    MPI_Finalized(&finalised);
    if (!initialised || finalised) {
        throw std::runtime_error("the sweep needs an initialised MPI: import mpi4py first "
                                 "(from mpi4py import MPI) and call it before MPI is finalised");
    }
    int rank = 0, size = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    const SweepFailure precheck = agree_on_failure(check_tasks(s.tasks), rank, size);
    if (precheck.failed()) throw_failure(precheck);

    // Costliest first; ties in task order, so every rank agrees on the queue.
    const int n = static_cast<int>(s.tasks.size());
    std::vector<double> cost(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) cost[static_cast<std::size_t>(i)] = task_cost(s.tasks[static_cast<std::size_t>(i)]);
    std::vector<int> queue(static_cast<std::size_t>(n));
    std::iota(queue.begin(), queue.end(), 0);
    std::stable_sort(queue.begin(), queue.end(), [&](int a, int b) { return cost[a] > cost[b]; });
    const double total_cost = std::max(1.0, std::accumulate(cost.begin(), cost.end(), 0.0));

    ProgressBar bar;
    if (rank == 0 && s.show_progress) {
        bar.setup(std::cout, isatty(STDOUT_FILENO) != 0, kBarUnits, "Running the sweep...");
    }

    std::vector<std::pair<int, std::string>> finished;
    SweepFailure team_failure;
    {
        ProgressCounter counter(rank);
        SweepStop stop(s.interrupt_requested, counter);
        std::mutex finished_mutex;
        std::atomic<int> working{0};
#pragma omp parallel
        {
            // The team's size is known only inside the region; the single
            // construct ends with a barrier, so every thread sees it set.
#pragma omp single
            working.store(omp_get_num_threads());
            for (;;) {
                if (omp_get_thread_num() == 0) stop.poll();
                if (stop.stopping.load()) break;
                int position = 0;
#pragma omp critical(progress_update)
                position = counter.take_task(size);
                if (position >= n) break;
                const int task = queue[static_cast<std::size_t>(position)];
                SweepFailure failure;
                try {
                    TaskRun run(s.tasks[static_cast<std::size_t>(task)]);
                    const double unit_cost = cost[static_cast<std::size_t>(task)] /
                                             static_cast<double>(std::max<std::int64_t>(run.units_total(), 1));
                    const std::int64_t slice = std::max<std::int64_t>(1, static_cast<std::int64_t>(kSliceCost / unit_cost));
                    double reported = 0.0;  // bar units of this task already reported
                    while (!run.done()) {
                        if (omp_get_thread_num() == 0) stop.poll();
                        stop.check();
                        run.advance(slice);
                        const double share = kBarUnits * cost[static_cast<std::size_t>(task)] / total_cost *
                                             static_cast<double>(run.units_done()) /
                                             static_cast<double>(std::max<std::int64_t>(run.units_total(), 1));
                        const int units = static_cast<int>(share - reported);
                        if (units > 0) {
                            reported += units;
#pragma omp critical(progress_update)
                            {
                                const int done = counter.add_units(units);
                                if (rank == 0) bar.set_progress(static_cast<std::uint64_t>(std::min(done, kBarUnits - 1)));
                            }
                        }
                    }
                    std::string state = run.to_bytes();
                    std::lock_guard<std::mutex> lock(finished_mutex);
                    finished.emplace_back(task, std::move(state));
                } catch (const RunAbandoned &) {
                    break;
                } catch (const std::bad_alloc &) {
                    failure.kind = FailureKind::memory;
                    failure.message = "task " + std::to_string(task) + ": out of memory";
                } catch (const LatticeMemoryError &e) {
                    failure.kind = FailureKind::memory;
                    failure.message = "task " + std::to_string(task) + ": " + e.what();
                } catch (const std::exception &e) {
                    failure.kind = FailureKind::runtime;
                    failure.message = "task " + std::to_string(task) + ": " + e.what();
                }
                if (failure.failed()) {
#pragma omp critical(progress_update)
                    if (!team_failure.failed()) team_failure = failure;
                }
            }
            working.fetch_sub(1);
            // The calling thread keeps watching for a stop until every
            // thread of the team has left its task.
            if (omp_get_thread_num() == 0) {
                while (working.load() > 0 && !stop.stopping.load()) {
                    stop.poll();
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            }
        }
        wait_for_every_rank(stop);
        if (stop.interrupted_here) {
            team_failure.kind = FailureKind::interrupted;
            team_failure.message = "interrupted by a signal";
        }
        if (rank == 0 && s.show_progress) {
            if (!team_failure.failed() && !stop.stopping.load()) bar.set_progress(kBarUnits);
            bar.mark_as_completed();
        }
        if (stop.stopping.load() && !team_failure.failed()) {
            team_failure.kind = FailureKind::interrupted;
            team_failure.message = "the sweep was stopped by an interrupt on another rank";
        }
    }
    const SweepFailure agreed = agree_on_failure(team_failure, rank, size);
    if (agreed.failed()) throw_failure(agreed);
    return gather_states(finished, n, rank, size);
}

}  // namespace quenlat
