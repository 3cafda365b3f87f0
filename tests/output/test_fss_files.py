"""The finite-size part of a sweep's output: fss.csv, fss.png and the
summary lines with two or more sizes, none with one, and `quenlat report`
rebuilding fss.csv from the stored time series."""

import csv
import io
import subprocess
import sys

import numpy as np
import pytest

from fss_curves import GRID, scaling_points
from pkg_support import needs_engine, subprocess_env
from quenlat.analysis import fss
from quenlat.exact.onsager import T_C
from quenlat.output import summary, tables
from quenlat.text.notation import value_error

ARGS = ["--temps", "2.2,2.269185,2.35", "--steps", "600", "--equil-sweeps", "100",
        "--replicas", "1", "--seed", "5"]


def quenlat(args, cwd):
    return subprocess.run([sys.executable, "-m", "quenlat"] + args, cwd=cwd, env=subprocess_env(),
                          capture_output=True, text=True, timeout=180)


@needs_engine
def test_two_sizes_give_crossings_values_at_tc_and_report_rebuilds_them(tmp_path):
    out = tmp_path / "o"
    proc = quenlat(["sweep", "--L", "4", "8"] + ARGS + ["--output", str(out)], tmp_path)
    assert proc.returncode == 0, proc.stderr
    assert "at T_c = 2.269185: U(4)" in proc.stdout
    assert (out / "fss.png").stat().st_size > 0
    rows = list(csv.DictReader(open(out / "fss.csv")))
    assert [(r["quantity"], r["L1"], r["L2"]) for r in rows] == [("binder", "4", "8"),
                                                                 ("xi_over_L", "4", "8")]
    # T_c is on the grid: the values there are the measured ones, with errors.
    assert all(float(r["L1_at_Tc_err"]) > 0 for r in rows)
    first = (out / "fss.csv").read_bytes()
    (out / "fss.csv").unlink()
    proc = quenlat(["report", str(out)], tmp_path)
    assert proc.returncode == 0, proc.stderr
    assert (out / "fss.csv").read_bytes() == first


@needs_engine
def test_one_size_writes_no_finite_size_files(tmp_path):
    out = tmp_path / "o"
    proc = quenlat(["sweep", "--L", "4"] + ARGS + ["--no-plots", "--output", str(out)], tmp_path)
    assert proc.returncode == 0, proc.stderr
    said = [line for line in proc.stdout.splitlines() if "two lattice sizes" in line]
    assert said == ["crossings of U and xi/L: need at least two lattice sizes"]
    assert "crossing" not in proc.stdout.replace(said[0], "")
    assert not (out / "fss.csv").exists()


def test_csv_has_one_row_per_pair_and_quantity():
    pts = scaling_points(sizes=(8, 16, 32), sigma=0.001, seed=5, ts=np.append(GRID, T_C))
    pairs = fss.crossings(pts, n_boot=100)
    pairs.append(fss.find_crossing(scaling_points(b=0.0), 16, 32, n_boot=5))  # no crossing
    at = fss.values_at_tc(pts)
    data = tables.fss_csv_bytes(fss.FiniteSize(pts, pairs, at))
    rows = list(csv.DictReader(io.StringIO(data.decode("utf-8"))))
    assert len(rows) == 5
    assert list(rows[0]) == tables.FSS_COLUMNS
    r = rows[2]  # 16/32 binder
    assert (r["quantity"], r["L1"], r["L2"]) == ("binder", "16", "32")
    assert float(r["T_cross"]) == pairs[2].T and float(r["T_cross_err"]) == pairs[2].error
    u32 = next(a for a in at if a.quantity == "binder" and a.L == 32)
    assert float(r["L2_at_Tc"]) == u32.value and float(r["limit"]) == 0.6106924
    assert float(r["T_c"]) == T_C
    last = rows[-1]
    assert last["T_cross"] == "" and last["T_cross_err"] == "" and "no sign change" in last["reason"]


def test_summary_has_one_line_per_pair_in_value_error_notation():
    pts = scaling_points(sizes=(8, 16, 32), sigma=0.001, seed=5)
    pairs = fss.crossings(pts, n_boot=100)
    lines = summary.finite_size_lines(fss.FiniteSize(pts, pairs, fss.values_at_tc(pts)))
    assert lines[0] == f"crossings of U and xi/L, exact T_c = {T_C:.6f}:"
    assert [line.split(":")[0] for line in lines[1:3]] == ["  L = 8/16", "  L = 16/32"]
    u, xi = pairs[2], pairs[3]  # 16/32
    assert lines[2] == (f"  L = 16/32: U at T = {value_error(u.T, u.error)}, "
                        f"{(u.T - T_C) / u.error:+.1f} sigma; xi/L at T = "
                        f"{value_error(xi.T, xi.error)}, {(xi.T - T_C) / xi.error:+.1f} sigma")
    text = "\n".join(lines)
    assert "+-" not in text and "±" not in text and "grid" not in text
    assert "L -> inf: 0.6106924" in text and "L -> inf: 0.9050488" in text


def test_a_pair_without_crossing_says_why_on_its_line():
    pts = scaling_points(sizes=(16, 32), sigma=0.001, seed=5)
    pairs = [fss.find_crossing(scaling_points(b=0.0), 16, 32, n_boot=5),
             fss.find_crossing(pts, 16, 32, "xi_over_L", n_boot=50)]
    lines = summary.finite_size_lines(fss.FiniteSize(pts, pairs, []))
    assert lines[1].startswith("  L = 16/32: U none (U(32) - U(16) does not fall through zero")
    assert "; xi/L at T = " in lines[1] and len(lines) == 2


def test_plot_writes_a_png(tmp_path):
    pytest.importorskip("matplotlib")
    from quenlat.output.fss_plot import plot_fss

    pts = scaling_points(sizes=(16, 32), sigma=0.001, seed=5)
    path = tmp_path / "fss.tmp"  # a name that says nothing about the format
    plot_fss(pts, fss.crossings(pts, n_boot=50), str(path))
    assert path.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
