"""What a checkpoint's header records of how its sweep was asked for and what ran.

The header's settings are the sweep's options as given: ``auto`` for
--algorithm auto, --equil-sweeps as typed.  Most of them are also in every
saved state (seed, measurements, lattice, field, ...), and a state that is
not its task's is refused.  Two are not: --equil-sweeps, which a Wolff run
never uses, and --algorithm auto, of which a state keeps only the algorithm
it chose.  The header therefore records them once more under ``ran``, with
the algorithm chosen at each (L, T); a header whose settings or states
disagree with that record is refused on resuming and on reporting.

Like the file's checksum, this catches damage and careless edits, not
forgery: whoever edits a header on purpose can write a consistent record
too, as anyone can recompute the checksum.
"""

from __future__ import annotations

from typing import Any, Dict, Optional

from .errors import CheckpointError

__all__ = ["RAN", "ran_record", "check_chosen", "check_ran"]

RAN = "ran"
"""The header's key of the record."""

_ASKED = ("algorithm", "equil_sweeps")
"""Settings that leave no trace in a state of every algorithm."""


def ran_record(settings) -> Dict[str, Any]:
    """The record of a sweep: the settings of _ASKED as given, and the engine
    algorithm of every (L, T) (what --algorithm auto chose)."""
    record: Dict[str, Any] = {name: getattr(settings, name) for name in _ASKED}
    record["chosen"] = [[L, T, settings.algorithm_at(L, T)] for L in settings.sizes for T in settings.temps]
    return record


def _chosen(record: Dict[str, Any]) -> Dict[Any, str]:
    chosen = record.get("chosen")
    if not isinstance(chosen, list):
        raise TypeError("'chosen' is not a list")
    out = {}
    for entry in chosen:
        if not (isinstance(entry, list) and len(entry) == 3 and isinstance(entry[2], str)
                and all(isinstance(x, (int, float)) and not isinstance(x, bool) for x in entry[:2])):
            raise TypeError(f"an entry of 'chosen' is {entry!r:.80}, not [L, T, algorithm]")
        out[entry[0], float(entry[1])] = entry[2]
    return out


def check_ran(record: Optional[Any], settings, where: str) -> Optional[Dict[Any, str]]:
    """CheckpointError unless the header's settings agree with the record; the
    algorithm the record gives each (L, T), for check_chosen.  No record (a
    checkpoint of an earlier version): None, the header taken as it is."""
    if record is None:
        return None
    try:
        if not isinstance(record, dict):
            raise TypeError(f"it is {type(record).__name__}, not an object")
        chosen = _chosen(record)
        for name in _ASKED:
            if name not in record:
                raise TypeError(f"'{name}' is missing")
    except TypeError as exc:
        raise CheckpointError(f"the checkpoint in '{where}' has an unreadable record of its sweep: "
                              f"{exc}") from None
    for name in _ASKED:
        given, recorded = getattr(settings, name), record[name]
        if given != recorded or type(given) is not type(recorded):
            raise CheckpointError(f"the checkpoint in '{where}' gives {name} {given!r} in its settings but "
                                  f"{recorded!r} in its record of the sweep: its header was changed "
                                  "after it was written; it cannot be used")
    return chosen


def check_chosen(chosen: Optional[Dict[Any, str]], task, algorithm: str, where: str) -> None:
    """CheckpointError unless a task's saved run is of the algorithm the record gives its (L, T)."""
    expected = None if chosen is None else chosen.get((task.L, task.T))
    if expected is not None and algorithm != expected:
        raise CheckpointError(f"the checkpoint in '{where}' holds a {algorithm} run for L={task.L} "
                              f"T={task.T:g}, where its record of the sweep gives {expected}: its "
                              "header was changed after it was written; it cannot be used")
