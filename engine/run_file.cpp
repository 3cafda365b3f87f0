#include "engine/run_file.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "engine/file_replace.hpp"

namespace quenlat {

namespace {

std::string why() { return std::strerror(errno); }

}  // namespace

void save_run(const TaskRun &run, const std::string &path) {
    const std::string failed = replace_file(path, std::string(), run.to_bytes());
    if (!failed.empty()) throw RunFileError("cannot write the run state to '" + path + "': " + failed);
    remove_stale_temporaries(path);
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
