"""The format layer: one table per input file (CSV through the core, XLSX sheets as row batches)
and one sink per output (a CSV path the core writes, or an XLSX writer)."""
import errno
import itertools
import os
import stat
from typing import Optional, Tuple

from dataprocess.settings import Settings

EXTENSIONS = {"csv": ".csv", "xlsx": ".xlsx"}


def read_table(path: str, settings: Settings, check=None):
    """The table of one input: a CsvTable, or for XLSX the chosen sheet (`check()` is called now
    and then while its extent is read, and may raise to stop)."""
    if settings.type == "xlsx":
        from dataprocess.formats import xlsx
        return xlsx.read_table(path, sheet_number=settings.sheet_number, sheet_name=settings.sheet_name,
                               auto_types=settings.auto_types, check=check)
    from dataprocess.formats import csv
    return csv.read_table(path, settings.encoding, settings.sep)


def plan_input(table) -> dict:
    """The core's description of an input: a CSV file, or rows from Python."""
    if hasattr(table, "plan_input"):
        return table.plan_input()
    # The core takes the header as the first row; a sheet's batches hold its data rows only.
    return {"rows": itertools.chain([[list(table.header)]], table.batches()), "total": table.total}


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


def output_extension(settings: Settings) -> str:
    return ".xlsx" if settings.writes_xlsx else ".csv"


class DiscardingSink:
    """An XLSX output of a dry run: rows go nowhere."""

    def write(self, rows) -> None:
        pass

    def close(self) -> None:
        pass


def open_sink(path: Optional[str], settings: Settings, sheet_name: str = "Sheet1"):
    """What the core writes one output to: the path itself for CSV, an XLSX writer (its one
    sheet named `sheet_name`) otherwise; with no path (a dry run), somewhere that keeps nothing."""
    if path is None:
        return DiscardingSink() if settings.writes_xlsx else os.devnull
    if not settings.writes_xlsx:
        return path
    from dataprocess.formats import xlsx
    return xlsx.XlsxSink(path, auto_types=settings.auto_types, sheet_name=sheet_name)


def result_sheet_name(tables, fallback: str) -> str:
    """The sheet of a workbook result, named as its source is in Excel: a sheet's own name, a CSV
    file's stem (the name Excel gives the sheet of a CSV it opens). A merge of sources named
    differently takes `fallback`, the result's name."""
    names = {getattr(table, "sheet_name", None) or os.path.splitext(os.path.basename(table.path))[0]
             for table in tables}
    return names.pop() if len(names) == 1 else fallback


def result_encoding(settings: Settings, tables) -> Optional[str]:
    """The encoding a CSV result is written in: the chosen one, else its first input's (the
    core's rule; an empty file of a merge contributes nothing, not even its encoding). A result
    gathered from differently encoded files (a merge, a join) under a first one in UTF-8 gets a
    BOM: Excel reads UTF-8 without one in the system's code page, GBK on a Chinese Windows,
    and would garble the rows that came from the GBK files. None for rows that come from XLSX."""
    if settings.out_encoding or not all(hasattr(table, "encoding") for table in tables):
        return settings.out_encoding
    found = [table.encoding for table in tables if table.header] or [table.encoding for table in tables]
    if found[0] == "utf-8" and len(set(found)) > 1:
        return "utf-8-sig"
    return found[0]
