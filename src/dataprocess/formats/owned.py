"""Files this run created, opened again safely: their identity, and opening one by its name
without following a link another user may have put in its place."""
import errno
import os
import stat
from typing import Optional, Tuple


def identity(status: os.stat_result) -> Tuple[int, int]:
    return status.st_dev, status.st_ino


def open_own(path: str, flags: int, expected: Optional[Tuple[int, int]] = None) -> int:
    """A descriptor of a file this run created, opened again by its name (`flags` for os.open)
    but never through a link: the file `expected` names (its identity), or else one that can
    only be a file just created (this user's own, linked nowhere else). Another user who
    replaced the name meanwhile (in a shared folder) gets an OSError ESTALE, not the data."""
    try:
        descriptor = os.open(path, flags | getattr(os, "O_NOFOLLOW", 0) | getattr(os, "O_CLOEXEC", 0), 0o666)
    except OSError as error:
        if error.errno == errno.ELOOP:  # a link where the file was
            raise OSError(errno.ESTALE, os.strerror(errno.ESTALE), path) from None
        raise
    status = os.fstat(descriptor)
    if expected is not None:
        own = identity(status) == expected
    else:
        own = stat.S_ISREG(status.st_mode) and status.st_nlink == 1 and (
            not hasattr(os, "geteuid") or status.st_uid == os.geteuid())
    if not own:
        os.close(descriptor)
        raise OSError(errno.ESTALE, os.strerror(errno.ESTALE), path)
    return descriptor
