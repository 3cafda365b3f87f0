/*
 * Writes an int32 matrix as a ten-byte preamble, a text header and the raw integers in host byte
 * order. The header records that byte order, so the data needs no swapping. Failures to open,
 * write or close all go through fail, which throws.
 */
#include "npy_writer.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace quenlat {

namespace {

// Looks at the first byte in memory of a 16-bit 1: a little-endian host stores the 1 there, a
// big-endian one a 0.
char host_byte_order() {
    const std::uint16_t probe = 1;
    unsigned char first;
    std::memcpy(&first, &probe, 1);
    return first == 1 ? '<' : '>';
}

[[noreturn]] void fail(const char *what, const std::string &path, int err) {
    throw std::runtime_error(std::string("cannot ") + what + " snapshot file '" + path +
                             "': " + std::strerror(err));
}

}  // namespace

std::string npy_header_int32(std::size_t rows, std::size_t cols) {
    std::string h = "{'descr': '";
    h += host_byte_order();
    h += "i4', 'fortran_order': False, 'shape': (";
    h += std::to_string(rows) + ", " + std::to_string(cols) + "), }";
    // Pad so that the 10-byte preamble plus the header is a multiple of 16;
    // there is always at least one pad character, the final newline.
    const std::size_t pad = 16 - (10 + h.size()) % 16;
    // For a 64 by 64 matrix the text has 61 characters: 71 % 16 is 7, so 9 are added and the data
    // starts at byte 80.
    h.append(pad, ' ');
    h.back() = '\n';
    return h;
}

void write_npy_int32(const std::string &path, const std::int32_t *data, std::size_t rows,
                     std::size_t cols) {
    const std::string header = npy_header_int32(rows, cols);
    const std::uint16_t hlen = static_cast<std::uint16_t>(header.size());
    unsigned char preamble[10] = {0x93, 'N', 'U', 'M', 'P', 'Y', 0x01, 0x00,
                                  static_cast<unsigned char>(hlen & 0xFF),
                                  static_cast<unsigned char>(hlen >> 8)};

    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) fail("create", path, errno);
    const std::size_t count = rows * cols;
    // Cleared so that an old value is not reported as the reason; a short write that sets no errno
    // is reported as EIO.
    errno = 0;
    const bool written = std::fwrite(preamble, 1, sizeof preamble, f) == sizeof preamble &&
                         std::fwrite(header.data(), 1, header.size(), f) == header.size() &&
                         std::fwrite(data, sizeof(std::int32_t), count, f) == count;
    // Saved before fclose, which may overwrite errno.
    const int write_errno = errno;
    if (!written) {
        std::fclose(f);
        fail("write", path, write_errno != 0 ? write_errno : EIO);
    }
    // Buffered data may reach the file only now, so a failed close means an incomplete file.
    if (std::fclose(f) != 0) fail("close", path, errno);
}

}  // namespace quenlat
