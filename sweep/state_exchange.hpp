// Moving saved run states (TaskRun::to_bytes) between the ranks of
// MPI_COMM_WORLD: to rank 0 for the results and checkpoints, and back out so
// that any rank can resume any task. A state may be larger than the 2^31
// bytes one MPI message can count, and all of them together far larger: each
// state travels on its own, in pieces of at most `piece` bytes.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace quenlat {

inline constexpr std::size_t kStatePieceBytes = std::size_t{1} << 30;

// Collective. Sends every rank's (task, state) pairs to rank 0, which gets
// one entry per task in task order ("" where no rank sent one); other ranks
// get an empty vector. The pairs are used up, so that no state is held twice.
std::vector<std::string> gather_states(std::vector<std::pair<int, std::string>> &&mine, int n,
                                       int rank, int size, std::size_t piece = kStatePieceBytes);

// Collective. Every rank ends with rank 0's vector (same length on all
// ranks beforehand).
void broadcast_states(std::vector<std::string> &states, int rank, std::size_t piece = kStatePieceBytes);

}  // namespace quenlat
