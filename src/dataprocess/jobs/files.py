"""Files of a job: which files of a folder are inputs, what the outputs are called, and writing
them safely (a temporary name in the output folder, renamed only when the whole file's work is
complete, never over an existing file and never over a source)."""
import errno
import itertools
import os
import random
import re
import stat
import time
from typing import Callable, Dict, Iterable, List, Optional, Set, Tuple

from dataprocess import messages
from dataprocess.formats import owned
from dataprocess.jobs.log import logged_outputs

# Asked about (or refused without --yes) beyond this many outputs of one input.
OUTPUT_LIMIT = 1000
# A file name's longest stem, in bytes of UTF-8 (most file systems allow 255 bytes).
MAX_STEM_BYTES = 180
# What a class's name keeps of its source's name at least, when the two are too long together.
MIN_SOURCE_BYTES = 60
RESERVED_STEMS = {"CON", "PRN", "AUX", "NUL"} | {"%s%d" % (kind, n) for kind in ("COM", "LPT") for n in range(1, 10)}
UNSAFE_CHARACTERS = re.compile(r'[\x00-\x1f\x7f<>:"/\\|?*]')
EMPTY_VALUE_NAME = messages.EMPTY_VALUE_NAME
PARTIAL_MARK = ".dataprocess-partial-"



def _hidden(status: os.stat_result) -> bool:
    attributes = getattr(status, "st_file_attributes", 0)  # Windows only
    return bool(attributes & getattr(stat, "FILE_ATTRIBUTE_HIDDEN", 0))


# What a name with an input's extension may be instead of a file to read.
NOT_A_FILE = ((stat.S_ISDIR, messages.IS_FOLDER), (stat.S_ISFIFO, messages.IS_FIFO), (stat.S_ISSOCK, messages.IS_SOCKET),
              (stat.S_ISCHR, messages.IS_DEVICE), (stat.S_ISBLK, messages.IS_DEVICE))


class NotAFile(Exception):
    """A path that is not a regular file to read (opening a FIFO for reading would wait for ever)."""


def file_status(path: str) -> os.stat_result:
    """The status of the regular file `path` (through a link); raises NotAFile for anything else,
    without opening it."""
    name = os.path.basename(path)
    try:
        status = os.stat(path)
    except OSError as error:
        if os.path.islink(path):
            reason = messages.LOOPING_LINK if error.errno == errno.ELOOP else messages.BROKEN_LINK
        else:
            reason = messages.UNREADABLE % (error.strerror or error)
        raise NotAFile(messages.FILE % name + reason) from None
    for is_kind, reason in NOT_A_FILE:
        if is_kind(status.st_mode):
            raise NotAFile(messages.FILE % name + reason)
    if not stat.S_ISREG(status.st_mode):
        raise NotAFile(messages.FILE % name + messages.NOT_REGULAR)
    return status


def list_inputs(folder: str, extensions: Iterable[str], passed_over: Optional[List[tuple]] = None) -> List[str]:
    """The input files of `folder`, sorted by name: the given extensions (any case), without
    Excel's lock files (~$name), hidden files, partial files and the outputs its logs record.
    The outputs of earlier runs and whatever is not a regular file (a folder, a FIFO, a broken
    link) are added to `passed_over` as (path, reason)."""
    names = os.listdir(folder)
    outputs = logged_outputs(folder, names)
    extensions = tuple(extension.lower() for extension in extensions)
    inputs = []
    passed_over = [] if passed_over is None else passed_over
    for name in sorted(names, key=lambda name: (name.casefold(), name)):
        path = os.path.join(folder, name)
        if not name.lower().endswith(extensions) or name.startswith(("~$", ".")) or PARTIAL_MARK in name:
            continue
        if name in outputs:
            passed_over.append((path, messages.EARLIER_OUTPUT % (name, outputs[name])))
            continue
        try:
            status = file_status(path)
        except NotAFile as error:
            passed_over.append((path, str(error)))
            continue
        if not _hidden(status):
            inputs.append(path)
    return inputs


def stem(path: str) -> str:
    return os.path.splitext(os.path.basename(path))[0]


def safe_name(stem_text: str, extension: str) -> str:
    """A file name that stays in its folder on every system: no separators, control or reserved
    characters, no reserved device names, no trailing dots or spaces, not too long."""
    text = _shortened(UNSAFE_CHARACTERS.sub("_", stem_text).strip().rstrip(". "), MAX_STEM_BYTES)
    if not text or text.split(".")[0].upper() in RESERVED_STEMS:
        text = "_" + text
    return text + extension


def _size(text: str) -> int:
    # A source named in bytes that are not UTF-8 reaches here as os.fsdecode gave it.
    return len(text.encode("utf-8", "surrogateescape"))


def _shortened(text: str, limit: int) -> str:
    """`text` cut at its end to at most `limit` bytes."""
    while _size(text) > limit:
        text = text[:-max(1, (_size(text) - limit) // 4)]
    return text


def numbered(name: str, number: int) -> str:
    base, extension = os.path.splitext(name)
    return "%s (%d)%s" % (base, number, extension)


class Namer:
    """The output names of one function (a row of the function table, whose `naming` and
    `name_part` say how): `name(input_stem, key, count)` gives the wanted name of the output for
    `key` among `count` outputs of that input (numbers are added later on collision)."""

    def __init__(self, function, extension: str, stamp: str, with_time: bool):
        self.naming, self.part, self.extension = function.naming, function.name_part, extension
        self.time_suffix = "_" + stamp if with_time else ""

    def name(self, input_stem: str, key, count: int) -> str:
        if self.naming == "fixed":
            text = self.part
        elif self.naming == "parts":
            text = "%s%s%0*d" % (input_stem, self.part, max(3, len(str(count))), key)
        elif self.naming == "values":
            # The value tells the outputs apart: where the two do not fit, the source's name is
            # shortened first.
            value = "_" + (key if key != "" else EMPTY_VALUE_NAME)
            room = max(MAX_STEM_BYTES - _size(value), MIN_SOURCE_BYTES)
            text = _shortened(input_stem, room) + value
        else:
            text = input_stem + self.part + self.time_suffix
        return safe_name(text, self.extension)


class Folder:
    """An output folder during one run: the names taken (case-insensitively, as Windows and macOS
    see them) and the source paths that must never be written."""

    def __init__(self, path: str, sources: Iterable[str], dry_run: bool):
        self.path, self.dry_run = path, dry_run
        self.taken: Set[str] = {name.casefold() for name in os.listdir(path)} if os.path.isdir(path) else set()
        self.sources = {os.path.normcase(os.path.realpath(source)) for source in sources}
        self.partials = itertools.count(1)
        # Per name (casefolded), the number its next copy tries first: all below it are taken.
        self.next_numbers: Dict[str, int] = {}
        # The files this run created, by path: the names that someone else may replace.
        self.created: Dict[str, Tuple[int, int]] = {}

    def temporary(self, name: str) -> str:
        """Creates an empty, new, hidden file for writing `name` and returns its path."""
        base, extension = os.path.splitext(name)
        while True:
            path = os.path.join(self.path, ".%s%s%d-%d%s" % (base, PARTIAL_MARK, os.getpid(), next(self.partials),
                                                              extension))
            try:
                descriptor = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666)
            except FileExistsError:
                continue
            try:
                self.created[path] = owned.identity(os.fstat(descriptor))
            finally:
                os.close(descriptor)
            return path

    def open_temporary(self, path: str, mode: str):
        """The file that temporary() created, opened again (`mode` as for open(), writing)."""
        return os.fdopen(owned.open_own(path, os.O_WRONLY, self.created[path]), mode)

    def _check_own(self, temporary: str, path: str) -> None:
        """Raises OSError ESTALE unless `path` (not followed) is the file created as `temporary`."""
        try:
            own = owned.identity(os.lstat(path)) == self.created[temporary]
        except FileNotFoundError:
            own = False
        if not own:
            raise OSError(errno.ESTALE, os.strerror(errno.ESTALE), temporary)

    def place(self, temporary: Optional[str], name: str) -> str:
        """Gives `temporary` its final name: `name`, or `name (2)`... when taken. Never replaces a
        file. In a dry run, only says which name it would get."""
        key = name.casefold()
        for number in itertools.count(self.next_numbers.get(key, 1)):
            self.next_numbers[key] = number + 1
            candidate = name if number == 1 else numbered(name, number)
            final = os.path.join(self.path, candidate)
            if (candidate.casefold() in self.taken or os.path.lexists(final)
                    or os.path.normcase(os.path.realpath(final)) in self.sources):
                continue
            if self.dry_run:
                self.taken.add(candidate.casefold())
                return final
            self._check_own(temporary, temporary)
            if self._link(temporary, final):
                self.taken.add(candidate.casefold())
                try:  # the name may have been replaced between the check and the link
                    self._check_own(temporary, final)
                except OSError:
                    _remove(final)
                    raise
                del self.created[temporary]
                return final
        raise AssertionError("unreachable")

    @staticmethod
    def _link(temporary: str, final: str) -> bool:
        """Renames without replacing: a hard link fails on an existing name. Where the file system
        has no hard links (FAT drives, some shares), the final name is first created exclusively."""
        try:
            os.link(temporary, final)
        except FileExistsError:
            return False
        except OSError:
            try:
                os.close(os.open(final, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666))
            except FileExistsError:
                return False
            os.replace(temporary, final)
            return True
        os.unlink(temporary)
        return True


class LimitRefused(Exception):
    """More outputs than OUTPUT_LIMIT, and the user (or the missing --yes) said no."""


class Outputs:
    """The outputs of one unit of work (one input, or all inputs of a merge): the opener given to
    the operation, then commit() (all renamed) or discard() (all removed)."""

    def __init__(self, folder: Folder, namer: Namer, input_stem: str, make_sink: Callable[[Optional[str]], object],
                 ask: Callable[[int], bool]):
        self.folder, self.namer, self.input_stem = folder, namer, input_stem
        self.make_sink, self.ask = make_sink, ask
        self.pending: List[tuple] = []  # (key, temporary path or None in a dry run, sink)

    def open(self, key):
        if len(self.pending) == OUTPUT_LIMIT and not self.ask(OUTPUT_LIMIT):
            raise LimitRefused()
        if self.folder.dry_run:
            sink = self.make_sink(None)
            self.pending.append((key, None, sink))
            return sink
        temporary = self.folder.temporary(self.namer.name(self.input_stem, key, 1))
        self.pending.append((key, temporary, None))
        try:
            sink = self.make_sink(temporary)
        except BaseException:
            self.discard()
            raise
        self.pending[-1] = (key, temporary, sink)
        return sink

    def commit(self) -> List[str]:
        """Renames every output to its final name; on a failure, none stays."""
        placed: List[str] = []
        try:
            for key, temporary, _ in self.pending:
                placed.append(self.folder.place(temporary, self.namer.name(self.input_stem, key, len(self.pending))))
        except BaseException:
            for path in placed:
                _remove(path)
            self.discard()
            raise
        self.pending = []
        return placed

    def discard(self) -> None:
        for _, temporary, sink in self.pending:
            close = getattr(sink, "close", None)
            if close is not None:
                try:
                    close()
                except Exception:  # the file goes anyway; its writer's complaint does not matter
                    pass
            if temporary is not None:
                try:
                    _remove(temporary)
                except OSError:  # the folder became unwritable: a hidden partial file, never taken for an input
                    pass
        self.pending = []


def _remove(path: str) -> None:
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass


def lock_folders(source: str, out: Optional[str], cancel=None,
                 waiting: Optional[Callable[[str], None]] = None) -> List[int]:
    """Waits until no other run is writing into the folders `source` (read) and `out` (written;
    None in a dry run) and none is reading `out`, then holds them until unlock_folders: a run
    that lists its inputs while another writes outputs there would take those outputs for
    inputs before the other run's log names them. Runs that only read a folder share it. The
    locks are the system's, on the folders themselves (nothing is left in them, and a killed
    run's locks go with it). Returns [] where folders cannot be locked (Windows, some network
    shares) or when `cancel` is set while waiting. `waiting(folder)` is called once, with the
    folder another run holds, if the run has to wait."""
    try:
        import fcntl
    except ImportError:
        return []
    wanted = [(out, fcntl.LOCK_EX)] if out is not None else []
    if out is None or not _same_folder(source, out):
        wanted.append((source, fcntl.LOCK_SH))
    descriptors: List[int] = []
    try:
        for path, _ in wanted:
            descriptors.append(os.open(path, os.O_RDONLY))
    except OSError:
        unlock_folders(descriptors)
        return []
    while True:
        held = 0
        try:
            # All or none at a time: two runs each reading the other's output folder never
            # hold one each while waiting for the other.
            for descriptor, (_, kind) in zip(descriptors, wanted):
                fcntl.flock(descriptor, kind | fcntl.LOCK_NB)
                held += 1
            return descriptors
        except BlockingIOError:
            for descriptor in descriptors[:held]:
                fcntl.flock(descriptor, fcntl.LOCK_UN)
            if cancel is not None and cancel.is_set():
                break
            if waiting is not None:
                waiting(wanted[held][0])
                waiting = None
            time.sleep(random.uniform(0.02, 0.08))
        except OSError:
            break
    unlock_folders(descriptors)
    return []


def _same_folder(first: str, second: str) -> bool:
    try:
        return os.path.samefile(first, second)
    except OSError:
        return False


def unlock_folders(descriptors: List[int]) -> None:
    for descriptor in descriptors:
        os.close(descriptor)
