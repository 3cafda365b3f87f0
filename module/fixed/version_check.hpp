// Interpreter version check of the module's init entry.
#pragma once

#include <string>

namespace quenlat {

// The Python version the module is compiled for, "3.11".
const char *compiled_python_version();

// Empty when `runtime_version` (an interpreter version string such as
// "3.11.7 (main, ...)") matches the compiled major.minor version, otherwise
// the ImportError message.
std::string version_mismatch_message(const char *runtime_version);

}  // namespace quenlat
