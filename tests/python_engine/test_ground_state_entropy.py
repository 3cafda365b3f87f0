"""The engine's energies of the frustrated triangular antiferromagnet,
integrated from high T down to where its excitations freeze out, give the
entropy of its ground states: ln(g) / N with g counted by enumerating the
4 x 4 torus, an oracle that knows nothing of the engine or of the integral."""

import math

import numpy as np
import pytest

import quenlat
from quenlat.analysis.entropy import entropy_by_integration
from quenlat.exact.torus_enumeration import ground_states

engine = pytest.importorskip("quenlat._engine")

LOWEST_T = 0.15
GRID = 1.0 / np.linspace(0.0, 1.0 / LOWEST_T, 81)[1:]  # uniform in beta: the integral's error is ~1e-4 here


def test_the_measured_energy_integrates_to_the_ground_state_entropy():
    # Single spin flips: the ground states are joined by flips that cost
    # nothing, where the clusters of frustrated couplings freeze at low T.
    energy, error = [], []
    for k, T in enumerate(GRID):
        run = engine.Run("metropolis", 4, float(T), 100 + k, 20000, equilibration=500,
                         lattice="triangular", J=-1.0)
        run.advance()
        a = quenlat.analyse(run)
        energy.append(a.mean["energy_per_site"])
        error.append(a.error["energy_per_site"])
    curve = entropy_by_integration(GRID, energy, error)
    e0, g = ground_states("triangular", 4, J=-1.0)
    assert energy[-1] == pytest.approx(e0, abs=1e-3)  # frozen into the ground states
    z = (curve.entropy[-1] - math.log(g) / 16) / math.hypot(curve.error[-1], 1e-4)
    assert abs(z) < 4, (curve.entropy[-1], curve.error[-1], math.log(g) / 16)
