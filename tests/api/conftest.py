"""Fixtures of the Python API tests: they run sweeps, so they need the compiled
engine and mpi4py (the installed package: QUENLAT_TEST_INSTALLED=1)."""

import subprocess
import sys

import pytest

pytest.importorskip("quenlat._engine", reason="quenlat._engine is not installed")
pytest.importorskip("mpi4py", reason="a sweep needs mpi4py")

from pkg_support import subprocess_env  # noqa: E402

SMALL = {"L": [4, 6], "temps": [2.0, 2.6], "steps": 1000, "replicas": 2, "seed": 11}
"""A sweep of a second or so."""


def small_words():
    """SMALL as command-line words."""
    return ["--L", "4", "6", "--temps", "2.0,2.6", "--steps", "1000", "--replicas", "2",
            "--seed", "11"]


def quenlat_command(args, cwd, timeout=120):
    """`python -m quenlat ARGS` in a process of its own."""
    env = subprocess_env()
    env["OMP_NUM_THREADS"] = "1"
    for name in list(env):  # not part of a job this test may run in
        if name.startswith(("OMPI_COMM_WORLD", "PMIX_", "PMI_")):
            del env[name]
    return subprocess.run([sys.executable, "-m", "quenlat", *args], cwd=cwd, env=env,
                          capture_output=True, text=True, timeout=timeout)


@pytest.fixture(scope="module")
def written(tmp_path_factory):
    """SMALL swept from the command line into a directory, without figures."""
    out = tmp_path_factory.mktemp("written") / "out"
    done = quenlat_command(["sweep", *small_words(), "--output", str(out), "--no-plots", "--quiet"],
                           cwd=str(out.parent))
    assert done.returncode == 0, done.stderr
    return out


@pytest.fixture
def in_empty_dir(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    return tmp_path

