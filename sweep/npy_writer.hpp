// Minimal writer for NPY format 1.0 files holding a C-order int32 matrix.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quenlat {

// Header text (dict, padding and trailing newline) for a little- or
// big-endian host, as NumPy's loader expects it.
std::string npy_header_int32(std::size_t rows, std::size_t cols);

// Creates or truncates `path` and writes the matrix. Throws std::runtime_error
// naming the path and the system's reason when the file cannot be opened,
// written or closed.
void write_npy_int32(const std::string &path, const std::int32_t *data, std::size_t rows,
                     std::size_t cols);

}  // namespace quenlat
