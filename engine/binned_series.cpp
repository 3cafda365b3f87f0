#include "binned_series.hpp"

#include <stdexcept>
#include <string>

namespace quenlat {

BinnedSeries::BinnedSeries(int bins, int width) : bins_(bins), width_(width) {
    if (bins < 2 || bins % 2 != 0) {
        throw std::invalid_argument("bins must be an even number >= 2 (e.g. 64); got " + std::to_string(bins));
    }
}

void BinnedSeries::push(const double *sums) {
    const std::size_t w = static_cast<std::size_t>(width_);
    if (filled_ == bins_) {
        // Pair (2b, 2b+1) becomes bin b; b only reads slots at or after its own.
        for (int b = 0; b < bins_ / 2; ++b) {
            const double *a = data_.data() + 2 * b * w;
            const double *c = a + w;
            double *out = data_.data() + b * w;
            for (std::size_t k = 0; k < w; ++k) out[k] = a[k] + c[k];
        }
        filled_ = bins_ / 2;
        data_.resize(static_cast<std::size_t>(filled_) * w);  // keeps the capacity
        bin_size_ *= 2;
    }
    // Rows are added as bins close, so that a run holds only the bins it has
    // filled: the capacity doubles a few times at most and then stays, as
    // the merge above keeps it.
    data_.insert(data_.end(), sums, sums + w);
    ++filled_;
}

void BinnedSeries::restore(std::int64_t bin_size, int filled, const std::vector<double> &data) {
    if (bin_size < 1 || filled < 0 || filled > bins_ ||
        data.size() != static_cast<std::size_t>(filled) * static_cast<std::size_t>(width_)) {
        throw std::invalid_argument("the saved bins do not match the run's bin count and width");
    }
    bin_size_ = bin_size;
    filled_ = filled;
    data_ = data;
}

}  // namespace quenlat
