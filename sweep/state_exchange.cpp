#include "state_exchange.hpp"

#include <mpi.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace quenlat {

namespace {

constexpr int kStateTag = 71;

// The ranks agree on the tasks by construction; an index outside them is a
// fault of the program, and the whole job ends rather than leave a rank
// waiting in a collective that the others never reach.
std::size_t checked_task(std::int64_t task, std::size_t n) {
    if (task < 0 || task >= static_cast<std::int64_t>(n)) {
        std::fprintf(stderr, "quenlat: internal error: a state of task %lld of %zu; ending the job\n",
                     static_cast<long long>(task), n);
        MPI_Abort(MPI_COMM_WORLD, 1);
    }
    return static_cast<std::size_t>(task);
}

// The bytes of one message: at most `piece`, which fits an int count.
int piece_size(std::size_t left, std::size_t piece) { return static_cast<int>(std::min(left, piece)); }

void send_state(std::int64_t task, const std::string &s, std::size_t piece) {
    const std::int64_t head[2] = {task, static_cast<std::int64_t>(s.size())};
    MPI_Send(head, 2, MPI_INT64_T, 0, kStateTag, MPI_COMM_WORLD);
    for (std::size_t at = 0; at < s.size(); at += piece) {
        MPI_Send(s.data() + at, piece_size(s.size() - at, piece), MPI_CHAR, 0, kStateTag, MPI_COMM_WORLD);
    }
}

// One state from `from`, into its task's slot. Messages from one rank with
// one tag arrive in the order they were sent.
void receive_state(int from, std::vector<std::string> &states, std::size_t piece) {
    std::int64_t head[2];
    MPI_Recv(head, 2, MPI_INT64_T, from, kStateTag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    std::string s(static_cast<std::size_t>(head[1]), '\0');
    for (std::size_t at = 0; at < s.size(); at += piece) {
        MPI_Recv(s.data() + at, piece_size(s.size() - at, piece), MPI_CHAR, from, kStateTag, MPI_COMM_WORLD,
                 MPI_STATUS_IGNORE);
    }
    states[checked_task(head[0], states.size())] = std::move(s);
}

}  // namespace

std::vector<std::string> gather_states(std::vector<std::pair<int, std::string>> &&mine, int n,
                                       int rank, int size, std::size_t piece) {
    const int count = static_cast<int>(mine.size());
    std::vector<int> counts(rank == 0 ? static_cast<std::size_t>(size) : 0);
    MPI_Gather(&count, 1, MPI_INT, counts.data(), 1, MPI_INT, 0, MPI_COMM_WORLD);
    if (rank != 0) {
        for (auto &[task, state] : mine) {
            send_state(task, state, piece);
            std::string().swap(state);
        }
        mine.clear();
        return {};
    }
    std::vector<std::string> states(static_cast<std::size_t>(n));
    for (auto &[task, state] : mine) states[checked_task(task, states.size())] = std::move(state);
    mine.clear();
    for (int from = 1; from < size; ++from) {
        for (int k = 0; k < counts[static_cast<std::size_t>(from)]; ++k) receive_state(from, states, piece);
    }
    return states;
}

void broadcast_states(std::vector<std::string> &states, int rank, std::size_t piece) {
    std::vector<std::int64_t> length(states.size());
    if (rank == 0) {
        for (std::size_t i = 0; i < states.size(); ++i) length[i] = static_cast<std::int64_t>(states[i].size());
    }
    MPI_Bcast(length.data(), static_cast<int>(length.size()), MPI_INT64_T, 0, MPI_COMM_WORLD);
    for (std::size_t i = 0; i < states.size(); ++i) {
        std::string &s = states[i];
        if (rank != 0) s.assign(static_cast<std::size_t>(length[i]), '\0');
        for (std::size_t at = 0; at < s.size(); at += piece) {
            MPI_Bcast(s.data() + at, piece_size(s.size() - at, piece), MPI_CHAR, 0, MPI_COMM_WORLD);
        }
    }
}

}  // namespace quenlat
