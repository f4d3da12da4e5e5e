"""The command line as a program: the progress bar only on a terminal, --json alone on stdout,
Ctrl-C cancelling cleanly, and `pip install .` giving the dataprocess command."""
import io
import json
import os
import pty
import re
import select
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


ENGLISH = re.compile(r"\b(usage|error|argument|arguments|required|invalid|choose|expected|unrecognized|allowed|"
                     r"ambiguous)\b", re.IGNORECASE)


@pytest.mark.parametrize("argv, words", [
    (["classify", "--column", "a"], "需要以下选项之一：--values --auto"),
    (["replace", "--find", "a"], "缺少必填的选项：--with"),
    (["columns", "--names", "a", "--numbers", "1"], "只能用其中一个"),
    (["columns", "--names", "a", "--type", "xyz"], "“xyz”不是可选值"),
    (["columns", "--names", "a", "--bogus"], "无法识别的参数：--bogus"),
    (["columns", "--names"], "--names 后面需要填写一个值"),
    (["columns", "--numbers", "1-30000000"], "最多 16,384 个"),
    (["columns", "--numbers", "1-10000,20001-30000"], "最多 16,384 个"),
    (["replace", "--regex", "--find", "(?x) (a)  # the only group", "--with", r"\2"], "--with"),
])
def test_a_bad_option_is_exit_2_in_chinese_with_the_usage_before_anything_is_read(folder_of, capsys, argv, words):
    source = folder_of({"a.csv": b"a\n1\n"})
    with pytest.raises(SystemExit) as exit_info:
        cli_module.main(argv[:1] + [source] + argv[1:])
    out, err = capsys.readouterr()
    assert exit_info.value.code == 2 and out == ""
    assert words in err and len(err) < 3000, err
    if "--numbers" not in argv and "--regex" not in argv:  # argparse's own: after the usage line
        assert err.startswith("用法：dataprocess ") and not ENGLISH.search(err), err
    assert os.listdir(source) == ["a.csv"]


def test_a_source_folder_that_cannot_be_listed_is_a_bad_option(folder_of, capsys, monkeypatch):
    source = folder_of({"a.csv": b"a\n1\n"})
    listdir = os.listdir

    def unreadable(path="."):
        if os.path.abspath(path) == source:
            raise PermissionError(13, "Permission denied", path)
        return listdir(path)
    monkeypatch.setattr(os, "listdir", unreadable)
    with pytest.raises(SystemExit) as exit_info:
        cli_module.main(["columns", source, "--names", "a", "--json"])
    out, err = capsys.readouterr()
    assert exit_info.value.code == 2 and out == ""
    assert "SOURCE" in err and source in err and "没有权限" in err and "Traceback" not in err


@pytest.mark.parametrize("argv", [[], ["gui"]])
def test_without_a_display_the_window_says_so_in_one_line(argv):
    env = {key: value for key, value in environment().items() if key not in ("DISPLAY", "WAYLAND_DISPLAY")}
    result = subprocess.run([sys.executable, "-m", "dataprocess"] + argv, capture_output=True, text=True, env=env,
                            timeout=60)
    assert result.returncode == 1 and result.stdout == ""
    assert result.stderr.count("\n") == 1 and "显示" in result.stderr and "命令行" in result.stderr, result.stderr


@pytest.mark.parametrize("name, shortened", [
    ("订单.csv", False),
    ("华东区各门店二〇二四年第三季度销售订单明细汇总表（含退货与换货记录）.csv", True),
    ("a-very-long-ascii-file-name-that-does-not-fit-in-the-line-at-all.csv", True),
    ("两行\n的名字.csv", False),
])
def test_the_progress_bar_stays_on_one_terminal_line(monkeypatch, name, shortened):
    monkeypatch.setattr(cli_module.shutil, "get_terminal_size", lambda fallback: os.terminal_size((60, 20)))
    stream = io.StringIO()
    terminal = cli_module._Terminal(stream, bar=True, quiet=False)
    for fraction in (0.0, 0.5, 1.0):
        terminal(types.SimpleNamespace(index=3, count=12, name=name, fraction=fraction, message=""))
    drawn = stream.getvalue().split("\r")[1:]
    assert len(drawn) == 3
    for line in drawn:
        # A CJK character takes two columns: each redraw fills the line's 59 columns exactly.
        columns = sum(2 if "\u3000" <= character <= "\uffef" else 1 for character in line)
        assert columns == 59 and "\n" not in line, line
        assert ("..." in line) == shortened and line.rstrip().endswith(name[-4:]), line


def test_ctrl_c_at_the_terminals_question_cancels_at_once(folder_of):
    source = folder_of({"长.csv": ("编号\n" + "".join("%d\n" % n for n in range(1001))).encode("utf-8")})
    pid, master = pty.fork()
    if pid == 0:  # the child: a run on a terminal of its own, which asks before its 1,001st part
        os.execve(sys.executable, [sys.executable, "-m", "dataprocess", "split", source, "--rows", "1"], environment())
    shown, status = b"", None

    def read_until(seconds, text=None):
        """Reads what the terminal shows until `text` is shown, the child ends or time is up."""
        nonlocal shown, status
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline and status is None and not (text and text in shown):
            if select.select([master], [], [], 0.1)[0]:
                try:
                    shown += os.read(master, 65536)
                except OSError:  # the child has gone
                    pass
            ended, code = os.waitpid(pid, os.WNOHANG)
            status = code if ended else None
    read_until(60, b"[y/N]")
    assert b"[y/N]" in shown, shown.decode("utf-8", "replace")
    os.write(master, b"\x03")  # Ctrl-C, as the terminal sends it
    read_until(10)
    if status is None:  # still waiting for Enter: let it end before failing
        os.write(master, b"\n")
        status = os.waitpid(pid, 0)[1]
        pytest.fail("Ctrl-C at the question did nothing until Enter")
    os.close(master)
    assert os.WIFEXITED(status) and os.WEXITSTATUS(status) == 130, shown.decode("utf-8", "replace")
    left = sorted(os.listdir(source))
    assert left[0].startswith("dataprocess-log_") and left[1:] == ["长.csv"], left


def test_a_run_waiting_for_the_folder_says_so_on_the_terminal(folder_of):
    fcntl = pytest.importorskip("fcntl")
    source = folder_of({"甲.csv": b"a\n1\n"})
    holder = os.open(source, os.O_RDONLY)
    fcntl.flock(holder, fcntl.LOCK_EX)
    process = subprocess.Popen([sys.executable, "-m", "dataprocess", "columns", source, "--names", "a", "--json"],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=environment())
    try:
        # said before the run can start (nothing on stderr within the time: it waits silently)
        said = process.stderr.readline().decode("utf-8") if select.select([process.stderr], [], [], 30)[0] else ""
    finally:
        os.close(holder)
    stdout, _ = process.communicate(timeout=60)
    assert source in said and "等它结束" in said, said
    assert process.returncode == 0 and json.loads(stdout)["ok"]


def test_closing_the_terminal_cancels_cleanly_and_writes_the_log(folder_of, tmp_path):
    source, out = many_files(folder_of, 120, 10000), str(tmp_path / "出")
    pid, master = pty.fork()
    if pid == 0:  # the child: a run on a terminal of its own
        os.execve(sys.executable, [sys.executable, "-m", "dataprocess", "split", source, "--rows", "1000", "--out", out],
                  environment())
    deadline = time.monotonic() + 60
    while not (os.path.isdir(out) and any("_拆分_" in name for name in os.listdir(out))) and time.monotonic() < deadline:
        if select.select([master], [], [], 0.01)[0]:
            os.read(master, 65536)
    os.close(master)  # the terminal closes: the run gets SIGHUP, and its writes there fail
    for _ in range(600):
        ended, status = os.waitpid(pid, os.WNOHANG)
        if ended:
            break
        time.sleep(0.1)
    else:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
        pytest.fail("the run went on after its terminal closed")
    assert os.WIFEXITED(status) and os.WEXITSTATUS(status) == 130, status
    left = os.listdir(out)
    assert not [name for name in left if name.startswith(".")], left
    assert len([name for name in left if name.startswith("dataprocess-log_")]) == 1, left
