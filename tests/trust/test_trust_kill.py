"""A run killed with SIGKILL in the middle leaves no half-written file under a final name, only
clearly named temporary files, which the next run removes or ignores; Ctrl-C (SIGINT), SIGTERM
and the terminal closing (SIGHUP) cancel cleanly and leave no temporary file at all."""
import os
import shutil
import signal
import time

import pytest

from trust_tool import check_run, cli, looks_temporary, snapshot, start_cli, write_numbered

ROWS = 1000000  # about 45 MB a file: long enough to be caught while writing

COMMANDS = {
    "columns": ["columns", "--names", "id,name"],
    "split": ["split", "--rows", "150000"],
}


@pytest.fixture(scope="module")
def big_source(tmp_path_factory):
    """Two generated files (read-only for every test: the tool never writes a source) and a
    clean run of each command on them, the reference for what a finished output holds."""
    base = tmp_path_factory.mktemp("kill")
    source = base / "source"
    source.mkdir()
    write_numbered(source / "a.csv", ROWS)
    write_numbered(source / "b.csv", ROWS, first=ROWS + 1)
    references = {}
    for key, (function, *options) in COMMANDS.items():
        out = base / ("reference-" + key)
        out.mkdir()
        started = time.monotonic()
        run = cli([function, source, *options, "--out", out], cwd=base)
        assert run.status == 0, run
        references[key] = (run, time.monotonic() - started)
    return source, references


def contents_by_name(paths):
    result = {}
    for path in paths:
        with open(path, "rb") as handle:
            result[os.path.basename(path)] = handle.read()
    return result


def sizes(folder, known):
    """The sizes of the files in `folder` not named in `known` (files may vanish meanwhile)."""
    for entry in os.scandir(str(folder)):
        if entry.name not in known:
            try:
                yield entry.stat().st_size
            except FileNotFoundError:
                pass


def interrupt(process, out, known, sig, when):
    """Sends `sig` to the run once `when` is reached: "writing" (a new file has appeared in the
    output folder and holds data) or a number of seconds."""
    started = time.monotonic()
    while process.poll() is None:
        if isinstance(when, float):
            if time.monotonic() - started >= when:
                break
        else:
            if any(size > 0 for size in sizes(out, known)):
                break
        time.sleep(0.0005)
    process.send_signal(sig)
    try:
        stdout, stderr = process.communicate(timeout=60)
    except Exception:
        process.kill()
        raise
    return process.returncode, stdout, stderr


def check_leftovers(out, known, reference, log_suffix):
    """Every file the interrupted run left under a final name is complete (identical to the
    reference's output of that name); anything else is clearly temporary (or a log)."""
    expected = contents_by_name(reference.report["outputs"])
    temporary = []
    for name in sorted(set(os.listdir(str(out))) - known):
        with open(os.path.join(str(out), name), "rb") as handle:
            data = handle.read()
        if name in expected:
            assert data == expected[name], ("a half-written output under its final name", name, len(data))
        elif looks_temporary(name):
            temporary.append(name)
        else:
            assert log_suffix and name.endswith(log_suffix), ("an unfinished file under a final-looking name", name)
    return temporary


@pytest.mark.parametrize("when", ["writing", 0.5])
@pytest.mark.parametrize("key", sorted(COMMANDS))
def test_kill_9_leaves_only_finished_or_clearly_temporary_files_which_the_next_run_handles(
        big_source, tmp_path, key, when):
    source, references = big_source
    reference, seconds = references[key]
    function, *options = COMMANDS[key]
    out = tmp_path / "out"
    out.mkdir()
    args = [function, source, *options, "--out", out]
    before = snapshot(source)
    process = start_cli(args, cwd=tmp_path)
    interrupt(process, out, set(), signal.SIGKILL, when if when == "writing" else seconds * when)
    assert snapshot(source) == before
    log_suffix = os.path.splitext(reference.report["log"])[1] if reference.report.get("log") else None
    left = check_leftovers(out, set(), reference, log_suffix)

    # The next run finishes, whatever the killed one left: complete outputs, leftovers removed
    # or still clearly temporary, never taken for inputs.
    before = snapshot(tmp_path)
    again = cli(args, cwd=tmp_path)
    check_run(again, tmp_path, out, before, removable=looks_temporary)
    assert again.status == 0, again
    assert sorted(contents_by_name(again.report["outputs"]).values()) == \
        sorted(contents_by_name(reference.report["outputs"]).values()), again
    remaining = set(os.listdir(str(out)))
    assert all(looks_temporary(name) for name in set(left) & remaining)


def test_kill_9_in_the_source_folder_leaves_nothing_the_next_run_takes_for_an_input(big_source, tmp_path):
    source, references = big_source
    reference, _ = references["split"]
    folder = tmp_path / "folder"
    shutil.copytree(str(source), str(folder))
    known = set(os.listdir(str(folder)))
    args = ["split", folder, *COMMANDS["split"][1:]]
    process = start_cli(args, cwd=tmp_path)
    interrupt(process, folder, known, signal.SIGKILL, "writing")
    log_suffix = os.path.splitext(reference.report["log"])[1] if reference.report.get("log") else None
    left = check_leftovers(folder, known, reference, log_suffix)
    again = cli(args, cwd=tmp_path)
    assert again.status == 0, again
    taken = {os.path.basename(entry["input"]) for entry in again.report["files"]}
    assert not taken & set(left), ("a temporary file of the killed run was taken for an input", again)
    assert {"a.csv", "b.csv"} <= taken, again


@pytest.mark.parametrize("sig", [signal.SIGINT, signal.SIGTERM, signal.SIGHUP], ids=["Ctrl-C", "SIGTERM", "terminal-closed"])
@pytest.mark.parametrize("key", sorted(COMMANDS))
def test_ctrl_c_or_a_polite_kill_cancels_cleanly(big_source, tmp_path, key, sig):
    source, references = big_source
    reference, _ = references[key]
    function, *options = COMMANDS[key]
    out = tmp_path / "out"
    out.mkdir()
    process = start_cli([function, source, *options, "--out", out], cwd=tmp_path)
    status, stdout, stderr = interrupt(process, out, set(), sig, "writing")
    assert status in (1, 130), (status, stderr[-3000:])
    assert b"Traceback" not in stderr, stderr[-3000:]
    log_suffix = os.path.splitext(reference.report["log"])[1] if reference.report.get("log") else None
    left = check_leftovers(out, set(), reference, log_suffix)
    assert not left, ("the cancelled run left temporary files", left)
    if stdout.strip():
        import json

        report = json.loads(stdout)
        assert report["ok"] is False, report
        assert report["log"] and os.path.isfile(report["log"]), report
