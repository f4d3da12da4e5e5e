"""How a run tells what happens: its progress events, the exceptions that stop a file or the run,
and a failure or a file's counts in words."""
import os
from typing import Any, Dict, List, Mapping, NamedTuple

from dataprocess import functions, messages


class Progress(NamedTuple):
    index: int  # the file being worked on, from 1
    count: int  # how many files the run has
    name: str  # its name
    fraction: float  # 0..1 of its bytes (rows, for XLSX)
    message: str


class Cancelled(Exception):
    """Raised from the core's progress callback when the run is cancelled."""


class SourceChanged(Exception):
    """An input's size or time of change differs after reading it from before: its outputs may
    hold neither its old nor its new content."""


class JobError(Exception):
    """The folder does not hold what the function needs (e.g. no "表2" file)."""


def system_reason(error: OSError) -> str:
    return messages.SYSTEM_ERRORS.get(error.errno, error.strerror or str(error))


def _amount(size: int) -> str:
    """A number of bytes as people read one."""
    for unit, scale in (("GB", 1 << 30), ("MB", 1 << 20), ("KB", 1 << 10)):
        if size >= scale:
            return "%.1f %s" % (size / scale, unit)
    return messages.BYTES % size


def memory_reason(error: MemoryError) -> str:
    held_rows, held_bytes = getattr(error, "held_rows", None), getattr(error, "held_bytes", None)
    if held_rows is not None and held_bytes is not None:
        return messages.JOIN_OUT_OF_MEMORY % (held_rows, _amount(held_bytes))
    return messages.OUT_OF_MEMORY


def core_failure_text(error: Any) -> str:
    """A core failure worded here, placed first: 「path」第 N 行第 M 列（header）."""
    place = messages.FILE % error.path
    if error.row:
        place += messages.ROW % error.row
    if error.column:
        place += messages.COLUMN % error.column
    if error.column_name:
        place += (messages.COLUMN_NAME if error.column else messages.NAMED_COLUMN) % error.column_name
    encoding = getattr(error, "encoding", None)
    return place + "：" + messages.CORE_REASONS[error.reason].format(
        offset=error.offset, encoding=encoding, character=getattr(error, "character", None),
        advice=messages.INVALID_TEXT_ADVICE.get(encoding, messages.OTHER_INVALID_TEXT_ADVICE))


def describe_error(error: Any, path: str) -> str:
    """A message naming the file and, where known, the row and column."""
    if getattr(error, "reason", None) in messages.CORE_REASONS:
        return core_failure_text(error)
    name = os.path.basename(getattr(error, "path", None) or path)
    where = [name]
    if getattr(error, "row", None):
        where.append(messages.ROW % error.row)
    if getattr(error, "column", None):
        where.append(messages.COLUMN % error.column)
    if getattr(error, "offset", None) is not None and not getattr(error, "row", None):
        where.append(messages.AT_BYTE % error.offset)
    text = str(error) or messages.UNEXPECTED % type(error).__name__
    if isinstance(error, MemoryError):
        text = memory_reason(error)
    elif isinstance(error, OSError) and error.strerror:
        text = messages.FILE_REASON % (error.filename, system_reason(error)) if error.filename else system_reason(error)
    if not name or name in text:
        return text
    return messages.PLACED % (name, "".join(where[1:]), text)


def grouped(number: int) -> str:
    """A count as people read long numbers: 58,224,880."""
    return "{:,}".format(number)


def count_notes(function: str, counts: Mapping[str, Any]) -> List[str]:
    """What the core's counts (one file's, or a run's totals) tell beyond rows read and written."""
    notes = []
    if counts.get("ragged"):
        notes.append(messages.RAGGED % grouped(counts["ragged"]))
    if "replaced" in functions.BY_NAME[function].counts:
        notes.append(messages.REPLACED % grouped(counts.get("replaced") or 0))
    if counts.get("unlisted"):
        notes.append(messages.UNLISTED % grouped(counts["unlisted"]))
    if counts.get("repeated_keys"):
        notes.append(messages.REPEATED_KEYS % grouped(counts["repeated_keys"]))
    return notes


def run_counts(report: Mapping[str, Any]) -> Dict[str, int]:
    """The function's extra counts over the whole run, from its report's entries."""
    function = functions.BY_NAME.get(report.get("function", ""))
    keys = function.counts if function else ()
    return {key: sum(entry.get(key) or 0 for entry in report.get("files", [])) for key in keys}

