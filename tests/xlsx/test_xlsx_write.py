"""Writing XLSX sheets as a stream: text kept exactly, auto-typed cells, the limits of a sheet."""
import csv
import datetime
import os
import threading
import time
import types
import zipfile

import openpyxl
import pytest

from xlsx_files import office, office_convert  # noqa: F401 (fixtures)
from dataprocess.formats import xlsx
from dataprocess.formats.xlsx import RowLimitError, XlsxError, XlsxSink, XlsxWriter, read_table

# Text an export holds that a careless writer changes: leading zeros, long IDs, numbers as typed,
# dates as typed, markup characters, spaces at the ends, line breaks, characters XML cannot
# hold, Excel's own escape syntax, CJK, and empty cells between others.
TRICKY_HEADER = ["编号", "编号", "", "备注"]  # duplicate and empty header names
TRICKY_ROWS = [
    ["007", "110101199003071234", "1.50", "2019/7/6"],
    ["0", "", "-0", "a & b <c> \"d\" 'e'"],
    [" 前后空格 ", "\t", "行1\n行2", "行1\r\n行2\r"],
    ["\x01\x1f\x7f", "_x0041_", "_x005F_", "\ufffe"],
    ["", "", "", "last"],
    ["1e5", "TRUE", "=1+1", "𠀀 gb18030-only"],
]


@pytest.fixture(params=["streaming", "spooled"])
def writer_mode(request, monkeypatch):
    """Runs a test with writers compressing straight into the file, and with spooling ones."""
    if request.param == "spooled":
        monkeypatch.setattr(xlsx, "_STREAMING_SLOTS", threading.BoundedSemaphore(1))
        xlsx._STREAMING_SLOTS.acquire()
    return request.param


def all_rows(path, **choice):
    table = read_table(path, **choice)
    return [table.header] + [row for batch in table.batches() for row in batch]


def write_sheet(path, rows, **options):
    sink = XlsxSink(path, **options)
    sink.write(rows)
    sink.close()
    return path


def test_text_mode_keeps_every_cell_exactly(tmp_path, writer_mode):
    path = write_sheet(tmp_path / "t.xlsx", [TRICKY_HEADER] + TRICKY_ROWS)
    assert all_rows(path) == [TRICKY_HEADER] + TRICKY_ROWS


def test_text_mode_cells_are_text_for_other_readers(tmp_path):
    plain = [["编号", "金额", "日期"], ["007", "1.50", "2019-07-06"], ["123456789012345678", "", "12"]]
    path = write_sheet(tmp_path / "plain.xlsx", plain)
    values = [list(row) for row in openpyxl.load_workbook(path).active.iter_rows(values_only=True)]
    assert values == [["编号", "金额", "日期"], ["007", "1.50", "2019-07-06"], ["123456789012345678", None, "12"]]


def test_libreoffice_reads_the_text_as_written(tmp_path, office):
    # LibreOffice stands in for Excel here: it reads the file with its own parser.
    # (Not the row of control characters, which CSV cannot carry.)
    written = [TRICKY_HEADER] + TRICKY_ROWS[:3] + TRICKY_ROWS[4:]
    path = write_sheet(tmp_path / "lo.xlsx", written)
    converted = office_convert(office, path, "csv:Text - txt - csv (StarCalc):44,34,76,1", tmp_path)
    with open(converted, encoding="utf-8", newline="") as file:
        rows = list(csv.reader(file))
    # LibreOffice writes a CR inside a cell as a line feed.
    assert rows == [[cell.replace("\r\n", "\n").replace("\r", "\n") for cell in row] for row in written]


@pytest.mark.parametrize(
    "text, value",
    [
        ("12", 12),
        ("-3.5", -3.5),
        ("0.1", 0.1),
        ("1.50", 1.5),
        ("2019-07-06", datetime.datetime(2019, 7, 6)),
        ("2019-07-06 13:04:05", datetime.datetime(2019, 7, 6, 13, 4, 5)),
        ("13:04:05", datetime.time(13, 4, 5)),
        # Stay text: an ID's leading zero, more digits than Excel keeps, forms that are not plain
        # decimals, impossible dates and dates before Excel's serials are exact.
        ("007", "007"),
        ("123456789012345678", "123456789012345678"),
        ("1234567890.123456", "1234567890.123456"),
        ("1e5", "1e5"),
        ("+5", "+5"),
        (".5", ".5"),
        ("1,000", "1,000"),
        ("2019-02-30", "2019-02-30"),
        ("1899-12-31", "1899-12-31"),
        ("25:00:00", "25:00:00"),
    ],
)
def test_auto_types_stores_numbers_and_dates_as_such(tmp_path, text, value):
    path = write_sheet(tmp_path / "auto.xlsx", [["12", "h"], [text, "x"]], auto_types=True)
    rows = list(openpyxl.load_workbook(path).active.iter_rows(values_only=True))
    assert rows[0] == ("12", "h")  # the header stays text
    assert rows[1][0] == value and type(rows[1][0]) is type(value)


def test_auto_types_reads_back_as_the_same_text(tmp_path):
    rows = [["a", "b", "c", "d"], ["12345", "2019-07-06", "2019-07-06 13:04:05", "0.25"]]
    path = write_sheet(tmp_path / "auto.xlsx", rows, auto_types=True)
    assert all_rows(path) == rows


def test_dates_show_as_dates_in_excel(tmp_path):
    path = write_sheet(tmp_path / "dates.xlsx", [["d", "t"], ["2019-07-06", "2019-07-06 13:04:05"]], auto_types=True)
    cells = openpyxl.load_workbook(path).active[2]
    assert [cell.number_format for cell in cells] == ["yyyy-mm-dd", "yyyy-mm-dd hh:mm:ss"]


def test_rows_arrive_in_batches_and_keep_their_numbers(tmp_path):
    path = tmp_path / "batches.xlsx"
    sink = XlsxSink(path)
    sink.write([["n"]])
    for start in range(0, 10000, 4096):
        sink.write([[str(n)] for n in range(start, min(start + 4096, 10000))])
    sink.close()
    rows = all_rows(path)
    assert len(rows) == 10001 and rows[-1] == ["9999"]


@pytest.mark.parametrize("rows_before", [0, 2])
def test_the_row_past_the_limit_fails_and_leaves_no_workbook(tmp_path, monkeypatch, rows_before, writer_mode):
    monkeypatch.setattr(xlsx, "MAX_ROWS", 3)
    path = tmp_path / "limit.xlsx"
    sink = XlsxSink(path)
    sink.write([["h"]] + [["x"]] * rows_before)
    with pytest.raises(RowLimitError) as caught:
        sink.write([["y"]] * (3 - rows_before))  # one row too many
    assert caught.value.row == 4
    assert "1,048,576" in str(caught.value) and "等量拆分" in str(caught.value)
    sink.close()  # what the core does after a failure: nothing more is written
    assert not zipfile.is_zipfile(path)
    assert set(os.listdir(tmp_path)) <= {"limit.xlsx"}  # no spool left


def test_exactly_the_limit_is_written(tmp_path, monkeypatch):
    monkeypatch.setattr(xlsx, "MAX_ROWS", 3)
    path = write_sheet(tmp_path / "full.xlsx", [["h"], ["1"], ["2"]])
    assert all_rows(path) == [["h"], ["1"], ["2"]]


@pytest.mark.parametrize(
    "row, message, column",
    [
        (["x" * 32768], "第 2 行第 1 列有 32768 个字符", 1),
        (["ok", "", "y" * 40000], "第 2 行第 3 列有 40000 个字符", 3),
        (["v"] * 16385, "第 2 行有 16385 列", None),
    ],
)
def test_what_a_sheet_cannot_hold_fails_with_row_and_column(tmp_path, row, message, column):
    sink = XlsxSink(tmp_path / "big.xlsx")
    with pytest.raises(XlsxError, match=message) as caught:
        sink.write([["h"], row])
    assert (caught.value.row, caught.value.column) == (2, column)


def test_an_error_inside_a_with_block_leaves_no_workbook(tmp_path, writer_mode):
    path = tmp_path / "cancel.xlsx"
    with pytest.raises(KeyboardInterrupt):
        with XlsxWriter(path, ["S"]) as writer:
            writer.write([["h"], ["1"]])
            raise KeyboardInterrupt
    assert not zipfile.is_zipfile(path)
    assert set(os.listdir(tmp_path)) <= {"cancel.xlsx"}


@pytest.mark.parametrize(
    "names, expected",
    [
        (["数据[1]", "a:b*c?d/e\\f"], ["数据_1_", "a_b_c_d_e_f"]),
        (["x" * 40, "x" * 40], ["x" * 31, "x" * 27 + " (2)"]),
        (["Sheet", "sheet", ""], ["Sheet", "sheet (2)", "Sheet3"]),
        (["'quoted'", "History"], ["quoted", "History_"]),
    ],
)
def test_sheet_names_are_made_valid_and_unique(tmp_path, names, expected):
    path = tmp_path / "names.xlsx"
    with XlsxWriter(path, names) as writer:
        writer.write([["h"]])
    assert openpyxl.load_workbook(path).sheetnames == expected


def test_sheets_not_written_are_empty_and_merged_ranges_kept(tmp_path, writer_mode):
    path = tmp_path / "sheets.xlsx"
    with XlsxWriter(path, ["一", "二", "三"]) as writer:
        writer.write([["a", "b"], ["合并", None]])
        writer.merge([((1, 0), (1, 1))])
        writer.next_sheet()
        writer.write([["c"]])
    workbook = openpyxl.load_workbook(path)
    assert workbook.sheetnames == ["一", "二", "三"]
    assert [str(cells) for cells in workbook["一"].merged_cells.ranges] == ["A2:B2"]
    assert all_rows(path, sheet_number=1) == [["a", "b"], ["合并", "合并"]]
    assert all_rows(path, sheet_number=2) == [["c"]]
    assert all_rows(path, sheet_number=3) == [[]]


def test_empty_rows_and_columns_at_the_end_are_kept(tmp_path):
    rows = [["a", "b", "", ""], ["1", "", "", ""], ["", "", "", ""], ["", "", "", ""]]
    path = write_sheet(tmp_path / "ends.xlsx", rows)
    assert all_rows(path) == rows


def open_files():
    return len(os.listdir("/proc/self/fd"))


@pytest.mark.skipif(not os.path.isdir("/proc/self/fd"), reason="counts open files through /proc")
def test_many_sinks_at_once_hold_few_open_files(tmp_path):
    before = open_files()
    sinks = [XlsxSink(tmp_path / ("%03d.xlsx" % number), sheet_name="类%d" % number) for number in range(60)]
    for round_number in range(3):  # interleaved, as classify writes them
        for number, sink in enumerate(sinks):
            sink.write([["值"]] if round_number == 0 else [[str(number * 10 + round_number)]] * 2)
    assert open_files() - before <= xlsx.MAX_STREAMING
    for sink in sinks:
        sink.close()
    assert open_files() == before
    assert sorted(os.listdir(tmp_path)) == ["%03d.xlsx" % number for number in range(60)]  # no spool left
    for number in (0, 59):
        assert all_rows(tmp_path / ("%03d.xlsx" % number), sheet_name="类%d" % number) == [
            ["值"]] + [[str(number * 10 + round_number)] for round_number in (1, 1, 2, 2)]


def test_the_same_rows_give_the_same_bytes_at_another_time(tmp_path, monkeypatch, writer_mode):
    def workbook(path):
        with XlsxWriter(path, ["一", "二"]) as writer:
            writer.write(TRICKY_ROWS)
            writer.merge([((0, 0), (1, 1))])
            writer.next_sheet()
            writer.write([["x"]])
        return path.read_bytes()

    first = workbook(tmp_path / "first.xlsx")
    later = types.SimpleNamespace(time=lambda: time.time() + 400 * 86400, localtime=time.localtime)
    monkeypatch.setattr(zipfile, "time", later)  # the clock zip entries are dated from
    assert workbook(tmp_path / "later.xlsx") == first
    with zipfile.ZipFile(tmp_path / "later.xlsx") as archive:
        assert {info.date_time for info in archive.infolist()} == {(1980, 1, 1, 0, 0, 0)}


# Cells by what a writer must take care of, each written in text mode and read back by our reader.
ROUND_TRIPS = {
    "leading zeros": [["000123", "007", "0", "00"]],
    "numbers as typed": [["1.50", "-0", "1e5", "1,234.5", "１２"]],
    "dates and times as typed": [["2019/7/6", "2019-07-06", "13:04:05", "2019-07-06 13:04:05"]],
    "texts at the cell limit": [["长" * xlsx.MAX_CELL_CHARS, "𠀀" * xlsx.MAX_CELL_CHARS, "a" * xlsx.MAX_CELL_CHARS]],
    "markup": [["a & b", "<c r=\"A1\">", "]]>", "&amp;"]],
    "control characters": [["\x0b\x0c", "a\rb", "\x1b[0m", "\x08"], ["\ufffe\uffff", "\x7f", "\x1f", "a\tb"]],
    "escape look-alikes": [["_x0041_", "_x005F_x0041_", "_x00zz_", "__x0041__"]],
    "spaces at the ends": [[" a", "a ", "\n", "\t"]],
    "many columns": [["v%d" % number for number in range(xlsx.MAX_COLUMNS)]],
    "no data rows": [],
}


@pytest.mark.parametrize("rows", ROUND_TRIPS.values(), ids=ROUND_TRIPS.keys())
def test_cells_read_back_exactly_as_written(tmp_path, writer_mode, rows):
    header = ["列%d" % number for number in range(len(rows[0]) if rows else 3)]
    path = write_sheet(tmp_path / "cells.xlsx", [header] + rows)
    with zipfile.ZipFile(path) as archive:
        assert archive.testzip() is None  # every part inflates to its recorded size and CRC
    assert all_rows(path) == [header] + rows


def test_an_empty_sink_is_a_workbook_with_an_empty_sheet(tmp_path, writer_mode):
    path = tmp_path / "empty.xlsx"
    XlsxSink(path, sheet_name="结果").close()
    workbook = openpyxl.load_workbook(path)
    assert workbook.sheetnames == ["结果"] and workbook["结果"].max_row == 1 and workbook["结果"]["A1"].value is None
    assert all_rows(path) == [[]]


@pytest.mark.parametrize(
    "text, number_format",
    [("2019-07-06", "yyyy-mm-dd"), ("2019-07-06 13:04:05", "yyyy-mm-dd hh:mm:ss"), ("13:04:05", "hh:mm:ss"),
     ("12.5", "General"), ("007", "General")],
)
def test_auto_typed_cells_carry_the_format_they_show_in(tmp_path, writer_mode, text, number_format):
    path = write_sheet(tmp_path / "formats.xlsx", [["h"], [text]], auto_types=True)
    assert openpyxl.load_workbook(path).active["A2"].number_format == number_format
    assert all_rows(path) == [["h"], [text]]


def test_a_failed_write_gives_back_its_descriptor_and_leaves_no_workbook(tmp_path, writer_mode):
    before = open_files() if os.path.isdir("/proc/self/fd") else None
    path = tmp_path / "bad.xlsx"
    sink = XlsxSink(path)
    with pytest.raises(XlsxError, match="第 3 行第 2 列"):
        sink.write([["h", "i"], ["ok", "ok"], ["ok", "x" * (xlsx.MAX_CELL_CHARS + 1)]])
    sink.close()
    assert not zipfile.is_zipfile(path)
    if before is not None:
        assert open_files() == before
