"""Helpers of the batch tool's tests: the sample folder, the command line as a subprocess, and
reading CSV outputs back cell by cell."""
import csv
import hashlib
import io
import json
import os
import subprocess
import sys

import pytest

import dataprocess
from dataprocess import _core

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools"))
import sample_folder  # noqa: E402


def environment() -> dict:
    """The environment in which a subprocess imports the package and the core under test."""
    env = dict(os.environ)
    folders = [os.path.dirname(os.path.dirname(os.path.abspath(module.__file__))) for module in (dataprocess, _core)]
    env["PYTHONPATH"] = os.pathsep.join(folders)
    return env


def cli(*args, input_text=None):
    """Runs `python -m dataprocess ARGS`; returns the CompletedProcess (text)."""
    return subprocess.run([sys.executable, "-m", "dataprocess"] + [str(arg) for arg in args], capture_output=True,
                          text=True, encoding="utf-8", env=environment(), input=input_text, timeout=120)


def cli_json(*args):
    """Runs the command with --json; returns (exit status, report)."""
    result = cli(*args, "--json")
    assert result.stdout.count("\n") == 1, result.stdout + result.stderr
    return result.returncode, json.loads(result.stdout)


def read_csv(path, encoding=None, delimiter=","):
    """The rows of a CSV file, decoded with `encoding` (default: utf-8-sig when it has a BOM, else
    utf-8, else gb18030)."""
    with open(path, "rb") as stream:
        data = stream.read()
    if encoding is None:
        encoding = "utf-8-sig" if data.startswith(b"\xef\xbb\xbf") else "utf-8"
        try:
            data.decode(encoding)
        except UnicodeDecodeError:
            encoding = "gb18030"
    return list(csv.reader(io.StringIO(data.decode(encoding), newline=""), delimiter=delimiter))


def logged_command(log_path):
    """The command a run's log records: all after the line that announces it."""
    from dataprocess.jobs.log import COMMAND_LABEL
    with open(log_path, encoding="utf-8-sig", newline="") as stream:
        return stream.read().split(COMMAND_LABEL)[-1].strip("\r\n")


def source_rows(name):
    """The rows of a sample file as its generator made them."""
    data = sample_folder.sample_files()[name]
    separator = {sample_folder.STOCK: ";", sample_folder.STAFF: "\t"}.get(name, ",")
    encoding = "utf-8-sig" if data.startswith(b"\xef\xbb\xbf") else ("gbk" if name in (
        sample_folder.ORDERS, sample_folder.STAFF, sample_folder.TABLE1) else "utf-8")
    return list(csv.reader(io.StringIO(data.decode(encoding), newline=""), delimiter=separator))


def hashes(folder):
    """name → sha256 of every file of `folder`."""
    result = {}
    for name in os.listdir(folder):
        with open(os.path.join(folder, name), "rb") as stream:
            result[name] = hashlib.sha256(stream.read()).hexdigest()
    return result


def entry(report, name):
    """The report's entry for the input called `name`."""
    (found,) = [item for item in report["files"] if os.path.basename(item["input"]) == name]
    return found


@pytest.fixture
def sample(tmp_path):
    """A fresh sample folder."""
    return sample_folder.make_sample_folder(str(tmp_path / "样例"))


@pytest.fixture
def folder_of(tmp_path):
    """folder_of({name: bytes}) writes a small source folder."""
    def make(files, name="源"):
        path = tmp_path / name
        path.mkdir()
        for file_name, data in files.items():
            (path / file_name).write_bytes(data)
        return str(path)
    return make
