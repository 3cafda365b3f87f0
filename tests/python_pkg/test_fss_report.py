"""The finite-size part of a sweep's output: fss.csv, fss.png and the
summary lines with two or more sizes, none with one, and `quenlat report`
rebuilding fss.csv from the stored time series."""

import csv
import subprocess
import sys

import pytest

from pkg_support import needs_engine, subprocess_env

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
    assert "finite-size analysis: needs at least two lattice sizes" in proc.stdout
    assert not (out / "fss.csv").exists()
