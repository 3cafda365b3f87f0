#!/usr/bin/env bash
# Creates an isolated virtual environment holding the peer package mcising
# (Rust core, from PyPI) and numpy, for side-by-side benchmarks only.
# mcising is never a dependency of quenlat. Idempotent: re-running reuses the
# venv and only installs what is missing.
#
# Usage: bash bench/peers/setup_peer_venv.sh [VENV_DIR]
#   VENV_DIR defaults to bench/peers/.venv (git-ignored).
set -euo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
VENV="${1:-$HERE/.venv}"
PYTHON="${PYTHON:-python3}"
MCISING_VERSION="1.1.0"

if [ ! -x "$VENV/bin/python" ]; then
    "$PYTHON" -m venv "$VENV"
fi
if ! "$VENV/bin/python" -c "import mcising, numpy, sys; sys.exit(mcising.__version__ != '$MCISING_VERSION')" 2>/dev/null; then
    "$VENV/bin/python" -m pip install --quiet --disable-pip-version-check "mcising==$MCISING_VERSION" numpy
fi
"$VENV/bin/python" -c "import mcising, numpy; print('mcising', mcising.__version__, 'numpy', numpy.__version__, 'in', '$VENV')"
