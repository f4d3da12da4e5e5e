"""An XLSX sheet as the core's own source: a run reads it without handing its cells to Python,
gives the verbs what the sheet's rows give, stops when asked while it scans, and a workbook that
fails during the run names its file, sheet and row."""
import csv
import tracemalloc
import zipfile

import pytest

import dataprocess
from dataprocess import _core, formats
from dataprocess.formats.xlsx import XlsxError, XlsxWriter, read_table
from dataprocess.jobs import runner

from test_xlsx_stream import rows_of, write_parts

CELL = '<c r="%s" t="inlineStr"><is><t>%s</t></is></c>'


def copy(plan_input, out, progress=None):
    """The sheet copied by the core to the CSV file `out`."""
    _core.run({"inputs": [plan_input], "output": {"open": lambda key: str(out)}, "verb": "copy"}, progress)


def run_copy(plan_input, out, progress=None):
    """The sheet copied by the core to the CSV file `out`; its rows."""
    copy(plan_input, out, progress)
    with open(str(out), newline="", encoding="utf-8") as written:
        return list(csv.reader(written))


@pytest.mark.parametrize("sheet_xml, auto_types", [
    # A merged range past the stored cells, from the first used column, under a blank first row.
    ('<row r="2">%s%s</row><row r="3"><c r="B3"><v>1.5</v></c></row></sheetData>'
     '<mergeCells><mergeCell ref="B3:C4"/></mergeCells>' % (CELL % ("B2", "甲"), CELL % ("C2", "乙")), False),
    # Bytes that are not UTF-8 read as Python decodes them, one U+FFFD per faulty sequence.
    ('<row r="1">%s</row><row r="2">%s</row>' % (CELL % ("A1", "h"), CELL % ("A2", "a\udcff\udce4\udcb8b")), False),
    # Numbers by value, shown as General does.
    ('<row r="1">%s</row><row r="2"><c r="A2" s="1"><v>0.125</v></c></row>' % (CELL % ("A1", "h")), True),
])
@pytest.mark.parametrize("scanned", [True, False], ids=["scanned", "unscanned"])
def test_a_run_reads_a_sheet_as_its_rows_give_it(tmp_path, sheet_xml, auto_types, scanned):
    path = write_parts(tmp_path / "表.xlsx", sheet_xml.encode("utf-8", "surrogateescape").decode("latin-1"),
                       styles='<numFmts count="1"><numFmt numFmtId="164" formatCode="0.00%"/></numFmts>'
                              '<cellXfs count="2"><xf numFmtId="0"/><xf numFmtId="164"/></cellXfs>')
    _latin1_parts_as_bytes(path)
    expected = rows_of(read_table(path, auto_types=auto_types))
    table = read_table(path, auto_types=auto_types)
    plan_input = formats.plan_input(table)
    if not scanned:
        plan_input["book"] = None
    assert run_copy(plan_input, tmp_path / "out.csv") == expected


def _latin1_parts_as_bytes(path):
    """Rewrites the sheet part so that each character below 256 is one byte (stray bytes too)."""
    with zipfile.ZipFile(str(path)) as archive:
        parts = {name: archive.read(name) for name in archive.namelist()}
    sheet = "xl/worksheets/sheet1.xml"
    parts[sheet] = parts[sheet].decode("utf-8").encode("latin-1")
    with zipfile.ZipFile(str(path), "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data in parts.items():
            archive.writestr(name, data)


class Stop(Exception):
    pass


def test_a_sheet_the_run_scans_itself_stops_when_progress_raises(tmp_path):
    path = tmp_path / "大.xlsx"
    with XlsxWriter(path, ["S"]) as writer:
        writer.write([["a", "b"]] + [[str(n), "x"] for n in range(70000)])
    calls = []

    def progress(done, total):
        calls.append(done)
        raise Stop()

    plan_input = {"path": str(path), "sheet": 0, "total": 70000}
    with pytest.raises(Stop):
        run_copy(plan_input, tmp_path / "out.csv", progress)
    assert calls == [0]  # during the scan: no row was read


def test_a_run_makes_no_python_object_per_cell(tmp_path):
    path = tmp_path / "宽.xlsx"
    with XlsxWriter(path, ["S"]) as writer:
        writer.write([["c%d" % c for c in range(8)]] + [["%d-%d" % (r, c) for c in range(8)] for r in range(20000)])
    table = read_table(path)
    tracemalloc.start()
    try:
        copy(formats.plan_input(table), tmp_path / "out.csv")
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    # Rows handed over as Python lists of str would peak at megabytes (a batch of 4,096 rows).
    assert peak < 256 * 1024, peak


def test_a_sheet_that_fails_past_its_header_names_the_file_the_sheet_and_the_row(tmp_path):
    source = tmp_path / "源"
    source.mkdir()
    write_parts(source / "坏.xlsx", '<row r="1">%s</row><row r="2"><c r="A2" t="s"><v>0</v></c></row>'
                '<row r="3"><c r="A3" t="s"><v>7</v></c></row>' % (CELL % ("A1", "h")), shared=["<si><t>a</t></si>"])
    report = dataprocess.run("columns", str(source), type="xlsx", numbers="1", out=str(tmp_path / "out"))
    (item,) = report["files"]
    assert item["status"] == "failed"
    for words in (str(source / "坏.xlsx"), "表“Sheet1”第 3 行", "引用了不存在的共享字符串 7"):
        assert words in item["message"], item["message"]
    assert not list((tmp_path / "out").glob("*.csv"))


@pytest.fixture(scope="module")
def large_sheet(tmp_path_factory):
    """A sheet of 100,000 cells: its scan reports progress at least once."""
    folder = tmp_path_factory.mktemp("large")
    with XlsxWriter(folder / "大.xlsx", ["S"]) as writer:
        writer.write([["a", "b"]] + [[str(n), "x"] for n in range(50000)])
    return folder


def test_reading_a_sheet_for_its_extent_reports_the_share_read(large_sheet):
    fractions = []
    read_table(large_sheet / "大.xlsx", progress=fractions.append)
    assert fractions and all(0 < fraction <= 1 for fraction in fractions), fractions
    assert fractions == sorted(fractions)


def test_a_job_on_a_sheet_moves_its_bar_while_the_sheet_is_scanned(large_sheet, tmp_path, monkeypatch):
    scanning, events = [], []
    real_read_table = dataprocess.formats.read_table

    def read_table_marked(*args, **kwargs):
        scanning.append(True)
        try:
            return real_read_table(*args, **kwargs)
        finally:
            scanning.pop()

    monkeypatch.setattr(dataprocess.formats, "read_table", read_table_marked)
    monkeypatch.setattr(runner, "PROGRESS_INTERVAL", 0)  # every report passed on: the sheet is small
    # One thread: the sheet is scanned before the run (on more, a job reads it in one pass).
    report = dataprocess.run("columns", str(large_sheet), type="xlsx", numbers="1", out=str(tmp_path / "out"),
                             threads=1, progress=lambda event: events.append((bool(scanning), event.fraction)))
    assert report["ok"]
    during_scan = [fraction for scanned, fraction in events if scanned]
    assert any(0 < fraction < 1 for fraction in during_scan), events
    fractions = [fraction for _, fraction in events]
    assert fractions == sorted(fractions) and fractions[-1] == 1.0, events


def test_a_sheet_guessed_from_its_first_piece_estimates_its_rows_for_the_bar(large_sheet):
    path = large_sheet / "大.xlsx"
    with zipfile.ZipFile(str(path)) as archive:
        assert archive.getinfo("xl/worksheets/sheet1.xml").file_size > 2 << 20  # over one piece
    guessed = read_table(path, one_pass=True)
    assert guessed.guess is not None and guessed.header == read_table(path).header
    assert abs(guessed.total - 50000) < 2500, guessed.total


@pytest.mark.parametrize("sheet_xml, fault_args, words", [
    ('<row r="1"><c r="1A"><v>1</v></c></row>', ("damaged", "xl/worksheets/sheet1.xml", "cell_reference", "1A"),
     "单元格引用“1A”无效"),
    ('<row r="1"><c r="A\udcff1"><v>1</v></c></row>',
     ("damaged", "xl/worksheets/sheet1.xml", "cell_reference", "A\ufffd1"), "单元格引用“A\ufffd1”无效"),
    ('<row r="x"><c r="A1"><v>1</v></c></row>', ("damaged", "xl/worksheets/sheet1.xml", "row_number", "x"),
     "行号“x”无效"),
], ids=["cell reference", "not UTF-8", "row number"])
def test_a_damaged_sheet_is_told_as_a_kind_and_the_value_it_quotes(tmp_path, sheet_xml, fault_args, words):
    path = write_parts(tmp_path / "坏.xlsx", sheet_xml.encode("utf-8", "surrogateescape").decode("latin-1"))
    _latin1_parts_as_bytes(path)
    book = _core.XlsxBook(str(path))
    with pytest.raises(_core.XlsxFault) as caught:
        book.scan(0)
    assert caught.value.args == fault_args
    with pytest.raises(XlsxError) as worded:
        read_table(path)
    assert words in str(worded.value) and str(path) in str(worded.value)
