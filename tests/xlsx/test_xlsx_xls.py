"""Converting legacy .xls workbooks: through LibreOffice, or by their values without it."""
import os
import time

import openpyxl
import pytest
import xlsxwriter

from xlsx_files import office, office_convert, write_typed_workbook  # noqa: F401 (fixtures)
from dataprocess.formats.xls import FORMATTING_KEPT, VALUES_ONLY, convert
from dataprocess.formats.xlsx import XlsxError, XlsxWriter, read_table


def sheet_rows(path, number):
    table = read_table(path, sheet_number=number)
    return [table.header] + [row for batch in table.batches() for row in batch]


@pytest.fixture(scope="session")
def legacy_workbook(tmp_path_factory, office):
    """An .xls saved by LibreOffice from the typed workbook, with the rows it holds."""
    folder = tmp_path_factory.mktemp("legacy")
    source = write_typed_workbook(folder / "类型.xlsx")
    xls = office_convert(office, source, "xls", folder)
    expected = {number: sheet_rows(source, number) for number in (1, 2, 3)}
    return xls, expected


@pytest.mark.parametrize("use_office, outcome", [(True, FORMATTING_KEPT), (False, VALUES_ONLY)])
def test_xls_becomes_xlsx_with_the_same_values(tmp_path, office, legacy_workbook, use_office, outcome):
    xls, expected = legacy_workbook
    folder = os.path.dirname(xls)
    before = {name: os.path.getmtime(os.path.join(folder, name)) for name in os.listdir(folder)}
    out = tmp_path / "类型.xlsx"
    assert convert(xls, out, office=office if use_office else None) == outcome
    assert read_table(out).sheet_names == ["销售数据", "Sheet2", "第三张"]
    for number, rows in expected.items():
        assert sheet_rows(out, number) == rows
    # The source folder is only read: no lock file, nothing changed.
    assert {name: os.path.getmtime(os.path.join(folder, name)) for name in os.listdir(folder)} == before


def test_libreoffice_keeps_formulas_and_formats(tmp_path, office, legacy_workbook):
    out = tmp_path / "kept.xlsx"
    convert(legacy_workbook[0], out, office=office)
    sheet = openpyxl.load_workbook(out)["销售数据"]
    assert sheet["I2"].value == "=B2*2"
    assert "J2:J3" in [str(cells) for cells in sheet.merged_cells.ranges]
    assert sheet["E2"].number_format.lower().startswith("yyyy")


def test_values_only_keeps_types_and_merged_ranges(tmp_path, legacy_workbook):
    out = tmp_path / "values.xlsx"
    convert(legacy_workbook[0], out, office=None)
    sheet = openpyxl.load_workbook(out)["销售数据"]
    assert (sheet["A2"].value, sheet["B2"].value, sheet["I2"].value) == ("007", 12345, 24690)
    assert sheet["E2"].is_date
    assert "J2:J3" in [str(cells) for cells in sheet.merged_cells.ranges]


@pytest.mark.parametrize("use_office", [False, True])
def test_error_cells_keep_their_error(tmp_path, office, use_office):
    source = tmp_path / "公式.xlsx"
    workbook = xlsxwriter.Workbook(str(source))
    sheet = workbook.add_worksheet("结果")
    sheet.write_row(0, 0, ["除法", "查找", "名称", "值"])
    for column, (formula, error) in enumerate([("=1/0", "#DIV/0!"), ("=NA()", "#N/A"), ("=NOSUCHNAME()", "#NAME?")]):
        sheet.write_formula(1, column, formula, None, error)
    sheet.write_number(1, 3, 5)
    sheet.write_formula(2, 3, "=D2/0", None, "#DIV/0!")  # past the last value calamine keeps
    workbook.close()
    legacy = office_convert(office, source, "xls", tmp_path)
    convert(legacy, tmp_path / "转换.xlsx", office=office if use_office else None)
    rows = sheet_rows(tmp_path / "转换.xlsx", 1)[1:]
    if use_office:  # LibreOffice writes its own cached text for an unknown name
        rows[0][2] = "#NAME?"
    assert rows == [["#DIV/0!", "#N/A", "#NAME?", "5"], ["", "", "", "#DIV/0!"]]


def failing_office(folder):
    office = folder / "soffice"
    office.write_text("#!/bin/sh\necho 'Error: source file could not be loaded' >&2\nexit 1\n")
    office.chmod(0o755)
    return str(office)


@pytest.mark.parametrize(
    "script, wait",
    [
        (None, 60),  # fails
        ("#!/bin/sh\nexit 0\n", 60),  # claims success but writes nothing
        ("#!/bin/sh\nsleep 60 & wait\n", 1),  # hangs: killed with what it started
    ],
)
def test_when_libreoffice_fails_the_values_are_converted(tmp_path, legacy_workbook, script, wait):
    office = tmp_path / "soffice"
    if script is None:
        office = failing_office(tmp_path)
    else:
        office.write_text(script)
        office.chmod(0o755)
    out = tmp_path / "fallback.xlsx"
    started = time.monotonic()
    assert convert(legacy_workbook[0], out, timeout=wait, office=str(office)) == VALUES_ONLY
    assert time.monotonic() - started < 30
    assert sheet_rows(out, 1) == legacy_workbook[1][1]


@pytest.mark.parametrize("use_office", [False, True])
def test_an_unreadable_xls_names_the_file_and_why_libreoffice_failed(tmp_path, use_office):
    source = tmp_path / "坏.xls"
    source.write_bytes(b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1 not really")
    with pytest.raises(XlsxError) as caught:
        convert(source, tmp_path / "坏.xlsx", office=failing_office(tmp_path) if use_office else None)
    assert str(source) in str(caught.value)
    assert ("source file could not be loaded" in str(caught.value)) == use_office


class Stop(Exception):
    pass


def test_a_cancel_from_progress_ends_libreoffice_at_once(tmp_path, legacy_workbook):
    office = tmp_path / "soffice"
    marker = tmp_path / "still-running"
    # A LibreOffice that works for a minute, through a child process as the real one does.
    office.write_text("#!/bin/sh\n(sleep 60; touch %s) &\nwait\n" % marker)
    office.chmod(0o755)
    calls = []

    def progress(done, total):
        calls.append((done, total))
        if len(calls) == 3:
            raise Stop

    started = time.monotonic()
    with pytest.raises(Stop):
        convert(legacy_workbook[0], tmp_path / "out.xlsx", office=str(office), progress=progress)
    assert time.monotonic() - started < 5
    assert calls == [(0, 1)] * 3
    time.sleep(0.5)
    assert not marker.exists()


def test_values_only_reports_rows_and_stops_when_asked(tmp_path):
    source = tmp_path / "大.xlsx"  # calamine reads .xls and .xlsx alike; an XLSX is quicker to make
    with XlsxWriter(source, ["一", "二"]) as writer:
        writer.write([[str(n)] for n in range(5000)])
        writer.next_sheet()
        writer.write([[str(n)] for n in range(5000)])
    calls = []
    assert convert(source, tmp_path / "out.xlsx", office=None, progress=lambda done, total: calls.append((done, total))) == VALUES_ONLY
    assert calls == [(4096, 10000), (5000, 10000), (9096, 10000), (10000, 10000)]

    def stop(done, total):
        raise Stop

    with pytest.raises(Stop):
        convert(source, tmp_path / "stopped.xlsx", office=None, progress=stop)


@pytest.mark.parametrize("content", [
    "编号,名称\r\n1,甲\r\n".encode("gbk"),  # a text export named .xls
    bytes(range(256)) * 4,
    b"",
], ids=["text", "binary", "empty"])
@pytest.mark.parametrize("use_office", [False, True])
def test_a_file_that_is_no_workbook_is_refused_before_converting(request, tmp_path, content, use_office):
    source = tmp_path / "导出.xls"
    source.write_bytes(content)
    out = tmp_path / "导出.xlsx"
    with pytest.raises(XlsxError) as caught:  # LibreOffice itself would import the text as a sheet
        convert(source, out, office=request.getfixturevalue("office") if use_office else None)
    assert str(source) in str(caught.value) and "不是 Excel 97–2003 工作簿" in str(caught.value)
    assert not out.exists()


@pytest.mark.parametrize("content, what", [
    ("编号\t名称\r\n1\t甲\r\n".encode("gbk"), "它是文本文件（如制表符或逗号分隔的导出）：请把扩展名改为 .csv，按 csv 类型处理"),
    ("\ufeff编号,名称\n1,甲".encode("utf-8") * 5000, "它是文本文件"),  # cut in a character by the sample
    ("编号\t名称\r\n".encode("utf-16"), "它是 UTF-16 文本（Excel 的“Unicode 文本”）：请用 Excel 或 WPS 打开它，另存为“CSV UTF-8”"),
    (b"<html><head><meta charset=gbk></head><body><table><tr><td>1</td></tr></table></body></html>",
     "它是网页（HTML）：请用 Excel 或 WPS 打开它，另存为 .xlsx 后再处理"),
    (b'\r\n<TABLE border=1><TR><TD>\xb1\xe0\xba\xc5</TD></TR></TABLE>', "它是网页（HTML）"),
    (b'<?xml version="1.0"?>\n<?mso-application progid="Excel.Sheet"?>\n<Workbook xmlns='
     b'"urn:schemas-microsoft-com:office:spreadsheet"></Workbook>', "它是 XML 表格（Excel 2003 XML）"),
], ids=["tab-separated GBK", "long UTF-8", "UTF-16", "web page", "bare table", "XML spreadsheet"])
def test_an_export_named_xls_is_told_for_what_it_is(tmp_path, content, what):
    source = tmp_path / "ERP导出.xls"
    source.write_bytes(content)
    with pytest.raises(XlsxError) as caught:
        convert(source, tmp_path / "ERP导出.xlsx", office=None)
    assert str(caught.value).startswith("「%s」不是 Excel 97–2003 工作簿（.xls），未转换：%s" % (source, what))
