/*
 * Compares the major.minor version fixed at compile time with the interpreter's version string; an
 * empty message means they match.
 */
#include "module/fixed/version_check.hpp"

#include <Python.h>

#include <cstring>

// Two steps are needed because # does not expand its operand: one alone would give
// "PY_MAJOR_VERSION" instead of the number.
#define QUENLAT_STR2(x) #x
#define QUENLAT_STR(x) QUENLAT_STR2(x)

namespace quenlat {

const char *compiled_python_version() {
    return QUENLAT_STR(PY_MAJOR_VERSION) "." QUENLAT_STR(PY_MINOR_VERSION);
}

std::string version_mismatch_message(const char *runtime_version) {
    const char *compiled = compiled_python_version();
    const std::size_t len = std::strlen(compiled);
    // "3.11.7" passes; "3.12.0" and "3.110" do not.
    const bool same_prefix = std::strncmp(runtime_version, compiled, len) == 0;
    // A digit here means a longer minor number: with "3.1" compiled in, "3.11" leaves '1' and is
    // refused.
    const char next = same_prefix ? runtime_version[len] : '\0';
    if (same_prefix && !(next >= '0' && next <= '9')) return {};
    return std::string("Python version mismatch: module was compiled for Python ") + compiled +
           ", but the interpreter version is incompatible: " + runtime_version + ".";
}

}  // namespace quenlat
