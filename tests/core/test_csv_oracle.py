"""The core's reading and writing against Python's csv module, on random tables in every offered
encoding and separator: the same cells, and unchanged records copied byte for byte."""
import csv
import io

import pytest
from hypothesis import HealthCheck, given, settings, strategies as st

from dataprocess import _core

from core_runs import csv_input, run_to_files, run_to_sink, write

ENCODINGS = ["utf-8", "utf-8-sig", "gbk", "gb2312", "gb18030"]
SEPARATORS = [",", ";", "\t", "|", " "]
# Characters every offered encoding holds, the structural ones among them.
COMMON = list("ab1 ,;|\t\"\r\n") + ["中", "文", "表头", "，"]
# A GBK character whose second byte is the pipe's.
PIPE_TRAIL = bytes([0x81, 0x7C]).decode("gbk")
EXTRA = {
    "utf-8": ["€", "😀", PIPE_TRAIL], "utf-8-sig": ["€", "😀"], "gbk": [PIPE_TRAIL],
    "gb2312": [], "gb18030": [PIPE_TRAIL, "😀", "€"],
}


@st.composite
def tables(draw):
    encoding = draw(st.sampled_from(ENCODINGS))
    alphabet = COMMON + EXTRA[encoding]
    cell = st.lists(st.sampled_from(alphabet), max_size=6).map("".join)
    width = draw(st.integers(1, 5))
    # Mostly rectangular, sometimes ragged.
    row = st.one_of(st.lists(cell, min_size=width, max_size=width), st.lists(cell, min_size=1, max_size=7))
    rows = draw(st.lists(row, min_size=1, max_size=12))
    separator = draw(st.sampled_from(SEPARATORS))
    terminator = draw(st.sampled_from(["\r\n", "\n"]))
    quoting = draw(st.sampled_from([csv.QUOTE_MINIMAL, csv.QUOTE_ALL]))
    if terminator == "\n" and any("\r" in c for r in rows for c in r):
        quoting = csv.QUOTE_ALL   # csv leaves a CR unquoted when the terminator is LF: a blank line
    text = io.StringIO()
    csv.writer(text, delimiter=separator, lineterminator=terminator, quoting=quoting).writerows(rows)
    return encoding, separator, text.getvalue()


def oracle(data, encoding, separator):
    text = data.decode(encoding)
    return [row for row in csv.reader(io.StringIO(text, newline=""), delimiter=separator) if row]


SETTINGS = settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])


@SETTINGS
@given(table=tables())
def test_cells_and_bytes_agree_with_the_csv_module(tmp_path, table):
    encoding, separator, text = table
    data = text.encode(encoding)
    path = write(tmp_path, "in.csv", data)
    expected = oracle(data, encoding, separator)

    result, sinks = run_to_sink([csv_input(path, encoding, separator)])
    assert sinks[None] == expected
    assert result["rows_in"] == len(expected) - 1
    assert result["ragged"] == sum(len(row) != len(expected[0]) for row in expected[1:])

    _, files = run_to_files(tmp_path, [csv_input(path, encoding, separator)])
    assert files[None] == data


@SETTINGS
@given(table=tables(), columns=st.lists(st.integers(0, 6), min_size=1, max_size=4),
       target=st.sampled_from([("utf-8", ","), ("gb18030", ";"), ("utf-8-sig", "\t"), ("gbk", " ")]))
def test_select_and_re_encoding_read_back_as_the_same_cells(tmp_path, table, columns, target):
    encoding, separator, text = table
    data = text.encode(encoding)
    path = write(tmp_path, "in.csv", data)
    expected = [[row[c] if c < len(row) else "" for c in columns] for row in oracle(data, encoding, separator)]
    out_encoding, out_separator = target
    unencodable = [(r, c) for r, row in enumerate(expected, 1) for c, cell in enumerate(row, 1)
                   if not _encodable(cell, out_encoding)]
    run = lambda: run_to_files(tmp_path, [csv_input(path, encoding, separator)], "select",  # noqa: E731
                               encoding=out_encoding, separator=out_separator, columns=columns)
    if unencodable:
        with pytest.raises(_core.CsvError) as failure:
            run()
        row, column = unencodable[0]
        assert (failure.value.row, failure.value.column) == (row, columns[column - 1] + 1)   # the source's
        assert failure.value.path == path and out_encoding in str(failure.value)
        return
    _, files = run()
    assert oracle(files[None], out_encoding, out_separator) == expected


@SETTINGS
@given(table=tables())
def test_detection_finds_the_encoding(tmp_path, table):
    encoding, separator, text = table
    data = text.encode(encoding)
    found = _core.sniff(write(tmp_path, "in.csv", data), separator=separator)
    detected = "utf-8-sig" if encoding == "utf-8-sig" else "utf-8" if _is_utf8(data) else "gb18030"
    assert (found["encoding"], found["bom"]) == (detected, encoding == "utf-8-sig")


@SETTINGS
@given(separator=st.sampled_from([",", ";", "\t", "|"]), width=st.integers(2, 6), quote_all=st.booleans(),
       data=st.data())
def test_detection_finds_the_separator_of_a_consistent_table(tmp_path, separator, width, quote_all, data):
    # Quoted cells may hold the other candidates, as exports have them; unquoted ones cannot
    # (";" alone in a comma-separated file reads the same split at ";").
    others = [",", ";", "|", "\t"] if quote_all else [separator]
    cell = st.lists(st.sampled_from(["a", "中", " ", "\n"] + others), max_size=5).map("".join)
    rows = data.draw(st.lists(st.lists(cell, min_size=width, max_size=width), min_size=2, max_size=8))
    text = io.StringIO()
    quoting = csv.QUOTE_ALL if quote_all else csv.QUOTE_MINIMAL
    csv.writer(text, delimiter=separator, lineterminator="\n", quoting=quoting).writerows(rows)
    found = _core.sniff(write(tmp_path, "in.csv", text.getvalue().encode("gb18030")))
    assert found["separator"] == separator


# Values holding a candidate that the header does not: one column, header and rows agreeing.
@pytest.mark.parametrize("text, separator, rows", [
    ("备注\n张三;李四\n王五;赵六\n孙七\n", ",", [["备注"], ["张三;李四"], ["王五;赵六"], ["孙七"]]),
    ("备注\n一;二\n三;四\n", ",", [["备注"], ["一;二"], ["三;四"]]),
    ("地址\n北京,朝阳\n上海,浦东\n", ";", [["地址"], ["北京,朝阳"], ["上海,浦东"]]),
    ("说明\na,b;c\nd;e,f|g\n", "\t", [["说明"], ["a,b;c"], ["d;e,f|g"]]),
    # where the header holds it too, it is a table's
    ("姓名;备注\n张三;李四\n王五;赵六\n", ";", [["姓名", "备注"], ["张三", "李四"], ["王五", "赵六"]]),
    # a header split by it over rows that are mostly ragged: still the header's separator
    ("编号,名称\n2\n3,乙,丙\n4\n", ",", [["编号", "名称"], ["2"], ["3", "乙", "丙"], ["4"]]),
], ids=["semicolons", "semicolons-in-every-row", "commas", "every-candidate", "semicolon-table", "ragged-table"])
def test_detection_reads_one_column_whose_values_hold_a_separator_as_one_column(tmp_path, text, separator, rows):
    path = write(tmp_path, "in.csv", text.encode("utf-8"))
    assert _core.sniff(path)["separator"] == separator
    assert run_to_sink([csv_input(path)])[1][None] == rows


def _is_utf8(data):
    try:
        data.decode("utf-8")
    except UnicodeDecodeError:
        return False
    return True


def _encodable(text, encoding):
    try:
        text.encode(encoding)
    except UnicodeEncodeError:
        return False
    return True


@SETTINGS
@given(rows=st.lists(st.lists(st.lists(st.sampled_from(COMMON + ["€"]), max_size=5).map("".join), min_size=1,
                              max_size=5), min_size=1, max_size=10),
       separator=st.sampled_from(SEPARATORS), encoding=st.sampled_from(["utf-8", "gb18030", "utf-8-sig"]))
def test_rows_from_python_are_written_so_that_csv_reads_them_back(tmp_path, rows, separator, encoding):
    _, files = run_to_files(tmp_path, [{"rows": iter([rows]), "total": len(rows)}], encoding=encoding,
                            separator=separator)
    assert oracle(files[None], encoding, separator) == rows
