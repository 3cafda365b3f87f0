#!/usr/bin/env bash
# Sets the machine up, then runs a temperature sweep on 2 MPI processes and
# leaves the tables and plots in ./quenlat-output. Extra arguments go to
# `quenlat sweep` (see `quenlat sweep --help`).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
if [ "$(id -u)" = 0 ]; then
  export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
fi
NP=${NP:-2}
exec mpirun -n "$NP" --oversubscribe --bind-to none -x OMP_NUM_THREADS=1 \
  quenlat sweep --output quenlat-output "$@"
