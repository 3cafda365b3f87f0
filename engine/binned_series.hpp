// A fixed number of bins over a series of any length: every bin holds the sums
// of bin_size() consecutive records; when all bins are full, neighbouring
// pairs merge and the bin size doubles, so memory stays bounded however long
// the run is.
#pragma once

#include <cstdint>
#include <vector>

namespace quenlat {

class BinnedSeries {
public:
    // `bins` even and >= 2; each record has `width` entries.
    BinnedSeries(int bins, int width);

    // Adds one closed bin of next_bin_size() records (its entries summed).
    // When every slot is full, the pairs merge first, so a series of up to
    // `bins` records keeps one record per bin; allocates nothing.
    void push(const double *sums);
    std::int64_t next_bin_size() const { return filled_ == bins_ ? 2 * bin_size_ : bin_size_; }

    int bins() const { return bins_; }
    int width() const { return width_; }
    int filled() const { return filled_; }
    std::int64_t bin_size() const { return bin_size_; }
    const double *bin(int b) const { return data_.data() + static_cast<std::size_t>(b) * width_; }

    // Whole state, for saving and restoring a run: the filled bins, row-major.
    const std::vector<double> &data() const { return data_; }
    void restore(std::int64_t bin_size, int filled, const std::vector<double> &data);

private:
    int bins_;
    int width_;
    int filled_ = 0;
    std::int64_t bin_size_ = 1;
    std::vector<double> data_;  // filled x width, row-major
};

}  // namespace quenlat
