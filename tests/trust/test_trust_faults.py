"""Faults injected under a run: a full output disk, a file-size limit, an output folder that is or
becomes read-only, a source truncated or deleted while it is read. Each fails that file clearly
(or, for a source changed under the reader, gives what the file then held), the other files go on,
and the report and exit status say so."""
import json
import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import textwrap

import pytest

from trust_tool import (check_run, cli, done_outputs, long_file_fixture, looks_temporary, numbered_lines,
                        snapshot, tmpfs, tool_env, unmount, write_numbered)

BIG_ROWS = 100000  # about 4.5 MB, larger than the output space below
SMALL_ROWS = 20


@pytest.fixture(scope="session")
def long_file(tmp_path_factory):
    return long_file_fixture(tmp_path_factory)


@pytest.fixture
def mixed_sizes(tmp_path):
    source = tmp_path / "source"
    source.mkdir()
    write_numbered(source / "big.csv", BIG_ROWS)
    write_numbered(source / "small1.csv", SMALL_ROWS)
    write_numbered(source / "small2.csv", SMALL_ROWS, first=SMALL_ROWS + 1)
    return tmp_path, source


def limit_file_size():
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)  # write() then fails with EFBIG instead of a kill
    resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 20, 1 << 20))


@pytest.mark.parametrize("fault", ["disk full", "file size limit"])
def test_no_room_for_one_output_fails_that_file_only(mixed_sizes, fault):
    sandbox, source = mixed_sizes
    out = sandbox / "out"
    with tmpfs(out, "2m" if fault == "disk full" else "64m"):
        before = snapshot(sandbox)
        run = cli(["split", source, "--rows", "1000000", "--out", out], cwd=sandbox,
                  preexec_fn=limit_file_size if fault == "file size limit" else None)
        check_run(run, sandbox, out, before)
        assert run.status == 1, run
        big = run.file("big.csv")
        assert big["status"] == "failed", run
        words = ("磁盘空间不足",) if fault == "disk full" else ("文件太大",)
        assert any(word in big["message"].lower() for word in words), big
        for name in ("small1.csv", "small2.csv"):
            (output,) = done_outputs(run, name)
            assert len(numbered_lines(output)) == run.file(name)["rows_out"] == SMALL_ROWS, run


def test_a_disk_full_from_the_start_fails_every_file_and_the_log_clearly(mixed_sizes):
    """No room even for the run's log: every file fails, the report says the log is missing, and
    no temporary file is left (there is room for empty ones)."""
    sandbox, source = mixed_sizes
    out = sandbox / "out"
    with tmpfs(out, "1m"):
        filler = os.open(str(out / "filler"), os.O_WRONLY | os.O_CREAT)
        try:
            while os.write(filler, b"\0" * 4096):
                pass
        except OSError:
            pass
        finally:
            os.close(filler)
        before = snapshot(sandbox)
        run = cli(["split", source, "--rows", "1000000", "--out", out], cwd=sandbox)
        check_run(run, sandbox, out, before)
        assert run.status == 1 and run.report["ok"] is False, run
        assert all(entry["status"] == "failed" for entry in run.report["files"]), run
        assert run.report["log"] is None and "日志" in run.stderr, run


def test_a_read_only_output_folder_fails_clearly_and_writes_nothing(mixed_sizes):
    sandbox, source = mixed_sizes
    out = sandbox / "out"
    with tmpfs(out, "8m"):
        subprocess.run(["mount", "-o", "remount,ro", str(out)], check=True)
        before = snapshot(sandbox)
        run = cli(["columns", source, "--names", "id,name", "--out", out], cwd=sandbox)
        assert run.status in (1, 2) and "Traceback" not in run.stderr, run
        if run.status == 1:
            check_run(run, sandbox, out, before)
            assert all(entry["status"] == "failed" for entry in run.report["files"]), run
        else:
            assert "--out" in run.stderr or str(out) in run.stderr, run
        assert snapshot(sandbox) == before


def test_an_output_folder_that_becomes_read_only_fails_the_files_after_it(tmp_path):
    """Between the first file and the second, a read-only file system is mounted over the output
    folder (as when a share drops to read-only): the first file's outputs stay complete, the others
    fail, and whatever the run could not clean up under the cover is clearly temporary."""
    import dataprocess

    source = tmp_path / "source"
    source.mkdir()
    for number, name in enumerate(("a.csv", "b.csv", "c.csv")):
        write_numbered(source / name, 200000, first=number * 200000 + 1)
    out = tmp_path / "out"
    out.mkdir()
    with tmpfs(tmp_path / "probe", "64k"):
        pass  # skips the test where nothing can be mounted
    covered = []

    def progress(event):
        if event.index >= 2 and not covered:
            subprocess.run(["mount", "-t", "tmpfs", "-o", "ro,size=64k", "tmpfs", str(out)], check=True)
            covered.append(event.index)

    try:
        report = dataprocess.run("columns", str(source), names="id,name", out=str(out), progress=progress)
    finally:
        if covered:
            unmount(out)
    if not covered:
        pytest.fail("the run reported no progress on its second file")
    assert report["ok"] is False, report
    statuses = [entry["status"] for entry in report["files"]]
    assert statuses.count("done") >= 1 and "failed" in statuses, report
    for entry in report["files"]:
        if entry["status"] == "done":
            for path in entry["outputs"]:
                assert len(numbered_lines(path, selected=True)) == entry["rows_out"], entry
        else:
            assert entry["message"].strip() and not entry["outputs"], entry
    finished = {os.path.basename(path) for path in report["outputs"]}
    for name in os.listdir(str(out)):
        assert name in finished or looks_temporary(name) or name == os.path.basename(report.get("log") or ""), \
            ("an unfinished output under a final name", name)


def test_an_output_folder_removed_during_the_run_fails_the_files_after_it(tmp_path):
    """The output folder is deleted after the first file (a drive pulled out, a share gone): the
    run goes on to the end and reports the other files and its log as failed, without raising."""
    import dataprocess

    source = tmp_path / "source"
    source.mkdir()
    for number, name in enumerate(("a.csv", "b.csv", "c.csv")):
        write_numbered(source / name, 2000, first=number * 2000 + 1)
    out = tmp_path / "out"
    out.mkdir()

    def progress(event):
        if event.index >= 2 and out.exists():
            # Moved away in one step: removing it file by file races the run's own writing into it.
            os.rename(str(out), str(tmp_path / "gone"))

    report = dataprocess.run("columns", str(source), names="id,name", out=str(out), progress=progress)
    statuses = {os.path.basename(entry["input"]): entry["status"] for entry in report["files"]}
    assert statuses == {"a.csv": "done", "b.csv": "failed", "c.csv": "failed"}, report
    assert report["ok"] is False and report["log"] is None and "日志" in report["error"], report


def changed_while_read(path, change):
    if change == "truncated to half":
        os.truncate(str(path), os.path.getsize(str(path)) // 2 + 7)  # mid-record
    elif change == "truncated to nothing":
        os.truncate(str(path), 0)
    else:
        os.unlink(str(path))


@pytest.mark.parametrize("change", ["truncated to half", "truncated to nothing", "deleted"])
def test_a_source_changed_while_it_is_read_fails_or_gives_what_the_file_held(tmp_path, long_file, change):
    """Never garbage reported as done: either the file fails with a clear message, or its output
    is exactly what a run gives on the file as it was before, or as it is after the change."""
    import dataprocess

    source = tmp_path / "source"
    source.mkdir()
    path = source / "big.csv"
    shutil.copy(str(long_file), str(path))
    write_numbered(source / "other.csv", SMALL_ROWS)
    changed = []

    def progress(event):
        if event.name == "big.csv" and 0 < event.fraction < 1 and not changed:
            changed_while_read(path, change)
            changed.append(event.fraction)

    out = tmp_path / "out"
    out.mkdir()
    # One thread reads the file slowly enough for the change to fall while it is read.
    report = dataprocess.run("columns", str(source), names="id,name", out=str(out), progress=progress, threads=1)
    assert changed, "no progress was reported while big.csv was read"
    entries = {os.path.basename(entry["input"]): entry for entry in report["files"]}
    assert entries["other.csv"]["status"] == "done", report
    big = entries["big.csv"]
    if big["status"] == "failed":
        assert big["message"].strip() and not big["outputs"], big
        assert report["ok"] is False
        return
    assert big["status"] == "done", big
    (output,) = big["outputs"]
    with open(output, "rb") as handle:
        produced = handle.read()
    original = tmp_path / "original"
    original.mkdir()
    os.link(str(long_file), str(original / "big.csv"))
    candidates = [original]
    if change != "deleted":
        after = tmp_path / "after"
        after.mkdir()
        shutil.copy(str(path), str(after / "big.csv"))
        candidates.append(after)
    expected = []
    for number, folder in enumerate(candidates):
        fresh = dataprocess.run("columns", str(folder), names="id,name", out=str(tmp_path / ("fresh%d" % number)))
        with open(fresh["outputs"][0], "rb") as handle:
            expected.append((handle.read(), fresh["files"][0]["rows_out"]))
    assert (produced, big["rows_out"]) in expected, (
        "output of a changed source matches neither its content before nor after", big, len(produced))


# Runs a function with the address space capped a little above what the interpreter uses once the
# package is loaded; prints the report. Arguments: the function, the folder, the output folder and
# the options as JSON.
IN_LITTLE_MEMORY = textwrap.dedent("""
    import json, resource, sys
    import dataprocess, dataprocess.jobs
    with open("/proc/self/status") as status:
        used = next(int(line.split()[1]) << 10 for line in status if line.startswith("VmSize:"))
    resource.setrlimit(resource.RLIMIT_AS, (used + (64 << 20), resource.RLIM_INFINITY))
    report = dataprocess.run(sys.argv[1], sys.argv[2], out=sys.argv[3], **json.loads(sys.argv[4]))
    print(json.dumps(report))
""")
NEEDS_FAILING_ALLOCATIONS = pytest.mark.skipif(
    "libasan" in os.environ.get("LD_PRELOAD", ""),
    reason="AddressSanitizer reserves its memory up front and aborts when an allocation fails")


def run_in_little_memory(function, source, out, **options):
    finished = subprocess.run([sys.executable, "-c", IN_LITTLE_MEMORY, function, str(source), str(out), json.dumps(options)],
                              env=tool_env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    assert finished.returncode == 0, finished.stderr.decode("utf-8", "replace")[-3000:]
    return json.loads(finished.stdout)


@NEEDS_FAILING_ALLOCATIONS
def test_running_out_of_memory_holding_a_joins_table_2_says_so_and_how_much(tmp_path):
    source, out = tmp_path / "source", tmp_path / "out"
    source.mkdir()
    (source / "订单_表1.csv").write_bytes(b"k,v\n1,x\n")
    # 80 MB, held as written: more than the cap leaves. On one thread, so that the table rather
    # than the threads' stacks meets the cap.
    (source / "客户_表2.csv").write_bytes(b"k" + b"," * 999 + b"\n" + (b"1" + b"," * 999 + b"\n") * 80000)
    report = run_in_little_memory("join", source, out, keys="k", keep="table1", threads=1)
    (entry,) = report["files"]
    assert entry["status"] == "failed" and not entry["outputs"] and report["ok"] is False, report
    assert re.fullmatch(r"「客户_表2\.csv」第 \d+ 行：内存不足：匹配合并要把表2的全部行放在内存中，"
                        r"放入 \d+ 行（占用约 [\d.]+ MB）时内存用尽；.+", entry["message"]), entry["message"]
    assert [name for name in os.listdir(str(out)) if not name.startswith("dataprocess-log_")] == []


LONG_TABLE = b"k,v\n" + b"".join(b"%d,\xe4\xb8\xad\n" % i for i in range(300000))


# A file read on threads, and a join's table 2 keyed in ranges on threads (a range a thread, more
# ranges than the cap leaves stacks for).
@NEEDS_FAILING_ALLOCATIONS
@pytest.mark.parametrize("function, files, options, failing", [
    ("columns", {"订单.csv": LONG_TABLE}, dict(names="v"), "订单.csv"),
    ("join", {"订单_表1.csv": b"k,w\n7,x\n", "客户_表2.csv": LONG_TABLE}, dict(keys="k", keep="table1"), "客户_表2.csv"),
    ("columns", {"订单.xlsx": LONG_TABLE}, dict(names="v", type="xlsx"), "订单.xlsx"),   # a sheet's pieces
])
def test_threads_the_address_space_cannot_hold_end_in_a_memory_failure_or_in_fewer_threads(
        tmp_path, function, files, options, failing):
    import dataprocess
    source = tmp_path / "source"
    source.mkdir()
    for name, data in files.items():
        if name.endswith(".xlsx"):   # the rows as a sheet, written by the tool
            rows = tmp_path / "rows"
            rows.mkdir()
            (rows / "订单.csv").write_bytes(data)
            written = dataprocess.run("columns", str(rows), names="k,v", xlsx=True, out=str(tmp_path / "sheet"))
            os.replace(written["files"][0]["outputs"][0], str(source / name))
        else:
            (source / name).write_bytes(data)
    report = run_in_little_memory(function, source, tmp_path / "capped", threads=200, **options)
    (entry,) = report["files"]
    if report["ok"]:
        expected = dataprocess.run(function, str(source), out=str(tmp_path / "free"), threads=1, **options)
        with open(entry["outputs"][0], "rb") as capped, open(expected["files"][0]["outputs"][0], "rb") as free:
            assert capped.read() == free.read()
    else:
        assert re.fullmatch(r"「%s」第 \d+ 行：内存不足：.+" % re.escape(failing), entry["message"]), entry["message"]
