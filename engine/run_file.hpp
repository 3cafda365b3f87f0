// A TaskRun's state in a file. Saving writes a temporary file in the same
// directory and renames it over the target, so the file is always either the
// old state or the new one, never a partial write.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "engine/task_run.hpp"

namespace quenlat {

// A file that could not be written or read; raised in Python as OSError.
class RunFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

void save_run(const TaskRun &run, const std::string &path);
std::unique_ptr<TaskRun> load_run(const std::string &path);

}  // namespace quenlat
