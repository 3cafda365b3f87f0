"""The sweep's options by name, as a job file (--config) and quenlat.sweep()
give them: which names there are, and the command-line words that say the
same, so that both go through the command line's own parser and checks.

A name is the option's long form without its dashes, with '-' as '_'
(--equil-sweeps: equil_sweeps; --L: L), and `sizes` also names --L.
"""

from __future__ import annotations

import argparse
import os
import re
from typing import Any, Dict, List, Mapping

from .errors import UsageError
from .parser import sweep_parser

__all__ = ["ALIASES", "NOT_OPTIONS", "OptionNameError", "keyword_text", "option_actions", "option_names",
           "option_words"]

ALIASES = {"sizes": "L"}
"""Other names of an option: --L stores the lattice sizes as `sizes`."""

NOT_OPTIONS = {"help", "resume", "config"}
"""What a job names is a sweep, not another file to take it from."""


class OptionNameError(UsageError):
    """A name that is no sweep option, or two names of one."""


def option_actions(parser: argparse.ArgumentParser) -> Dict[str, argparse.Action]:
    """Every sweep option by its name, in the order of `quenlat sweep --help`."""
    actions = {}
    for action in sweep_parser(parser)._actions:
        if not action.option_strings:
            continue
        name = next(o for o in action.option_strings if o.startswith("--")).lstrip("-").replace("-", "_")
        if name not in NOT_OPTIONS:
            actions[name] = action
    return actions


def option_names(parser: argparse.ArgumentParser) -> List[str]:
    """The names a job file and quenlat.sweep() take, aliases last."""
    return list(option_actions(parser)) + list(ALIASES)


def _word(value: Any) -> str:
    if isinstance(value, float):
        return repr(value)  # every digit: the same float after parsing
    return os.fspath(value) if isinstance(value, os.PathLike) else str(value)


def option_words(parser: argparse.ArgumentParser, values: Mapping[str, Any],
                 where: str, noun: str = "key") -> List[str]:
    """The command-line words of the options in values (None: the default).

    UsageError for a name that is no option, given twice under two names, or a
    switch that is not true or false; where says whose names they are, noun
    what they are called there ('key' in a file, 'keyword' in a call).  The
    values themselves are checked by the parser, as if typed."""
    actions = option_actions(parser)
    known = option_names(parser)
    seen: Dict[str, str] = {}
    words: List[str] = []
    for given, value in values.items():
        name = ALIASES.get(given, given)
        if name not in actions:
            raise OptionNameError(f"{where}: unknown {noun} '{given}'; the {noun}s are "
                             f"{', '.join(known)}")
        if name in seen:
            raise OptionNameError(f"{where}: '{seen[name]}' and '{given}' name the same option")
        seen[name] = given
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
        if isinstance(value, (list, tuple)):
            value = ",".join(_word(v) for v in value)
        # one word with '=', so that a value starting with '-' is not taken for an option
        words.append(f"{flag}={_word(value)}")
    return words


_OPTION = re.compile(r"(argument )?(--[A-Za-z][\w-]*)( (?=[/'\"~.]))?")
"""An option in a message: after 'argument ' (argparse's words), before a path."""


def keyword_text(parser: argparse.ArgumentParser, text: str) -> str:
    """A message of the command line in the words of quenlat.sweep(): every
    sweep option as its keyword (--steps: steps, --force: force=True,
    --no-plots: plots=False, --resume DIR: resume=DIR) and argparse's
    'argument' as 'keyword'."""
    spelled: Dict[str, str] = {}
    for action in sweep_parser(parser)._actions:
        longs = [o for o in action.option_strings if o.startswith("--")]
        if not longs:
            continue
        name = longs[0].lstrip("-").replace("-", "_")
        for option in longs:
            if isinstance(action, argparse.BooleanOptionalAction):
                spelled[option] = f"{name}={option == longs[0]}"
            elif action.nargs == 0:
                spelled[option] = f"{name}=True"
            else:
                spelled[option] = name + "="  # '=' only where a value follows

    def keyword(found: "re.Match[str]") -> str:
        said, option, before_value = found.groups()
        if option not in spelled:
            return found.group(0)
        word = spelled[option]
        if word.endswith("="):
            word = word if before_value else word[:-1]
        return ("keyword " if said else "") + word

    return _OPTION.sub(keyword, text)
