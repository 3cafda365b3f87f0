"""Points in a field whose <m> or its error cannot be trusted, by
quenlat.analyse() and quenlat.sweep(): a lattice ordered against the field,
and a run that saw the passage between the phases too rarely."""

import numpy as np
import pytest

import quenlat
from quenlat.analysis.flags import MIN_PHASE_CHANGES, other_phase_share, short_flags
from quenlat.exact.enumeration import _energy_and_magnetization, enumerate_lattice
from quenlat.sweep.auto_algorithm import choose_algorithm

# L = 64 at T = 1.5 in h = +0.05: a lattice started down stays down (a
# passage would need a wall across the lattice, 128 J), with |m| of the phase
STUCK = dict(L=64, T=1.5, h=0.05, measurements=400, equilibration=50, seed=7)


@pytest.mark.parametrize("algorithm", sorted({choose_algorithm(64, 1.5, 0.05), "multispin",
                                              "multispin-packed", "checkerboard", "metropolis"}))
def test_a_lattice_started_against_the_field_is_metastable(algorithm):
    points = {}
    for start in ("down", "up"):
        run = quenlat.Run(algorithm, start=start, **STUCK)
        run.advance()
        points[start] = quenlat.analyse(run)
    down, up = points["down"], points["up"]
    # each a phase with a tiny error; the field pulls against the one started down
    assert down.mean["magnetization"] < 0 < up.mean["magnetization"]
    assert down.error["magnetization"] < 1e-3 and up.error["magnetization"] < 1e-3
    assert up.mean["magnetization"] + down.mean["magnetization"] > \
        4 * np.hypot(up.error["magnetization"], down.error["magnetization"])
    assert short_flags(down.flags) == "metastable"
    assert down.flags[0].startswith("metastable: <m> = -0.98")
    # the other phase weighs e^-270: no passage is missed, whatever the error
    assert not up.flags


def test_a_run_that_never_left_its_phase_at_L_8_is_flagged():
    """L = 8, T = 1.8, h = 0.05: Metropolis goes over between the phases about
    once in 10^5 sweeps, and the phase against the field weighs 3%: <m> is
    0.90008 (transfer matrix), not the 0.962 of one phase."""
    res = quenlat.sweep(L=8, temps=[1.8], field=0.05, algorithm="metropolis", steps=200000,
                        equil_sweeps=1000, replicas=1, seed=1)
    assert res.run(8, 1.8)["phase_changes"] < MIN_PHASE_CHANGES
    assert res.mean["magnetization"][0, 0] == pytest.approx(0.962, abs=0.002)
    assert short_flags(res.flags[0, 0]) == "tunnel"
    assert res.flagged[0, 0]


@pytest.mark.parametrize("T, h", [(1.2, 0.05), (1.8, 0.05), (2.2, 0.3), (1.5, -0.01), (3.0, 0.1)])
def test_the_share_of_the_other_phase_is_at_least_what_the_flag_says(T, h):
    energy, spins = _energy_and_magnetization(4)
    weight = np.exp(-(energy - h * spins - (energy - h * spins).min()) / T)
    against = spins * np.sign(h) < 0
    exact = (weight[against].sum() + 0.5 * weight[spins == 0].sum()) / weight.sum()
    share = other_phase_share(enumerate_lattice(4, T, h).abs_m, 4, T, h)
    assert share <= exact
    if T < 2.0:  # well ordered: the bound is nearly the share
        assert share > 0.5 * exact
