"""A value with its error in the value(error) notation of physics papers."""

from __future__ import annotations

import math
from decimal import ROUND_HALF_UP, Decimal
from typing import Optional

__all__ = ["value_error"]

_PLAIN = ".6g"
"""A value whose error gives no decimal place to round to."""


def _plain(value: float) -> str:
    return format(value, _PLAIN)


def value_error(value: Optional[float], error: Optional[float]) -> str:
    """value with its error, as value(error).

    The error is rounded to two significant digits and the value to the same
    decimal place.  In parentheses the error counts units of the value's last
    digit while it is below 1, and is written out with its decimal point when
    it is 1 or more:

        -1.45101 +- 0.00296    -> -1.4510(30)
        0.6665   +- 0.00001    -> 0.666500(10)
        12.34    +- 1.46       -> 12.3(1.5)
        1234.4   +- 56.3       -> 1234(56)
        12345    +- 563        -> 12350(560)

    Where the larger of |value| and error is 1e6 or more, or below 1e-4,
    value and error share a power of ten: 1.2300(45)e+12, 3.40(12)e-7.

    Without an error to round to, the value is given to six significant
    digits: 2.5(0) for an error of exactly 0 (the measurements did not vary),
    2.5(?) for an unknown error (None, NaN or negative), 2.5(inf) for an
    infinite one.  A missing value (None, NaN) is "-"; an infinite value is
    "inf" or "-inf".
    """
    if value is None or math.isnan(value):
        return "-"
    if math.isinf(value):
        return "inf" if value > 0 else "-inf"
    if error is None or math.isnan(error) or error < 0:
        return f"{_plain(value)}(?)"
    if math.isinf(error):
        return f"{_plain(value)}(inf)"
    if error == 0:
        return f"{_plain(value)}(0)"
    # decimal arithmetic on the shortest repr: the digits rounded are the ones a reader sees
    v, e = Decimal(repr(float(value))), Decimal(repr(float(error)))
    power = max(abs(v), e).adjusted()
    suffix = ""
    if power >= 6 or power <= -5:
        v, e = v.scaleb(-power), e.scaleb(-power)
        suffix = f"e{power:+d}"
    place = e.adjusted() - 1  # the error's second significant digit
    rounded = e.quantize(Decimal(1).scaleb(place), rounding=ROUND_HALF_UP)
    if rounded.adjusted() > e.adjusted():  # 0.0996 -> 0.100: still two digits, one place up
        place += 1
        rounded = e.quantize(Decimal(1).scaleb(place), rounding=ROUND_HALF_UP)
    shown = v.quantize(Decimal(1).scaleb(place), rounding=ROUND_HALF_UP)
    if shown == 0:
        shown = abs(shown)  # no "-0.00"
    if rounded < 1:
        digits = str(int(rounded.scaleb(-place)))
    else:
        digits = f"{rounded:f}"
    return f"{shown:f}({digits}){suffix}"
