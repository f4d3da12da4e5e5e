"""The command line as a program: the progress bar only on a terminal, --json alone on stdout,
Ctrl-C cancelling cleanly, and `pip install .` giving the dataprocess command."""
import json
import os
import pty
import signal
import subprocess
import sys
import time
import types

import pytest

from conftest import build_environment
from dataprocess import cli as cli_module

from tool_helpers import ROOT, cli, cli_json, environment, folder_of, sample, sample_folder  # noqa: F401


def many_files(folder_of, count, rows):
    body = "".join("%07d,名称%d,%d\n" % (n, n, n % 13) for n in range(rows))
    return folder_of({"文件%03d.csv" % k: ("编号,名称,类\n" + body).encode("gbk") for k in range(count)})


def test_a_terminal_gets_a_progress_bar_and_quiet_silences_it(sample):
    for quiet, expect_bar in ((False, True), (True, False)):
        master, slave = pty.openpty()
        process = subprocess.Popen([sys.executable, "-m", "dataprocess", "split", sample, "--rows", "50", "--dry-run"]
                                   + (["--quiet"] if quiet else []), stdout=subprocess.PIPE, stderr=slave,
                                   env=environment())
        os.close(slave)
        stdout, _ = process.communicate(timeout=60)
        chunks = []
        while True:
            try:
                chunk = os.read(master, 65536)
            except OSError:  # the other side is closed
                break
            if not chunk:
                break
            chunks.append(chunk)
        os.close(master)
        bar = b"".join(chunks).decode("utf-8", "replace")
        assert process.returncode == 1  # the sample's empty file fails
        assert ("[1/9]" in bar and "100%" in bar and "订单_GBK.csv" in bar) == expect_bar, bar
        assert ("将写出" in stdout.decode("utf-8")) != quiet


def test_json_is_the_only_thing_on_stdout_and_a_pipe_gets_no_bar(sample):
    result = cli("columns", sample, "--names", "客户编号", "--json")
    report = json.loads(result.stdout)
    assert set(report) >= {"function", "ok", "files", "outputs", "log"}
    assert all(os.path.isabs(path) for path in report["outputs"] + [report["log"]])
    assert "%" not in result.stderr and "\r" not in result.stderr
    assert result.returncode == 1 and report["ok"] is False


def test_ctrl_c_cancels_leaves_no_partial_file_and_exits_130(folder_of):
    source = many_files(folder_of, 120, 10000)
    process = subprocess.Popen([sys.executable, "-m", "dataprocess", "split", source, "--rows", "1000", "--json"],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=environment())
    deadline = time.monotonic() + 60
    while not any("_拆分_" in name for name in os.listdir(source)) and time.monotonic() < deadline:
        time.sleep(0.01)
    process.send_signal(signal.SIGINT)
    stdout, stderr = process.communicate(timeout=60)
    assert process.returncode == 130, stderr
    report = json.loads(stdout)
    assert report["cancelled"] is True
    statuses = [item["status"] for item in report["files"]]
    assert "skipped" in statuses and set(statuses) <= {"done", "skipped"}
    expected = {"文件%03d.csv" % k for k in range(120)} | {os.path.basename(path) for path in report["outputs"]}
    assert set(os.listdir(source)) == expected | {os.path.basename(report["log"])}
    for item in report["files"]:
        assert len(item["outputs"]) == (10 if item["status"] == "done" else 0)


@pytest.mark.slow
def test_pip_install_gives_the_dataprocess_command(tmp_path, sample):
    venv = str(tmp_path / "venv")
    env = {key: value for key, value in build_environment().items() if key not in ("PYTHONPATH", "DPU_MODULE_DIR")}
    subprocess.run([sys.executable, "-m", "venv", venv], check=True, env=env)
    python = os.path.join(venv, "bin", "python")
    install = subprocess.run([python, "-m", "pip", "install", "--no-deps", ROOT], capture_output=True, text=True,
                             env=dict(env, PIP_DISABLE_PIP_VERSION_CHECK="1"))
    assert install.returncode == 0, install.stdout + install.stderr
    for command in ([os.path.join(venv, "bin", "dataprocess")], [python, "-m", "dataprocess"]):
        result = subprocess.run(command + ["split", sample, "--rows", "100", "--out", str(tmp_path / "出"), "--json"],
                                capture_output=True, text=True, cwd=str(tmp_path), env=env)
        report = json.loads(result.stdout)
        orders = [item for item in report["files"] if item["input"].endswith(sample_folder.ORDERS)][0]
        assert orders["status"] == "done" and len(orders["outputs"]) == 2, result.stderr


@pytest.mark.parametrize("argv, folders", [([], (None, None)), (["gui", "--source", "甲", "--save", "乙"], ("甲", "乙"))])
def test_no_arguments_or_gui_open_the_window_with_the_folders(monkeypatch, argv, folders):
    opened = []
    monkeypatch.setitem(sys.modules, "dataprocess.gui", types.SimpleNamespace(main=lambda *args: opened.append(args)))
    monkeypatch.setattr("dataprocess.gui", sys.modules["dataprocess.gui"], raising=False)
    assert cli_module.main(argv) == 0
    assert opened == [folders]


def test_a_console_that_cannot_show_a_file_name_does_not_fail_the_run(folder_of):
    source = folder_of({"笑😀.csv": b"a\n1\n"})
    result = subprocess.run([sys.executable, "-m", "dataprocess", "columns", source, "--names", "a"],
                            capture_output=True, env=dict(environment(), PYTHONIOENCODING="ascii"), timeout=60)
    assert result.returncode == 0, result.stderr
    # The summary's Chinese words come out as "?" there, the figures as they are.
    assert b"1 ?" in result.stdout and b"columns.txt" in result.stdout


@pytest.mark.parametrize("yes", [False, True])
def test_more_than_1000_parts_without_a_terminal_need_yes(folder_of, yes):
    source = folder_of({"长.csv": ("编号\n" + "".join("%d\n" % n for n in range(1001))).encode("utf-8")})
    status, report = cli_json("split", source, "--rows", "1", *(["--yes"] if yes else []))
    (item,) = report["files"]
    assert (status == 0, item["status"], len(item["outputs"])) == ((True, "done", 1001) if yes else (False, "failed", 0))
    if not yes:
        assert "长.csv" in item["message"] and "--yes" in item["message"]
    assert len(os.listdir(source)) == 2 + len(item["outputs"])  # no partial file left
