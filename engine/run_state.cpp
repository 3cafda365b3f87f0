// A TaskRun's whole state as bytes: the settings (walked in their listed
// order), the run's counters, the algorithm's own state, the running sums
// and the bins, then a CRC-32C of all of it. Restoring checks the checksum,
// then every field against the settings and the others before it allocates
// from them or trusts them, so that damaged or made-up bytes are refused
// rather than resumed into impossible results.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <type_traits>

#include "engine/byte_codec.hpp"
#include "engine/crc32c.hpp"
#include "engine/quantities.hpp"
#include "engine/task_run.hpp"

namespace quenlat {

namespace {

constexpr char kMagic[] = "quenlat-task-run";
// 3: the field h, the signed m, algorithms by name. 4: a trailing CRC-32C,
// Wolff's position inside a step. 5: only the filled bins, so that a short
// run's state is not padded to its bin count; Wolff's place in its warm-up. 6: the series setting,
// and the series. 7: the passages between the phases. Formats 4 to 6 are still read (their
// passages unknown); earlier formats are refused. 8: the lattice and its couplings (older states:
// the square lattice, J = 1). 9: whether the run measures the staggered magnetization, and its
// sums (older states measured none, and their runs go on without it).
constexpr std::uint32_t kFormat = 9;
constexpr std::uint32_t kOldestFormat = 4;
// The entries of a bin record before format 9, those before the staggered ones.
constexpr std::size_t kFormerRecordHead = kStaggeredCount;

// Entries of a bin record of these settings in a state of that format.
std::size_t record_width(const RunSettings &s, std::uint32_t format) {
    const std::size_t head = format >= 9 ? static_cast<std::size_t>(kCorrelation) : kFormerRecordHead;
    return head + static_cast<std::size_t>(s.L / 2 + 1);
}

// Records of a state before format 9 in today's layout: the staggered
// entries, which those states did not measure, inserted as zeros.
std::vector<double> widened(const std::vector<double> &former, std::size_t former_width, std::size_t width) {
    const std::size_t rows = former.size() / former_width, added = width - former_width;
    std::vector<double> out(rows * width, 0.0);
    for (std::size_t b = 0; b < rows; ++b) {
        const double *from = former.data() + b * former_width;
        double *to = out.data() + b * width;
        std::copy(from, from + kFormerRecordHead, to);
        std::copy(from + kFormerRecordHead, from + former_width, to + kFormerRecordHead + added);
    }
    return out;
}

template <class T>
void put_value(ByteWriter &w, const T &v) {
    if constexpr (std::is_same_v<T, std::string>) {
        w.put_string(v);
    } else if constexpr (std::is_same_v<T, bool>) {
        w.put(static_cast<std::uint8_t>(v));
    } else if constexpr (std::is_same_v<T, ClusterCount>) {
        w.put(v.value);
    } else if constexpr (std::is_same_v<T, std::vector<double>>) {
        w.put_vector(v);
    } else {
        w.put(v);
    }
}

template <class T>
void get_value(ByteReader &r, T &v) {
    if constexpr (std::is_same_v<T, std::string>) {
        v = r.get_string();
    } else if constexpr (std::is_same_v<T, bool>) {
        const auto byte = r.get<std::uint8_t>();  // any other byte would be no bool at all
        ByteReader::require(byte <= 1, "a true-or-false setting is neither 0 nor 1");
        v = byte != 0;
    } else if constexpr (std::is_same_v<T, ClusterCount>) {
        v.value = r.get<std::int64_t>();
    } else if constexpr (std::is_same_v<T, std::vector<double>>) {
        v = r.get_vector<double>();
        ByteReader::require(!v.empty() && v.size() <= 16, "a list of couplings is empty or too long");
    } else {
        v = r.get<T>();
    }
}

// Measurements made once `units` units have run.
std::int64_t measurements_at(const RunSettings &s, std::int64_t units) {
    return units <= s.equilibration ? 0 : (units - s.equilibration) / s.measure_every;
}

// Of measurements [from, to), those with the Fourier part (every
// correlation_every-th, from 0).
std::int64_t correlated_in(std::int64_t from, std::int64_t to, std::int64_t every) {
    const auto upto = [every](std::int64_t n) { return n == 0 ? 0 : (n - 1) / every + 1; };
    return upto(to) - upto(from);
}

// Where a BinnedSeries of `bins` bins stands after `measured` records: the
// bin size, the bins filled and the records of the open bin.
struct BinLayout {
    std::int64_t bin_size = 1;
    std::int64_t filled = 0;
    std::int64_t open = 0;
};

BinLayout layout_after(std::int64_t measured, std::int64_t bins) {
    BinLayout b;
    std::int64_t left = measured;
    for (;;) {
        if (b.filled == bins) {
            if (left < 2 * b.bin_size) break;
            b.filled = bins / 2;  // the pairs merge before the next bin closes
            b.bin_size *= 2;
        }
        const std::int64_t k = std::min(bins - b.filled, left / b.bin_size);
        b.filled += k;
        left -= k * b.bin_size;
        if (b.filled < bins) break;
    }
    b.open = left;
    return b;
}

// Within [lo, hi], with room for the rounding of sums of many terms; false
// for NaN.
bool within(double x, double lo, double hi) {
    const double slack = 1e-9 * std::max(std::fabs(lo), std::fabs(hi));
    return x >= lo - slack && x <= hi + slack;
}

// The sums of one bin record, or of the whole run, of `count` measurements
// with `correlated` Fourier parts, are possible ones.
struct SumBounds {
    double N, most_energy;  // sites, the largest |E|
    bool staggered;         // the run measures m_s
    // Every quantity's sum (of those `kept`, where given) within its range
    // times the measurements it counts.
    bool sums(const double *rec, const bool *kept = nullptr) const {
        return std::all_of(std::begin(kPrimaryQuantities), std::end(kPrimaryQuantities), [&](const PrimaryQuantity &q) {
            const Range range = q.range(N, most_energy);
            return (kept && !kept[q.entry]) ||
                   within(rec[q.entry], range.least * rec[q.count], range.most * rec[q.count]);
        });
    }
    bool record(const double *rec, std::size_t width, std::int64_t count, std::int64_t correlated, bool open) const {
        if (rec[kCount] != static_cast<double>(count) || rec[kCorrCount] != static_cast<double>(correlated) ||
            rec[kStaggeredCount] != (staggered ? static_cast<double>(count) : 0.0))
            return false;
        if (!sums(rec)) return false;
        for (std::size_t k = kCorrelation; k < width; ++k) {
            // An open bin's correlation sums are formed when it closes.
            if (!std::isfinite(rec[k]) || ((open || correlated == 0) && rec[k] != 0.0)) return false;
        }
        return true;
    }
    bool power(const std::vector<double> &p, std::int64_t correlated) const {
        const double most = N * N * static_cast<double>(correlated);  // |S(k)|^2 <= N^2
        return std::all_of(p.begin(), p.end(), [&](double x) { return within(x, 0, most); });
    }
};

// The bytes a state of these settings takes at the least: its spins and
// its sums (the bins only as many as are filled). A length field claiming a larger lattice than the bytes hold is
// refused before anything of that size is allocated.
std::uint64_t least_size(const RunSettings &s, std::uint32_t format) {
    const std::uint64_t width = record_width(s, format);
    const auto spins = static_cast<std::uint64_t>(algorithm_info(s.algorithm).state_per_site * static_cast<double>(site_count(s)));
    return spins + 8 * (width + 2 * TaskRun::spectrum_size(s));
}

}  // namespace

std::uint64_t TaskRun::state_size_bound(const RunSettings &s) {
    const auto L = static_cast<std::uint64_t>(s.L);
    const std::uint64_t width = kCorrelation + L / 2 + 1;
    const std::uint64_t bins = std::min<std::uint64_t>(static_cast<std::uint64_t>(s.bins),
                                                       static_cast<std::uint64_t>(std::max<std::int64_t>(s.measurements, 0)));
    // An algorithm keeps at most twice its spins (spins, its own copy) and a
    // few hundred bytes of stream and counters.
    const auto spins = static_cast<std::uint64_t>(2.0 * quenlat::algorithm_info(s.algorithm).state_per_site *
                                                  static_cast<double>(site_count(s)));
    return spins + 8 * (width * (bins + 2) + 2 * spectrum_size(s)) +
           24 * static_cast<std::uint64_t>(kEquilibrationPoints) + 4096 + series_bytes(s);
}

std::string TaskRun::to_bytes() const {
    ByteWriter w;
    w.put_string(kMagic);
    w.put(kFormat);
    for_each_setting([&](const SettingInfo &, auto member) { put_value(w, s_.*member); });

    w.put(static_cast<std::uint8_t>(prepared_));
    w.put(units_done_);
    w.put(measured_);
    w.put(correlated_);
    w.put(static_cast<std::uint8_t>(staggered_));
    algorithm_->save(w);

    w.put(total_.abs_m);
    w.put(m_sum_);
    w.put(total_.m2);
    w.put(total_.m4);
    w.put(total_.energy);
    w.put(total_.energy2);
    w.put(total_.structure_factor);
    w.put(staggered_total_.abs_m);
    w.put(staggered_total_.m2);
    w.put(staggered_total_.m4);
    w.put_vector(total_.power);
    w.put_vector(bin_record_);
    w.put_vector(bin_power_);
    w.put(series_.bin_size());
    w.put(series_.filled());
    w.put_vector(series_.data());
    w.put_vector(eq_units_);
    w.put_vector(eq_energy_);
    w.put_vector(eq_abs_m_);
    w.put(phases_.count());
    w.put(static_cast<std::int8_t>(phases_.phase()));
    if (s_.series) {
        w.put_vector(measured_series_.bond_energy());
        w.put_vector(measured_series_.spin_sum());
        w.put_vector(measured_series_.structure_factor());
    }
    // Exactly as long as the state: a sweep holds every task's state at
    // once, and an append past a full string would double what it takes.
    const std::uint32_t sum = crc32c(w.bytes().data(), w.bytes().size());
    std::string bytes;
    bytes.reserve(w.bytes().size() + sizeof sum);
    bytes.append(w.bytes());
    bytes.append(reinterpret_cast<const char *>(&sum), sizeof sum);
    return bytes;
}

std::unique_ptr<TaskRun> TaskRun::from_bytes(const std::string &bytes) {
    {
        ByteReader r(bytes);
        if (r.get_string() != kMagic) ByteReader::corrupt();
        const auto format = r.get<std::uint32_t>();
    r.format = format;
        if (format < kOldestFormat || format > kFormat) {
            throw std::invalid_argument("state: saved in run format " + std::to_string(format) +
                                        " by another version of quenlat; this version reads formats " +
                                        std::to_string(kOldestFormat) + " to " + std::to_string(kFormat) +
                                        ", so rerun the task");
        }
        std::uint32_t stored = 0;
        if (r.remaining() < sizeof stored) ByteReader::corrupt();
        std::memcpy(&stored, bytes.data() + bytes.size() - sizeof stored, sizeof stored);
        const std::uint32_t computed = crc32c(bytes.data(), bytes.size() - sizeof stored);
        if (stored != computed) {
            char text[96];
            std::snprintf(text, sizeof text, "checksum mismatch (stored %08x, computed %08x)", stored, computed);
            throw std::invalid_argument(std::string("state: ") + text +
                                        ": the bytes are damaged or truncated");
        }
    }
    ByteReader r(bytes, bytes.size() - sizeof(std::uint32_t));
    r.get_string();
    const auto format = r.get<std::uint32_t>();
    r.format = format;
    RunSettings settings;
    for_each_setting([&](const SettingInfo &info, auto member) {
        if (format >= info.since_format) get_value(r, settings.*member);
    });
    // The settings first, then whether the bytes can hold what they imply:
    // nothing is allocated from a length the checks have not passed.
    validate(settings);
    ByteReader::require(r.remaining() >= least_size(settings, format), "the bytes are too few for the run's lattice and bins");
    auto run = std::make_unique<TaskRun>(settings);
    TaskRun &t = *run;
    const RunSettings &s = t.s_;

    const std::uint8_t prepared = r.get<std::uint8_t>();
    t.units_done_ = r.get<std::int64_t>();
    t.measured_ = r.get<std::int64_t>();
    t.correlated_ = r.get<std::int64_t>();
    ByteReader::require(prepared <= 1, "the prepared flag is neither 0 nor 1");
    t.prepared_ = prepared != 0;
    ByteReader::require(t.units_done_ >= 0 && t.units_done_ <= t.units_total(), "units_done is outside the run");
    // The preparation runs before the first unit and only while units are left.
    ByteReader::require(t.prepared_ || t.units_done_ == 0, "units were run without the preparation");
    ByteReader::require(!t.prepared_ || t.units_total() > 0, "a run without units was prepared");
    ByteReader::require(t.measured_ == measurements_at(s, t.units_done_),
                        "the measurement count does not match the units run");
    ByteReader::require(t.correlated_ == correlated_in(0, t.measured_, s.correlation_every),
                        "the Fourier measurement count does not match the measurements");
    // A run resumed from a state that did not measure m_s goes on without it.
    const std::uint8_t staggered = format >= 9 ? r.get<std::uint8_t>() : 0;
    ByteReader::require(staggered <= 1 && (staggered == 0 || t.staggered_),
                        "the staggered magnetization is measured by a run without staggered order");
    t.staggered_ = staggered != 0;
    t.algorithm_->restore(r, t.prepared_);

    const double N = static_cast<double>(t.N_);
    const double most_e = most_energy(s);
    const SumBounds bounds{N, most_e, t.staggered_};
    const double measured = static_cast<double>(t.measured_);
    // The running sums, in the state's order, laid out as a bin record's; a
    // quantity without one is summed in the bins only.
    double whole[kCorrelation] = {};
    bool kept[kCorrelation] = {};
    whole[kCount] = measured;
    whole[kCorrCount] = static_cast<double>(t.correlated_);
    whole[kStaggeredCount] = t.staggered_ ? measured : 0.0;
    for (const BinEntry entry : {kAbsM, kM, kM2, kM4, kEnergy, kEnergy2, kStructure}) {
        whole[entry] = r.get<double>();
        kept[entry] = true;
    }
    for (const BinEntry entry : {kStaggeredAbsM, kStaggeredM2, kStaggeredM4}) {
        whole[entry] = format >= 9 ? r.get<double>() : 0.0;
        kept[entry] = true;
    }
    ByteReader::require(bounds.sums(whole, kept), "the running sums are outside what the measurements can give");
    MeasurementSums &total = t.total_;
    total.abs_m = whole[kAbsM];
    t.m_sum_ = whole[kM];
    total.m2 = whole[kM2];
    total.m4 = whole[kM4];
    total.energy = whole[kEnergy];
    total.energy2 = whole[kEnergy2];
    total.structure_factor = whole[kStructure];
    t.staggered_total_.abs_m = whole[kStaggeredAbsM];
    t.staggered_total_.m2 = whole[kStaggeredM2];
    t.staggered_total_.m4 = whole[kStaggeredM4];
    total.power = r.get_vector<double>(total.power.size());
    ByteReader::require(bounds.power(total.power, t.correlated_), "the summed power spectrum is impossible");

    const std::size_t width = t.bin_record_.size(), stored_width = record_width(s, format);
    const auto records = [&](std::size_t rows) {
        std::vector<double> v = r.get_vector<double>(rows * stored_width);
        return stored_width == width ? v : widened(v, stored_width, width);
    };
    const BinLayout layout = layout_after(t.measured_, s.bins);
    const std::int64_t closed = t.measured_ - layout.open;
    t.bin_record_ = records(1);
    t.bin_power_ = r.get_vector<double>(t.bin_power_.size());
    const std::int64_t open_correlated = correlated_in(closed, t.measured_, s.correlation_every);
    ByteReader::require(bounds.record(t.bin_record_.data(), width, layout.open, open_correlated, true) &&
                            bounds.power(t.bin_power_, open_correlated),
                        "the open bin's sums are impossible");
    const std::int64_t bin_size = r.get<std::int64_t>();
    const int filled = r.get<int>();
    ByteReader::require(bin_size == layout.bin_size && filled == layout.filled,
                        "the bins do not match the measurement count");
    // Format 4 stored every bin, the empty ones as zeros; 5 the filled ones.
    const std::int64_t rows = format == 4 ? s.bins : filled;
    std::vector<double> data = records(static_cast<std::size_t>(rows));
    for (std::int64_t b = 0; b < rows; ++b) {
        const double *rec = data.data() + static_cast<std::size_t>(b) * width;
        const bool ok = b < filled ? bounds.record(rec, width, bin_size,
                                                   correlated_in(b * bin_size, (b + 1) * bin_size, s.correlation_every),
                                                   false)
                                   : std::all_of(rec, rec + width, [](double x) { return x == 0.0; });
        ByteReader::require(ok, "a bin's sums are impossible");
    }
    data.resize(static_cast<std::size_t>(filled) * width);
    // The run's sums are those of its bins, up to the order of the additions.
    const double nd = std::max(measured, 1.0);
    const auto agrees = [&](const PrimaryQuantity &q) {
        if (!kept[q.entry]) return true;
        double sum = t.bin_record_[q.entry];
        for (int b = 0; b < filled; ++b) sum += data[static_cast<std::size_t>(b) * width + q.entry];
        const Range range = q.range(N, most_e);
        return std::fabs(whole[q.entry] - sum) <= 1e-9 * std::max(std::fabs(range.least), std::fabs(range.most)) * nd;
    };
    ByteReader::require(std::all_of(std::begin(kPrimaryQuantities), std::end(kPrimaryQuantities), agrees),
                        "the running sums differ from the sums of the bins");
    t.series_.restore(bin_size, filled, data);

    const std::size_t points = static_cast<std::size_t>(std::min(t.units_done_, s.equilibration) / t.eq_stride_);
    t.eq_units_ = r.get_vector<std::int64_t>(points);
    t.eq_energy_ = r.get_vector<double>(points);
    t.eq_abs_m_ = r.get_vector<double>(points);
    for (std::size_t k = 0; k < points; ++k) {
        ByteReader::require(t.eq_units_[k] == static_cast<std::int64_t>(k + 1) * t.eq_stride_ &&
                                within(t.eq_energy_[k], -most_e, most_e) &&
                                within(t.eq_abs_m_[k], 0, 1),
                            "the equilibration series is impossible");
    }
    if (format >= 7) {
        const auto changes = r.get<std::int64_t>();
        const auto phase = r.get<std::int8_t>();
        // Each passage takes a measurement in the phase left and one in the phase entered.
        const bool known = changes != PhaseChanges::kUnknown;
        ByteReader::require(phase >= -1 && phase <= 1 && changes >= PhaseChanges::kUnknown &&
                                changes <= std::max<std::int64_t>(t.measured_ - 1, 0) &&
                                (known || phase == 0) && (changes <= 0 || phase != 0) &&
                                (t.measured_ > 0 || (phase == 0 && changes <= 0)),
                            "the count of passages between the phases is impossible");
        t.phases_.restore(changes, phase);
    } else {
        t.phases_.restore(PhaseChanges::kUnknown, 0);
    }
    if (s.series) {
        const auto count = static_cast<std::size_t>(MeasurementSeries::size_after(t.measured_, s.series_limit));
        const std::vector<double> couplings = series_couplings(s);
        const std::size_t columns = couplings.size();
        std::vector<std::int64_t> bonds = r.get_vector<std::int64_t>(count * columns);
        std::vector<std::int64_t> spins = r.get_vector<std::int64_t>(count);
        std::vector<float> sfac = r.get_vector<float>(count);
        const auto sites = static_cast<std::int64_t>(t.N_);
        const std::int64_t most_bonds = series_bonds_per_column(s);
        double e_sum = 0.0, m_sum = 0.0;
        for (std::size_t k = 0; k < count; ++k) {
            double bond_energy = 0.0;
            for (std::size_t c = 0; c < columns; ++c) {
                const std::int64_t b = bonds[k * columns + c];
                ByteReader::require(b >= -most_bonds && b <= most_bonds, "a measurement of the series is impossible");
                bond_energy += couplings[c] * static_cast<double>(b);
            }
            ByteReader::require(spins[k] >= -sites && spins[k] <= sites && (spins[k] + sites) % 2 == 0 &&
                                    within(sfac[k], 0, N),
                                "a measurement of the series is impossible");
            e_sum += bond_energy - (s.h == 0.0 ? 0.0 : s.h * static_cast<double>(spins[k]));
            m_sum += static_cast<double>(spins[k]) / N;
        }
        const std::int64_t stride = MeasurementSeries::stride_after(t.measured_, s.series_limit);
        // A series of every measurement sums to the run's own sums.
        ByteReader::require(stride > 1 || (std::fabs(e_sum - total.energy) <= 1e-9 * most_e * nd &&
                                           std::fabs(m_sum - t.m_sum_) <= 1e-9 * nd),
                            "the series differs from the running sums");
        t.measured_series_.restore(stride, std::move(bonds), std::move(spins), std::move(sfac));
    }
    if (!r.at_end()) ByteReader::corrupt();
    t.eq_units_.reserve(kEquilibrationPoints);
    t.eq_energy_.reserve(kEquilibrationPoints);
    t.eq_abs_m_.reserve(kEquilibrationPoints);
    return run;
}

}  // namespace quenlat
