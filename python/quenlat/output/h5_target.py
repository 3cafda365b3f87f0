"""The file HDF5 writes timeseries.h5 into, made safe against a failing disk.

HDF5 does not survive a write that fails (a full disk, a file-size limit):
the error comes back while it closes datasets, is swallowed there, and
closing the file then crashes the process in H5D_close, so that everything
still in memory is lost with it.  HDF5 therefore never sees a failed write:
:class:`GuardedFile` keeps the first error, holds what could not be written
(and everything after it) in memory so that HDF5 can read back what it
believes it wrote, and lets the file close normally.  The writer checks
:attr:`GuardedFile.failed` between runs, stops early, and :meth:`raise_failure`
raises the kept error once HDF5 has let go of the file.

Only what is written after the failure is held, and the writer stops at the
next run: about one run's arrays and the file's metadata.
"""

from __future__ import annotations

import io
import os
from typing import BinaryIO, List, Optional, Tuple

__all__ = ["GuardedFile"]


class GuardedFile(io.RawIOBase):
    """The file object h5py's fileobj driver writes through: seek, tell,
    readinto, write, truncate, flush, each on the underlying file until one
    fails, then on memory."""

    def __init__(self, fh: BinaryIO):
        super().__init__()
        self._fh = fh
        self._pos = 0
        self._size = fh.seek(0, os.SEEK_END)
        self._held: List[Tuple[int, bytes]] = []  # (offset, bytes) in the order written
        self.error: Optional[OSError] = None

    @property
    def failed(self) -> bool:
        return self.error is not None

    def raise_failure(self) -> None:
        if self.error is not None:
            raise self.error

    def readable(self) -> bool:
        return True

    def writable(self) -> bool:
        return True

    def seekable(self) -> bool:
        return True

    def seek(self, offset: int, whence: int = os.SEEK_SET) -> int:
        base = {os.SEEK_SET: 0, os.SEEK_CUR: self._pos, os.SEEK_END: self._size}[whence]
        self._pos = base + offset
        return self._pos

    def tell(self) -> int:
        return self._pos

    def readinto(self, buffer) -> int:
        view = memoryview(buffer).cast("B")
        n = max(0, min(len(view), self._size - self._pos))
        view[:n] = b"\0" * n
        if n:
            self._fh.seek(self._pos)
            got = self._fh.readinto(view[:n]) or 0
            view[got:n] = b"\0" * (n - got)
        start, end = self._pos, self._pos + n
        for offset, data in self._held:  # later writes over earlier ones
            lo, hi = max(start, offset), min(end, offset + len(data))
            if lo < hi:
                view[lo - start:hi - start] = data[lo - offset:hi - offset]
        self._pos = end
        return n

    def write(self, data) -> int:
        data = bytes(data)
        if self.error is None:
            try:
                self._fh.seek(self._pos)
                self._fh.write(data)
            except OSError as exc:
                self.error = exc
        if self.error is not None:
            self._held.append((self._pos, data))
        self._pos += len(data)
        self._size = max(self._size, self._pos)
        return len(data)

    def truncate(self, size: Optional[int] = None) -> int:
        size = self._pos if size is None else size
        if self.error is None:
            try:
                self._fh.truncate(size)
            except OSError as exc:
                self.error = exc
        self._size = size
        return size

    def flush(self) -> None:
        if self.error is None:
            try:
                self._fh.flush()
            except OSError as exc:
                self.error = exc
