#!/usr/bin/env bash
# Builds and runs the engine benchmark (Release): attempt, measurement, Wolff
# and memory costs, each as a ratio to a reference timed in the same run.
# With --peers, then also prints the table of quenlat against the peer
# package mcising (bench/peer_table.py, which installs mcising into its own
# virtual environment by bench/peers/setup_peer_venv.sh; never a dependency).
#   bash bench/run_engine_bench.sh [--peers] [scale]
set -euo pipefail
cd "$(dirname "$0")/.."
PYTHON=${PYTHON:-python3}
peers=0
if [ "${1:-}" = "--peers" ]; then peers=1; shift; fi
cmake -S . -B build/bench -DQUENLAT_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release \
  -Dpybind11_DIR="$("$PYTHON" -m pybind11 --cmakedir)" -DPython_EXECUTABLE="$(command -v "$PYTHON")" >/dev/null
cmake --build build/bench --target engine_bench checkerboard_bench -j 2 >/dev/null
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
OMP_NUM_THREADS=1 ./build/bench/engine_bench "${1:-1}" | tee "$out/engine.txt"
# The checkerboard sets its own thread counts; the E/m-only steps of the
# quenlat tool's engine need the installed package.
./build/bench/checkerboard_bench | tee "$out/checkerboard.txt"
OMP_NUM_THREADS=1 "$PYTHON" bench/engine_steps_bench.py | tee "$out/steps.txt"
if [ "$peers" = 1 ]; then
  "$PYTHON" bench/peer_table.py
fi
