"""Cells read as the spreadsheet shows them: each number through its cell's number format, as
Excel's "save as CSV" writes it, checked against a table and against LibreOffice's "as shown"
CSV export; with --auto-types numbers keep their General text."""
import csv
import datetime

import pytest
import xlsxwriter

import dataprocess
from xlsx_files import office, office_convert  # noqa: F401 (fixtures)
from dataprocess.formats.xlsx import read_table

D, T, DT, DUR = datetime.date, datetime.time, datetime.datetime, datetime.timedelta

# (format code, value, shown text). All but the last few are as LibreOffice shows them too.
SHOWN = [
    ("000000", 123, "000123"), ("0.00", 12.5, "12.50"), ("0.00%", 0.125, "12.50%"),
    ("#,##0.00", 1234567.891, "1,234,567.89"), ("#,##0.00;(#,##0.00)", -5.5, "(5.50)"),
    ("0.00", 2.675, "2.68"), ("0.000", 1.0005, "1.001"), ("#,##0.00", -1234.565, "-1,234.57"),  # half away from zero
    ("0", -0.4, "0"), ("0.00", -0.001, "0.00"), ("#,##0", -1234567, "-1,234,567"), ("#", 0, ""),
    ("#,##0,", 1234567, "1,235"), ('0.0,,"M"', 12345678, "12.3M"), ("0%", 0.005, "1%"), ("0.0%", -0.0456, "-4.6%"),
    ("0.00E+00", 12345.678, "1.23E+04"), ("0.00E+00", -0.000123, "-1.23E-04"), ("0.00E+00", 0, "0.00E+00"),
    ("##0.0E+0", 12345.678, "12.3E+3"),
    ("# ?/?", 1.5, "1 1/2"), ("# ??/??", 3.14159, "3 14/99"), ("?/8", 0.3, "2/8"), ("0/100", 0.37, "37/100"),
    ("# ?/?", -2.25, "-2 1/4"), ("# ?/?", 5, "5    "), ("0 ??/??", 0.001, "0      "),
    ('0 "元"', 42, "42 元"), ("#,##0.00\\ \\元", 12345.6, "12,345.60 元"), ("\\$#,##0", 1234, "$1,234"),
    ("0.00\\%", 12, "12.00%"), ("\\(000\\)", 7, "(007)"), ("00-000", 12345, "12-345"),
    ("#.##", 0.5, ".5"), ("0.0#", 3, "3.0"), ("?.??", 1.5, "1.5 "), ("[$¥-804]#,##0.00", 1234.5, "¥1,234.50"),
    ('_(* #,##0_);_(* \\(#,##0\\);_(* "-"_);_(@_)', 1234, " 1,234 "),
    ('_(* #,##0_);_(* \\(#,##0\\);_(* "-"_);_(@_)', 0, " - "), ("0.00_);(0.00)", -1.5, "(1.50)"),
    ("[Red]0.0;[Blue]-0.0", -3.21, "-3.2"), ("#,##0;[Red]-#,##0", -7, "-7"), ('0.00;-0.00;"零"', 0, "零"),
    ('[>=1000]#,##0,"K";0', 12345, "12K"), ('[>=1000]#,##0,"K";0', 12, "12"), ("[<0]\\-0.0;0.00", 5, "5.00"),
    ("@", 12, "12"), ("General", 0.1 + 0.2, "0.3"),
    ('yyyy"年"m"月"d"日"', D(2024, 3, 5), "2024年3月5日"), ("yyyy/m/d", D(1999, 12, 31), "1999/12/31"),
    ("mmm d, yyyy", D(2024, 3, 5), "Mar 5, 2024"), ("d-mmm-yy", D(2024, 3, 5), "5-Mar-24"), ("dddd", D(2024, 3, 5), "Tuesday"),
    ("ddd d", D(2005, 1, 9), "Sun 9"), ("mmmm", D(2005, 1, 9), "January"), ("yy-mm", D(2005, 1, 9), "05-01"),
    ('[$-804]yyyy"年"m"月"d"日" aaaa', D(2024, 3, 5), "2024年3月5日 星期二"),
    ("m/d/yy h:mm", DT(2020, 2, 29, 7, 8, 9), "2/29/20 7:08"), ("yyyy-mm-dd hh:mm:ss", DT(2021, 5, 1, 23, 59, 59, 700000), "2021-05-02 00:00:00"),
    ("h:mm AM/PM", T(13, 5), "1:05 PM"), ("hh:mm:ss AM/PM", T(0, 0, 1), "12:00:01 AM"), ("mm:ss.0", T(0, 1, 2, 345000), "01:02.3"),
    ("[h]:mm:ss", DUR(hours=36, minutes=5, seconds=3), "36:05:03"),
]
# As Excel shows them, where LibreOffice reads the code otherwise; and codes not applied (General text).
EXCEL_ONLY = [
    ('上午/下午h"时"mm"分"', T(9, 5), "上午9时05分"), ('上午/下午h"时"mm"分"', T(21, 5), "下午9时05分"),
    ("[DBNum1]0", 123, "123"), ("0.00;;;", 0, "")
]


def write_formats(path, cases):
    workbook = xlsxwriter.Workbook(str(path))
    sheet = workbook.add_worksheet()
    sheet.write_row(0, 0, ["格式", "值"])
    for row, (code, value, _shown) in enumerate(cases, 1):
        style = workbook.add_format({"num_format": code})
        sheet.write_string(row, 0, code)
        if isinstance(value, (D, T, DUR)):
            sheet.write_datetime(row, 1, value, style)
        else:
            sheet.write_number(row, 1, value, style)
    workbook.close()
    return path


def shown(path, **options):
    return [row[1] for batch in read_table(path, **options).batches() for row in batch]


def test_numbers_read_as_their_format_shows_them(tmp_path):
    cases = SHOWN + EXCEL_ONLY
    assert list(zip([code for code, _, _ in cases], shown(write_formats(tmp_path / "f.xlsx", cases)))) == \
        [(code, text) for code, _, text in cases]


def test_libreoffice_shows_the_same_text(tmp_path, office):
    path = write_formats(tmp_path / "f.xlsx", SHOWN)
    exported = office_convert(office, path, "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,true", tmp_path)
    with open(exported, encoding="utf-8", newline="") as file:
        reference = [row[1] for row in list(csv.reader(file))[1:]]
    assert shown(path) == reference


def test_auto_types_keeps_the_general_text_of_numbers_and_dates(tmp_path):
    cases = [("000000", 123, "123"), ("0.00%", 0.125, "0.125"), ('yyyy"年"m"月"d"日"', D(2024, 3, 5), "2024-03-05"),
             ("#,##0.00", 1234567.891, "1234567.891")]
    assert shown(write_formats(tmp_path / "f.xlsx", cases), auto_types=True) == [text for _, _, text in cases]


def test_a_job_keeps_the_leading_zeros_a_format_shows(tmp_path):
    source = tmp_path / "源"
    source.mkdir()
    write_formats(source / "编号.xlsx", [("000000", 123, None), ("0.00", 12.5, None)])
    report = dataprocess.run("columns", str(source), type="xlsx", numbers="2", out=str(tmp_path / "out"))
    assert report["ok"], report
    written = read_table(report["files"][0]["outputs"][0])
    assert [written.header] + [row for batch in written.batches() for row in batch] == [["值"], ["000123"], ["12.50"]]
