"""Reading one sheet of an XLSX workbook as the text a person sees in Excel."""
import datetime
import json
import os
import subprocess
import sys
import zipfile

import pytest
import xlsxwriter

from xlsx_files import TYPED_HEADER, TYPED_ROWS, text_cell, typed_workbook, write_sheet_xml  # noqa: F401 (fixtures)
from dataprocess.formats import xlsx
from dataprocess.formats.xlsx import XlsxError, XlsxWriter, read_table


def all_rows(table, batch_rows=4096):
    return [row for batch in table.batches(batch_rows) for row in batch]


def test_typed_cells_read_as_excel_shows_them(typed_workbook):
    table = read_table(typed_workbook)
    assert table.header == TYPED_HEADER
    assert table.total == len(TYPED_ROWS)
    assert all_rows(table) == TYPED_ROWS
    assert table.sheet_name == "销售数据"
    assert table.sheet_names == ["销售数据", "Sheet2", "第三张"]


def test_batches_cover_every_row_whatever_their_size(typed_workbook):
    table = read_table(typed_workbook)
    batches = list(table.batches(batch_rows=3))
    assert [len(batch) for batch in batches] == [3, 1]
    assert all_rows(table, 3) == all_rows(table)  # batches() can be read again


@pytest.mark.parametrize(
    "choice, name, header",
    [
        ({}, "销售数据", TYPED_HEADER),
        ({"sheet_number": 2}, "Sheet2", ["a", "b"]),
        ({"sheet_name": "Sheet2"}, "Sheet2", ["a", "b"]),
        ({"sheet_name": "sheet2"}, "Sheet2", ["a", "b"]),  # Excel's names ignore case
        ({"sheet_name": "第三张"}, "第三张", ["名称", "值"]),  # the table starts at B3
    ],
)
def test_sheet_by_number_or_name(typed_workbook, choice, name, header):
    table = read_table(typed_workbook, **choice)
    assert (table.sheet_name, table.header) == (name, header)


def test_a_table_away_from_a1_starts_at_its_first_cell(typed_workbook):
    table = read_table(typed_workbook, sheet_number=3)
    assert (table.total, all_rows(table)) == (1, [["x", "1"]])


@pytest.mark.parametrize(
    "choice, missing",
    [
        ({"sheet_number": 4}, "没有第 4 张表"),
        ({"sheet_number": 0}, "没有第 0 张表"),
        ({"sheet_name": "汇总"}, "没有名为“汇总”的表"),
    ],
)
def test_a_missing_sheet_names_the_file_and_its_sheets(typed_workbook, choice, missing):
    with pytest.raises(XlsxError) as caught:
        read_table(typed_workbook, **choice)
    message = str(caught.value)
    assert str(typed_workbook) in message and missing in message
    assert "1 “销售数据”，2 “Sheet2”，3 “第三张”" in message
    assert caught.value.path == str(typed_workbook)


@pytest.mark.parametrize(
    "content, expected",
    [
        (b"not a workbook", "不是可读取的 XLSX 工作簿"),
        (None, "不是可读取的 XLSX 工作簿"),  # a zip without the workbook's parts
    ],
)
def test_an_unreadable_file_names_itself(tmp_path, content, expected):
    path = tmp_path / "坏.xlsx"
    if content is None:
        with zipfile.ZipFile(path, "w") as archive:
            archive.writestr("hello.txt", "hi")
    else:
        path.write_bytes(content)
    with pytest.raises(XlsxError, match=expected) as caught:
        read_table(path)
    assert str(path) in str(caught.value)


def test_stored_float_noise_reads_as_excel_rounds_it(tmp_path):
    # Excel stores a computed 0.1 + 0.2 with all 17 digits and shows 15 of them.
    path = tmp_path / "noise.xlsx"
    with XlsxWriter(path, ["S"]) as writer:
        writer.write([["h"], [0.1 + 0.2], [1 / 3], [123456789.12345679], [1.2345678901234568e17]])
    assert b"0.30000000000000004" in zipfile.ZipFile(path).read("xl/worksheets/sheet1.xml")
    assert all_rows(read_table(path)) == [["0.3"], ["0.333333333333333"], ["123456789.123457"], ["123456789012346000"]]


def test_excel_escapes_and_text_cells_keep_their_characters(tmp_path):
    path = tmp_path / "escapes.xlsx"
    workbook = xlsxwriter.Workbook(str(path))
    sheet = workbook.add_worksheet()
    cells = ["a\x01b", "_x0041_", "行1\r\n行2", " 两端空格 ", "1.50", "00123"]
    sheet.write_row(0, 0, ["h%d" % n for n in range(len(cells))])
    for column, text in enumerate(cells):
        sheet.write_string(1, column, text)
    workbook.close()
    assert all_rows(read_table(path)) == [cells]


def test_empty_rows_inside_the_data_are_kept_and_trailing_cells_padded(tmp_path):
    path = tmp_path / "gaps.xlsx"
    workbook = xlsxwriter.Workbook(str(path))
    sheet = workbook.add_worksheet()
    sheet.write_row(0, 0, ["a", "b", "c"])
    sheet.write_row(1, 0, ["1"])
    sheet.write_row(4, 2, ["3"])
    workbook.close()
    table = read_table(path)
    assert table.total == 4
    assert all_rows(table) == [["1", "", ""], ["", "", ""], ["", "", ""], ["", "", "3"]]


def test_an_empty_sheet_has_no_header_and_no_rows(tmp_path):
    path = tmp_path / "empty.xlsx"
    xlsxwriter.Workbook(str(path)).close()
    table = read_table(path)
    assert (table.header, table.total, all_rows(table)) == ([], 0, [])


@pytest.mark.parametrize(
    "value, text",
    [
        (datetime.time(8, 30, 0, 600000), "08:30:01"),
        (datetime.datetime(2021, 5, 1, 23, 59, 59, 700000), "2021-05-02 00:00:00"),
        (datetime.timedelta(hours=36, minutes=5), "36:05:00"),
        (-0.0, "0"),
        (12345678901234567890.0, "12345678901234600000"),
        (1e21, "1e+21"),
    ],
)
def test_times_round_to_the_second_and_numbers_to_15_digits(tmp_path, value, text):
    path = tmp_path / "one.xlsx"
    with XlsxWriter(path, ["S"]) as writer:
        writer.write([["h"], [value]])
    assert all_rows(read_table(path)) == [[text]]


def test_many_tables_read_in_turn_keep_few_sheets_in_memory(tmp_path):
    # As a merge reads them: every table first, then the rows of each in turn.
    paths = []
    for number in range(4):
        paths.append(tmp_path / ("%d.xlsx" % number))
        with XlsxWriter(paths[-1], ["S"]) as writer:
            writer.write([["表%d" % number], [str(number)], [str(number * 10)]])
    tables = [read_table(path) for path in paths]
    assert sum(table._sheet is not None for table in tables) <= xlsx.KEPT_SHEETS
    for number, table in enumerate(tables):
        assert (table.header, all_rows(table)) == (["表%d" % number], [[str(number)], [str(number * 10)]])
        assert sum(table._sheet is not None for table in tables) <= xlsx.KEPT_SHEETS
    assert all_rows(tables[0]) == [["0"], ["0"]]  # read again after its sheet was dropped


FAR_CELLS = {  # the sheet's cells, and what follows them
    "a value in the last cell": ('<row r="1">%s</row><row r="1048576"><c r="XFD1048576"><v>1</v></c></row>'
                                 % text_cell("A1", "h"), ""),
    "a value in XFD60000": ('<row r="1">%s</row><row r="60000"><c r="XFD60000"><v>1</v></c></row>'
                            % text_cell("A1", "h"), ""),
    "a value in ZZ60000": ('<row r="1">%s</row><row r="60000"><c r="ZZ60000"><v>1</v></c></row>'
                           % text_cell("A1", "h"), ""),
    "cells without references": ('<row r="1">%s%s</row><row r="60000"><c><v>1</v></c></row>'
                                 % (text_cell("A1", "h"), "<c><v>1</v></c>" * 16_000), ""),
    "rows and cells without references": ('<row><c t="inlineStr"><is><t>h</t></is></c><c s="1"/>%s</row>%s'
                                          '<row><c><v>1</v></c></row>' % ("<c><v>1</v></c>" * 16_000, "<row/>" * 59_998), ""),
    "rows out of order": ('<row r="9">%s</row><row r="2"><c r="B2"><v>1</v></c></row>' % text_cell("A9", "h"), ""),
    "a merged range to the last cell": ('<row r="1">%s</row>' % text_cell("A1", "h"),
                                        '<mergeCells count="1"><mergeCell ref="A1:XFD1048576"/></mergeCells>'),
}


def test_a_sheet_reaching_a_far_cell_fails_that_file_and_never_ends_the_process(tmp_path):
    """Calamine would lay such a sheet out as one block from its first to its last cell."""
    source, out = tmp_path / "表格", tmp_path / "结果"
    source.mkdir()
    for number, (sheet_data, after_data) in enumerate(FAR_CELLS.values()):
        write_sheet_xml(source / ("远处%d.xlsx" % number), sheet_data, after_data=after_data)
    write_sheet_xml(source / "正常.xlsx", "<row>%s</row><row>%s</row>" % (text_cell("A1", "h"), text_cell("A2", "v")))
    done = subprocess.run(
        [sys.executable, "-m", "dataprocess", "columns", str(source), "--type", "xlsx", "--numbers", "1",
         "--out", str(out), "--json"],
        env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)), capture_output=True, text=True, timeout=120)
    assert done.returncode == 1, done.stderr
    files = {os.path.basename(entry["input"]): entry for entry in json.loads(done.stdout)["files"]}
    assert files.pop("正常.xlsx")["status"] == "done"
    messages = [files["远处%d.xlsx" % number]["message"] for number in range(len(FAR_CELLS))]
    assert all(files[name]["status"] == "failed" for name in files)
    assert "A1 延伸到 XFD1048576（1,048,576 行 × 16,384 列），其中只有 2 个有内容" in messages[0]
    assert "A1 延伸到 XFD60000" in messages[1] and "删除多余的行列" in messages[1]
    assert "A1 延伸到 ZZ60000（60,000 行 × 702 列）" in messages[2]
    assert "A1 延伸到 WQK60000" in messages[3]
    assert "A1 延伸到 WQL60000" in messages[4]
    assert "已损坏" in messages[5]   # rows listed out of order
    assert "合并区域延伸到 XFD1048576（1,048,576 行 × 16,384 列）" in messages[6]


def test_a_far_cell_within_reason_makes_a_wide_table(tmp_path):
    path = write_sheet_xml(tmp_path / "宽.xlsx", '<row r="1">%s%s</row><row r="3"><c r="A3"><v>7</v></c></row>'
                           % (text_cell("A1", "编号"), text_cell("XFD1", "末列")))
    table = read_table(path)
    assert (len(table.header), table.header[0], table.header[-1]) == (16_384, "编号", "末列")
    assert [row[:2] + [len(row)] for row in all_rows(table)] == [["", "", 16_384], ["7", "", 16_384]]


@pytest.mark.parametrize("stored, merged, expected", [
    # LibreOffice stores only the first cell of a merged range and a dimension to match.
    (text_cell("A1", "data"), "A1:B3", [["data", "data"], ["data", "data"], ["data", "data"]]),
    (text_cell("A1", "标题") + text_cell("B1", "x") + '</row><row r="2">' + text_cell("A2", "1"), "C1:D2",
     [["标题", "x", "", ""], ["1", "", "", ""]]),  # an empty merged range counts too, as in Excel's used range
    (text_cell("A1", "标题") + text_cell("B1", "x") + '</row><row r="2">' + text_cell("A2", "1"), "B1:C3",
     [["标题", "x", "x"], ["1", "x", "x"], ["", "x", "x"]]),
], ids=["LibreOffice", "empty", "wider and longer"])
def test_a_merged_range_past_the_stored_cells_decides_the_extent(tmp_path, stored, merged, expected):
    path = write_sheet_xml(tmp_path / "merged-cells.xlsx", '<row r="1">%s</row>' % stored, dimension="A1:B1",
                           after_data='<mergeCells count="1"><mergeCell ref="%s"/></mergeCells>' % merged)
    table = read_table(path)
    assert [table.header] + all_rows(table) == expected
    assert table.total == len(expected) - 1


def test_error_cells_read_as_excel_shows_them(tmp_path):
    errors = ["#DIV/0!", "#NAME?", "#N/A", "#REF!", "#VALUE!", "#NUM!", "#NULL!"]
    path = write_sheet_xml(tmp_path / "errors.xlsx", '<row r="1">%s</row><row r="2">%s</row>' % (
        "".join(text_cell("%s1" % chr(65 + n), "h%d" % n) for n in range(len(errors))),
        "".join('<c r="%s2" t="e"><f>1/0</f><v>%s</v></c>' % (chr(65 + n), error) for n, error in enumerate(errors))))
    assert all_rows(read_table(path)) == [errors]
