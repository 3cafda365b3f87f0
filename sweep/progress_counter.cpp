/*
 * Shares a few integers between all ranks through an MPI window whose memory lives on rank 0: a
 * finished count, two flags, the next task number and a total of units. Each operation locks the
 * window at rank 0 for itself, so no other rank has to make a matching call; only construction and
 * destruction are collective. Without a usable window the methods fall back on this process's own
 * numbers, and flags read as unset.
 */
#include "progress_counter.hpp"

namespace quenlat {

namespace {

// Offsets in ints, matching the window's displacement unit, and also indices into counter on rank
// 0. kSlots sizes and zeroes the memory, so it must cover every slot.
constexpr MPI_Aint kCountSlot = 0;
constexpr MPI_Aint kStopSlot = 1;
constexpr MPI_Aint kNextTaskSlot = 2;
constexpr MPI_Aint kUnitsSlot = 3;
constexpr MPI_Aint kPauseSlot = 4;
constexpr int kSlots = 5;

}  // namespace

ProgressCounter::ProgressCounter(int rank_) : rank(rank_) {
    // Creation errors must return rather than abort the job, whatever error
    // handler the host installed on MPI_COMM_WORLD.
    MPI_Errhandler previous;
    MPI_Comm_get_errhandler(MPI_COMM_WORLD, &previous);
    MPI_Comm_set_errhandler(MPI_COMM_WORLD, MPI_ERRORS_RETURN);

    void *base = nullptr;
    // Only rank 0 provides memory; the others pass 0 bytes but must still join the collective
    // call.
    const MPI_Aint bytes = rank == 0 ? static_cast<MPI_Aint>(kSlots * sizeof(int)) : 0;
    int ok = MPI_Win_allocate(bytes, static_cast<int>(sizeof(int)), MPI_INFO_NULL, MPI_COMM_WORLD,
                              &base, &window) == MPI_SUCCESS;
    if (ok) {
        // A window has its own error handler, by default one that aborts the job.
        MPI_Win_set_errhandler(window, MPI_ERRORS_RETURN);
        if (rank == 0) {
            counter = static_cast<int *>(base);
            // Zeroed before the agreement below, so before any rank can add.
            ok = MPI_Win_lock(MPI_LOCK_EXCLUSIVE, 0, 0, window) == MPI_SUCCESS;
            if (ok) {
                for (int k = 0; k < kSlots; ++k) counter[k] = 0;
                ok = MPI_Win_unlock(0, window) == MPI_SUCCESS;
            }
        }
    } else {
        window = MPI_WIN_NULL;
    }
    int all_ok = 0;
    // One rank without a window turns it off for all, so that no rank counts where others cannot
    // see it.
    if (MPI_Allreduce(&ok, &all_ok, 1, MPI_INT, MPI_LAND, MPI_COMM_WORLD) != MPI_SUCCESS) all_ok = 0;
    usable = all_ok != 0;
    if (!usable && ok && window != MPI_WIN_NULL) {
        // Created here but not everywhere: freeing is collective and could
        // never complete, so the window is abandoned.
        window = MPI_WIN_NULL;
        counter = nullptr;
    }
    // The handle obtained above is a reference of its own, so it is freed after the host's handler
    // is back in place.
    MPI_Comm_set_errhandler(MPI_COMM_WORLD, previous);
    MPI_Errhandler_free(&previous);
}

ProgressCounter::~ProgressCounter() {
    if (usable && window != MPI_WIN_NULL) MPI_Win_free(&window);
}

// Returns the count over all ranks on rank 0 and 0 elsewhere, or the local count when the window
// fails. The addition is complete only after the unlock, so rank 0 reads the sum under a second
// lock, and it may then include later reports. local_count is a plain increment: threads must take
// turns, as run_sweep's critical section ensures.
int ProgressCounter::report_finished() {
    ++local_count;
    if (!usable) return local_count;
    const int one = 1;
    bool ok = MPI_Win_lock(MPI_LOCK_EXCLUSIVE, 0, 0, window) == MPI_SUCCESS;
    ok = ok && MPI_Accumulate(&one, 1, MPI_INT, 0, kCountSlot, 1, MPI_INT, MPI_SUM, window) == MPI_SUCCESS;
    // The unlock comes before "&& ok" so that a failed accumulate cannot skip it and leave the
    // window locked.
    ok = MPI_Win_unlock(0, window) == MPI_SUCCESS && ok;
    if (!ok) return local_count;
    if (rank != 0) return 0;
    int value = local_count;
    if (MPI_Win_lock(MPI_LOCK_SHARED, 0, 0, window) == MPI_SUCCESS) {
        value = counter[kCountSlot];
        MPI_Win_unlock(0, window);
    }
    return value;
}

int ProgressCounter::finished_count() {
    if (!usable || rank != 0) return local_count;
    int value = local_count;
    if (MPI_Win_lock(MPI_LOCK_SHARED, 0, 0, window) == MPI_SUCCESS) {
        value = counter[kCountSlot];
        MPI_Win_unlock(0, window);
    }
    return value;
}

// Writes 1 with MPI_REPLACE, so setting a flag twice changes nothing. An error is dropped
// silently, and the flag may then stay unset.
void ProgressCounter::set_flag(MPI_Aint slot) {
    if (!usable) return;
    const int one = 1;
    if (MPI_Win_lock(MPI_LOCK_EXCLUSIVE, 0, 0, window) != MPI_SUCCESS) return;
    MPI_Accumulate(&one, 1, MPI_INT, 0, slot, 1, MPI_INT, MPI_REPLACE, window);
    MPI_Win_unlock(0, window);
}

bool ProgressCounter::flag_set(MPI_Aint slot) {
    if (!usable) return false;
    int value = 0;
    if (MPI_Win_lock(MPI_LOCK_SHARED, 0, 0, window) != MPI_SUCCESS) return false;
    if (rank == 0) {
        value = counter[slot];
    } else {
        // An atomic read, since another rank may be setting the flag.
        const int unused = 0;
        if (MPI_Fetch_and_op(&unused, &value, MPI_INT, 0, slot, MPI_NO_OP, window) != MPI_SUCCESS) {
            value = 0;
        }
    }
    // The fetched value may be used only once the unlock has completed the operation.
    MPI_Win_unlock(0, window);
    return value != 0;
}

void ProgressCounter::request_stop() { set_flag(kStopSlot); }

bool ProgressCounter::stop_requested() { return flag_set(kStopSlot); }

void ProgressCounter::request_pause() { set_flag(kPauseSlot); }

bool ProgressCounter::pause_requested() { return flag_set(kPauseSlot); }

// Hands out 0, 1, 2 and so on, each number to one caller across all ranks. There is no upper
// limit, so the caller has to compare with its task count. The fallback deals the tasks out in
// turn: rank 1 of 4 gets 1, 5, 9.
int ProgressCounter::take_task(int size) {
    const int fallback = rank + size * local_taken++;
    if (!usable) return fallback;
    const int one = 1;
    int taken = 0;
    if (MPI_Win_lock(MPI_LOCK_EXCLUSIVE, 0, 0, window) != MPI_SUCCESS) return fallback;
    const bool ok =
        MPI_Fetch_and_op(&one, &taken, MPI_INT, 0, kNextTaskSlot, MPI_SUM, window) == MPI_SUCCESS;
    MPI_Win_unlock(0, window);
    return ok ? taken : fallback;
}

int ProgressCounter::add_units(int units) {
    local_units += units;
    if (!usable) return local_units;
    int total = local_units;
    if (MPI_Win_lock(MPI_LOCK_EXCLUSIVE, 0, 0, window) != MPI_SUCCESS) return local_units;
    const bool ok =
        MPI_Fetch_and_op(&units, &total, MPI_INT, 0, kUnitsSlot, MPI_SUM, window) == MPI_SUCCESS;
    MPI_Win_unlock(0, window);
    // The fetch returns the total before the addition: with 100 there and 5 added, the result is
    // 105.
    return ok ? total + units : local_units;
}

}  // namespace quenlat
