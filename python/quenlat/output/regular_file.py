"""Opening a file by a name quenlat does not control, without trusting what
the name points at.

Every file the package reads (manifest.json, job files, fss.json, snapshots,
the lock file) or hands to a library (timeseries.h5) is opened here first:
without blocking, so that a FIFO does not wait for a writer; checked after
opening to be a regular file of a plausible size, so that a symlink to
/dev/zero, a directory or a huge sparse file is refused before anything is
read; and read in bounded pieces.  A refusal is RefusedFile, an OSError
whose one line names the file and why.  The engine's readers (checkpoint,
run state) do the same in C++ (engine/regular_file.hpp).
"""

from __future__ import annotations

import json
import os
import stat
from typing import Any, BinaryIO, Optional

__all__ = ["DOCUMENT_LIMIT", "PIECE", "RefusedFile", "check_regular", "open_regular", "open_regular_fd",
           "read_json", "read_regular"]

DOCUMENT_LIMIT = 256 * 2 ** 20
"""The largest JSON or TOML document read whole: a job file, fss.json, and
every manifest.json a sweep writes (its settings and one seed block per
(L, replica): tens of MiB for the largest plan).  Parsing takes several times
a document's size in memory."""

PIECE = 2 ** 20
"""Bytes per read."""

_KINDS = ((stat.S_ISDIR, "a directory"), (stat.S_ISFIFO, "a FIFO"), (stat.S_ISCHR, "a character device"),
          (stat.S_ISBLK, "a block device"), (stat.S_ISSOCK, "a socket"))


class RefusedFile(OSError):
    """A file that is not read: not a regular file, larger than it can be, or
    more than memory holds.  Its text (str() and strerror alike, as callers
    of OSError take either) is the whole one-line reason."""

    def __init__(self, reason: str):
        super().__init__(reason)
        self.strerror = reason


def _size(nbytes: int) -> str:
    if nbytes < 2 ** 20:
        return f"{nbytes} bytes"
    return f"{nbytes / 2 ** 20:.1f} MiB" if nbytes < 2 ** 30 else f"{nbytes / 2 ** 30:.1f} GiB"


def _check(fd: int, path: str, limit: Optional[int]) -> None:
    found = os.fstat(fd)
    if not stat.S_ISREG(found.st_mode):
        kind = next((name for test, name in _KINDS if test(found.st_mode)), "not a regular file")
        raise RefusedFile(f"{path} is {kind}, not a regular file")
    if limit is not None and found.st_size > limit:
        raise RefusedFile(f"{path} is {_size(found.st_size)}, more than the {_size(limit)} "
                          "such a file can be: it is not read")


def open_regular_fd(path: str, flags: int = os.O_RDONLY, limit: Optional[int] = None,
                    mode: int = 0o666) -> int:
    """A descriptor of path opened with flags (O_CREAT, with mode, and the
    like too), once it proves a regular file of at most limit bytes;
    RefusedFile otherwise, and the OSError of open() (FileNotFoundError, ...)
    as it comes."""
    try:
        fd = os.open(path, flags | os.O_NONBLOCK | os.O_CLOEXEC, mode)
    except ValueError:  # a NUL byte in the name
        raise RefusedFile(f"{path!r} contains a NUL byte, which no file name can") from None
    try:
        _check(fd, os.fspath(path), limit)
        # a regular file never blocks: reads and writes go on as usual
        os.set_blocking(fd, True)
    except BaseException:
        os.close(fd)
        raise
    return fd


def open_regular(path: str, limit: Optional[int] = None) -> BinaryIO:
    """path opened for reading (binary, unbuffered), as open_regular_fd checks it."""
    return os.fdopen(open_regular_fd(path, os.O_RDONLY, limit), "rb", buffering=0)


def check_regular(path: str, limit: Optional[int] = None) -> None:
    """Check, without reading, that path is a regular file of at most limit
    bytes, for a file another library then opens by its name (HDF5)."""
    os.close(open_regular_fd(path, os.O_RDONLY, limit))


def read_regular(path: str, limit: int = DOCUMENT_LIMIT) -> bytes:
    """The bytes of the regular file at path, of at most limit bytes, read in
    pieces; RefusedFile when it is none, or more than memory holds."""
    with open_regular(path, limit) as fh:
        pieces = []
        total = 0
        try:
            while True:
                piece = fh.read(PIECE)
                if not piece:
                    break
                total += len(piece)
                if total > limit:  # it grew while read
                    raise RefusedFile(f"{path} grew past {_size(limit)} while it was read")
                pieces.append(piece)
            return b"".join(pieces)
        except MemoryError:
            raise RefusedFile(f"not enough memory to read {path}") from None


def read_json(path: str, limit: int = DOCUMENT_LIMIT) -> Any:
    """The JSON document in the file at path: RefusedFile (an OSError) as
    read_regular, ValueError in one line when it is not JSON this reads."""
    data = read_regular(path, limit)
    try:
        return json.loads(data)
    except RecursionError:
        raise ValueError(f"{path} is JSON nested too deeply to read") from None
    except MemoryError:
        raise RefusedFile(f"not enough memory to read {path}") from None
    except ValueError as exc:  # JSONDecodeError, UnicodeDecodeError
        raise ValueError(f"{path} is not valid JSON: {' '.join(str(exc).split())}") from None
