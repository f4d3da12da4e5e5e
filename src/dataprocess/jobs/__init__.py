"""A function applied to a folder: the inputs, one unit of work per input (all inputs for merge),
safe outputs, progress, cancellation, the report and the run's log."""
import bisect
import errno
import functools
import io
import itertools
import os
import threading
import time
from typing import Any, Callable, Dict, List, NamedTuple, Optional

from dataprocess import formats, operations, settings as settings_module
from dataprocess.jobs import files, log
from dataprocess.settings import Settings, SettingsError

# How often progress is passed on, at most (the core reports every 100 ms of work or more often).
PROGRESS_INTERVAL = 0.1
CANCELLED = "已取消"
TABLE1, TABLE2 = "表1", "表2"
# The core's counts that a function's report entries carry besides rows in and out.
EXTRA_COUNTS = {"classify": ("ragged", "unlisted"), "replace": ("ragged", "replaced"),
                "join": ("ragged", "repeated_keys"), "xls2xlsx": ()}
EXTRA_COUNTS.update((function, ("ragged",)) for function in ("columns", "split", "delete-rows", "merge", "header"))


class Progress(NamedTuple):
    index: int  # the file being worked on, from 1
    count: int  # how many files the run has
    name: str  # its name
    fraction: float  # 0..1 of its bytes (rows, for XLSX)
    message: str


class Cancelled(Exception):
    """Raised from the core's progress callback when the run is cancelled."""


class SourceChanged(Exception):
    """An input's size or time of change differs after reading it from before: its outputs may
    hold neither its old nor its new content."""


def _identity(path: str):
    try:
        status = os.stat(path)
    except FileNotFoundError:
        return None
    return status.st_ino, status.st_size, status.st_mtime_ns


class JobError(Exception):
    """The folder does not hold what the function needs (e.g. no "表2" file)."""


class Unit(NamedTuple):
    inputs: List[str]  # paths; for join: table 1, table 2
    stem: str  # the stem its outputs are named after
    label: str  # shown in progress


def _units(settings: Settings) -> List[Unit]:
    if settings.function == "xls2xlsx":
        return [Unit([path], files.stem(path), os.path.basename(path))
                for path in files.list_inputs(settings.source, [".xls"])]
    inputs = files.list_inputs(settings.source, [formats.EXTENSIONS[settings.type]])
    if settings.function == "merge":
        return [Unit(inputs, files.MERGE_NAME, "%d 个文件" % len(inputs))] if inputs else []
    if settings.function == "join":
        tables1 = [path for path in inputs if files.stem(path).endswith(TABLE1)]
        tables2 = [path for path in inputs if files.stem(path).endswith(TABLE2)]
        if len(tables2) != 1:
            found = "：" + "，".join("「%s」" % os.path.basename(path) for path in tables2) if tables2 else ""
            raise JobError("匹配合并需要「%s」中有且只有一个文件名以“%s”结尾的文件，实际找到 %d 个%s"
                           % (settings.source, TABLE2, len(tables2), found))
        if not tables1:
            raise JobError("匹配合并：「%s」中没有文件名以“%s”结尾的文件" % (settings.source, TABLE1))
        return [Unit([path, tables2[0]], files.stem(path), os.path.basename(path)) for path in tables1]
    return [Unit([path], files.stem(path), os.path.basename(path)) for path in inputs]


def _check_output_folder(settings: Settings) -> None:
    """Creates the output folder if needed and makes sure files can be created in it."""
    if settings.dry_run:
        return
    try:
        os.makedirs(settings.out, exist_ok=True)
        probe = files.Folder(settings.out, (), dry_run=False).temporary("probe")
        os.unlink(probe)
    except OSError as error:
        raise SettingsError("out", "--out：无法在「%s」中写入文件（%s）"
                            % (settings.out, system_reason(error))) from None


# The system's reasons that office work meets, in plain words (others keep the system's text).
SYSTEM_ERRORS = {
    errno.ENOENT: "文件不存在（可能已被移走或删除）",
    errno.EACCES: "没有权限（文件可能正被其他程序打开，或设为只读）",
    errno.EPERM: "没有权限（文件可能正被其他程序打开，或设为只读）",
    errno.ENOSPC: "磁盘空间不足",
    errno.EROFS: "磁盘只读，无法写入",
    errno.EISDIR: "这是一个文件夹，不是文件",
    errno.EFBIG: "文件太大，超过了系统允许的大小",
}


def system_reason(error: OSError) -> str:
    return SYSTEM_ERRORS.get(error.errno, error.strerror or str(error))


def describe_error(error: Any, path: str) -> str:
    """A message naming the file and, where known, the row and column."""
    name = os.path.basename(getattr(error, "path", None) or path)
    where = [name]
    if getattr(error, "row", None):
        where.append("第 %d 行" % error.row)
    if getattr(error, "column", None):
        where.append("第 %d 列" % error.column)
    if getattr(error, "offset", None) is not None and not getattr(error, "row", None):
        where.append("第 %d 字节处" % error.offset)
    text = str(error)
    if isinstance(error, OSError) and error.strerror:
        text = "「%s」：%s" % (error.filename, system_reason(error)) if error.filename else system_reason(error)
    if not name or name in text:
        return text
    return "「%s」%s：%s" % (name, "".join(where[1:]), text)


def _summary(settings: Settings, counts: dict, outputs: List[str]) -> str:
    notes = []
    if counts.get("ragged"):
        notes.append("%d 行的列数与表头不同" % counts["ragged"])
    if settings.function == "replace":
        notes.append("替换了 %d 个单元格" % counts.get("replaced", 0))
    if counts.get("unlisted"):
        notes.append("%d 行的值不在所填分类中，未写出" % counts["unlisted"])
    if counts.get("repeated_keys"):
        notes.append("%d 行匹配到表2中重复的匹配值：每一对各写一行" % counts["repeated_keys"])
    if not outputs:
        notes.append("没有要写出的行：未生成文件")
    return "；".join(notes)


def _reading_order(function: str, inputs: list) -> list:
    """The inputs in the order the core reads them: a join holds table 2 in memory first."""
    return inputs[::-1] if function == "join" else inputs


def _progress_amount(table) -> int:
    """What the core's progress counts for one input: a file's bytes, a sheet's rows (the
    header row included)."""
    if hasattr(table, "size"):
        return table.size
    return table.total + 1 if table.header else 0


def _may_exceed_limit(settings: Settings, table) -> bool:
    """Whether one input could get more outputs than the limit, from what is known without reading it."""
    if settings.function == "classify":
        return settings.values is None or len(settings.values) > files.OUTPUT_LIMIT
    if hasattr(table, "size"):
        rows = (table.size + 1) // 2  # every record but the last takes a byte and a line break
    else:
        rows = table.total
    return -(-rows // settings.rows) > files.OUTPUT_LIMIT


def _count_outputs(settings: Settings, sources, progress) -> int:
    """How many outputs the operation makes: a pass through the core that writes nothing."""
    counts = operations.OPERATIONS[settings.function](settings, sources, lambda key: formats.DiscardingSink(),
                                                      progress)
    return len(counts["outputs"])


class _Runner:
    def __init__(self, settings: Settings, progress, cancel, confirm, stamp: str):
        self.settings, self.progress, self.cancel, self.confirm = settings, progress, cancel, confirm
        self.namer = files.Namer(settings.function, ".xlsx" if settings.function == "xls2xlsx"
                                 else formats.output_extension(settings), stamp, settings.time)
        self.last_report = 0.0
        self.rows_in = self.rows_out = 0

    def _report_progress(self, index: int, count: int, name: str, fraction: float, message: str = "",
                         force: bool = False) -> None:
        if self.cancel is not None and self.cancel.is_set():
            raise Cancelled()
        now = time.monotonic()
        if self.progress is not None and (force or now - self.last_report >= PROGRESS_INTERVAL):
            self.last_report = now
            self.progress(Progress(index, count, name, min(max(fraction, 0.0), 1.0), message))

    def _ask(self, name: str) -> Callable[[int], bool]:
        def ask(limit: int) -> bool:
            if self.settings.yes or self.settings.dry_run:
                return True
            question = "「%s」将生成超过 %d 个文件，全部写出吗？" % (name, limit)
            return bool(self.confirm(question)) if self.confirm is not None else False
        return ask

    def run_unit(self, unit: Unit, index: int, count: int, folder: files.Folder):
        """Works one unit; returns its report entries (one per input; join: table 1 only) and
        whether the run was cancelled meanwhile."""
        settings = self.settings
        entries = [_entry(path) for path in (unit.inputs[:1] if settings.function == "join" else unit.inputs)]
        make_sink = (lambda path: path) if settings.function == "xls2xlsx" else (
            lambda path: formats.open_sink(path, settings))
        outputs = files.Outputs(folder, self.namer, unit.stem, make_sink, self._ask(unit.label))

        # Progress names the input being read: the core counts its progress over all inputs,
        # so the input is the first whose end (in the core's reading order) is beyond `done`.
        reading = [os.path.basename(path) for path in _reading_order(settings.function, unit.inputs)]
        ends: List[int] = []  # known once the tables are read

        def progress(done: int, total: int) -> None:
            name = reading[min(bisect.bisect_right(ends, done), len(reading) - 1)]
            self._report_progress(index, count, name, done / total if total else 1.0)

        current = unit.inputs[0]
        try:
            self._report_progress(index, count, reading[0], 0.0, "started", force=True)
            if settings.function == "xls2xlsx" and settings.dry_run:
                outputs.open(None)
                message, counts = "将被转换", {}  # type: str, Dict[str, Any]
            elif settings.function == "xls2xlsx":
                from dataprocess.formats import xls
                message, counts = xls.convert(unit.inputs[0], outputs.open(None), progress=progress), {}
            else:
                as_found = [_identity(path) for path in unit.inputs]
                sources = []
                for current in unit.inputs:
                    # A cancel takes effect while a sheet is read for its extent, too.
                    check = functools.partial(self._report_progress, index, count, os.path.basename(current), 0.0)
                    sources.append(operations.Source(current, formats.read_table(current, settings, check)))
                amounts = [_progress_amount(source.table) for source in _reading_order(settings.function, sources)]
                ends[:] = itertools.accumulate(amounts)
                for entry, source in zip(entries, sources):
                    entry["encoding"] = getattr(source.table, "encoding", None)
                    entry["separator"] = getattr(source.table, "separator", None)
                current = unit.inputs[0] if len(unit.inputs) == 1 or settings.function == "join" else ""
                message = ""
                if (settings.function in ("split", "classify") and not (settings.yes or settings.dry_run)
                        and _may_exceed_limit(settings, sources[0].table)):
                    # Asked before any output exists, temporary ones included.
                    if (_count_outputs(settings, sources, progress) > files.OUTPUT_LIMIT
                            and not outputs.ask(files.OUTPUT_LIMIT)):
                        raise files.LimitRefused()
                    outputs.ask = lambda limit: True
                counts = operations.OPERATIONS[settings.function](settings, sources, outputs.open, progress)
                for current, identity in zip(unit.inputs, as_found):
                    if _identity(current) != identity:
                        raise SourceChanged("「%s」在读取期间被其他程序修改或删除，未为它写出任何文件"
                                            % os.path.basename(current))
            written = outputs.commit()
        except Cancelled:
            outputs.discard()
            for entry in entries:
                entry.update(status="skipped", message=CANCELLED)
            return entries, True
        except files.LimitRefused:
            outputs.discard()
            message = ("「%s」将生成超过 %d 个文件，未写出任何文件（加 --yes 可允许）"
                       % (unit.label, files.OUTPUT_LIMIT))
            for entry in entries:
                entry["message"] = message
            return entries, False
        except Exception as error:  # one file's failure never stops the others
            outputs.discard()
            message = describe_error(error, current)
            for entry in entries:
                entry["message"] = message
            return entries, False
        message = "；".join(filter(None, [message, _summary(settings, counts, written)]))
        self.rows_in += counts.get("rows_in") or 0
        self.rows_out += counts.get("rows_out") or 0
        first = entries[0]
        if settings.function != "merge":  # the core counts a merge's rows over all its inputs
            first.update(rows_in=counts.get("rows_in"), rows_out=counts.get("rows_out"))
        first.update((key, counts[key]) for key in EXTRA_COUNTS[settings.function] if key in counts)
        for entry in entries:
            entry.update(status="done", outputs=written, message=message)
        if settings.function == "merge":
            for entry, source in zip(entries, sources):
                if not source.header:
                    entry["message"] = "空文件：没有内容可合并"
        try:
            self._report_progress(index, count, reading[-1], 1.0, "done", force=True)
        except Cancelled:
            return entries, True
        return entries, False


def _entry(path: str, status: str = "failed", message: str = "") -> dict:
    return {"input": path, "status": status, "message": message, "encoding": None, "separator": None,
            "rows_in": None, "rows_out": None, "outputs": []}


def run(function: str, source, *, progress: Optional[Callable[[Progress], None]] = None,
        cancel: Optional[threading.Event] = None, confirm: Optional[Callable[[str], bool]] = None,
        **options) -> dict:
    """Runs `function` on the folder `source`; returns the report (the command line's --json)."""
    settings = settings_module.build(function, source, **options)
    _check_output_folder(settings)
    lock = None if settings.dry_run else files.lock_folder(settings.out, cancel)
    try:
        return _run(settings, progress, cancel, confirm, options)
    finally:
        files.unlock_folder(lock)


def _run(settings: Settings, progress, cancel, confirm, options: dict) -> dict:
    function = settings.function
    started = time.strftime("%Y-%m-%d %H:%M:%S")
    stamp = time.strftime("%Y%m%d_%H%M%S")
    report: Dict[str, Any] = {"function": function, "ok": True, "files": [], "outputs": [], "log": None,
              "cancelled": False, "dry_run": settings.dry_run, "rows_in": 0, "rows_out": 0}
    try:
        units = _units(settings)
    except JobError as error:
        units = []
        report.update(ok=False, error=str(error))
    sources = [path for unit in units for path in unit.inputs]
    folder = files.Folder(settings.out, sources, settings.dry_run)
    runner = _Runner(settings, progress, cancel, confirm, stamp)
    for index, unit in enumerate(units, 1):
        if report["cancelled"] or (cancel is not None and cancel.is_set()):
            report["cancelled"] = True
            entries = [_entry(path, "skipped", CANCELLED)
                       for path in (unit.inputs[:1] if function == "join" else unit.inputs)]
        else:
            entries, cancelled = runner.run_unit(unit, index, len(units), folder)
            report["cancelled"] = report["cancelled"] or cancelled
        report["files"].extend(entries)
    # the inputs of a merge share their one output: each output is listed once
    report["outputs"] = list(dict.fromkeys(path for entry in report["files"] for path in entry["outputs"]))
    report.update(rows_in=runner.rows_in, rows_out=runner.rows_out)
    report["ok"] = report["ok"] and not report["cancelled"] and all(
        entry["status"] != "failed" for entry in report["files"])
    if not settings.dry_run:
        try:
            report["log"] = _write_log(settings, folder, report, options, started, stamp)
        except OSError as error:  # the outputs stand; the report still says what happened
            problem = "无法在「%s」中写入本次运行的日志（%s）" % (settings.out, system_reason(error))
            report.update(ok=False, error="；".join(filter(None, [report.get("error"), problem])))
    return report


def _write_log(settings: Settings, folder: files.Folder, report: dict, options: dict, started: str,
               stamp: str) -> str:
    text = io.StringIO(newline="")
    if "out" in options:
        options = dict(options, out=settings.out)  # absolute, as the source is
    command = settings_module.command_line(settings.function, settings.source, options)
    log.write_log(text, report, command, started)
    temporary = folder.temporary(log.log_name(settings.function, stamp))
    try:
        # a file name that is not UTF-8 (a zip from Windows unpacked here) keeps its bytes
        with open(temporary, "w", encoding="utf-8-sig", errors="surrogateescape", newline="") as stream:
            stream.write(text.getvalue())
        return folder.place(temporary, log.log_name(settings.function, stamp))
    except BaseException:
        os.unlink(temporary)
        raise
