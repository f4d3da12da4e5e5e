"""What real workbooks hold, read through the streaming reader: parts written by hand the way
Excel, WPS, LibreOffice and others write them, far cells, merged ranges past the stored cells,
error cells, and damaged or encrypted files (each failing alone, in words)."""
import zipfile

import pytest
import xlsxwriter

import dataprocess
from dataprocess.formats.xlsx import XlsxError, XlsxWriter, read_table

MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"


def write_parts(path, sheet_xml, shared=None, styles=None, date1904=False, sheets=None):
    """A workbook from hand-written parts: `sheets` maps names to sheet XML (or one sheet_xml)."""
    sheets = sheets or {"Sheet1": sheet_xml}
    rels = "".join('<Relationship Id="rId%d" Type="%s/worksheet" Target="worksheets/sheet%d.xml"/>' % (n, REL, n)
                   for n in range(1, len(sheets) + 1))
    rels += '<Relationship Id="rS" Type="%s/sharedStrings" Target="sharedStrings.xml"/>' % REL
    rels += '<Relationship Id="rT" Type="%s/styles" Target="styles.xml"/>' % REL
    with zipfile.ZipFile(str(path), "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("_rels/.rels", '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/'
                         'relationships"><Relationship Id="rId1" Type="%s/officeDocument" Target="xl/workbook.xml"/>'
                         "</Relationships>" % REL)
        archive.writestr("xl/_rels/workbook.xml.rels", '<Relationships xmlns="http://schemas.openxmlformats.org/'
                         'package/2006/relationships">%s</Relationships>' % rels)
        archive.writestr("xl/workbook.xml", '<workbook xmlns="%s" xmlns:r="%s"><workbookPr%s/><sheets>%s</sheets>'
                         "</workbook>" % (MAIN, REL, ' date1904="1"' if date1904 else "", "".join(
                             '<sheet name="%s" sheetId="%d" r:id="rId%d"/>' % (name, n, n)
                             for n, name in enumerate(sheets, 1))))
        for n, xml in enumerate(sheets.values(), 1):
            archive.writestr("xl/worksheets/sheet%d.xml" % n, '<worksheet xmlns="%s"><sheetData>%s</worksheet>'
                             % (MAIN, xml if "</sheetData>" in xml else xml + "</sheetData>"))
        if shared is not None:
            archive.writestr("xl/sharedStrings.xml", '<sst xmlns="%s">%s</sst>' % (MAIN, "".join(shared)))
        if styles is not None:
            archive.writestr("xl/styles.xml", '<styleSheet xmlns="%s">%s</styleSheet>' % (MAIN, styles))
    return path


def rows_of(table):
    return [table.header] + [row for batch in table.batches() for row in batch]


@pytest.mark.parametrize(
    "sheet, shared, expected",
    [
        # Cells and rows without r: each follows the one before.
        ('<row><c t="inlineStr"><is><t>a</t></is></c><c t="inlineStr"><is><t>b</t></is></c></row>'
         "<row><c><v>1</v></c><c><v>2</v></c></row>", None, [["a", "b"], ["1", "2"]]),
        # Rich-text runs joined, phonetic readings left out, _xHHHH_ escapes and entities decoded.
        ('<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c></row>',
         ["<si><r><t>北</t></r><r><rPr><b/></rPr><t>京</t></r><rPh sb=\"0\" eb=\"1\"><t>ペキン</t></rPh></si>",
          "<si><t>a_x000D_b &amp; &lt;c&gt; &#x4e2d;</t></si>"], [["北京", "a\rb & <c> 中"]]),
        # The same in inline strings, a plain text before the runs among them; spaces kept.
        ('<row r="1"><c r="A1" t="inlineStr"><is><t>北</t><r><t>京</t></r><rPh sb="0" eb="1"><t>ペキン</t></rPh></is></c>'
         '<c r="B1" t="inlineStr"><is><t xml:space="preserve"> a&amp;b </t></is></c></row>', None, [["北京", " a&b "]]),
        # Formula results, booleans and errors as Excel shows them.
        ('<row r="1"><c r="A1" t="inlineStr"><is><t>h1</t></is></c><c r="B1" t="inlineStr"><is><t>h2</t></is></c>'
         '<c r="C1" t="inlineStr"><is><t>h3</t></is></c><c r="D1" t="inlineStr"><is><t>h4</t></is></c></row>'
         '<row r="2"><c r="A2" t="str"><f>A1&amp;"x"</f><v>h1x</v></c><c r="B2" t="b"><v>1</v></c>'
         '<c r="C2" t="e"><f>1/0</f><v>#DIV/0!</v></c><c r="D2" t="e"><v>#N/A</v></c></row>',
         None, [["h1", "h2", "h3", "h4"], ["h1x", "TRUE", "#DIV/0!", "#N/A"]]),
        # A formula without a cached value and a styled cell without one are no cells; gaps stay.
        ('<row r="2" spans="1:3"><c r="B2" t="inlineStr"><is><t>x</t></is></c><c r="C2" s="0"/>'
         '<c r="D2"><f>SUM(A1)</f></c></row><row r="4"><c r="C4"><v>3</v></c></row>',
         None, [["x", ""], ["", ""], ["", "3"]]),
        # The same past the header row, where only the cells' places are scanned: an empty <v/> holds
        # nothing, an empty <v></v> holds an empty value.
        ('<row r="1"><c r="A1" t="inlineStr"><is><t>h</t></is></c></row><row r="2"><c r="A2"><v>1</v></c>'
         '<c r="C2"><f>A1</f><v/></c><c r="D2" s="1"></c></row><row r="3"><c r="B3" t="str"><v></v></c></row>'
         '<row r="4"><c r="E4"><f>A1</f></c></row>',
         None, [["h", ""], ["1", ""], ["", ""]]),
        # A namespace prefix on every element, as some generators write.
        ('<x:row r="1"><x:c r="A1" t="inlineStr"><x:is><x:t>p</x:t></x:is></x:c></x:row>', None, [["p"]]),
        # CDATA sections are text as it stands; a comment inside a text leaves the text around it.
        ('<row r="1"><c r="A1" t="inlineStr"><is><t><![CDATA[a<b> & &amp; ]]>c]]></t></is></c>'
         '<c r="B1" t="s"><v>0</v></c><c r="C1" t="inlineStr"><is><t>前<!-- 注 -->后</t></is></c></row>',
         ["<si><t>x &amp; <![CDATA[<y>]]>z</t></si>"], [["a<b> & &amp; c]]>", "x & <y>z", "前后"]]),
    ],
)
def test_what_real_sheets_hold_reads_as_shown(tmp_path, sheet, shared, expected):
    path = write_parts(tmp_path / "w.xlsx", sheet, shared)
    assert rows_of(read_table(path)) == expected


def test_the_1904_date_system(tmp_path):
    styles = '<cellXfs count="2"><xf numFmtId="0"/><xf numFmtId="14"/></cellXfs>'
    sheet = '<row r="1"><c r="A1" t="inlineStr"><is><t>日期</t></is></c></row><row r="2"><c r="A2" s="1"><v>1</v></c></row>'
    assert rows_of(read_table(write_parts(tmp_path / "d.xlsx", sheet, styles=styles, date1904=True), auto_types=True)) \
        == [["日期"], ["1904-01-02"]]


def test_a_value_in_the_last_cell_of_a_sheet_allocates_nothing_by_it(tmp_path):
    path = tmp_path / "far.xlsx"
    workbook = xlsxwriter.Workbook(str(path))
    sheet = workbook.add_worksheet()
    sheet.write(0, 0, "表头")
    sheet.write(1048575, 16383, "远")
    workbook.close()
    assert path.stat().st_size < 10000
    # Scanned in constant memory, then refused: 17 billion cells, two of them stored.
    with pytest.raises(XlsxError, match="A1 延伸到 XFD1048576（1,048,576 行 × 16,384 列），其中只有 2 个有内容"):
        read_table(path)


def test_a_merged_range_past_the_stored_cells_decides_the_extent(tmp_path):
    # As LibreOffice writes it: A1:B3 merged, only A1 stored, the dimension A1:B1.
    sheet = ('<row r="1"><c r="A1" t="s"><v>0</v></c></row></sheetData>'
             '<mergeCells count="1"><mergeCell ref="A1:B3"/></mergeCells>')
    path = write_parts(tmp_path / "merged.xlsx", '<dimension ref="A1:B1"/><sheetData>' + sheet, ["<si><t>data</t></si>"])
    table = read_table(path)
    assert (table.total, rows_of(table)) == (2, [["data", "data"]] * 3)


def test_columns_of_a_merged_range_past_the_stored_cells_through_a_job(tmp_path):
    source = tmp_path / "源"
    source.mkdir()
    write_parts(source / "m.xlsx", '<row r="1"><c r="A1" t="s"><v>0</v></c></row></sheetData>'
                '<mergeCells count="1"><mergeCell ref="A1:B3"/></mergeCells>', ["<si><t>data</t></si>"])
    report = dataprocess.run("columns", str(source), type="xlsx", numbers="1,2", out=str(tmp_path / "out"))
    assert report["ok"], report
    written = read_table(report["files"][0]["outputs"][0])
    assert rows_of(written) == [["data", "data"]] * 3


def test_an_empty_first_sheet_reads_as_no_header_and_the_data_sheet_by_number(tmp_path):
    path = write_parts(tmp_path / "s.xlsx", None, sheets={
        "空表": "", "数据": '<row r="1"><c r="A1" t="inlineStr"><is><t>h</t></is></c></row>'})
    assert read_table(path).header == []
    assert rows_of(read_table(path, sheet_number=2)) == [["h"]]


def damaged_inflate(path):
    data = bytearray(path.read_bytes())
    info = zipfile.ZipFile(str(path)).getinfo("xl/worksheets/sheet1.xml")
    start = info.header_offset + 30 + len(info.filename) + len(info.extra)
    data[start:start + info.compress_size] = b"\xff" * info.compress_size
    path.write_bytes(bytes(data))


def encrypted_package(path):
    # What Excel writes for a workbook with a password: a compound file with an EncryptedPackage stream.
    path.write_bytes(b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1" + b"\0" * 1000 + "EncryptedPackage".encode("utf-16-le") + b"\0" * 600)


def zip_encrypted(path):
    data = bytearray(path.read_bytes())
    for signature, flag_at in ((b"PK\x03\x04", 6), (b"PK\x01\x02", 8)):
        at = data.find(signature)
        while at >= 0:
            data[at + flag_at] |= 1
            at = data.find(signature, at + 4)
    path.write_bytes(bytes(data))


@pytest.mark.parametrize(
    "spoil, words",
    [
        (damaged_inflate, "已损坏"),
        (lambda path: path.write_bytes(path.read_bytes()[:-30]), "不是可读取的 XLSX 工作簿"),  # cut short
        (encrypted_package, "设有密码保护"),
        (zip_encrypted, "设有密码保护"),
        (lambda path: path.write_bytes(b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1" + b"\0" * 2000), "Excel 97–2003"),
    ],
)
def test_a_damaged_or_encrypted_workbook_fails_that_file_alone(tmp_path, spoil, words):
    source = tmp_path / "源"
    source.mkdir()
    for name in ("a.xlsx", "b.xlsx"):
        write_parts(source / name, '<row r="1"><c r="A1" t="inlineStr"><is><t>h</t></is></c></row>'
                    '<row r="2"><c r="A2"><v>1</v></c></row>')
    spoil(source / "a.xlsx")
    with pytest.raises(XlsxError) as caught:
        rows_of(read_table(source / "a.xlsx"))
    assert str(source / "a.xlsx") in str(caught.value) and words in str(caught.value)
    report = dataprocess.run("columns", str(source), type="xlsx", numbers="1", out=str(tmp_path / "out"))
    statuses = {item["input"].rsplit("/", 1)[1]: (item["status"], item["message"]) for item in report["files"]}
    assert statuses["b.xlsx"][0] == "done"
    assert statuses["a.xlsx"][0] == "failed" and words in statuses["a.xlsx"][1]


class Stop(Exception):
    pass


def test_reading_a_sheet_for_its_extent_can_be_stopped(tmp_path):
    path = tmp_path / "big.xlsx"
    with XlsxWriter(path, ["S"]) as writer:
        writer.write([["a", "b"]] + [[str(n), "x"] for n in range(40000)])
    calls = []

    def check():
        calls.append(1)
        raise Stop()

    with pytest.raises(Stop):
        read_table(path, check=check)
    assert calls == [1]



def test_a_reading_under_way_goes_on_while_other_workbooks_are_opened(tmp_path):
    paths = []
    for number in range(3):
        paths.append(tmp_path / ("%d.xlsx" % number))
        with XlsxWriter(paths[-1], ["S"]) as writer:
            writer.write([["h"], [str(number)], [str(number * 10 + 1)]])
    first = read_table(paths[0]).batches(batch_rows=1)
    assert next(first) == [["0"]]
    others = [read_table(path) for path in paths[1:]]  # more than are kept open
    assert [row for batch in others[0].batches() for row in batch] == [["1"], ["11"]]
    assert list(first) == [[["1"]]]


CELL = '<c r="A%d" t="inlineStr"><is><t>h</t></is></c>'


@pytest.mark.parametrize(
    "sheet_xml, spoil, detail, english",
    [
        (None, damaged_inflate, "压缩数据已损坏", ("invalid", "inflate")),
        ('<row r="2">%s</row><row r="1">%s</row>' % (CELL % 2, CELL % 1), None, "行的顺序错乱", ("rows out of order",)),
        ('<row r="1"><c r="1A"><v>1</v></c></row>', None, "单元格引用“1A”无效", ("cell reference",)),
        ('<row r="1"><c r="A1" t="s"><v>7</v></c></row>', None, "引用了不存在的共享字符串 7", ("shared string",)),
        (None, lambda path: path.write_bytes(path.read_bytes()[:-30]), "找不到 zip 目录", ("no zip directory",)),
    ],
    ids=["inflate", "rows out of order", "cell reference", "shared string", "cut short"],
)
def test_a_damaged_workbook_says_what_is_wrong_in_chinese(tmp_path, sheet_xml, spoil, detail, english):
    path = write_parts(tmp_path / "坏.xlsx", sheet_xml or '<row r="1">%s</row><row r="2">%s</row>' % (CELL % 1, CELL % 2))
    if spoil is not None:
        spoil(path)
    with pytest.raises(XlsxError) as caught:
        rows_of(read_table(path))
    message = str(caught.value)
    assert detail in message and not any(words in message for words in english), message


def large_sheet(path, rows, stored=False):
    """A sheet whose part is larger than one read of the file, deflated or stored (as some writers
    store it); its cells are random hex, so that the deflated part stays large too."""
    import os
    values = [os.urandom(12).hex() for _ in range(rows)]
    write_parts(path, "".join('<row r="%d"><c r="A%d" t="inlineStr"><is><t>%s</t></is></c></row>' % (n, n, value)
                              for n, value in enumerate(["h"] + values, 1)))
    if stored:
        with zipfile.ZipFile(str(path)) as source:
            parts = [(info.filename, source.read(info)) for info in source.infolist()]
        with zipfile.ZipFile(str(path), "w", zipfile.ZIP_DEFLATED) as target:
            for name, data in parts:
                target.writestr(name, data, zipfile.ZIP_STORED if name.endswith("sheet1.xml") else zipfile.ZIP_DEFLATED)
    return values


@pytest.mark.parametrize("stored", [False, True], ids=["deflated", "stored"])
def test_a_large_sheet_part_reads_whole_and_again_after_a_reading_left_midway(tmp_path, stored):
    path = tmp_path / "大.xlsx"
    values = large_sheet(path, 60000, stored)
    info = zipfile.ZipFile(str(path)).getinfo("xl/worksheets/sheet1.xml")
    assert info.compress_size > 1 << 20 and info.compress_type == (zipfile.ZIP_STORED if stored else zipfile.ZIP_DEFLATED)
    table = read_table(path)
    first = table.batches(batch_rows=100)
    assert next(first) == [[value] for value in values[:100]]
    # Read again from the start while the first reading is midway through the part.
    assert [row for batch in table.batches() for row in batch] == [[value] for value in values]


@pytest.mark.parametrize(
    "damaged_from, words",
    # From the start: inflating fails on its first block. Midway to the end: what was inflated of
    # the damaged bytes may fail as XML first, or inflating does.
    [(0, "压缩数据已损坏"), (0.5, "已损坏")],
    ids=["from the start", "midway"],
)
def test_a_large_sheet_part_damaged_fails_in_words(tmp_path, damaged_from, words):
    path = tmp_path / "坏.xlsx"
    large_sheet(path, 60000)
    data = bytearray(path.read_bytes())
    info = zipfile.ZipFile(str(path)).getinfo("xl/worksheets/sheet1.xml")
    start = info.header_offset + 30 + len(info.filename) + len(info.extra)
    damaged = start + int(info.compress_size * damaged_from)
    data[damaged:start + info.compress_size] = b"\xff" * (start + info.compress_size - damaged)
    path.write_bytes(bytes(data))
    with pytest.raises(XlsxError) as caught:
        rows_of(read_table(path))
    assert str(path) in str(caught.value) and words in str(caught.value)


def test_a_large_sheet_part_stopped_while_scanned_reads_whole_afterwards(tmp_path):
    path = tmp_path / "大.xlsx"
    values = large_sheet(path, 70000)  # past the 65,536 cells after which the check is first called

    def check():
        raise Stop()

    with pytest.raises(Stop):
        read_table(path, check=check)
    assert [row for batch in read_table(path).batches() for row in batch] == [[value] for value in values]
