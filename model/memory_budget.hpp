// What a lattice costs in memory, and a refusal before allocating when the
// machine (or the process's address-space limit) cannot hold it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace quenlat {

// An allocation that cannot or did not succeed, with a message naming the
// lattice and the bytes involved; raised in Python as MemoryError.
class LatticeMemoryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Bytes one lattice of side L needs at most during a run: spins, FFT buffers,
// distance bins, the run's accumulated power spectrum and the Wolff scratch.
std::uint64_t lattice_bytes(int L);

// Address space a thread of a team takes besides what it allocates: glibc
// reserves a thread's own malloc arena 64 MiB at a time (HEAP_MAX_SIZE on
// 64-bit Linux) and maps its stack (RLIMIT_STACK, 8 MiB if unlimited). It
// counts against an address-space limit (ulimit -v) and little else.
std::uint64_t thread_address_space();

struct MemoryAvailable {
    std::uint64_t bytes = 0;  // the smaller of the two below
    std::uint64_t mem_available = 0;  // /proc/meminfo MemAvailable (max if unknown)
    std::uint64_t address_space_left = 0;  // RLIMIT_AS minus the current size (max if unlimited)
};
MemoryAvailable memory_available();

// Throws LatticeMemoryError when `count` lattices of side L, of
// `per_lattice` bytes each, and `extra_bytes` besides (e.g. the saved states
// a sweep holds) cannot fit. Small requests are not checked: they cannot be
// refused meaningfully, and reading /proc for every small lattice would cost
// more than building it. `what` names the request, `advice` says what to
// change.
void check_memory_fits(std::uint64_t per_lattice, int count, int L, const std::string &what,
                       const std::string &advice, std::uint64_t extra_bytes = 0);
// The same for `count` lattices of side L of lattice_bytes(L) each.
void check_lattices_fit(int L, int count, const std::string &what, const std::string &advice);

std::string format_bytes(std::uint64_t bytes);

}  // namespace quenlat
