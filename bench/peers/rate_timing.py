"""How the peer benchmarks time a block of updates, shared by both sides.

Imports nothing but the standard library, so that the peer's scripts (run
with the peer venv's interpreter) and bench/peer_table.py (run with the
interpreter that has quenlat) time their calls the same way.
"""

from __future__ import annotations

import os
import platform
import statistics
import time


def timed(fn, n: int) -> tuple[float, float, object]:
    """(wall seconds, CPU seconds of this process, result) of fn(n)."""
    c0 = time.process_time()
    t0 = time.perf_counter()
    out = fn(n)
    wall = time.perf_counter() - t0
    return wall, time.process_time() - c0, out


def measure(fn, target_s: float, repeats: int) -> dict:
    """Time fn(n) (one call running n units) at lengths n/3 and n.

    n is set so that the long call takes about target_s; the short and the
    long call are repeated, interleaved. rate is n / the best long time;
    long_rates holds every long call's rate (their spread is the noise of the
    machine), rate_from_slope and fixed_cost_per_call_s the two-length
    estimate, which shows that a call's fixed cost is negligible.
    """
    n = 1
    while True:  # calibrate: grow until a call takes >= 5 % of the target
        wall, _, _ = timed(fn, n)
        if wall >= 0.05 * target_s:
            break
        n *= 4 if wall < 0.01 * target_s else 2
    n_long = max(3, int(n * target_s / wall))
    n_short = max(1, n_long // 3)
    longs, shorts, cpu_ratio, outs = [], [], [], []
    for _ in range(repeats):
        w, c, _ = timed(fn, n_short)
        shorts.append(w)
        w, c, out = timed(fn, n_long)
        longs.append(w)
        cpu_ratio.append(c / w)
        outs.append(out)
    t_long, t_short = min(longs), min(shorts)
    slope_rate = (n_long - n_short) / (t_long - t_short) if t_long > t_short else float("nan")
    fixed_s = t_long - n_long / slope_rate if slope_rate == slope_rate else float("nan")
    return {
        "rate": n_long / t_long,
        "long_rates": [n_long / w for w in longs],
        "n_long": n_long,
        "n_short": n_short,
        "best_long_s": t_long,
        "median_long_s": statistics.median(longs),
        "best_short_s": t_short,
        "rate_from_slope": slope_rate,
        "fixed_cost_per_call_s": fixed_s,
        "cpu_over_wall": statistics.median(cpu_ratio),
        "outs": outs,
    }


def machine() -> dict:
    """What the rates were measured on."""
    return {
        "python": platform.python_version(),
        "cpu_count": os.cpu_count(),
        "processor": platform.processor() or platform.machine(),
    }
