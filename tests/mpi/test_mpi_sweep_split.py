"""How run_parallel_metropolis spreads temperatures over ranks and threads,
seeds each temperature, and what each rank gets back."""

import numpy as np
import pytest

from mpi_harness import block, exact, parse_bar, run_job, sweep_call, BAR_WIDTH

TEMPS = [1.0 + 0.3 * g for g in range(10)]
SEED = 1234
L = 8
N_STEPS = 40
ALGORITHMS = {"metropolis": False, "wolff": True}
# (ranks, OpenMP threads per rank); (1, 1) is the reference.
LAYOUTS = [(1, 1), (1, 2), (2, 1), (3, 2), (3, 4)]


def single_call_index(use_wolff, g):
    """Position, in the reference job, of the call that runs TEMPS[g] alone."""
    return 2 + (len(TEMPS) if use_wolff else 0) + g


@pytest.fixture(scope="module")
def layout_job(module_workdir):
    """The same two sweeps (Metropolis, Wolff) over TEMPS, run once per layout.
    The reference job also runs every temperature alone, at position 0 of a
    one-element temps with the seed that its position in TEMPS gives it."""
    jobs = {}

    def get(ranks, threads):
        if (ranks, threads) not in jobs:
            workdir = module_workdir / ("layout-%dx%d" % (ranks, threads))
            out = workdir / "out"
            calls = [sweep_call(TEMPS, out, L=L, N_steps=N_STEPS, seed_base=SEED, use_wolff=w)
                     for w in (False, True)]
            if (ranks, threads) == (1, 1):
                for w in (False, True):
                    calls += [sweep_call([T], out, L=L, N_steps=N_STEPS, seed_base=SEED + g,
                                         use_wolff=w) for g, T in enumerate(TEMPS)]
            jobs[(ranks, threads)] = run_job(workdir, calls, ranks, threads)
        return jobs[(ranks, threads)]

    return get


@pytest.mark.parametrize("ranks,threads", LAYOUTS)
def test_each_rank_runs_its_contiguous_block(layout_job, ranks, threads):
    job = layout_job(ranks, threads)
    for call in (0, 1):
        for rank in range(ranks):
            assert job.ranks[rank]["size"] == ranks
            got = [d["T"] for d in job.results(rank, call)]
            assert got == [TEMPS[g] for g in block(len(TEMPS), ranks, rank)]


def test_ten_temperatures_on_three_ranks_split_4_3_3(layout_job):
    job = layout_job(3, 2)
    assert [len(job.results(r)) for r in range(3)] == [4, 3, 3]
    assert [d["T"] for d in job.results(0)] == TEMPS[0:4]
    assert [d["T"] for d in job.results(1)] == TEMPS[4:7]
    assert [d["T"] for d in job.results(2)] == TEMPS[7:10]


@pytest.mark.parametrize("algorithm", sorted(ALGORITHMS))
@pytest.mark.parametrize("ranks,threads", LAYOUTS[1:])
def test_results_do_not_depend_on_ranks_or_threads(layout_job, ranks, threads, algorithm):
    call = 1 if ALGORITHMS[algorithm] else 0
    reference = layout_job(1, 1).all_results(call)
    assert len(reference) == len(TEMPS)
    assert exact(layout_job(ranks, threads).all_results(call)) == exact(reference)


@pytest.mark.parametrize("algorithm", sorted(ALGORITHMS))
def test_temperature_is_seeded_by_its_position(layout_job, algorithm):
    use_wolff = ALGORITHMS[algorithm]
    job = layout_job(1, 1)
    sweep = job.results(0, 1 if use_wolff else 0)
    for g in range(len(TEMPS)):
        alone = job.results(0, single_call_index(use_wolff, g))
        assert len(alone) == 1
        assert exact(sweep[g]) == exact(alone[0]), "temperature %d" % g
    # Different seeds give different runs, so the comparison above has teeth.
    assert exact(sweep[3]) != exact(job.results(0, single_call_index(use_wolff, 4))[0])


def test_result_dicts_keys_and_types(layout_job):
    job = layout_job(3, 2)
    keys = ["T", "L", "mean_mag", "mean_ene", "binder", "susceptibility", "specific_heat",
            "correlation_length", "correlation_function"]
    g = 0
    for rank in range(3):
        for d in job.outcome(rank)["results"]:
            assert d["keys"] == keys
            assert d["types"] == {"T": "float", "L": "int", "mean_mag": "float",
                                  "mean_ene": "float", "binder": "float",
                                  "susceptibility": "float", "specific_heat": "float",
                                  "correlation_length": "float",
                                  "correlation_function": "list"}
            assert d["item_types"] == ["float"]
            values = d["values"]
            assert values["T"] == TEMPS[g]  # the input double, not its three-decimal text
            assert values["L"] == L
            assert len(values["correlation_function"]) == L // 2 + 1
            assert 0.0 <= values["mean_mag"] <= 1.0
            assert -2.0 * L * L <= values["mean_ene"] <= 2.0 * L * L
            g += 1
    assert g == len(TEMPS)


def test_exact_input_temperature_is_returned(tmp_path):
    temps = [2.0004, 1.0 / 3.0]
    job = run_job(tmp_path, [sweep_call(temps, tmp_path / "out", N_steps=5)], ranks=2)
    assert [d["T"] for d in job.all_results()] == temps


def test_more_ranks_than_temperatures(tmp_path, layout_job):
    reference = layout_job(1, 1).results(0, 0)
    job = run_job(tmp_path, [sweep_call(TEMPS[:2], tmp_path / "out", L=L, N_steps=N_STEPS,
                                        seed_base=SEED)], ranks=3, threads=2)
    assert [len(job.results(r)) for r in range(3)] == [1, 1, 0]
    assert job.outcome(2) ["results"] == []
    assert exact(job.results(0)[0]) == exact(reference[0])
    assert exact(job.results(1)[0]) == exact(reference[1])
    assert (tmp_path / "out" / ("L_%d" % L)).is_dir()


@pytest.mark.parametrize("ranks", [None, 1, 3], ids=["singleton", "1rank", "3ranks"])
def test_empty_temps(tmp_path, ranks):
    job = run_job(tmp_path, [sweep_call([], tmp_path / "out", L=6, save_all_configs=True),
                             sweep_call([], tmp_path / "out2", L=6)], ranks=ranks, threads=2)
    for call in (0, 1):
        for outcome in job.outcomes(call):
            assert outcome == {"ok": True, "results": [], "seconds": outcome["seconds"]}
    for out in ("out", "out2"):
        base = tmp_path / out / "L_6"
        assert base.is_dir() and list(base.iterdir()) == []
    # Each call draws one full, completed bar.
    drawings = parse_bar(job.stdout)
    assert len(drawings) == 2
    assert all(d.completed and d.filled == BAR_WIDTH for d in drawings)


def test_seed_base_wraps_around(tmp_path):
    top = 2 ** 32 - 1
    out = tmp_path / "out"
    job = run_job(tmp_path, [sweep_call([2.2, 2.4], out, seed_base=top),
                             sweep_call([2.4], out, seed_base=0),
                             sweep_call([2.2], out, seed_base=top)], ranks=2)
    assert [d["T"] for d in job.results(1, 0)] == [2.4]
    assert exact(job.results(1, 0)[0]) == exact(job.results(0, 1)[0])
    assert exact(job.results(0, 0)[0]) == exact(job.results(0, 2)[0])


@pytest.mark.parametrize("algorithm", sorted(ALGORITHMS))
def test_final_configuration_equals_a_lattice_run_directly(tmp_path, algorithm):
    """With a snapshot after every step, the last one is the final
    configuration; a lattice built by hand with seed seed_base + position
    must end in exactly the same one. The seeds straddle 2**32."""
    import _quenlat

    use_wolff = ALGORITHMS[algorithm]
    temps = [1.5, 2.1, 2.4, 3.3]
    seed_base = 2 ** 32 - 2
    n_steps, equ_n = 25, L * L * 10
    out = tmp_path / "out"
    job = run_job(tmp_path, [sweep_call(temps, out, L=L, N_steps=n_steps, equ_N=equ_n,
                                        snapshot_interval=1, seed_base=seed_base,
                                        use_wolff=use_wolff, save_all_configs=True)],
                  ranks=3, threads=2)
    assert len(job.all_results()) == len(temps)
    for g, T in enumerate(temps):
        lattice = _quenlat.Ising2D(L, (seed_base + g) % 2 ** 32)
        lattice.initialize_spins()
        if use_wolff:
            lattice.do_step_wolff(T, n_steps, 1)
        else:
            lattice.do_step_metropolis(T, n_steps, equ_n, 1)
        expected = np.array(lattice.get_configuration(), dtype=np.int32).reshape(L, L)
        last = np.load(out / ("L_%d" % L) / ("T_%.3f" % T) / ("step_%d.npy" % (n_steps - 1)))
        assert np.array_equal(last, expected), "temperature %d" % g
