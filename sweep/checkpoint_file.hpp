// One file holding a sweep's saved states, so that a sweep cut short (a
// batch job's time limit, Ctrl-C) can go on where it stopped.
//
// Layout (integers little-endian as stored, u64):
//   "QUENLAT-CHECKPOINT 1\n", header length, header (the host's bytes, e.g.
//   the sweep's settings), task count, then per task its state's length
//   (0: not started) and TaskRun::to_bytes().
#pragma once

#include <string>
#include <vector>

namespace quenlat {

inline constexpr char kCheckpointMagic[] = "QUENLAT-CHECKPOINT 1\n";

// Writes through a temporary file in the same directory, synced and renamed
// over path, so that a kill at any moment leaves the old file or the new one.
// Throws std::runtime_error with a one-line reason.
void write_checkpoint(const std::string &path, const std::string &header,
                      const std::vector<std::string> &states);

}  // namespace quenlat
