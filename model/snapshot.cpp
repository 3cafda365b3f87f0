// Snapshot of the current configuration as an NPY file in snapshot_dir.
#include <cstdint>
#include <string>
#include <vector>

#include "model/ising2d.hpp"
#include "npy_writer.hpp"

namespace quenlat {

void Ising2D::save_snapshot(int step) const {
    if (snapshot_dir.empty()) return;
    const std::string path = snapshot_dir + "/step_" + std::to_string(step) + ".npy";
    const std::vector<std::int32_t> values(spins.begin(), spins.end());
    write_npy_int32(path, values.data(), static_cast<std::size_t>(L), static_cast<std::size_t>(L));
}

}  // namespace quenlat
