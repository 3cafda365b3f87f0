"""The engine's count of the passages of m between the two phases
(results()["phase_changes"]): that of the full series of measurements, the
same however the run is cut and resumed, and unknown, not 0, for a run
resumed from a state of the format before it."""

import os
import struct
import sys

import numpy as np
import pytest

from conftest import ALGORITHMS, engine, same_results

BENCH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench")
sys.path.insert(0, BENCH)
import fuzz_states  # noqa: E402

# L = 8 at T = 2.1 in a weak field: m goes over between the phases every few
# hundred sweeps, and wanders about 0 on the way
POINT = dict(L=8, T=2.1, h=0.02, equilibration=200)
COUNT_BYTES = 8 + 1  # the count and the phase last entered: the end of a state without the series


def passages(spin_sums, sites):
    """Changes of phase in a series of spin sums, a phase entered where |m| >= PHASE_ENTRY."""
    side = np.sign(spin_sums)[np.abs(spin_sums) >= engine.PHASE_ENTRY * sites]
    return int(np.count_nonzero(side[1:] != side[:-1]))


@pytest.mark.parametrize("algorithm", ALGORITHMS)
def test_the_count_is_that_of_every_measurement(algorithm):
    run = engine.Run(algorithm, seed=4, measurements=20000, series=True, **POINT)
    run.advance()
    r = run.results()
    spins = r["series_spin_sum"]
    assert r["series_stride"] == 1 and len(spins) == 20000
    assert r["phase_changes"] == passages(spins, 64)
    # a passage is a whole one: crossing 0 and turning back is none
    crossings = np.count_nonzero(np.diff(np.sign(spins[spins != 0])))
    assert 0 < r["phase_changes"] < crossings


@pytest.mark.parametrize("algorithm", ["metropolis", "multispin-packed", "wolff"])
def test_a_run_cut_and_resumed_counts_as_one_made_at_once(algorithm):
    whole = engine.Run(algorithm, seed=9, measurements=6000, **POINT)
    whole.advance()
    cut = engine.Run(algorithm, seed=9, measurements=6000, **POINT)
    while not cut.advance(777) == 0:
        cut = engine.Run.from_bytes(cut.to_bytes())
    assert whole.results()["phase_changes"] > 0
    assert same_results(cut.results(), whole.results())


def earlier_format(data: bytes) -> bytes:
    """A state as the format before the count wrote it: without the count, format 6."""
    data = fuzz_states.before_lattices(data)
    at = 8 + struct.unpack_from("<Q", data, 0)[0]
    body = bytearray(data[:-4 - COUNT_BYTES])
    assert struct.unpack_from("<I", body, at)[0] == 7
    struct.pack_into("<I", body, at, 6)
    return fuzz_states.with_checksum(bytes(body))


def test_a_run_resumed_from_the_earlier_format_has_no_count():
    run = engine.Run("metropolis", seed=2, measurements=4000, **POINT)
    run.advance(2000)
    old = engine.Run.from_bytes(earlier_format(run.to_bytes()))
    assert "phase_changes" not in old.results()
    old.advance()
    again = engine.Run.from_bytes(old.to_bytes())  # saved in today's format, still unknown
    assert old.results()["measurements"] == 4000
    assert "phase_changes" not in again.results()
    run.advance()
    assert run.results()["phase_changes"] > 0


@pytest.mark.parametrize("count, phase", [(4000, 1), (3, 0), (-2, 0), (-1, 1), (0, 2)])
def test_an_impossible_count_is_refused(count, phase):
    run = engine.Run("metropolis", seed=2, measurements=4000, **POINT)
    run.advance()
    body = bytearray(run.to_bytes()[:-4])
    struct.pack_into("<qb", body, len(body) - COUNT_BYTES, count, phase)
    with pytest.raises(ValueError, match="the count of passages between the phases is impossible"):
        engine.Run.from_bytes(fuzz_states.with_checksum(bytes(body)))
