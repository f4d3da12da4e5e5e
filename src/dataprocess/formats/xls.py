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
from pathlib import Path
from typing import Optional

import python_calamine

from .xlsx import XlsxError, XlsxWriter, sheet_rows

FORMATTING_KEPT = "formatting kept"
VALUES_ONLY = "values only"
DEFAULT_TIMEOUT = 300  # seconds per file; LibreOffice takes about 25 s for 60,000 rows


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


def _convert_with_office(office: str, path: str, out_path: str, timeout: float) -> None:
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
        try:
            output, _ = process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            _kill(process)
            raise OfficeError("LibreOffice took more than %g s" % timeout) from None
        except BaseException:
            _kill(process)
            raise
        converted = os.path.join(outdir, "source.xlsx")
        if process.returncode != 0 or not os.path.isfile(converted):
            message = output.decode(errors="replace").strip().splitlines()
            raise OfficeError(
                "LibreOffice failed (exit status %d%s)"
                % (process.returncode, ": " + message[-1] if message else "")
            )
        shutil.move(converted, out_path)


def _kill(process: subprocess.Popen) -> None:
    """Ends LibreOffice and the processes it started."""
    try:
        if sys.platform == "win32":
            process.kill()
        else:
            os.killpg(process.pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass
    process.wait()


def _convert_values(path: str, out_path: str) -> None:
    try:
        workbook = python_calamine.CalamineWorkbook.from_path(path)
    except python_calamine.PasswordError:
        raise XlsxError("%s: the workbook is protected by a password" % path, path) from None
    except python_calamine.CalamineError as error:
        raise XlsxError("%s: not a readable XLS workbook (%s)" % (path, error), path) from None
    with workbook, XlsxWriter(out_path, list(workbook.sheet_names) or ["Sheet1"]) as writer:
        for number in range(len(workbook.sheet_names)):
            if number:
                writer.next_sheet()
            try:
                sheet = workbook.get_sheet_by_index(number)
            except python_calamine.CalamineError as error:
                raise XlsxError("%s: cannot be read (%s)" % (path, error), path) from None
            padding = [None] * (sheet.start[1] if sheet.start else 0)
            batch = []
            for row in sheet_rows(sheet):
                batch.append(padding + row)
                if len(batch) == 4096:
                    writer.write(batch)
                    batch = []
            writer.write(batch)
            writer.merge(sheet.merged_cell_ranges or ())


def convert(
    path: str,
    out_path: str,
    timeout: float = DEFAULT_TIMEOUT,
    office: Optional[str] = "",
) -> str:
    """Writes the .xls at `path` as the .xlsx `out_path`; returns "formatting kept" or
    "values only".

    `office` is the LibreOffice program ("": look for it; None: convert the values only). On
    failure `out_path` may be left incomplete: the caller writes to a temporary name and deletes
    it. The source is only read.
    """
    path, out_path = str(path), str(out_path)
    if office == "":
        office = find_office()
    if office:
        try:
            _convert_with_office(office, path, out_path, timeout)
            return FORMATTING_KEPT
        except OfficeError:
            pass  # the values may still be readable
    _convert_values(path, out_path)
    return VALUES_ONLY
