"""The lattice's random stream, configurations and update trajectories, bit for bit.

Every draw the engine makes (initial spins, Metropolis site and acceptance
draws, Wolff seed and bond draws) is reproduced by the pure-Python oracle;
after each operation the configuration and the energy must agree exactly.
"""

from mpi4py import MPI  # noqa: F401
import numpy as np
import pytest

import _quenlat
from oracle_pcg32 import (
    IsingOracle, Pcg32, acceptance_table, distance_bins, lattice_energy, lcg_jump,
    lcg_seed, neighbor_table, pcg32_outputs, random_spins_fast, wolff_p_add)

SEEDS = [0, 1, 12345, 2**32 - 1]
SIDES = [1, 2, 3, 8, 17]


def engine(L, seed):
    lat = _quenlat.Ising2D(L, seed)
    lat.initialize_spins()
    return lat


def oracle(L, seed):
    ref = IsingOracle(L, seed)
    ref.initialize_spins()
    return ref


def assert_same_state(lat, ref):
    assert lat.get_configuration() == ref.spins
    assert lat.compute_energy() == ref.compute_energy()
    assert lat.magnetization() == pytest.approx(ref.magnetization(), abs=1e-15)


# ---------------------------------------------------------------------------
# the oracle itself
# ---------------------------------------------------------------------------

def test_oracle_pcg32_known_answer():
    # published first outputs of pcg32 seeded with 42 on stream 54
    rng = Pcg32(42, (54 << 1) | 1)
    assert [rng.next_u32() for _ in range(6)] == [
        0xA15C02B7, 0x7B47F409, 0xBA1D3330, 0x83D2F293, 0xBFA4784B, 0xCBED606E]


def test_oracle_vectorised_stream_matches_scalar():
    rng = Pcg32(99)
    scalar = [rng.next_u32() for _ in range(3000)]
    out, after = pcg32_outputs(lcg_seed(99), 3000)
    assert [int(x) for x in out] == scalar
    assert after == rng.state == lcg_jump(lcg_seed(99), 3000)


def test_oracle_vectorised_spins_match_scalar():
    a, b = Pcg32(2024), Pcg32(2024)
    scalar = [1 if a.randint(0, 1) else -1 for _ in range(20000)]
    assert random_spins_fast(b, 20000).tolist() == scalar
    assert a.state == b.state


def scripted(outputs):
    rng = Pcg32(0)
    feed = iter(outputs)
    rng.next_u32 = feed.__next__
    return rng, feed


@pytest.mark.parametrize("a,b,outputs,want,left", [
    (0, 1, [0xFFFFFFFE, 0xFFFFFFFF, 0x7FFFFFFF, 9], 1, [9]),  # tail redrawn
    (0, 1, [0x7FFFFFFE, 9], 0, [9]),
    (0, 2, [0xFFFFFFFF, 0x55555555, 9], 1, [9]),
    (0, 0, [0xFFFFFFFF, 0xFFFFFFFE, 9], 0, [9]),
    (0, 15, [0xFFFFFFFF, 0xEFFFFFFF, 9], 15, [9]),
])
def test_oracle_integer_mapping(a, b, outputs, want, left):
    rng, feed = scripted(outputs)
    assert rng.randint(a, b) == want
    assert list(feed) == left


@pytest.mark.parametrize("outputs,want", [
    ([0, 0], 0.0),
    ([1, 0], 2.0 ** -64),
    ([0, 1], 2.0 ** -32),
    ([0xFFFFFFFF, 0xFFFFFFFF], 1.0 - 2.0 ** -53),  # rounds to 1, clamped below
    ([0, 0x80000000], 0.5),
])
def test_oracle_unit_real(outputs, want):
    rng, _ = scripted(outputs)
    assert rng.unit() == want


def test_oracle_distance_counts():
    expected = {1: [1], 2: [1, 3], 3: [1, 8], 4: [1, 8, 6], 5: [1, 8, 12],
                8: [1, 8, 12, 16, 22]}
    for L, counts in expected.items():
        bins = distance_bins(L)
        assert [int((bins == d).sum()) for d in range(L // 2 + 1)] == counts


def test_oracle_neighbour_order():
    nb = neighbor_table(3)
    assert nb[0] == (1, 2, 3, 6)
    assert nb[8] == (6, 7, 2, 5)


@pytest.mark.parametrize("L", [1, 2, 3, 4, 5])
def test_oracle_energy_matches_neighbour_sum(L):
    rng = np.random.default_rng(L)
    nb = neighbor_table(L)
    for _ in range(20):
        s = rng.choice([-1, 1], size=L * L)
        total = sum(s[i] * sum(s[j] for j in nb[i]) for i in range(L * L))
        assert lattice_energy(s, L) == -0.5 * total


def test_oracle_tables():
    assert acceptance_table(2.0) == [1.0, 1.0, 1.0, np.exp(-2.0), np.exp(-4.0)]
    assert acceptance_table(0.0) == [1.0, 1.0, 1.0, 0.0, 0.0]
    assert wolff_p_add(2.0) == 1.0 - np.exp(-1.0)
    assert wolff_p_add(0.0) == 1.0
    assert wolff_p_add(-1.0) < 0.0


# ---------------------------------------------------------------------------
# initial configurations
# ---------------------------------------------------------------------------

@pytest.mark.parametrize("L", SIDES)
@pytest.mark.parametrize("seed", SEEDS)
def test_initial_configuration_matches_stream(L, seed):
    assert_same_state(engine(L, seed), oracle(L, seed))


@pytest.mark.parametrize("seed", [7, 2**32 - 1])
def test_large_lattice_initial_configuration(seed):
    L = 1024
    lat = engine(L, seed)
    got = np.array(lat.get_configuration(), dtype=np.int8)
    want = random_spins_fast(Pcg32(seed), L * L)
    mismatches = int(np.count_nonzero(got != want))
    assert mismatches == 0, f"{mismatches} of {L * L} spins differ"
    assert lat.compute_energy() == lattice_energy(want, L)


def scripted_site_draws(N, outputs):
    rng, _ = scripted(outputs)
    return [rng.randint(0, N - 1) for _ in outputs]


def test_oracle_site_mapping_is_division_not_multiply_shift():
    # For N = 2^20 the division scaling is 4095, not 4096: most outputs map to
    # another site than (r * N) >> 32 would give.
    N = 1 << 20
    rng = np.random.default_rng(5)
    outputs = [int(x) for x in rng.integers(0, 4095 * N, size=200)]
    division = scripted_site_draws(N, outputs)
    assert division == [r // 4095 for r in outputs]
    shifted = [(r * N) >> 32 for r in outputs]
    assert sum(a != b for a, b in zip(division, shifted)) > 150


@pytest.mark.parametrize("L,seed,T,equ_N", [(1024, 3, 2.0, 6000), (1000, 2**32 - 1, 0.5, 4000)])
def test_large_lattice_metropolis_site_draws(L, seed, T, equ_N):
    # Equilibration attempts only (no measurement): every site index comes from
    # the range-N mapping, which on these lattices differs from a
    # multiply-and-shift mapping on most draws.
    lat, ref = engine(L, seed), oracle(L, seed)
    lat.do_step_metropolis(T, 0, equ_N, 1)
    ref.do_step_metropolis(T, 0, equ_N)
    got = np.array(lat.get_configuration(), dtype=np.int8)
    want = np.array(ref.spins, dtype=np.int8)
    assert int(np.count_nonzero(got != want)) == 0
    assert lat.compute_energy() == ref.compute_energy() == ref.energy


def test_large_lattice_wolff_warm_up():
    L, seed, T = 1024, 11, 4.0
    lat, ref = engine(L, seed), oracle(L, seed)
    lat.do_step_wolff(T, 0, 1)
    ref.do_step_wolff(T, 0)
    got = np.array(lat.get_configuration(), dtype=np.int8)
    assert int(np.count_nonzero(got != np.array(ref.spins, dtype=np.int8))) == 0
    assert lat.compute_energy() == ref.compute_energy()


def test_default_seed_is_12345():
    a = _quenlat.Ising2D(8)
    b = _quenlat.Ising2D(8, 12345)
    c = _quenlat.Ising2D(L=8, seed=12345)
    for lat in (a, b, c):
        lat.initialize_spins()
    assert a.get_configuration() == b.get_configuration() == c.get_configuration()
    assert a.get_configuration() == oracle(8, 12345).spins


def test_different_seeds_give_different_streams():
    configs = {tuple(engine(8, seed).get_configuration()) for seed in range(6)}
    assert len(configs) == 6


@pytest.mark.parametrize("L,seed", [(1, 3), (3, 0), (8, 12345), (17, 2**32 - 1)])
def test_second_initialisation_continues_stream(L, seed):
    lat, ref = engine(L, seed), oracle(L, seed)
    first = lat.get_configuration()
    lat.initialize_spins()
    ref.initialize_spins()
    assert_same_state(lat, ref)
    if L >= 3:
        assert lat.get_configuration() != first


def test_two_objects_same_seed_same_configuration():
    a, b = engine(5, 77), engine(5, 77)
    assert a.get_configuration() == b.get_configuration()
    a.initialize_spins()
    b.initialize_spins()
    assert a.get_configuration() == b.get_configuration()


def test_checkerboard_energy_on_two_by_two():
    # find a seed whose first draw is the 2x2 checkerboard and read its energy
    for seed in range(500):
        ref = oracle(2, seed)
        if ref.spins in ([1, -1, -1, 1], [-1, 1, 1, -1]):
            break
    else:
        pytest.fail("no checkerboard seed among 500")
    lat = engine(2, seed)
    assert lat.get_configuration() == ref.spins
    assert lat.compute_energy() == 8.0


def test_compute_neighbors_is_idempotent():
    lat = engine(6, 5)
    before = lat.compute_energy()
    lat.compute_neighbors()
    lat.compute_neighbors()
    assert lat.compute_energy() == before
    assert lat.get_configuration() == oracle(6, 5).spins


@pytest.mark.parametrize("L,seed", [(3, 11), (4, 12), (7, 13), (16, 14)])
def test_energy_is_minus_bond_sum(L, seed):
    lat = engine(L, seed)
    s = np.array(lat.get_configuration()).reshape(L, L)
    bonds = (s * np.roll(s, -1, axis=1)).sum() + (s * np.roll(s, -1, axis=0)).sum()
    assert lat.compute_energy() == -float(bonds)
    assert lat.magnetization() == pytest.approx(s.mean(), abs=1e-15)


# ---------------------------------------------------------------------------
# trajectories
# ---------------------------------------------------------------------------

METROPOLIS_CASES = [
    # L, seed, T, N_steps, equ_N, snapshot_interval
    (1, 3, 1.0, 5, 2, 1),
    (2, 11, 0.7, 6, 3, 1),
    (3, 7, 2.0, 3, 5, 0),
    (4, 0, 2.269, 5, 100, 3),
    (4, 5, 0.0, 3, 50, 1),
    (4, 99, -1.5, 2, 3, 1),
    (5, 2**32 - 1, 1.0, 4, 0, 2),
    (6, 123, 3.5, 3, 36, 1),
    (5, 8, 2, 2, 25, 1),  # an int temperature
    (8, 22, 2.3, 10, 100, 1),
    (12, 23, 1.2, 4, 0, 1),
]


@pytest.mark.parametrize("L,seed,T,N_steps,equ_N,interval", METROPOLIS_CASES)
def test_metropolis_trajectory(L, seed, T, N_steps, equ_N, interval):
    lat, ref = engine(L, seed), oracle(L, seed)
    lat.do_step_metropolis(T, N_steps, equ_N, interval)
    ref.do_step_metropolis(T, N_steps, equ_N)
    assert_same_state(lat, ref)
    assert ref.energy == ref.compute_energy()


def test_metropolis_negative_temperature_flips_every_attempt():
    lat, ref = engine(4, 31), oracle(4, 31)
    start = np.array(lat.get_configuration())
    # equ_N attempts only: every attempt flips, so each site's spin changes
    # sign once per time it was drawn
    rng = Pcg32(0)
    rng.state = ref.rng.state
    counts = np.zeros(16, dtype=int)
    for _ in range(37):
        counts[rng.randint(0, 15)] += 1
        rng.unit()
    lat.do_step_metropolis(-0.5, 0, 37, 1)
    want = start * np.where(counts % 2 == 1, -1, 1)
    assert lat.get_configuration() == want.tolist()


WOLFF_CASES = [
    # L, seed, T, N_steps, snapshot_interval
    (1, 4, 1.0, 3, 1),
    (2, 5, 3.0, 5, 1),
    (3, 7, 2.0, 3, 0),
    (4, 0, 2.269, 10, 2),
    (4, 2, -1.0, 5, 1),
    (4, 3, 0.0, 4, 1),
    (5, 1, 1.2, 5, 1),
    (5, 2**32 - 1, 2.5, 0, 1),  # warm-up clusters only
    (6, 9, 5.0, 3, 1),
    (8, 21, 1.5, 20, 1),   # large clusters, deep stacks
    (10, 24, 2.27, 15, 1),
]


@pytest.mark.parametrize("L,seed,T,N_steps,interval", WOLFF_CASES)
def test_wolff_trajectory(L, seed, T, N_steps, interval):
    lat, ref = engine(L, seed), oracle(L, seed)
    lat.do_step_wolff(T, N_steps, interval)
    ref.do_step_wolff(T, N_steps)
    assert_same_state(lat, ref)


@pytest.mark.parametrize("N_steps", [0, 7, 30])
def test_wolff_negative_temperature_flips_single_sites(N_steps):
    # p_add < 0: every cluster is its seed alone, so each cluster changes the
    # number of sites that differ from the start by exactly one
    lat = engine(4, 8)
    start = np.array(lat.get_configuration())
    lat.do_step_wolff(-2.0, N_steps, 1)
    changed = int(np.count_nonzero(np.array(lat.get_configuration()) != start))
    assert changed % 2 == (200 + N_steps) % 2


def test_runs_continue_one_stream():
    lat, ref = engine(5, 42), oracle(5, 42)
    steps = [
        ("metropolis", (2.1, 3, 10, 1)),
        ("wolff", (1.7, 4, 1)),
        ("metropolis", (3.0, 2, 0, 1)),
        ("init", ()),
        ("wolff", (2.6, 2, 1)),
        ("metropolis", (1.0, 1, 7, 1)),
    ]
    for kind, args in steps:
        if kind == "metropolis":
            lat.do_step_metropolis(*args)
            ref.do_step_metropolis(*args[:3])
        elif kind == "wolff":
            lat.do_step_wolff(*args)
            ref.do_step_wolff(*args[:2])
        else:
            lat.initialize_spins()
            ref.initialize_spins()
        assert_same_state(lat, ref)


def test_metropolis_from_uniform_start_with_neighbours_only():
    # no initialize_spins: all spins +1, the neighbour table built by hand
    lat = _quenlat.Ising2D(4, 6)
    lat.compute_neighbors()
    ref = IsingOracle(4, 6)
    lat.do_step_metropolis(2.5, 3, 4, 1)
    ref.do_step_metropolis(2.5, 3, 4)
    assert lat.get_configuration() == ref.spins
    assert lat.compute_energy() == ref.compute_energy()
