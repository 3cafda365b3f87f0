#include "engine/run_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include <unistd.h>

namespace quenlat {

namespace {

std::string why() { return std::strerror(errno); }

}  // namespace

void save_run(const TaskRun &run, const std::string &path) {
    const std::string bytes = run.to_bytes();
    const std::string tmp = path + ".tmp." + std::to_string(static_cast<long>(getpid()));
    std::FILE *f = std::fopen(tmp.c_str(), "wb");
    if (f == nullptr) throw RunFileError("cannot write the run state to '" + tmp + "': " + why());
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() && std::fflush(f) == 0 &&
                         fsync(fileno(f)) == 0;
    const std::string write_error = why();
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed) {
        std::remove(tmp.c_str());
        throw RunFileError("cannot write the run state to '" + tmp + "': " + (written ? why() : write_error));
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        const std::string e = why();
        std::remove(tmp.c_str());
        throw RunFileError("cannot rename '" + tmp + "' to '" + path + "': " + e);
    }
}

std::unique_ptr<TaskRun> load_run(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw RunFileError("cannot read the run state '" + path + "': " + why());
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) throw RunFileError("cannot read the run state '" + path + "': " + why());
    return TaskRun::from_bytes(bytes.str());
}

}  // namespace quenlat
