#include "state_exchange.hpp"

#include <mpi.h>

#include <numeric>

namespace quenlat {

std::vector<std::string> gather_states(const std::vector<std::pair<int, std::string>> &mine, int n,
                                       int rank, int size) {
    std::vector<int> index;
    std::vector<int> length;
    std::string bytes;
    for (const auto &[i, state] : mine) {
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
        states[static_cast<std::size_t>(all_index[k])] =
            all_bytes.substr(at, static_cast<std::size_t>(all_length[k]));
        at += static_cast<std::size_t>(all_length[k]);
    }
    return states;
}

void broadcast_states(std::vector<std::string> &states, int rank) {
    std::vector<int> length(states.size());
    std::string bytes;
    if (rank == 0) {
        for (std::size_t i = 0; i < states.size(); ++i) {
            length[i] = static_cast<int>(states[i].size());
            bytes += states[i];
        }
    }
    MPI_Bcast(length.data(), static_cast<int>(length.size()), MPI_INT, 0, MPI_COMM_WORLD);
    bytes.resize(static_cast<std::size_t>(std::accumulate(length.begin(), length.end(), 0)));
    MPI_Bcast(bytes.data(), static_cast<int>(bytes.size()), MPI_CHAR, 0, MPI_COMM_WORLD);
    if (rank == 0) return;
    std::size_t at = 0;
    for (std::size_t i = 0; i < states.size(); ++i) {
        states[i] = bytes.substr(at, static_cast<std::size_t>(length[i]));
        at += static_cast<std::size_t>(length[i]);
    }
}

}  // namespace quenlat
