"""A sheet the run scans itself, read in one pass (`one_pass`): its extent is taken from the first
piece's cells (as XlsxBook.guess takes it for the caller), and where the sheet proves otherwise
the run fails as ReadAgain, for its caller to scan the sheet and run the plan again."""
import time
import zipfile

import pytest

import dataprocess
from dataprocess import _core

from test_xlsx_stream import write_parts
from test_xlsx_threads import STRINGS, STYLES, sheet_rows

SHEET = "xl/worksheets/sheet1.xml"
ROWS = 3000
PIECE = 4096  # bytes of XML between cuts: the first piece holds a few dozen rows
EARLY, LATE = 200, 2500  # a row read before the first block of rows is given, and one after


def sheet_xml(kind=None, at=None, last=ROWS + 1):
    """Rows from column B to E up to row `last`, one row in seven not stored; at row `at`, what
    `kind` names."""
    rows = []
    for r in range(2, last + 1):
        if r % 7 == 0:
            continue
        text = "长" * 30000 if kind == "long" and r == at else "第%d行" % r  # a row longer than 16 pieces
        cells = ['<c r="B%d" t="inlineStr"><is><t>%s</t></is></c>' % (r, text), '<c r="C%d"><v>%d.5</v></c>' % (r, r),
                 '<c r="D%d" t="s"><v>%d</v></c>' % (r, 9 if kind == "damaged" and r == at else r % 2),
                 '<c r="E%d" t="b"><v>1</v></c>' % r]
        if kind == "wider" and r == at:
            cells.append('<c r="H%d"><v>8</v></c>' % r)
        if kind == "far" and r == at:  # a stray value that makes the sheet mostly empty
            cells.append('<c r="XFD%d"><v>8</v></c>' % r)
        if kind == "left" and r == at:
            cells.insert(0, '<c r="A%d"><v>1</v></c>' % r)
        number = "" if kind == "unnumbered" and r == at else ' r="%d"' % r
        if kind == "comment" and at <= r < at + 200:  # of many lengths: some cut falls in one
            cells.append('<!-- %s<row r="1"><c r="A1"><v>0</v></c></row> -->' % ("x" * (r % 53)))
        rows.append("<row%s>%s</row>" % (number, "".join(cells)))
    tail = '<mergeCells count="1"><mergeCell ref="C%d:E%d"/></mergeCells>' % (at, at + 2) if kind == "merged" else ""
    return "".join(rows) + "</sheetData>" + tail


def workbook(tmp_path, kind=None, at=None):
    return write_parts(tmp_path / "表.xlsx", sheet_xml(kind, at), shared=["<si><t>甲</t></si>", "<si><t>乙</t></si>"])


def run(path, out, threads, one_pass, auto_types=False, guess=None, output=None):
    """The sheet copied to `out` (`output`: its encoding and separator): its text, or the failure
    raised (its kind and args), and the workbook's bytes inflated meanwhile."""
    output = dict(output or {}, open=lambda key: str(out))
    plan = {"inputs": [{"path": str(path), "sheet": 0, "total": 0, "auto_types": auto_types, "guess": guess}],
            "output": output, "verb": "copy", "threads": threads, "chunk_bytes": PIECE}
    if one_pass:
        plan["one_pass"] = True
    before = _core.xlsx_part_bytes_read()
    try:
        _core.run(plan)
        result = out.read_bytes().decode(output.get("encoding", "utf-8"))
    except Exception as failure:
        result = type(failure), failure.args, getattr(failure, "row", None)
    return result, _core.xlsx_part_bytes_read() - before


def read_as_caller(path, out):
    """What a caller of one_pass gets: the run, made again without it where it says so (the
    output of the failed one discarded); and whether it said so."""
    result, _ = run(path, out, 2, True)
    if isinstance(result, tuple) and result[0] is _core.ReadAgain:
        assert result[1] == (str(path),)
        if out.exists():  # a run that had begun giving rows
            out.unlink()
        return run(path, out, 2, False)[0], True
    return result, False


@pytest.mark.parametrize("cells, auto_types", [("plain", False), ("every kind", False), ("every kind, prefixed", True)])
def test_a_sheet_like_its_first_piece_is_inflated_once(tmp_path, cells, auto_types):
    if cells == "plain":
        path = workbook(tmp_path)
    else:  # shared, inline and rich texts, formats, dates, booleans, gaps: sheet_rows less its merged ranges
        xml = sheet_rows(ROWS, prefixed="prefixed" in cells).split("</sheetData>")[0]
        path = write_parts(tmp_path / "表.xlsx", xml, shared=STRINGS, styles=STYLES, date1904=auto_types)
    with zipfile.ZipFile(str(path)) as archive:
        size = archive.getinfo(SHEET).file_size
    two_passes, read_twice = run(path, tmp_path / "two.csv", 2, False, auto_types)
    one_pass, read_once = run(path, tmp_path / "one.csv", 2, True, auto_types)
    assert one_pass == two_passes and one_pass.count("\n") > ROWS * 0.9
    assert read_once < 1.1 * size < 1.1 * 2 * size < read_twice


@pytest.mark.parametrize("at", [EARLY, LATE], ids=["early", "late"])
@pytest.mark.parametrize("kind", ["wider", "left", "merged", "unnumbered", "damaged", "comment", "long"])
def test_a_sheet_unlike_its_first_piece_reads_as_two_passes_read_it(tmp_path, kind, at):
    path = workbook(tmp_path, kind, at)
    expected, _ = run(path, tmp_path / "two.csv", 1, False)
    result, read_again = read_as_caller(path, tmp_path / "one.csv")
    assert result == expected
    # Early or late, the sheet is scanned: the scan is what refuses a sheet reaching absurdly far.
    assert read_again
    if kind == "damaged":
        assert expected[0] is _core.XlsxFault and expected[2] == at


# Texts the CSV writer quotes, or not: the second one's CR is stored as Excel escapes it.
QUOTED = ["a,b", "cr_x000D_here", 'say "hi"', "two\nlines", " lead", "平常", "😀"]


@pytest.mark.parametrize("output", [{}, {"encoding": "gb18030"}, {"encoding": "gbk"}, {"separator": ";"},
                                    {"encoding": "gbk", "separator": "|"}], ids=str)
def test_rows_written_as_csv_where_they_are_read_are_the_records_the_run_writes(tmp_path, output):
    rows = []
    for r in range(2, ROWS + 2):
        if r % 11 == 0:  # a row not stored: empty between two stored ones
            continue
        text = QUOTED[r % len(QUOTED)] if r > 2 else "头"
        cells = ['<c r="B%d" t="inlineStr"><is><t xml:space="preserve">%s</t></is></c>' % (r, text),
                 '' if r % 3 else '<c r="C%d"><v>%d.5</v></c>' % (r, r), '<c r="D%d"><v>%d</v></c>' % (r, r)]
        rows.append('<row r="%d">%s</row>' % (r, "".join(cells)))
    path = write_parts(tmp_path / "表.xlsx", "".join(rows))
    expected, _ = run(path, tmp_path / "two.csv", 1, False, output=output)
    result, _ = run(path, tmp_path / "one.csv", 2, True, output=output)
    assert result == expected
    if output.get("encoding") == "gbk":  # the emoji, which GBK lacks, is told where it is: record 5 (sheet row 6)
        assert expected[0] is _core.CsvError and expected[2] == 5 and "column 1" in expected[1][0]
    else:
        separator = output.get("separator", ",")
        quoted = '"a,b"' if separator == "," else "a,b"  # quoted only where it holds the separator
        assert "\n%s%s%s7\n" % (quoted, separator, separator) in result
        assert '\n"say ""hi"""%s9.5%s9\n' % (separator, separator) in result
        assert '"two\nlines"' in result and '"cr\rhere"' in result and "\n%s%s\n" % (separator, separator) in result


class Stop(Exception):
    pass


def test_a_run_reading_in_one_pass_stops_at_once(tmp_path):
    row = ('<row r="%d"><c r="A%d" t="inlineStr"><is><t>第%d行 一二三四五六七八九十</t></is></c>'
           '<c r="B%d"><v>%d.25</v></c><c r="C%d" t="b"><v>1</v></c></row>')
    rows = 50000
    path = write_parts(tmp_path / "大.xlsx", "".join([row % ((r,) * 6) for r in range(1, rows + 1)]))
    calls = []

    def progress(done, total):
        calls.append((done, time.monotonic()))
        raise Stop()

    plan = {"inputs": [{"path": str(path), "sheet": 0, "total": 0}],
            "output": {"open": lambda key: str(tmp_path / "out.csv")}, "verb": "copy", "threads": 2,
            "chunk_bytes": 256, "one_pass": True}
    with pytest.raises(Stop):
        _core.run(plan, progress)
    stopped = time.monotonic()
    done, asked = calls[-1]
    assert 0 < done < rows * 0.8, calls
    assert stopped - asked < 2, "the threads went on reading"


def test_a_large_sheets_merged_range_is_found_before_its_rows_are_all_read(tmp_path):
    # 36 MB of XML, its merged range (near its top, stored after its cells) about its only
    # difference from its first piece: the run says to read it again long before its last row.
    last = 260000
    path = write_parts(tmp_path / "表.xlsx", sheet_xml("merged", 3, last), shared=["<si><t>甲</t></si>", "<si><t>乙</t></si>"])
    rows_done = [0]

    def progress(done, total):
        rows_done[0] = done

    plan = {"inputs": [{"path": str(path), "sheet": 0, "total": 0}],
            "output": {"open": lambda key: str(tmp_path / "out.csv")}, "verb": "copy", "threads": 2,
            "one_pass": True}
    with pytest.raises(_core.ReadAgain):
        _core.run(plan, progress)
    assert rows_done[0] < last / 2


# A sheet of 9 MB of XML, scanned on threads (its part inflated for its access points, then the
# pieces between them at once) where its pieces tell what one thread's reading tells, else on one.
@pytest.mark.parametrize("kind", [None, "merged", "wider", "damaged", "comment", "unnumbered"])
def test_a_large_sheet_scanned_on_threads_has_the_extent_one_thread_finds(tmp_path, kind):
    last = 66000
    path = write_parts(tmp_path / "表.xlsx", sheet_xml(kind, last // 2, last), shared=["<si><t>甲</t></si>", "<si><t>乙</t></si>"])
    with zipfile.ZipFile(str(path)) as archive:
        size = archive.getinfo(SHEET).file_size

    def scan(threads):
        before = _core.xlsx_part_bytes_read()
        return _core.XlsxBook(str(path)).scan(0, None, threads), _core.xlsx_part_bytes_read() - before

    (alone, read_alone), (spread, read_spread) = scan(1), scan(3)
    assert spread == alone and alone["last_row"] == last - 1
    assert read_alone < 1.1 * size
    # Inflated for its points, then each piece from its point to a little past the next.
    if kind == "unnumbered":  # its pieces cannot tell the rows' numbers: scanned again on one thread
        assert read_spread > 3 * size
    elif kind != "comment":  # (a comment holding a row may or may not meet a cut)
        assert 1.9 * size < read_spread < 2.8 * size


def test_a_sheet_scanned_on_threads_stops_at_once(tmp_path):
    path = write_parts(tmp_path / "表.xlsx", sheet_xml(None, None, 66000))

    def stop(fraction):
        raise Stop()

    before = _core.xlsx_part_bytes_read()
    with pytest.raises(Stop):
        _core.XlsxBook(str(path)).scan(0, stop, 3)
    with zipfile.ZipFile(str(path)) as archive:
        assert _core.xlsx_part_bytes_read() - before < 0.5 * archive.getinfo(SHEET).file_size


GUESSED = ("first_row", "header_row", "first_column", "last_column")


@pytest.mark.parametrize("cells", ["plain", "every kind", "title rows"])
def test_a_guess_tells_the_header_and_columns_the_scan_tells(tmp_path, cells):
    if cells == "every kind":
        xml = sheet_rows(ROWS).split("</sheetData>")[0]
        path = write_parts(tmp_path / "表.xlsx", xml, shared=STRINGS, styles=STYLES)
    else:
        path = workbook(tmp_path)
        if cells == "title rows":  # empty cells before the header row, further left
            xml = '<row r="1"><c r="A1" t="inlineStr"><is><t></t></is></c></row>' + sheet_xml()
            path = write_parts(tmp_path / "题.xlsx", xml, shared=["<si><t>甲</t></si>", "<si><t>乙</t></si>"])
    book = _core.XlsxBook(str(path))
    guess = book.guess(0, True)
    extent = book.scan(0)
    book.start(True)
    assert guess["header"] == book.read(1)[0]
    assert {key: guess[key] for key in GUESSED} == {key: extent[key] for key in GUESSED}
    with zipfile.ZipFile(str(path)) as archive:
        assert guess["part_bytes"] == archive.getinfo(SHEET).file_size
    # Under a piece's size, the sheet is sampled whole: what it counts is the scan's.
    assert guess["sampled_whole"] and guess["sampled_bytes"] == guess["part_bytes"]
    assert (guess["sampled_cells"], guess["sampled_last_row"]) == (extent["cells"], extent["cells_last_row"])


@pytest.mark.parametrize("xml", [
    '<row r="1"><c r="A1" t="inlineStr"><is><t></t></is></c></row>',  # nothing shown
    '<row r="1"><c r="A1"><v>1</v></c></row></sheetData><mergeCells><mergeCell ref="A1:B1"/></mergeCells>',
], ids=["nothing shown", "a merged range in the first piece"])
def test_a_guess_the_first_piece_cannot_make_is_none(tmp_path, xml):
    path = write_parts(tmp_path / "表.xlsx", xml)
    assert _core.XlsxBook(str(path)).guess(0, True) is None


def test_a_run_whose_guess_differs_from_its_callers_reads_again_before_any_output(tmp_path):
    path = workbook(tmp_path)
    guess = _core.XlsxBook(str(path)).guess(0, True)
    told = {key: guess[key] for key in GUESSED}
    result, _ = run(path, tmp_path / "same.csv", 2, True, guess=told)
    assert result == run(path, tmp_path / "two.csv", 2, False)[0]
    result, _ = run(path, tmp_path / "other.csv", 2, True, guess=dict(told, last_column=told["last_column"] + 1))
    assert result[0] is _core.ReadAgain and not (tmp_path / "other.csv").exists()


# A job's sheet of 20 MB of XML, ten pieces of its reading, unlike its first piece past it.
JOB_LAST, JOB_AT = 140000, 120000


@pytest.mark.parametrize("kind", [None, "wider", "merged", "far"])
def test_a_job_reads_a_sheet_in_one_pass_and_again_where_it_proves_other(tmp_path, kind):
    source = tmp_path / "源"
    source.mkdir()
    path = write_parts(source / "表.xlsx", sheet_xml(kind, JOB_AT, JOB_LAST),
                       shared=["<si><t>甲</t></si>", "<si><t>乙</t></si>"])
    with zipfile.ZipFile(str(path)) as archive:
        size = archive.getinfo(SHEET).file_size
    results, read = {}, {}
    for threads in (1, 2):  # one thread: scanned first, as always
        out = tmp_path / ("out%d" % threads)
        before = _core.xlsx_part_bytes_read()
        report = dataprocess.run("columns", str(source), type="xlsx", numbers="1-4", out=str(out), threads=threads)
        read[threads] = _core.xlsx_part_bytes_read() - before
        (item,) = report["files"]
        written = {output.name: output.read_bytes() for output in out.glob("表*")}  # not the log
        results[threads] = item["status"], item["message"], written
    assert results[2] == results[1]
    if kind is None:
        assert read[2] < 1.2 * size < 2 * size < read[1]  # the guess read its first piece (3 MiB) too
    else:  # read in one pass, then as two passes
        assert read[2] > 2 * size
    status, message, written = results[2]
    if kind == "far":
        assert status == "failed" and "延伸到 XFD" in message and not written
    else:
        assert status == "done" and len(written) == 1
