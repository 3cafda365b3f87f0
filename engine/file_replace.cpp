/*
 * Writes a file's new contents under a temporary name in the same directory, then renames it into
 * place; a separate pass deletes temporaries whose writers are gone. The two halves meet in the
 * name: replace_file builds the pattern that writer_of parses, so they must change together.
 * Failures come back as text, with "" for success.
 */
#include "engine/file_replace.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

namespace quenlat {

namespace {

// "a/b" gives "a", "/b" gives "/" and a bare "b" gives ".", so the result can be opened as a
// directory.
std::string directory_of(const std::string &path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string &path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// write may take only part of the bytes, or be interrupted by a signal before taking any; the loop
// goes on from where it stopped.
bool write_all(int fd, std::string_view bytes) {
    const char *p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

// The pid of <name>.tmp.<pid>[.<hex>], or -1 for any other name.
long writer_of(const std::string &file, const std::string &name) {
    const std::string stem = name + ".tmp.";
    if (file.compare(0, stem.size(), stem) != 0) return -1;
    std::size_t i = stem.size(), digits = 0;
    long pid = 0;
    // Ten digits at most bound the number; an eleventh is neither the end nor a '.', so the name
    // is refused below.
    for (; i < file.size() && file[i] >= '0' && file[i] <= '9' && digits < 10; ++i, ++digits) pid = pid * 10 + (file[i] - '0');
    if (digits == 0) return -1;
    if (i == file.size()) return pid;
    if (file[i] != '.' || i + 1 == file.size()) return -1;
    for (++i; i < file.size(); ++i) {
        if (!std::isxdigit(static_cast<unsigned char>(file[i]))) return -1;
    }
    return pid;
}

}  // namespace

std::string replace_file(const std::string &path, const std::string &head, const std::string &body) {
    return replace_file(path, std::vector<std::string_view>{head, body});
}

std::string replace_file(const std::string &path, const std::vector<std::string_view> &pieces) {
    // O_EXCL fails on any existing name, a symlink included, and O_NOFOLLOW
    // says so twice; a fresh random suffix makes a planted name useless.
    std::random_device entropy;
    std::string tmp;
    int fd = -1;
    // Only a name already taken is worth another suffix; any other error ends the attempts.
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".tmp.%ld.%08x", static_cast<long>(getpid()), entropy());
        tmp = path + suffix;
        fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return "create '" + tmp + "': " + std::strerror(errno);
    // The reason is built before close and unlink, which may overwrite errno.
    const auto fail = [&](const char *step) {
        const std::string reason = std::string(step) + " '" + tmp + "': " + std::strerror(errno);
        if (fd >= 0) close(fd);
        unlink(tmp.c_str());
        return reason;
    };
    for (const std::string_view piece : pieces)
        if (!write_all(fd, piece)) return fail("write");
    // Synced before the rename, or a crash could leave the new name on incomplete contents.
    if (fsync(fd) != 0) return fail("sync");
    const int closed = close(fd);
    // Keeps fail from closing the descriptor a second time, when its number may already belong to
    // another file.
    fd = -1;
    if (closed != 0) return fail("close");
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        const std::string reason = "rename '" + tmp + "' to '" + path + "': " + std::strerror(errno);
        unlink(tmp.c_str());
        return reason;
    }
    // The rename itself survives a crash only once the directory is synced.
    const int dir = open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The new file is already in place here, so a directory that cannot be opened or synced is not
    // reported as a failure.
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return "";
}

void remove_stale_temporaries(const std::string &path) {
    const std::string directory = directory_of(path), name = base_of(path);
    DIR *d = opendir(directory.c_str());
    if (d == nullptr) return;
    while (const dirent *e = readdir(d)) {
        const std::string file = e->d_name;
        const long pid = writer_of(file, name);
        // Skips names that do not match (-1), pid 0, which kill would take as the caller's process
        // group, and this process's own files, which may still be in use.
        if (pid <= 0 || pid == static_cast<long>(getpid())) continue;
        // A writer still running may be about to rename its file.
        if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        struct stat st;
        const std::string full = directory + "/" + file;
        // lstat looks at the entry itself, so a symlink is not mistaken for the regular file it
        // points to.
        if (lstat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode)) unlink(full.c_str());
    }
    closedir(d);
}

}  // namespace quenlat
