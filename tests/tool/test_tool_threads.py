"""Several files at once (`threads`): the outputs, their names, the report and the log are those of a
run of one file at a time; a cancel leaves no partial output; the option is refused when bad."""
import os
import shutil
import subprocess
import sys
import threading
import time

import pytest

import dataprocess
from dataprocess import formats
from dataprocess.jobs import files
from dataprocess.jobs.log import COMMAND_LABEL
from dataprocess.settings import SettingsError

from tool_helpers import cli, environment, folder_of  # noqa: F401

ENCODINGS = ("utf-8", "gbk", "utf-8-sig", "gb18030")


def mixed_folder(folder_of, count=12, rows=1500):
    """Files in every encoding, each with its own rows; one in the middle has a NUL byte half-way
    (its failure, after outputs were opened, is its own), and one is long enough to make many parts
    and classes."""
    contents = {}
    for number in range(count):
        lines = rows * 8 if number == 3 else rows
        body = "".join('%07d,"名称%d,甲",%s\n' % (n, n, "类%d" % (n % (40 if number == 3 else 5)) if n % 9 else "")
                       for n in range(number * 100000, number * 100000 + lines))
        data = ("编号,名称,类\n" + body).encode(ENCODINGS[number % len(ENCODINGS)])
        if number == count // 2:
            data = data[:len(data) // 2] + b"\0" + data[len(data) // 2:]
        contents["文件%02d.csv" % number] = data
    return folder_of(contents)


FUNCTIONS = [
    ("columns", {"names": "名称,编号"}),
    ("split", {"rows": 100}),
    ("classify", {"column": "类", "auto": True, "yes": True}),
    ("replace", {"find": "类1", "with_": "第一类"}),
    ("replace", {"find": r"(\d{3})(\d{4})", "with_": r"\2-\1", "regex": True, "column": "编号"}),
    ("delete-rows", {"column": "类", "value": "类2"}),
    ("header", {"names": "甲,乙,丙"}),
]


def outcome(report, out):
    """What must not depend on the threads: every output's name and bytes, the report without its
    paths' folder, and the log without its start time."""
    outputs = {}
    for path in report["outputs"]:
        with open(path, "rb") as stream:
            outputs[os.path.basename(path)] = stream.read()
    entries = [dict(entry, outputs=[os.path.basename(path) for path in entry["outputs"]]) for entry in report["files"]]
    with open(report["log"], encoding="utf-8-sig") as stream:
        lines = stream.read().split(COMMAND_LABEL)[0].splitlines()
    leftovers = sorted(name for name in os.listdir(out) if files.PARTIAL_MARK in name)
    summary = {key: value for key, value in report.items() if key not in ("files", "outputs", "log")}
    return outputs, entries, lines[1:], summary, leftovers


@pytest.mark.parametrize("function, options", FUNCTIONS)
def test_several_files_at_once_give_exactly_what_one_at_a_time_gives(folder_of, tmp_path, monkeypatch, function,
                                                                      options):
    source = mixed_folder(folder_of)
    workers = set()
    open_sink = formats.open_sink

    def recording_open_sink(*args, **kwargs):
        workers.add(threading.current_thread().name)
        return open_sink(*args, **kwargs)

    monkeypatch.setattr(formats, "open_sink", recording_open_sink)
    found = {}
    for threads in (1, 4):
        out = str(tmp_path / ("out%d" % threads))
        workers.clear()
        report = dataprocess.run(function, source, out=out, threads=threads, **options)
        found[threads] = outcome(report, out)
        # The pool starts a thread only where none is idle: on a busy machine a worker may be done
        # before the last file is handed out, and fewer than four take them all.
        assert len(workers) == 1 if threads == 1 else 2 <= len(workers) <= 4, workers
    one, four = found[1], found[4]
    assert list(one[0]) == list(four[0])  # the same names in the same order
    assert one == four
    statuses = [entry["status"] for entry in one[1]]
    assert statuses.count("failed") == 1 and statuses[len(statuses) // 2] == "failed", one[1]
    if function in ("split", "classify"):
        assert len(one[1][3]["outputs"]) == {"split": 120, "classify": 41}[function]  # 40 values and the empty one


def test_names_taken_by_earlier_files_number_the_later_ones_in_the_folders_order(folder_of, tmp_path):
    """Stems that differ only in case share an output name: (2), (3)... go in the folder's order."""
    body = "编号,名称\n" + "".join("%05d,名%d\n" % (n, n) for n in range(3000))
    source = folder_of({"a.csv": body.encode(), "A.CSV": body.encode("gbk"), "b.csv": body.encode()})
    found = {}
    for threads in (1, 3):
        out = str(tmp_path / ("out%d" % threads))
        found[threads] = outcome(dataprocess.run("columns", source, out=out, names="名称", threads=threads), out)
    assert found[1] == found[3]
    assert list(found[1][0]) == ["A_列筛选.csv", "a_列筛选 (2).csv", "b_列筛选.csv"]


def test_a_cancel_during_several_files_leaves_no_partial_output(folder_of, tmp_path, monkeypatch):
    body = "".join("%07d,名称%d,%d\n" % (n, n, n % 13) for n in range(20000))
    source = folder_of({"文件%02d.csv" % k: ("编号,名称,类\n" + body).encode("gbk") for k in range(8)})
    out = str(tmp_path / "out")
    open_sink = formats.open_sink

    def slow_open_sink(*args, **kwargs):  # a slow drive: every file is still in flight when cancelled
        time.sleep(0.02)
        return open_sink(*args, **kwargs)

    monkeypatch.setattr(formats, "open_sink", slow_open_sink)
    cancel, set_at, in_flight = threading.Event(), [], set()

    def progress(event):
        if 0 < event.fraction < 0.5 and not set_at:
            in_flight.update(name.split("_")[0] for name in os.listdir(out) if files.PARTIAL_MARK in name)
            set_at.append(time.monotonic())
            cancel.set()

    report = dataprocess.run("split", source, out=out, rows=100, threads=4, progress=progress, cancel=cancel)
    assert set_at and time.monotonic() - set_at[0] < 3.0
    assert len(in_flight) >= 2, in_flight
    assert report["cancelled"] and not report["ok"]
    assert {entry["status"] for entry in report["files"]} == {"skipped"}, report["files"]
    assert os.listdir(out) == [os.path.basename(report["log"])] and report["outputs"] == []


def test_a_file_that_may_open_more_files_than_the_share_of_each_runs_alone(folder_of, tmp_path, monkeypatch):
    """Files at once × outputs each never exceeds the open-file budget: with a budget of 50 and
    files of 40 classes each, one file runs at a time."""
    from dataprocess import jobs

    monkeypatch.setattr(jobs.runner, "open_files_budget", lambda: 50)
    body = "".join("%05d,类%d\n" % (n, n % 40) for n in range(4000))
    source = folder_of({"文件%d.csv" % k: ("编号,类\n" + body).encode() for k in range(4)})
    running, most = [0], [0]
    run_core = jobs.runner.operations._core.run

    def counting_run(plan, progress):
        running[0] += 1
        most[0] = max(most[0], running[0])
        try:
            time.sleep(0.05)  # long enough for the other threads to try to begin theirs
            return run_core(plan, progress)
        finally:
            running[0] -= 1

    monkeypatch.setattr(jobs.runner.operations._core, "run", counting_run)
    report = dataprocess.run("classify", source, out=str(tmp_path / "out"), column="类", values=",".join(
        "类%d" % n for n in range(40)), threads=4)
    assert report["ok"] and len(report["outputs"]) == 160
    assert most[0] == 1
    report = dataprocess.run("classify", source, out=str(tmp_path / "out2"), column="类", values="类1,类2", threads=4)
    assert report["ok"] and most[0] > 1


@pytest.mark.parametrize("value", [0, "0", "abc", -2, 1.5, True])
def test_a_bad_threads_value_is_refused_naming_the_option(folder_of, value):
    source = folder_of({"a.csv": b"a\n1\n"})
    with pytest.raises(SettingsError) as error:
        dataprocess.run("columns", source, names="a", threads=value)
    assert error.value.option == "threads" and "--threads" in str(error.value)


@pytest.mark.parametrize("value", ["0", "abc"])
def test_the_command_line_refuses_a_bad_threads_value(folder_of, value):
    source = folder_of({"a.csv": b"a\n1\n"})
    result = cli("columns", source, "--names", "a", "--threads", value)
    assert result.returncode == 2 and "--threads" in result.stderr, result.stderr
    assert sorted(os.listdir(source)) == ["a.csv"]


def test_the_threads_default_to_the_cpus_the_process_may_use_and_stay_out_of_the_logged_command(folder_of):
    from dataprocess import settings

    source = folder_of({"a.csv": b"a\n1\n"})
    built = settings.build("columns", source, names="a")
    assert built.threads == (len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count())
    assert settings.build("columns", source, names="a", threads="3").threads == 3
    assert "--threads" not in settings.command_line("columns", source, {"names": "a", "threads": 3})


def test_questions_of_files_in_flight_come_one_at_a_time_and_each_answer_is_its_files(folder_of, tmp_path):
    body = "".join("%05d,名%d\n" % (n, n) for n in range(1001))
    source = folder_of({"f%d.csv" % k: ("编号,名称\n" + body).encode() for k in (1, 2, 3)})
    asking, most, asked = [0], [0], []

    def confirm(question):
        asking[0] += 1
        most[0] = max(most[0], asking[0])
        time.sleep(0.05)
        asking[0] -= 1
        asked.append(question)
        return "f2" not in question

    report = dataprocess.run("split", source, out=str(tmp_path / "out"), rows=1, threads=3, confirm=confirm)
    assert most[0] == 1 and len(asked) == 3
    assert [(entry["status"], len(entry["outputs"])) for entry in report["files"]] == [
        ("done", 1001), ("failed", 0), ("done", 1001)]
    assert "f2.csv" in report["files"][1]["message"] and "--yes" in report["files"][1]["message"]


@pytest.mark.parametrize("function, options, files_in_folder, threads, core_threads", [
    ("columns", {"names": "编号"}, 1, 4, 4),     # one file: every thread goes to its core
    ("columns", {"names": "编号"}, 2, 4, 2),     # two at once share them
    ("columns", {"names": "编号"}, 8, 4, 1),     # as many files at once as threads: one each
    ("columns", {"names": "编号"}, 3, 1, 1),
    ("merge", {}, 3, 4, 4),                      # one unit of work for the whole folder
])
def test_the_threads_a_file_is_not_worked_beside_others_with_go_to_its_core(
        folder_of, tmp_path, monkeypatch, function, options, files_in_folder, threads, core_threads):
    from dataprocess import jobs

    source = folder_of({"f%d.csv" % k: "编号,名称\n1,甲\n".encode() for k in range(files_in_folder)})
    given = []
    run_core = jobs.runner.operations._core.run

    def recording_run(plan, progress):
        given.append(plan["threads"])
        return run_core(plan, progress)

    monkeypatch.setattr(jobs.runner.operations._core, "run", recording_run)
    report = dataprocess.run(function, source, out=str(tmp_path / "out"), threads=threads, **options)
    assert report["ok"], report
    assert set(given) == {core_threads}


def big_table(rows=150000):
    """Several of the core's pieces long, with quoted line breaks and separators inside cells and
    multi-byte characters, so that pieces are cut inside every kind of record."""
    return "编号,名称,类\n" + "".join(
        '%07d,"名称%d,\n第二行",类%d\n' % (n, n, n % 7) if n % 5 == 0 else "%07d,名称%d,类%d\n" % (n, n, n % 7)
        for n in range(rows))


def outcome_on(threads, source, tmp_path, function, options):
    out = str(tmp_path / ("out%d" % threads))
    return outcome(dataprocess.run(function, source, out=out, threads=threads, **dict(options, yes=True)), out)


@pytest.mark.parametrize("encoding", ["utf-8", "gbk"])
@pytest.mark.parametrize("function, options", FUNCTIONS)
def test_one_large_file_on_several_threads_gives_what_one_thread_gives(folder_of, tmp_path, encoding, function,
                                                                       options):
    source = folder_of({"大文件.csv": big_table().encode(encoding)})
    found = {threads: outcome_on(threads, source, tmp_path, function, options) for threads in (1, 4)}
    assert found[1] == found[4]
    assert found[1][1][0]["status"] == "done", found[1][1]


@pytest.mark.parametrize("encoding", ["utf-8", "gbk"])
@pytest.mark.parametrize("function, options", [
    ("merge", {}),
    ("join", {"keys": "编号", "keep": "both"}),
    ("join", {"keys": "类", "keep": "table1"}),   # keys repeated in 表2: each 表1 row meets several
])
def test_two_large_files_merged_or_joined_on_several_threads_give_what_one_thread_gives(
        folder_of, tmp_path, encoding, function, options):
    table_2 = "编号,类,备注\n" + "".join('%07d,类%d,"备\n注%d"\n' % (n, n % 3, n) for n in range(0, 150000, 7))
    source = folder_of({"甲.csv": big_table().encode(encoding), "乙.csv": table_2.encode(encoding)})
    found = {threads: outcome_on(threads, source, tmp_path, function, options) for threads in (1, 4)}
    assert found[1] == found[4]
    assert all(entry["status"] == "done" for entry in found[1][1]), found[1][1]


def threads_started(tmp_path, source, threads):
    """The threads a command-line run of `source` starts, counted by strace."""
    trace, out = str(tmp_path / "trace"), str(tmp_path / ("out%s" % threads))
    subprocess.run(["strace", "-f", "-qq", "-e", "trace=clone,clone3", "-o", trace, sys.executable, "-m",
                    "dataprocess", "columns", source, "--names", "编号", "--out", out, "--yes", "--quiet",
                    "--threads", str(threads)], env=environment(), check=True, timeout=120)
    with open(trace) as f:
        return sum(1 for line in f if "clone" in line and "= -1" not in line)


# A file of several MB is checked and read in blocks that several threads may share; one thread asked
# for means none of them: as many threads start as for a file of one row.
@pytest.mark.skipif(not shutil.which("strace"), reason="counting the threads takes strace")
@pytest.mark.parametrize("encoding", ["utf-8", "gbk"])
def test_one_thread_asked_for_checks_and_reads_a_large_file_on_no_other(tmp_path, encoding):
    body = "".join("%07d,名称%d,甲乙丙丁\n" % (n, n) for n in range(240000))
    large, small = tmp_path / "大", tmp_path / "小"
    for folder, text in ((large, body), (small, "1,名,注\n")):
        folder.mkdir()
        (folder / "表.csv").write_bytes(("编号,名称,备注\n" + text).encode(encoding))
    large, small = str(large), str(small)
    assert threads_started(tmp_path, large, 1) == threads_started(tmp_path, small, 1)
    if len(os.sched_getaffinity(0)) > 1:   # and the count sees them where they may start
        assert threads_started(tmp_path, large, 2) > threads_started(tmp_path, small, 2)
