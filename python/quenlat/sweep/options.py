"""The options of a sweep, as the command line and quenlat.sweep() take them:
their names, their defaults, and how a value given as a word is read.

An option's name is its long form without the dashes, with '-' as '_'
(--equil-sweeps: equil_sweeps; --L: L, which sets the settings' `sizes`).
"""

from __future__ import annotations

import os
import re
from dataclasses import dataclass
from typing import Any, Callable, Dict, List, Mapping, Optional, Sequence, Tuple

from .auto_algorithm import AUTO_ALGORITHM, algorithm_choices
from .engine import AUTO, DEFAULT_LATTICE, lattice_kinds
from .errors import SettingsError
from .plan import SEED_RULES

__all__ = ["DEFAULT_SIZES", "DEFAULT_TEMPS", "DEFAULT_STEPS", "DEFAULT_EQUIL_SWEEPS", "DEFAULT_REPLICAS",
           "DEFAULT_SEED", "DEFAULT_OUTPUT", "DEFAULT_MEASURE_EVERY", "DEFAULT_SERIES_LIMIT",
           "PROGRESS_STYLES", "Option", "OPTIONS", "ALIASES", "OptionNameError", "list_items", "read_word",
           "option_word", "by_option"]

DEFAULT_SIZES = [8, 16]
DEFAULT_TEMPS = "1.8:3.0:13"
DEFAULT_STEPS = 20000
DEFAULT_EQUIL_SWEEPS = 2000
DEFAULT_REPLICAS = 8
DEFAULT_SEED = 12345
DEFAULT_OUTPUT = "quenlat-output"
DEFAULT_MEASURE_EVERY = 1
DEFAULT_SERIES_LIMIT = 65536

PROGRESS_STYLES = ("auto", "bar", "lines", "none")


def list_items(words: Sequence[str]) -> List[str]:
    """The items of a list option, however they were split into words: commas
    and spaces alike separate them ('16,32', '16 32', '16, 32'); an empty item
    ('16,,32', a trailing comma) is a mistake, not nothing."""
    text = " ".join(words).strip()
    items = re.split(r"\s*,\s*|\s+", text) if text else [""]
    if "" in items:
        raise SettingsError(f"empty item in the list '{text}'")
    return items


def _sizes(words: Sequence[str]) -> List[int]:
    items = list_items(words)
    try:
        return [int(w) for w in items]
    except ValueError:
        raise SettingsError(f"lattice sizes must be whole numbers, got '{' '.join(words)}'") from None


def _grid(words: Sequence[str]) -> str:
    return ",".join(list_items(words))


def _couplings(words: Sequence[str]):
    """--J: one number for every bond (a float), or one per bond direction (a tuple)."""
    items = list_items(words)
    try:
        values = tuple(float(w) for w in items)
    except ValueError:
        raise SettingsError(f"couplings must be numbers, one for every bond or one per bond direction "
                            f"separated by commas, got '{' '.join(words)}'") from None
    return values[0] if len(values) == 1 else values


@dataclass(frozen=True)
class Option:
    """One option: the setting it gives (dest), its default, and its kind:
    'list' (read by `read`, from one or more words), 'value' (read by `read`
    from one word, then one of `choices` if given), 'switch' (true or false,
    --x and --no-x) or 'flag' (true when given)."""

    dest: str
    default: Any
    kind: str = "value"
    read: Optional[Callable[[Any], Any]] = None
    choices: Optional[Callable[[], Tuple[Any, ...]]] = None


OPTIONS: Dict[str, Option] = {
    "L": Option("sizes", DEFAULT_SIZES, "list", _sizes),
    "temps": Option("temps", DEFAULT_TEMPS, "list", _grid),
    "steps": Option("steps", DEFAULT_STEPS, read=int),
    "measure_every": Option("measure_every", DEFAULT_MEASURE_EVERY, read=int),
    "equil_sweeps": Option("equil_sweeps", DEFAULT_EQUIL_SWEEPS, read=int),
    "algorithm": Option("algorithm", AUTO_ALGORITHM, choices=algorithm_choices),
    "field": Option("field", 0.0, read=float),
    "lattice": Option("lattice", DEFAULT_LATTICE, choices=lattice_kinds),
    "J": Option("J", 1.0, "list", _couplings),
    "clusters_per_step": Option("clusters_per_step", AUTO),
    "seed": Option("seed", DEFAULT_SEED, read=int),
    "seed_rule": Option("seed_rule", SEED_RULES[-1], read=int, choices=lambda: SEED_RULES),
    "replicas": Option("replicas", DEFAULT_REPLICAS, read=int),
    "snapshots": Option("snapshots", False, "switch"),
    "snapshot_interval": Option("snapshot_interval", None, read=int),
    "series": Option("series", True, "switch"),
    "series_limit": Option("series_limit", DEFAULT_SERIES_LIMIT, read=int),
    "output": Option("output", DEFAULT_OUTPUT),
    "plots": Option("plots", True, "switch"),
    "checkpoint_every": Option("checkpoint_every", None, read=float),
    "force": Option("force", False, "flag"),
    "no_states": Option("no_states", False, "flag"),
    "progress": Option("progress", "auto", choices=lambda: PROGRESS_STYLES),
    "quiet": Option("quiet", False, "flag"),
}
"""Every option of a sweep, in the order of `quenlat sweep --help`."""

ALIASES = {"sizes": "L"}
"""Other names of an option: --L gives the settings' `sizes`."""


def read_word(option: Option, words: List[str]) -> Any:
    """The value of an option given as words, as the command line reads it;
    SettingsError saying what is wrong with it (without the option's name)."""
    if option.kind == "list":
        return option.read(words)
    word, = words
    value = word
    if option.read is not None:
        try:
            value = option.read(word)
        except ValueError:
            raise SettingsError(f"invalid {option.read.__name__} value: '{word}'") from None
    if option.choices is not None and value not in option.choices():
        raise SettingsError(f"invalid choice: {value!r} (choose from "
                            f"{', '.join(map(repr, option.choices()))})")
    return value


class OptionNameError(TypeError):
    """A name that is no option of a sweep, or two names of one."""


def option_word(value: Any) -> str:
    """A Python value as the word the command line would take for it; a list
    or tuple as its items joined by commas."""
    if isinstance(value, (list, tuple)):
        return ",".join(option_word(v) for v in value)
    if isinstance(value, float):
        return repr(value)  # every digit: the same float after reading
    return os.fspath(value) if isinstance(value, os.PathLike) else str(value)


def by_option(values: Mapping[str, Any], where: str, noun: str) -> List[Tuple[str, str, Any]]:
    """(option, name given, value) for each of values, aliases resolved;
    OptionNameError for a name that is no option or a second name of one
    (noun: what the caller calls a name, 'keyword' or 'key')."""
    known = list(OPTIONS) + list(ALIASES)
    seen: Dict[str, str] = {}
    named = []
    for name, value in values.items():
        key = ALIASES.get(name, name)
        if key not in OPTIONS:
            raise OptionNameError(f"{where}: unknown {noun} '{name}'; the {noun}s are {', '.join(known)}")
        if key in seen:
            raise OptionNameError(f"{where}: '{seen[key]}' and '{name}' name the same option")
        seen[key] = name
        named.append((key, name, value))
    return named
