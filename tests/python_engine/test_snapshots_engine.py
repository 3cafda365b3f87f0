"""Snapshots of a run: which measurements write one, the NPY content, and
that a resumed run writes the same files as an uninterrupted one."""

import pickle

import numpy as np
import pytest

from conftest import ALGORITHMS, engine


@pytest.mark.parametrize("algorithm", ALGORITHMS)
def test_snapshots_at_every_interval_hold_the_configuration(tmp_path, algorithm):
    run = engine.Run(algorithm, 8, 2.4, 5, 10, equilibration=3, snapshot_dir=str(tmp_path / "s"),
                     snapshot_interval=3)
    run.advance()
    names = sorted(p.name for p in (tmp_path / "s").iterdir())
    assert names == ["step_0.npy", "step_3.npy", "step_6.npy", "step_9.npy"]
    last = np.load(tmp_path / "s" / "step_9.npy")
    assert last.dtype == np.int32 and last.shape == (8, 8)
    assert np.array_equal(last.ravel(), np.asarray(run.configuration()).ravel())


@pytest.mark.parametrize("algorithm", ALGORITHMS)
def test_a_resumed_run_writes_the_same_snapshots(tmp_path, algorithm):
    whole = engine.Run(algorithm, 8, 2.3, 9, 12, snapshot_dir=str(tmp_path / "a"), snapshot_interval=2)
    whole.advance()
    parts = engine.Run(algorithm, 8, 2.3, 9, 12, snapshot_dir=str(tmp_path / "b"), snapshot_interval=2)
    parts.advance(5)
    parts = pickle.loads(pickle.dumps(parts))
    parts.advance()
    a = sorted((tmp_path / "a").iterdir())
    b = sorted((tmp_path / "b").iterdir())
    assert [p.name for p in a] == [p.name for p in b]
    assert all(x.read_bytes() == y.read_bytes() for x, y in zip(a, b))


def test_bad_snapshot_settings_are_value_errors(tmp_path):
    with pytest.raises(ValueError, match="snapshot_interval"):
        engine.Run("metropolis", 8, 2.3, 1, 4, snapshot_dir=str(tmp_path), snapshot_interval=0)
    with pytest.raises(ValueError, match="NUL"):
        engine.Run("metropolis", 8, 2.3, 1, 4, snapshot_dir="a\0b")
