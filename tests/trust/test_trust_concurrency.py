"""Two runs on the same folder at once: each gives correct, complete outputs under names of its own
(never two writers on one name), and neither takes the other's files for inputs."""
import os
import threading

import pytest

from trust_tool import CITIES, CliRun, numbered_lines, snapshot, start_cli, write_numbered

FILES = {"a.csv": 1, "b.csv": 100001, "c.csv": 200001}
ROWS = 60000

COMMANDS = {
    "split": ["split", "--rows", "5000"],
    "classify": ["classify", "--column", "city", "--auto"],
}


@pytest.fixture
def folder(tmp_path):
    source = tmp_path / "source"
    source.mkdir()
    for name, first in FILES.items():
        write_numbered(source / name, ROWS, first=first)
    return tmp_path, source


def check_complete(report, key):
    """Every input's rows, each exactly once, in its outputs; each classify output one city. The
    other run's outputs, when it wrote into the source folder first, are passed over."""
    assert report["ok"] is True, report
    processed = [entry for entry in report["files"] if entry["status"] != "skipped"]
    inputs = sorted(os.path.basename(entry["input"]) for entry in processed)
    assert inputs == sorted(FILES), ("inputs other than the sources", inputs)
    for entry in processed:
        first = FILES[os.path.basename(entry["input"])]
        numbers = []
        for path in entry["outputs"]:
            part = numbered_lines(path)
            if key == "classify":
                assert len({CITIES[n % 4] for n in part}) == 1, path
            numbers += part
        assert sorted(numbers) == list(range(first, first + ROWS)), entry["input"]


def finish(process, args):
    stdout, stderr = process.communicate(timeout=300)
    return CliRun(args, process.returncode, stdout.decode("utf-8"), stderr.decode("utf-8", "replace"))


@pytest.mark.parametrize("where", ["other folder", "source folder"])
@pytest.mark.parametrize("key", sorted(COMMANDS))
def test_two_command_line_runs_at_once(folder, key, where):
    sandbox, source = folder
    out = source if where == "source folder" else sandbox / "out"
    out.mkdir(exist_ok=True)
    before = set(os.listdir(str(out)))
    hashes = snapshot(source)
    args = [*COMMANDS[key][:1], source, *COMMANDS[key][1:], "--out", out]
    processes = [start_cli(args, cwd=sandbox) for _ in range(2)]
    runs = [finish(process, args) for process in processes]
    for run in runs:
        assert run.status == 0 and run.report is not None, run
        check_complete(run.report, key)
    first, second = (set(run.report["outputs"]) for run in runs)
    assert not first & second, ("two runs wrote the same output", sorted(first & second))
    for run, other in ((runs[0], second), (runs[1], first)):
        passed_over = {entry["input"] for entry in run.report["files"] if entry["status"] == "skipped"}
        assert passed_over <= other, ("passed over what the other run did not write", sorted(passed_over - other))
    logs = {run.report["log"] for run in runs if run.report.get("log")}
    assert set(os.listdir(str(out))) == before | {os.path.basename(path) for path in first | second | logs}
    assert {path: digest for path, digest in snapshot(source).items() if path in hashes} == hashes


def test_two_library_runs_at_once_in_threads(folder):
    import dataprocess

    sandbox, source = folder
    out = sandbox / "out"
    out.mkdir()
    reports, errors = [], []
    start = threading.Barrier(2)

    def work():
        try:
            start.wait()
            reports.append(dataprocess.run("split", str(source), rows=5000, out=str(out)))
        except BaseException as error:  # reported below, in the test's thread
            errors.append(error)

    threads = [threading.Thread(target=work) for _ in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(300)
    assert not errors and len(reports) == 2, errors
    for report in reports:
        check_complete(report, "split")
    assert not set(reports[0]["outputs"]) & set(reports[1]["outputs"])


def test_a_run_waits_for_another_writing_into_its_folder_and_can_be_cancelled_meanwhile(folder):
    """While another program's run holds the output folder, a run writes nothing there; it goes on
    once the folder is free, or stops with everything skipped when cancelled meanwhile."""
    fcntl = pytest.importorskip("fcntl")
    import dataprocess

    sandbox, source = folder
    out = sandbox / "out"
    out.mkdir()
    for cancel_first in (True, False):
        holder = os.open(str(out), os.O_RDONLY)
        fcntl.flock(holder, fcntl.LOCK_EX)
        cancel, reports = threading.Event(), []
        worker = threading.Thread(target=lambda: reports.append(
            dataprocess.run("split", str(source), rows=5000, out=str(out), cancel=cancel)))
        worker.start()
        worker.join(0.5)
        assert worker.is_alive() and os.listdir(str(out)) == [], "wrote while the folder was held"
        if cancel_first:
            cancel.set()
        os.close(holder)
        worker.join(60)
        (report,) = reports
        if cancel_first:
            assert report["cancelled"] and {entry["status"] for entry in report["files"]} == {"skipped"}, report
            assert os.listdir(str(out)) == [os.path.basename(report["log"])]
            os.unlink(report["log"])
        else:
            check_complete(report, "split")


@pytest.mark.parametrize("other", ["writing", "reading"])
def test_a_run_reading_a_folder_waits_for_another_writing_into_it(folder, other):
    """A run whose source folder another run is writing into (its results there not yet named by
    its log) waits for that run and then takes none of its results; runs that only read a folder
    do not wait for each other."""
    fcntl = pytest.importorskip("fcntl")
    import dataprocess

    sandbox, source = folder
    holder = os.open(str(source), os.O_RDONLY)
    fcntl.flock(holder, fcntl.LOCK_EX if other == "writing" else fcntl.LOCK_SH)
    try:
        reports = []
        worker = threading.Thread(target=lambda: reports.append(
            dataprocess.run("merge", str(source), direct=True, out=str(sandbox / "merged"))))
        worker.start()
        worker.join(0.5 if other == "writing" else 60)
        if other == "writing":
            assert worker.is_alive(), "read a folder that another run was writing into"
            # The other run's last result, then the log naming it, as a run writes them.
            write_numbered(source / "d.csv", 10, first=900001)
            (source / "dataprocess-log_20240601_093000_split.txt").write_text(
                "dataprocess\tsplit\tstarted 2024-06-01 09:30:00\r\n"
                "input\tstatus\tencoding\tseparator\trows_in\trows_out\tmessage\toutputs...\r\n"
                "x.csv\tdone\tutf-8\tcomma\t10\t10\t\td.csv\r\n", encoding="utf-8-sig")
    finally:
        os.close(holder)
    worker.join(60)
    (report,) = reports
    assert report["ok"], report
    assert sorted(os.path.basename(entry["input"]) for entry in report["files"]
                  if entry["status"] != "skipped") == sorted(FILES)
    assert [os.path.basename(entry["input"]) for entry in report["files"]
            if entry["status"] == "skipped"] == (["d.csv"] if other == "writing" else [])
