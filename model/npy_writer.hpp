// Minimal writer for NPY format 1.0 files holding a C-order int32 array.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quenlat {

// Header text (dict, padding and trailing newline) for a little- or
// big-endian host, as NumPy's loader expects it.
std::string npy_header_int32(std::size_t rows, std::size_t cols);
std::string npy_header_int32(const std::vector<std::size_t> &shape);

// Writes the matrix to `path` so that the file is complete or absent: the
// bytes go to a fresh temporary file in the same directory, which is renamed
// to `path` (replacing any earlier file) only after every write and the
// close succeeded, and is removed on failure. Throws std::runtime_error
// naming the path and the system's reason when the file cannot be created,
// written, closed or renamed.
void write_npy_int32(const std::string &path, const std::int32_t *data, std::size_t rows,
                     std::size_t cols);
// The same for an array of any shape.
void write_npy_int32(const std::string &path, const std::int32_t *data, const std::vector<std::size_t> &shape);

}  // namespace quenlat
