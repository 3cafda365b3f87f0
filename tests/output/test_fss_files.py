"""The finite-size part of a sweep's output, from the reweighted curves:
fss.csv, fss.png, results.json and the summary lines with two or more sizes;
none with one size or without series; `quenlat report` rebuilding the same
fss.csv from the stored time series. Real processes."""

import csv
import json
import math
import subprocess
import sys

import pytest

from pkg_support import needs_engine, subprocess_env

pytestmark = needs_engine

ARGS = ["--temps", "2.15,2.25,2.35", "--steps", "3000", "--equil-sweeps", "200", "--algorithm",
        "checkerboard", "--replicas", "2", "--seed", "5"]


def quenlat(args, cwd):
    return subprocess.run([sys.executable, "-m", "quenlat"] + args, cwd=cwd, env=subprocess_env(),
                          capture_output=True, text=True, timeout=180)


@pytest.fixture(scope="module")
def three_sizes(tmp_path_factory):
    where = tmp_path_factory.mktemp("fss")
    proc = quenlat(["sweep", "--L", "4", "6", "8"] + ARGS + ["--output", "o"], where)
    assert proc.returncode == 0, proc.stderr
    return where / "o", proc.stdout


def test_the_files_hold_every_crossing_peak_and_fit(three_sizes):
    out, stdout = three_sizes
    rows = list(csv.DictReader(open(out / "fss.csv")))
    kinds = [(r["kind"], r["quantity"], r["L1"], r["L2"]) for r in rows]
    pairs = [("4", "6"), ("4", "8"), ("6", "8")]
    assert [k for k in kinds if k[0] == "crossing"] == [("crossing", q, a, b) for a, b in pairs
                                                         for q in ("binder", "xi_L")]
    assert {(k[1], k[2]) for k in kinds if k[0] == "peak"} == {
        (q, L) for q in ("specific_heat", "susceptibility") for L in ("4", "6", "8")}
    fits = {r["quantity"]: r for r in rows if r["kind"] == "fit"}
    assert {"inverse_nu", "beta_over_nu", "gamma_over_nu_at_T_ref"} <= set(fits)
    assert float(fits["inverse_nu"]["exact"]) == 1.0 and float(fits["inverse_nu"]["value_err"]) > 0
    # three sizes: nothing to leave out, and the sizes fitted are in L1 .. L2
    assert (fits["inverse_nu"]["L1"], fits["inverse_nu"]["L2"], fits["inverse_nu"]["note"]) == ("4", "8", "")
    for r in rows:
        if r["kind"] == "crossing" and r["quantity"] == "binder":
            assert 2.1 < float(r["T"]) < 2.5 and float(r["T_err"]) > 0
    doc = json.loads((out / "results.json").read_text())
    fs = doc["finite_size"]
    assert fs["available"] and len(fs["crossings"]) == 6 and fs["left_out"] == []
    assert doc["checks"]["binder_crossing"]["T_cross"] == pytest.approx(fs["T_ref"]["value"])
    assert (out / "fss.png").stat().st_size > 0
    assert "crossings of U: L = 4/6 at T = " in stdout and "1/nu = " in stdout
    assert "sigma" not in stdout  # the interpolated crossing and its line are gone


def test_report_rebuilds_the_same_fss_csv(three_sizes, tmp_path):
    out, _ = three_sizes
    first = (out / "fss.csv").read_bytes()
    (out / "fss.csv").unlink()
    proc = quenlat(["report", str(out), "--no-plots"], tmp_path)
    assert proc.returncode == 0, proc.stderr
    assert (out / "fss.csv").read_bytes() == first


@pytest.mark.parametrize("sizes, extra, says", [
    (["4"], [], "finite-size analysis: needs at least two lattice sizes"),
    (["4", "6"], ["--no-series"], "finite-size analysis: the runs kept no series of their measurements "
                                  "(run with --series)"),
])
def test_without_two_sizes_or_series_there_is_no_finite_size_analysis(tmp_path, sizes, extra, says):
    out = tmp_path / "o"
    proc = quenlat(["sweep", "--L", *sizes] + ARGS + extra + ["--no-plots", "--output", str(out)], tmp_path)
    assert proc.returncode == 0, proc.stderr
    assert says in proc.stdout.splitlines()
    assert not (out / "fss.csv").exists()
    doc = json.loads((out / "results.json").read_text())
    assert doc["finite_size"]["available"] is False and doc["checks"]["binder_crossing"] is None
    assert not math.isnan(doc["results"][0]["observables"]["binder"]["mean"])


# lattice, couplings, temperatures around its T_c, the exact T_c (apart from the package), U* and xi/L* known
LATTICES = [
    ("square", "1", "2.15,2.25,2.35", 2 / math.log(1 + math.sqrt(2)), True),
    ("triangular", "1", "3.3,3.5,3.7", 4 / math.log(3), False),  # L = 4 and 6 cross near 3.5
    ("honeycomb", "1", "1.45,1.52,1.6", 2 / math.log(2 + math.sqrt(3)), False),
]


@pytest.mark.parametrize("lattice, J, temps, T_c, limits", LATTICES, ids=[c[0] for c in LATTICES])
def test_every_file_compares_with_the_lattices_own_T_c(tmp_path, lattice, J, temps, T_c, limits):
    out = tmp_path / "o"
    proc = quenlat(["sweep", "--L", "4", "6", "--lattice", lattice, "--J", J, "--temps", temps, "--steps", "1000",
                    "--algorithm", "wolff", "--replicas", "2", "--seed", "3", "--output", str(out)], tmp_path)
    assert proc.returncode == 0, proc.stderr
    doc = json.loads((out / "results.json").read_text())
    fs = doc["finite_size"]
    assert fs["available"]
    assert doc["exact_T_c"] == fs["exact_T_c"] == pytest.approx(T_c, rel=1e-13)
    assert doc["checks"]["binder_crossing"]["T_c"] == fs["exact_T_c"]
    exact = {"1/nu": 1.0, "gamma/nu": 1.75, "beta/nu": 0.125, "T_c": fs["exact_T_c"]}
    assert fs["fits"] and all(f["exact"] == exact[f["parameter"]] for f in fs["fits"])
    rows = [r for r in csv.DictReader(open(out / "fss.csv")) if r["kind"] == "at_T_c"]
    assert {(r["quantity"], r["L1"]) for r in rows} == {(q, L) for q in ("binder", "xi_L") for L in ("4", "6")}
    assert all(float(r["T"]) == fs["exact_T_c"] for r in rows)
    named = "" if lattice == "square" else f" of the {lattice} lattice, J = 1"
    assert f"finite-size analysis, reweighted curves (exact T_c{named} = {T_c:.6f}, for comparison):" in proc.stdout
    if limits:  # the square torus's U* = 0.6106924 and xi/L* = 0.9050488
        assert fs["at_T_c"]["binder"]["limit"]["value"] == 0.6106924 and fs["at_T_c_note"] is None
        assert all(float(r["exact"]) in (0.6106924, 0.9050488) for r in rows)
        assert "L -> inf: 0.6106924" in proc.stdout
    else:  # those of another torus are not known: shown without a comparison, which is said
        assert fs["at_T_c"]["binder"]["limit"] is None and f"the {lattice} lattice's" in fs["at_T_c_note"]
        assert all(r["exact"] == "" and "no known infinite-volume value" in r["note"] for r in rows)
        assert "L -> inf: not known here" in proc.stdout and fs["at_T_c_note"] in proc.stdout
