#!/usr/bin/env bash
# Installs everything quenlat needs on a fresh Debian machine and builds it:
# system libraries (FFTW3, Open MPI, pcg-cpp, Random123, Highway, GoogleTest),
# the Python packages (mpi4py built against the system Open MPI), then
# `pip install .`.
# Safe to run again: installed pieces are skipped.
set -euo pipefail
cd "$(dirname "$0")/.."

PYTHON=${PYTHON:-python3}
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi

debs=(g++ cmake pkg-config libfftw3-dev libopenmpi-dev openmpi-bin libpcg-cpp-dev libgtest-dev
      librandom123-dev libhwy-dev)
missing=()
for p in "${debs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "[setup] installing Debian packages: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

"$PYTHON" -m pip install -q --upgrade "pybind11>=3.0" "scikit-build-core>=0.10" numpy pytest matplotlib h5py

# mpi4py must use the same MPI library as the module: build it from source
# against the system Open MPI unless such a build is already installed.
if ! "$PYTHON" -c "from mpi4py import MPI; import sys; sys.exit('Open MPI' not in MPI.Get_library_version())" 2>/dev/null; then
  echo "[setup] building mpi4py against the system Open MPI"
  "$PYTHON" -m pip install -q --force-reinstall --no-binary=mpi4py mpi4py
fi

echo "[setup] building and installing quenlat"
"$PYTHON" -m pip install -q --no-build-isolation .
