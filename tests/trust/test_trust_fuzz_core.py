"""The core under Hypothesis: arbitrary bytes never crash or hang it (it parses them or raises a
CsvError saying where), and random tables come back cell for cell, byte for byte where nothing
changes. Deterministic in CI and under the sanitizers (tools/sanitize.sh tests/trust), where the
same examples run against the instrumented build."""
import csv
import faulthandler
import io
import os

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

_core = pytest.importorskip("dataprocess._core")

FIXED = bool(os.environ.get("CI")) or "asan" in os.environ.get("LD_PRELOAD", "")
# TRUST_FUZZ_EXAMPLES=20000 for a longer campaign by hand
FUZZ = settings(max_examples=int(os.environ.get("TRUST_FUZZ_EXAMPLES", 200)), deadline=None, derandomize=FIXED,
                database=None,
                suppress_health_check=[HealthCheck.function_scoped_fixture, HealthCheck.too_slow])


@pytest.fixture(autouse=True)
def no_hang():
    """A hang in the core ends the session with every thread's traceback instead of stalling it."""
    faulthandler.dump_traceback_later(300, exit=True)
    yield
    faulthandler.cancel_dump_traceback_later()


def run_plan(source, target, verb, encoding, separator, out_encoding=None, out_separator=None, **parameters):
    plan = {"inputs": [{"path": str(source), "encoding": encoding, "separator": separator}],
            "output": {"open": lambda key: str(target), "encoding": out_encoding, "separator": out_separator},
            "verb": verb, **parameters}
    return _core.run(plan)


def check_error(error, path):
    assert error.path == str(path), error
    assert error.row is not None or error.offset is not None, ("an error that says not where", error)
    assert str(error).strip()


# Bytes that matter to a CSV reader, mixed with arbitrary ones.
PIECES = st.sampled_from([b",", b";", b"\t", b" ", b"|", b'"', b'""', b"\r", b"\n", b"\r\n", b"a", b"0",
                          "中".encode("utf-8"), "中".encode("gbk"), "億".encode("gbk"), "𠀀".encode("gb18030"),
                          b"\xef\xbb\xbf",
                          b"\x00", b"\xff", b"\x80", b"\xe4\xb8"])
BYTES = st.one_of(st.binary(max_size=2048), st.lists(st.one_of(PIECES, st.binary(max_size=4)), max_size=300)
                  .map(b"".join))


@FUZZ
@given(data=BYTES, encoding=st.sampled_from(["auto", "utf-8", "gbk", "gb18030"]),
       separator=st.sampled_from(["auto", ",", "whitespace", "\t", "|"]))
def test_arbitrary_bytes_parse_or_fail_with_a_position(tmp_path, data, encoding, separator):
    source, first, second = tmp_path / "in.csv", tmp_path / "first.csv", tmp_path / "second.csv"
    source.write_bytes(data)
    try:
        found = _core.sniff(str(source), encoding, separator)
    except _core.CsvError as error:
        check_error(error, source)
        return
    assert found["encoding"] in ("utf-8-sig", "utf-8", "gb18030", "gbk", "gb2312"), found
    try:
        run_plan(source, first, "copy", found["encoding"], found["separator"])
    except _core.CsvError as error:
        check_error(error, source)
        return
    if first.stat().st_size:
        # what the core wrote, it reads back and writes again unchanged (whitespace is written as tabs)
        written_separator = "\t" if found["separator"] == "whitespace" else found["separator"]
        run_plan(first, second, "copy", found["encoding"], written_separator)
        assert second.read_bytes() == first.read_bytes()


# 億's second byte in gbk and gb18030 is the pipe's byte; 乗's is the backslash's
TEXT = st.text(st.sampled_from(list(',;\t|" \r\na0中文€é𠀀億乗')), max_size=6)
TABLES = st.lists(st.lists(TEXT, min_size=1, max_size=5), min_size=1, max_size=20)
SEPARATORS = [",", ";", "\t", "|"]


def encode_table(rows, encoding, separator):
    buffer = io.StringIO(newline="")
    csv.writer(buffer, delimiter=separator, lineterminator="\r\n").writerows(rows)
    return buffer.getvalue().encode(encoding)


def read_table(data, encoding, separator):
    text = data.decode(encoding)
    return list(csv.reader(io.StringIO(text, newline=""), delimiter=separator))


@FUZZ
@given(rows=TABLES, encoding=st.sampled_from(["utf-8", "utf-8-sig", "gb18030"]),
       separator=st.sampled_from(SEPARATORS), out_separator=st.sampled_from(SEPARATORS),
       out_encoding=st.sampled_from(["utf-8", "gb18030"]))
def test_random_tables_round_trip(tmp_path, rows, encoding, separator, out_separator, out_encoding):
    source, same, other = tmp_path / "in.csv", tmp_path / "same.csv", tmp_path / "other.csv"
    data = encode_table(rows, encoding, separator)
    source.write_bytes(data)
    run_plan(source, same, "copy", encoding, separator)
    assert same.read_bytes() == data, "unchanged records must be copied byte for byte"
    run_plan(source, other, "copy", encoding, separator, out_encoding, out_separator)
    assert read_table(other.read_bytes(), out_encoding, out_separator) == rows


@FUZZ
@given(rows=TABLES, separator=st.sampled_from(SEPARATORS),
       columns=st.lists(st.integers(min_value=0, max_value=6), min_size=1, max_size=6))
def test_random_tables_select_like_a_model(tmp_path, rows, separator, columns):
    """Selected columns, in the order given; a field a short row lacks reads as empty."""
    source, target = tmp_path / "in.csv", tmp_path / "out.csv"
    try:
        encoding, data = "gbk", encode_table(rows, "gbk", separator)
    except UnicodeEncodeError:
        encoding, data = "gb18030", encode_table(rows, "gb18030", separator)
    source.write_bytes(data)
    run_plan(source, target, "select", encoding, separator, columns=columns)
    expected = [[row[index] if index < len(row) else "" for index in columns] for row in rows]
    assert read_table(target.read_bytes(), encoding, separator) == expected


# Chinese text in every GBK character of GB2312's first level: the names, cities and notes of
# office files, whose GBK bytes now and then form UTF-8 characters by chance.
HANZI = [bytes([lead, trail]).decode("gbk") for lead in range(0xB0, 0xD8) for trail in range(0xA1, 0xFF)
         if (lead, trail) < (0xD7, 0xFA)]
CHINESE_TABLES = st.lists(st.lists(st.text(st.sampled_from(HANZI), min_size=1, max_size=4), min_size=2, max_size=4),
                          min_size=5, max_size=20)


@FUZZ
@given(rows=CHINESE_TABLES, data=st.data())
def test_a_nearly_valid_utf8_file_is_never_read_as_other_text(tmp_path, rows, data):
    """One fault (a cut last character, a stray byte) among ten characters or more fails the file
    there, read on auto."""
    text = encode_table(rows, "utf-8", ",").decode("utf-8").rstrip("\r\n")
    if data.draw(st.booleans(), label="cut"):
        at = len(text[:-1].encode("utf-8"))
        faulty = text.encode("utf-8")[:at + 2]
    else:
        boundary = data.draw(st.integers(0, len(text)), label="stray byte before character")
        at = len(text[:boundary].encode("utf-8"))
        faulty = text[:boundary].encode("utf-8") + b"\xff" + text[boundary:].encode("utf-8")
    source = tmp_path / "in.csv"
    source.write_bytes(faulty)
    line = text.encode("utf-8")[:at].decode("utf-8").split("\r\n")
    for attempt in (lambda: _core.sniff(str(source)),
                    lambda: run_plan(source, tmp_path / "out.csv", "copy", "auto", "auto")):
        with pytest.raises(_core.CsvError) as failure:
            attempt()
        assert (failure.value.row, failure.value.column, failure.value.offset) == (
            len(line), line[-1].count(",") + 1, at), str(failure.value)
    assert not (tmp_path / "out.csv").exists()


@FUZZ
@given(rows=CHINESE_TABLES, encoding=st.sampled_from(["gbk", "gb18030"]))
def test_chinese_gbk_tables_are_detected_and_read_back(tmp_path, rows, encoding):
    source = tmp_path / "in.csv"
    data = encode_table(rows, encoding, ",")
    source.write_bytes(data)
    found = _core.sniff(str(source))
    try:
        data.decode("utf-8")
        expected = "utf-8"
    except UnicodeDecodeError:
        expected = "gb18030"
    assert found["encoding"] == expected
    run_plan(source, tmp_path / "out.csv", "copy", "auto", "auto")
    assert (tmp_path / "out.csv").read_bytes() == data
