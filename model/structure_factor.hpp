// S(k_min) of a configuration in O(N) from its row and column sums, for a
// measurement without the Fourier transform: the smallest wave vector along
// x only sees the column sums, along y only the row sums. The same quantity
// as Ising2D::structure_factor_min() (up to rounding): (|S(k_x)|^2 +
// |S(k_y)|^2) / (2N), k = 2 pi / L.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace quenlat {

// rows[y] = sum_x s(y, x), cols[x] = sum_y s(y, x) of row-major L x L spins.
inline void sum_rows_and_columns(const std::int8_t *spins, int L, std::int64_t *rows, std::int64_t *cols) {
    std::fill(cols, cols + L, 0);
    for (int y = 0; y < L; ++y) {
        const std::int8_t *row = spins + static_cast<std::size_t>(y) * L;
        std::int64_t sum = 0;
        for (int x = 0; x < L; ++x) {
            sum += row[x];
            cols[x] += row[x];
        }
        rows[y] = sum;
    }
}

class RowColumnStructureFactor {
public:
    explicit RowColumnStructureFactor(int L) : L_(L), cos_(L), sin_(L), rows_(L), cols_(L) {
        const double k = 2.0 * M_PI / static_cast<double>(L);
        for (int x = 0; x < L; ++x) {
            cos_[x] = std::cos(k * x);
            sin_[x] = std::sin(k * x);
        }
    }

    // Of row-major spins +1/-1; allocates nothing.
    double operator()(const std::int8_t *spins) {
        sum_rows_and_columns(spins, L_, rows_.data(), cols_.data());
        return of_sums();
    }

    // The row and column sums of rows() and cols(), filled by the caller:
    // the same bits as operator() on spins of those sums.
    std::int64_t *rows() { return rows_.data(); }
    std::int64_t *cols() { return cols_.data(); }
    double of_sums() const {
        const auto power = [this](const std::vector<std::int64_t> &sums) {
            double re = 0.0, im = 0.0;
            for (int x = 0; x < L_; ++x) {
                re += static_cast<double>(sums[x]) * cos_[x];
                im += static_cast<double>(sums[x]) * sin_[x];
            }
            return re * re + im * im;
        };
        const double n = static_cast<double>(L_) * static_cast<double>(L_);
        return (power(cols_) / n + power(rows_) / n) * 0.5;
    }

private:
    int L_;
    std::vector<double> cos_, sin_;
    std::vector<std::int64_t> rows_, cols_;
};

}  // namespace quenlat
