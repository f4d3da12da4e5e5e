"""The format layer: one table per input file (CSV through the core, XLSX sheets as row batches)
and one sink per output (a CSV path the core writes, or an XLSX writer)."""
import itertools
import os
from typing import Optional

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


def output_extension(settings: Settings) -> str:
    return ".xlsx" if settings.writes_xlsx else ".csv"


class DiscardingSink:
    """An XLSX output of a dry run: rows go nowhere."""

    def write(self, rows) -> None:
        pass

    def close(self) -> None:
        pass


def open_sink(path: Optional[str], settings: Settings):
    """What the core writes one output to: the path itself for CSV, an XLSX writer otherwise;
    with no path (a dry run), somewhere that keeps nothing."""
    if path is None:
        return DiscardingSink() if settings.writes_xlsx else os.devnull
    if not settings.writes_xlsx:
        return path
    from dataprocess.formats import xlsx
    return xlsx.XlsxSink(path, auto_types=settings.auto_types)
