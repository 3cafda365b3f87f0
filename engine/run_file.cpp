/*
 * Stores a TaskRun's bytes in a file and rebuilds a run from them.
 */
#include "engine/run_file.hpp"

#include "engine/file_replace.hpp"
#include "engine/regular_file.hpp"

namespace quenlat {

void save_run(const TaskRun &run, const std::string &path) {
    const std::string failed = replace_file(path, std::string(), run.to_bytes());
    if (!failed.empty()) throw RunFileError("cannot write the run state to '" + path + "': " + failed);
    // Reached only after the replacement succeeded, since a failed one has thrown above.
    remove_stale_temporaries(path);
}

std::unique_ptr<TaskRun> load_run(const std::string &path) {
    return TaskRun::from_bytes(read_regular_file(path, "the run state"));
}

}  // namespace quenlat
