// Reading a file whole without trusting what its name points at. The file
// is opened without blocking (a FIFO does not wait for a writer), checked
// after opening to be a regular file no larger than the memory this process
// has available (model/memory_budget.hpp: a symlink to /dev/zero, a directory
// or a huge sparse file is refused before anything is allocated), and read in
// bounded pieces.
#pragma once

#include <string>

namespace quenlat {

// The bytes of the regular file at path. Throws RunFileError (OSError in
// Python) in one line naming `what` (e.g. "the checkpoint") and the path,
// and why: missing, not a regular file, too large, or changed while read.
std::string read_regular_file(const std::string &path, const std::string &what);

}  // namespace quenlat
