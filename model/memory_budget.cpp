/*
 * Estimates the bytes a set of lattices will take and throws when the machine or the process limit
 * cannot supply them. check_lattices_fit() prices one lattice with lattice_bytes() and hands over
 * to check_memory_fits(), which compares the total with the smaller of the two figures from
 * memory_available(). The limits are read afresh for each comparison and nothing is reserved, so
 * the answer holds only for that moment.
 */
#include "memory_budget.hpp"

#include <sys/resource.h>

#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>

namespace quenlat {

// Each term is one buffer's element count times its element size, so a new or retyped buffer needs
// its term changed here. The side is widened to 64 bits before it is squared. L = 1024 gives
// 31490052 bytes, about 30 MiB.
std::uint64_t lattice_bytes(int L) {
    const std::uint64_t side = static_cast<std::uint64_t>(L);
    const std::uint64_t n = side * side;
    const std::uint64_t half = side * (side / 2 + 1);  // complex entries of a real transform
    const std::uint64_t bins = (side / 2 + 1) * (side / 2 + 1);
    return n * (1 + 8)      // spins, real FFT buffer
           + half * 16      // spectrum
           + half * 8       // power spectrum summed over a run
           + bins * 4       // distance bin per minimum-image offset
           + n * (4 + 4)    // Wolff stack and cluster list
           + 4096;          // the object itself and its plans, roughly
}

std::uint64_t thread_address_space() {
    constexpr std::uint64_t kArena = 64ull << 20, kStack = 8ull << 20;
    rlimit lim{};
    const bool finite = getrlimit(RLIMIT_STACK, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY;
    return kArena + (finite ? static_cast<std::uint64_t>(lim.rlim_cur) : kStack);
}

namespace {

// The largest value stands for no known limit, so the minimum in memory_available() picks the
// other figure; with both unknown, every request passes.
constexpr std::uint64_t kUnknown = std::numeric_limits<std::uint64_t>::max();

std::uint64_t meminfo_available() {
    std::ifstream in("/proc/meminfo");
    std::string key;
    std::uint64_t kib = 0;
    std::string unit;
    while (in >> key >> kib >> unit) {
        if (key == "MemAvailable:") return kib * 1024;
    }
    return kUnknown;
}

std::uint64_t address_space_left() {
    rlimit lim{};
    if (getrlimit(RLIMIT_AS, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return kUnknown;
    std::ifstream in("/proc/self/statm");
    std::uint64_t pages = 0;
    if (!(in >> pages)) return kUnknown;
    const std::uint64_t used = pages * 4096;
    const std::uint64_t cap = static_cast<std::uint64_t>(lim.rlim_cur);
    // Compared first because the unsigned difference would wrap to a huge figure once usage
    // exceeds the limit.
    return used >= cap ? 0 : cap - used;
}

}  // namespace

MemoryAvailable memory_available() {
    MemoryAvailable m;
    m.mem_available = meminfo_available();
    m.address_space_left = address_space_left();
    m.bytes = m.mem_available < m.address_space_left ? m.mem_available : m.address_space_left;
    return m;
}

std::string format_bytes(std::uint64_t bytes) {
    char buf[64];
    if (bytes >= (1ull << 30)) {
        std::snprintf(buf, sizeof buf, "%.2f GiB", static_cast<double>(bytes) / (1ull << 30));
    } else {
        std::snprintf(buf, sizeof buf, "%.1f MiB", static_cast<double>(bytes) / (1ull << 20));
    }
    return buf;
}

void check_lattices_fit(int L, int count, const std::string &what, const std::string &advice) {
    check_memory_fits(lattice_bytes(L), count, L, what, advice);
}

void check_memory_fits(std::uint64_t per_lattice, int count, int L, const std::string &what,
                       const std::string &advice, std::uint64_t extra_bytes) {
    const std::uint64_t need = per_lattice * static_cast<std::uint64_t>(count < 1 ? 1 : count) + extra_bytes;
    // Two lattices of L = 1024 come to about 60 MiB and return here; three come to about 90 MiB
    // and go on to read /proc.
    if (need < (64ull << 20)) return;
    const MemoryAvailable have = memory_available();
    if (need <= have.bytes) return;
    std::ostringstream msg;
    msg << what << " of L = " << L << " needs about " << format_bytes(need) << ", but only "
        << format_bytes(have.bytes) << " can be had (";
    msg << "MemAvailable: "
        << (have.mem_available == kUnknown ? std::string("unknown") : format_bytes(have.mem_available));
    msg << ", address-space limit left: "
        << (have.address_space_left == kUnknown ? std::string("unlimited")
                                                : format_bytes(have.address_space_left));
    msg << "); " << advice;
    throw LatticeMemoryError(msg.str());
}

}  // namespace quenlat
