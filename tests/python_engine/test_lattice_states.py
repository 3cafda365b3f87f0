"""Runs of every lattice and coupling: cut into slices and pickled between
them they give the bits of a run made in one call, and states whose spins or
totals no run could have reached are refused with one ValueError line."""

import os
import pickle
import struct
import sys

import numpy as np
import pytest

from conftest import engine, same_results

BENCH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench")
sys.path.insert(0, BENCH)
import fuzz_states  # noqa: E402

ALGORITHMS = ["metropolis", "wolff", "swendsen-wang"]
LATTICES = [("triangular", dict(J=[1.0, 0.5, -0.7], h=0.2)), ("honeycomb", dict(J=[-1.0], h=0.0)),
            ("square", dict(J=[1.0, -0.6], h=0.1))]
SETTINGS = dict(L=6, T=2.0, seed=77, measurements=90, equilibration=13, measure_every=2, correlation_every=3,
                bins=8, series=True, series_limit=16)
SLICES = [0, 1, 5, 7, 2, 11, 40, 3, 1000]


def make(algorithm, kind, extra):
    return engine.Run(algorithm, lattice=kind, **SETTINGS, **extra)


@pytest.mark.parametrize("kind, extra", LATTICES)
@pytest.mark.parametrize("algorithm", ALGORITHMS)
def test_pickled_slices_match_one_call(algorithm, kind, extra):
    reference = make(algorithm, kind, extra)
    reference.advance()
    run = make(algorithm, kind, extra)
    for n in SLICES:
        run.advance(n)
        run = pickle.loads(pickle.dumps(run))
    assert run.done
    assert run.to_bytes() == reference.to_bytes()
    assert same_results(run.results(), reference.results())
    assert (run.configuration() == reference.configuration()).all()


def spins_at(run, data):
    """Where the run's saved spins begin in its state: after their count."""
    spins = run.configuration().ravel()
    at = data.find(struct.pack("<Q", spins.size) + spins.astype(np.int8).tobytes())
    assert at > 0
    return at + 8


def damaged(data, at, value, fmt):
    body = bytearray(data[:-4])
    struct.pack_into(fmt, body, at, value)
    return fuzz_states.with_checksum(bytes(body))


@pytest.mark.parametrize("algorithm", ALGORITHMS)
def test_impossible_spins_and_totals_are_refused(algorithm):
    run = make(algorithm, "triangular", dict(J=[1.0, 0.5, -0.7]))
    run.advance()
    data = run.to_bytes()
    at = spins_at(run, data)
    first = struct.unpack_from("<b", data, at)[0]
    with pytest.raises(ValueError, match="^state: .*"):
        engine.Run.from_bytes(damaged(data, at, 3, "<b"))  # no spin at all
    with pytest.raises(ValueError, match="energy does not match the configuration"):
        engine.Run.from_bytes(damaged(data, at, -first, "<b"))  # a spin, but not of these totals
    # the spin sum, just before the spins' count, and the last direction's bond sum before it
    for offset, delta in ((-16, 2), (-24, 4)):
        total = struct.unpack_from("<q", data, at + offset)[0]
        with pytest.raises(ValueError, match="energy does not match the configuration"):
            engine.Run.from_bytes(damaged(data, at + offset, total + delta, "<q"))
    assert engine.Run.from_bytes(data).to_bytes() == data
