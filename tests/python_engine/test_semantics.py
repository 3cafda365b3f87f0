"""What the settings mean: when measurements and their Fourier part are
taken, how bins fill and merge, the Wolff step size, the refusals, and the
same trajectory as _quenlat for Metropolis and Wolff."""

import math

import numpy as np
import pytest

from conftest import ALGORITHMS, engine


@pytest.mark.parametrize("algorithm", ALGORITHMS)
def test_counts_and_correlation_bins(algorithm):
    run = engine.Run(algorithm, 6, 2.5, seed=3, measurements=64, equilibration=5,
                     measure_every=3, correlation_every=4, bins=64)
    assert run.units_total == 5 + 64 * 3 and not run.done
    run.advance()
    r = run.results()
    assert run.done and run.measurements_done == 64 == r["measurements"]
    assert r["correlation_measurements"] == 16
    assert r["bin_size"] == 1 and len(r["bin_energy"]) == 64
    taken = np.arange(64) % 4 == 0
    assert (r["bin_correlation_measurements"] == taken).all()
    assert np.isnan(r["bin_correlation_function"][~taken]).all()
    assert np.isnan(r["bin_structure_factor"][~taken]).all()
    assert np.isfinite(r["bin_correlation_function"][taken]).all()
    assert r["bin_correlation_function"].shape == (64, 4)
    assert r["correlation_function"].shape == (4,)
    assert np.isfinite(r["correlation_length"])


def test_bins_merge_pairwise():
    run = engine.Run("checkerboard", 6, 2.5, seed=3, measurements=300, correlation_every=7, bins=8)
    run.advance()
    r = run.results()
    # 300 measurements in 8 slots: 8 bins of 1, 2, ..., 32; the 44 after the
    # first 256 are an incomplete bin of 64, not reported.
    assert r["bin_size"] == 32 and len(r["bin_energy"]) == 8
    # Bin means are the means over consecutive measurements: their mean is
    # the mean of the first 256 measurements, every 7th of them with S(k).
    assert r["bin_correlation_measurements"].sum() == len(range(0, 256, 7))
    full = engine.Run("checkerboard", 6, 2.5, seed=3, measurements=256, correlation_every=7, bins=512)
    full.advance()
    f = full.results()
    assert f["bin_size"] == 1
    assert np.allclose(r["bin_energy"], f["bin_energy"].reshape(8, 32).mean(axis=1), rtol=0, atol=1e-9)
    assert np.allclose(r["bin_m2"], f["bin_m2"].reshape(8, 32).mean(axis=1), rtol=0, atol=1e-12)


@pytest.mark.parametrize("algorithm", ALGORITHMS)
def test_measure_every_measures_every_kth_unit(algorithm):
    # Measuring draws nothing, so measuring every third sweep sees the states
    # that measuring every sweep sees at sweeps 3, 6, 9, ...
    sparse = engine.Run(algorithm, 8, 2.3, seed=11, measurements=20, equilibration=4,
                        measure_every=3, correlation_every=5)
    dense = engine.Run(algorithm, 8, 2.3, seed=11, measurements=60, equilibration=4, bins=128)
    sparse.advance()
    dense.advance()
    s, d = sparse.results(), dense.results()
    assert np.array_equal(s["bin_energy"], d["bin_energy"][2::3])
    assert np.array_equal(s["bin_abs_m"], d["bin_abs_m"][2::3])


def test_equilibration_series_is_coarse():
    run = engine.Run("checkerboard", 8, 2.0, seed=1, measurements=1, equilibration=1000)
    run.advance()
    r = run.results()
    units = r["equilibration_units"]
    assert len(units) == 62 and (units == 16 * np.arange(1, 63)).all()
    assert r["equilibration_energy"].shape == r["equilibration_abs_m"].shape == (62,)
    assert (r["equilibration_abs_m"] <= 1).all() and (r["equilibration_energy"] >= -128).all()
    short = engine.Run("metropolis", 8, 2.0, seed=1, measurements=1, equilibration=5)
    short.advance()
    assert list(short.results()["equilibration_units"]) == [1, 2, 3, 4, 5]


@pytest.mark.parametrize("T, low, high", [(1.5, 1, 1), (2.5, 2, 200), (5.0, 100, 1024)])
def test_wolff_auto_step_flips_about_n_spins(T, low, high):
    run = engine.Run("wolff", 32, T, seed=5, measurements=10)
    run.advance(0)
    r = run.results()
    mean = r["warmup_mean_cluster"]
    assert 1 <= mean <= 1024
    assert run.clusters_per_step == r["clusters_per_step"] == max(1, round(1024 / mean))
    assert low <= run.clusters_per_step <= high
    fixed = engine.Run("wolff", 32, T, seed=5, measurements=10, clusters_per_step=3)
    fixed.advance(0)
    assert fixed.clusters_per_step == 3


@pytest.mark.parametrize("kwargs, match", [
    (dict(algorithm="heatbath"), "algorithm must be"),
    (dict(L=1), "L must be between 2 and 23170"),
    (dict(L=23171), "L must be between"),
    (dict(algorithm="checkerboard", L=7), "L must be even"),
    (dict(algorithm="multispin", L=9), "L must be even for the multispin algorithm"),
    (dict(T=0.0), "T must be a positive"),
    (dict(T=float("nan")), "T must be a positive"),
    (dict(seed=-1), r"seed must be in \[0, 2\*\*32\)"),
    (dict(seed=2**32), "seed must be in"),
    (dict(measurements=-1), "measurements must be >= 0"),
    (dict(equilibration=-2), "equilibration must be >= 0"),
    (dict(measure_every=0), "measure_every must be >= 1"),
    (dict(correlation_every=0), "correlation_every must be >= 1"),
    (dict(bins=7), "bins must be an even number"),
    (dict(algorithm="wolff", clusters_per_step=0), "clusters_per_step must be 'auto' or an integer"),
    (dict(algorithm="wolff", clusters_per_step="many"), "clusters_per_step must be 'auto'"),
    (dict(algorithm="wolff", warmup_clusters=0), "warmup_clusters must be >= 1 when"),
    (dict(clusters_per_step=4), "applies to the wolff and wolff-philox algorithms only"),
])
def test_bad_settings_raise_value_error(kwargs, match):
    settings = dict(algorithm="metropolis", L=8, T=2.0, seed=1, measurements=10)
    settings.update(kwargs)
    with pytest.raises(ValueError, match=match):
        engine.Run(**settings)


def test_bad_advance():
    run = engine.Run("metropolis", 4, 2.0, seed=1, measurements=3)
    with pytest.raises(ValueError, match="max_units must be >= 0"):
        run.advance(-1)
    assert run.advance(10**12) == 3 and run.advance() == 0


def test_module_constants():
    assert engine.MAX_L == 23170
    assert engine.SEED_SPACE == 2**32
    assert engine.WOLFF_WARMUP_DEFAULT == 200
    assert engine.temperature_label(2.269185) == "2.269"
    assert engine.temperature_label(3.0) == "3.000"
    assert engine.openmp_threads() >= 1


def test_cost_estimate_grows_with_the_work():
    small = engine.Run("metropolis", 16, 2.0, seed=1, measurements=100)
    large = engine.Run("metropolis", 16, 2.0, seed=1, measurements=1000)
    cheap = engine.Run("metropolis", 16, 2.0, seed=1, measurements=1000, correlation_every=100)
    assert 0 < small.cost_estimate < large.cost_estimate
    assert 0 < cheap.cost_estimate < large.cost_estimate


def quenlat_sweep(tmp_path, T, L, seed, N_steps, equ_N, use_wolff):
    pytest.importorskip("mpi4py")
    from mpi4py import MPI  # noqa: F401  (the sweep needs MPI up)
    import _quenlat

    (result,) = _quenlat.run_parallel_metropolis(
        temps=[T], L=L, N_steps=N_steps, equ_N=equ_N, snapshot_interval=0, seed_base=seed,
        output_dir=str(tmp_path), use_wolff=use_wolff, save_all_configs=False)
    return result


@pytest.mark.parametrize("algorithm", ["metropolis", "wolff"])
def test_same_trajectory_as_quenlat(algorithm, tmp_path):
    # _quenlat runs Ising2D::do_step_metropolis / do_step_wolff with seed
    # seed_base + position; the engine draws from the same stream.
    L, T, seed, steps = 12, 2.35, 4321, 400
    wolff = algorithm == "wolff"
    ref = quenlat_sweep(tmp_path, T, L, seed, steps, 0 if wolff else 30 * L * L, wolff)
    extra = dict(clusters_per_step=1) if wolff else dict(equilibration=30)
    run = engine.Run(algorithm, L, T, seed, steps, **extra)
    for n in (1, 17, 100, 1000):
        run.advance(n)
    r = run.results()
    # Built from integers in the same order: the same bits.
    for key in ("mean_mag", "mean_ene", "binder", "susceptibility", "specific_heat"):
        assert r[key] == ref[key], key
    assert r["correlation_length"] == pytest.approx(ref["correlation_length"], rel=1e-12)
    assert np.allclose(r["correlation_function"], ref["correlation_function"], rtol=1e-12, atol=1e-14)
