"""Comparisons of sweep result dictionaries."""

import math

import pytest

RESULT_KEYS = ["T", "L", "mean_mag", "mean_ene", "binder", "susceptibility",
               "specific_heat", "correlation_length", "correlation_function"]


def same_float(a, b):
    """Bit-level agreement of two floats, treating NaN as equal to NaN."""
    if math.isnan(a) or math.isnan(b):
        return math.isnan(a) and math.isnan(b)
    return a == b


def assert_same_result(a, b):
    assert list(a) == list(b)
    for key in a:
        if key == "correlation_function":
            assert len(a[key]) == len(b[key])
            assert all(same_float(x, y) for x, y in zip(a[key], b[key])), key
        elif key == "L":
            assert a[key] == b[key]
        else:
            assert same_float(a[key], b[key]), (key, a[key], b[key])


def assert_close_result(got, want, rel=1e-9, abs_=1e-9):
    """Compare a sweep result with an oracle result (keys of ``want`` only)."""
    for key, value in want.items():
        if key == "correlation_function":
            assert len(got[key]) == len(value)
            for d, (x, y) in enumerate(zip(got[key], value)):
                if math.isnan(y):
                    assert math.isnan(x), (key, d)
                else:
                    assert x == pytest.approx(y, rel=rel, abs=abs_), (key, d)
        elif isinstance(value, float) and math.isnan(value):
            assert math.isnan(got[key]), (key, got[key])
        else:
            assert got[key] == pytest.approx(value, rel=rel, abs=abs_), (key, got[key], value)
