"""Legacy .xls workbooks converted to .xlsx.

With LibreOffice installed, it converts the workbook, keeping formatting, formulas, merged cells
and column widths. Without it (or when it fails on a file), the values of every sheet are read
with python-calamine and written by the XLSX writer: numbers, dates and text (formulas as their
results) and merged ranges, sheet by sheet.
"""
from __future__ import annotations

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import struct
import time
from pathlib import Path
from typing import Callable, Dict, Iterator, List, Optional

import python_calamine

from dataprocess import messages
from dataprocess.formats.owned import open_own
from .xlsx import XlsxError, XlsxWriter, open_workbook, sheet_rows

FORMATTING_KEPT = messages.FORMATTING_KEPT
VALUES_ONLY = messages.VALUES_ONLY
DEFAULT_TIMEOUT = 300  # seconds per file; LibreOffice takes about 25 s for 60,000 rows
PROGRESS_INTERVAL = 0.1  # seconds between calls of progress while LibreOffice works

Progress = Optional[Callable[[int, int], None]]

# What a workbook starts with: an Excel 97-2003 file is an OLE2 compound file; an .xlsx saved
# under the old extension is a zip, which both converters read as well. Anything else (a text
# or web page export named .xls) LibreOffice would import as text and report converted.
WORKBOOK_SIGNATURES = (b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1", b"PK\x03\x04")


def find_office() -> Optional[str]:
    """The LibreOffice program, or None when it is not installed."""
    for name in ("soffice", "libreoffice"):
        found = shutil.which(name)
        if found:
            return found
    if sys.platform == "win32":
        for folder in (os.environ.get("PROGRAMFILES"), os.environ.get("PROGRAMFILES(X86)")):
            candidate = Path(folder or "", "LibreOffice", "program", "soffice.exe")
            if folder and candidate.is_file():
                return str(candidate)
    return None


class OfficeError(Exception):
    """LibreOffice did not convert a file."""


def _convert_with_office(office: str, path: str, out_path: str, timeout: float, progress: Progress) -> None:
    # A private profile, so that an office the user has open does not take the call over, and a
    # copy of the source, so that LibreOffice's lock file never appears beside it.
    with tempfile.TemporaryDirectory(prefix="dataprocess-office-") as work:
        source = os.path.join(work, "source.xls")
        shutil.copyfile(path, source)
        outdir = os.path.join(work, "out")
        command = [
            office,
            "-env:UserInstallation=" + Path(work, "profile").as_uri(),
            "--headless", "--invisible", "--norestore", "--nologo", "--nodefault", "--nolockcheck",
            "--convert-to", "xlsx:Calc MS Excel 2007 XML",
            "--outdir", outdir,
            source,
        ]
        process = subprocess.Popen(
            command,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT,
            start_new_session=sys.platform != "win32",
            env=dict(os.environ, HOME=work),
        )
        deadline = time.monotonic() + timeout
        try:
            while True:
                try:
                    output, _ = process.communicate(timeout=min(PROGRESS_INTERVAL, timeout))
                    break
                except subprocess.TimeoutExpired:
                    if time.monotonic() >= deadline:
                        raise OfficeError(messages.OFFICE_TIMEOUT % timeout) from None
                    if progress is not None:
                        progress(0, 1)  # LibreOffice tells nothing of its progress
        except BaseException:  # also a cancel raised by progress
            _kill(process)
            raise
        converted = os.path.join(outdir, "source.xlsx")
        if process.returncode != 0 or not os.path.isfile(converted):
            message = output.decode(errors="replace").strip().splitlines()
            raise OfficeError(
                messages.OFFICE_FAILED
                % (process.returncode, "：" + message[-1] if message else "")
            )
        # Copied into the output's own file: a rename would put another file under its name.
        own = open_own(out_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC)
        with open(converted, "rb") as result, os.fdopen(own, "wb") as output:
            shutil.copyfileobj(result, output, 1 << 20)


def _kill(process: subprocess.Popen) -> None:
    """Ends LibreOffice and the processes it started."""
    try:
        if sys.platform == "win32":  # soffice.exe starts soffice.bin: end the whole tree
            subprocess.run(["taskkill", "/F", "/T", "/PID", str(process.pid)], capture_output=True)
        else:
            os.killpg(process.pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass
    process.kill()
    process.wait()


# Excel's error values as BIFF8 stores them (calamine reads error cells as empty).
ERROR_TEXTS = {0x00: "#NULL!", 0x07: "#DIV/0!", 0x0F: "#VALUE!", 0x17: "#REF!", 0x1D: "#NAME?", 0x24: "#NUM!",
               0x2A: "#N/A", 0x2B: "#GETTING_DATA"}
_END_OF_CHAIN = 0xFFFFFFFE


class _Compound:
    """The streams of an OLE2 compound file (what an .xls is), read from its bytes."""

    def __init__(self, data: bytes) -> None:
        self.data = data
        self.sector = 1 << struct.unpack_from("<H", data, 0x1E)[0]
        self.mini_sector = 1 << struct.unpack_from("<H", data, 0x20)[0]
        directory, _, self.mini_cutoff, mini_fat, _, difat, difat_count = struct.unpack_from("<7I", data, 0x30)
        fat_sectors = [number for number in struct.unpack_from("<109I", data, 0x4C) if number < _END_OF_CHAIN]
        per_sector = self.sector // 4 - 1
        for _ in range(difat_count):  # the FAT's further sectors, listed in a chain of their own
            if difat >= _END_OF_CHAIN:
                break
            entries = struct.unpack_from("<%dI" % (per_sector + 1), data, self._offset(difat))
            fat_sectors.extend(number for number in entries[:-1] if number < _END_OF_CHAIN)
            difat = entries[-1]
        self.fat = [entry for number in fat_sectors
                    for entry in struct.unpack_from("<%dI" % (self.sector // 4), data, self._offset(number))]
        entries = self._chain(directory, self.sector)
        self.entries = {}
        for start in range(0, len(entries) - 127, 128):
            length, kind = struct.unpack_from("<HB", entries, start + 0x40)
            first, size = struct.unpack_from("<II", entries, start + 0x74)
            name = entries[start : start + max(0, min(length, 64) - 2)].decode("utf-16-le", "replace")
            self.entries.setdefault(name, (kind, first, size))
        root = next(iter(self.entries.values()))
        self.mini_stream = self._chain(root[1], self.sector)
        table = self._chain(mini_fat, self.sector)
        self.mini_fat = struct.unpack_from("<%dI" % (len(table) // 4), table)

    def _offset(self, sector: int) -> int:
        return (sector + 1) * self.sector

    def _chain(self, first: int, size: int, table=None, source=None) -> bytes:
        """The sectors of a chain, joined; a chain that loops or leaves the file ends there."""
        table = self.fat if table is None else table
        parts, seen, sector = [], set(), first
        while sector < len(table) and sector not in seen:
            seen.add(sector)
            start = self._offset(sector) if source is None else sector * size
            parts.append((self.data if source is None else source)[start : start + size])
            sector = table[sector]
        return b"".join(parts)

    def stream(self, name: str) -> bytes:
        kind, first, size = self.entries[name]
        if size < self.mini_cutoff:
            return self._chain(first, self.mini_sector, self.mini_fat, self.mini_stream)[:size]
        return self._chain(first, self.sector)[:size]


def _biff_records(stream: bytes, start: int) -> Iterator[tuple]:
    """(type, data) of the records from `start` to the end of their substream."""
    position = start
    while position + 4 <= len(stream):
        kind, length = struct.unpack_from("<HH", stream, position)
        yield kind, stream[position + 4 : position + 4 + length]
        position += 4 + length
        if kind == 0x000A:  # EOF
            return


def error_cells(path: str) -> Dict[str, Dict[int, List[tuple]]]:
    """The error cells of each sheet of the .xls at `path`, by sheet name and 0-based row:
    (column, text). Empty where the workbook cannot be read so (calamine reports that)."""
    try:
        with open(path, "rb") as source:
            compound = _Compound(source.read())
        workbook = compound.stream("Workbook" if "Workbook" in compound.entries else "Book")
        sheets = []
        for kind, data in _biff_records(workbook, 0):
            if kind == 0x002F:  # FILEPASS: the records that follow are encrypted
                return {}
            if kind == 0x0085 and len(data) >= 8:  # BOUNDSHEET: where a sheet's records start, its name
                offset, count, wide = struct.unpack_from("<I", data)[0], data[6], data[7] & 1
                name = data[8 : 8 + count * (2 if wide else 1)].decode("utf-16-le" if wide else "latin-1")
                sheets.append((name, offset))
        found: Dict[str, Dict[int, List[tuple]]] = {}
        for name, offset in sheets:
            cells = found.setdefault(name, {})
            for kind, data in _biff_records(workbook, offset):
                if kind == 0x0205 and len(data) >= 8 and data[7]:  # BOOLERR holding an error
                    code = data[6]
                elif kind == 0x0006 and len(data) >= 14 and data[6] == 2 and data[12:14] == b"\xff\xff":
                    code = data[8]  # FORMULA whose cached result is an error
                else:
                    continue
                row, column = struct.unpack_from("<HH", data)
                cells.setdefault(row, []).append((column, ERROR_TEXTS.get(code, "#N/A")))
        return found
    except (OSError, struct.error, KeyError, StopIteration, ValueError, IndexError):
        return {}


def _convert_values(path: str, out_path: str, progress: Progress) -> None:
    with open_workbook(path, "XLS") as workbook, XlsxWriter(out_path, list(workbook.sheet_names) or ["Sheet1"]) as writer:
        try:
            sheets = [workbook.get_sheet_by_index(number) for number in range(len(workbook.sheet_names))]
        except python_calamine.CalamineError as error:
            raise XlsxError(messages.XLS_UNREADABLE % (path, error), path) from None
        total = sum(sheet.end[0] + 1 for sheet in sheets if sheet.end)
        done = 0

        def write(batch: list) -> None:
            nonlocal done
            writer.write(batch)
            done += len(batch)
            if progress is not None and batch:
                progress(done, total)

        errors = error_cells(path)
        for number, sheet in enumerate(sheets):
            if number:
                writer.next_sheet()
            padding = [None] * (sheet.start[1] if sheet.start else 0)
            sheet_errors = errors.get(workbook.sheet_names[number], {})
            batch = []
            for index, row in enumerate(sheet_rows(sheet)):
                row = padding + row
                for column, text in sheet_errors.get(index, ()):
                    row.extend([None] * (column + 1 - len(row)))
                    row[column] = text
                batch.append(row)
                if len(batch) == 4096:
                    write(batch)
                    batch = []
            write(batch)
            writer.merge(sheet.merged_cell_ranges or ())


SNIFF_BYTES = 64 * 1024
# Systems that "export to Excel" often write a web page, an Excel 2003 XML sheet or plain text
# under the .xls extension: Excel opens them with a warning, and they can be told apart here.
_XML_SPREADSHEET = b"urn:schemas-microsoft-com:office:spreadsheet"
_WEB_PAGE_TAGS = (b"<html", b"<!doctype html", b"<table", b"<head", b"<body", b"<meta")


def _what_it_is(start: bytes) -> str:
    """What a file that is no workbook seems to be, from its first bytes, and what to do with it."""
    if start.startswith((b"\xff\xfe", b"\xfe\xff")):
        return messages.IT_IS_UTF16
    text = start.lstrip(b"\xef\xbb\xbf \t\r\n")
    opening = text[:4096].lower()
    if _XML_SPREADSHEET in text:
        return messages.IT_IS_XML
    if opening.startswith(b"<") and any(tag in opening for tag in _WEB_PAGE_TAGS):
        return messages.IT_IS_HTML
    if text and b"\x00" not in text and (_decodes(text, "utf-8") or _decodes(text, "gb18030")):
        return messages.IT_IS_TEXT
    return ""


def _decodes(start: bytes, encoding: str) -> bool:
    """Whether the first bytes of a file are text in `encoding` (the last character may be cut)."""
    try:
        start.decode(encoding)
    except UnicodeDecodeError as error:
        return error.start >= len(start) - 3
    return True


def _check_workbook(path: str) -> None:
    with open(path, "rb") as source:
        start = source.read(SNIFF_BYTES)
    if not start.startswith(WORKBOOK_SIGNATURES):
        what = _what_it_is(start)
        raise XlsxError(messages.NOT_XLS % (path, "：" + what if what else ""), path)


def convert(
    path: str,
    out_path: str,
    timeout: float = DEFAULT_TIMEOUT,
    office: Optional[str] = "",
    progress: Progress = None,
) -> str:
    """Writes the .xls at `path` as the .xlsx `out_path`; returns FORMATTING_KEPT or
    VALUES_ONLY.

    `office` is the LibreOffice program ("": look for it; None: convert the values only).
    `progress(done, total)` is called every 0.1 s or so (rows, for the values; always 0 of 1
    while LibreOffice works); what it raises stops the conversion at once (LibreOffice is
    ended) and propagates. On failure `out_path` may be left incomplete: the caller writes to a
    temporary name and deletes it. The source is only read.
    """
    path, out_path = str(path), str(out_path)
    _check_workbook(path)
    if office == "":
        office = find_office()
    office_failure = None
    if office:
        try:
            _convert_with_office(office, path, out_path, timeout, progress)
            return FORMATTING_KEPT
        except OfficeError as error:  # the values may still be readable
            office_failure = error
    try:
        _convert_values(path, out_path, progress)
    except XlsxError as error:
        if office_failure is None:
            raise
        raise XlsxError("%s；%s" % (error, office_failure), path) from None
    return VALUES_ONLY
