// A TaskRun's whole state as bytes: the settings (walked in their listed
// order), the run's counters, the algorithm's own state, the running sums
// and the bins. Restoring rebuilds the run from its settings and then
// overwrites everything that moves.
#include <type_traits>

#include "engine/byte_codec.hpp"
#include "engine/task_run.hpp"

namespace quenlat {

namespace {

constexpr char kMagic[] = "quenlat-task-run";
// 3: the field h, the signed m, algorithms by name. Earlier formats are refused.
constexpr std::uint32_t kFormat = 3;

template <class T>
void put_value(ByteWriter &w, const T &v) {
    if constexpr (std::is_same_v<T, std::string>) {
        w.put_string(v);
    } else if constexpr (std::is_same_v<T, ClusterCount>) {
        w.put(v.value);
    } else {
        w.put(v);
    }
}

template <class T>
void get_value(ByteReader &r, T &v) {
    if constexpr (std::is_same_v<T, std::string>) {
        v = r.get_string();
    } else if constexpr (std::is_same_v<T, ClusterCount>) {
        v.value = r.get<std::int64_t>();
    } else {
        v = r.get<T>();
    }
}

}  // namespace

std::string TaskRun::to_bytes() const {
    ByteWriter w;
    w.put_string(kMagic);
    w.put(kFormat);
    for_each_setting([&](const SettingInfo &, auto member) { put_value(w, s_.*member); });

    w.put(static_cast<std::uint8_t>(prepared_));
    w.put(units_done_);
    w.put(measured_);
    w.put(correlated_);
    algorithm_->save(w);

    w.put(total_.abs_m);
    w.put(m_sum_);
    w.put(total_.m2);
    w.put(total_.m4);
    w.put(total_.energy);
    w.put(total_.energy2);
    w.put(total_.structure_factor);
    w.put_vector(total_.power);
    w.put_vector(bin_record_);
    w.put_vector(bin_power_);
    w.put(series_.bin_size());
    w.put(series_.filled());
    w.put_vector(series_.data());
    w.put_vector(eq_units_);
    w.put_vector(eq_energy_);
    w.put_vector(eq_abs_m_);
    return w.bytes();
}

std::unique_ptr<TaskRun> TaskRun::from_bytes(const std::string &bytes) {
    ByteReader r(bytes);
    if (r.get_string() != kMagic) ByteReader::corrupt();
    const auto format = r.get<std::uint32_t>();
    if (format != kFormat) {
        throw std::invalid_argument("state: saved in run format " + std::to_string(format) +
                                    " by another version of quenlat; this version reads format " +
                                    std::to_string(kFormat) + ", so rerun the task");
    }
    RunSettings settings;
    for_each_setting([&](const SettingInfo &, auto member) { get_value(r, settings.*member); });
    auto run = std::make_unique<TaskRun>(settings);
    TaskRun &t = *run;

    t.prepared_ = r.get<std::uint8_t>() != 0;
    t.units_done_ = r.get<std::int64_t>();
    t.measured_ = r.get<std::int64_t>();
    t.correlated_ = r.get<std::int64_t>();
    if (t.units_done_ < 0 || t.units_done_ > t.units_total() || t.measured_ < 0 || t.correlated_ < 0) {
        ByteReader::corrupt();
    }
    t.algorithm_->restore(r);

    t.total_.abs_m = r.get<double>();
    t.m_sum_ = r.get<double>();
    t.total_.m2 = r.get<double>();
    t.total_.m4 = r.get<double>();
    t.total_.energy = r.get<double>();
    t.total_.energy2 = r.get<double>();
    t.total_.structure_factor = r.get<double>();
    const auto same_size = [](std::vector<double> &into, std::vector<double> from) {
        if (from.size() != into.size()) ByteReader::corrupt();
        into = std::move(from);
    };
    same_size(t.total_.power, r.get_vector<double>());
    same_size(t.bin_record_, r.get_vector<double>());
    same_size(t.bin_power_, r.get_vector<double>());
    const std::int64_t bin_size = r.get<std::int64_t>();
    const int filled = r.get<int>();
    t.series_.restore(bin_size, filled, r.get_vector<double>());
    t.eq_units_ = r.get_vector<std::int64_t>();
    t.eq_energy_ = r.get_vector<double>();
    t.eq_abs_m_ = r.get_vector<double>();
    if (t.eq_energy_.size() != t.eq_units_.size() || t.eq_abs_m_.size() != t.eq_units_.size() ||
        t.eq_units_.size() > static_cast<std::size_t>(kEquilibrationPoints) || !r.at_end()) {
        ByteReader::corrupt();
    }
    t.eq_units_.reserve(kEquilibrationPoints);
    t.eq_energy_.reserve(kEquilibrationPoints);
    t.eq_abs_m_.reserve(kEquilibrationPoints);
    return run;
}

}  // namespace quenlat
