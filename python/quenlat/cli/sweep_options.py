"""The sweep's options by name on the command line: the words that give a
job file's (--config) options, so that they go through the parser and its
checks as if typed, and which options a command line gave.

A name is the option's long form without its dashes, with '-' as '_'
(--equil-sweeps: equil_sweeps; --L: L), and `sizes` also names --L
(quenlat.sweep.options).
"""

from __future__ import annotations

import argparse
from typing import Any, Dict, List, Mapping, Sequence

from ..sweep.options import ALIASES, OptionNameError, by_option, option_word
from .errors import UsageError
from .parser import sweep_parser

__all__ = ["NOT_OPTIONS", "given_sweep_options", "option_actions", "option_names", "option_words"]

NOT_OPTIONS = {"help", "resume", "config"}
"""What a job names is a sweep, not another file to take it from."""


def _name(action: argparse.Action) -> str:
    return next(o for o in action.option_strings if o.startswith("--")).lstrip("-").replace("-", "_")


def option_actions(parser: argparse.ArgumentParser) -> Dict[str, argparse.Action]:
    """Every sweep option by its name, in the order of `quenlat sweep --help`."""
    actions = {}
    for action in sweep_parser(parser)._actions:
        if not action.option_strings:
            continue
        name = _name(action)
        if name not in NOT_OPTIONS:
            actions[name] = action
    return actions


def option_names(parser: argparse.ArgumentParser) -> List[str]:
    """The names a job file and quenlat.sweep() take, aliases last."""
    return list(option_actions(parser)) + list(ALIASES)


def option_words(parser: argparse.ArgumentParser, values: Mapping[str, Any],
                 where: str) -> List[str]:
    """The command-line words of the options in values (None: the default).

    UsageError for a name that is no option, given twice under two names, or a
    switch that is not true or false; where says whose keys they are.  The
    values themselves are checked by the parser, as if typed."""
    actions = option_actions(parser)
    try:
        named = by_option(values, where, "key")
    except OptionNameError as exc:
        raise UsageError(str(exc)) from None
    words: List[str] = []
    for name, given, value in named:
        if value is None:
            continue
        action = actions[name]
        flag = action.option_strings[0]
        if isinstance(action, argparse.BooleanOptionalAction) or action.nargs == 0:
            if not isinstance(value, bool):
                raise UsageError(f"{where}: '{given}' must be true or false, got {value!r}")
            if isinstance(action, argparse.BooleanOptionalAction):
                words.append(flag if value else action.option_strings[1])
            elif value:
                words.append(flag)
            continue
        # one word with '=', so that a value starting with '-' is not taken for an option
        words.append(f"{flag}={option_word(value)}")
    return words


def given_sweep_options(parser: argparse.ArgumentParser, words: Sequence[str]) -> Dict[str, str]:
    """The sweep options written on the command line, {setting: option name},
    defaults left out: the words parsed again with every default suppressed."""
    sweep = sweep_parser(parser)
    saved = {a.dest: a.default for a in sweep._actions}
    try:
        for action in sweep._actions:
            action.default = argparse.SUPPRESS
        given = vars(parser.parse_args(list(words)))
    finally:
        for action in sweep._actions:
            action.default = saved[action.dest]
    return {a.dest: _name(a) for a in sweep._actions if a.dest in given and a.option_strings}
