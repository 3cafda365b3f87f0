"""A run interrupted in slices, pickled, saved and restored in between gives
the same bits as the same run made in one call."""

import os
import pickle

import pytest

from conftest import ALGORITHMS, engine, same_results

# Small, but long enough for the bins to merge (bins=8 < measurements) and
# for slices to fall inside the equilibration, between and on measurements.
SETTINGS = dict(L=8, T=2.4, seed=77, measurements=90, equilibration=13,
                measure_every=2, correlation_every=3, bins=8)
SLICES = [0, 1, 5, 7, 2, 11, 40, 3, 1000]


def whole(algorithm):
    run = engine.Run(algorithm, **SETTINGS)
    assert run.advance() == run.units_total
    return run


@pytest.mark.parametrize("algorithm", ALGORITHMS)
def test_pickled_slices_match_one_call(algorithm):
    reference = whole(algorithm)
    run = engine.Run(algorithm, **SETTINGS)
    for n in SLICES:
        before = run.units_done
        assert run.advance(n) == min(n, run.units_total - before)
        run = pickle.loads(pickle.dumps(run))
    assert run.done and run.units_done == run.units_total
    assert run.to_bytes() == reference.to_bytes()
    assert same_results(run.results(), reference.results())
    assert (run.configuration() == reference.configuration()).all()


@pytest.mark.parametrize("algorithm", ALGORITHMS)
def test_saved_slices_match_one_call(algorithm, tmp_path):
    reference = whole(algorithm)
    path = str(tmp_path / "task.run")
    run = engine.Run(algorithm, **SETTINGS)
    for n in SLICES:
        run.advance(n)
        run.save(path)
        run = engine.Run.load(path)
    assert os.listdir(tmp_path) == ["task.run"]  # the temporary file was renamed
    assert same_results(run.results(), reference.results())


def test_wolff_restored_before_its_warmup_chooses_the_same_clusters():
    settings = dict(SETTINGS, measurements=20)
    reference = engine.Run("wolff", **settings)
    reference.advance()
    run = engine.Run("wolff", **settings)
    assert run.clusters_per_step == "auto"
    run = pickle.loads(pickle.dumps(run))
    run.advance(0)  # the warm-up runs even for no units
    assert isinstance(run.clusters_per_step, int)
    run = pickle.loads(pickle.dumps(run))
    run.advance()
    assert run.clusters_per_step == reference.clusters_per_step
    assert same_results(run.results(), reference.results())


def test_results_midway_do_not_disturb_the_run():
    reference = whole("metropolis")
    run = engine.Run("metropolis", **SETTINGS)
    run.advance(50)
    run.results()
    run.advance()
    assert run.to_bytes() == reference.to_bytes()


def test_bad_state_is_refused(tmp_path):
    data = whole("checkerboard").to_bytes()
    with pytest.raises(ValueError, match="truncated"):
        engine.Run.from_bytes(data[:-3])
    with pytest.raises(ValueError, match="truncated"):
        engine.Run.from_bytes(b"not a run")
    with pytest.raises(OSError, match="cannot read"):
        engine.Run.load(str(tmp_path / "missing"))
    with pytest.raises(OSError, match="cannot write"):
        whole("metropolis").save(str(tmp_path / "no-such-dir" / "x"))


# A state holds little beyond its spins where few bins are filled; a
# bit-packed lattice holds an eighth of a byte per spin.
@pytest.mark.parametrize("algorithm", ALGORITHMS)
@pytest.mark.parametrize("L", [64, 256])
def test_state_with_one_measurement_reads_back(algorithm, L):
    run = engine.Run(algorithm, L, 2.4, seed=3, measurements=1, bins=2)
    run.advance()
    again = engine.Run.from_bytes(run.to_bytes())
    assert again.to_bytes() == run.to_bytes()
    assert same_results(again.results(), run.results())
