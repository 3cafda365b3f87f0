"""Fixtures of the quenlat._engine tests.

The module is compiled into the installed package, so these tests import the
installed quenlat (run them with QUENLAT_TEST_INSTALLED=1 from tests/); they
are skipped when quenlat._engine cannot be imported.
"""

import numpy as np
import pytest

engine = pytest.importorskip("quenlat._engine", reason="quenlat._engine is not installed")

from quenlat.sweep.engine import algorithm_names  # noqa: E402

ALGORITHMS = list(algorithm_names())  # the registry: a new algorithm is tested without a word here


def same_results(a, b):
    """True when two results dicts hold the same keys and the same bits."""
    assert a.keys() == b.keys()
    for key in a:
        x, y = a[key], b[key]
        if isinstance(x, np.ndarray):
            assert x.dtype == y.dtype and x.shape == y.shape, key
            assert np.array_equal(x, y, equal_nan=x.dtype.kind == "f"), key
        elif isinstance(x, float) and np.isnan(x):
            assert np.isnan(y), key
        else:
            assert x == y, key
    return True


@pytest.fixture
def Run():
    return engine.Run
