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
        default:
            throw std::runtime_error(failure.message);
    }
}

SweepFailure agree_on_failure(const SweepFailure &local, int rank, int size) {
    const int mine = local.failed() ? rank : size;
    int first = size;
    MPI_Allreduce(&mine, &first, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
    if (first == size) return {};

    // The first failing rank tells everyone what went wrong.
    int header[2] = {static_cast<int>(local.kind), static_cast<int>(local.message.size())};
    MPI_Bcast(header, 2, MPI_INT, first, MPI_COMM_WORLD);
    std::vector<char> text(local.message.begin(), local.message.end());
    text.resize(static_cast<std::size_t>(header[1]));
    if (header[1] > 0) MPI_Bcast(text.data(), header[1], MPI_CHAR, first, MPI_COMM_WORLD);

    SweepFailure agreed;
    agreed.kind = static_cast<FailureKind>(header[0]);
    agreed.message.assign(text.begin(), text.end());
    if (!local.failed()) agreed.message += " (reported by MPI rank " + std::to_string(first) + ")";
    return agreed;
}

}  // namespace quenlat
