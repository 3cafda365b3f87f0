#include "failure_agreement.hpp"

#include <mpi.h>

#include <vector>

namespace quenlat {

[[noreturn]] void throw_failure(const SweepFailure &failure) {
    switch (failure.kind) {
        case FailureKind::value:
            throw std::invalid_argument(failure.message);
        case FailureKind::memory:
            throw SweepMemoryError(failure.message);
        case FailureKind::interrupted:
            throw SweepInterrupted(failure.message);
        default:
            throw std::runtime_error(failure.message);
    }
}

SweepFailure agree_on_failure(const SweepFailure &local, int rank, int size) {
    // Interrupted ranks sort before failed ones, failed ones before the rest.
    const int mine = !local.failed() ? 2 * size
                     : local.kind == FailureKind::interrupted ? rank
                                                              : size + rank;
    int lowest = 2 * size;
    MPI_Allreduce(&mine, &lowest, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
    if (lowest == 2 * size) return {};
    const int first = lowest % size;

    // The first failing rank tells everyone what went wrong.
    int header[2] = {static_cast<int>(local.kind), static_cast<int>(local.message.size())};
    MPI_Bcast(header, 2, MPI_INT, first, MPI_COMM_WORLD);
    std::vector<char> text(local.message.begin(), local.message.end());
    text.resize(static_cast<std::size_t>(header[1]));
    if (header[1] > 0) MPI_Bcast(text.data(), header[1], MPI_CHAR, first, MPI_COMM_WORLD);

    SweepFailure agreed;
    agreed.kind = static_cast<FailureKind>(header[0]);
    agreed.message.assign(text.begin(), text.end());
    // A rank that failed the same way keeps the message as it is.
    const bool same = local.kind == agreed.kind && local.message == agreed.message;
    if (rank != first && !same) agreed.message += " (reported by MPI rank " + std::to_string(first) + ")";
    return agreed;
}

}  // namespace quenlat
