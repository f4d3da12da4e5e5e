"""Bad input and stopped runs: clear errors that say where, and no output left open."""
import os
import subprocess
import sys
import textwrap
import threading
import time

import pytest

from dataprocess import _core
from dataprocess.jobs import core_failure_text as worded

from core_runs import CollectingSink, csv_input, run_to_files, run_to_sink, write


def open_descriptors():
    return len(os.listdir("/proc/self/fd"))


@pytest.mark.parametrize("encoding, data, row, column, offset, advice", [
    ("utf-8", "名\n好\n".encode("utf-8") + b"a\xffb\n", 3, 1, 9, "改为 auto"),
    ("gbk", "名\n".encode("gbk") + b"\x80\x20\n", 2, 1, 3, "改为 gb18030"),
    ("gb18030", b"h\n1\n2\n\xff\n", 4, 1, 6, "既不是 UTF-8 也不是 GB18030"),
    # past the first 4 MiB block, and cut by the block's end
    ("utf-8", b"h\n" + b"x" * ((4 << 20) - 3) + b"\n\xe4\xb8\xad\xe4\xb8\n", 3, 1, (4 << 20) + 3, "改为 auto"),
    # in a later field, quoted and holding a separator and a line break
    ("utf-8", b'a,b,c\n1,"2,\n\xff",3\n', 2, 2, 12, "改为 auto"),
])
def test_undecodable_bytes_fail_with_row_column_offset_and_advice(tmp_path, encoding, data, row, column, offset,
                                                                  advice):
    path = write(tmp_path, "in.csv", data)
    with pytest.raises(_core.CsvError) as failure:
        run_to_sink([csv_input(path, encoding, ",")])
    error = failure.value
    assert (error.path, error.row, error.column, error.offset) == (path, row, column, offset)
    assert advice in worded(error) and encoding in worded(error) and path in worded(error)


NAMES = "姓名,城市\n" + "".join("张三%d,北京\n" % number for number in range(50))
NAMES_ROWS = NAMES.count("\n")


# UTF-8 files that are valid but for one fault. The first two are valid GB18030 as they are,
# which read as such would be mojibake (张三 as 寮犱笁) instead of failing.
@pytest.mark.parametrize("data, row, column, offset", [
    (NAMES.encode("utf-8") + "李".encode("utf-8")[:2], NAMES_ROWS + 1, 1, len(NAMES.encode("utf-8"))),
    (NAMES.encode("utf-8") + b"\xb1\xb1,x\n", NAMES_ROWS + 1, 1, len(NAMES.encode("utf-8"))),
    (NAMES.encode("utf-8") + "王五,上海".encode("utf-8") + b"\xff\n", NAMES_ROWS + 1, 2,
     len((NAMES + "王五,上海").encode("utf-8"))),
    ("姓名,城".encode("utf-8") + b"\xff" + NAMES[5:].encode("utf-8"), 1, 2, len("姓名,城".encode("utf-8"))),
    # past the first block
    (NAMES.encode("utf-8") + b"x,y\n" * (4 << 20) + b"\xe4\xb8,\n", NAMES_ROWS + (4 << 20) + 1, 1,
     len(NAMES.encode("utf-8")) + (16 << 20)),
], ids=["last-character-cut", "stray-gb-character", "stray-byte-in-last-row", "stray-byte-in-header",
        "stray-byte-past-first-block"])
def test_a_nearly_valid_utf8_file_fails_at_its_fault_instead_of_reading_as_gb18030(tmp_path, data, row, column,
                                                                                   offset):
    path = write(tmp_path, "in.csv", data)
    for attempt in (lambda: _core.sniff(path), lambda: run_to_sink([csv_input(path)])):
        with pytest.raises(_core.CsvError) as failure:
            attempt()
        error = failure.value
        assert (error.path, error.row, error.column, error.offset) == (path, row, column, offset)
        assert "不是有效的 utf-8 文本" in worded(error) and "已损坏或文件被截断" in worded(error), worded(error)
    # as asked, read as GB18030
    if data.decode("gb18030", "ignore").encode("gb18030") == data:
        assert run_to_sink([csv_input(path, "gb18030")])[1][None][1] == ["寮犱笁0", "鍖椾含"]


# GBK text whose bytes form many valid UTF-8 characters: 女 is 0xC5 0xAE in GBK, Ů in UTF-8.
@pytest.mark.parametrize("text", [
    "编号,性别\n" + "".join("%d,女\n" % number for number in range(500)),
    "name,code\n" + "".join("%s,%s\n" % ("a" * 40, "中" if number % 100 == 0 else "b") for number in range(1000)),
    NAMES,
], ids=["repeated-value", "rare-characters", "names"])
def test_gbk_files_are_still_detected_as_gb18030(tmp_path, text):
    path = write(tmp_path, "in.csv", text.encode("gbk"))
    assert _core.sniff(path)["encoding"] == "gb18030"
    assert run_to_sink([csv_input(path)])[1][None] == [line.split(",") for line in text.splitlines()]


def test_a_gbk_file_with_a_byte_order_mark_gets_advice_that_fits(tmp_path):
    path = write(tmp_path, "in.csv", b"\xef\xbb\xbf" + NAMES.encode("gbk"))
    for encoding in ("auto", "utf-8-sig"):
        with pytest.raises(_core.CsvError) as failure:
            run_to_sink([csv_input(path, encoding)])
        assert (failure.value.row, failure.value.column, failure.value.offset) == (1, 1, 3)
        text = worded(failure.value)
        assert "字节顺序标记" in text and "改为 auto" not in text, text


def test_a_file_changed_after_it_was_found_valid_is_checked_again(tmp_path):
    path = write(tmp_path, "in.csv", b"h\nabc\n")
    settled = time.time_ns() - 100 * 10**9   # files written just now are never remembered
    os.utime(path, ns=(settled, settled))
    assert _core.sniff(path)["encoding"] == "utf-8"
    run_to_sink([csv_input(path, "utf-8", ",")])   # found valid twice: remembered
    write(tmp_path, "in.csv", b"h\na\xffc\n")   # the same size
    os.utime(path, ns=(settled, settled + 1000))
    assert _core.sniff(path)["encoding"] == "gb18030"
    with pytest.raises(_core.CsvError) as failure:
        run_to_sink([csv_input(path, "utf-8", ",")])
    assert (failure.value.row, failure.value.offset) == (2, 3)


def test_auto_detection_reads_a_gb18030_file_that_is_not_utf8(tmp_path):
    path = write(tmp_path, "in.csv", "名,值\n中,😀\n".encode("gb18030"))
    found = _core.sniff(path)
    assert (found["encoding"], found["header"]) == ("gb18030", ["名", "值"])
    assert run_to_sink([csv_input(path)])[1][None] == [["名", "值"], ["中", "😀"]]


# The failing cell is in row 3, column 2 ("名称") of in.csv. A selection puts it in the output's
# first column; a join and an aligned merge gather their columns from several tables, so there
# only the output's header name places it.
@pytest.mark.parametrize("verb, plan, column, place", [
    ("copy", {}, 2, "第 3 行第 2 列（名称）"),
    ("select", {"columns": [1]}, 2, "第 3 行第 2 列（名称）"),
    ("merge", {"aligned": True, "header": ["名称", "编号"], "mapping": [[1, 0]]}, None, "第 3 行“名称”列"),
    ("join", {"how": "left", "keys": [[0, 0]], "header": ["编号", "名称_表1"], "layout": [[0, 0], [1, None]]},
     None, "第 3 行“名称_表1”列"),
])
def test_a_character_the_output_encoding_lacks_fails_naming_its_row_and_column(tmp_path, verb, plan, column, place):
    path = write(tmp_path, "in.csv", "编号,名称\n1,2\n3,x😀\n".encode("utf-8"))
    inputs = [csv_input(path)]
    if verb == "join":
        inputs.append(csv_input(write(tmp_path, "表2.csv", "编号\n3\n".encode("utf-8"))))
    with pytest.raises(_core.CsvError) as failure:
        run_to_files(tmp_path, inputs, verb, encoding="gbk", **plan)
    assert (failure.value.path, failure.value.row, failure.value.column) == (path, 3, column)
    assert "「%s」%s：字符“😀”无法用 gbk 编码写出" % (path, place) in worded(failure.value), worded(failure.value)


def test_an_unclosed_quote_fails_naming_where_it_opens(tmp_path):
    path = write(tmp_path, "in.csv", b'a,b\n1,2\n3,"open\n4,5\n')
    with pytest.raises(_core.CsvError) as failure:
        run_to_sink([csv_input(path)])
    assert (failure.value.row, failure.value.offset) == (3, 10)


@pytest.mark.parametrize("plan, error", [
    ({"verb": "nope"}, ValueError),
    ({"verb": "split", "rows": 0}, ValueError),
    ({"verb": "select", "columns": ["a"]}, TypeError),
    ({"verb": "copy", "inputs": [{"path": "x", "encoding": "latin-1", "separator": ","}]}, ValueError),
    ({"verb": "copy", "inputs": [{"path": "x", "encoding": "auto", "separator": ";;"}]}, ValueError),
    ({"verb": "join", "how": "left", "keys": [[0, 0]], "header": ["a"], "layout": [[0, 0]]}, ValueError),
    ({"verb": "replace", "find": "a", "replacement": "b", "regex": True}, ValueError),
])
def test_bad_plans_are_refused_before_anything_is_read(tmp_path, plan, error):
    full = {"inputs": [csv_input(tmp_path / "missing.csv")], "output": {"open": lambda key: pytest.fail()}}
    full.update(plan)
    with pytest.raises(error):
        _core.run(full)


@pytest.mark.parametrize("batches, message", [
    ([["a", "b"]], "row 1: a row must be a list"),          # rows of str would split into characters
    (["ab"], "batch of rows must be a list"),
    ([[["a", 1]]], "row 1, column 2: a cell must be a str or None, not int"),
])
def test_rows_from_python_of_the_wrong_shape_are_type_errors(batches, message):
    with pytest.raises(TypeError, match=message):
        run_to_sink([{"rows": iter(batches), "total": 1}])


def test_missing_input_is_an_os_error_naming_it(tmp_path):
    with pytest.raises(FileNotFoundError) as failure:
        run_to_sink([csv_input(tmp_path / "missing.csv", "utf-8", ",")])
    assert failure.value.filename == str(tmp_path / "missing.csv")


@pytest.mark.parametrize("kind", ["fifo", "folder"])
@pytest.mark.parametrize("attempt", [
    lambda path: _core.sniff(path),
    lambda path: run_to_sink([csv_input(path)]),
    lambda path: run_to_sink([csv_input(path, "utf-8", ",")]),
], ids=["sniff", "run-detecting", "run-as-told"])
def test_what_is_not_a_regular_file_is_refused_without_waiting(tmp_path, kind, attempt):
    # Opening a FIFO for reading waits for a writer: it would hang the run for ever.
    path = str(tmp_path / "管道.csv")
    os.mkfifo(path) if kind == "fifo" else os.mkdir(path)
    outcome = []

    def call():
        try:
            attempt(path)
        except Exception as error:
            outcome.append(error)

    caller = threading.Thread(target=call, daemon=True)
    caller.start()
    caller.join(10)
    assert not caller.is_alive(), "the core waits on the FIFO"
    (error,) = outcome
    assert isinstance(error, _core.CsvError) and error.reason == "not_a_file" and error.path == path


def test_an_output_that_is_an_input_is_refused_before_it_is_truncated(tmp_path):
    path = write(tmp_path, "in.csv", b"a\n1\n")
    with pytest.raises(_core.CsvError) as failure:
        _core.run({"inputs": [csv_input(path)], "output": {"open": lambda key: path}, "verb": "copy"})
    assert "覆盖一个源文件" in worded(failure.value)
    with open(path, "rb") as file:
        assert file.read() == b"a\n1\n"


@pytest.mark.skipif(not os.path.exists("/dev/full"), reason="needs /dev/full")
def test_a_full_disk_is_an_os_error_naming_the_output(tmp_path):
    path = write(tmp_path, "in.csv", b"a\n" + b"1\n" * 1000)
    with pytest.raises(OSError) as failure:
        _core.run({"inputs": [csv_input(path)], "output": {"open": lambda key: "/dev/full"}, "verb": "copy"})
    assert failure.value.filename == "/dev/full" and failure.value.errno == 28   # ENOSPC


class OpenerRefused(Exception):
    pass


def refusing_opener(key):
    raise OpenerRefused(key)


# Each verb's way of opening an output (its key: None, a part number, a value), failing both ways.
@pytest.mark.parametrize("verb, params, key", [
    ("copy", {}, None), ("split", {"rows": 1}, 1), ("classify", {"column": 0, "values": None}, "1"),
])
@pytest.mark.parametrize("opener, error, match", [
    (lambda key: 42, TypeError, "path or an object with write"),
    (refusing_opener, OpenerRefused, None),
])
def test_an_opener_that_raises_or_returns_neither_path_nor_sink_fails_the_run(tmp_path, verb, params, key, opener,
                                                                               error, match):
    path = write(tmp_path, "in.csv", b"a\n1\n")
    with pytest.raises(error, match=match) as failure:
        _core.run({"inputs": [csv_input(path)], "output": {"open": opener}, "verb": verb, **params})
    if error is OpenerRefused:
        assert failure.value.args == (key,)


class Cancelled(Exception):
    pass


def slow_batches(count, consumed):
    """Row batches that take time, so that progress is due between them."""
    yield [["h"]]
    for i in range(count):
        consumed.append(i)
        time.sleep(0.03)
        yield [[str(i)]] * 2000


@pytest.mark.parametrize("to_file", [True, False])
def test_progress_raising_stops_the_run_and_closes_its_outputs(tmp_path, to_file):
    consumed, calls = [], []
    sink = CollectingSink()

    def progress(done, total):
        calls.append((done, total))
        raise Cancelled

    def opener(key):
        return str(tmp_path / "out.csv") if to_file else sink

    before = open_descriptors()
    plan = {"inputs": [{"rows": slow_batches(50, consumed), "total": 100001}], "output": {"open": opener},
            "verb": "copy"}
    with pytest.raises(Cancelled):
        _core.run(plan, progress)
    assert len(calls) == 1 and calls[0][1] == 100001 and 0 < calls[0][0] < 100001
    assert len(consumed) < 50   # stopped at once, not at the end
    assert open_descriptors() == before
    assert to_file or sink.closed == 1


def test_progress_reaches_the_total(tmp_path):
    path = write(tmp_path, "in.csv", b"h\n" + b"row\n" * 1000)
    calls = []
    run_to_sink([csv_input(path)], progress=lambda done, total: calls.append((done, total)))
    assert calls[-1] == (os.path.getsize(path), os.path.getsize(path))


def test_classify_into_thousands_of_files_under_a_low_descriptor_limit(tmp_path):
    """Each class has its own file, but only a few are open at once."""
    rows = ["%d,%s" % (i, "类%d" % (i % 3000)) for i in range(9000)]
    path = write(tmp_path, "in.csv", ("n,k\n" + "\n".join(rows) + "\n").encode("gbk"))
    script = textwrap.dedent("""
        import os, resource, sys
        resource.setrlimit(resource.RLIMIT_NOFILE, (100, 100))
        from dataprocess import _core
        folder = sys.argv[2]
        names = {}
        def opener(key):
            names[key] = os.path.join(folder, "%d.csv" % len(names))
            return names[key]
        result = _core.run({"inputs": [{"path": sys.argv[1], "encoding": "gbk", "separator": ","}],
                            "output": {"open": opener}, "verb": "classify", "column": 1, "values": None})
        for key, path in names.items():
            with open(path, encoding="gbk") as file:
                lines = file.read().splitlines()
            number = int(key[1:])
            assert lines == ["n,k"] + ["%d,%s" % (i, key) for i in (number, number + 3000, number + 6000)], key
        print(len(result["outputs"]))
    """)
    out = tmp_path / "out"
    out.mkdir()
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    done = subprocess.run([sys.executable, "-c", script, path, str(out)], env=env, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "3000"


def test_the_gil_is_released_while_the_core_scans(tmp_path):
    """Another thread runs Python code while a run is busy reading and writing."""
    import threading
    path = write(tmp_path, "in.csv", "名,值\n".encode("gbk") + b"12345,abcdefghij\n" * 1_000_000)
    ticks = []
    running = threading.Event()

    def count():
        while not running.is_set():
            pass
        while running.is_set():
            ticks.append(None)
            time.sleep(0.001)

    counter = threading.Thread(target=count)
    counter.start()
    running.set()
    started = time.perf_counter()
    run_to_files(tmp_path, [csv_input(path, "gbk", ",")], "select", columns=[1])
    elapsed = time.perf_counter() - started
    running.clear()
    counter.join()
    # Held throughout the run, the GIL would let the counter tick about never; released, it ticks
    # about every millisecond (a tenth of that allows for a busy machine).
    assert len(ticks) > max(10, 0.1 * elapsed / 0.001)


@pytest.fixture
def two_cpus():
    """This thread (and the threads it starts) on two CPUs: a large file's encoding is then
    checked in two halves, the second starting at the first character after the middle."""
    cpus = sorted(os.sched_getaffinity(0))
    if len(cpus) < 2:
        pytest.skip("needs two CPUs")
    os.sched_setaffinity(0, cpus[:2])
    yield
    os.sched_setaffinity(0, cpus)


HALF = ("编号,姓名\n" + "".join("%d,张三\n" % number for number in range(100000))).encode("utf-8")


# `middle` is put between two equal halves of over 1 MiB each, so that the file's midpoint falls at
# the byte marked by |; `fault` is the offset in `middle` of the byte the file fails at, if any.
@pytest.mark.parametrize("middle, fault", [
    ("中\n".encode("utf-8"), None),                  # e4 b8 | ad 0a: a character across the middle
    ("中中".encode("utf-8"), None),                  # e4 b8 ad | e4 b8 ad
    (b"ab\x80cd", 2),                                # a b | 80 c d: a stray byte just at the middle
    (b"\xe4\xb8\x80\x80", 3),                        # e4 b8 | 80 80: a character, then a stray byte
    (b"\x80" * 6, 0),                                # 80 80 80 | 80 80 80: no character starts near it
    (b"a\x00b", 1),                                  # a | 00 b
], ids=["character-across", "character-at", "stray-byte-at", "stray-byte-after-character", "no-character",
        "nul-byte"])
def test_a_large_file_checked_in_parts_is_judged_as_a_whole(tmp_path, two_cpus, middle, fault):
    path = write(tmp_path, "in.csv", HALF + middle + HALF)
    if fault is None:
        assert _core.sniff(path)["encoding"] == "utf-8"
        return
    for attempt in (lambda: _core.sniff(path), lambda: run_to_sink([csv_input(path)])):
        with pytest.raises(_core.CsvError) as failure:
            attempt()
        assert (failure.value.row, failure.value.offset) == (HALF.count(b"\n") + 1, len(HALF) + fault)
