"""Files a killed writer left in an output directory: temporary checkpoint
files and result files still being written.  The next sweep or report in
the directory, holding its lock, removes them and says so in one line."""

from __future__ import annotations

from typing import List

from ..sweep.checkpoint import CHECKPOINT_NAME
from ..text.plural import plural
from .lock import remove_stale_files
from .results import RESULT_FILES
from .staging import MANIFEST, is_partial

__all__ = ["clear_leftovers"]


def _stale(name: str) -> bool:
    return name.startswith(CHECKPOINT_NAME + ".tmp.") or is_partial(name, RESULT_FILES + (MANIFEST,))


def clear_leftovers(directory: str) -> List[str]:
    """Remove them (only with the directory's lock held); the warning lines to print."""
    removed, kept = remove_stale_files(directory, _stale)
    lines = []
    if removed:
        lines.append(f"removed {plural(len(removed), 'stale temporary file')} ({_some(removed)}) "
                     f"left in {directory} by an interrupted run")
    if kept:
        lines.append(f"cannot remove {plural(len(kept), 'stale temporary file')} ({_some(kept)}) "
                     f"in {directory}")
    return lines


def _some(names: List[str]) -> str:
    return ", ".join(names[:3]) + (", ..." if len(names) > 3 else "")
