"""`quenlat fss`: a coarse pass, one sweep per size around its crossing, and
the table of T_c and the exponents from all sizes reweighted together. Real
processes."""

import hashlib
import json
import subprocess
import sys

import pytest

from pkg_support import needs_engine, needs_mpirun, subprocess_env
from test_cli import assert_one_error, run_cli

pytestmark = needs_engine


def quenlat(args, cwd, timeout=300):
    return subprocess.run([sys.executable, "-m", "quenlat"] + args, cwd=cwd, env=subprocess_env(),
                          capture_output=True, text=True, timeout=timeout)


def test_a_small_study_plans_runs_and_prints_the_table(tmp_path):
    proc = quenlat(["fss", "--L", "4", "6", "8", "--minutes", "0.15", "--output", "study"], tmp_path)
    assert proc.returncode == 0, proc.stderr
    lines = proc.stdout.splitlines()
    assert lines[0].startswith("quenlat fss: L = 4 6 8, 0.15 minutes")
    assert any(line.startswith("coarse pass: U crosses at T* = ") for line in lines)
    head = next(i for i, line in enumerate(lines) if line.startswith("quantity"))
    table = {line.split()[0] + "|" + line.split()[-1]: line for line in lines[head + 1:head + 6]}
    assert set(table) == {"T_c|T_c_from_binder_crossings", "1/nu|inverse_nu", "gamma/nu|gamma_over_nu_peak",
                          "gamma/nu|gamma_over_nu_at_T_ref", "beta/nu|beta_over_nu"}
    assert " 1 " in table["1/nu|inverse_nu"] and " 0.125 " in table["beta/nu|beta_over_nu"]
    study = tmp_path / "study"
    doc = json.loads((study / "fss.json").read_text())
    assert [p["L"] for p in doc["plan"]] == [4, 6, 8]
    for p in doc["plan"]:
        assert len(p["temps"]) >= 5 and p["steps"] >= 200
        sweep = json.loads((study / f"L_{p['L']}" / "results.json").read_text())
        assert sweep["settings"]["sizes"] == [p["L"]] and sweep["settings"]["algorithm"] == "wolff-philox"
        assert sweep["settings"]["temps"] == p["temps"] and sweep["settings"]["series"]
        assert sweep["settings"]["steps"] == p["steps"]  # probed, then grown to what the plan says
    # the temperatures narrow with the size around one crossing
    widths = [p["temps"][-1] - p["temps"][0] for p in doc["plan"]]
    assert widths[0] > widths[1] > widths[2]
    rows = (study / "fss.csv").read_text().splitlines()
    assert rows[0].startswith("kind,quantity,L1,L2,T,T_err") and any(r.startswith("fit,inverse_nu,") for r in rows)
    manifest = json.loads((study / "manifest.json").read_text())
    assert set(manifest["files"]) == {"fss.csv", "fss.json"}
    assert manifest["files"]["fss.csv"]["sha256"] == hashlib.sha256((study / "fss.csv").read_bytes()).hexdigest()
    # analysed again from the stored sweeps: the same table and files, the study's own wall time
    first = {name: (study / name).read_bytes() for name in ("fss.csv", "fss.json")}
    again = quenlat(["fss", "--L", "4", "6", "8", "--output", "study", "--reanalyse"], tmp_path)
    assert again.returncode == 0, again.stderr
    assert [line for line in again.stdout.splitlines() if not line.startswith("files:")] == lines[head:head + 6]
    assert {name: (study / name).read_bytes() for name in first} == first


@pytest.mark.parametrize("words, says", [
    (["--L", "16"], "quenlat fss needs at least two lattice sizes"),
    (["--minutes", "0"], "--minutes must be a positive number"),
    (["--minutes", "nan"], "--minutes must be a positive number"),
    (["--L", "4", "6", "--reanalyse"], "no sweep of L = 4 6 in"),
])
def test_bad_studies_are_refused_in_one_line(tmp_path, words, says):
    proc = quenlat(["fss", *words, "--output", "x"], tmp_path)
    assert proc.returncode == 2
    assert proc.stderr.splitlines() == [f"quenlat: error: {says}" + proc.stderr.split(says, 1)[1].rstrip("\n")]
    assert not (tmp_path / "x").exists()


@needs_mpirun
def test_a_study_under_mpirun_prints_one_table_and_leaves_no_rank_waiting(tmp_path):
    proc = run_cli(["fss", "--L", "4", "6", "--minutes", "0.1", "--output", "study"], tmp_path, mpi=True)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.count("quantity ") == 1 and proc.stdout.count("coarse pass: U crosses") == 1
    assert (tmp_path / "study" / "fss.json").is_file()
    # a second study into the same directory is refused on every rank together, in one line
    proc = run_cli(["fss", "--L", "4", "6", "--minutes", "0.1", "--output", "study"], tmp_path, mpi=True)
    assert_one_error(proc, "--force", status=1)
