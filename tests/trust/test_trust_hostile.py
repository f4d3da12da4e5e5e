"""Hostile content: values that would make dangerous or clashing file names, bounded writers for
many classes, and files whose bytes break every assumption. None writes outside the output folder;
each file either works or fails alone with a clear message."""
import hashlib
import os
import random
import resource

import pytest

from trust_tool import check_run, cli, done_outputs, read_rows, snapshot, write_numbered, write_rows

RESERVED = {"CON", "PRN", "AUX", "NUL", *("COM%d" % n for n in range(1, 10)), *("LPT%d" % n for n in range(1, 10))}
UNSAFE = set('<>:"/\\|?*') | {chr(n) for n in range(32)} | {"\x7f"}

HOSTILE_VALUES = [
    "../../x", "../x", "..", ".", "/etc/passwd", "..\\..\\x", "C:\\Windows\\x", "a/b", "a\\b",
    "CON", "con", "NUL", "aux.txt", "COM1", "LPT9.csv", "a:b*?", '<>|"', "", " ", "x.", "x ",
    ".hidden", "~$lock", "-rf", "a" * 1000, "长" * 300, "Abc", "aBC", "ABC", "\x01\x02\x1f",
    "tab\there", "line\nbreak", "cr\rhere", "\x7f", "\u202egnp.exe", "😀", "%2e%2e%2fx", "．．／x",
    "x" * 255, "same", "same.",
]


def check_names(paths):
    """Output names that are safe on every system the folder may be copied to."""
    names = [os.path.basename(path) for path in paths]
    for name in names:
        assert not set(name) & UNSAFE, ("unsafe character in an output name", name)
        assert not name.startswith(".") and not name.endswith((".", " ")), ("hidden or trailing dot/space", name)
        assert name.split(".")[0].strip().upper() not in RESERVED, ("reserved name", name)
        assert len(os.fsencode(name)) <= 255, name
    assert len({name.casefold() for name in names}) == len(names), ("names that differ only in case", names)


def check_classes(outputs, rows, column):
    """Each output holds the rows of one value, each value is in one output, no row lost."""
    seen = {}
    for path in outputs:
        body = read_rows(path)[1:]
        values = {row[column] for row in body}
        assert len(values) == 1, ("rows of several values in one output", path, values)
        (value,) = values
        assert value not in seen, ("one value in two outputs", value, path, seen[value])
        seen[value] = sorted(tuple(row) for row in body)
    expected = {}
    for row in rows:
        expected.setdefault(row[column], []).append(tuple(row))
    assert seen == {value: sorted(group) for value, group in expected.items()}


@pytest.fixture
def sandbox(tmp_path):
    """A sandbox with a working folder, an outside folder a value points into, and the source."""
    for name in ("cwd", "outside", "source", "source/nested/out"):
        (tmp_path / name).mkdir(parents=True)
    return tmp_path


@pytest.mark.parametrize("listed", [False, True], ids=["auto", "listed"])
def test_hostile_class_values_stay_in_the_output_folder_with_safe_distinct_names(sandbox, listed):
    values = HOSTILE_VALUES + [str(sandbox / "outside" / "pwned"), str(sandbox / "source" / "victim")]
    rows = [[str(number), value, "x"] for number, value in enumerate(values + values)]
    write_rows(sandbox / "source" / "values.csv", [["id", "value", "other"]] + rows)
    (sandbox / "source" / "victim.csv").write_bytes(b"id,value,other\n")
    # NUL marks a binary file for the core: that file may fail (alone), or give safe names
    (sandbox / "source" / "nul.csv").write_bytes(b"id,value,other\n1,a\0b,x\n2,\0,x\n")
    out = sandbox / "source" / "nested" / "out"
    if listed:
        chosen = ["../../x", "/etc/passwd", "CON", "a:b*?", "Abc", "ABC", "aBC", "..", "x" * 255,
                  str(sandbox / "outside" / "pwned")]
        option = ["--values", ",".join(chosen)]
        rows = [row for row in rows if row[1] in chosen]
    else:
        option = ["--auto"]
    etc = set(os.listdir("/etc"))
    before = snapshot(sandbox)
    run = cli(["classify", sandbox / "source", "--column", "value", *option, "--out", out, "--yes"],
              cwd=sandbox / "cwd")
    check_run(run, sandbox, out, before)
    assert set(os.listdir("/etc")) == etc
    outputs = done_outputs(run, "values.csv")
    check_names(outputs + run.file("nul.csv")["outputs"])
    check_classes(outputs, rows, 1)
    assert run.file("values.csv")["rows_out"] == len(rows), run


# Source file names as they come: GBK bytes from a zip made on Windows, and names that tools
# mistake for options, devices or two lines.
NOT_UTF8_NAME = "订单.csv".encode("gbk")
SOURCE_NAMES = [NOT_UTF8_NAME, b"a\nb.csv", b"-rf.csv", b" lead.csv", b"CON.csv", b"x.CSV", b"\xe8\xae\xa2.csv"]


def source_names_case(sandbox, json_report):
    source = os.fsencode(str(sandbox / "source"))
    for name in SOURCE_NAMES:
        with open(os.path.join(source, name), "wb") as handle:
            handle.write(b"id,city\n1,Beijing\n2,Shanghai\n")
    out = sandbox / "out"
    before = snapshot(sandbox)
    # a strict UTF-8 terminal, as under LANG=en_US.UTF-8
    return cli(["classify", sandbox / "source", "--column", "city", "--auto", "--out", out], cwd=sandbox / "cwd",
               json_report=json_report, environment={"PYTHONIOENCODING": "utf-8"}), out, before


@pytest.mark.parametrize("json_report", [True, False], ids=["json", "text"])
def test_hostile_source_names_are_reported_and_logged(sandbox, json_report):
    run, out, before = source_names_case(sandbox, json_report)
    assert "Traceback" not in run.stderr, run
    if not json_report:
        assert run.status in (0, 1) and " 个完成，" in run.stdout, run
        return
    check_run(run, sandbox, out, before)
    assert run.report["log"] and os.path.isfile(run.report["log"]), run
    for entry in run.report["files"]:
        if os.path.basename(entry["input"]) != os.fsdecode(NOT_UTF8_NAME):
            assert entry["status"] == "done" and len(entry["outputs"]) == 2, (entry, run)
    check_names(run.report["outputs"])


def test_a_source_named_in_gbk_bytes_is_processed(sandbox):
    run, out, before = source_names_case(sandbox, True)
    check_run(run, sandbox, out, before)
    outputs = done_outputs(run, os.fsdecode(NOT_UTF8_NAME))
    assert all(os.fsencode(os.path.basename(path)).startswith(NOT_UTF8_NAME[:-4]) for path in outputs), run


def lower_open_files(limit):
    def apply():
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (limit, hard))
    return apply


def many_values_case(sandbox, distinct, open_files):
    rng = random.Random(distinct)
    rows = [[str(number), "v%06d" % rng.randrange(distinct) if number >= distinct else "v%06d" % number,
             "%d" % number] for number in range(distinct * 2)]
    rng.shuffle(rows)
    write_rows(sandbox / "source" / "many.csv", [["id", "value", "n"]] + rows)
    out = sandbox / "out"
    out.mkdir()
    before = snapshot(sandbox)
    run = cli(["classify", sandbox / "source", "--column", "value", "--auto", "--yes", "--out", out],
              cwd=sandbox / "cwd", preexec_fn=lower_open_files(open_files), timeout=1200)
    check_run(run, sandbox, out, before)
    assert "too many open files" not in run.stderr.lower(), run
    outputs = done_outputs(run, "many.csv")
    assert len(outputs) == distinct, run
    check_classes(outputs, rows, 1)


def test_more_classes_than_open_files_allowed(sandbox):
    many_values_case(sandbox, 1500, 128)


@pytest.mark.slow
def test_a_hundred_thousand_classes(sandbox):
    many_values_case(sandbox, 100000, 256)


def garbage(size, seed=0):
    rng = random.Random(seed)
    return bytes(rng.getrandbits(8) for _ in range(size))


HOSTILE_FILES = {
    "empty": b"",
    "only separators": b",,,,\n,,,,\n,,,,\n",
    "only line breaks": b"\n\r\n\n\n",
    "only blanks": b"   \t  \n \n",
    "binary garbage": garbage(65536),
    "NUL bytes": b"a,b\n1\x002,3\n\x00,\x00\x00\n",
    "BOM in the middle": b"a,b\n1,2\n\xef\xbb\xbf3,4\n5,\xef\xbb\xbf6\n",
    "BOM twice": b"\xef\xbb\xbf\xef\xbb\xbfa,b\n1,2\n",
    "mixed line endings": b"a,b\r\n1,2\n3,4\r\n5,6\r7,8\n9,10",
    "lone CR line endings": b"a,b\r1,2\r3,4\r",
    "duplicate and empty header names": b"a,a,,b,\n1,2,3,4,5\n6,7,8,9,10\n",
    "unterminated quote": b'a,b\n"1,2\n3,4\n',
    "quote inside a bare field": b'a,b\n1"2,3\n4,"5"x\n',
    "deep quotes": b'"' * 10001 + b"\n",
    "UTF-16 with BOM": "\ufeffa,b\n1,2\n".encode("utf-16-le"),
    "UTF-8 cut inside a character": "编号,名\n1,张".encode("utf-8")[:-1],
    "GBK cut inside a character": "编号,名\n1,张".encode("gbk")[:-1],
    "ragged and blank": b"a,b,c\n1\n1,2,3,4,5\n\n\n7,8,9\n",
    "a line of 100,000 empty fields": b"," * 100000 + b"\n1\n",
}

def file_name(case):
    return case.replace(" ", "_").replace(",", "") + ".csv"


COMMANDS = {
    "columns": ["columns", "--numbers", "1"],
    "split": ["split", "--rows", "1", "--yes"],
    "replace": ["replace", "--find", "1", "--with", "one"],
    "delete-rows": ["delete-rows", "--any-empty"],
}


def output_separator(entry):
    return "\t" if entry["separator"] in ("whitespace", None) else entry["separator"]


@pytest.mark.parametrize("command", sorted(COMMANDS))
def test_each_hostile_file_works_or_fails_alone(sandbox, command):
    """Every hostile file in one folder with a good one: the good one is done; each hostile one is
    done, with outputs that read back in the encoding it names and hold the rows it counts, or
    failed with a message."""
    source = sandbox / "source"
    for case, data in HOSTILE_FILES.items():
        (source / file_name(case)).write_bytes(data)
    write_numbered(source / "good.csv", 20)
    out = sandbox / "out"
    out.mkdir()
    before = snapshot(sandbox)
    run = cli([COMMANDS[command][0], source, *COMMANDS[command][1:], "--out", out], cwd=sandbox / "cwd")
    check_run(run, sandbox, out, before)
    assert run.file("good.csv")["status"] == "done", run
    for case in HOSTILE_FILES:
        entry = run.file(file_name(case))
        if entry["status"] == "done":
            rows = sum(len(read_rows(path, entry["encoding"], output_separator(entry))) - 1
                       for path in entry["outputs"])
            assert rows == entry["rows_out"], (case, entry, run)


@pytest.mark.parametrize("direct", [False, True], ids=["aligned", "direct"])
@pytest.mark.parametrize("case", sorted(HOSTILE_FILES))
def test_a_hostile_file_in_a_merge_merges_or_fails_the_merge_naming_it(sandbox, case, direct):
    source = sandbox / "source"
    (source / "hostile.csv").write_bytes(HOSTILE_FILES[case])
    write_numbered(source / "good.csv", 20)
    out = sandbox / "out"
    out.mkdir()
    before = snapshot(sandbox)
    run = cli(["merge", source, *(["--direct"] if direct else []), "--out", out], cwd=sandbox / "cwd")
    check_run(run, sandbox, out, before)
    hostile = run.file("hostile.csv")
    if hostile["status"] == "failed" and run.file("good.csv")["status"] == "failed":
        # a merge that lacked one of its files would be a partial output: none is written
        assert "hostile.csv" in hostile["message"] and not run.report["outputs"], run
    else:
        assert run.file("good.csv")["status"] == "done" and len(run.report["outputs"]) == 1, run


def test_a_failing_file_is_named_on_the_terminal(sandbox):
    source = sandbox / "source"
    (source / "garbage.csv").write_bytes(garbage(4096, seed=1))
    write_numbered(source / "good.csv", 20)
    run = cli(["columns", source, "--names", "id", "--encoding", "utf-8", "--out", sandbox / "out"],
              cwd=sandbox / "cwd", json_report=False)
    assert run.status == 1 and "Traceback" not in run.stderr, run
    assert "garbage.csv" in run.stderr + run.stdout, run


def test_duplicate_header_names_lose_no_cell_in_an_aligned_merge(sandbox):
    source = sandbox / "source"
    (source / "dup.csv").write_bytes(b"a,a,,b\n1,2,3,4\n5,6,7,8\n")
    (source / "plain.csv").write_bytes(b"a,b\n9,10\n")
    out = sandbox / "out"
    out.mkdir()
    before = snapshot(sandbox)
    run = cli(["merge", source, "--out", out], cwd=sandbox / "cwd")
    check_run(run, sandbox, out, before)
    assert run.file("dup.csv")["status"] == "done", run
    (merged,) = run.report["outputs"]
    cells = {cell for row in read_rows(merged)[1:] for cell in row}
    assert {str(n) for n in range(1, 11)} <= cells, ("cells of duplicate or empty names were dropped", cells)


def test_broken_workbooks_fail_alone(sandbox):
    """Files named .xlsx that are garbage, empty, cut in half or CSV text each fail with a message;
    the good workbook beside them is done."""
    xlsxwriter = pytest.importorskip("xlsxwriter")
    source = sandbox / "source"
    workbook = xlsxwriter.Workbook(str(source / "good.xlsx"))
    sheet = workbook.add_worksheet()
    for row, values in enumerate([["id", "name"], ["001", "张三"], ["002", "李四"]]):
        sheet.write_row(row, 0, values)
    workbook.close()
    whole = (source / "good.xlsx").read_bytes()
    broken = {"garbage.xlsx": garbage(8192, seed=2), "empty.xlsx": b"", "cut.xlsx": whole[:len(whole) // 2],
              "text.xlsx": b"id,name\n1,2\n", "~$good.xlsx": b"lock"}
    for name, data in broken.items():
        (source / name).write_bytes(data)
    out = sandbox / "out"
    out.mkdir()
    before = snapshot(sandbox)
    run = cli(["columns", source, "--type", "xlsx", "--numbers", "2", "--out", out], cwd=sandbox / "cwd")
    check_run(run, sandbox, out, before)
    assert run.file("good.xlsx")["status"] == "done", run
    for name in broken:
        if not name.startswith("~$"):
            assert run.file(name)["status"] == "failed", (name, run)
    assert "~$good.xlsx" not in {os.path.basename(entry["input"]) for entry in run.report["files"]}


@pytest.mark.slow
def test_a_100_mb_cell(sandbox):
    """One quoted cell of 100 MB with line breaks and doubled quotes inside crosses every block
    boundary of the reader, and comes out whole."""
    piece = ("长" * 170 + '"x"\r\n').encode("utf-8")
    repeats = 100 * (1 << 20) // len(piece)
    cell = piece * repeats
    source = sandbox / "source"
    with open(str(source / "cell.csv"), "wb") as handle:
        handle.write(b"id,blob,tail\n1,\"")
        handle.write(cell.replace(b'"', b'""'))
        handle.write(b"\",end\n2,small,end\n")
    out = sandbox / "out"
    out.mkdir()
    before = snapshot(sandbox)
    run = cli(["columns", source, "--names", "blob,tail", "--out", out], cwd=sandbox / "cwd", timeout=600)
    check_run(run, sandbox, out, before)
    (output,) = done_outputs(run, "cell.csv")
    rows = read_rows(output)
    assert [row[1] for row in rows] == ["tail", "end", "end"] and rows[2][0] == "small"
    assert hashlib.sha256(rows[1][0].encode("utf-8")).digest() == hashlib.sha256(cell).digest()


@pytest.mark.slow
def test_a_row_of_100000_columns(sandbox):
    header = ["c%d" % n for n in range(1, 100001)]
    rows = [header, [str(n) for n in range(100000)], ["v%d" % (n % 7) for n in range(100000)]]
    write_rows(sandbox / "source" / "wide.csv", rows)
    for args in (["columns", "--numbers", "1,50000,100000"], ["classify", "--column", "c100000", "--auto"]):
        out = sandbox / ("out-" + args[0])
        out.mkdir()
        before = snapshot(sandbox)
        run = cli([args[0], sandbox / "source", *args[1:], "--out", out], cwd=sandbox / "cwd", timeout=600)
        check_run(run, sandbox, out, before)
        outputs = done_outputs(run, "wide.csv")
        if args[0] == "columns":
            assert read_rows(outputs[0]) == [[row[0], row[49999], row[99999]] for row in rows]
        else:
            check_classes(outputs, rows[1:], 99999)
