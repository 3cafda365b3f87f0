#!/usr/bin/env bash
# Builds and runs the model throughput benchmark (Release build). Optional
# argument: a work multiplier (default 1).
set -euo pipefail
cd "$(dirname "$0")/.."
PYTHON=${PYTHON:-python3}
cmake -S . -B build/bench -DQUENLAT_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release \
  -Dpybind11_DIR="$("$PYTHON" -m pybind11 --cmakedir)" -DPython_EXECUTABLE="$(command -v "$PYTHON")" >/dev/null
cmake --build build/bench --target model_throughput -j 2 >/dev/null
OMP_NUM_THREADS=1 ./build/bench/model_throughput "$@"
