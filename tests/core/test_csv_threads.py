"""One file parsed on several threads: the same bytes written, the same counts and the same first
failure as on one thread, wherever the pieces are cut (tiny pieces put every kind of boundary,
inside quotes, line breaks and multi-byte characters, on a cut)."""
import csv
import io
import os
import re
import time

import pytest
from hypothesis import HealthCheck, given, settings, strategies as st

from dataprocess import _core

from core_runs import csv_input, run_to_files, write

# The verbs that run on several threads, each with a plan that changes some records.
THREADED = {
    "copy": ("copy", {}),
    "select": ("select", {"columns": [2, 0]}),
    "header": ("header", {"names": ["甲", "乙"]}),
    "replace literal": ("replace", {"find": "a", "replacement": "中,\"", "regex": False}),
    "replace regex": ("replace", {"find": "(中|1)+", "replacement": r"<\1>", "regex": True, "pattern": re.compile("(中|1)+")}),
    # a lookbehind the core's engine may leave to Python's re, which runs on one thread
    "replace regex by re": ("replace", {"find": "(?<=中)文", "replacement": "x", "regex": True,
                                        "pattern": re.compile("(?<=中)文"), "column": 1}),
    "replace regex that backtracks": ("replace", {"find": "(a|aa)+c", "replacement": "-", "regex": True,
                                                  "pattern": re.compile("(a|aa)+c")}),
    "split": ("split", {"rows": 3}),
    "classify every value": ("classify", {"column": 0, "values": None}),
    "classify listed values": ("classify", {"column": 1, "values": ["1", "a", "中文", "x"], "numeric": True}),
    # merged with itself, so that both inputs go through pieces
    "merge direct": ("merge", {"aligned": False, "sources": ["一", "二"]}),
    "merge aligned": ("merge", {"aligned": True, "header": ["甲", "乙", "丙"], "mapping": [[0, 1, 2], [2, 0, 1]],
                                "source_column": "来源", "sources": ["一", "二"]}),
    # joined with TABLE_2
    "join outer": ("join", {"how": "outer", "keys": [[0, 0]], "header": ["甲", "乙", "丙"],
                            "layout": [[0, 0], [1, None], [None, 1]]}),
    "join inner by number": ("join", {"how": "inner", "keys": [[1, 0]], "numeric": True, "header": ["甲", "乙"],
                                      "layout": [[0, None], [None, 1]]}),
    "join left": ("join", {"how": "left", "keys": [[0, 0]], "header": ["甲", "乙"], "layout": [[0, 0], [None, 1]]}),
    "delete empty": ("delete", {"mode": "any_empty"}),
    "delete equal": ("delete", {"mode": "equals", "column": 0, "value": "1", "numeric": True}),
}
CHUNKS = [7, 64, 4096]
ENCODINGS = ["utf-8", "gbk", "gb18030"]
ALPHABET = list('ab1 ,"\r\n') + ["中", "文", "，", "€"]
# Keys of the alphabet, one repeated, one in no table, one empty.
TABLE_2 = 'k,v\n1,x\na,"y\n"\n中文,z\n1,w\n"",e\nnone,f\n01,g\n'.encode("utf-8")


def inputs_of(verb, path, encoding, table_2=None):
    inputs = [csv_input(path, encoding, ",")]
    if verb == "merge":
        inputs.append(csv_input(path, encoding, ","))
    elif verb == "join":
        inputs.append(table_2 or csv_input(write(os.path.dirname(str(path)), "表2.csv", TABLE_2), "utf-8", ","))
    return inputs


def run_both(tmp_path, path, plan, chunk_bytes, encoding="auto", output_encoding=None, table_2=None):
    """The run on one thread and on four: (result, files) or the error, for each. A join's table 2
    is TABLE_2 unless `table_2` (an input) is given."""
    verb, params = THREADED[plan]
    outcomes = []
    for threads in (1, 4):
        folder = tmp_path / ("threads-%d-%d" % (threads, len(outcomes)))
        folder.mkdir(exist_ok=True)
        try:
            outcomes.append(run_to_files(folder, inputs_of(verb, path, encoding, table_2), verb, encoding=output_encoding,
                                         threads=threads, chunk_bytes=chunk_bytes, **params))
        except _core.CsvError as error:
            outcomes.append(described(error))
        # a failed run leaves no output behind
        assert isinstance(outcomes[-1], tuple) or not list(folder.iterdir())
    return outcomes


def described(error):
    fields = ("path", "row", "column", "offset", "reason", "column_name", "encoding", "character")
    return (type(error).__name__, str(error)) + tuple(getattr(error, name, None) for name in fields)


@st.composite
def tables(draw):
    encoding = draw(st.sampled_from(ENCODINGS))
    cell = st.lists(st.sampled_from(ALPHABET), max_size=5).map("".join)
    width = draw(st.integers(1, 4))
    row = st.one_of(st.lists(cell, min_size=width, max_size=width), st.lists(cell, min_size=1, max_size=5))
    rows = draw(st.lists(row, min_size=1, max_size=30))
    terminator = draw(st.sampled_from(["\r\n", "\n"]))
    quoting = csv.QUOTE_ALL if terminator == "\n" else draw(st.sampled_from([csv.QUOTE_MINIMAL, csv.QUOTE_ALL]))
    text = io.StringIO()
    csv.writer(text, lineterminator=terminator, quoting=quoting).writerows(rows)
    data = text.getvalue().encode(encoding, errors="replace")
    return encoding, data


SETTINGS = settings(max_examples=60, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])


@SETTINGS
@given(table=tables(), plan=st.sampled_from(sorted(THREADED)), chunk_bytes=st.sampled_from(CHUNKS),
       output_encoding=st.sampled_from([None, "utf-8", "gb18030"]))
def test_threads_write_what_one_thread_writes(tmp_path, table, plan, chunk_bytes, output_encoding):
    encoding, data = table
    path = write(tmp_path, "in.csv", data)
    one, four = run_both(tmp_path, path, plan, chunk_bytes, encoding, output_encoding)
    assert one == four


# Fixed files: quoted line breaks on every line, a stray quote in an unquoted field (which fools
# the quote count), blank lines, a BOM and a last line without a break.
FIXED = {
    "quoted breaks": "名,值,备注\n" + "".join('%d,"行\n%d","a,""b""\r\n"\n' % (i, i) for i in range(300)),
    "stray quotes": "名,值,备注\n" + "".join('%d,a"b,"c\n%d"\n' % (i, i) for i in range(300)),
    "blank lines and no last break": "\ufeff名,值,备注\r\n\r\n" + "".join("%d,中文,\r\n\r\n" % i for i in range(300)) + "x,y",
}


@pytest.mark.parametrize("plan", sorted(THREADED))
@pytest.mark.parametrize("name", sorted(FIXED))
@pytest.mark.parametrize("chunk_bytes", CHUNKS)
def test_fixed_files_on_threads(tmp_path, plan, name, chunk_bytes):
    encoding = "utf-8-sig" if name.startswith("blank") else "gb18030"
    path = write(tmp_path, "in.csv", FIXED[name].encode(encoding))
    one, four = run_both(tmp_path, path, plan, chunk_bytes, encoding)
    assert isinstance(one, tuple) and one == four


# Faults in the middle of a file, each reported at its own row and column whatever the cut.
BODY = "".join('%d,"中\n文",x\n' % i for i in range(200))
FAULTS = [
    ("bytes not text", "utf-8", ("名,值,备注\n" + BODY).encode("utf-8") + b'1,"a\xffb",c\n' + BODY.encode("utf-8")),
    ("NUL byte", "gbk", ("名,值,备注\n" + BODY).encode("gbk") + b"1,a\0,c\n" + BODY.encode("gbk")),
    ("open quote", "gb18030", ("名,值,备注\n" + BODY + '1,"open\n' + "2,中,文\n" * 200).encode("gb18030")),
]


@pytest.mark.parametrize("plan", sorted(THREADED))
@pytest.mark.parametrize("name, encoding, data", FAULTS, ids=[f[0] for f in FAULTS])
@pytest.mark.parametrize("chunk_bytes", CHUNKS)
def test_the_first_failure_is_the_files_whatever_the_cut(tmp_path, plan, name, encoding, data, chunk_bytes):
    path = write(tmp_path, "in.csv", data)
    one, four = run_both(tmp_path, path, plan, chunk_bytes, encoding)
    assert one[0] == "CsvError" and one == four


# A join's table 2 is read in pieces too: its records held in the file's order (the outer join
# writes the unmatched ones last, in that order) and its first failure reported at its own row.
# Enough records, some keys repeated, for its keys to be made on several threads as well.
MANY_RECORDS = ("many records", "utf-8", ("k,v\n" + "".join("%d,%d\n" % (i % 30000, i) for i in range(40000))).encode())
TABLES_2 = [(name, "gb18030", FIXED[name].encode("gb18030")) for name in ("quoted breaks", "stray quotes")] + FAULTS + [
    MANY_RECORDS]


@pytest.mark.parametrize("plan", ["join outer", "join inner by number"])
@pytest.mark.parametrize("name, encoding, data", TABLES_2, ids=[t[0] for t in TABLES_2])
@pytest.mark.parametrize("chunk_bytes", CHUNKS)
def test_a_joins_table_2_read_on_threads_is_held_as_on_one_thread(tmp_path, plan, name, encoding, data, chunk_bytes):
    table_2 = csv_input(write(tmp_path, "表2.csv", data), encoding, ",")
    path = write(tmp_path, "in.csv", ("名,值\n" + "".join("%d,%d\n" % (i, i) for i in range(0, 400, 7))).encode("utf-8"))
    one, four = run_both(tmp_path, path, plan, chunk_bytes, "utf-8", table_2=table_2)
    assert one == four
    failing = name in [fault[0] for fault in FAULTS]
    assert (one[0] == "CsvError") == failing
    assert not failing or one[2].endswith("表2.csv")


# Pieces of 1 MiB shrink to 256 KiB towards the end of a file: a quote left stray near it (the cut
# misled) and records across the smaller cuts come out as on one thread.
LARGE = ("名,值,备注\n" + "".join('%d,"中\n文",x\n' % i for i in range(60000)) + '1,5" 屏,x\n' +
         "".join('%d,"中\n文",x\n' % i for i in range(2000))).encode("utf-8")


@pytest.mark.parametrize("plan", ["select", "delete equal", "merge aligned", "replace literal"])
def test_pieces_cut_smaller_towards_the_end_write_what_one_thread_writes(tmp_path, plan):
    path = write(tmp_path, "in.csv", LARGE)
    one, four = run_both(tmp_path, path, plan, 1 << 20, "utf-8")
    assert isinstance(one, tuple) and one == four


def test_an_unencodable_character_fails_at_its_row_and_column_on_threads(tmp_path):
    data = ("名,值,备注\n" + "1,a,b\n" * 500 + "2,b,€\n" + "3,😀,c\n" * 500).encode("utf-8")
    path = write(tmp_path, "in.csv", data)
    one, four = run_both(tmp_path, path, "select", 64, "utf-8", "gbk")
    assert one[0] == "CsvError" and one[3] == 502 and one == four


@pytest.mark.parametrize("chunk_bytes", CHUNKS)
def test_a_cell_too_complex_for_the_regex_fails_at_its_row_on_threads(tmp_path, chunk_bytes):
    data = ("名,值\n" + "1,aac\n" * 300 + "2,%sbc\n" % ("a" * 60) + "3,ac\n" * 300).encode("utf-8")
    path = write(tmp_path, "in.csv", data)
    one, four = run_both(tmp_path, path, "replace regex that backtracks", chunk_bytes, "utf-8")
    assert one[0] == "CsvError" and one[3:5] == (302, 2) and one == four


@pytest.mark.parametrize("value", [0, -1])
def test_threads_must_be_at_least_one(tmp_path, value):
    path = write(tmp_path, "in.csv", b"a\n1\n")
    with pytest.raises(ValueError, match=re.escape('"threads"')):
        run_to_files(tmp_path, [csv_input(path)], threads=value)


class Cancelled(Exception):
    pass


def test_cancel_stops_a_threaded_run_at_once(tmp_path):
    path = write(tmp_path, "in.csv", b"a,b\n" + b"12345,\"x\ny\"\n" * 500_000)
    calls = []

    def progress(done, total):
        calls.append((done, total))
        raise Cancelled

    def slow_opener(key):
        time.sleep(0.2)   # progress is due from the first piece written on
        return str(tmp_path / "out.csv")

    plan = {"inputs": [csv_input(path)], "output": {"open": slow_opener}, "verb": "copy", "threads": 4,
            "chunk_bytes": 1 << 16}
    with pytest.raises(Cancelled):
        _core.run(plan, progress)
    assert len(calls) == 1 and 0 < calls[0][0] < calls[0][1] == os.path.getsize(path)
