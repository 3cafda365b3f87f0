"""What a sweep writes to a log: run in real processes with standard output
to a file, as a batch job is."""

import re

import pytest

from pkg_support import needs_engine
from test_cli import run_cli

pytestmark = needs_engine

SWEEP = ["sweep", "--L", "6", "8", "--temps", "2.0:2.6:8", "--steps", "20000", "--equil-sweeps", "100",
         "--replicas", "2", "--no-plots"]
STAMP = r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d"
PROGRESS = re.compile(STAMP + r" progress +(\d+\.\d)%, (\d+) of 32 tasks done, elapsed \d\dm:\d\ds, "
                      r"ETA (\d\dm:\d\ds|unknown)$")


def test_a_log_holds_a_banner_plain_progress_lines_and_the_summary(tmp_path):
    proc = run_cli(SWEEP + ["--output", str(tmp_path / "out")], tmp_path)
    assert proc.returncode == 0, proc.stderr
    log = proc.stdout
    assert "\r" not in log and "\x1b" not in log
    lines = log.splitlines()
    assert re.match(r"quenlat \S+ sweep, started " + STAMP + "$", lines[0]), lines[:3]
    assert "L = 6, 8" in lines[1] and "8 temperatures" in lines[1] and "2 replicas" in lines[1]
    assert str(tmp_path / "out") in lines[2] and "a new sweep" in lines[2]
    progress = [PROGRESS.match(line) for line in lines if " progress " in line]
    assert all(progress) and 10 <= len(progress) <= 14, lines
    percents = [float(m.group(1)) for m in progress]
    assert percents == sorted(percents) and percents[-1] == 100.0
    # at least one line in every tenth of the work
    assert {int(p // 10) for p in percents[:-1]} >= set(range(1, 10)), percents
    assert progress[-1].group(2) == "32"
    assert len(lines) < 100 and "results.csv" in log


@pytest.mark.parametrize("words, banner, progress_lines, summary", [
    (["--quiet"], False, False, False),
    (["--progress", "none"], True, False, True),
    (["--progress", "lines"], True, True, True),
])
def test_quiet_and_progress_options(tmp_path, words, banner, progress_lines, summary):
    out = tmp_path / "out"
    proc = run_cli(SWEEP + ["--steps", "2000", "--output", str(out)] + words, tmp_path)
    assert proc.returncode == 0, proc.stderr
    assert ("sweep, started" in proc.stdout) == banner
    assert (" progress " in proc.stdout) == progress_lines
    assert ("results.csv" in proc.stdout) == summary
    assert (out / "results.json").exists() and (out / "manifest.json").exists()
    if not (banner or progress_lines or summary):
        assert proc.stdout == ""


def test_a_bar_asked_for_is_drawn_in_place_even_into_a_file(tmp_path):
    proc = run_cli(SWEEP + ["--steps", "2000", "--output", str(tmp_path / "out"), "--progress", "bar"],
                   tmp_path)
    assert proc.returncode == 0, proc.stderr
    # (text mode reads each carriage return as a line end)
    assert "\n[>" in proc.stdout and "[" + "=" * 50 + "] [" in proc.stdout
    assert " progress " not in proc.stdout
