// One file holding a sweep's saved states, so that a sweep cut short (a
// batch job's time limit, Ctrl-C) can go on where it stopped.
//
// Layout (integers little-endian as stored, u64):
//   "QUENLAT-CHECKPOINT 2\n", header length, header (the host's bytes, e.g.
//   the sweep's settings), task count, then per task its state's length
//   (0: not started) and TaskRun::to_bytes(); last the u32 CRC-32C of
//   everything after the magic line, checked before anything is read.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quenlat {

inline constexpr char kCheckpointMagic[] = "QUENLAT-CHECKPOINT 2\n";
inline constexpr char kCheckpointMagicStem[] = "QUENLAT-CHECKPOINT ";

// A checkpoint read back: the host's header and one state per task ("" for
// a task not started).
struct CheckpointContents {
    std::string header;
    std::vector<std::string> states;
};

// Reads a file written by write_checkpoint. Throws std::invalid_argument for
// a file that is not a checkpoint, is truncated or has trailing bytes, and
// RunFileError when it cannot be read (not a regular file, larger than the
// memory this process may use: engine/regular_file.hpp); one line each,
// naming the path.
CheckpointContents read_checkpoint(const std::string &path);

// Writes through a temporary file in the same directory, synced and renamed
// over path, so that a kill at any moment leaves the old file or the new one.
// The states are viewed where they are, not copied. Throws
// std::runtime_error with a one-line reason.
void write_checkpoint(const std::string &path, std::string_view header,
                      const std::vector<std::string_view> &states);

}  // namespace quenlat
