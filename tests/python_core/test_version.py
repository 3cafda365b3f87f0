"""The version is written in one place, the one the build reads it from, and
the package says the same."""

import ast
import tomllib
from pathlib import Path

import pkg_support  # noqa: F401  (puts the sources first on sys.path)
import quenlat

REPO = Path(__file__).resolve().parents[2]


def test_the_version_is_written_once_where_the_build_reads_it():
    config = tomllib.loads((REPO / "pyproject.toml").read_text())
    source = REPO / config["tool"]["scikit-build"]["metadata"]["version"]["input"]
    written = []
    for path in sorted((REPO / "python" / "quenlat").rglob("*.py")):
        for node in ast.parse(path.read_text()).body:
            if isinstance(node, ast.Assign) and any(getattr(t, "id", None) == "__version__" for t in node.targets):
                written.append((path, node.value.value))
    assert written == [(source, quenlat.__version__)]
