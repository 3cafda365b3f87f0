"""The validation against exact results: passes for the engine, catches a wrong reference."""

import pytest

import pkg_support  # noqa: F401  (puts the sources first on sys.path)

pytest.importorskip("quenlat._engine", reason="quenlat._engine is not installed")

from quenlat.cli import main  # noqa: E402
from quenlat.sweep import validation  # noqa: E402
from quenlat.sweep.engine import algorithm_names  # noqa: E402


def test_short_validation_passes():
    report = validation.run_validation(budget=0.03, seed=2)
    text = validation.format_report(report)
    assert report.passed, text
    assert len(report.checks) == len(algorithm_names()) * (3 * 3 + 3 * 2 + 2 * 2)
    assert {c.algorithm for c in report.checks} == set(algorithm_names())
    assert text.splitlines()[-1] == "PASS"


def test_reference_at_temperatures_five_percent_off_fails():
    report = validation.run_validation(budget=0.03, seed=2, reference_temperature_scale=1.05)
    assert not report.passed
    # every algorithm must see it, not just one
    for algorithm in algorithm_names():
        assert any(not c.passed for c in report.checks if c.algorithm == algorithm)
    assert validation.format_report(report).splitlines()[-1] == "FAIL"


def test_main_exit_status(capsys):
    assert main(["validate", "--budget", "0.01", "--seed", "3"]) == 0
    assert "PASS" in capsys.readouterr().out


def test_quenlat_validate_command(tmp_path):
    """The command a user runs after installing: a table, PASS, exit 0."""
    import subprocess
    import sys

    from pkg_support import subprocess_env

    proc = subprocess.run([sys.executable, "-m", "quenlat", "validate", "--budget", "0.05"],
                          cwd=tmp_path, env=subprocess_env(), capture_output=True, text=True,
                          timeout=300)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    assert "PASS" in proc.stdout
