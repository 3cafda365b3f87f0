"""Reads value(error) text back into numbers, independently of how it was written,
for the tests of the notation and of the tables that print it."""

import re

_FORM = re.compile(r"(-?\d+(?:\.(\d+))?)\((\d+(?:\.\d+)?)\)(?:e([+-]\d+))?")


def read_value_error(text):
    """(value, error, unit of the value's last digit) of '1.4510(30)', '12.3(1.5)', '1.2(3)e+5'."""
    m = _FORM.fullmatch(text)
    assert m, f"not value(error): {text!r}"
    places = len(m.group(2) or "")
    unit = 10.0 ** -places
    err_text = m.group(3)
    # an error with a point, or a value without one, is written out; else in units of the last digit
    error = float(err_text) if ("." in err_text or places == 0) else int(err_text) * unit
    scale = 10.0 ** int(m.group(4) or 0)
    return float(m.group(1)) * scale, error * scale, unit * scale
