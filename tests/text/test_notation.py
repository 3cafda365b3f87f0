"""value(error): a table of cases, and every printed form read back against its numbers."""

import math

import numpy as np
import pytest

import pkg_support  # noqa: F401  (puts the sources first on sys.path)
from notation_reader import read_value_error
from quenlat.text.notation import value_error

NAN, INF = math.nan, math.inf


@pytest.mark.parametrize("value, error, text", [
    (-1.45101, 0.00296, "-1.4510(30)"),
    (0.6665, 0.00001, "0.666500(10)"),
    (0.8753, 0.0034, "0.8753(34)"),
    (2.138297, 0.0949, "2.138(95)"),
    (0.0996, 0.0996, "0.10(10)"),          # the error rounds up to a new decade
    (12.34, 1.46, "12.3(1.5)"),            # errors from 1 to 10 keep their point
    (5.0, 9.96, "5(10)"),
    (1234.4, 56.3, "1234(56)"),
    (12345.0, 563.0, "12350(560)"),
    (-0.00001, 0.5, "0.00(50)"),           # no negative zero
    (-2.5e-7, 1.25e-8, "-2.50(13)e-7"),    # small magnitudes share a power of ten
    (1.23e12, 4.5e9, "1.2300(45)e+12"),    # and so do large ones
    (3.0, 2e12, "0.0(2.0)e+12"),
    (2.5, 0.0, "2.5(0)"),                  # no spread at all
    (1.0 / 3.0, 0.0, "0.333333(0)"),
    (2.5, NAN, "2.5(?)"),
    (2.5, None, "2.5(?)"),
    (2.5, -0.1, "2.5(?)"),
    (2.5, INF, "2.5(inf)"),
    (NAN, 0.1, "-"),
    (None, 0.1, "-"),
    (-INF, 0.1, "-inf"),
])
def test_cases(value, error, text):
    assert value_error(value, error) == text


def test_printed_numbers_are_the_rounded_ones():
    rng = np.random.default_rng(7)
    for _ in range(3000):
        value = float(rng.normal() * 10.0 ** rng.integers(-9, 10))
        error = float(abs(rng.normal()) * 10.0 ** rng.integers(-10, 10)) or 1e-3
        shown, err, last = read_value_error(value_error(value, error))
        # the value to the error's second significant digit, the error to two digits
        unit = 10.0 ** (math.floor(math.log10(err) + 1e-9) - 1)
        assert last <= unit * (1 + 1e-9)  # no digit shown beyond that place
        assert abs(shown - value) <= 0.5 * unit * (1 + 1e-9) + 1e-12 * abs(value)
        assert abs(err - error) <= 0.5 * unit * (1 + 1e-9) + 1e-12 * error
