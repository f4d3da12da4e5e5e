"""A sheet the run scans itself, read in one pass (`one_pass`): its extent is taken from the first
piece's cells, and where the sheet proves otherwise the rows are those of the two passes, read
again before any row was given, else by the caller running the plan again (ReadAgain)."""
import time
import zipfile

import pytest

from dataprocess import _core

from test_xlsx_stream import write_parts
from test_xlsx_threads import STRINGS, STYLES, sheet_rows

SHEET = "xl/worksheets/sheet1.xml"
ROWS = 3000
PIECE = 4096  # bytes of XML between cuts: the first piece holds a few dozen rows
EARLY, LATE = 200, 2500  # a row read before the first block of rows is given, and one after


def sheet_xml(kind=None, at=None):
    """Rows from column B to E, one row in seven not stored; at row `at`, what `kind` names."""
    rows = []
    for r in range(2, ROWS + 2):
        if r % 7 == 0:
            continue
        text = "长" * 30000 if kind == "long" and r == at else "第%d行" % r  # a row longer than 16 pieces
        cells = ['<c r="B%d" t="inlineStr"><is><t>%s</t></is></c>' % (r, text), '<c r="C%d"><v>%d.5</v></c>' % (r, r),
                 '<c r="D%d" t="s"><v>%d</v></c>' % (r, 9 if kind == "damaged" and r == at else r % 2),
                 '<c r="E%d" t="b"><v>1</v></c>' % r]
        if kind == "wider" and r == at:
            cells.append('<c r="H%d"><v>8</v></c>' % r)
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


def run(path, out, threads, one_pass, auto_types=False):
    """The sheet copied to `out`: its text, or the failure raised (its kind and args), and the
    workbook's bytes inflated meanwhile."""
    plan = {"inputs": [{"path": str(path), "sheet": 0, "total": 0, "auto_types": auto_types}],
            "output": {"open": lambda key: str(out)},
            "verb": "copy", "threads": threads, "chunk_bytes": PIECE}
    if one_pass:
        plan["one_pass"] = True
    before = _core.xlsx_part_bytes_read()
    try:
        _core.run(plan)
        result = out.read_text(encoding="utf-8")
    except Exception as failure:
        result = type(failure), failure.args, getattr(failure, "row", None)
    return result, _core.xlsx_part_bytes_read() - before


def read_as_caller(path, out):
    """What a caller of one_pass gets: the run, made again without it where it says so (the
    output of the failed one discarded); and whether it said so."""
    result, _ = run(path, out, 2, True)
    if isinstance(result, tuple) and result[0] is _core.ReadAgain:
        assert result[1] == (str(path),)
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
    # Rows were given before a late difference showed (the merged range is at the sheet's end).
    assert read_again == (at == LATE or kind == "merged")
    if kind == "damaged":
        assert expected[0] is _core.XlsxFault and expected[2] == at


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
