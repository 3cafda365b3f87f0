"""What can stop a sweep before or while it runs; every message is for the user."""

from __future__ import annotations

from typing import Any, Callable, Union

__all__ = ["SweepError", "SettingsError", "GridError", "CheckpointError", "CheckpointUnreadable",
           "MPIUnavailable", "Spell", "as_option"]

Spell = Callable[..., str]
"""spell(name, value=None): how a front end writes the option `name` (a
setting's field name) in a message, with `value` where it says which value to
give: '--force' on the command line, 'force=True' in a call."""


def as_option(name: str, value: Any = None) -> str:
    """An option as the command line writes it (--steps, --force, --no-plots,
    --resume DIR): the words of str(), which a file's reader and the command
    line show as they are."""
    flag = "--" + name.replace("_", "-")
    if isinstance(value, bool):
        return flag if value else "--no-" + name.replace("_", "-")
    return flag if value is None else f"{flag} {value}"


class _Named(Exception):
    """An error whose message names settings: say(spell) writes it in the
    words of whoever reads it; str() in the command line's (as_option)."""

    def __init__(self, message: Union[str, Callable[[Spell], str]]):
        self.say = message if callable(message) else (lambda spell: message)
        super().__init__(self.say(as_option))

    def text(self, spell: Spell) -> str:
        return self.say(spell)


class SweepError(_Named, RuntimeError):
    """A sweep could not be run or finished."""


class SettingsError(_Named, ValueError):
    """Settings of a sweep that cannot be run: a bad value, a missing or
    unknown one, or two that do not go together."""


class GridError(ValueError):
    """A temperature grid that cannot be used."""


class CheckpointError(_Named):
    """A checkpoint that cannot be read or used."""


class CheckpointUnreadable(CheckpointError):
    """The checkpoint's file itself cannot be read: no permission, not a
    regular file, or more than memory holds (its contents aside)."""


class MPIUnavailable(RuntimeError):
    """mpi4py cannot be imported or MPI cannot be initialised."""
