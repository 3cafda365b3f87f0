"""quenlat sweep --config: a TOML job file under the command line's options,
and a finished sweep's results.json that runs it again."""

import json

import pytest

from conftest import quenlat_command
from quenlat.cli.errors import UsageError
from quenlat.cli.job_file import with_job_file
from quenlat.cli.parser import build_parser
from quenlat.sweep.planned import planned_sweep
from quenlat.sweep.settings import settings_from_options

JOB = """\
L = [4, 6]
temps = [2.0, 2.45]
steps = 1500
equil_sweeps = 300
algorithm = "swendsen-wang"
field = 0.1
measure_every = 2
replicas = 2
seed = 77
plots = false
quiet = true
"""


def _planned(tmp_path, job, *words):
    path = tmp_path / "job.toml"
    path.write_text(job)
    parser = build_parser()
    words = ["sweep", "--config", str(path), *words]
    args, merged = with_job_file(parser, parser.parse_args(words), words)
    return planned_sweep(args)[0]


@pytest.mark.parametrize("words, expected", [
    ([], {"steps": 1500, "sizes": [4, 6], "h": 0.1, "algorithm": "swendsen-wang"}),
    (["--steps", "700", "--L", "8"], {"steps": 700, "sizes": [8], "measure_every": 2}),
    (["--field", "0", "--algorithm", "wolff"], {"h": 0.0, "algorithm": "wolff", "seed": 77}),
])
def test_the_command_line_wins_over_the_job_file(tmp_path, words, expected):
    settings = _planned(tmp_path, JOB, *words)
    assert {k: getattr(settings, k) for k in expected} == expected


def test_the_same_options_in_a_file_or_on_the_command_line_plan_the_same(tmp_path):
    words = ["--L", "4", "6", "--temps", "2.0,2.45", "--steps", "1500", "--equil-sweeps", "300",
             "--algorithm", "swendsen-wang", "--field", "0.1", "--measure-every", "2",
             "--replicas", "2", "--seed", "77"]
    assert _planned(tmp_path, JOB) == settings_from_options(build_parser().parse_args(["sweep", *words]))


@pytest.mark.parametrize("content, name, says", [
    ("stepz = 10\n", "job.toml", ["unknown key 'stepz'", "the keys are L, temps, steps"]),
    ("[sweep]\nsteps = 10\n", "job.toml", ["'sweep' is a table"]),
    ("steps = \n", "job.toml", ["job.toml"]),
    ("steps = 'many'\n", "job.toml", ["job.toml: argument --steps: invalid int value: 'many'"]),
    ("snapshots = 1\n", "job.toml", ["'snapshots' must be true or false"]),
    ('{"results": []}', "results.json", ["no 'settings' of a sweep"]),
    (None, "missing.toml", ["missing.toml", "No such file"]),
])
def test_a_bad_job_file_is_one_line_naming_it(tmp_path, content, name, says):
    if content is not None:
        (tmp_path / name).write_text(content)
    done = quenlat_command(["sweep", "--config", name], cwd=str(tmp_path))
    assert done.returncode == 2 and done.stderr.count("\n") == 1, done.stderr
    assert done.stderr.startswith("quenlat: error: --config ")
    assert all(s in done.stderr for s in says), done.stderr
    assert not (tmp_path / "quenlat-output").exists()


def test_a_recorded_sweep_runs_again_with_the_same_numbers(tmp_path):
    (tmp_path / "job.toml").write_text(JOB)
    first = quenlat_command(["sweep", "--config", "job.toml", "--output", "first"], cwd=str(tmp_path))
    assert first.returncode == 0, first.stderr
    again = quenlat_command(["sweep", "--config", "first/results.json", "--output", "again",
                             "--quiet", "--no-plots"], cwd=str(tmp_path))
    assert again.returncode == 0, again.stderr
    for name in ("results.csv", "fss.csv"):
        assert (tmp_path / "again" / name).read_bytes() == (tmp_path / "first" / name).read_bytes()
    first_settings, again_settings = [
        {k: v for k, v in json.loads((tmp_path / d / "results.json").read_text())["settings"].items()
         if k != "output"} for d in ("first", "again")]
    assert again_settings == first_settings


def test_a_recorded_sweep_is_checked_as_the_command_line_checks(tmp_path):
    (tmp_path / "results.json").write_text(json.dumps({"settings": {"sizes": [3], "temps": [2.0]}}))
    with pytest.raises(UsageError, match="results.json: the setting 'steps' is missing"):
        _planned(tmp_path, "", "--config", str(tmp_path / "results.json"))
