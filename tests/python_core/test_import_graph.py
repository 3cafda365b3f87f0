"""The package's modules import one another without a circle, and import at
the top of the file: a circle hidden by an import inside a function is still
a circle, and it is how layers drift (the settings that read a checkpoint
coming to depend on the command line, say).

The graph is read from the source with ast, every import counted: at the top
and inside functions, relative and absolute, ``from . import x`` and
``import quenlat`` alike.
"""

from __future__ import annotations

import ast
import sys
from pathlib import Path
from typing import Dict, Iterator, List, NamedTuple, Set

import pytest

ROOT = Path(__file__).resolve().parents[2] / "python" / "quenlat"

LAZY = {
    "quenlat._engine": "the compiled engine, loaded on first use: the command line says in one "
                       "line that it does not load, and the version is read without it",
    "_quenlat": "the fixed compiled module, loaded on first use for the same reason",
    "mpi4py": "importing it initialises MPI, which only a sweep that runs may do",
    "matplotlib": "slow to import: only a run that draws pays for it",
}
"""All that may be imported inside a function, each with its reason."""


class Import(NamedTuple):
    importer: str
    line: int
    nested: bool   # inside a function
    module: str    # the module the statement names
    targets: List[str]  # the modules it runs, of this package or not


def _module_name(path: Path, root: Path) -> str:
    parts = list(path.relative_to(root.parent).with_suffix("").parts)
    return ".".join(parts[:-1] if parts[-1] == "__init__" else parts)


def _imports(name: str, path: Path, modules: Set[str]) -> Iterator[Import]:
    tree = ast.parse(path.read_text(), filename=str(path))
    inside = {id(node) for f in ast.walk(tree) if isinstance(f, (ast.FunctionDef, ast.AsyncFunctionDef))
              for node in ast.walk(f)}
    package = name if path.name == "__init__.py" else name.rpartition(".")[0]
    for node in ast.walk(tree):
        if isinstance(node, ast.Import):
            for alias in node.names:
                yield Import(name, node.lineno, id(node) in inside, alias.name, [alias.name])
        elif isinstance(node, ast.ImportFrom):
            if node.level:
                base = package.split(".")[:len(package.split(".")) - node.level + 1]
                module = ".".join(base + ([node.module] if node.module else []))
            else:
                module = node.module
            # 'from m import x' runs m.x where that is a module; otherwise it needs m itself
            targets = [f"{module}.{a.name}" if f"{module}.{a.name}" in modules | set(LAZY) else module
                       for a in node.names]
            yield Import(name, node.lineno, id(node) in inside, module, targets)


def read_package(root: Path = ROOT):
    """(module -> the package's modules it imports, every Import)."""
    files = {_module_name(p, root): p for p in sorted(root.rglob("*.py"))}
    graph: Dict[str, Set[str]] = {m: set() for m in files}
    found: List[Import] = []
    for name, path in files.items():
        for imp in _imports(name, path, set(files)):
            found.append(imp)
            for target in imp.targets:
                # importing a.b.c runs a, a.b and a.b.c; the importer's own
                # packages are already running, unless named themselves
                parts = target.split(".")
                for i in range(1, len(parts) + 1):
                    prefix = ".".join(parts[:i])
                    own = name.startswith(prefix + ".") and prefix != target
                    if prefix in files and prefix != name and not own:
                        graph[name].add(prefix)
    return graph, found


def circles(graph: Dict[str, Set[str]]) -> List[List[str]]:
    """One cycle of each group of modules that import one another round a
    circle (each strongly connected component of more than one module)."""
    index: Dict[str, int] = {}
    low: Dict[str, int] = {}
    stack: List[str] = []
    on_stack: Set[str] = set()
    groups: List[Set[str]] = []

    def connect(v: str) -> None:  # Tarjan's algorithm
        index[v] = low[v] = len(index)
        stack.append(v)
        on_stack.add(v)
        for w in sorted(graph[v]):
            if w not in index:
                connect(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            group = set()
            while True:
                w = stack.pop()
                on_stack.discard(w)
                group.add(w)
                if w == v:
                    break
            if len(group) > 1:
                groups.append(group)

    limit = sys.getrecursionlimit()
    sys.setrecursionlimit(max(limit, 10 * len(graph) + 100))
    try:
        for v in sorted(graph):
            if v not in index:
                connect(v)
    finally:
        sys.setrecursionlimit(limit)
    return [_cycle_in(graph, group) for group in groups]


def _cycle_in(graph: Dict[str, Set[str]], group: Set[str]) -> List[str]:
    """A shortest way round from the group's first module back to it."""
    start = min(group)
    paths = {start: [start]}
    frontier = [start]
    while frontier:
        following = []
        for v in frontier:
            for w in sorted(graph[v] & group):
                if w == start:
                    return paths[v] + [start] + [f"({len(group)} modules in this circle)"]
                if w not in paths:
                    paths[w] = paths[v] + [w]
                    following.append(w)
        frontier = following
    raise AssertionError(f"no cycle through {start}")


def _lazy(imp: Import) -> bool:
    return any(imp.module == name or imp.module.startswith(name + ".")
               or all(t == name or t.startswith(name + ".") for t in imp.targets) for name in LAZY)


def test_no_import_circle():
    graph, _ = read_package()
    assert len(graph) > 50, f"the package's modules were not found under {ROOT}"
    found = circles(graph)
    assert not found, "import circles:\n" + "\n".join(" -> ".join(c) for c in found)


def test_imports_inside_functions_are_only_the_lazy_ones():
    _, found = read_package()
    wrong = [f"{i.importer}:{i.line}: {i.module}" for i in found if i.nested and not _lazy(i)]
    assert not wrong, ("imports inside functions: move them to the top of the file, or name the "
                       "module in LAZY with the reason:\n" + "\n".join(wrong))


@pytest.mark.parametrize("files, circle", [
    ({"a": "from . import b\n", "b": "def f():\n    from .a import x\n"}, ["pkg.a", "pkg.b"]),
    ({"a": "from .sub import c\n", "sub/__init__": "", "sub/c": "import pkg.a\n"},
     ["pkg.a", "pkg.sub.c"]),
    ({"__init__": "from ._version import v\nfrom . import a\n", "_version": "v = 1\n",
      "a": "from . import v\n"}, ["pkg", "pkg.a"]),
    ({"__init__": "from ._version import v\nfrom . import a\n", "_version": "v = 1\n",
      "a": "from ._version import v\nfrom . import b\n", "b": "x = 1\n"}, None),
])
def test_the_check_sees_every_kind_of_circle(tmp_path, files, circle):
    root = tmp_path / "pkg"
    files = {"__init__": "", **files}
    for module, text in files.items():
        (root / f"{module}.py").parent.mkdir(parents=True, exist_ok=True)
        (root / f"{module}.py").write_text(text)
    found = circles(read_package(root)[0])
    assert (sorted(found[0][:-2]) if found else None) == circle


def test_the_check_sees_a_hidden_import():
    assert not _lazy(Import("pkg.a", 1, True, "quenlat.sweep", ["quenlat.sweep.engine"]))
    assert _lazy(Import("pkg.a", 1, True, "quenlat", ["quenlat._engine"]))
