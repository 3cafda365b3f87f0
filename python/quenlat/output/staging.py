"""Replacing a run's result files in the output directory together.

Each file is first written under a hidden temporary name in the same
directory (".<name>.<random>.partial"), flushed and fsynced; nothing under a
final name is touched while the files are written, so a failure there (a full
disk, a file-size limit) leaves the earlier run as it was.  Only when every
file is on disk does :meth:`StagedFiles.commit`

1. remove the earlier run's manifest.json, so that a directory caught half
   way never looks like a complete run;
2. rename the new files over the old ones;
3. remove result files of an earlier run that this run did not produce;
4. write manifest.json, naming the run and each file with its size and
   sha256: the mark of a complete run, written last.

Every failure is raised as :class:`WriteFailed`, one line naming the file;
temporary files are removed on any failure, interruptions included.  Only a
writer killed outright leaves them; the next sweep or report in the directory
removes them (:func:`is_partial` names them).
"""

from __future__ import annotations

import errno
import hashlib
import json
import os
import tempfile
from typing import Any, BinaryIO, Callable, Dict, Iterable, List, Optional, Tuple

from .errors import WriteFailed
from .regular_file import PIECE, open_regular, read_json

__all__ = ["MANIFEST", "StagedFiles", "file_digest", "is_partial", "verify_listed"]

MANIFEST = "manifest.json"
PARTIAL_SUFFIX = ".partial"
"""Of a file being written: ".<final name>.<random><PARTIAL_SUFFIX>"."""


def is_partial(name: str, finals: Iterable[str]) -> bool:
    """Whether a name in an output directory is one of the files finals, still being written."""
    return name.endswith(PARTIAL_SUFFIX) and any(name.startswith(f".{final}.") for final in finals)


def _reason(exc: BaseException) -> str:
    if isinstance(exc, OSError) and exc.strerror:
        return exc.strerror
    text = " ".join(str(exc).split())
    return f"{type(exc).__name__}: {text}" if text else type(exc).__name__


def file_digest(path: str) -> Tuple[int, str]:
    """(size in bytes, sha256 hex) of a file."""
    h = hashlib.sha256()
    size = 0
    with open_regular(path) as fh:
        for block in iter(lambda: fh.read(PIECE), b""):
            h.update(block)
            size += len(block)
    return size, h.hexdigest()


def verify_listed(directory: str, name: str) -> Optional[str]:
    """Whether DIR/name is the file DIR's manifest lists, by size and sha256:
    None if it is, else one line saying why it cannot be trusted."""
    where = os.path.join(directory, MANIFEST)
    path = os.path.join(directory, name)
    escape = "(--no-verify reads it unchecked)"
    try:
        document = read_json(where)
    except FileNotFoundError:
        return f"{where} not found: {path} cannot be verified {escape}"
    except (OSError, ValueError) as exc:
        return f"{where} cannot be read: {_reason(exc)}; {path} cannot be verified {escape}"
    files = document.get("files") if isinstance(document, dict) else None
    entry = files.get(name) if isinstance(files, dict) else None
    digest = entry.get("sha256") if isinstance(entry, dict) else None
    size = entry.get("size") if isinstance(entry, dict) else None
    if not isinstance(digest, str) or not isinstance(size, int) or isinstance(size, bool):
        return f"{where} does not list {name} with its size and sha256: {path} cannot be " \
               f"verified {escape}"
    try:
        # the size first: a file of another size is not hashed (a huge sparse one would take minutes)
        on_disk = os.stat(path).st_size
        found = (on_disk, "") if on_disk != size else file_digest(path)
    except OSError as exc:
        return f"cannot read {path}: {_reason(exc)}"
    if found != (size, digest.lower()):
        return f"{path} does not match its sha256 in {where}: the file was damaged or changed " \
               f"since the sweep wrote it {escape}"
    return None


def _fsync_dir(directory: str) -> None:
    """Make renames and removals in directory durable (where the file system allows)."""
    fd = os.open(directory, os.O_RDONLY)
    try:
        os.fsync(fd)
    except OSError as exc:
        if exc.errno not in (errno.EINVAL, errno.ENOTSUP):
            raise
    finally:
        os.close(fd)


def _file_mode() -> int:
    """Permissions an ordinary open() would give: mkstemp's 0600 is for secrets."""
    mask = os.umask(0o022)
    os.umask(mask)
    return 0o666 & ~mask


def _remove(path: str) -> None:
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass


class StagedFiles:
    """The files of one run, written to temporary names until committed together."""

    def __init__(self, directory: str):
        self.directory = directory
        self._staged: Dict[str, str] = {}  # final name -> temporary path
        self.entries: Dict[str, Dict[str, Any]] = {}  # final name -> size, sha256
        self.committed: List[str] = []
        self._mode = _file_mode()

    def path(self, name: str) -> str:
        return os.path.join(self.directory, name)

    def stage(self, name: str, write: Callable[[BinaryIO], Optional[bool]]) -> bool:
        """Write one file to a temporary name with write(fh).

        write may return False to say it has nothing to write (the file is
        then not part of the run).  Returns whether the file was staged;
        raises WriteFailed naming the file, with the temporary file removed.
        """
        if name in self._staged:
            raise ValueError(f"{name} staged twice")
        fd, tmp = tempfile.mkstemp(dir=self.directory, prefix=f".{name}.", suffix=PARTIAL_SUFFIX)
        try:
            with os.fdopen(fd, "w+b") as fh:  # readable too: HDF5 reads back what it writes
                os.fchmod(fh.fileno(), self._mode)
                wrote = write(fh)
                fh.flush()
                os.fsync(fh.fileno())
            if wrote is False:
                _remove(tmp)
                return False
            size, digest = file_digest(tmp)
        except BaseException as exc:
            _remove(tmp)
            if isinstance(exc, Exception):
                raise WriteFailed(f"cannot write {self.path(name)}: {_reason(exc)}") from exc
            raise
        self._staged[name] = tmp
        self.entries[name] = {"size": size, "sha256": digest}
        return True

    def discard(self) -> None:
        """Remove every temporary file not yet renamed into place."""
        for tmp in self._staged.values():
            try:
                _remove(tmp)
            except OSError:
                pass  # the caller is already reporting the failure that brought us here
        self._staged.clear()

    def commit(self, manifest: Dict[str, Any], stale: Iterable[str] = ()) -> None:
        """Put the staged files in place, drop stale ones, then write the manifest."""
        try:
            self._commit(manifest, stale)
        finally:
            self.discard()

    def _commit(self, manifest: Dict[str, Any], stale: Iterable[str]) -> None:
        where = self.path(MANIFEST)
        try:
            _remove(where)
            _fsync_dir(self.directory)
        except OSError as exc:
            raise WriteFailed(f"cannot remove the earlier run's {where}: {_reason(exc)}; "
                              "nothing was replaced") from exc
        for name in list(self._staged):
            try:
                os.replace(self._staged[name], self.path(name))
            except OSError as exc:
                raise WriteFailed(f"cannot replace {self.path(name)}: {_reason(exc)}; the "
                                  f"directory has no {MANIFEST}, so it is not a complete run") \
                    from exc
            del self._staged[name]
            self.committed.append(name)
        for name in stale:
            if name in self.entries or name == MANIFEST:
                continue
            try:
                _remove(self.path(name))
            except OSError as exc:
                raise WriteFailed(f"cannot remove {self.path(name)} of an earlier run: "
                                  f"{_reason(exc)}; there is no {MANIFEST}") from exc
        document = dict(manifest)
        document["files"] = {n: self.entries[n] for n in self.committed}
        text = (json.dumps(document, indent=2, allow_nan=False) + "\n").encode("utf-8")
        incomplete = "the result files are in place but the run is not marked complete"
        try:
            self.stage(MANIFEST, lambda fh: _write_all(fh, text))
        except WriteFailed as exc:
            raise WriteFailed(f"{exc}; {incomplete}") from exc
        try:
            os.replace(self._staged[MANIFEST], where)
            del self._staged[MANIFEST]
            _fsync_dir(self.directory)
        except OSError as exc:
            raise WriteFailed(f"cannot write {where}: {_reason(exc)}; {incomplete}") from exc
        finally:
            self.entries.pop(MANIFEST, None)


def _write_all(fh: BinaryIO, data: bytes) -> None:
    fh.write(data)
