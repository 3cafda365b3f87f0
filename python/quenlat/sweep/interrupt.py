"""Ending a sweep on Ctrl-C (SIGINT), alone or under mpirun.

The engine stops a sweep on every rank when one rank is interrupted and
raises KeyboardInterrupt on all of them, so the ranks end together.  An
interrupt that arrives while a rank runs Python code instead (before or after
the engine call, or while the results are written) reaches that rank alone, and
the others would wait for it forever in their next collective call.
settle() tells the two cases apart with a barrier on a communicator of its
own, waited for a few seconds: if every rank arrives, all were interrupted
together and end normally; if not, the caller aborts the job.
"""

from __future__ import annotations

import time

__all__ = ["EXIT_STATUS", "SETTLE_SECONDS", "settle", "message"]

EXIT_STATUS = 130  # 128 + SIGINT, as shells report it
SETTLE_SECONDS = 5.0


def settle(control, timeout: float = SETTLE_SECONDS) -> bool:
    """True when every rank of `control` reached this point within `timeout`.

    `control` is a communicator used for nothing else (None: no MPI yet).
    """
    if control is None:
        return False
    if control.Get_size() == 1:
        return True
    request = control.Ibarrier()
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if request.Test():
            return True
        time.sleep(0.01)
    return False


def message(exc: BaseException) -> str:
    """One line: the engine's text (e.g. which rank was interrupted) or 'interrupted'."""
    text = " ".join(str(exc).split())
    return f"quenlat: {text}" if text.startswith("interrupted") else "quenlat: interrupted"
