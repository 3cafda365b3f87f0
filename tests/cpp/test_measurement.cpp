// Observables formed from the running sums, with their guards.
#include <gtest/gtest.h>

#include <cmath>

#include "model/ising2d.hpp"

using quenlat::Ising2D;
using quenlat::MeasurementSums;

TEST(Measurement, ZeroMeasurementsGiveNaN) {
    Ising2D m(6, 1);
    m.initialize_spins();
    MeasurementSums sums(6);
    // With no measurements the averages have no value and come out as NaN, whereas the correlation
    // length falls back to 0. The correlation function still gets its full size, 6 / 2 + 1 = 4, so
    // readers can index it as usual.
    m.finalize_observables(sums, 0, 2.0);
    EXPECT_TRUE(std::isnan(m.mean_mag));
    EXPECT_TRUE(std::isnan(m.mean_ene));
    EXPECT_TRUE(std::isnan(m.binder));
    EXPECT_TRUE(std::isnan(m.susceptibility));
    EXPECT_TRUE(std::isnan(m.specific_heat));
    EXPECT_EQ(m.correlation_length, 0.0);
    ASSERT_EQ(m.correlation_function.size(), 4u);
    for (double v : m.correlation_function) EXPECT_TRUE(std::isnan(v));
}

TEST(Measurement, AlignedLatticeHasNoCorrelationLength) {
    Ising2D m(8, 1);
    m.compute_neighbors();
    // A fresh object has its spins all up but its energy at 0, so the energy has to be set by hand
    // before the first measurement.
    m.energy = m.compute_energy();
    MeasurementSums sums(8);
    for (int k = 0; k < 3; ++k) m.accumulate_measurement(sums);
    m.finalize_observables(sums, 3, 1.5);
    EXPECT_EQ(m.mean_mag, 1.0);
    EXPECT_EQ(m.mean_mag2, 1.0);
    EXPECT_EQ(m.mean_ene, -128.0);
    EXPECT_EQ(m.susceptibility, 0.0);
    EXPECT_EQ(m.specific_heat, 0.0);
    EXPECT_DOUBLE_EQ(m.binder, 2.0 / 3.0);
    // The waves cancel over an aligned lattice only up to rounding, so this sum is compared with a
    // small bound and not with 0. The length must still come out as exactly 0 instead of a ratio
    // of rounding errors.
    EXPECT_LT(sums.structure_factor, 1e-12);
    EXPECT_EQ(m.correlation_length, 0.0);
    for (double v : m.correlation_function) EXPECT_NEAR(v, 0.0, 1e-12);
}

TEST(Measurement, HandComputedSums) {
    // Two measurements: aligned (m = 1, E = -32) and checkerboard (m = 0, E = +32).
    Ising2D m(4, 1);
    m.compute_neighbors();
    MeasurementSums sums(4);
    m.energy = m.compute_energy();
    m.accumulate_measurement(sums);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) m.spins[i * 4 + j] = static_cast<std::int8_t>((i + j) % 2 ? -1 : 1);
    // Spins written directly leave the stored energy at -32; without this recount the second
    // measurement would not carry +32.
    m.energy = m.compute_energy();
    m.accumulate_measurement(sums);
    m.finalize_observables(sums, 2, 2.0);
    // |m|, m^2 and m^4 are each 1 for the first measurement and 0 for the second, hence three
    // equal means of 0.5. The energies -32 and +32 average to 0, and their squares to 1024.
    EXPECT_EQ(m.mean_mag, 0.5);
    EXPECT_EQ(m.mean_mag2, 0.5);
    EXPECT_EQ(m.mean_mag4, 0.5);
    EXPECT_EQ(m.mean_ene, 0.0);
    EXPECT_EQ(m.mean_ene2, 1024.0);
    EXPECT_DOUBLE_EQ(m.binder, 1.0 - 0.5 / (3.0 * 0.25));
    // chi uses <|m|>^2: (16 / 2) * (0.5 - 0.25)
    EXPECT_DOUBLE_EQ(m.susceptibility, 2.0);
    // (mean E^2 - squared mean E) / (N * T^2) = (1024 - 0) / (16 * 4) = 16.
    EXPECT_DOUBLE_EQ(m.specific_heat, 1024.0 / (16.0 * 4.0));
    // The checkerboard has no weight at the smallest wave vectors either.
    EXPECT_EQ(m.correlation_length, 0.0);
    // Correlation sums: aligned {1,1,1}, checkerboard {1,0,-1/3}, minus 0.25.
    ASSERT_EQ(m.correlation_function.size(), 3u);
    EXPECT_NEAR(m.correlation_function[0], 1.0 - 0.25, 1e-12);
    EXPECT_NEAR(m.correlation_function[1], 0.5 - 0.25, 1e-12);
    EXPECT_NEAR(m.correlation_function[2], (1.0 - 1.0 / 3.0) / 2.0 - 0.25, 1e-12);
}

TEST(Measurement, CorrelationLengthOfOneFlippedSpin) {
    // One flipped spin in an aligned L = 8 lattice: S(0) = 62^2 / 64 and
    // S(k_min) = 4 / 64, so the guard passes and the length is finite.
    const int L = 8;
    Ising2D m(L, 1);
    m.compute_neighbors();
    m.spins[0] = -1;
    m.energy = m.compute_energy();
    MeasurementSums sums(L);
    m.accumulate_measurement(sums);
    m.finalize_observables(sums, 1, 2.0);
    double A = 0, B = 0, C = 0, D = 0, M = 0;
    // The smallest nonzero wave vector, 2 pi / L. A and B take it along the columns, C and D along
    // the rows, and s_min averages the two directions.
    const double k = 6.283185307179586 / L;
    for (int i = 0; i < L; ++i)
        for (int j = 0; j < L; ++j) {
            const double s = m.spins[i * L + j];
            A += s * std::cos(j * k);
            B += s * std::sin(j * k);
            C += s * std::cos(i * k);
            D += s * std::sin(i * k);
            M += s;
        }
    const double s_min = 0.5 * ((A * A + B * B) + (C * C + D * D)) / 64.0;
    const double q = M * M / 64.0 / s_min - 1.0;
    // The aligned part cancels, leaving only the flipped spin's change of -2, so s_min = 4 / 64 =
    // 0.0625. With M = 62, S(0) = 60.0625, and the ratio 961 minus 1 is 960.
    ASSERT_NEAR(q, 960.0, 1e-9);
    // The second-moment length, sqrt(S(0) / S(k_min) - 1) / (2 sin(pi / L)), is about 30.98 /
    // 0.765 = 40.5 here. It exceeds the side of 8, so the value must not be capped at L.
    EXPECT_NEAR(m.correlation_length, std::sqrt(q) / (2.0 * std::sin(M_PI / L)), 1e-9);
}
