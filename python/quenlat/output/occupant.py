"""What a sweep's output directory already holds, so that a new sweep does
not replace another's results without being told to."""

from __future__ import annotations

import os
from typing import Optional

from ..sweep.checkpoint import CHECKPOINT_NAME
from ..text.plural import plural
from .regular_file import read_json
from .staging import MANIFEST

__all__ = ["RESULT_MARKERS", "occupant"]
RESULT_MARKERS = ("results.json", "results.csv", "timeseries.h5")
"""Files of a sweep's results; any of them without a manifest is an unfinished or damaged run."""


def _describe_manifest(path: str) -> str:
    try:
        doc = read_json(path)
        settings = doc.get("settings") or {}
        sizes = " ".join(str(L) for L in settings.get("sizes", []))
        temps = len(settings.get("temps", []))
        return (f"the results of a sweep made {doc.get('created', 'at an unknown time')} "
                f"({settings.get('algorithm', '?')}, L = {sizes}, {plural(temps, 'temperature')})")
    except (OSError, ValueError, AttributeError, TypeError):
        return f"the results of a sweep ({MANIFEST} unreadable)"


def occupant(directory: str) -> Optional[str]:
    """A phrase naming the sweep whose files are in directory, or None when it holds none."""
    if not os.path.isdir(directory):
        return None
    if os.path.exists(os.path.join(directory, MANIFEST)):
        return _describe_manifest(os.path.join(directory, MANIFEST))
    if os.path.exists(os.path.join(directory, CHECKPOINT_NAME)):
        return f"the checkpoint of an unfinished sweep ({CHECKPOINT_NAME})"
    found = [name for name in RESULT_MARKERS if os.path.exists(os.path.join(directory, name))]
    if found:
        return f"files of an unfinished sweep ({', '.join(found)}, without {MANIFEST})"
    return None
