"""Inputs no one writes on purpose, each one line from the command line and
never a traceback: job files nested thousands of levels deep, a manifest
that is no JSON object, a NUL byte in a path.  Real processes, each bounded
by a timeout."""

import json
import shutil
import subprocess
import sys

import pytest

from pkg_support import needs_engine, subprocess_env

pytestmark = needs_engine

TIMEOUT = 60
SMALL = ["--L", "4", "--temps", "2.0,2.5", "--steps", "200", "--equil-sweeps", "10", "--replicas", "1",
         "--no-plots", "--quiet"]


def quenlat(args, cwd):
    return subprocess.run([sys.executable, "-m", "quenlat"] + list(args), cwd=cwd, env=subprocess_env(),
                          capture_output=True, text=True, timeout=TIMEOUT)


@pytest.fixture(scope="module")
def finished(tmp_path_factory):
    base = tmp_path_factory.mktemp("finished")
    done = quenlat(["sweep"] + SMALL + ["--output", "out"], base)
    assert done.returncode == 0, done.stderr
    return base / "out"


def nested(depth):
    return "[" * depth + "]" * depth


# (file written, its text, the command (OUT: a finished sweep's directory),
#  exit status, what the one line says)
CASES = [
    ("job.toml", f"L = {nested(5000)}\n", ["sweep", "--config", "job.toml"], 2, "nested too deeply"),
    ("job.toml", f"L = {nested(100000)}\n", ["sweep", "--config", "job.toml"], 2, "nested too deeply"),
    ("job.json", f'{{"settings": {nested(5000)}}}', ["sweep", "--config", "job.json"], 2, "nested too deeply"),
    ("job.json", f'{{"settings": {nested(100000)}}}', ["sweep", "--config", "job.json"], 2,
     "nested too deeply"),
    ("job.json", '{"settings": {"sizes": ' + nested(990) + "}}", ["sweep", "--config", "job.json"], 2,
     "nested too deeply"),
    ("job.toml", 'output = "a\\u0000b"\n', ["sweep", "--config", "job.toml"], 2,
     "--output must not contain a NUL byte"),
    ("OUT/manifest.json", "[1, 2]", ["status", "OUT"], 0,
     "results: manifest.json unreadable (a JSON list, not an object)"),
    ("OUT/manifest.json", nested(100000), ["status", "OUT"], 0, "nested too deeply to read"),
    ("OUT/manifest.json", nested(5000), ["report", "OUT"], 1, "nested too deeply to read"),
    ("OUT/manifest.json", '{"settings": [1], "created": 3}', ["status", "OUT"], 0, "results: incomplete"),
]


@pytest.mark.parametrize("name, text, args, status, said", CASES)
def test_an_odd_input_is_one_line(finished, tmp_path, name, text, args, status, said):
    shutil.copytree(finished, tmp_path / "OUT")
    (tmp_path / name).write_text(text)
    done = quenlat([str(tmp_path / "OUT") if a == "OUT" else a for a in args], tmp_path)
    assert done.returncode == status, done.stdout + done.stderr
    assert "Traceback" not in done.stderr + done.stdout
    if status:
        lines = done.stderr.splitlines()
        assert len(lines) == 1 and lines[0].startswith("quenlat: error: ") and said in lines[0], lines
    else:
        assert done.stderr == "" and said in done.stdout, done.stdout


def test_a_results_json_with_its_settings_deep_inside_is_one_line(finished, tmp_path):
    """The recorded settings of a results.json are checked as a job's: a list
    nested as deep as the parser goes is refused in one line of bounded length."""
    doc = json.loads((finished / "results.json").read_text())
    doc["settings"]["temps"] = json.loads(nested(900))
    (tmp_path / "results.json").write_text(json.dumps(doc))
    done = quenlat(["sweep", "--config", "results.json"], tmp_path)
    assert done.returncode == 2 and "Traceback" not in done.stderr, done.stderr
    lines = done.stderr.splitlines()
    assert len(lines) == 1 and "temps" in lines[0] and len(lines[0]) < 600, lines
