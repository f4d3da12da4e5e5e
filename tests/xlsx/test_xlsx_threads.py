"""A sheet read on several threads, each from an access point to the next: the rows, the failure
and its row are those of one thread wherever the cuts fall, and a run stops while its threads read."""
import csv
import re
import time
import zipfile
import zlib

import pytest

from dataprocess import _core

from test_xlsx_stream import write_parts

SHEET = "xl/worksheets/sheet1.xml"
STRINGS = ["<si><t>甲乙</t></si>", "<si><t></t></si>", "<si><r><t>北</t></r><r><t>京€</t></r></si>",
           "<si><t>a &amp; b</t></si>"]
STYLES = ('<numFmts count="1"><numFmt numFmtId="164" formatCode="0.00%"/></numFmts>'
          '<cellXfs count="3"><xf numFmtId="0"/><xf numFmtId="164"/><xf numFmtId="14"/></cellXfs>')


def sheet_rows(count, damaged_row=None, prefixed=False, markup=False):
    """Rows of every kind of cell, a blank first row, gaps, and merged ranges down the sheet; in
    `damaged_row`, a shared string that does not exist. `prefixed`: the cells' tags with a
    namespace prefix; `markup`: comments, processing instructions and quoted values that look
    like rows."""
    rows = []
    for r in range(2, count + 2):
        if r % 7 == 0:
            continue  # a row not stored
        shared = 9 if r == damaged_row else r % len(STRINGS)
        cells = ['<c r="A%d" t="s"><v>%d</v></c>' % (r, shared),
                 '<c r="B%d" t="inlineStr"><is><t>第%d行 ü€𝄞 &lt;x&gt;</t></is></c>' % (r, r),
                 '<c r="C%d" s="1"><v>%s</v></c>' % (r, r / 8),
                 '<c r="D%d" s="2"><v>%d</v></c>' % (r, 40000 + r),
                 '<c r="E%d" t="b"><v>%d</v></c>' % (r, r % 2)]
        if r % 5:
            cells.append('<c r="F%d"><v>-%d.5e-3</v></c>' % (r, r))
        if markup and r % 13 == 0:
            cells.append('<!-- <row r="1"><c r="A1"><v>0</v></c></row> --><c r="G%d"><v>1<?pi <row r="2"> ?></v></c>'
                         '<c r="H%d" t="inlineStr" x="<row r=\'3\'>"><is><t>q</t></is></c>' % (r, r))
        rows.append('<row r="%d" spans="1:6">%s</row>' % (r, "".join(cells)))
    merges = "".join('<mergeCell ref="B%d:C%d"/>' % (r, r + 2) for r in range(3, count, 11))
    xml = "".join(rows)
    if prefixed:
        xml = re.sub(r"<(/?)(row|c|v|is|t)\b", r"<\1x:\2", xml)
    return xml + '</sheetData><mergeCells count="1">%s</mergeCells>' % merges


class FlushingDeflater:
    """A deflater ending a block every `every` bytes of input: each end a possible access point,
    the window before it still referred to."""

    def __init__(self, every):
        self._deflater = zlib.compressobj(6, zlib.DEFLATED, -15)
        self._every = every

    def compress(self, data):
        return b"".join(self._deflater.compress(data[at:at + self._every]) + self._deflater.flush(zlib.Z_SYNC_FLUSH)
                        for at in range(0, len(data), self._every))

    def flush(self):
        return self._deflater.flush()


def write_sheet(path, count, flush_every, date1904=False, **rows):
    """The workbook, its sheet deflated in blocks of `flush_every` bytes of XML."""
    write_parts(path, sheet_rows(count, **rows), shared=STRINGS, styles=STYLES, date1904=date1904)
    with zipfile.ZipFile(str(path)) as archive:
        parts = {name: archive.read(name) for name in archive.namelist()}
    with zipfile.ZipFile(str(path), "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data in parts.items():
            if name != SHEET:
                archive.writestr(name, data)
        with pytest.MonkeyPatch.context() as patch:
            patch.setattr(zipfile, "_get_compressor", lambda *args: FlushingDeflater(flush_every))
            archive.writestr(SHEET, parts[SHEET])
    return path


def read(path, out, threads, auto_types=False, progress=None):
    """The sheet copied to `out` by a run on `threads`, which scans it itself, access points
    between every few blocks; its rows, or the failure raised."""
    plan = {"inputs": [{"path": str(path), "sheet": 0, "total": 0, "auto_types": auto_types}],
            "output": {"open": lambda key: str(out)}, "verb": "copy", "threads": threads, "chunk_bytes": 1}
    try:
        _core.run(plan, progress)
    except Exception as failure:  # compared whole: its kind, words and row
        return type(failure), failure.args, getattr(failure, "row", None)
    with open(str(out), newline="", encoding="utf-8") as written:
        return list(csv.reader(written))


@pytest.mark.parametrize("flush_every", [5, 17, 61, 233])
@pytest.mark.parametrize("threads", [2, 5])
@pytest.mark.parametrize("auto_types, date1904, prefixed, markup", [
    (False, False, False, False), (True, True, True, False), (False, False, False, True),
], ids=["formatted", "general-1904-prefixed", "markup"])
def test_threads_read_the_rows_one_thread_reads(tmp_path, flush_every, threads, auto_types, date1904, prefixed, markup):
    path = write_sheet(tmp_path / "表.xlsx", 300, flush_every, date1904=date1904, prefixed=prefixed, markup=markup)
    one = read(path, tmp_path / "one.csv", 1, auto_types)
    assert len(one) > 250 and one[0][:3] == ["北京€", "第2行 ü€𝄞 <x>", "25.00%" if not auto_types else "0.25"]
    assert read(path, tmp_path / "many.csv", threads, auto_types) == one


@pytest.mark.parametrize("flush_every", [5, 61])
@pytest.mark.parametrize("damaged_row", [3, 150, 299])
def test_a_damaged_row_fails_at_that_row_on_any_threads(tmp_path, flush_every, damaged_row):
    path = write_sheet(tmp_path / "坏.xlsx", 300, flush_every, damaged_row=damaged_row)
    one = read(path, tmp_path / "one.csv", 1)
    assert one[0] is _core.XlsxFault and one[1][2:] == ("shared_string", "9") and one[2] == damaged_row, one
    assert read(path, tmp_path / "many.csv", 4) == one


class Stop(Exception):
    pass


def test_a_run_stops_while_threads_read_the_sheet(tmp_path):
    rows = 150000
    path = write_sheet(tmp_path / "大.xlsx", rows, 65521)
    calls = []

    def progress(done, total):
        calls.append((done, time.monotonic()))
        if done > 0:
            raise Stop()

    assert read(path, tmp_path / "out.csv", 4, progress=progress)[0] is Stop
    stopped = time.monotonic()
    done, asked = calls[-1]
    assert 0 < done < rows * 0.8, calls
    assert stopped - asked < 2, "the threads went on reading"


def test_a_book_reads_a_large_sheet_on_threads_as_on_one(tmp_path):
    path = write_sheet(tmp_path / "大.xlsx", 12000, 4099)  # 4 MB of XML: access points 2 MiB apart

    def rows(threads):
        book = _core.XlsxBook(str(path))
        book.scan(0)
        book.start(True, threads)
        read = []
        while True:
            batch = book.read(4096)
            if not batch:
                book.close()
                return read
            read += batch

    one = rows(1)
    assert len(one) > 10000 and rows(3) == one
