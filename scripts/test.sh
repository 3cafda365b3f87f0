#!/usr/bin/env bash
# Sets the machine up, then runs the whole test suite: the C++ unit tests
# (GoogleTest through CTest) and the Python tests, MPI jobs included.
# Exits non-zero when anything fails.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
if [ "$(id -u)" = 0 ]; then
  export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
fi
PYTHON=${PYTHON:-python3}

echo "[test] C++ unit tests"
cmake -S . -B build/unit-tests -DQUENLAT_BUILD_TESTS=ON \
  -Dpybind11_DIR="$("$PYTHON" -m pybind11 --cmakedir)" -DPython_EXECUTABLE="$(command -v "$PYTHON")" >/dev/null
cmake --build build/unit-tests -j 2
ctest --test-dir build/unit-tests --output-on-failure

echo "[test] Python tests"
# The engine must import here: tests that need it would otherwise be skipped.
"$PYTHON" -c "import _quenlat; from mpi4py import MPI"
export QUENLAT_TEST_INSTALLED=1
# Run from outside the source tree so that the installed package is tested.
cd tests
"$PYTHON" -m pytest -q -p no:cacheprovider .
