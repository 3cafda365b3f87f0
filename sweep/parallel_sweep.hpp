// The temperature sweep split over the ranks of MPI_COMM_WORLD and the
// OpenMP threads of each rank.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quenlat {

struct TemperatureResult {
    double binder = 0.0;
    double mean_mag = 0.0;
    double mean_ene = 0.0;
    double T = 0.0;
    std::int32_t L = 0;
    double susceptibility = 0.0;
    double specific_heat = 0.0;
    double correlation_length = 0.0;
    std::vector<double> correlation_function;
};

struct SweepSettings {
    std::vector<double> temps;
    int L = 0;
    int N_steps = 0;
    int equ_N = 0;
    int snapshot_interval = 0;
    std::uint32_t seed_base = 0;
    std::string output_dir;
    bool use_wolff = false;
    bool save_all_configs = false;
    // Asked every ~100 ms on the thread that called run_sweep, never on
    // another: true when the host caught an interrupt and wants the sweep
    // stopped on every rank. May be empty.
    std::function<bool()> interrupt_requested;
};

// Contiguous block of the global temperature indices for one rank: the first
// n mod p ranks get one more.
struct Block {
    int start = 0;
    int count = 0;
};
Block block_for_rank(int n, int size, int rank);

// Temperature directory name suffix: three decimals, always with a point.
std::string temperature_text(double T);

// Collective over MPI_COMM_WORLD; call without the Python interpreter lock.
// Returns this rank's results in the order of its temperatures. Throws
// std::invalid_argument, std::runtime_error, SweepMemoryError or, when a rank
// was interrupted, SweepInterrupted, on every rank alike, when the sweep
// cannot be run, a temperature failed or the sweep was stopped.
std::vector<TemperatureResult> run_sweep(const SweepSettings &settings);

}  // namespace quenlat
