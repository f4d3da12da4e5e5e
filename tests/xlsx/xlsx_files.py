"""Workbooks made by other programs (xlsxwriter, LibreOffice) for the XLSX and XLS tests, and their
fixtures, which the test modules import. (Not a conftest: the window's tests import helpers from
the top folder's conftest, which a second conftest module would shadow.)"""
import datetime
import os
import subprocess
import zipfile

import pytest
import xlsxwriter

from dataprocess.formats.xls import find_office


# The first sheet of the typed workbook: what each column holds, as a person sees it in Excel.
TYPED_HEADER = ["编号", "数量", "金额", "小数", "日期", "时间戳", "身份证", "空", "公式", "城市", "通过"]
TYPED_ROWS = [
    ["007", "12345", "0.1", "0.3", "2019-07-06", "2019-07-06 13:04:05", "110101199003071234", "", "24690", "北京", "TRUE"],
    ["010", "-3", "1.5", "1e-07", "2020-02-29", "2020-02-29 00:00:01", "440300200001011111", "", "-6", "北京", "FALSE"],
    ["", "", "", "", "", "", "", "", "", "", ""],
    ["011", "1000000000000000", "2.25", "0.125", "1999-12-31", "1999-12-31 23:59:59", "000123", "", "2000000000000000", "上海", "TRUE"],
]


def write_typed_workbook(path):
    """Typed cells (numbers, dates, IDs stored as text), a formula with its cached result, a
    merged range, an empty row in the data and an empty column, then two more sheets."""
    workbook = xlsxwriter.Workbook(str(path))
    date = workbook.add_format({"num_format": "yyyy-mm-dd"})
    moment = workbook.add_format({"num_format": "yyyy-mm-dd hh:mm:ss"})
    sheet = workbook.add_worksheet("销售数据")
    sheet.write_row(0, 0, TYPED_HEADER)
    values = [
        ("007", 12345, 0.1, 0.1 + 0.2, datetime.date(2019, 7, 6), datetime.datetime(2019, 7, 6, 13, 4, 5), "110101199003071234", 12345 * 2, True),
        ("010", -3.0, 1.5, 1e-07, datetime.date(2020, 2, 29), datetime.datetime(2020, 2, 29, 0, 0, 1), "440300200001011111", -6, False),
        None,
        ("011", 1e15, 2.25, 0.125, datetime.date(1999, 12, 31), datetime.datetime(1999, 12, 31, 23, 59, 59), "000123", 2e15, True),
    ]
    for row, cells in enumerate(values, 1):
        if cells is None:
            continue
        number, count, amount, fraction, day, stamp, identity, doubled, passed = cells
        sheet.write_string(row, 0, number)
        sheet.write_number(row, 1, count)
        sheet.write_number(row, 2, amount)
        sheet.write_number(row, 3, fraction)
        sheet.write_datetime(row, 4, day, date)
        sheet.write_datetime(row, 5, stamp, moment)
        sheet.write_string(row, 6, identity)
        sheet.write_formula(row, 8, "=B%d*2" % (row + 1), None, doubled)
        sheet.write_boolean(row, 10, passed)
    sheet.merge_range(1, 9, 2, 9, "北京")  # 城市 merged over the first two data rows
    sheet.write_string(4, 9, "上海")
    workbook.add_worksheet("Sheet2").write_row(0, 0, ["a", "b"])
    third = workbook.add_worksheet("第三张")
    third.write_row(2, 1, ["名称", "值"])  # the table starts at B3
    third.write_row(3, 1, ["x", 1])
    workbook.close()
    return path


@pytest.fixture(scope="session")
def typed_workbook(tmp_path_factory):
    return write_typed_workbook(tmp_path_factory.mktemp("typed") / "typed.xlsx")


@pytest.fixture(scope="session")
def office():
    """The LibreOffice program (the test set-up installs it)."""
    program = find_office()
    if program is None:
        pytest.skip("LibreOffice is not installed (tools/system-packages.sh installs it)")
    return program


def office_convert(office, source, target_format, outdir):
    """Converts `source` with LibreOffice into `outdir`, with a profile of its own."""
    profile = os.path.join(str(outdir), "profile")
    subprocess.run(
        [office, "-env:UserInstallation=file://" + profile, "--headless", "--convert-to", target_format,
         "--outdir", str(outdir), str(source)],
        check=True, capture_output=True, timeout=180,
    )
    stem = os.path.splitext(os.path.basename(str(source)))[0]
    return os.path.join(str(outdir), stem + "." + target_format.split(":")[0])


def write_sheet_xml(path, sheet_data, dimension="A1", after_data=""):
    """A one-sheet workbook (named Sheet1) holding `sheet_data` as its <sheetData> XML, as
    LibreOffice or a hand-made generator may write it: the cells and dimension as given, inline
    strings, no styles."""
    main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
    relations = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
    package = "http://schemas.openxmlformats.org/package/2006/relationships"
    kind = "application/vnd.openxmlformats-officedocument.spreadsheetml."
    parts = {
        "[Content_Types].xml":
            '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
            '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
            '<Default Extension="xml" ContentType="application/xml"/>'
            '<Override PartName="/xl/workbook.xml" ContentType="%ssheet.main+xml"/>'
            '<Override PartName="/xl/worksheets/sheet1.xml" ContentType="%sworksheet+xml"/></Types>' % (kind, kind),
        "_rels/.rels":
            '<Relationships xmlns="%s"><Relationship Id="rId1" Type="%s/officeDocument" Target="xl/workbook.xml"/>'
            "</Relationships>" % (package, relations),
        "xl/workbook.xml":
            '<workbook xmlns="%s" xmlns:r="%s"><sheets><sheet name="Sheet1" sheetId="1" r:id="rId1"/></sheets>'
            "</workbook>" % (main, relations),
        "xl/_rels/workbook.xml.rels":
            '<Relationships xmlns="%s"><Relationship Id="rId1" Type="%s/worksheet" Target="worksheets/sheet1.xml"/>'
            "</Relationships>" % (package, relations),
        "xl/worksheets/sheet1.xml":
            '<worksheet xmlns="%s"><dimension ref="%s"/><sheetData>%s</sheetData>%s</worksheet>'
            % (main, dimension, sheet_data, after_data),
    }
    with zipfile.ZipFile(str(path), "w", zipfile.ZIP_DEFLATED) as archive:
        for name, text in parts.items():
            archive.writestr(name, '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n' + text)
    return path


def text_cell(reference, text):
    return '<c r="%s" t="inlineStr"><is><t>%s</t></is></c>' % (reference, text)
