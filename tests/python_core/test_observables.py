"""End-of-run observables as the sweep reports them.

Short runs are replayed by the pure-Python oracle, which measures every
configuration by brute force (pair sums over all displacements instead of
FFTs) and applies the finalisation formulas; the reported numbers must agree
to rounding. Edge cases (no measurements, frozen aligned lattices, T = 0)
are checked exactly.
"""

import math

from mpi4py import MPI  # noqa: F401
import numpy as np
import pytest

from oracle_pcg32 import IsingOracle, observables, oracle_run
from quenlat_checks import RESULT_KEYS, assert_close_result, assert_same_result


ORACLE_CASES = [
    # L, temps, N_steps, equ_N, seed_base, use_wolff
    (1, [1.5, 4.0], 20, 3, 5, False),
    (2, [1.0, 2.5], 30, 4, 6, False),
    (3, [2.0, 3.5], 40, 9, 7, False),
    (4, [1.8, 2.3, 3.0], 60, 32, 8, False),
    (5, [2.269, 0.9], 25, 0, 2**32 - 2, False),  # wraps: seeds 2^32-2, 2^32-1
    (8, [2.4], 15, 64, 9, False),
    (1, [2.0], 10, 0, 10, True),
    (2, [1.3, 3.3], 40, 0, 11, True),
    (3, [2.2], 50, 0, 12, True),
    (4, [1.8, 2.3, 3.0], 80, 0, 13, True),
    (5, [2.5, 1.1], 30, 999, 14, True),
    (6, [2.0, 2.6], 25, 0, 15, True),
]


@pytest.mark.parametrize("L,temps,N_steps,equ_N,seed_base,use_wolff", ORACLE_CASES)
def test_observables_match_oracle(sweep, L, temps, N_steps, equ_N, seed_base, use_wolff):
    results = sweep(temps, L, N_steps, equ_N=equ_N, seed_base=seed_base, use_wolff=use_wolff)
    assert len(results) == len(temps)
    for g, (T, got) in enumerate(zip(temps, results)):
        assert list(got) == RESULT_KEYS
        assert got["T"] == T and got["L"] == L
        seed = (seed_base + g) % 2**32
        _, measured = oracle_run(L, seed, T, N_steps, equ_N, use_wolff)
        want = observables(measured, L, T)
        assert_close_result(got, want)


def test_observables_match_oracle_for_negative_and_zero_temperature(sweep):
    # T < 0: every Metropolis attempt flips; T = 0: only non-raising moves.
    # The fluctuation observables divide by T.
    for T, use_wolff in [(-1.0, False), (-2.0, True), (0.0, False)]:
        (got,) = sweep([T], 4, 12, equ_N=5, seed_base=21, use_wolff=use_wolff)
        _, measured = oracle_run(4, 21, T, 12, 5, use_wolff)
        want = observables(measured, 4, T)
        for key in ("mean_mag", "mean_ene", "binder", "correlation_length"):
            assert got[key] == pytest.approx(want[key], rel=1e-9, abs=1e-12), (T, key)
        for key in ("susceptibility", "specific_heat"):
            if math.isnan(want[key]) or math.isinf(want[key]):
                assert got[key] == want[key] or (math.isnan(got[key]) and math.isnan(want[key])), (T, key)
            else:
                assert got[key] == pytest.approx(want[key], rel=1e-9, abs=1e-12), (T, key)


@pytest.mark.parametrize("use_wolff", [False, True])
@pytest.mark.parametrize("L", [1, 2, 4, 5])
def test_no_measurements(sweep, L, use_wolff):
    (r,) = sweep([2.0], L, 0, equ_N=10, use_wolff=use_wolff)
    for key in ("mean_mag", "mean_ene", "binder", "susceptibility", "specific_heat"):
        assert math.isnan(r[key]), key
    assert r["correlation_length"] == 0.0
    assert len(r["correlation_function"]) == L // 2 + 1
    assert all(math.isnan(x) for x in r["correlation_function"])


@pytest.mark.parametrize("L,length", [(1, 1), (2, 2), (3, 2), (4, 3), (5, 3), (8, 5), (9, 5)])
def test_correlation_function_length_and_origin(sweep, L, length):
    for use_wolff in (False, True):
        (r,) = sweep([2.3], L, 20, equ_N=L * L, seed_base=L, use_wolff=use_wolff)
        corr = r["correlation_function"]
        assert len(corr) == length
        # the pair sum at distance zero is exactly one per measurement
        assert corr[0] == pytest.approx(1.0 - r["mean_mag"] ** 2, abs=1e-12)


def find_seed_frozen_aligned(L, T, equ_N, tries=400):
    """A seed whose Metropolis equilibration ends fully aligned (oracle prediction)."""
    for seed in range(tries):
        ref = IsingOracle(L, seed)
        ref.initialize_spins()
        ref.do_step_metropolis(T, 0, equ_N)
        if abs(sum(ref.spins)) == L * L:
            return seed
    pytest.fail("no seed equilibrates to an aligned lattice")


def assert_aligned_result(r):
    assert r["mean_mag"] == 1.0
    assert r["susceptibility"] == 0.0
    assert r["correlation_length"] == 0.0
    assert r["binder"] == pytest.approx(2.0 / 3.0, abs=1e-15)
    assert all(c == pytest.approx(0.0, abs=1e-12) for c in r["correlation_function"])


def test_frozen_aligned_metropolis(sweep):
    L, T, equ_N = 4, 0.01, 4000
    seed = find_seed_frozen_aligned(L, T, equ_N)
    (r,) = sweep([T], L, 200, equ_N=equ_N, seed_base=seed)
    assert_aligned_result(r)
    assert r["mean_ene"] == -2.0 * L * L
    assert r["specific_heat"] == 0.0


@pytest.mark.parametrize("L", [4, 8])
def test_frozen_aligned_wolff(sweep, L):
    # p_add rounds to 1 at this temperature: each warm-up cluster swallows
    # every touching domain, so the lattice is aligned after the warm-up and
    # every later cluster is the whole lattice (m alternates in sign)
    (r,) = sweep([0.01], L, 51, seed_base=3, use_wolff=True)
    assert_aligned_result(r)
    assert r["mean_ene"] == -2.0 * L * L
    assert r["specific_heat"] == 0.0


def test_zero_temperature_wolff_gives_undefined_fluctuations(sweep):
    (r,) = sweep([0.0], 4, 10, seed_base=3, use_wolff=True)
    assert r["mean_mag"] == 1.0
    assert r["mean_ene"] == -32.0
    assert math.isnan(r["susceptibility"])  # N/0 * 0
    assert math.isnan(r["specific_heat"])
    assert r["correlation_length"] == 0.0


@pytest.mark.parametrize("seed,fluctuates", [(17, True), (12, True), (10, False), (13, False)])
def test_zero_temperature_metropolis(sweep, seed, fluctuates):
    # T = 0 on L = 3: the measured series either still moves (the variances
    # are positive and N/T makes them infinite) or has frozen aligned before
    # the first measurement (0 * inf is NaN)
    _, measured = oracle_run(3, seed, 0.0, 30, 0, False)
    m = np.array([c.sum() for c, _ in measured]) / 9
    E = np.array([e for _, e in measured])
    var_m = (m ** 2).mean() - np.abs(m).mean() ** 2
    assert (var_m > 1e-12 and E.var() > 0) == fluctuates  # premise, from the oracle
    (r,) = sweep([0.0], 3, 30, equ_N=0, seed_base=seed)
    assert r["mean_mag"] == pytest.approx(np.abs(m).mean(), rel=1e-12)
    assert r["mean_ene"] == pytest.approx(E.mean(), rel=1e-12)
    if fluctuates:
        assert r["susceptibility"] == math.inf
        assert r["specific_heat"] == math.inf
    else:
        assert math.isnan(r["susceptibility"])
        assert math.isnan(r["specific_heat"])


@pytest.mark.parametrize("use_wolff", [False, True])
def test_same_arguments_same_results(sweep, use_wolff):
    args = dict(temps=[1.5, 2.3, 3.1], L=6, N_steps=40, equ_N=36, seed_base=99,
                use_wolff=use_wolff)
    first = sweep(**args)
    second = sweep(**args)
    for a, b in zip(first, second):
        assert_same_result(a, b)


@pytest.mark.parametrize("use_wolff", [False, True])
@pytest.mark.parametrize("seed_base,g", [(100, 3), (0, 1), (2**32 - 1, 1), (2**32 - 3, 4)])
def test_seed_follows_position(sweep, use_wolff, seed_base, g):
    temps = [2.1, 2.2, 2.3, 2.4, 2.5]
    results = sweep(temps, 5, 20, equ_N=10, seed_base=seed_base, use_wolff=use_wolff)
    (alone,) = sweep([temps[g]], 5, 20, equ_N=10, seed_base=(seed_base + g) % 2**32,
                     use_wolff=use_wolff)
    assert_same_result(results[g], alone)


def test_positions_get_distinct_seeds(sweep):
    results = sweep([2.3] * 4, 6, 30, equ_N=0, seed_base=5)
    assert len({r["mean_ene"] for r in results}) == 4


def test_wolff_ignores_equilibration_count(sweep):
    a = sweep([2.3, 1.9], 5, 25, equ_N=0, seed_base=8, use_wolff=True)
    b = sweep([2.3, 1.9], 5, 25, equ_N=12345, seed_base=8, use_wolff=True)
    for x, y in zip(a, b):
        assert_same_result(x, y)


def test_metropolis_equilibration_counts_single_attempts(sweep):
    # equ_N = N is exactly one sweep: equal to one extra measured sweep in the oracle
    (r,) = sweep([2.0], 4, 5, equ_N=16, seed_base=31)
    ref, _ = oracle_run(4, 31, 2.0, 0, 16 + 16 * 5, False)
    _, measured = oracle_run(4, 31, 2.0, 5, 16, False)
    assert np.array_equal(measured[-1][0], ref.configuration())
    assert_close_result(r, observables(measured, 4, 2.0))


def test_empty_temperature_list(sweep, tmp_path):
    out = tmp_path / "empty"
    assert sweep([], 7, 10, output_dir=str(out)) == []
    assert (out / "L_7").is_dir()
