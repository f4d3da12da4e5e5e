"""XLSX workbooks: one sheet read as rows of text, and sheets written as a stream.

Reading goes through python-calamine (the fastest well-kept reader that needs no pyarrow); its
typed values are turned into the text a person sees in Excel.

Writing is this module's own streaming writer, because none of the libraries does what the jobs
need: rustpy-xlsxwriter takes rows only as dicts keyed by header name (duplicate or empty header
names cannot be written), pulls them from a generator rather than accepting batches, and silently
keeps the first 1,048,576 rows; xlsxwriter in constant-memory mode is correct but about seven
times slower; pyexcelerate holds the whole sheet in memory. An XLSX sheet is a zip of a few fixed
parts plus one XML part per sheet, and the sheet XML here is plain rows of inline strings,
numbers and dates, so it can be written row by row in constant memory.
"""
from __future__ import annotations

import collections
import datetime as _dt
import decimal
import itertools
import os
import posixpath
import re
import shutil
import threading
import weakref
import zipfile
from xml.etree import ElementTree
from typing import Callable, Dict, Iterable, Iterator, List, Optional, Sequence

import python_calamine

from dataprocess import formats

MAX_ROWS = 1_048_576  # an XLSX sheet's rows, the header included
MAX_COLUMNS = 16_384
MAX_CELL_CHARS = 32_767
BATCH_ROWS = 4096
# Sheets held in memory at once (calamine loads a whole sheet, ~100 bytes a cell): a join's two
# tables. A merge's other inputs drop theirs and load them again when their rows are read.
KEPT_SHEETS = 2
MAX_STREAMING = 16  # writers compressing straight into their files at once (see XlsxWriter)
_STREAMING_SLOTS = threading.BoundedSemaphore(MAX_STREAMING)

ROW_LIMIT_ADVICE = (
    "一张 XLSX 工作表最多 1,048,576 行（含表头）；请先用功能二（等量拆分）拆成每份不超过 "
    "1,048,575 行，或保存为 CSV"
)


def merged_row_limit_message(csv_sources: bool) -> str:
    """Why a merge's result cannot be one sheet, and what helps: splitting a source cannot."""
    way = ("不勾选“保存为 xlsx”（不加 --xlsx），把合并结果写成 CSV" if csv_sources
           else "把各个源文件另存为 CSV，再合并为 CSV")
    return ("合并结果超过 %s 行：一张 XLSX 工作表最多 1,048,576 行（含表头）；请%s（需要 XLSX 时，再用功能二（等量拆分）"
            "把它拆成每份不超过 1,048,575 行），或把源文件分成几组分别合并" % (format(MAX_ROWS, ","), way))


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


def _row_text(row: list) -> List[str]:
    return [
        cell if cell.__class__ is str and "_x" not in cell else _CELL_TEXT[type(cell)](cell)
        for cell in row
    ]


def sheet_rows(sheet) -> Iterator[list]:
    """A calamine sheet's rows of values: from the sheet's first row, from its first used column."""
    return sheet.iter_rows() if sheet.start is not None else iter(())  # calamine fails on none


# calamine holds a sheet as one block of cells (32 bytes each) from the row of its first stored
# cell to that of its last (in the order the file lists them) and from its leftmost used column
# to its rightmost, however few of them hold anything: one stray cell at XFD1048576 asks for
# 512 GB and ends the process. So the stored cells are counted first (a pass over the sheet's
# XML at a small part of calamine's own cost) and a sheet whose block would be this large and
# mostly empty is refused before calamine sees it.
MAX_SPARSE_CELLS = 1 << 24  # a block of 512 MB
SPARSE = 8  # mostly empty: fewer than one cell in SPARSE holds anything
_SCAN_BYTES = 1 << 20
_REFERENCE = re.compile(rb'\sr="([A-Z]{1,3})([0-9]{1,7})"')
_ROW_NUMBER = re.compile(rb'\sr="([0-9]{1,7})"')
_ERROR_CELL = re.compile(rb'<c\s([^>]*\bt="e"[^>/]*)>(.*?)</c>', re.S)
_VALUE = re.compile(rb"<v>([^<]*)</v>")
_CELL_TAG = re.compile(rb"<c(\s[^>]*?)?(/?)>")
_ROW_TAG = re.compile(rb"<row(\s[^>]*?)?/?>")
# Each column letter read as A and each digit as 0, so that a sheet's references past column Z
# can be looked for by plain substring search ('<c r="AA0'), and only then one by one.
_SHAPES = bytes.maketrans(b"BCDEFGHIJKLMNOPQRSTUVWXYZ123456789", b"A" * 25 + b"0" * 9)
_WIDE_SHAPE = b'<c r="AA'
_WIDE_REFERENCE = re.compile(rb'<c r="([A-Z]{2,3})[0-9]+"[^>/]*>')


def _column_number(letters: bytes) -> int:
    number = 0
    for letter in letters:
        number = number * 26 + letter - 64
    return number - 1


def cell_name(row: int, column: int) -> str:
    """A 0-based position as Excel names it: (0, 0) is A1."""
    return "%s%d" % (_column_letters(column), row + 1)


class SheetCells:
    """Where a sheet's stored cells lie, as calamine will lay them out, and its error cells
    (which calamine reads as empty) by their 0-based (row, column)."""

    def __init__(self) -> None:
        self.count = 0
        self.first_row = self.last_row = -1
        self.left, self.right = MAX_COLUMNS, -1
        self.errors: Dict[tuple, str] = {}

    def _cell(self, row: int, column: int) -> None:
        if self.first_row < 0:
            self.first_row = row
        self.last_row = row
        self.left, self.right = min(self.left, column), max(self.right, column)

    @property
    def area(self) -> int:
        if self.count == 0:
            return 0
        return (self.last_row - self.first_row + 1) * (self.right - self.left + 1)


def _cell_tag_before(data: bytes, end: int) -> int:
    """Where the last cell tag (<c ...>, not <col> or <color>) before `end` starts, or -1."""
    start = data.rfind(b"<c", 0, end)
    while start >= 0 and data[start + 2 : start + 3] not in (b" ", b">", b"/"):
        start = data.rfind(b"<c", 0, start)
    return start


def _chunks(stream) -> Iterator[bytes]:
    """The XML in pieces that each end just before a cell's tag, so that no cell is cut."""
    tail = b""
    while True:
        data = stream.read(_SCAN_BYTES)
        if not data:
            if tail:
                yield tail
            return
        data = tail + data
        cut = _cell_tag_before(data, len(data))
        if cut <= 0:
            if len(data) <= _SCAN_BYTES * 16:
                tail = data
                continue
            cut = max(data.rfind(b"<"), 0) or len(data)  # no cell for that long: any tag will do
        yield data[:cut]
        tail = data[cut:]


def _tag_reference(chunk: bytes, end: int) -> Optional[tuple]:
    """The (row, column) named by the cell whose closing tag starts at `end`."""
    start = _cell_tag_before(chunk, end)
    match = _REFERENCE.search(chunk, start, chunk.find(b">", start))
    return (int(match.group(2)) - 1, _column_number(match.group(1))) if match else None


def _references_every_cell(chunk: bytes) -> bool:
    """Whether each cell tag of `chunk` begins with its reference (<c r="...)."""
    referenced = chunk.count(b'<c r="')
    if chunk.count(b"<c") == referenced:  # <col> and <color> count here too, so only a quick yes
        return True
    return chunk.count(b"<c ") + chunk.count(b"<c>") + chunk.count(b"<c/") == referenced


def _error_text(content: bytes) -> str:
    value = _VALUE.search(content)
    return value.group(1).decode("utf-8", "replace") if value else ""


def _scan_simply(read: Callable[[], Iterator[bytes]], cells: SheetCells) -> bool:
    """Counts the cells of a sheet whose cells all begin with their reference, as Excel and
    most writers give them, without looking at each cell in Python: the rows from the first
    and the last stored cell; the columns from A to the rightmost stored cell past Z, or to Z.
    Returns False for a sheet it cannot read so (a cell without its reference first)."""
    right = 25
    for chunk in read():
        if not _references_every_cell(chunk):
            return False
        stored = chunk.count(b"</c>")
        if not stored:
            continue
        cells.count += stored
        first, last = _tag_reference(chunk, chunk.find(b"</c>")), _tag_reference(chunk, chunk.rfind(b"</c>"))
        if first is None or last is None:
            return False
        if cells.first_row < 0:
            cells.first_row = first[0]
        cells.last_row = last[0]
        if _WIDE_SHAPE in chunk.translate(_SHAPES):
            wide = set(_WIDE_REFERENCE.findall(chunk))
            if wide:
                right = max(right, _column_number(max(wide, key=lambda letters: (len(letters), letters))))
        if b't="e"' in chunk:
            for match in _ERROR_CELL.finditer(chunk):
                reference = _REFERENCE.search(b" " + match.group(1))
                if reference is None:
                    return False
                cells.errors[(int(reference.group(2)) - 1, _column_number(reference.group(1)))] = \
                    _error_text(match.group(2))
    cells.left, cells.right = 0, right
    return True


class _Placing:
    """Where the exact count stands: the current row and the column of its last cell."""

    def __init__(self) -> None:
        self.row = self.column = -1


def _cell_tags(chunk: bytes, start: int, end: int) -> int:
    return chunk.count(b"<c ", start, end) + chunk.count(b"<c>", start, end) + chunk.count(b"<c/", start, end)


def _place_cells(chunk: bytes, start: int, end: int, at: _Placing, cells: SheetCells) -> None:
    """Counts the cells in chunk[start:end], all in the current row."""
    if chunk.find(b' r="', start, end) < 0 and chunk.find(b't="e"', start, end) < 0:
        # Cells without references follow each other: counted without looking at each.
        stored = chunk.count(b"</c>", start, end)
        if stored:
            cells.count += stored
            for closing in (chunk.find(b"</c>", start, end), chunk.rfind(b"</c>", start, end)):
                cells._cell(max(at.row, 0), at.column + 1 + _cell_tags(chunk, start, _cell_tag_before(chunk, closing)))
        at.column += _cell_tags(chunk, start, end)
        return
    for match in _CELL_TAG.finditer(chunk, start, end):
        attributes = match.group(1) or b""
        reference = _REFERENCE.search(attributes)
        if reference:
            at.row, at.column = int(reference.group(2)) - 1, _column_number(reference.group(1))
        else:
            at.column += 1
        if match.group(2):
            continue  # <c .../>: a cell with a style and nothing in it
        cells.count += 1
        cells._cell(max(at.row, 0), at.column)
        if b't="e"' in attributes:
            cells.errors[(max(at.row, 0), at.column)] = _error_text(chunk[match.end():chunk.find(b"</c>", match.end())])


def _scan_exactly(read: Callable[[], Iterator[bytes]], cells: SheetCells) -> None:
    """Counts the cells row by row, placing those without a reference as calamine does: a row
    without a number follows the one before, a cell without a reference the one before."""
    at = _Placing()
    for chunk in read():
        position = 0
        for row in _ROW_TAG.finditer(chunk):
            _place_cells(chunk, position, row.start(), at, cells)
            number = _ROW_NUMBER.search(row.group(1) or b"")
            at.row, at.column = (int(number.group(1)) - 1 if number else at.row + 1), -1
            position = row.end()
        _place_cells(chunk, position, len(chunk), at, cells)


def _sheet_part(archive: zipfile.ZipFile, index: int) -> str:
    """The zip entry holding sheet number `index` (0-based), found as calamine finds it: the
    workbook's index-th sheet, through its relationship."""
    def local(tag: str) -> str:
        return tag.rsplit("}", 1)[-1]

    sheets = [element for element in ElementTree.fromstring(archive.read("xl/workbook.xml")).iter()
              if local(element.tag) == "sheet"]
    relation = next(value for key, value in sheets[index].attrib.items() if local(key) == "id")
    targets = {element.get("Id"): element.get("Target")
               for element in ElementTree.fromstring(archive.read("xl/_rels/workbook.xml.rels")).iter()
               if local(element.tag) == "Relationship"}
    target = targets[relation].replace("\\", "/")
    return target.lstrip("/") if target.startswith("/") else posixpath.normpath("xl/" + target)


def sheet_cells(path: str, index: int, name: str) -> SheetCells:
    """Where the stored cells of sheet number `index` lie; raises XlsxError for a sheet that
    calamine could not hold (see MAX_SPARSE_CELLS)."""
    try:
        with zipfile.ZipFile(path) as archive:
            part = _sheet_part(archive, index)

            def read() -> Iterator[bytes]:
                with archive.open(part) as stream:
                    yield from _chunks(stream)

            cells = SheetCells()
            if not _scan_simply(read, cells) or cells.area > max(MAX_SPARSE_CELLS, SPARSE * cells.count):
                cells = SheetCells()  # placed exactly: cells without references, or data far from A
                _scan_exactly(read, cells)
    except (OSError, zipfile.BadZipFile, KeyError, IndexError, StopIteration, ValueError,
            ElementTree.ParseError, EOFError, RuntimeError, NotImplementedError) as error:
        raise XlsxError("「%s」：表“%s”无法读取（%s）" % (path, name, error or type(error).__name__), path) from None
    if cells.count and cells.last_row < cells.first_row:
        raise XlsxError("「%s」：表“%s”的行顺序错乱（第 %d 行排在第 %d 行之前），无法读取"
                        % (path, name, cells.first_row + 1, cells.last_row + 1), path)
    if cells.area > MAX_SPARSE_CELLS and cells.area > SPARSE * cells.count:
        raise XlsxError(
            "「%s」：表“%s”的单元格从 %s 延伸到 %s（%s 行 × %s 列），其中只有 %s 个有内容，读取它需要的内存过多；"
            "远处的单元格多半是误填的，请在 Excel 中删除多余的行列后保存，再处理"
            % (path, name, cell_name(cells.first_row, cells.left), cell_name(cells.last_row, cells.right),
               format(cells.last_row - cells.first_row + 1, ","), format(cells.right - cells.left + 1, ","),
               format(cells.count, ",")),
            path,
        )
    return cells


_kept_tables: "collections.OrderedDict[int, weakref.ref]" = collections.OrderedDict()
_kept_lock = threading.Lock()


class XlsxTable:
    """One sheet of a workbook: its header (the first row that is not empty) and its data rows."""

    def __init__(self, path: str, sheet_index: int, sheet, sheet_names: List[str], cells: SheetCells) -> None:
        self.path = path
        self.sheet_name = sheet_names[sheet_index]
        self.sheet_names = sheet_names
        self._sheet_index = sheet_index
        self._sheet = sheet
        self._keep()
        first_row, self._first_column = sheet.start or (0, 0)
        last_row, last_column = sheet.end or (-1, self._first_column - 1)
        self._errors: Dict[int, List[tuple]] = {}
        for (row, column), text in cells.errors.items():
            self._errors.setdefault(row, []).append((column - self._first_column, text))
        self._merges = sorted(
            (top, bottom, left - self._first_column, right - self._first_column)
            for (top, left), (bottom, right) in (sheet.merged_cell_ranges or ())
        )
        # A merged range reaching past the stored cells (LibreOffice stores only its first
        # cell) widens and lengthens the table when its first cell holds a value.
        self._width = last_column - self._first_column + 1
        self._last_row = last_row
        beyond = [merge for merge in self._merges
                  if (merge[1] > last_row or merge[3] >= self._width) and merge[0] <= last_row]
        if beyond:
            tops = {merge[0] for merge in beyond}
            values = {index: row for index, row in enumerate(self._text_rows(max(tops) + 1)) if index in tops}
            for top, bottom, left, right in beyond:
                if 0 <= left < len(values[top]) and values[top][left] != "":
                    self._width = max(self._width, right + 1)
                    self._last_row = max(self._last_row, bottom)
            extent = (self._last_row - first_row + 1) * self._width
            if extent > MAX_SPARSE_CELLS and extent > SPARSE * cells.count:  # would repeat one value for hours
                raise XlsxError(
                    "「%s」：表“%s”的合并区域延伸到 %s（%s 行 × %s 列），远超已存的 %s 个单元格，结果过大；"
                    "请在 Excel 中取消多余的合并后保存，再处理"
                    % (path, self.sheet_name, cell_name(self._last_row, self._first_column + self._width - 1),
                       format(self._last_row - first_row + 1, ","), format(self._width, ","),
                       format(cells.count, ",")),
                    path,
                )
        self._header_row = first_row
        self.header: List[str] = []
        for index, row in enumerate(self._text_rows()):
            if index >= first_row and any(cell != "" for cell in row):
                self._header_row = index
                self.header = next(self._filled_rows())
                break
        self.total = max(0, self._last_row - self._header_row) if self.header else 0

    def sheets_text(self) -> str:
        """The workbook's sheets as messages list them: 1 “Sheet1”，2 “数据”."""
        return _sheet_list(self.sheet_names)

    def _text_rows(self, count: Optional[int] = None) -> Iterator[List[str]]:
        """The first `count` rows of the sheet (all of them if None) as text, each as wide as
        the table, its error cells showing their error; merged ranges not yet filled."""
        sheet = self._loaded_sheet()
        width = self._width
        rows = itertools.chain(sheet_rows(sheet), itertools.repeat([]))
        for index in range(self._last_row + 1 if count is None else count):
            row = _row_text(next(rows))
            if len(row) < width:
                row.extend([""] * (width - len(row)))
            for column, text in self._errors.get(index, ()):
                if 0 <= column < width:
                    row[column] = text
            yield row

    def _keep(self) -> None:
        """Counts this table's sheet among the last KEPT_SHEETS loaded; older ones are dropped."""
        with _kept_lock:
            _kept_tables.pop(id(self), None)
            _kept_tables[id(self)] = weakref.ref(self)
            while len(_kept_tables) > KEPT_SHEETS:
                older = _kept_tables.popitem(last=False)[1]()
                if older is not None:
                    older._sheet = None

    def _loaded_sheet(self):
        sheet = self._sheet
        if sheet is None:
            sheet = self._sheet = _load_sheet(self.path, self._sheet_index, self.sheet_names)
        self._keep()
        return sheet

    def _filled_rows(self) -> Iterator[List[str]]:
        """The sheet's rows as text, from the header on.

        Every cell of a merged range shows the value of its top-left cell, as it looks in Excel.
        """
        merges = self._merges
        next_merge = 0
        filling: list = []  # (bottom row, left, right, value) of the ranges covering this row
        for index, row in enumerate(self._text_rows()):
            if index < self._header_row and next_merge == len(merges):
                continue
            while next_merge < len(merges) and merges[next_merge][0] <= index:
                top, bottom, left, right = merges[next_merge]
                next_merge += 1
                if top == index and 0 <= left < len(row):
                    filling.append((bottom, left, min(right, len(row) - 1), row[left]))
            if filling:
                for _bottom, left, right, value in filling:
                    row[left : right + 1] = [value] * (right - left + 1)
                filling = [merge for merge in filling if merge[0] > index]
            if index >= self._header_row:
                yield row

    def batches(self, batch_rows: int = BATCH_ROWS) -> Iterator[List[List[str]]]:
        """The data rows (the header excluded) in lists of up to `batch_rows` rows."""
        if not self.header:
            return
        rows = self._filled_rows()
        next(rows)
        batch: List[List[str]] = []
        for row in rows:
            batch.append(row)
            if len(batch) == batch_rows:
                yield batch
                batch = []
        if batch:
            yield batch
        self._sheet = None  # read: its memory is given back (another batches() loads it again)


def _sheet_list(names: Sequence[str]) -> str:
    return "，".join("%d “%s”" % (number, name) for number, name in enumerate(names, 1))


def open_workbook(path: str, kind: str):
    """The workbook at `path` opened by calamine; `kind` ("XLSX", "XLS") names it in the message
    when it cannot be read."""
    try:
        return python_calamine.CalamineWorkbook.from_path(path)
    except python_calamine.PasswordError:
        raise XlsxError("「%s」：工作簿设有密码保护，无法读取" % path, path) from None
    except python_calamine.CalamineError as error:
        raise XlsxError("「%s」：不是可读取的 %s 工作簿（%s）" % (path, kind, error), path) from None


def read_table(
    path: str,
    sheet_number: Optional[int] = None,
    sheet_name: Optional[str] = None,
    auto_types: bool = False,
) -> XlsxTable:
    """One sheet of the workbook at `path`: by 1-based number, by name, or else the first.

    Cells read as text as Excel shows them in the General format, in both modes: with
    `auto_types` the operations compare numbers by value and the writer stores them as
    numbers, so the reader gives the same text either way.
    """
    del auto_types  # the same text in both modes; see above
    if sheet_number is not None and sheet_name is not None:
        raise ValueError("give a sheet number or a sheet name, not both")
    path = str(path)
    with open_workbook(path, "XLSX") as workbook:
        names = list(workbook.sheet_names)
        if sheet_number is not None:
            if not 1 <= sheet_number <= len(names):
                raise XlsxError(
                    "「%s」：没有第 %d 张表；工作簿中的表有：%s"
                    % (path, sheet_number, _sheet_list(names) or "（无）"),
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
                    "「%s」：没有名为“%s”的表；工作簿中的表有：%s"
                    % (path, sheet_name, _sheet_list(names) or "（无）"),
                    path,
                )
            index = matches[0]
        else:
            if not names:
                raise XlsxError("「%s」：工作簿中没有任何表" % path, path)
            index = 0
        cells = sheet_cells(path, index, names[index])
        sheet = _load_sheet(path, index, names, workbook)
    return XlsxTable(path, index, sheet, names, cells)


def _load_sheet(path: str, index: int, names: List[str], workbook=None):
    """Sheet number `index` (0-based) of the workbook at `path`, loaded by calamine."""
    try:
        if workbook is None:
            with python_calamine.CalamineWorkbook.from_path(path) as workbook:
                return workbook.get_sheet_by_index(index)
        return workbook.get_sheet_by_index(index)
    except python_calamine.CalamineError as error:
        raise XlsxError("「%s」：表“%s”无法读取（%s）" % (path, names[index], error), path) from None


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


_COLUMN_LETTERS: List[str] = []  # filled on first use: A ... XFD


def _attribute(text: str) -> str:
    return (
        text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")
    )


# What a text cell cannot carry as it is: XML's markup characters, characters XML 1.0 cannot
# hold (written as Excel's _xHHHH_ escape; a CR too, which XML would turn into LF), a literal
# "_xHHHH_" (which would read as an escape), and spaces at either end (kept only when marked).
_TEXT_NEEDS_CARE = re.compile(
    "[&<>\r\x00-\x08\x0b\x0c\x0e-\x1f\ufffe\uffff]|_x[0-9A-Fa-f]{4}_|^[ \t\n]|[ \t\n]$"
)
_TEXT_ESCAPE = re.compile("[&<>]|[\r\x00-\x08\x0b\x0c\x0e-\x1f\ufffe\uffff]|_(?=x[0-9A-Fa-f]{4}_)")
_ENTITIES = {"&": "&amp;", "<": "&lt;", ">": "&gt;"}


def _escape_match(match) -> str:
    character = match.group()
    return _ENTITIES.get(character) or "_x%04X_" % ord(character)


def _text_element(text: str) -> str:
    escaped = _TEXT_ESCAPE.sub(_escape_match, text)
    if text[0] in " \t\n" or text[-1] in " \t\n":
        return '<t xml:space="preserve">%s</t>' % escaped
    return "<t>%s</t>" % escaped


# The same, for a row's cells joined by line feeds when no cell holds one: one character class
# and plain substring tests, which cost a third of one alternation searched at every position.
_ROW_MARKUP = re.compile("[&<>\r\x00-\x08\x0b\x0c\x0e-\x1f\ufffe\uffff]")
_ESCAPE_LOOKALIKE = re.compile("_x[0-9A-Fa-f]{4}_")


def _plain_cells(joined: str) -> bool:
    return (
        _ROW_MARKUP.search(joined) is None
        and ("_x" not in joined or _ESCAPE_LOOKALIKE.search(joined) is None)
        and (not joined or (joined[0] not in " \t" and joined[-1] not in " \t"))
        and "\n " not in joined and "\n\t" not in joined and " \n" not in joined and "\t\n" not in joined
    )


def _plain_text_row(row: Sequence[object]) -> bool:
    """Whether every cell of the row is text that can be written as it is (most rows are)."""
    try:
        joined = "\n".join(row)
    except TypeError:  # not all text
        return False
    return (
        len(joined) <= MAX_CELL_CHARS
        and joined.count("\n") == len(row) - 1
        and _plain_cells(joined)
    )


def _text_cell(ref: str, text: str, row: int, column: int) -> str:
    if len(text) > MAX_CELL_CHARS:
        raise XlsxError(
            "第 %d 行第 %d 列有 %d 个字符，一个 XLSX 单元格最多 %s 个字符"
            % (row, column + 1, len(text), format(MAX_CELL_CHARS, ",")),
            row=row,
            column=column + 1,
        )
    if _TEXT_NEEDS_CARE.search(text):
        return '<c r="%s" t="inlineStr"><is>%s</is></c>' % (ref, _text_element(text))
    return '<c r="%s" t="inlineStr"><is><t>%s</t></is></c>' % (ref, text)


# Auto-types: plain decimal numbers (no leading zero, which marks an ID; at most 15 significant
# digits, all Excel keeps), ISO dates and times such as the reader gives.
_AUTO_VALUE = re.compile(
    r"(-?(?:0|[1-9][0-9]{0,14})(?:\.[0-9]+)?)"
    r"|([0-9]{4})-([0-9]{2})-([0-9]{2})(?: ([0-9]{2}):([0-9]{2}):([0-9]{2}))?"
    r"|([0-9]{2}):([0-9]{2}):([0-9]{2})"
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


def _auto_cell(ref: str, text: str) -> Optional[str]:
    """The XML of a number, date or time cell for a text that reads as one, else None."""
    match = _AUTO_VALUE.fullmatch(text)
    if match is None:
        return None
    number, year, month, day, hour, minute, second, t_hour, t_minute, t_second = match.groups()
    if number is not None:
        if len(number.replace("-", "").replace(".", "").strip("0")) > 15:
            return None
        return '<c r="%s"><v>%s</v></c>' % (ref, number)
    try:
        if year is not None:
            moment = _dt.datetime(int(year), int(month), int(day), int(hour or 0), int(minute or 0), int(second or 0))
            serial = _serial(moment)
            style = _STYLE_DATE if hour is None else _STYLE_DATETIME
        else:
            serial = _time_serial(_dt.time(int(t_hour), int(t_minute), int(t_second)))
            style = _STYLE_TIME
    except ValueError:  # not a real date or time, such as 2019-02-30
        return None
    if serial is None:
        return None
    return '<c r="%s" s="%d"><v>%s</v></c>' % (ref, style, serial)


def _typed_cell(ref: str, value: object) -> Optional[str]:
    """The XML of a cell for a value that is not text (as the values-only XLS conversion has)."""
    kind = type(value)
    if kind is bool:
        return '<c r="%s" t="b"><v>%d</v></c>' % (ref, value)
    if kind is int or (kind is float and value == value and abs(value) != float("inf")):
        return '<c r="%s"><v>%r</v></c>' % (ref, value)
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
        return None  # written as its text
    return '<c r="%s" s="%d"><v>%s</v></c>' % (ref, style, serial)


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


# Level 1: twice as fast as the default for files about 20 % larger.
_COMPRESS_LEVEL = 1
# Every part carries zip's earliest time, so that the same rows always give the same bytes.
_PART_TIME = (1980, 1, 1, 0, 0, 0)


def _part(name: str) -> zipfile.ZipInfo:
    """A package part's zip entry: fixed time, deflated, read and write for its owner."""
    info = zipfile.ZipInfo(name, date_time=_PART_TIME)
    info.compress_type = zipfile.ZIP_DEFLATED
    info._compresslevel = _COMPRESS_LEVEL  # a given ZipInfo keeps its own level, not the archive's
    info.external_attr = 0o600 << 16
    return info


class XlsxWriter:
    """A workbook written as a stream: its sheets in the order named, each row as it comes.

    `write(rows)` adds rows to the current sheet (the first row of a sheet is its header, always
    text); `next_sheet()` moves to the next sheet; `close()` completes the file. Cells are `str`
    (text; with `auto_types`, numbers, ISO dates and times become numeric cells), `None` or ""
    (no cell), or typed values (int, float, bool, date, datetime, time, timedelta). A row past
    the sheet's limit raises `RowLimitError`; that and any other error raised by `write` leave
    an incomplete file, closed, which the caller deletes (as does leaving a `with` block on an
    error).

    Up to MAX_STREAMING writers at once compress their rows straight into the file. Beyond them
    (classify may have thousands of outputs open) a writer holds no open file and no compressor
    between writes: it appends its sheets' XML to spool files beside the output and compresses
    them into the workbook when closed.
    """

    def __init__(self, path: str, sheet_names: Sequence[str], auto_types: bool = False) -> None:
        if not sheet_names:
            raise ValueError("a workbook needs at least one sheet")
        if not _COLUMN_LETTERS:
            _COLUMN_LETTERS.extend(_column_letters(index) for index in range(MAX_COLUMNS))
        self.path = str(path)
        self.auto_types = auto_types
        self.sheet_names = _valid_sheet_names(sheet_names)
        self._file = self._zip = self._stream = None
        self._spools: List[tuple] = []  # (path, identity) of each sheet's XML
        self._sheet = -1
        self._rows = 0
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
        self._file = os.fdopen(formats.open_own(self.path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC), "wb")
        self._zip = zipfile.ZipFile(self._file, "w", zipfile.ZIP_DEFLATED, compresslevel=_COMPRESS_LEVEL)
        self._write_package_parts()

    def _write_package_parts(self) -> None:
        count = len(self.sheet_names)
        sheets = range(1, count + 1)
        self._zip.writestr(
            _part("[Content_Types].xml"),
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
        self._zip.writestr(
            _part("_rels/.rels"),
            _XML_HEAD + '<Relationships xmlns="%s">' % _NS_PKG_REL
            + '<Relationship Id="rId1" Type="%s/officeDocument" Target="xl/workbook.xml"/>' % _NS_REL
            + "</Relationships>",
        )
        self._zip.writestr(
            _part("xl/workbook.xml"),
            _XML_HEAD + '<workbook xmlns="%s" xmlns:r="%s"><sheets>' % (_NS_MAIN, _NS_REL)
            + "".join(
                '<sheet name="%s" sheetId="%d" r:id="rId%d"/>' % (_attribute(name), number, number)
                for number, name in zip(sheets, self.sheet_names)
            )
            + "</sheets></workbook>",
        )
        self._zip.writestr(
            _part("xl/_rels/workbook.xml.rels"),
            _XML_HEAD + '<Relationships xmlns="%s">' % _NS_PKG_REL
            + "".join(
                '<Relationship Id="rId%d" Type="%s/worksheet" Target="worksheets/sheet%d.xml"/>'
                % (number, _NS_REL, number)
                for number in sheets
            )
            + '<Relationship Id="rId%d" Type="%s/styles" Target="styles.xml"/>' % (count + 1, _NS_REL)
            + "</Relationships>",
        )
        self._zip.writestr(_part("xl/styles.xml"), _STYLES)

    def merge(self, ranges: Iterable[Sequence[Sequence[int]]]) -> None:
        """Merges cell ranges of the current sheet: ((top, left), (bottom, right)), 0-based."""
        self._merged.extend(
            "%s%d:%s%d" % (_COLUMN_LETTERS[left], top + 1, _COLUMN_LETTERS[right], bottom + 1)
            for (top, left), (bottom, right) in ranges
        )

    def _put(self, xml: str) -> None:
        """Adds XML to the current sheet."""
        data = xml.encode("utf-8")
        if self._stream is not None:
            self._stream.write(data)
        else:
            spool, expected = self._spools[-1]
            with os.fdopen(formats.open_own(spool, os.O_WRONLY | os.O_APPEND, expected), "ab") as stream:
                stream.write(data)

    def _end_sheet(self) -> None:
        if self._sheet < 0:
            return
        merged = "".join('<mergeCell ref="%s"/>' % cells for cells in self._merged)
        if merged:
            merged = '<mergeCells count="%d">%s</mergeCells>' % (len(self._merged), merged)
        self._put("</sheetData>%s</worksheet>" % merged)
        if self._stream is not None:
            self._stream.close()
            self._stream = None

    def next_sheet(self) -> None:
        """Ends the current sheet and starts the next one named at construction."""
        self._check_open()
        if self._sheet + 1 >= len(self.sheet_names):
            raise ValueError("the workbook was given %d sheet names" % len(self.sheet_names))
        self._end_sheet()
        self._sheet += 1
        self._rows = 0
        self._merged = []
        if self._streaming:
            self._stream = self._zip.open(_part("xl/worksheets/sheet%d.xml" % (self._sheet + 1)), "w")
        else:
            spool = "%s.sheet%d" % (self.path, self._sheet + 1)
            with open(spool, "xb") as created:
                self._spools.append((spool, formats.identity(os.fstat(created.fileno()))))
        self._put(_XML_HEAD + '<worksheet xmlns="%s"><sheetData>' % _NS_MAIN)

    def _check_open(self) -> None:
        if self._closed:
            raise ValueError("the workbook %s is closed" % self.path)

    def write(self, rows: Iterable[Sequence[object]]) -> None:
        self._check_open()
        try:
            self._put(self._rows_xml(rows))
        except BaseException:
            self._abandon()
            raise

    def _rows_xml(self, rows: Iterable[Sequence[object]]) -> str:
        letters = _COLUMN_LETTERS
        parts: List[str] = []
        number = self._rows
        for row in rows:
            number += 1
            if number > MAX_ROWS:
                raise RowLimitError(
                    "超过 %s 行：%s" % (format(MAX_ROWS, ","), ROW_LIMIT_ADVICE), row=number
                )
            if len(row) > MAX_COLUMNS:
                raise XlsxError(
                    "第 %d 行有 %d 列，一张 XLSX 工作表最多 %s 列"
                    % (number, len(row), format(MAX_COLUMNS, ",")),
                    row=number,
                )
            suffix = str(number)
            auto = self.auto_types and number > 1
            # An empty last cell is written as an empty text: readers end a sheet at its last
            # cell, and the row and the columns would be lost otherwise.
            last = '<c r="%s%s" t="inlineStr"><is><t></t></is></c>' % (letters[len(row) - 1], suffix) if row and (
                row[-1] == "" or row[-1] is None) else ""
            if not auto and _plain_text_row(row):
                parts.append(
                    '<row r="%s">%s%s</row>'
                    % (
                        suffix,
                        "".join(
                            [
                                '<c r="%s%s" t="inlineStr"><is><t>%s</t></is></c>' % (letters[index], suffix, value)
                                for index, value in enumerate(row)
                                if value
                            ]
                        ),
                        last,
                    )
                )
                continue
            parts.append('<row r="%s">' % suffix)
            for index, value in enumerate(row):
                if value == "" or value is None:
                    continue
                ref = letters[index] + suffix
                if value.__class__ is str:
                    cell = _auto_cell(ref, value) if auto else None
                else:
                    cell = _typed_cell(ref, value)
                    value = cell_text(value)
                parts.append(cell or _text_cell(ref, value, number, index))
            parts.append(last + "</row>")
        self._rows = number
        return "".join(parts)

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
                    own = formats.open_own(spool, os.O_RDONLY, expected)
                    with os.fdopen(own, "rb") as source, self._zip.open(_part("xl/worksheets/sheet%d.xml" % number), "w") as sheet:
                        shutil.copyfileobj(source, sheet, 1 << 20)
            self._zip.close()
            self._file.close()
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
        if self._file is not None:
            self._file.close()
        # Closing the zip objects now, on the closed file, fails where they would write; it
        # marks them closed so that they write nothing later either.
        for part in (self._stream, self._zip):
            if part is not None:
                try:
                    part.close()
                except (ValueError, OSError):
                    pass
        self._release()

    def _release(self) -> None:
        """Marks the writer closed: its spools deleted, its streaming slot given back."""
        self._closed = True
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
