// Replacing a file so that a kill at any moment leaves the old one or the
// new one: the bytes go to a temporary file made next to it, synced, and
// renamed over it. The temporary file is always a new one (never opened
// through a name that already exists, a planted symlink above all), and is
// removed when anything fails.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quenlat {

// Writes head then body to path; returns "" or a one-line reason naming the
// step that failed ("write '<tmp>': No space left on device").
std::string replace_file(const std::string &path, const std::string &head, const std::string &body);
// The same for the pieces one after another, written where they are.
std::string replace_file(const std::string &path, const std::vector<std::string_view> &pieces);

// Removes what writers of path that were killed mid-write left behind:
// regular files named <name>.tmp.<digits>[.<hex>] whose writing process
// has ended. Symlinks and anything else are left alone.
void remove_stale_temporaries(const std::string &path);

}  // namespace quenlat
