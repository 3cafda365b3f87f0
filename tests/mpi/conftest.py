"""Shared set-up of the tests that run the sweep as real MPI jobs.

The jobs are launched with Open MPI's mpirun (or, for the singleton cases,
as a plain python process) and import the same _quenlat as this test
process: its directory is put first on the jobs' PYTHONPATH, so the tests
run against a development build (PYTHONPATH=build/dev) as well as against
an installed package.
"""

import importlib
import subprocess

import pytest

import mpi_harness


def _importable(name):
    try:
        importlib.import_module(name)  # mpi4py alone does not start MPI
    except ImportError:
        return False
    return True


def _missing_requirement():
    if not _importable("_quenlat"):
        return "_quenlat cannot be imported (build it, or set PYTHONPATH to the build)"
    if not _importable("mpi4py"):
        return "mpi4py is not installed"
    if mpi_harness.MPIRUN is None:
        return "no mpirun on PATH"
    try:
        version = subprocess.run([mpi_harness.MPIRUN, "--version"], capture_output=True,
                                 text=True, timeout=30).stdout
    except (OSError, subprocess.TimeoutExpired) as e:
        return "mpirun --version failed: %s" % e
    if "Open MPI" not in version and "OpenRTE" not in version:
        return "these jobs use Open MPI's mpirun options; found: %s" % version.strip()[:80]
    return None


_MISSING = _missing_requirement()


def pytest_collection_modifyitems(config, items):
    if _MISSING is None:
        return
    skip = pytest.mark.skip(reason=_MISSING)
    for item in items:
        if "tests/mpi/" in str(item.fspath).replace("\\", "/"):
            item.add_marker(skip)


@pytest.fixture(scope="module")
def module_workdir(tmp_path_factory, request):
    """One working directory for the jobs that a test module shares."""
    return tmp_path_factory.mktemp(request.module.__name__.rsplit(".", 1)[-1])
