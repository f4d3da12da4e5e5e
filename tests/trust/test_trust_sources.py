"""Never a source, never overwritten, never partial: every function leaves the source files
byte-identical, writes only finished outputs into the output folder, overwrites nothing that was
there, and a cancelled run leaves nothing of the file it was writing."""
import os
import subprocess
import sys
import threading

import pytest

from trust_tool import (FUNCTIONS, NOT_INPUTS, check_run, cli, function_args, long_file_fixture, make_exports,
                        numbered_lines, read_rows, snapshot, write_numbered)


@pytest.fixture(scope="session")
def long_file(tmp_path_factory):
    return long_file_fixture(tmp_path_factory)


@pytest.fixture
def exports(tmp_path):
    source = tmp_path / "exports"
    inputs = make_exports(source)
    (tmp_path / "cwd").mkdir()
    return tmp_path, source, inputs


def data_rows(paths, entry):
    separator = entry.get("separator") or ","
    return sum(len(read_rows(path, entry["encoding"], "\t" if separator == "whitespace" else separator)) - 1
               for path in paths)


@pytest.mark.parametrize("where", ["source folder", "other folder"])
@pytest.mark.parametrize("function", sorted(FUNCTIONS))
def test_every_function_keeps_sources_and_writes_only_finished_outputs(exports, function, where):
    sandbox, source, inputs = exports
    out = source if where == "source folder" else sandbox / "out"
    out.mkdir(exist_ok=True)
    before = snapshot(sandbox)
    run = cli(function_args(function, source, "--out", out), cwd=sandbox / "cwd")
    report = check_run(run, sandbox, out, before)
    assert run.status == 0, run
    taken = {os.path.basename(entry["input"]) for entry in report["files"]}
    assert taken <= set(inputs) and not taken & set(NOT_INPUTS), run
    assert report["outputs"], run
    for entry in report["files"]:
        if entry["status"] == "done" and function in ("columns", "split", "classify", "delete-rows", "replace"):
            assert data_rows(entry["outputs"], entry) == entry["rows_out"], (entry, run)


@pytest.mark.parametrize("function", sorted(FUNCTIONS))
def test_a_second_run_overwrites_nothing_and_takes_no_outputs_as_inputs(exports, function):
    sandbox, source, _ = exports
    first = cli(function_args(function, source), cwd=sandbox / "cwd")
    assert first.status == 0, first
    before = snapshot(sandbox)
    second = cli(function_args(function, source), cwd=sandbox / "cwd")
    check_run(second, sandbox, source, before)
    assert second.status == 0, second
    processed = [entry for entry in second.report["files"] if entry["status"] != "skipped"]
    assert sorted(entry["input"] for entry in processed) == \
        sorted(entry["input"] for entry in first.report["files"]), second
    # the first run's outputs are each reported as passed over, never read
    passed_over = [entry["input"] for entry in second.report["files"] if entry["status"] == "skipped"]
    assert sorted(passed_over) == sorted(path for path in first.report["outputs"] if path.endswith(".csv")), second
    assert not set(second.report["outputs"]) & set(first.report["outputs"]), second


@pytest.mark.parametrize("function", sorted(FUNCTIONS))
def test_dry_run_writes_nothing(exports, function):
    sandbox, source, _ = exports
    before = snapshot(sandbox)
    run = cli(function_args(function, source, "--dry-run"), cwd=sandbox / "cwd")
    assert run.status == 0 and "Traceback" not in run.stderr, run
    assert snapshot(sandbox) == before, run


def hold_open(path, mode):
    """Another program holding `path` open (for writing, with `mode` "ab"), until killed."""
    holder = subprocess.Popen([sys.executable, "-c", "import sys, time\nf = open(sys.argv[1], %r)\n"
                               "print('open', flush=True)\ntime.sleep(600)" % mode, str(path)],
                              stdout=subprocess.PIPE)
    assert holder.stdout.readline() == b"open\n"
    return holder


def test_files_held_open_by_another_program_are_only_read_or_left_alone(exports):
    """On Linux opening is not exclusive: a source that another program has open for writing is
    still only read, and a file that holds an output's name (open elsewhere) is not clobbered."""
    sandbox, source, _ = exports
    first = cli(function_args("split", source, "--out", sandbox / "first"), cwd=sandbox / "cwd")
    assert first.status == 0, first
    out = sandbox / "out"
    out.mkdir()
    for path in first.report["outputs"]:
        (out / os.path.basename(path)).write_bytes(b"someone else's file\n")
    holders = [hold_open(source / "订单.csv", "ab"), hold_open(out / os.path.basename(first.report["outputs"][0]), "ab")]
    try:
        before = snapshot(sandbox)
        run = cli(function_args("split", source, "--out", out), cwd=sandbox / "cwd")
        check_run(run, sandbox, out, before)
    finally:
        for holder in holders:
            holder.kill()
            holder.wait()
    assert run.status == 0, run
    assert contents(run.report["outputs"]) == contents(first.report["outputs"]), run


def contents(paths):
    """The outputs' contents, whatever their names."""
    result = []
    for path in paths:
        with open(path, "rb") as handle:
            result.append(handle.read())
    return sorted(result)


def test_a_link_under_an_output_name_is_never_written_through(exports):
    """A symbolic link that holds an output's name, pointing at a file elsewhere, is left alone."""
    sandbox, source, _ = exports
    first = cli(function_args("split", source, "--out", sandbox / "first"), cwd=sandbox / "cwd")
    assert first.status == 0, first
    out, outside = sandbox / "out", sandbox / "outside"
    out.mkdir()
    outside.mkdir()
    for number, path in enumerate(first.report["outputs"]):
        (outside / str(number)).write_bytes(b"precious\n")
        os.symlink(str(outside / str(number)), str(out / os.path.basename(path)))
    (out / "dangling.csv").symlink_to(outside / "nothing-here")
    before = snapshot(sandbox)
    run = cli(function_args("split", source, "--out", out), cwd=sandbox / "cwd")
    check_run(run, sandbox, out, before)
    assert run.status == 0 and not (outside / "nothing-here").exists(), run
    assert all(not os.path.islink(path) for path in run.report["outputs"]), run


def test_cancel_keeps_finished_files_and_leaves_nothing_of_the_current_one(tmp_path, long_file):
    import dataprocess

    source = tmp_path / "source"
    source.mkdir()
    write_numbered(source / "a.csv", 1000)
    os.link(str(long_file), str(source / "b.csv"))
    write_numbered(source / "c.csv", 1000)
    out = tmp_path / "out"
    out.mkdir()
    cancel = threading.Event()

    def progress(event):
        if event.index == 2 and 0 < event.fraction < 1:
            cancel.set()

    before = snapshot(source)
    # One thread, so that the long file takes long enough to report progress while it is written.
    report = dataprocess.run("split", str(source), rows=100000, out=str(out), progress=progress, cancel=cancel,
                             threads=1)
    assert cancel.is_set(), "the second file reported no progress while it was written"
    assert report["ok"] is False and report["cancelled"] is True, report
    statuses = {os.path.basename(entry["input"]): entry["status"] for entry in report["files"]}
    assert (statuses["a.csv"], statuses["c.csv"]) == ("done", "skipped") and statuses["b.csv"] != "done", report
    (first,) = [entry["outputs"] for entry in report["files"] if entry["input"].endswith("a.csv")]
    assert [n for path in first for n in numbered_lines(path)] == list(range(1, 1001))
    finished = {os.path.basename(path) for path in report["outputs"] + [report["log"]]}
    assert set(os.listdir(str(out))) == finished, "the cancelled file left files behind"
    assert snapshot(source) == before
