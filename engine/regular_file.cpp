/*
 * Loads a whole file into a string through a single descriptor: open, check, allocate once, then
 * read to the expected length. Type and size come from fstat on the open descriptor, so they
 * describe the very file being read even if the path is replaced meanwhile. The size seen then
 * fixes the length of the result, and a file that yields fewer or more bytes is refused.
 */
#include "engine/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "engine/run_file.hpp"
#include "model/memory_budget.hpp"

namespace quenlat {

namespace {

constexpr std::size_t kPiece = std::size_t(1) << 20;  // bytes per read()

const char *kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

// Closes the descriptor however the reading ends.
struct Descriptor {
    int fd;
    ~Descriptor() {
        // The descriptor is -1 when open() failed, and the throw that follows still runs this
        // destructor.
        if (fd >= 0) close(fd);
    }
};

}  // namespace

std::string read_regular_file(const std::string &path, const std::string &what) {
    const std::string named = what + " '" + path + "'";
    Descriptor file{open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (file.fd < 0) throw RunFileError("cannot read " + named + ": " + std::strerror(errno));
    struct stat st {};
    if (fstat(file.fd, &st) != 0) throw RunFileError("cannot read " + named + ": " + std::strerror(errno));
    if (!S_ISREG(st.st_mode))
        throw RunFileError(named + " is " + kind_of(st.st_mode) + ", not a regular file");
    const auto size = static_cast<std::uint64_t>(st.st_size);
    const std::uint64_t memory = memory_available().bytes;
    // A length beyond max_size() would make resize() throw std::length_error, which the handler
    // for bad_alloc below does not catch.
    if (size > memory || size > std::string().max_size())
        throw RunFileError(named + " is " + format_bytes(size) + ", more than the " + format_bytes(memory) +
                           " of memory available to this process; it cannot be read");
    // Back to blocking reads: a regular file never waits, and a FIFO was refused.
    const int flags = fcntl(file.fd, F_GETFL);
    if (flags >= 0) fcntl(file.fd, F_SETFL, flags & ~O_NONBLOCK);

    std::string data;
    try {
        data.resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc &) {
        throw RunFileError("not enough memory to read " + named + " (" + format_bytes(size) + ")");
    }
    std::size_t done = 0;
    while (done < data.size()) {
        // read() may return less than asked, so done advances by what arrived: 2.5 MiB takes at
        // least three calls. An empty file skips the loop.
        const ssize_t n = read(file.fd, &data[done], std::min(kPiece, data.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw RunFileError("cannot read " + named + ": " + std::strerror(errno));
        if (n == 0) throw RunFileError(named + " became shorter while it was read; read it again");
        done += static_cast<std::size_t>(n);
    }
    char extra;
    ssize_t more;
    // Asks for one byte past the expected end, where an unchanged file returns 0.
    while ((more = read(file.fd, &extra, 1)) < 0 && errno == EINTR) {
    }
    if (more > 0) throw RunFileError(named + " grew while it was read; read it again");
    return data;
}

}  // namespace quenlat
