#include "npy_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace quenlat {

namespace {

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

// A name in the directory of `path` that no other thread or process of this
// job uses: the process id and a per-process sequence number.
std::string temporary_name(const std::string &path) {
    static std::atomic<unsigned long> sequence{0};
    return path + ".tmp." + std::to_string(static_cast<long>(getpid())) + "." +
           std::to_string(sequence.fetch_add(1));
}

// Writes all `size` bytes; false with errno set on failure (a short write
// that makes no progress, e.g. at a file size limit, reports EFBIG or ENOSPC).
bool write_all(int fd, const void *bytes, std::size_t size) {
    const char *p = static_cast<const char *>(bytes);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::string npy_header_int32(std::size_t rows, std::size_t cols) { return npy_header_int32({rows, cols}); }

std::string npy_header_int32(const std::vector<std::size_t> &shape) {
    std::string h = "{'descr': '";
    h += host_byte_order();
    h += "i4', 'fortran_order': False, 'shape': (";
    for (std::size_t k = 0; k < shape.size(); ++k) h += (k == 0 ? "" : ", ") + std::to_string(shape[k]);
    h += shape.size() == 1 ? ",), }" : "), }";
    // Pad so that the 10-byte preamble plus the header is a multiple of 16;
    // there is always at least one pad character, the final newline.
    const std::size_t pad = 16 - (10 + h.size()) % 16;
    h.append(pad, ' ');
    h.back() = '\n';
    return h;
}

void write_npy_int32(const std::string &path, const std::int32_t *data, std::size_t rows,
                     std::size_t cols) {
    write_npy_int32(path, data, {rows, cols});
}

void write_npy_int32(const std::string &path, const std::int32_t *data, const std::vector<std::size_t> &shape) {
    const std::string header = npy_header_int32(shape);
    std::size_t count = 1;
    for (const std::size_t n : shape) count *= n;
    const std::uint16_t hlen = static_cast<std::uint16_t>(header.size());
    const unsigned char preamble[10] = {0x93, 'N', 'U', 'M', 'P', 'Y', 0x01, 0x00,
                                        static_cast<unsigned char>(hlen & 0xFF),
                                        static_cast<unsigned char>(hlen >> 8)};

    const std::string temp = temporary_name(path);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) fail("create", path, errno);
    const bool written = write_all(fd, preamble, sizeof preamble) &&
                         write_all(fd, header.data(), header.size()) &&
                         write_all(fd, data, count * sizeof(std::int32_t));
    const int write_errno = errno;
    if (!written) {
        ::close(fd);
        ::unlink(temp.c_str());
        fail("write", path, write_errno);
    }
    if (::close(fd) != 0) {
        const int close_errno = errno;
        ::unlink(temp.c_str());
        fail("close", path, close_errno);
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        const int rename_errno = errno;
        ::unlink(temp.c_str());
        fail("rename the finished", path, rename_errno);
    }
}

}  // namespace quenlat
