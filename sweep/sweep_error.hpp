// Failures of a sweep, classified so that every rank of the job can raise the
// same Python exception with the same message.
#pragma once

#include <stdexcept>
#include <string>

namespace quenlat {

// `interrupted`: a rank caught a signal (e.g. Ctrl-C) and the sweep was
// abandoned on every rank; it outranks every other failure of the same call.
enum class FailureKind : int { none = 0, value = 1, runtime = 2, memory = 3, interrupted = 4 };

struct SweepFailure {
    FailureKind kind = FailureKind::none;
    std::string message;

    bool failed() const { return kind != FailureKind::none; }
};

// An exhausted allocation in a sweep, with a message that names where it
// happened (std::bad_alloc carries none); raised in Python as MemoryError.
class SweepMemoryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A sweep abandoned because a rank was interrupted; raised in Python as
// KeyboardInterrupt.
class SweepInterrupted : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws the exception that matches the failure's kind.
[[noreturn]] void throw_failure(const SweepFailure &failure);

}  // namespace quenlat
