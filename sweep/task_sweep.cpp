#include "sweep/task_sweep.hpp"

#include <mpi.h>
#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <iostream>
#include <memory>
#include <mutex>
#include <new>
#include <numeric>
#include <stdexcept>
#include <thread>
#include <string_view>
#include <utility>

#include "model/memory_budget.hpp"
#include "engine/run_pack.hpp"
#include "sweep/checkpoint_file.hpp"
#include "sweep/failure_agreement.hpp"
#include "sweep/run_failure.hpp"
#include "sweep/progress_counter.hpp"
#include "sweep/state_exchange.hpp"
#include "sweep/sweep_error.hpp"
#include "sweep/sweep_pause.hpp"
#include "sweep/sweep_stop.hpp"

namespace quenlat {

namespace {

constexpr int kBarUnits = 1000000;         // the bar's scale
constexpr double kSliceCost = 2e7;         // site updates between two progress reports

// Every rank holds the states of the unfinished tasks between rounds, and
// rank 0 the finished ones too; a round's new state of a task is made while
// its old one is held, so rank 0 holds up to two states of every task, and
// hands them over to the host one at a time at the end. A checkpoint is
// written from the states where they are. Each thread holds a pack of runs
// (lattice, scratch and reserved series each) and the writer of one state,
// which may take twice the state's bytes before the state is copied out,
// and address space of its own (for the first thread, that of the main
// heap, which the states leave fragmented).
SweepFailure check_tasks(const std::vector<RunSettings> &tasks, int rank) {
    SweepFailure f;
    std::uint64_t states = 0;
    bool series = false;
    // The costliest thread's work, as if every thread held one such at once.
    int largest = 1;
    std::uint64_t largest_bytes = 0;
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        try {
            validate(tasks[i]);
        } catch (const std::invalid_argument &e) {
            f.kind = FailureKind::value;
            f.message = "task " + std::to_string(i) + ": " + e.what();
            return f;
        }
        const std::uint64_t state = TaskRun::state_size_bound(tasks[i]);
        states += state;
        series = series || tasks[i].series;
        const std::uint64_t bytes =
            TaskRun::memory_bytes(tasks[i]) * static_cast<std::uint64_t>(RunPack::capacity(tasks[i])) + 2 * state;
        if (bytes > largest_bytes) {
            largest_bytes = bytes;
            largest = tasks[i].L;
        }
    }
    const int threads = omp_get_max_threads();
    const int at_once = std::min<int>(threads, static_cast<int>(std::max<std::size_t>(tasks.size(), 1)));
    return team_memory_failure(largest, largest_bytes + thread_address_space(), at_once,
                               rank == 0 ? 2 * states : states, series);
}

// Whether a saved state was made by the task's settings (the snapshot
// directory aside, which may have moved with the output).
bool same_run(const RunSettings &a, const RunSettings &b) {
    bool same = true;
    for_each_setting([&](const SettingInfo &setting, auto member) {
        if (std::string(setting.name) != "snapshot_dir") same = same && a.*member == b.*member;
    });
    return same;
}

// Where every task stands between two rounds of the team.
struct Ledger {
    std::vector<std::string> saved;  // every rank: states of unfinished tasks ("": not started)
    std::vector<std::string> done;   // rank 0: final states
    std::vector<int> finished;       // every rank: 1 once done
    std::vector<std::int64_t> units; // every rank: units run, for the bar

    explicit Ledger(int n)
        : saved(static_cast<std::size_t>(n)), done(static_cast<std::size_t>(n)),
          finished(static_cast<std::size_t>(n), 0), units(static_cast<std::size_t>(n), 0) {}
};

SweepFailure load_initial(const TaskSweepSettings &s, Ledger &book, int rank) {
    SweepFailure f;
    if (s.initial_states.empty()) return f;
    if (s.initial_states.size() != s.tasks.size()) {
        f.kind = FailureKind::value;
        f.message = "got " + std::to_string(s.initial_states.size()) + " saved states for " +
                    std::to_string(s.tasks.size()) + " tasks";
        return f;
    }
    for (std::size_t i = 0; i < s.tasks.size(); ++i) {
        const std::string &state = s.initial_states[i];
        if (state.empty()) continue;
        try {
            const auto run = TaskRun::from_bytes(state);
            if (!same_run(run->settings(), s.tasks[i])) {
                f.kind = FailureKind::value;
                f.message = "task " + std::to_string(i) + ": the saved state belongs to another run";
                return f;
            }
            // The task's snapshots go where this sweep puts them, whatever
            // directory the state was saved with.
            run->set_snapshot_dir(s.tasks[i].snapshot_dir);
            book.units[i] = run->units_done();
            if (run->done()) {
                book.finished[i] = 1;
                if (rank == 0) book.done[i] = run->to_bytes();
            } else {
                book.saved[i] = run->to_bytes();
            }
        } catch (const std::exception &e) {
            f.kind = FailureKind::value;
            f.message = "task " + std::to_string(i) + ": cannot resume from the saved state: " + e.what();
            return f;
        }
    }
    return f;
}

// One pass of the team over the queue, until it is empty, a checkpoint is
// due or the sweep stops.
struct Round {
    std::vector<std::pair<int, std::string>> finished, paused;  // this rank's states
    std::vector<std::int64_t> units_done;  // per task, units run by this rank's team (0: none)
    SweepFailure failure;
    bool paused_here = false;
};

class TaskSweep {
public:
    TaskSweep(const TaskSweepSettings &s, int rank, int size)
        : s_(s), rank_(rank), size_(size), n_(static_cast<int>(s.tasks.size())), book_(n_) {
        cost_.resize(static_cast<std::size_t>(n_));
        for (int i = 0; i < n_; ++i) cost_[static_cast<std::size_t>(i)] = cost_estimate(s.tasks[static_cast<std::size_t>(i)]);
        total_cost_ = std::max(1.0, std::accumulate(cost_.begin(), cost_.end(), 0.0));
    }

    std::vector<std::string> run() {
        const SweepFailure precheck = agree_on_failure(prepare(), rank_, size_);
        if (precheck.failed()) throw_failure(precheck);
        if (rank_ == 0) {
            progress_.begin(s_.progress, std::cout, isatty(STDOUT_FILENO) != 0, kBarUnits, n_, units_so_far(),
                            tasks_finished());
        }
        for (;;) {
            const std::vector<std::vector<int>> queue = unfinished_queue();
            if (queue.empty()) break;
            Round round = run_round(queue);
            const SweepFailure agreed = agree_on_failure(round.failure, rank_, size_);
            merge(round);
            const bool save = !s_.checkpoint_path.empty() &&
                              (agreed.kind == FailureKind::interrupted ||
                               (!agreed.failed() && round.paused_here));
            SweepFailure written;
            if (rank_ == 0 && save) written = write_now();
            if (!s_.checkpoint_path.empty()) written = agree_on_failure(written, rank_, size_);
            if (agreed.failed() || written.failed()) {
                if (rank_ == 0) progress_.finish(false);
                throw_failure(agreed.failed() ? agreed : written);
            }
        }
        if (rank_ == 0) progress_.finish(true);
        if (rank_ != 0) return {};
        return std::move(book_.done);
    }

private:
    const TaskSweepSettings &s_;
    int rank_, size_, n_;
    Ledger book_;
    std::vector<double> cost_;
    double total_cost_ = 1.0;
    SweepProgress progress_;

    SweepFailure prepare() {
        const SweepFailure f = check_tasks(s_.tasks, rank_);
        return f.failed() ? f : load_initial(s_, book_, rank_);
    }

    // Bar units of a task that has run `units` of its units.
    double share(int task, std::int64_t units) const {
        const auto t = static_cast<std::size_t>(task);
        return kBarUnits * cost_[t] / total_cost_ * static_cast<double>(units) /
               static_cast<double>(std::max<std::int64_t>(units_total(s_.tasks[t]), 1));
    }

    // Bar units of the work done so far, and the tasks finished.
    int units_so_far() const {
        int base = 0;
        for (int i = 0; i < n_; ++i) base += static_cast<int>(share(i, book_.units[static_cast<std::size_t>(i)]));
        return base;
    }
    int tasks_finished() const { return static_cast<int>(std::count(book_.finished.begin(), book_.finished.end(), 1)); }

    // Costliest first; ties in task order, so every rank agrees on the queue.
    // An item is one task, or tasks that share a lattice (RunPack), placed
    // where the first of them is.
    std::vector<std::vector<int>> unfinished_queue() const {
        std::vector<int> queue;
        for (int i = 0; i < n_; ++i) {
            if (!book_.finished[static_cast<std::size_t>(i)]) queue.push_back(i);
        }
        std::stable_sort(queue.begin(), queue.end(), [&](int a, int b) { return cost_[a] > cost_[b]; });
        std::vector<std::vector<int>> items;
        std::vector<std::size_t> open;  // the items that may take more runs
        for (const int task : queue) {
            const auto t = static_cast<std::size_t>(task);
            const int room = RunPack::capacity(s_.tasks[t]);
            std::size_t joined = items.size();
            for (const std::size_t k : open) {
                const auto first = static_cast<std::size_t>(items[k].front());
                if (static_cast<int>(items[k].size()) < room &&
                    RunPack::same_pack(s_.tasks[first], book_.units[first], s_.tasks[t], book_.units[t])) {
                    joined = k;
                    break;
                }
            }
            if (joined < items.size()) {
                items[joined].push_back(task);
            } else {
                items.push_back({task});
                if (room > 1) open.push_back(items.size() - 1);
            }
        }
        return items;
    }

    std::chrono::steady_clock::time_point next_checkpoint() const {
        if (s_.checkpoint_path.empty() || !(s_.checkpoint_seconds > 0)) {
            return std::chrono::steady_clock::time_point::max();
        }
        return std::chrono::steady_clock::now() +
               std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                   std::chrono::duration<double>(s_.checkpoint_seconds));
    }

    Round run_round(const std::vector<std::vector<int>> &queue) {
        Round round;
        round.units_done.assign(static_cast<std::size_t>(n_), 0);
        ProgressCounter counter(rank_);
        SweepStop stop(s_.interrupt_requested, counter);
        SweepPause pause(next_checkpoint(), counter);
        const bool keep_on_stop = !s_.checkpoint_path.empty();
        // The counter starts from zero every round: add what earlier rounds did.
        const int finished_before = tasks_finished();
        if (rank_ == 0) counter.add_units(units_so_far());
        const int queued = static_cast<int>(queue.size());
        std::mutex states_mutex;
        std::atomic<int> working{0};
#pragma omp parallel
        {
            // The team's size is known only inside the region; the single
            // construct ends with a barrier, so every thread sees it set.
#pragma omp single
            working.store(omp_get_num_threads());
            const bool leader = omp_get_thread_num() == 0;
            for (;;) {
                if (leader) {
                    stop.poll();
                    pause.poll();
                }
                if (stop.stopping.load() || pause.pausing.load()) break;
                int position = 0;
#pragma omp critical(progress_update)
                position = counter.take_task(size_);
                if (position >= queued) break;
                const std::vector<int> &item = queue[static_cast<std::size_t>(position)];
                SweepFailure failure;
                std::vector<std::unique_ptr<TaskRun>> runs;
                // Every run made so far: their states after a stop.
                const auto keep_states = [&](std::vector<std::pair<int, std::string>> Round::*where) {
                    std::vector<std::pair<int, std::string>> states;
                    for (std::size_t i = 0; i < runs.size(); ++i) states.emplace_back(item[i], runs[i]->to_bytes());
                    std::lock_guard<std::mutex> lock(states_mutex);
                    for (std::size_t i = 0; i < runs.size(); ++i) {
                        round.units_done[static_cast<std::size_t>(item[i])] = runs[i]->units_done();
                        (round.*where).push_back(std::move(states[i]));
                    }
                };
                try {
                    double unit_cost = 0.0;
                    std::vector<double> reported;
                    for (const int task : item) {
                        const auto t = static_cast<std::size_t>(task);
                        runs.push_back(book_.saved[t].empty() ? std::make_unique<TaskRun>(s_.tasks[t])
                                                              : TaskRun::from_bytes(book_.saved[t]));
                        runs.back()->set_snapshot_dir(s_.tasks[t].snapshot_dir);
                        unit_cost += cost_[t] / static_cast<double>(std::max<std::int64_t>(runs.back()->units_total(), 1));
                        reported.push_back(static_cast<int>(share(task, runs.back()->units_done())));
                    }
                    const std::int64_t slice = std::max<std::int64_t>(1, static_cast<std::int64_t>(kSliceCost / unit_cost));
                    {
                        // The pack's runs leave its lattice when it goes, also on a stop.
                        std::vector<TaskRun *> members;
                        for (const auto &run : runs) members.push_back(run.get());
                        const std::unique_ptr<RunPack> pack = runs.size() > 1 ? std::make_unique<RunPack>(members) : nullptr;
                        while (!runs.front()->done()) {
                            if (leader) {
                                stop.poll();
                                pause.poll();
                            }
                            stop.check();
                            if (pause.pausing.load()) break;
                            if (pack)
                                pack->advance(slice);
                            else
                                runs.front()->advance(slice, static_cast<std::int64_t>(kSliceCost));
                            int units = 0;
                            for (std::size_t i = 0; i < runs.size(); ++i) {
                                const int more = static_cast<int>(share(item[i], runs[i]->units_done()) - reported[i]);
                                if (more > 0) {
                                    reported[i] += more;
                                    units += more;
                                }
                            }
                            if (units > 0) {
#pragma omp critical(progress_update)
                                {
                                    const int done = counter.add_units(units);
                                    if (rank_ == 0) progress_.update(done, finished_before + counter.finished_count());
                                }
                            }
                        }
                    }
                    if (runs.front()->done()) {
#pragma omp critical(progress_update)
                        for (std::size_t i = 0; i < runs.size(); ++i) counter.report_finished();
                    }
                    keep_states(runs.front()->done() ? &Round::finished : &Round::paused);
                } catch (const RunAbandoned &) {
                    // Every unit run is kept for the last checkpoint.
                    if (keep_on_stop) keep_states(&Round::paused);
                    break;
                } catch (...) {
                    failure = run_failure(std::current_exception(), "task " + std::to_string(item.front()));
                }
                if (failure.failed()) {
#pragma omp critical(progress_update)
                    if (!round.failure.failed()) round.failure = failure;
                }
            }
            working.fetch_sub(1);
            // The calling thread keeps watching for a stop or a pause until
            // every thread of the team has left its task.
            if (leader) {
                while (working.load() > 0 && !stop.stopping.load()) {
                    stop.poll();
                    pause.poll();
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            }
        }
        stop.wait_for_every_rank();
        if (stop.interrupted_here) {
            round.failure.kind = FailureKind::interrupted;
            round.failure.message = "interrupted by a signal";
        }
        if (stop.stopping.load() && !round.failure.failed()) {
            round.failure.kind = FailureKind::interrupted;
            round.failure.message = "the sweep was stopped by an interrupt on another rank";
        }
        round.paused_here = pause.pausing.load();
        return round;
    }

    // Collective: the round's states to rank 0 (used up), the unfinished
    // ones back to all.
    void merge(Round &round) {
        std::vector<std::int64_t> units(book_.units);
        std::vector<int> finished(book_.finished);
        for (std::size_t i = 0; i < units.size(); ++i) units[i] = std::max(units[i], round.units_done[i]);
        for (const auto &entry : round.finished) finished[static_cast<std::size_t>(entry.first)] = 1;
        MPI_Allreduce(units.data(), book_.units.data(), n_, MPI_INT64_T, MPI_MAX, MPI_COMM_WORLD);
        MPI_Allreduce(finished.data(), book_.finished.data(), n_, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
        std::vector<std::string> done = gather_states(std::move(round.finished), n_, rank_, size_);
        std::vector<std::string> paused = gather_states(std::move(round.paused), n_, rank_, size_);
        if (rank_ == 0) {
            for (std::size_t i = 0; i < static_cast<std::size_t>(n_); ++i) {
                if (!done[i].empty()) {
                    book_.done[i] = std::move(done[i]);
                    std::string().swap(book_.saved[i]);
                } else if (!paused[i].empty()) {
                    book_.saved[i] = std::move(paused[i]);
                }
            }
        }
        broadcast_states(book_.saved, rank_);
    }

    // Rank 0: every task's state, finished or not, in one file.
    SweepFailure write_now() {
        std::vector<std::string_view> states(static_cast<std::size_t>(n_));
        for (std::size_t i = 0; i < states.size(); ++i) {
            states[i] = book_.finished[i] ? book_.done[i] : book_.saved[i];
        }
        SweepFailure f;
        try {
            write_checkpoint(s_.checkpoint_path, s_.checkpoint_header, states);
        } catch (const std::exception &e) {
            f.kind = FailureKind::runtime;
            f.message = e.what();
        }
        return f;
    }
};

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
    return TaskSweep(s, rank, size).run();
}

}  // namespace quenlat
