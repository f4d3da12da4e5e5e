"""XLSX workbooks: one sheet read as rows of text, and sheets written as a stream.

Reading streams a sheet out of the workbook through the core (`_core.XlsxBook`), which gives
each cell as the text a person sees in the spreadsheet. python-calamine remains for the values
of XLS workbooks (formats.xls), whose values `cell_text` shows as Excel's General format does.

Writing streams through the core too (`_core.XlsxRows` builds a batch's sheet XML,
`_core.XlsxZip` deflates it into the file), because none of the libraries does what the jobs
need: rustpy-xlsxwriter takes rows only as dicts keyed by header name (duplicate or empty header
names cannot be written), pulls them from a generator rather than accepting batches, and silently
keeps the first 1,048,576 rows; xlsxwriter in constant-memory mode is correct but far slower;
pyexcelerate holds the whole sheet in memory; all are slower than the core (benchmarks/xlsx.md).
An XLSX sheet is a zip of a few fixed parts plus one XML part per sheet, and the sheet XML here
is plain rows of inline strings, numbers and dates, so it can be written row by row in constant
memory. This module keeps the package's fixed parts, the sheet names and the messages.
"""
from __future__ import annotations

import collections
import datetime as _dt
import decimal
import os
import re
import threading
import weakref
from typing import Callable, Dict, Iterable, Iterator, List, Optional, Sequence

import python_calamine

from dataprocess import _core, messages
from dataprocess.formats import owned

MAX_ROWS = 1_048_576  # an XLSX sheet's rows, the header included
MAX_COLUMNS = 16_384
MAX_CELL_CHARS = 32_767
BATCH_ROWS = 4096
# Workbooks held open at once (each holds its shared strings): a join's two tables. A merge's
# other inputs give theirs back and open them again when their rows are read.
KEPT_SHEETS = 2
MAX_STREAMING = 16  # writers compressing straight into their files at once (see XlsxWriter)
_STREAMING_SLOTS = threading.BoundedSemaphore(MAX_STREAMING)

ROW_LIMIT_ADVICE = messages.ROW_LIMIT_ADVICE


def merged_row_limit_message(csv_sources: bool) -> str:
    """Why a merge's result cannot be one sheet, and what helps: splitting a source cannot."""
    way = messages.MERGE_AS_CSV if csv_sources else messages.SOURCES_AS_CSV
    return messages.MERGED_ROW_LIMIT % (format(MAX_ROWS, ","), way)


class XlsxError(ValueError):
    """A workbook that cannot be read, or rows that cannot be written as an XLSX sheet.

    Like the CSV core's errors it carries `path`, `row` (1-based, the header is row 1) and
    `column` (1-based), each `None` where it does not apply.
    """

    def __init__(
        self,
        message: str,
        path: Optional[str] = None,
        row: Optional[int] = None,
        column: Optional[int] = None,
    ) -> None:
        super().__init__(message)
        self.path = path
        self.row = row
        self.column = column


class RowLimitError(XlsxError):
    """More rows than an XLSX sheet can hold."""


# ---------------------------------------------------------------------------------------------
# Reading


def _number_text(value: float) -> str:
    # Excel shows 15 significant digits, so a stored 0.30000000000000004 reads as 0.3 and a
    # whole number as its digits (12345, not 12345.0; 1E+15 as 1000000000000000).
    if value == 0:
        return "0"
    text = "%.15g" % value
    if "e" in text and value.is_integer() and abs(value) < 1e21:
        return format(decimal.Decimal(text), "f")
    return text


def _rounded_to_second(value):
    """A datetime or time rounded to the second, as Excel's formats without fractions show it."""
    if value.microsecond < 500_000:
        return value.replace(microsecond=0)
    if isinstance(value, _dt.datetime):
        return value.replace(microsecond=0) + _dt.timedelta(seconds=1)
    if value.hour == 23 and value.minute == 59 and value.second == 59:
        return value.replace(microsecond=0)
    total = value.hour * 3600 + value.minute * 60 + value.second + 1
    return value.replace(hour=total // 3600, minute=total // 60 % 60, second=total % 60, microsecond=0)


def _duration_text(value: _dt.timedelta) -> str:
    seconds = round(value.total_seconds())
    sign = "-" if seconds < 0 else ""
    hours, rest = divmod(abs(seconds), 3600)
    return "%s%d:%02d:%02d" % (sign, hours, rest // 60, rest % 60)


_ESCAPED_CHARACTER = re.compile("_x([0-9A-Fa-f]{4})_")


def _unescaped(text: str) -> str:
    # Excel stores characters XML cannot hold (control characters, a CR) as _xHHHH_, and a
    # literal "_xHHHH_" as _x005F_xHHHH_; calamine returns them as stored.
    if "_x" not in text:
        return text
    return _ESCAPED_CHARACTER.sub(lambda match: chr(int(match.group(1), 16)), text)


_CELL_TEXT: Dict[type, Callable[[object], str]] = {
    str: _unescaped,
    float: _number_text,
    int: str,
    bool: lambda value: "TRUE" if value else "FALSE",
    _dt.date: _dt.date.isoformat,
    _dt.datetime: lambda value: _rounded_to_second(value).isoformat(" "),
    _dt.time: lambda value: _rounded_to_second(value).isoformat(),
    _dt.timedelta: _duration_text,
    type(None): lambda value: "",
}


def cell_text(value: object) -> str:
    """The text Excel shows for a value read by calamine (in the General format)."""
    return _CELL_TEXT[type(value)](value)


def sheet_rows(sheet) -> Iterator[list]:
    """A calamine sheet's rows of values: from the sheet's first row, from its first used column."""
    return sheet.iter_rows() if sheet.start is not None else iter(())  # calamine fails on none


# A sheet streams in constant memory however far its cells reach, but one stray cell at
# XFD1048576 would make a table of 17 billion cells, nearly all empty, that no job finishes: a
# sheet whose extent is this large and mostly empty is refused, saying where it reaches. (The
# core's one-pass reading stops where its rows reach this far, so that the scan decides.)
MAX_SPARSE_CELLS = _core.XLSX_SPARSE_CELLS
SPARSE = _core.XLSX_SPARSE_RATIO  # mostly empty: fewer than one cell in SPARSE is stored


def cell_name(row: int, column: int) -> str:
    """A 0-based position as Excel names it: (0, 0) is A1."""
    return "%s%d" % (_column_letters(column), row + 1)


def _mostly_empty(area: float, cells: float) -> bool:
    """Whether an extent of `area` cells holding `cells` stored ones reaches absurdly far."""
    return area > max(MAX_SPARSE_CELLS, SPARSE * cells)


def _refuse_sparse(path: str, sheet: str, extent: dict) -> None:
    """Raises XlsxError for a sheet whose stored cells or merged ranges reach absurdly far."""
    def area(last_row: int, last_column: int) -> int:
        return (last_row - extent["first_row"] + 1) * (last_column - extent["first_column"] + 1)

    def sparse(last_row: int, last_column: int) -> bool:
        return _mostly_empty(area(last_row, last_column), extent["cells"])

    def reach(last_row: int, last_column: int) -> str:
        return messages.REACH % (cell_name(last_row, last_column),
                                     format(last_row - extent["first_row"] + 1, ","),
                                     format(last_column - extent["first_column"] + 1, ","))

    stored = extent["cells_last_row"], extent["cells_last_column"]
    if sparse(*stored):
        raise XlsxError(
            messages.SPARSE_CELLS
            % (path, sheet, cell_name(extent["first_row"], extent["first_column"]), reach(*stored),
               format(extent["cells"], ",")), path)
    if sparse(extent["last_row"], extent["last_column"]):
        raise XlsxError(
            messages.SPARSE_MERGES % (path, sheet, reach(extent["last_row"], extent["last_column"]), format(extent["cells"], ",")),
            path)


_kept_tables: "collections.OrderedDict[int, weakref.ref]" = collections.OrderedDict()
_kept_lock = threading.Lock()


class XlsxTable:
    """One sheet of a workbook: its header (the first row that is not empty) and its data rows.

    The sheet streams out of the workbook through the core (`_core.XlsxBook`): read once at
    construction for its extent and header, then once per `batches()`, or by a run of the core
    given `plan_input()`. Its rows are as wide as
    its stored cells and merged ranges reach, from the first column any of them uses.
    """

    def __init__(self, path: str, sheet_index: int, book, sheet_names: List[str], auto_types: bool,
                 check: Optional[Callable[[], None]] = None,
                 progress: Optional[Callable[[float], None]] = None, one_pass: bool = False,
                 threads: int = 0) -> None:
        self.path = path
        self.sheet_name = sheet_names[sheet_index]
        self.sheet_names = sheet_names
        self._sheet_index = sheet_index
        self._formatted = not auto_types
        self._check = check  # called while a sheet is scanned; raises to stop (a cancelled run)
        self._progress = progress  # called then with the share of the sheet scanned
        self._threads = threads  # a large sheet is scanned on up to so many (0: the usable CPUs)
        self._sheet = book  # the open workbook, scanned for this sheet; None once given back
        self._keep()
        self.header: List[str] = []
        self.total = 0
        # Guessed: the header row and columns the first piece tells, which a run in one pass is
        # given to check (`total` is then an estimate); None once the sheet is scanned.
        self.guess: Optional[dict] = self._guessed(book) if one_pass else None
        if self.guess is None:
            self._take_scan(book)

    def sheets_text(self) -> str:
        """The workbook's sheets as messages list them: 1 “Sheet1”，2 “数据”."""
        return _sheet_list(self.sheet_names)

    def _keep(self) -> None:
        """Counts this table's workbook among the last KEPT_SHEETS opened; older ones are let go
        (a reading under way keeps its own, which closes when that reading ends)."""
        with _kept_lock:
            _kept_tables.pop(id(self), None)
            _kept_tables[id(self)] = weakref.ref(self)
            while len(_kept_tables) > KEPT_SHEETS:
                older = _kept_tables.popitem(last=False)[1]()
                if older is not None:
                    older._sheet = None

    def _guessed(self, book) -> Optional[dict]:
        """The header and columns from the sheet's first piece, the data rows estimated from it;
        None where it cannot tell them or the sheet may reach absurdly far (the scan then says)."""
        guess = _reading(self.path, self.sheet_name, lambda: book.guess(self._sheet_index, self._formatted))
        if guess is None:
            return None
        scale = 1.0 if guess["sampled_whole"] else guess["part_bytes"] / max(1, guess["sampled_bytes"])
        rows = (guess["sampled_last_row"] - guess["first_row"] + 1) * scale
        width = guess["last_column"] - guess["first_column"] + 1
        if _mostly_empty(rows * width, guess["sampled_cells"] * scale):
            return None
        self.header = guess["header"]
        self.total = max(0, round(rows) - (guess["header_row"] - guess["first_row"] + 1))
        return {key: guess[key] for key in ("first_row", "header_row", "first_column", "last_column")}

    def _take_scan(self, book) -> None:
        """The header and the data rows' count from the sheet's extent, which is refused where it
        reaches absurdly far."""
        extent = self._scanned(book)
        self.guess, self.header, self.total = None, [], 0
        if extent is not None:
            _refuse_sparse(self.path, self.sheet_name, extent)
            _reading(self.path, self.sheet_name, lambda: book.start(self._formatted))
            self.header = self._rows(book, 1)[0]
            self.total = extent["last_row"] - extent["header_row"]

    def _scanned(self, book):
        watch = self._scanning if self._check is not None or self._progress is not None else None
        return _reading(self.path, self.sheet_name, lambda: book.scan(self._sheet_index, watch, self._threads))

    def _scanning(self, fraction: float) -> None:
        if self._check is not None:
            self._check()
        if self._progress is not None:
            self._progress(fraction)

    def _rows(self, book, count: int) -> List[List[str]]:
        return _reading(self.path, self.sheet_name, lambda: book.read(count))

    def _loaded_sheet(self):
        book = self._sheet
        if book is None:
            book = self._sheet = _open_book(self.path)
            if self.guess is None:
                self._scanned(book)
        if self.guess is not None:  # rows read here, not by a run checking the guess
            self._take_scan(book)
        self._keep()
        return book

    def plan_input(self) -> dict:
        """The core's description of this sheet, which it then reads itself: the workbook this
        table scanned (or guessed) goes with it where it is still held (else the core opens it
        and scans it, or guesses again and checks its guess against this table's)."""
        book, self._sheet = self._sheet, None
        return {"path": self.path, "sheet": self._sheet_index, "auto_types": not self._formatted,
                "total": self.total, "book": book, "guess": self.guess}

    def batches(self, batch_rows: int = BATCH_ROWS) -> Iterator[List[List[str]]]:
        """The data rows (the header excluded) in lists of up to `batch_rows` rows.

        Every cell of a merged range shows the value of its top-left cell, as it looks in Excel.
        """
        if not self.header:
            return
        book = self._loaded_sheet()
        _reading(self.path, self.sheet_name, lambda: book.start(self._formatted))
        self._rows(book, 1)  # the header
        while True:
            batch = self._rows(book, batch_rows)
            if not batch:
                break
            yield batch
        book.close()  # read: its memory is given back (another batches() opens it again)
        if self._sheet is book:
            self._sheet = None


def _sheet_list(names: Sequence[str]) -> str:
    return "，".join("%d “%s”" % (number, name) for number, name in enumerate(names, 1))


def open_workbook(path: str, kind: str):
    """The workbook at `path` opened by calamine; `kind` ("XLSX", "XLS") names it in the message
    when it cannot be read."""
    try:
        return python_calamine.CalamineWorkbook.from_path(path)
    except python_calamine.PasswordError:
        raise XlsxError(messages.ENCRYPTED % path, path) from None
    except python_calamine.CalamineError as error:
        raise XlsxError(messages.UNREADABLE_WORKBOOK % (path, kind, error), path) from None


def _fault_detail(detail: str, value: str) -> str:
    """What exactly is wrong, as the core names it, in words quoting its value."""
    words = messages.XLSX_FAULT_DETAILS.get(detail)
    if words is None:  # zlib's message (or none): not worth quoting
        return messages.XLSX_INFLATE_DETAIL
    return words % value if "%s" in words else words


def source_error(fault, tables) -> XlsxError:
    """The core's XlsxFault from a sheet a run read, as an XlsxError naming its file, sheet and row."""
    sheet = next((table.sheet_name for table in tables if getattr(table, "sheet_name", None) is not None
                  and table.path == fault.path), None)
    return XlsxError(_fault_message(fault.path, sheet, fault, fault.row), fault.path, fault.row)


def _fault_message(path: str, sheet: Optional[str], fault, row: Optional[int] = None) -> str:
    """What the core's XlsxFault means, in words naming the file (and the sheet being read)."""
    kind, part, detail, value = fault.args
    detail = _fault_detail(detail, value)
    if kind == "encrypted":
        return messages.ENCRYPTED % path
    if kind == "ole2":
        return messages.XLS_NOT_XLSX % path
    if kind == "not_zip":
        return messages.NOT_ZIP % (path, detail)
    if kind == "missing_part":
        return messages.MISSING_PART % (path, part)
    where = messages.SHEET % sheet if sheet is not None else messages.WORKBOOK
    if row is not None:
        where += messages.ROW % row
    if kind == "unsupported":
        return messages.UNSUPPORTED_COMPRESSION % (path, where, part, detail)
    return messages.DAMAGED % (path, where, part or messages.WORKSHEET, detail)


def _reading(path: str, sheet: Optional[str], read):
    """read() through the core, its XlsxFault turned into an XlsxError naming the file."""
    try:
        return read()
    except _core.XlsxFault as fault:
        raise XlsxError(_fault_message(path, sheet, fault), path) from None


def _open_book(path: str):
    return _reading(path, None, lambda: _core.XlsxBook(path))


def read_table(
    path: str,
    sheet_number: Optional[int] = None,
    sheet_name: Optional[str] = None,
    auto_types: bool = False,
    check: Optional[Callable[[], None]] = None,
    progress: Optional[Callable[[float], None]] = None,
    one_pass: bool = False,
    threads: int = 0,
) -> XlsxTable:
    """One sheet of the workbook at `path`: by 1-based number, by name, or else the first.

    Cells read as the text the spreadsheet shows, each number through its cell's number format;
    with `auto_types` numbers read as Excel's General format shows them (the operations then
    compare them by value and the writer stores them as numbers). `check()` is called every
    100 ms or so while the sheet is read for its extent, then `progress(fraction)` with the share
    of the sheet read; what either raises stops the reading. With `one_pass`, the header is read
    from the sheet's first piece alone, for a run reading the sheet in one pass (which fails as
    `_core.ReadAgain` where the sheet proves wider, or otherwise than that piece tells: it is to
    be made again on the table read without `one_pass`). A large sheet is read for its extent on up
    to `threads` threads (0: the usable CPUs).
    """
    if sheet_number is not None and sheet_name is not None:
        raise ValueError("give a sheet number or a sheet name, not both")
    path = str(path)
    book = _open_book(path)
    try:
        names = book.sheet_names()
        if sheet_number is not None:
            if not 1 <= sheet_number <= len(names):
                raise XlsxError(
                    messages.NO_SHEET_NUMBER % (path, sheet_number, _sheet_list(names) or messages.NONE),
                    path,
                )
            index = sheet_number - 1
        elif sheet_name is not None:
            # Excel's sheet names are unique regardless of case.
            matches = [i for i, name in enumerate(names) if name == sheet_name] or [
                i for i, name in enumerate(names) if name.casefold() == sheet_name.casefold()
            ]
            if not matches:
                raise XlsxError(
                    messages.NO_SHEET_NAME % (path, sheet_name, _sheet_list(names) or messages.NONE),
                    path,
                )
            index = matches[0]
        else:
            if not names:
                raise XlsxError(messages.NO_SHEETS % path, path)
            index = 0
        return XlsxTable(path, index, book, names, auto_types, check, progress, one_pass, threads)
    except BaseException:
        book.close()
        raise


# ---------------------------------------------------------------------------------------------
# Writing

_NS_MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
_NS_REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
_NS_PKG_REL = "http://schemas.openxmlformats.org/package/2006/relationships"
_TYPE_PREFIX = "application/vnd.openxmlformats-officedocument.spreadsheetml."
_XML_HEAD = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'

# Cell styles (indices into cellXfs below).
_STYLE_DATE, _STYLE_DATETIME, _STYLE_TIME, _STYLE_DURATION = 1, 2, 3, 4
_STYLES = (
    _XML_HEAD + '<styleSheet xmlns="%s">' % _NS_MAIN
    + '<numFmts count="3"><numFmt numFmtId="164" formatCode="yyyy-mm-dd"/>'
    '<numFmt numFmtId="165" formatCode="yyyy-mm-dd hh:mm:ss"/>'
    '<numFmt numFmtId="166" formatCode="hh:mm:ss"/></numFmts>'
    '<fonts count="1"><font><sz val="11"/><name val="Calibri"/><family val="2"/></font></fonts>'
    '<fills count="2"><fill><patternFill patternType="none"/></fill>'
    '<fill><patternFill patternType="gray125"/></fill></fills>'
    '<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>'
    '<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>'
    '<cellXfs count="5"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>'
    + "".join(
        '<xf numFmtId="%d" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>'
        % number_format
        for number_format in (164, 165, 166, 46)  # 46: [h]:mm:ss
    )
    + '</cellXfs><cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/>'
    "</cellStyles></styleSheet>"
)


def _column_letters(index: int) -> str:
    letters = ""
    index += 1
    while index:
        index, rest = divmod(index - 1, 26)
        letters = chr(65 + rest) + letters
    return letters


def _attribute(text: str) -> str:
    return (
        text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")
    )


_EXCEL_EPOCH = _dt.datetime(1899, 12, 30)
_FIRST_SERIAL_DATE = _dt.datetime(1900, 3, 1)  # before it Excel's serials are off by its 1900 leap day


def _serial(value: _dt.datetime) -> Optional[str]:
    if value < _FIRST_SERIAL_DATE:
        return None
    delta = value - _EXCEL_EPOCH
    return repr(delta.days + (delta.seconds + delta.microseconds / 1e6) / 86400)


def _time_serial(value: _dt.time) -> str:
    return repr((value.hour * 3600 + value.minute * 60 + value.second + value.microsecond / 1e6) / 86400)


def _typed_value(value: object):
    """A cell value that is not text (as the values-only XLS conversion has): the attributes and
    value of its cell, such as (' s="1"', "43652.0"), or else the text to write."""
    kind = type(value)
    if kind is bool:
        return ' t="b"', "%d" % value
    if kind is int or (kind is float and value == value and abs(value) != float("inf")):
        return "", repr(value)
    serial, style = None, 0
    if kind is _dt.datetime:
        serial, style = _serial(value), _STYLE_DATETIME
    elif kind is _dt.date:
        serial, style = _serial(_dt.datetime(value.year, value.month, value.day)), _STYLE_DATE
    elif kind is _dt.time:
        serial, style = _time_serial(value), _STYLE_TIME
    elif kind is _dt.timedelta:
        serial, style = repr(value.total_seconds() / 86400), _STYLE_DURATION
    if serial is None:
        return cell_text(value)
    return ' s="%d"' % style, serial


def _row_error(fault) -> XlsxError:
    """The core's XlsxWriteFault, in words naming the row (and the column)."""
    kind, row, column, count = fault.args
    if kind == "rows":
        return RowLimitError(messages.TOO_MANY_ROWS % (format(MAX_ROWS, ","), ROW_LIMIT_ADVICE), row=row)
    if kind == "columns":
        return XlsxError(messages.TOO_MANY_COLUMNS % (row, count, format(MAX_COLUMNS, ",")), row=row)
    return XlsxError(
        messages.LONG_CELL % (row, column, count, format(MAX_CELL_CHARS, ",")),
        row=row,
        column=column,
    )


def _valid_sheet_names(names: Iterable[str]) -> List[str]:
    """Names Excel accepts: at most 31 characters, none of []:*?/\\, unique regardless of case."""
    taken = set()
    valid = []
    for number, name in enumerate(names, 1):
        name = re.sub(r"[\[\]:*?/\\\x00-\x1f]", "_", str(name)).strip("'")[:31] or "Sheet%d" % number
        if name.casefold() == "history":  # reserved by Excel
            name += "_"
        candidate, copy = name, 1
        while candidate.casefold() in taken:
            copy += 1
            suffix = " (%d)" % copy
            candidate = name[: 31 - len(suffix)] + suffix
        taken.add(candidate.casefold())
        valid.append(candidate)
    return valid


class XlsxWriter:
    """A workbook written as a stream: its sheets in the order named, each row as it comes.

    `write(rows)` adds rows to the current sheet (the first row of a sheet is its header, always
    text); `next_sheet()` moves to the next sheet; `close()` completes the file. Cells are `str`
    (text; with `auto_types`, numbers, ISO dates and times become numeric cells), `None` or ""
    (no cell), or typed values (int, float, bool, date, datetime, time, timedelta). A row past
    the sheet's limit raises `RowLimitError`; that and any other error raised by `write` leave
    an incomplete file, closed, which the caller deletes (as does leaving a `with` block on an
    error).

    The core builds each batch's XML (`_core.XlsxRows`) and deflates it into the zip
    (`_core.XlsxZip`). Up to MAX_STREAMING writers at once compress their rows straight into the
    file. Beyond them (classify may have thousands of outputs open) a writer holds no open file
    and no compressor between writes: it appends its sheets' XML to spool files beside the
    output and compresses them into the workbook when closed.
    """

    def __init__(self, path: str, sheet_names: Sequence[str], auto_types: bool = False) -> None:
        if not sheet_names:
            raise ValueError("a workbook needs at least one sheet")
        self.path = str(path)
        self.auto_types = auto_types
        self.sheet_names = _valid_sheet_names(sheet_names)
        self._zip = None  # the core's zip writer, which owns the file's descriptor
        self._spools: List[tuple] = []  # (path, identity) of each sheet's XML
        self._sheet = -1
        self._rows = None  # the current sheet's rows, as the core numbers them
        self._merged: List[str] = []
        self._closed = False
        self._streaming = _STREAMING_SLOTS.acquire(blocking=False)
        try:
            if self._streaming:
                self._open_zip()
            self.next_sheet()
        except BaseException:
            self._abandon()
            raise

    def _open_zip(self) -> None:
        self._zip = _core.XlsxZip(owned.open_own(self.path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC))
        self._write_package_parts()

    def _write_part(self, name: str, text: str) -> None:
        self._zip.begin(name)
        self._zip.write(text.encode("utf-8"))
        self._zip.end()

    def _write_package_parts(self) -> None:
        count = len(self.sheet_names)
        sheets = range(1, count + 1)
        self._write_part(
            "[Content_Types].xml",
            _XML_HEAD
            + '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
            '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
            '<Default Extension="xml" ContentType="application/xml"/>'
            '<Override PartName="/xl/workbook.xml" ContentType="%ssheet.main+xml"/>' % _TYPE_PREFIX
            + '<Override PartName="/xl/styles.xml" ContentType="%sstyles+xml"/>' % _TYPE_PREFIX
            + "".join(
                '<Override PartName="/xl/worksheets/sheet%d.xml" ContentType="%sworksheet+xml"/>'
                % (number, _TYPE_PREFIX)
                for number in sheets
            )
            + "</Types>",
        )
        self._write_part(
            "_rels/.rels",
            _XML_HEAD + '<Relationships xmlns="%s">' % _NS_PKG_REL
            + '<Relationship Id="rId1" Type="%s/officeDocument" Target="xl/workbook.xml"/>' % _NS_REL
            + "</Relationships>",
        )
        self._write_part(
            "xl/workbook.xml",
            _XML_HEAD + '<workbook xmlns="%s" xmlns:r="%s"><sheets>' % (_NS_MAIN, _NS_REL)
            + "".join(
                '<sheet name="%s" sheetId="%d" r:id="rId%d"/>' % (_attribute(name), number, number)
                for number, name in zip(sheets, self.sheet_names)
            )
            + "</sheets></workbook>",
        )
        self._write_part(
            "xl/_rels/workbook.xml.rels",
            _XML_HEAD + '<Relationships xmlns="%s">' % _NS_PKG_REL
            + "".join(
                '<Relationship Id="rId%d" Type="%s/worksheet" Target="worksheets/sheet%d.xml"/>'
                % (number, _NS_REL, number)
                for number in sheets
            )
            + '<Relationship Id="rId%d" Type="%s/styles" Target="styles.xml"/>' % (count + 1, _NS_REL)
            + "</Relationships>",
        )
        self._write_part("xl/styles.xml", _STYLES)

    def merge(self, ranges: Iterable[Sequence[Sequence[int]]]) -> None:
        """Merges cell ranges of the current sheet: ((top, left), (bottom, right)), 0-based."""
        self._merged.extend(
            "%s%d:%s%d" % (_column_letters(left), top + 1, _column_letters(right), bottom + 1)
            for (top, left), (bottom, right) in ranges
        )

    def _put(self, data: bytes) -> None:
        """Adds XML to the current sheet."""
        if self._streaming:
            self._zip.write(data)
        else:
            spool, expected = self._spools[-1]
            with os.fdopen(owned.open_own(spool, os.O_WRONLY | os.O_APPEND, expected), "ab") as stream:
                stream.write(data)

    def _end_sheet(self) -> None:
        if self._sheet < 0:
            return
        merged = "".join('<mergeCell ref="%s"/>' % cells for cells in self._merged)
        if merged:
            merged = '<mergeCells count="%d">%s</mergeCells>' % (len(self._merged), merged)
        self._put(("</sheetData>%s</worksheet>" % merged).encode("utf-8"))
        if self._streaming:
            self._zip.end()

    def next_sheet(self) -> None:
        """Ends the current sheet and starts the next one named at construction."""
        self._check_open()
        if self._sheet + 1 >= len(self.sheet_names):
            raise ValueError("the workbook was given %d sheet names" % len(self.sheet_names))
        self._end_sheet()
        self._sheet += 1
        self._rows = _core.XlsxRows(self.auto_types, MAX_ROWS, _typed_value)
        self._merged = []
        if self._streaming:
            self._zip.begin("xl/worksheets/sheet%d.xml" % (self._sheet + 1))
        else:
            spool = "%s.sheet%d" % (self.path, self._sheet + 1)
            with open(spool, "xb") as created:
                self._spools.append((spool, owned.identity(os.fstat(created.fileno()))))
        self._put((_XML_HEAD + '<worksheet xmlns="%s"><sheetData>' % _NS_MAIN).encode("utf-8"))

    def _check_open(self) -> None:
        if self._closed:
            raise ValueError("the workbook %s is closed" % self.path)

    def write(self, rows: Iterable[Sequence[object]]) -> None:
        self._write(lambda: self._rows.xml(rows))

    def write_utf8(self, text: bytes, cell_ends: bytes, row_ends: bytes) -> None:
        """Rows of text as the core's run engine holds a batch (see _core.XlsxRows.xml_utf8)."""
        self._write(lambda: self._rows.xml_utf8(text, cell_ends, row_ends))

    def _write(self, xml_of_rows: Callable[[], bytes]) -> None:
        self._check_open()
        try:
            try:
                xml = xml_of_rows()
            except _core.XlsxWriteFault as fault:
                raise _row_error(fault) from None
            self._put(xml)
        except BaseException:
            self._abandon()
            raise

    def close(self) -> None:
        """Completes the file: the current sheet, and the sheets not started, empty."""
        if self._closed:
            return
        try:
            while self._sheet + 1 < len(self.sheet_names):
                self.next_sheet()
            self._end_sheet()
            if not self._streaming:
                self._open_zip()
                for number, (spool, expected) in enumerate(self._spools, 1):
                    own = owned.open_own(spool, os.O_RDONLY, expected)
                    self._zip.begin("xl/worksheets/sheet%d.xml" % number)
                    with os.fdopen(own, "rb") as source:
                        for chunk in iter(lambda: source.read(1 << 20), b""):
                            self._zip.write(chunk)
                    self._zip.end()
            self._zip.finish()
        except BaseException:
            self._abandon()
            raise
        self._release()

    def __enter__(self) -> "XlsxWriter":
        return self

    def __exit__(self, kind, error, traceback) -> None:
        """Completes the file, or on an error leaves it incomplete for the caller to delete."""
        if kind is None:
            self.close()
        elif not self._closed:
            self._abandon()

    def _abandon(self) -> None:
        """Closes the file as it is, without the zip's directory, so that nothing can take the
        incomplete file for a workbook; the caller deletes it."""
        if self._zip is not None:
            self._zip.abandon()
        self._release()

    def _release(self) -> None:
        """Marks the writer closed: its spools deleted, its streaming slot given back."""
        self._closed = True
        self._zip = self._rows = None
        for spool, _ in self._spools:
            try:
                os.unlink(spool)
            except FileNotFoundError:
                pass
        self._spools = []
        if self._streaming:
            self._streaming = False
            _STREAMING_SLOTS.release()


class XlsxSink(XlsxWriter):
    """One sheet written as a stream: the output of an operation, header row first."""

    def __init__(self, path: str, auto_types: bool = False, sheet_name: str = "Sheet1") -> None:
        super().__init__(path, [sheet_name], auto_types)
