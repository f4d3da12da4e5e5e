"""The format layer: one table per input file (a CSV file or an XLSX sheet, both read by the core)
and one sink per output (a CSV path the core writes, or an XLSX writer)."""
import itertools
import os
from typing import NamedTuple, Optional

EXTENSIONS = {"csv": ".csv", "xlsx": ".xlsx"}


class SourceFormat(NamedTuple):
    """How the inputs are read: `type` csv or xlsx; for CSV the encoding and separator ("auto":
    detected per file; a separator in the core's terms); for XLSX the sheet (by number from 1, or
    by name; neither: the first) and whether numbers are read as types."""
    type: str = "csv"
    encoding: str = "auto"
    sep: str = "auto"
    sheet_number: Optional[int] = None
    sheet_name: Optional[str] = None
    auto_types: bool = False


class ResultFormat(NamedTuple):
    """How the results are written: XLSX workbooks (with numbers as typed cells) or CSV."""
    xlsx: bool = False
    auto_types: bool = False


def read_table(path: str, source: SourceFormat, progress=None, threads: int = 0, one_pass: bool = False):
    """The table of one input: a CsvTable (its bytes checked on up to `threads` threads, 0: the usable
    CPUs), or for XLSX the chosen sheet (a large one read for its extent on as many;
    `progress(fraction)` is called now and then while its extent is read, with the share read, and
    may raise to stop; with `one_pass` its header is read from its first piece, for a run reading it
    in one pass: see xlsx.read_table)."""
    if source.type == "xlsx":
        from dataprocess.formats import xlsx
        return xlsx.read_table(path, sheet_number=source.sheet_number, sheet_name=source.sheet_name,
                               auto_types=source.auto_types, progress=progress, one_pass=one_pass, threads=threads)
    from dataprocess.formats import csv
    return csv.read_table(path, source.encoding, source.sep, threads)


def plan_input(table) -> dict:
    """The core's description of an input: a CSV file, an XLSX sheet, or (for tables of other
    kinds) rows from Python."""
    if hasattr(table, "plan_input"):
        return table.plan_input()
    # The core takes the header as the first row; a sheet's batches hold its data rows only.
    return {"rows": itertools.chain([[list(table.header)]], table.batches()), "total": table.total}


def output_extension(result: ResultFormat) -> str:
    return ".xlsx" if result.xlsx else ".csv"


class DiscardingSink:
    """An XLSX output of a dry run: rows go nowhere."""

    def write(self, rows) -> None:
        pass

    def close(self) -> None:
        pass


def open_sink(path: Optional[str], result: ResultFormat, sheet_name: str = "Sheet1"):
    """What the core writes one output to: the path itself for CSV, an XLSX writer (its one
    sheet named `sheet_name`) otherwise; with no path (a dry run), somewhere that keeps nothing."""
    if path is None:
        return DiscardingSink() if result.xlsx else os.devnull
    if not result.xlsx:
        return path
    from dataprocess.formats import xlsx
    return xlsx.XlsxSink(path, auto_types=result.auto_types, sheet_name=sheet_name)


def result_sheet_name(tables, fallback: str) -> str:
    """The sheet of a workbook result, named as its source is in Excel: a sheet's own name, a CSV
    file's stem (the name Excel gives the sheet of a CSV it opens). A merge of sources named
    differently takes `fallback`, the result's name."""
    names = {getattr(table, "sheet_name", None) or os.path.splitext(os.path.basename(table.path))[0]
             for table in tables}
    return names.pop() if len(names) == 1 else fallback


def result_encoding(out_encoding: Optional[str], tables) -> Optional[str]:
    """The encoding a CSV result is written in: the chosen one (`out_encoding`), else its first input's (the
    core's rule; an empty file of a merge contributes nothing, not even its encoding). A result
    gathered from differently encoded files (a merge, a join) under a first one in UTF-8 gets a
    BOM: Excel reads UTF-8 without one in the system's code page, GBK on a Chinese Windows,
    and would garble the rows that came from the GBK files. None for rows that come from XLSX."""
    if out_encoding or not all(hasattr(table, "encoding") for table in tables):
        return out_encoding
    found = [table.encoding for table in tables if table.header] or [table.encoding for table in tables]
    if found[0] == "utf-8" and len(set(found)) > 1:
        return "utf-8-sig"
    return found[0]
