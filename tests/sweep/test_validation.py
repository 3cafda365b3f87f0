"""The validation against exact results: passes for the engine, catches a wrong reference."""

import pytest

import pkg_support  # noqa: F401  (puts the sources first on sys.path)

pytest.importorskip("quenlat._engine", reason="quenlat._engine is not installed")

from quenlat import _engine  # noqa: E402
from quenlat.cli import main  # noqa: E402
from quenlat.sweep import validation  # noqa: E402
from quenlat.sweep.auto_algorithm import CLUSTERS  # noqa: E402

REGISTRY = set(_engine.ALGORITHMS)
IN_A_FIELD = {"energy_per_site", "magnetization", "m2", "specific_heat", "susceptibility",
              "thermodynamic_susceptibility"}


@pytest.fixture(scope="module")
def short_report():
    return validation.run_validation(budget=0.03, seed=2)


def test_short_validation_passes(short_report):
    report = short_report
    text = validation.format_report(report)
    assert report.passed, text
    # without a field: 3 + 3 + 2 temperatures at L = 4, 8, 16; in the fields
    # +0.1 and -1.0: two temperatures each at L = 4, every quantity of IN_A_FIELD
    square = [c for c in report.checks if c.lattice == "square" and c.J == (1.0,)]
    assert len(square) == len(REGISTRY) * (3 * 3 + 3 * 2 + 2 * 2 + 2 * 2 * len(IN_A_FIELD))
    assert {c.algorithm for c in report.checks} == REGISTRY
    # the other lattices and couplings, by every algorithm that runs them and no other
    others = {(c.algorithm, c.lattice, c.J) for c in report.checks} - {(a, "square", (1.0,)) for a in REGISTRY}
    runs = {(a, kind) for a, info in _engine.ALGORITHMS.items() if info["any_couplings"] for kind in info["lattices"]}
    assert {(a, kind) for a, kind, _ in others} == runs
    # but no cluster algorithm where the couplings are frustrated
    assert not any(kind == "triangular" and min(J) < 0 for a, kind, J in others if a in CLUSTERS)
    assert any(kind == "triangular" and min(J) < 0 for _, kind, J in others)
    assert {kind for _, kind, _ in others} == {"square", "triangular", "honeycomb"}
    assert any(j < 0 for _, _, J in others for j in J) and any(len(J) > 1 for _, _, J in others)
    for algorithm in REGISTRY:
        field_checks = [c for c in square if c.algorithm == algorithm and c.h != 0]
        assert {(c.h, c.quantity) for c in field_checks} == {
            (h, q) for h in (0.1, -1.0) for q in IN_A_FIELD}
    # enumeration: the only exact values in a field
    assert all(c.L <= 4 for c in report.checks if c.h != 0)
    assert all(c.h == 0 for c in report.checks if c.L > 4)
    assert text.splitlines()[-1] == "PASS"


def test_each_algorithm_reports_as_it_finishes():
    lines = []
    report = validation.run_validation(budget=0.01, seed=4, algorithms=["metropolis", "multispin"],
                                       progress=lines.append)
    assert [line.split(":")[0] for line in lines] == ["metropolis", "multispin"]
    for line, algorithm in zip(lines, ["metropolis", "multispin"]):
        assert f"{sum(c.algorithm == algorithm for c in report.checks)} checks" in line


def test_report_table_shows_the_field(short_report):
    lines = validation.format_report(short_report).splitlines()
    assert lines[1].split()[:5] == ["algorithm", "L", "T", "h", "quantity"]
    assert lines[1].split()[5:7] == ["lattice", "J"]
    rows = lines[2:2 + len(short_report.checks)]
    for check, row in zip(short_report.checks, rows):
        algorithm, L, T, h, quantity, lattice, J = row.split()[:7]
        assert (algorithm, int(L), float(T), float(h), quantity) == pytest.approx(
            (check.algorithm, check.L, check.T, check.h, check.quantity), abs=5e-4)
        assert (lattice, tuple(float(j) for j in J.split(","))) == (check.lattice, check.J)


@pytest.mark.parametrize("temperature_scale, field_scale", [
    (1.05, 1.0),   # temperatures five percent off
    (1.0, 1.1),    # fields ten percent off
    (1.0, -1.0),   # the field's sign reversed
])
def test_wrong_reference_fails(temperature_scale, field_scale):
    report = validation.run_validation(budget=0.03, seed=2,
                                       reference_temperature_scale=temperature_scale,
                                       reference_field_scale=field_scale)
    assert not report.passed
    failed = [c for c in report.checks if not c.passed]
    # every algorithm must see it, not just one
    assert {c.algorithm for c in failed} == REGISTRY
    if field_scale != 1.0:
        # a field reference is wrong where there is a field, and only there
        assert all(c.h != 0 for c in failed)
    if field_scale == -1.0:
        # reversing every spin maps h onto -h: of the exact values only <m> changes sign
        assert {(c.algorithm, c.T, c.h, c.quantity) for c in failed} == {
            (c.algorithm, c.T, c.h, "magnetization") for c in report.checks if c.h != 0}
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
