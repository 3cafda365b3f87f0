// A TaskRun's whole state as bytes: settings, the position of the random
// stream, the spins, counters, running sums and bins. Restoring rebuilds the
// run from its settings and then overwrites everything that moves.
#include <sstream>

#include "byte_codec.hpp"
#include "task_run.hpp"

namespace quenlat {

namespace {

constexpr char kMagic[] = "quenlat-task-run";
// Fields are told apart by their order and type, so raise this number whenever either changes;
// from_bytes() refuses other numbers before it reads the settings.
constexpr std::uint32_t kFormat = 2;  // 2: snapshot settings

// The order must match get_settings() field by field. The reader names each type explicitly, so
// retyping a member means changing it there too.
void put_settings(ByteWriter &w, const RunSettings &s) {
    w.put(static_cast<std::uint8_t>(s.algorithm));
    w.put(s.L);
    w.put(s.T);
    w.put(s.seed);
    w.put(s.equilibration);
    w.put(s.measurements);
    w.put(s.measure_every);
    w.put(s.correlation_every);
    w.put(s.bins);
    w.put(s.clusters_per_step);
    w.put(s.warmup_clusters);
    w.put_string(s.snapshot_dir);
    w.put(s.snapshot_interval);
}

RunSettings get_settings(ByteReader &r) {
    RunSettings s;
    s.algorithm = static_cast<Algorithm>(r.get<std::uint8_t>());
    s.L = r.get<int>();
    s.T = r.get<double>();
    s.seed = r.get<std::uint32_t>();
    s.equilibration = r.get<std::int64_t>();
    s.measurements = r.get<std::int64_t>();
    s.measure_every = r.get<std::int64_t>();
    s.correlation_every = r.get<std::int64_t>();
    s.bins = r.get<int>();
    s.clusters_per_step = r.get<std::int64_t>();
    s.warmup_clusters = r.get<int>();
    s.snapshot_dir = r.get_string();
    s.snapshot_interval = r.get<std::int64_t>();
    return s;
}

}  // namespace

// Whether a board or a lattice was written is not stored as such: from_bytes() learns it from the
// run it rebuilds, so the settings must come before the state.
std::string TaskRun::to_bytes() const {
    ByteWriter w;
    w.put_string(kMagic);
    w.put(kFormat);
    put_settings(w, s_);

    w.put(static_cast<std::uint8_t>(warmed_up_));
    w.put(clusters_per_step_);
    w.put(warmup_mean_cluster_);
    w.put(units_done_);
    w.put(measured_);
    w.put(correlated_);

    if (board_) {
        w.put(board_->sweeps_done);
        w.put_vector(board_->configuration());
    } else {
        // pcg32's own text form: multiplier, increment and state.
        std::ostringstream engine;
        engine << lattice_->rng;
        w.put_string(engine.str());
        w.put(lattice_->energy);
        w.put(lattice_->last_cluster_size);
        w.put_vector(lattice_->spins);
    }

    w.put(total_.abs_m);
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

// A unique_ptr holds the run from the start, so an exception on the way frees it and the caller
// receives no half-restored run.
std::unique_ptr<TaskRun> TaskRun::from_bytes(const std::string &bytes) {
    ByteReader r(bytes);
    if (r.get_string() != kMagic) ByteReader::corrupt();
    if (r.get<std::uint32_t>() != kFormat) {
        throw std::invalid_argument("state: saved by another version of the run format; rerun the task");
    }
    // Construction fixes N_, the choice of board or lattice and the vector lengths that later
    // checks compare against, so those checks must stay below it.
    auto run = std::make_unique<TaskRun>(get_settings(r));
    TaskRun &t = *run;
    const std::size_t N = static_cast<std::size_t>(t.N_);

    t.warmed_up_ = r.get<std::uint8_t>() != 0;
    t.clusters_per_step_ = r.get<std::int64_t>();
    t.warmup_mean_cluster_ = r.get<double>();
    t.units_done_ = r.get<std::int64_t>();
    t.measured_ = r.get<std::int64_t>();
    t.correlated_ = r.get<std::int64_t>();
    if (t.units_done_ < 0 || t.units_done_ > t.units_total() || t.measured_ < 0 || t.correlated_ < 0) {
        ByteReader::corrupt();
    }

    if (t.board_) {
        t.board_->sweeps_done = r.get<std::uint64_t>();
        const std::vector<std::int8_t> spins = r.get_vector<std::int8_t>();
        if (spins.size() != N) ByteReader::corrupt();
        t.board_->set_configuration(spins);
    } else {
        std::istringstream engine(r.get_string());
        engine >> t.lattice_->rng;
        if (engine.fail()) ByteReader::corrupt();
        t.lattice_->energy = r.get<double>();
        t.lattice_->last_cluster_size = r.get<int>();
        std::vector<std::int8_t> spins = r.get_vector<std::int8_t>();
        if (spins.size() != N) ByteReader::corrupt();
        // Spins of -1 and 1 keep s * h within -4 to 4, and the threshold index (s * h + 4) / 2 of
        // metropolis_attempts() within 0 to 4. A spin of 3 among four neighbours of 1 would give
        // index 8, past the five entries.
        for (const std::int8_t s : spins) {
            if (s != 1 && s != -1) ByteReader::corrupt();
        }
        t.lattice_->spins = std::move(spins);
    }

    t.total_.abs_m = r.get<double>();
    t.total_.m2 = r.get<double>();
    t.total_.m4 = r.get<double>();
    t.total_.energy = r.get<double>();
    t.total_.energy2 = r.get<double>();
    t.total_.structure_factor = r.get<double>();
    // The length already in place is the one accepted. It matters for a power vector because
    // add_power_spectrum() writes L * (L / 2 + 1) entries through a bare pointer, 12 for L = 4.
    const auto same_size = [](std::vector<double> &into, std::vector<double> from) {
        if (from.size() != into.size()) ByteReader::corrupt();
        into = std::move(from);
    };
    same_size(t.total_.power, r.get_vector<double>());
    same_size(t.bin_record_, r.get_vector<double>());
    same_size(t.bin_power_, r.get_vector<double>());
    // Read in statements of their own: C++ leaves the evaluation order of arguments open, so reads
    // inside the restore() call could take the fields out of order.
    const std::int64_t bin_size = r.get<std::int64_t>();
    const int filled = r.get<int>();
    t.series_.restore(bin_size, filled, r.get_vector<double>());
    t.eq_units_ = r.get_vector<std::int64_t>();
    t.eq_energy_ = r.get_vector<double>();
    t.eq_abs_m_ = r.get_vector<double>();
    // The three equilibration vectors are parallel, one entry each per point, so their lengths
    // must agree. Bytes left over also show that the layout was not the expected one.
    if (t.eq_energy_.size() != t.eq_units_.size() || t.eq_abs_m_.size() != t.eq_units_.size() ||
        t.eq_units_.size() > static_cast<std::size_t>(kEquilibrationPoints) || !r.at_end()) {
        ByteReader::corrupt();
    }
    // Move assignment replaced the vectors' storage, so room for the full number of points is
    // reserved again.
    t.eq_units_.reserve(kEquilibrationPoints);
    t.eq_energy_.reserve(kEquilibrationPoints);
    t.eq_abs_m_.reserve(kEquilibrationPoints);
    return run;
}

}  // namespace quenlat
