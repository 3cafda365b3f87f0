"""One quenlat at a time in an output directory.

A sweep (fresh or resumed) and `quenlat report` hold an exclusive flock on
DIR/.quenlat.lock from before their first write until they end; a second one
is refused with the holder's pid and host, which the holder writes into the
file.  The kernel drops the lock with its holder, so a killed run never
blocks the next one.  The file itself stays: removing it would let two
processes lock two different files of the same name.

With the lock held, nothing else of quenlat writes in the directory, so
temporary files of the checkpoint writer or of the result files found there
are left over from a writer that was killed, and are removed
(remove_stale_files).
"""

from __future__ import annotations

import errno
import fcntl
import os
import socket
import stat
import time
from typing import Callable, List, Optional, Tuple

from .regular_file import RefusedFile, open_regular_fd

__all__ = ["LOCK_NAME", "DirectoryLock", "remove_stale_files"]

LOCK_NAME = ".quenlat.lock"


class DirectoryLock:
    """The lock of one output directory, taken with acquire() and held until release()."""

    def __init__(self, directory: str):
        self.directory = directory
        self.path = os.path.join(directory, LOCK_NAME)
        self._fd: Optional[int] = None

    def acquire(self) -> Optional[str]:
        """Take the lock; None when taken, else one line saying who holds it or what failed."""
        try:
            # no symlink followed: the lock is this directory's own file
            fd = open_regular_fd(self.path, os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW, mode=0o644)
        except RefusedFile as exc:
            return f"the lock file {exc}; remove it and try again"
        except OSError as exc:
            if exc.errno == errno.ELOOP:
                return f"the lock file {self.path} is a symbolic link; remove it and try again"
            return f"cannot create the lock file {self.path}: {exc.strerror or exc}"
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError as exc:
            holder = _holder(fd)
            os.close(fd)
            if exc.errno in (errno.EWOULDBLOCK, errno.EAGAIN, errno.EACCES):
                return (f"output directory '{self.directory}' is in use by another quenlat "
                        f"({holder}); wait for it to end or choose another directory")
            return f"cannot lock {self.path}: {exc.strerror or exc}"
        try:
            os.ftruncate(fd, 0)
            os.pwrite(fd, f"pid {os.getpid()} on host {socket.gethostname()}\n".encode(), 0)
        except OSError:
            pass  # the lock holds without the note; a refused run then names no holder
        self._fd = fd
        return None

    def holder(self) -> Optional[str]:
        """Who holds the lock now ("pid P on host H"), or None: a look that
        takes no lock a sweep starting meanwhile would be refused for.
        RefusedFile when the lock file is not a regular file of its own."""
        try:
            fd = open_regular_fd(self.path, os.O_RDONLY | os.O_NOFOLLOW)
        except RefusedFile as exc:
            raise RefusedFile(f"the lock file {exc}; remove it") from None
        except OSError as exc:
            if exc.errno == errno.ELOOP:
                raise RefusedFile(f"the lock file {self.path} is a symbolic link; remove it") from None
            return None
        try:
            fcntl.flock(fd, fcntl.LOCK_SH | fcntl.LOCK_NB)
        except OSError:
            return _holder(fd)
        else:
            fcntl.flock(fd, fcntl.LOCK_UN)
            return None
        finally:
            os.close(fd)

    def release(self) -> None:
        if self._fd is None:
            return
        try:
            os.ftruncate(self._fd, 0)
        except OSError:
            pass
        os.close(self._fd)  # closing the last descriptor drops the flock
        self._fd = None

    def __enter__(self) -> "DirectoryLock":
        return self

    def __exit__(self, *exc) -> None:
        self.release()


def _holder(fd: int) -> str:
    """The holder's note; it writes it just after taking the lock, so wait a moment for it."""
    deadline = time.monotonic() + 2.0
    while True:
        try:
            text = os.pread(fd, 200, 0).decode("utf-8", "replace").strip()
        except OSError:
            text = ""
        if text or time.monotonic() > deadline:
            return " ".join(text.split()) or "pid and host not written"
        time.sleep(0.02)


def remove_stale_files(directory: str, stale: Callable[[str], bool]) -> Tuple[List[str], List[str]]:
    """Remove the regular files of directory whose names stale() picks, left by
    a writer that was killed; (names removed, names that could not be).  Only
    call with the lock held.  Symlinks and anything but regular files are left
    alone."""
    removed: List[str] = []
    kept: List[str] = []
    try:
        names = sorted(os.listdir(directory))
    except OSError:
        return removed, kept
    for name in names:
        if not stale(name):
            continue
        path = os.path.join(directory, name)
        try:
            if not stat.S_ISREG(os.lstat(path).st_mode):
                continue
            os.unlink(path)
        except FileNotFoundError:
            continue
        except OSError:
            kept.append(name)
            continue
        removed.append(name)
    return removed, kept
