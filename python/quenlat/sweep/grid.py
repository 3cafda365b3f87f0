"""Temperature grids given on the command line.

A grid is a comma-separated list of items; each item is either a single
temperature ("2.269") or an inclusive range "start:stop:count" with count
evenly spaced points from start to stop ("1.5:3.0:16" gives 1.5, 1.6, ...,
3.0).  Items may be mixed: "1.5:2.0:6,2.27,2.5:3.0:3".  Every temperature
must be a finite positive number and no temperature may appear twice.
"""

from __future__ import annotations

import math
from typing import List, Sequence

from .engine import temperature_label
from .errors import GridError

__all__ = ["GridError", "parse_temperatures", "t_label", "check_label_collisions"]

MAX_POINTS = 100_000


def _number(text: str, item: str) -> float:
    try:
        value = float(text)
    except ValueError:
        raise GridError(f"'{text}' in '{item}' is not a number") from None
    if not math.isfinite(value):
        raise GridError(f"temperature '{text}' in '{item}' is not finite")
    return value


def _range(item: str) -> List[float]:
    parts = item.split(":")
    if len(parts) != 3:
        raise GridError(f"range '{item}' must have the form start:stop:count")
    start = _number(parts[0].strip(), item)
    stop = _number(parts[1].strip(), item)
    count_text = parts[2].strip()
    try:
        count = int(count_text)
    except ValueError:
        raise GridError(f"count '{count_text}' in '{item}' is not a whole number") from None
    if count < 1:
        raise GridError(f"count in '{item}' must be at least 1")
    if count > MAX_POINTS:
        raise GridError(f"count in '{item}' is larger than {MAX_POINTS}")
    if count == 1:
        if start != stop:
            raise GridError(f"range '{item}' has one point but start != stop")
        return [start]
    if start == stop:
        raise GridError(f"range '{item}' has start == stop but {count} points")
    step = (stop - start) / (count - 1)
    # Round away the last-bit noise of start + i*step (1.9000000000000001 -> 1.9);
    # the change is below 1e-12 relative.
    values = [float(f"{start + i * step:.12g}") for i in range(count - 1)]
    values.append(stop)  # exact end point
    return values


def parse_temperatures(text: str) -> List[float]:
    """Parse a temperature grid; raise GridError with a readable message."""
    if text is None or not text.strip():
        raise GridError("temperature grid is empty")
    temps: List[float] = []
    for raw in text.split(","):
        item = raw.strip()
        if not item:
            raise GridError(f"empty item in temperature grid '{text}'")
        if ":" in item:
            temps.extend(_range(item))
        else:
            temps.append(_number(item, item))
    for t in temps:
        if t <= 0.0:
            raise GridError(f"temperatures must be positive, got {t:g}")
    seen = set()
    for t in temps:
        if t in seen:
            raise GridError(f"temperature {t:g} appears more than once")
        seen.add(t)
    if len(temps) > MAX_POINTS:
        raise GridError(f"more than {MAX_POINTS} temperatures")
    return temps


def t_label(T: float) -> str:
    """Directory label of a temperature: the engine's T_<label> name."""
    return temperature_label(T)


def check_label_collisions(temps: Sequence[float]) -> None:
    """Snapshots are filed under T_<three decimals>; two temperatures must not share one."""
    owner = {}
    for t in temps:
        label = t_label(t)
        if label in owner:
            raise GridError(
                f"temperatures {owner[label]!r} and {t!r} both round to {label}; "
                "snapshot directories would collide (use coarser spacing or --no-snapshots)"
            )
        owner[label] = t
