"""The entropy by thermodynamic integration, against exact enumeration of
small tori: integrated down to low T it must give the ground-state entropy
ln(g) / N from the count g of ground states, which the enumeration finds
independently of any energy curve."""

import functools
import math

import numpy as np
import pytest

from quenlat.analysis.entropy import entropy_by_integration
from quenlat.exact.torus_enumeration import enumerate_torus, ground_states

LOWEST_T = 0.15  # every case's excitations are frozen out below exp(-4 |J| / T) ~ 1e-11
GRID = 1.0 / np.linspace(0.0, 1.0 / LOWEST_T, 81)[1:]  # uniform in beta


@functools.lru_cache(maxsize=None)
def exact_curve(kind, L, J):
    return np.array([enumerate_torus(kind, L, T, J=J).energy for T in GRID])


@pytest.mark.parametrize("kind, L, J", [
    ("triangular", 4, -1.0),        # frustrated: 42 ground states on 16 sites
    ("square", 4, 1.0),             # the two ordered states
    ("square", 4, (-1.0, 0.5)),     # mixed signs, anisotropic: still two
    ("honeycomb", 3, -1.0),         # bipartite antiferromagnet: the two Neel states
])
def test_integrated_down_to_low_T_it_gives_the_ground_state_entropy(kind, L, J):
    curve = entropy_by_integration(GRID, exact_curve(kind, L, J))
    _, g = ground_states(kind, L, J=J)
    sites = enumerate_torus(kind, L, 1.0, J=J).sites
    assert curve.entropy[-1] == pytest.approx(math.log(g) / sites, abs=2e-4)
    # at high T it is ln 2 less the leading beta^2 term, and it never rises as T falls
    assert 0 < math.log(2) - curve.entropy[0] < 0.01
    assert np.all(np.diff(curve.entropy) < 1e-6)


def test_the_order_of_the_temperatures_does_not_matter():
    e = exact_curve("triangular", 4, -1.0)
    shuffled = np.random.default_rng(3).permutation(GRID.size)
    a = entropy_by_integration(GRID, e, errors=np.full(GRID.size, 1e-3))
    b = entropy_by_integration(GRID[shuffled], e[shuffled], errors=np.full(GRID.size, 1e-3))
    np.testing.assert_allclose(b.entropy, a.entropy[shuffled], rtol=0, atol=1e-14)
    np.testing.assert_allclose(b.error, a.error[shuffled], rtol=0, atol=1e-14)
    assert np.array_equal(b.temps, GRID[shuffled])


def test_the_error_is_the_scatter_of_the_result_under_the_energies_errors():
    e = exact_curve("triangular", 4, -1.0)
    sigma = np.random.default_rng(1).uniform(1e-4, 3e-3, GRID.size)
    rng = np.random.default_rng(2)
    draws = np.array([entropy_by_integration(GRID, e + sigma * rng.standard_normal(GRID.size)).entropy
                      for _ in range(400)])
    error = entropy_by_integration(GRID, e, errors=sigma).error
    # the sample sd of 400 Gaussian draws is within 10 % of the truth with > 99.9 % probability
    np.testing.assert_allclose(draws.std(axis=0, ddof=1), error, rtol=0.12)


@pytest.mark.parametrize("temps, energy, errors, message", [
    ([1.0, 2.0], [0.1], None, "two lists of one length"),
    ([1.0, -2.0], [0.1, 0.2], None, "positive and finite"),
    ([1.0, float("inf")], [0.1, 0.2], None, "positive and finite"),
    ([1.0, 1.0], [0.1, 0.2], None, "distinct"),
    ([1.0, 2.0], [0.1, float("nan")], None, "finite"),
    ([1.0, 2.0], [0.1, 0.2], [0.1], "one finite, non-negative value"),
    ([1.0, 2.0], [0.1, 0.2], [0.1, -1.0], "one finite, non-negative value"),
])
def test_unusable_input_is_refused_with_its_reason(temps, energy, errors, message):
    with pytest.raises(ValueError, match=message):
        entropy_by_integration(temps, energy, errors)
