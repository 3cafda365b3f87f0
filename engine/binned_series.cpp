#include "binned_series.hpp"

#include <stdexcept>
#include <string>

namespace quenlat {

BinnedSeries::BinnedSeries(int bins, int width) : bins_(bins), width_(width) {
    if (bins < 2 || bins % 2 != 0) {
        throw std::invalid_argument("bins must be an even number >= 2 (e.g. 64); got " + std::to_string(bins));
    }
    data_.assign(static_cast<std::size_t>(bins) * static_cast<std::size_t>(width), 0.0);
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
        for (std::size_t k = static_cast<std::size_t>(bins_ / 2) * w; k < data_.size(); ++k) data_[k] = 0.0;
        filled_ = bins_ / 2;
        bin_size_ *= 2;
    }
    double *slot = data_.data() + static_cast<std::size_t>(filled_) * w;
    for (std::size_t k = 0; k < w; ++k) slot[k] = sums[k];
    ++filled_;
}

void BinnedSeries::restore(std::int64_t bin_size, int filled, const std::vector<double> &data) {
    if (bin_size < 1 || filled < 0 || filled > bins_ || data.size() != data_.size()) {
        throw std::invalid_argument("the saved bins do not match the run's bin count and width");
    }
    bin_size_ = bin_size;
    filled_ = filled;
    data_ = data;
}

}  // namespace quenlat
