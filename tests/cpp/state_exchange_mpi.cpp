// Run under mpirun with several ranks (CTest does): states of many sizes,
// empty ones included, cut into pieces of a few bytes, reach rank 0 whole
// and come back to every rank; the pieces' size changes nothing.
#include <mpi.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "sweep/state_exchange.hpp"

namespace {

// The state of task t, as any rank can make it: lengths 0 .. 40, bytes from t.
std::string state_of(int t) {
    std::string s(static_cast<std::size_t>((t * 7) % 41), '\0');
    for (std::size_t k = 0; k < s.size(); ++k) s[k] = static_cast<char>((t * 31 + static_cast<int>(k)) % 251);
    return s;
}

int failures = 0;

void expect(bool ok, const char *what, int rank) {
    if (!ok) {
        std::fprintf(stderr, "rank %d: %s\n", rank, what);
        ++failures;
    }
}

}  // namespace

int main(int argc, char **argv) {
    int provided = 0;
    MPI_Init_thread(&argc, &argv, MPI_THREAD_SERIALIZED, &provided);
    int rank = 0, size = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    const int n = 23;
    for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{64}, quenlat::kStatePieceBytes}) {
        // Tasks dealt round-robin, some left without a state.
        std::vector<std::pair<int, std::string>> mine;
        for (int t = rank; t < n; t += size) {
            if (t % 5 != 4) mine.emplace_back(t, state_of(t));
        }
        std::vector<std::string> all = quenlat::gather_states(std::move(mine), n, rank, size, piece);
        expect(mine.empty(), "the pairs are used up", rank);
        if (rank == 0) {
            expect(all.size() == static_cast<std::size_t>(n), "gathered count", rank);
            for (int t = 0; t < n && t < static_cast<int>(all.size()); ++t) {
                expect(all[static_cast<std::size_t>(t)] == (t % 5 == 4 ? std::string() : state_of(t)),
                       "gathered state", rank);
            }
        } else {
            expect(all.empty(), "only rank 0 gathers", rank);
            all.assign(static_cast<std::size_t>(n), std::string("stale"));
        }
        quenlat::broadcast_states(all, rank, piece);
        for (int t = 0; t < n; ++t) {
            expect(all[static_cast<std::size_t>(t)] == (t % 5 == 4 ? std::string() : state_of(t)),
                   "broadcast state", rank);
        }
    }
    int total = 0;
    MPI_Allreduce(&failures, &total, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
    if (rank == 0) std::printf("%s: %d failure(s) on %d ranks\n", total == 0 ? "ok" : "FAILED", total, size);
    MPI_Finalize();
    return total == 0 ? 0 : 1;
}
