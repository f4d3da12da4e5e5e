"""What the trust suites share: running the tool (command line or run()), snapshots of folders,
the invariants every run must keep, reading outputs back, and generated inputs whose every row can
be checked on its own."""
import contextlib
import csv
import hashlib
import io
import json
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def module_dir():
    """The build folder holding the compiled modules (set by tools/test.sh)."""
    return os.path.abspath(os.environ.get("DPU_MODULE_DIR") or os.path.join(ROOT, "build", "%d.%d" % sys.version_info[:2]))


def tool_env(**extra):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([module_dir(), os.path.join(ROOT, "src")])
    env.pop("PYTHONDONTWRITEBYTECODE", None)
    env.update(extra)
    return env


def start_cli(args, cwd, preexec_fn=None, json_report=True, environment=None, **popen):
    """Starts `python -m dataprocess ARGS --json` in `cwd`; stdout and stderr are pipes."""
    return subprocess.Popen(
        [sys.executable, "-m", "dataprocess", *map(str, args), *(["--json"] if json_report else [])],
        cwd=str(cwd), env=tool_env(**(environment or {})), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
        stderr=subprocess.PIPE, preexec_fn=preexec_fn, **popen)


class CliRun:
    """A finished command-line run: exit status, the parsed --json report, standard error."""

    def __init__(self, args, status, stdout, stderr):
        self.args, self.status, self.stdout, self.stderr = args, status, stdout, stderr
        self.report = json.loads(stdout) if stdout.strip().startswith("{") else None

    def __repr__(self):
        return "CliRun(%r, status=%r)\nstdout: %s\nstderr: %s" % (
            self.args, self.status, self.stdout[-3000:], self.stderr[-3000:])

    def file(self, name):
        """The report entry of the input called `name`."""
        matches = [entry for entry in self.report["files"] if os.path.basename(entry["input"]) == name]
        assert len(matches) == 1, (name, self)
        return matches[0]


def cli(args, cwd, timeout=240, preexec_fn=None, json_report=True, environment=None):
    process = start_cli(args, cwd, preexec_fn=preexec_fn, json_report=json_report, environment=environment)
    try:
        stdout, stderr = process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        stdout, stderr = process.communicate()
        raise AssertionError("the tool hung: %r\n%s" % (args, stderr.decode("utf-8", "replace")[-3000:]))
    return CliRun(args, process.returncode, stdout.decode("utf-8", "replace"), stderr.decode("utf-8", "replace"))


def snapshot(folder):
    """{relative path: sha256} of every file below `folder` (a link: where it points)."""
    hashes = {}
    for base, dirs, names in os.walk(str(folder)):
        for name in names:
            path = os.path.join(base, name)
            if os.path.islink(path):
                hashes[os.path.relpath(path, str(folder))] = "link to " + os.readlink(path)
                continue
            with open(path, "rb") as handle:
                hashes[os.path.relpath(path, str(folder))] = _sha256(handle)
    return hashes


def _sha256(handle):
    digest = hashlib.sha256()
    for block in iter(lambda: handle.read(1 << 20), b""):
        digest.update(block)
    return digest.hexdigest()


def inside(path, folder):
    """True when `path` names an entry directly in `folder`, links resolved."""
    return os.path.dirname(os.path.realpath(path)) == os.path.realpath(str(folder))


def looks_temporary(name):
    """A name that nobody takes for a finished output: hidden, or saying it is partial."""
    lowered = name.lower()
    return name.startswith(".") or any(word in lowered for word in ("partial", ".tmp", "temp"))


def check_run(run, sandbox, out, before, removable=lambda name: False):
    """The invariants of every run, whatever its input: an exit status that matches its report
    (never 0 with a failed file),
    one JSON object on stdout, no traceback, a message naming the file for each failure, every file that was in `sandbox` before (`before` =
    snapshot(sandbox)) still there byte for byte (the run's own log aside, and files whose name
    is `removable`, which may be gone), every reported output a finished file directly in `out`,
    and nothing new anywhere but those outputs and the log."""
    assert run.status in (0, 1), run
    assert "Traceback" not in run.stderr, run
    report = run.report
    assert isinstance(report, dict), run
    statuses = [entry["status"] for entry in report["files"]]
    assert set(statuses) <= {"done", "failed", "skipped"}, run
    # ok (and exit status 0) only when nothing failed; a cancel or a folder error is not ok either
    assert run.status == (0 if report["ok"] else 1), run
    assert not ("failed" in statuses and report["ok"]), run
    reported = set(report["outputs"])
    names = {os.path.basename(entry["input"]) for entry in report["files"]}
    for entry in report["files"]:
        assert os.path.isabs(entry["input"]), run
        if entry["status"] == "failed":
            assert "Traceback" not in entry["message"], run
            # a merge's message names the file that failed it
            assert any(name in entry["message"] for name in names), ("a message naming no file", entry, run)
            assert entry["outputs"] == [], ("a failed file kept outputs", entry, run)
        assert set(entry["outputs"]) <= reported, run
    for path in reported:
        assert os.path.isabs(path) and inside(path, out), ("output outside the output folder", path, run)
        assert os.path.isfile(path), ("a reported output does not exist", path, run)
    log = report.get("log")
    allowed = {os.path.relpath(path, str(sandbox)) for path in reported | ({log} if log else set())}
    after = snapshot(sandbox)
    for path, digest in before.items():
        if path not in allowed and not (path not in after and removable(os.path.basename(path))):
            assert after.get(path) == digest, ("an existing file was changed or removed", path, run)
    new = set(after) - set(before)
    assert new <= allowed, ("left behind or written elsewhere", sorted(new - allowed), run)
    return report


def done_outputs(run, name):
    """The outputs of the input called `name`, which must be done."""
    entry = run.file(name)
    assert entry["status"] == "done", (entry, run)
    return entry["outputs"]


# ---- reading and writing CSV -------------------------------------------------------------------

# Python's csv module before 3.11 refuses NUL; it travels through the reader as a private-use
# character instead.
_NUL_STAND_IN = "\ue000"
csv.field_size_limit(2 ** 31 - 1)  # outputs hold cells of 100 MB


def read_rows(path, encoding="utf-8", separator=","):
    """Every record of a CSV file as lists of str (header included)."""
    with open(path, "rb") as handle:
        text = handle.read().decode(encoding)
    if text.startswith("\ufeff"):
        text = text[1:]
    rows = csv.reader(io.StringIO(text.replace("\0", _NUL_STAND_IN), newline=""), delimiter=separator)
    return [[cell.replace(_NUL_STAND_IN, "\0") for cell in row] for row in rows]


def write_rows(path, rows, encoding="utf-8", separator=","):
    buffer = io.StringIO(newline="")
    csv.writer(buffer, delimiter=separator, lineterminator="\r\n").writerows(
        [[cell.replace("\0", _NUL_STAND_IN) for cell in row] for row in rows])
    with open(str(path), "wb") as handle:
        handle.write(buffer.getvalue().replace(_NUL_STAND_IN, "\0").encode(encoding))


# ---- generated inputs whose rows check themselves -----------------------------------------------

NUMBERED_HEADER = b"id,name,city,amount,note\n"
CITIES = ("Beijing", "Shanghai", "Guangzhou", "Shenzhen")


def numbered_row(number):
    """Row `number` (1-based) of a generated file: everything in it follows from the number."""
    return b"%08d,name %d,%s,%d.%02d,\"note, %d\"\n" % (
        number, number, CITIES[number % 4].encode(), number // 100, number % 100, number)


def write_numbered(path, rows, first=1):
    """A CSV file of `rows` generated rows after the header; returns its size in bytes."""
    with open(str(path), "wb") as handle:
        handle.write(NUMBERED_HEADER)
        chunk = 50000
        for start in range(first, first + rows, chunk):
            handle.write(b"".join(numbered_row(n) for n in range(start, min(start + chunk, first + rows))))
        return handle.tell()


def numbered_lines(path, selected=False):
    """The numbers of the data rows of a tool's output made from generated files, checking that
    the header and every row are exactly the generated ones (only `id,name` when `selected`) and
    that the file ends with a complete line."""
    with open(str(path), "rb") as handle:
        data = handle.read()
    assert data.endswith(b"\n"), ("output does not end with a line break", path)
    lines = [line[:-1] if line.endswith(b"\r") else line for line in data.split(b"\n")[:-1]]
    header = b"id,name" if selected else NUMBERED_HEADER[:-1]
    assert lines[0] == header, ("header", path, lines[0])
    numbers = []
    for line in lines[1:]:
        number = int(line[:8])
        expected = numbered_row(number)[:-1]
        if selected:
            expected = b"%08d,name %d" % (number, number)
        assert line == expected, ("a row that no input has", path, line)
        numbers.append(number)
    return numbers


@contextlib.contextmanager
def tmpfs(folder, size):
    """A tmpfs of `size` mounted at `folder` for the block; skips the test where mounting is not
    allowed (not root, no CAP_SYS_ADMIN)."""
    import pytest

    os.makedirs(str(folder), exist_ok=True)
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%s,mode=0755" % size, "tmpfs", str(folder)],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if mounted.returncode != 0:
        pytest.skip("cannot mount a tmpfs here (needs root or CAP_SYS_ADMIN): %s" % mounted.stdout.decode().strip())
    try:
        yield str(folder)
    finally:
        unmount(folder)


def unmount(folder):
    if subprocess.run(["umount", str(folder)], stderr=subprocess.DEVNULL).returncode != 0:
        subprocess.run(["umount", "-l", str(folder)], stderr=subprocess.DEVNULL)


def remount(folder, mode):
    subprocess.run(["mount", "-o", "remount,%s" % mode, str(folder)], check=True)


# ---- a small folder of real-looking exports, one of every kind the tool must leave alone ---------

HEADER = ["编号", "客户", "地区", "金额"]
ORDERS = [HEADER, ["0001", "张三", "北京", "1,200.50"], ["0002", '李"四', "上海", ""],
          ["0003", "王\n五", "北京", "300"], ["0004", "", "广州", "40"], ["0005", "赵六", "深圳"]]
STOCK = [HEADER, ["0101", "钱七", "上海", "12"], ["0102", "孙八", "北京", "0.50"]]
TABLE1 = [HEADER, ["0001", "张三", "北京", "7"], ["0009", "周九", "上海", "8"]]
TABLE2 = [["编号", "地区", "电话", "备注"], ["0001", "北京", "13800000000", "老客户"], ["0002", "上海", "", ""]]

# Files in the folder that are never inputs: Excel's lock file, a hidden file, another extension.
NOT_INPUTS = {"~$订单.csv": b"locked", ".hidden.csv": b"a,b\n1,2\n", "readme.txt": b"not a table"}


def make_exports(folder):
    """The folder: a utf-8 file with quoted commas, quotes, a line break and a ragged row, a gbk
    file, a 表1/表2 pair, and files that are never inputs. Returns the names of the CSV inputs."""
    os.makedirs(str(folder), exist_ok=True)
    write_rows(os.path.join(str(folder), "订单.csv"), ORDERS)
    write_rows(os.path.join(str(folder), "库存.csv"), STOCK, encoding="gbk")
    write_rows(os.path.join(str(folder), "客户表1.csv"), TABLE1)
    write_rows(os.path.join(str(folder), "客户表2.csv"), TABLE2)
    for name, data in NOT_INPUTS.items():
        with open(os.path.join(str(folder), name), "wb") as handle:
            handle.write(data)
    return ["订单.csv", "库存.csv", "客户表1.csv", "客户表2.csv"]


# Every function of the tool with options that every input of make_exports satisfies.
FUNCTIONS = {
    "columns": ["--names", "编号,地区"],
    "split": ["--rows", "1"],
    "classify": ["--column", "地区", "--auto"],
    "replace": ["--find", "北京", "--with", "北京市"],
    "delete-rows": ["--any-empty"],
    "merge": [],
    "merge --direct": ["--direct", "--source-column"],
    "header": ["--names", "A,B,C,D"],
    "join": ["--keys", "编号", "--keep", "both"],
}


def function_args(key, source, *more):
    """The command line for FUNCTIONS[key] on `source`."""
    function = key.split()[0]
    return [function, str(source), *FUNCTIONS[key], *more]


_long_file = []


def long_file_fixture(tmp_path_factory, rows=2500000):
    """A generated file long enough (130 MB) that the core reports progress while it reads it,
    made once a session; tests link or copy it into their folders and never change it."""
    if not _long_file:
        path = tmp_path_factory.mktemp("long") / "long.csv"
        write_numbered(path, rows)
        _long_file.append(path)
    return _long_file[0]
