"""``quenlat sweep --config FILE``: the sweep's options from a file, under the
ones on the command line.

FILE is either a TOML job file whose keys are the options' names
(quenlat.cli.sweep_options: ``L = [16, 32]``, ``equil_sweeps = 2000``), or a
finished sweep's results.json, whose recorded settings run that sweep again
(into the output directory given now, not the recorded one).  Either way the
file becomes command-line words placed before the real ones, so that the
parser's own checks apply and a later option wins.
"""

from __future__ import annotations

import argparse
import json
import os
import tomllib
from typing import Any, Dict, List, Sequence, Tuple

from ..output.regular_file import read_regular
from ..sweep.errors import SettingsError
from ..sweep.settings import settings_from_dict
from .errors import UsageError
from .sweep_options import option_words

__all__ = ["job_options", "with_job_file"]

_RECORDED_NAMES = {"h": "field"}
"""results.json's settings by the field of Settings; the option's name where it differs."""


def _recorded(path: str, doc: Any) -> Dict[str, Any]:
    """The options that run the sweep recorded in a results.json again."""
    if not isinstance(doc, dict) or not isinstance(doc.get("settings"), dict):
        raise UsageError(f"--config {path}: no 'settings' of a sweep in this JSON file")
    values = {k: v for k, v in doc["settings"].items() if k != "output"}
    try:
        settings = settings_from_dict(values, os.curdir)
    except SettingsError as exc:
        raise UsageError(f"--config {path}: {exc}") from None
    options = {_RECORDED_NAMES.get(k, k): v for k, v in settings.to_dict().items() if k != "output"}
    if not settings.snapshots:  # a resolved steps/4 would outlive a new --steps
        del options["snapshot_interval"]
    return options


def job_options(path: str) -> Dict[str, Any]:
    """The options a job file or a results.json gives, by name; UsageError in one line."""
    try:
        data = read_regular(path)
    except OSError as exc:
        raise UsageError(f"--config {path}: {exc.strerror or exc}") from None
    try:
        if path.endswith(".json"):
            return _recorded(path, json.loads(data))
        values = tomllib.loads(data.decode("utf-8"))
    except RecursionError:  # the parsers recurse once per level of nesting
        raise UsageError(f"--config {path}: nested too deeply to be a job file") from None
    except MemoryError:
        raise UsageError(f"--config {path}: not enough memory to read it") from None
    except (ValueError, UnicodeDecodeError) as exc:  # TOMLDecodeError and JSONDecodeError too
        raise UsageError(f"--config {path}: {' '.join(str(exc).split())}") from None
    for key, value in values.items():
        if isinstance(value, dict):
            raise UsageError(f"--config {path}: '{key}' is a table; a job file holds "
                             "'name = value' lines only")
    return values


def with_job_file(parser: argparse.ArgumentParser, args: argparse.Namespace,
                  words: Sequence[str]) -> Tuple[argparse.Namespace, List[str]]:
    """args and words with --config's options put before those of the command line."""
    words = list(words)
    if getattr(args, "command", None) != "sweep" or args.config is None:
        return args, words
    where = f"--config {args.config}"
    given = option_words(parser, job_options(args.config), where)
    try:
        parser.parse_args(["sweep", *given])  # the file's own mistakes, named as its
    except UsageError as exc:
        raise UsageError(f"{where}: {exc}") from None
    at = words.index("sweep") + 1
    merged = words[:at] + given + words[at:]
    return parser.parse_args(merged), merged
