"""A sweep planned from its options: its settings and the engine's checkpoint
options, new or, with resume, from its checkpoint (grown by the options
given).  Both front ends plan here, each with the options it was given."""

from __future__ import annotations

from typing import Any, Dict, List, Mapping, Tuple

from .checkpoint import GROWTH, engine_options, resumed_settings
from .errors import CheckpointError, SettingsError
from .growth import GROWABLE, grow
from .settings import (ALLOWED_WITH_RESUME, checkpoint_minutes, settings_from_dict, settings_from_options,
                       temperatures)

__all__ = ["planned_sweep", "GROWTH_FLAGS"]

GROWTH_FLAGS = {"steps": "--steps", "sizes": "--L", "temps": "--temps", "replicas": "--replicas"}
"""How the checkpoint records a growth: the command-line words that grow a sweep so."""


def planned_sweep(args, given: Mapping[str, str] = ()) -> Tuple[Any, Dict[str, Any]]:
    """Settings and the engine's checkpoint options of the options in args
    (attributes by their settings' names, with resume, checkpoint_every and
    no_states).  given: {setting: option name} of the options the caller
    gave (not left to their defaults), which a resumed sweep refuses except
    those that grow it.  Every rank reads the checkpoint, before MPI starts."""
    minutes = args.checkpoint_every
    if minutes is not None:
        minutes = checkpoint_minutes(minutes)
    if args.resume is not None and "\0" in args.resume:
        raise SettingsError(lambda o: f"{o('resume')} must not contain a NUL byte, which no file name can")
    if args.resume is None:
        settings = settings_from_options(args)
        return settings, engine_options(settings, minutes, None, not args.no_states)
    given = {dest: name for dest, name in dict(given).items() if dest not in ALLOWED_WITH_RESUME}
    conflicts = [name for dest, name in given.items() if dest not in GROWABLE]
    if conflicts:
        raise SettingsError(lambda o: f"{o('resume')} takes the sweep's settings from its checkpoint; "
                                      f"drop {', '.join(o(n) for n in conflicts)} "
                            f"(it may grow by {o('steps')}, "
                                      f"{o('L')}, {o('temps')} and {o('replicas')})")
    try:
        settings, states, saved_minutes, sessions = resumed_settings(args.resume)
        if given:
            settings, states = grow(settings, states, steps=args.steps if "steps" in given else None,
                                    sizes=args.sizes if "sizes" in given else None,
                                    temps=temperatures(args.temps) if "temps" in given else None,
                                    replicas=args.replicas if "replicas" in given else None)
            settings = settings_from_dict(settings.to_dict(), settings.output)
    except CheckpointError as exc:
        raise SettingsError(exc.say) from None
    options = engine_options(settings, minutes or saved_minutes, states, not args.no_states, sessions)
    if given:
        options[GROWTH] = {"words": _growth_words(settings, given)}
    return settings, options


def _growth_words(settings, given: Mapping[str, str]) -> List[str]:
    """The options that grow a sweep to settings, as the command line takes them."""
    values = {"steps": [str(settings.steps)], "sizes": [str(L) for L in settings.sizes],
              "temps": [",".join(repr(T) for T in settings.temps)], "replicas": [str(settings.replicas)]}
    words: List[str] = []
    for dest in given:
        words += [GROWTH_FLAGS[dest]] + values[dest]
    return words
