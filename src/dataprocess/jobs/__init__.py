"""A function applied to a folder: the inputs, one unit of work per input (all inputs for merge),
safe outputs, progress, cancellation, the report and the run's log."""
import bisect
import concurrent.futures
import contextlib
import functools
import heapq
import io
import itertools
import os
import threading
import time
from typing import Any, Callable, Dict, List, Mapping, NamedTuple, Optional

from dataprocess import formats, functions, messages, operations, settings as settings_module
from dataprocess.jobs import files, log
from dataprocess.settings import Settings, SettingsError

# How often progress is passed on, at most (the core reports every 100 ms of work or more often).
PROGRESS_INTERVAL = 0.1
TABLE1, TABLE2 = "表1", "表2"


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


def _no_inputs(settings: Settings, extension: str, passed_over: int) -> JobError:
    """The folder holds no input of the chosen type: a run that did nothing must say why."""
    found = []
    others = [other for other in messages.OTHER_FILES if other != extension]
    listed = files.list_inputs(settings.source, others)
    for other in others:
        count = sum(1 for path in listed if path.lower().endswith(other))
        advice = messages.OTHER_FILES[other]
        if count and other == functions.BY_NAME[settings.function].output_extension:
            advice = messages.ALREADY_CONVERTED
        if count:
            found.append(messages.OTHER_FILES_FOUND % (count, other, advice))
    # The folder by its name: the window's status line keeps the start of a message, and the advice matters.
    folder = os.path.basename(os.path.normpath(settings.source)) or settings.source
    if passed_over:   # earlier runs' outputs and what is not a file: each is in the report with its reason
        found.insert(0, messages.PASSED_OVER % passed_over)
    return JobError(messages.NO_INPUTS % (folder, messages.PROCESSABLE if passed_over else "", extension,
                                          "；" + "；".join(found) if found else ""))


def _units(settings: Settings, passed_over: List[tuple]) -> List[Unit]:
    """The units of work; the files of the inputs' type that are passed over go to `passed_over`."""
    function = functions.BY_NAME[settings.function]
    extension = function.input_extension or formats.EXTENSIONS[settings.type]
    inputs = files.list_inputs(settings.source, [extension], passed_over)
    if not inputs:
        raise _no_inputs(settings, extension, len(passed_over))
    if function.units == "all":
        return [Unit(inputs, function.name_part, messages.FILES_COUNT % len(inputs))]
    if function.units == "pairs":
        tables1 = [path for path in inputs if files.stem(path).endswith(TABLE1)]
        tables2 = [path for path in inputs if files.stem(path).endswith(TABLE2)]
        if len(tables2) != 1:
            found = "：" + "，".join("「%s」" % os.path.basename(path) for path in tables2) if tables2 else ""
            raise JobError(messages.ONE_TABLE2 % (settings.source, TABLE2, len(tables2), found))
        if not tables1:
            raise JobError(messages.NO_TABLE1 % (settings.source, TABLE1))
        return [Unit([path, tables2[0]], files.stem(path), os.path.basename(path)) for path in tables1]
    return [Unit([path], files.stem(path), os.path.basename(path)) for path in inputs]


def _check_source_folder(settings: Settings) -> None:
    """Makes sure the source folder's files can be listed (a folder may be entered but not read)."""
    try:
        os.listdir(settings.source)
    except OSError as error:
        raise SettingsError("source", "source_unlistable", settings.source, system_reason(error)) from None


def _check_output_folder(settings: Settings) -> None:
    """Creates the output folder if needed and makes sure files can be created in it."""
    if settings.dry_run:
        return
    try:
        os.makedirs(settings.out, exist_ok=True)
        probe = files.Folder(settings.out, (), dry_run=False).temporary("probe")
        os.unlink(probe)
    except OSError as error:
        raise SettingsError("out", "out_unwritable", settings.out, system_reason(error)) from None


def system_reason(error: OSError) -> str:
    return messages.SYSTEM_ERRORS.get(error.errno, error.strerror or str(error))


def _amount(size: int) -> str:
    """A number of bytes as people read one."""
    for unit, scale in (("GB", 1 << 30), ("MB", 1 << 20), ("KB", 1 << 10)):
        if size >= scale:
            return "%.1f %s" % (size / scale, unit)
    return messages.BYTES % size


def memory_reason(error: MemoryError) -> str:
    held_rows, held_bytes = getattr(error, "held_rows", None), getattr(error, "held_bytes", None)
    if held_rows is not None and held_bytes is not None:
        return messages.JOIN_OUT_OF_MEMORY % (held_rows, _amount(held_bytes))
    return messages.OUT_OF_MEMORY


def core_failure_text(error: Any) -> str:
    """A core failure worded here, placed first: 「path」第 N 行第 M 列（header）."""
    place = messages.FILE % error.path
    if error.row:
        place += messages.ROW % error.row
    if error.column:
        place += messages.COLUMN % error.column
    if error.column_name:
        place += (messages.COLUMN_NAME if error.column else messages.NAMED_COLUMN) % error.column_name
    encoding = getattr(error, "encoding", None)
    return place + "：" + messages.CORE_REASONS[error.reason].format(
        offset=error.offset, encoding=encoding, character=getattr(error, "character", None),
        advice=messages.INVALID_TEXT_ADVICE.get(encoding, messages.OTHER_INVALID_TEXT_ADVICE))


def describe_error(error: Any, path: str) -> str:
    """A message naming the file and, where known, the row and column."""
    if getattr(error, "reason", None) in messages.CORE_REASONS:
        return core_failure_text(error)
    name = os.path.basename(getattr(error, "path", None) or path)
    where = [name]
    if getattr(error, "row", None):
        where.append(messages.ROW % error.row)
    if getattr(error, "column", None):
        where.append(messages.COLUMN % error.column)
    if getattr(error, "offset", None) is not None and not getattr(error, "row", None):
        where.append(messages.AT_BYTE % error.offset)
    text = str(error) or messages.UNEXPECTED % type(error).__name__
    if isinstance(error, MemoryError):
        text = memory_reason(error)
    elif isinstance(error, OSError) and error.strerror:
        text = messages.FILE_REASON % (error.filename, system_reason(error)) if error.filename else system_reason(error)
    if not name or name in text:
        return text
    return messages.PLACED % (name, "".join(where[1:]), text)


def grouped(number: int) -> str:
    """A count as people read long numbers: 58,224,880."""
    return "{:,}".format(number)


def count_notes(function: str, counts: Mapping[str, Any]) -> List[str]:
    """What the core's counts (one file's, or a run's totals) tell beyond rows read and written."""
    notes = []
    if counts.get("ragged"):
        notes.append(messages.RAGGED % grouped(counts["ragged"]))
    if "replaced" in functions.BY_NAME[function].counts:
        notes.append(messages.REPLACED % grouped(counts.get("replaced") or 0))
    if counts.get("unlisted"):
        notes.append(messages.UNLISTED % grouped(counts["unlisted"]))
    if counts.get("repeated_keys"):
        notes.append(messages.REPEATED_KEYS % grouped(counts["repeated_keys"]))
    return notes


def run_counts(report: Mapping[str, Any]) -> Dict[str, int]:
    """The function's extra counts over the whole run, from its report's entries."""
    function = functions.BY_NAME.get(report.get("function", ""))
    keys = function.counts if function else ()
    return {key: sum(entry.get(key) or 0 for entry in report.get("files", [])) for key in keys}


def _summary(settings: Settings, counts: dict, outputs: List[str]) -> str:
    notes = count_notes(settings.function, counts)
    if not outputs:
        notes.append(messages.NOTHING_WRITTEN)
    return "；".join(notes)


def _encoding_note(settings: Settings, table, tables: list) -> str:
    """How one CSV input's encoding was found and, where it differs, the result's encoding; for a
    join (table 1's entry), table 2's where it differs. For a workbook result, that its numbers
    are text cells unless types are recognised."""
    if functions.BY_NAME[settings.function].converts:
        return ""
    notes = []
    if table is not None and hasattr(table, "encoding"):
        found = (messages.DETECTED if settings.encoding == "auto" else "%s") % table.encoding
        if functions.BY_NAME[settings.function].units == "pairs" and tables[1].encoding != table.encoding:
            found += messages.TABLE2_ENCODING % tables[1].encoding
        result = None if settings.writes_xlsx else formats.result_encoding(settings.out_encoding, tables)
        if result and result != table.encoding:
            found += messages.RESULT_ENCODING % result
            if result == "utf-8-sig" and not settings.out_encoding:
                found += messages.WITH_BOM
        if settings.encoding == "auto" or result and result != table.encoding:
            notes.append(messages.ENCODING + found)
    if settings.writes_xlsx and not settings.auto_types:
        notes.append(messages.TEXT_CELLS)
    return "；".join(notes)


def _reading_order(function: functions.Function, inputs: list) -> list:
    """The inputs in the order the core reads them: a join holds table 2 in memory first."""
    return inputs[::-1] if function.units == "pairs" else inputs


def _progress_amount(table) -> int:
    """What the core's progress counts for one input: a file's bytes, a sheet's rows (the
    header row included)."""
    if hasattr(table, "size"):
        return table.size
    return table.total + 1 if table.header else 0


def _most_outputs(settings: Settings, table) -> int:
    """The most outputs one input can get, from what is known without reading it."""
    naming = functions.BY_NAME[settings.function].naming
    if naming not in ("parts", "values"):
        return 1
    if hasattr(table, "size"):
        rows = (table.size + 1) // 2  # every record but the last takes a byte and a line break
    else:
        rows = table.total
    if naming == "values":
        return max(1, rows) if settings.values is None else len(settings.values)
    return max(1, -(-rows // settings.rows))


def _may_exceed_limit(settings: Settings, table) -> bool:
    """Whether one input could get more outputs than the limit, from what is known without reading it."""
    if functions.BY_NAME[settings.function].naming == "values" and settings.values is None:
        return True
    return _most_outputs(settings, table) > files.OUTPUT_LIMIT


def _count_outputs(settings: Settings, sources, progress) -> int:
    """How many outputs the operation makes: a pass through the core that writes nothing and
    hands it no row (an opener's None)."""
    counts = operations.OPERATIONS[settings.function](settings, sources, lambda key: None, progress)
    return len(counts["outputs"])


def open_files_budget() -> int:
    """How many output files all the files in flight may hold open together: the core's own
    budget for one run (the limit on open files, raised to the hard one, less a margin)."""
    try:
        import resource
    except ImportError:  # Windows: under the C runtime's default limit of 512
        return 384
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    limit = 1 << 20 if hard == resource.RLIM_INFINITY else hard
    return max(2, limit - min(limit // 2, max(64, limit // 4)))


class _DescriptorBudget:
    """Open output files shared by the files worked side by side: each takes as many as it may
    open before its operation runs, in the folder's order, and gives them back after; one that
    may open more than the whole budget runs alone."""

    def __init__(self, total: int, cancel: Optional[threading.Event]):
        self.total, self.used, self.cancel = total, 0, cancel
        self.waiting: List[int] = []
        self.changed = threading.Condition()

    @contextlib.contextmanager
    def held(self, index: int, need: int):
        need = min(need, self.total)
        with self.changed:
            heapq.heappush(self.waiting, index)
            try:
                while self.waiting[0] != index or self.used + need > self.total:
                    if self.cancel is not None and self.cancel.is_set():
                        raise Cancelled()
                    self.changed.wait(PROGRESS_INTERVAL)
            finally:
                self.waiting.remove(index)
                heapq.heapify(self.waiting)
                self.changed.notify_all()
            self.used += need
        try:
            yield
        finally:
            with self.changed:
                self.used -= need
                self.changed.notify_all()


class _Work(NamedTuple):
    """One unit's work done but not yet committed: its outputs are still temporary files."""
    unit: Unit
    entries: List[dict]
    outputs: Optional[files.Outputs]  # None when the unit ended (failed, refused, cancelled)
    sources: List[operations.Source]
    counts: Dict[str, Any]
    message: str
    current: str  # the input a failure to commit is reported against
    cancelled: bool


class _Runner:
    def __init__(self, settings: Settings, progress, cancel, confirm, stamp: str):
        self.settings, self.progress, self.cancel, self.confirm = settings, progress, cancel, confirm
        self.function = functions.BY_NAME[settings.function]
        self.namer = files.Namer(self.function, self.function.output_extension or formats.output_extension(settings.result_format),
                                 stamp, settings.time)
        self.last_report = 0.0
        self.rows_in = self.rows_out = 0
        # Several files at once: only the earliest file not yet committed (`shown`) reports its
        # progress, so that events come in the folder's order as in a run of one file at a time;
        # the others only look for a cancel. The callbacks are never called at once.
        self.shown: Optional[int] = None
        self.reporting = threading.RLock()
        self.budget: Optional[_DescriptorBudget] = None

    def _report_progress(self, index: int, count: int, name: str, fraction: float, message: str = "",
                         force: bool = False) -> None:
        if self.cancel is not None and self.cancel.is_set():
            raise Cancelled()
        if self.shown is not None and index != self.shown:
            return
        with self.reporting:
            now = time.monotonic()
            if self.progress is not None and (force or now - self.last_report >= PROGRESS_INTERVAL):
                self.last_report = now
                self.progress(Progress(index, count, name, min(max(fraction, 0.0), 1.0), message))

    def _ask(self, name: str) -> Callable[[int], bool]:
        def ask(limit: int) -> bool:
            if self.settings.yes or self.settings.dry_run:
                return True
            question = messages.MANY_OUTPUTS % (name, limit)
            with self.reporting:  # one question at a time, whichever file asks, and no event meanwhile
                answer = bool(self.confirm(question)) if self.confirm is not None else False
            if self.cancel is not None and self.cancel.is_set():  # cancelled while asking
                raise Cancelled()
            return answer
        return ask

    def run_unit(self, unit: Unit, index: int, count: int, folder: files.Folder):
        """Works one unit; returns its report entries (one per input; join: table 1 only) and
        whether the run was cancelled meanwhile."""
        try:
            self._report_progress(index, count, self._reading(unit)[0], 0.0, "started", force=True)
        except Cancelled:
            return self._cancelled(unit, [_entry(path) for path in _reported(self.function, unit.inputs)]), True
        return self.finish(self.work(unit, index, count, folder), index, count)

    def run_side_by_side(self, units: List[Unit], folder: files.Folder, threads: int):
        """Works up to `threads` units at once; yields each unit's (entries, cancelled) in order.
        Outputs are committed in the folder's order, so that they get the names, and the events
        and the report the order, of a run of one unit at a time."""
        self.budget = _DescriptorBudget(open_files_budget(), self.cancel)
        self.shown = 0  # none until the first unit's start is told
        count = len(units)
        with concurrent.futures.ThreadPoolExecutor(threads, thread_name_prefix="dataprocess") as pool:
            futures = [pool.submit(self.work, unit, index, count, folder) for index, unit in enumerate(units, 1)]
            cancelled = False
            try:
                for index, (unit, future) in enumerate(zip(units, futures), 1):
                    if cancelled or (self.cancel is not None and self.cancel.is_set()):
                        cancelled = True
                        yield [_entry(path, "skipped", messages.CANCELLED) for path in _reported(self.function, unit.inputs)], True
                        continue
                    try:
                        with self.reporting:
                            self.shown = index
                            self._report_progress(index, count, self._reading(unit)[0], 0.0, "started", force=True)
                        # Where the unit ran ahead, a cancel told at its start still takes it, as
                        # its next progress call would one at a time.
                        if self.cancel is not None and self.cancel.is_set():
                            raise Cancelled()
                    except Cancelled:
                        cancelled = True
                        yield self._cancelled(unit, [_entry(path) for path in _reported(self.function, unit.inputs)]), True
                        continue
                    entries, cancelled = self.finish(future.result(), index, count)
                    yield entries, cancelled
            finally:
                # What was not committed goes: units not begun never begin, finished ones are
                # discarded, running ones stop at their next progress call (the cancel is set or
                # the run is abandoned) and discard their own.
                for future in futures:
                    if not future.cancel():
                        work = future.result()
                        if work.outputs is not None:
                            work.outputs.discard()

    def _reading(self, unit: Unit) -> List[str]:
        return [os.path.basename(path) for path in _reading_order(self.function, unit.inputs)]

    @staticmethod
    def _cancelled(unit: Unit, entries: List[dict]) -> List[dict]:
        for entry in entries:
            entry.update(status="skipped", message=messages.CANCELLED)
        return entries

    def work(self, unit: Unit, index: int, count: int, folder: files.Folder) -> _Work:
        """Reads the unit's inputs and runs the operation into temporary outputs."""
        settings, function = self.settings, self.function
        entries = [_entry(path) for path in _reported(function, unit.inputs)]
        sources: List[operations.Source] = []   # read before the operation opens any output
        # A join's result carries table 1's rows: its sheet is named as table 1's is.
        named_after = (lambda: sources[:1]) if function.units == "pairs" else (lambda: sources)
        make_sink = (lambda path: path) if function.converts else (
            lambda path: formats.open_sink(path, settings.result_format, formats.result_sheet_name(
                [source.table for source in named_after()], unit.stem)))
        outputs = files.Outputs(folder, self.namer, unit.stem, make_sink, self._ask(unit.label))

        # Progress names the input being read: the core counts its progress over all inputs,
        # so the input is the first whose end (in the core's reading order) is beyond `done`.
        reading = self._reading(unit)
        ends: List[int] = []  # known once the tables are read

        def progress(done: int, total: int) -> None:
            name = reading[min(bisect.bisect_right(ends, done), len(reading) - 1)]
            self._report_progress(index, count, name, done / total if total else 1.0)

        def ended(message: str, cancelled: bool = False) -> _Work:
            return _Work(unit, entries, None, sources, {}, message, current, cancelled)

        current = unit.inputs[0]
        need = 1
        try:
            for path in unit.inputs:
                files.file_status(path)  # it may have been replaced since the folder was listed
            if function.converts and settings.dry_run:
                outputs.open(None)
                message, counts = messages.WILL_CONVERT, {}  # type: str, Dict[str, Any]
            elif function.converts:
                from dataprocess.formats import xls
                with self._budget(index, need):
                    message, counts = xls.convert(unit.inputs[0], outputs.open(None), progress=progress), {}
            else:
                as_found = [_identity(path) for path in unit.inputs]
                for current in unit.inputs:
                    # A cancel takes effect while a sheet is read for its extent, too.
                    check = functools.partial(self._report_progress, index, count, os.path.basename(current), 0.0)
                    sources.append(operations.Source(current, formats.read_table(current, settings.source_format, check)))
                amounts = [_progress_amount(source.table) for source in _reading_order(function, sources)]
                ends[:] = itertools.accumulate(amounts)
                for entry, source in zip(entries, sources):
                    entry["encoding"] = getattr(source.table, "encoding", None)
                    entry["separator"] = getattr(source.table, "separator", None)
                current = unit.inputs[0] if len(unit.inputs) == 1 or function.units == "pairs" else ""
                message = ""
                need = _most_outputs(settings, sources[0].table)
                if not (settings.yes or settings.dry_run) and _may_exceed_limit(settings, sources[0].table):
                    # Asked before any output exists, temporary ones included.
                    found = _count_outputs(settings, sources, progress)
                    if found > files.OUTPUT_LIMIT and not outputs.ask(files.OUTPUT_LIMIT):
                        raise files.LimitRefused()
                    outputs.ask = lambda limit: True
                    need = found
                with self._budget(index, need):
                    counts = operations.OPERATIONS[settings.function](settings, sources, outputs.open, progress)
                for current, identity in zip(unit.inputs, as_found):
                    if _identity(current) != identity:
                        raise SourceChanged(messages.SOURCE_CHANGED % os.path.basename(current))
        except Cancelled:
            outputs.discard()
            return ended(messages.CANCELLED, cancelled=True)
        except files.LimitRefused:
            outputs.discard()
            return ended(messages.TOO_MANY_OUTPUTS % (unit.label, files.OUTPUT_LIMIT))
        except Exception as error:  # one file's failure never stops the others
            outputs.discard()
            return ended(describe_error(error, current))
        return _Work(unit, entries, outputs, sources, counts, message, current, False)

    def _budget(self, index: int, need: int):
        return self.budget.held(index, need) if self.budget is not None else contextlib.nullcontext()

    def finish(self, work: _Work, index: int, count: int):
        """Commits one unit's outputs; returns its report entries and whether the run was cancelled."""
        settings, function, entries = self.settings, self.function, work.entries
        if work.cancelled:
            return self._cancelled(work.unit, entries), True
        if work.outputs is None:
            for entry in entries:
                entry["message"] = work.message
            return entries, False
        try:
            written = work.outputs.commit()
        except Exception as error:
            work.outputs.discard()
            message = describe_error(error, work.current)
            for entry in entries:
                entry["message"] = message
            return entries, False
        counts, message = work.counts, work.message
        tables = [source.table for source in work.sources]
        self.rows_in += counts.get("rows_in") or 0
        self.rows_out += counts.get("rows_out") or 0
        first = entries[0]
        if function.units == "all":  # the core counts a merge's rows over all its inputs, ragged ones by input
            own_counts = [dict(counts, ragged=ragged) for ragged in counts["ragged_by_input"]]
        else:
            own_counts = [counts]
            first.update(rows_in=counts.get("rows_in"), rows_out=counts.get("rows_out"))
        for entry, own in zip(entries, own_counts):
            entry.update((key, own[key]) for key in function.counts if key in own)
        for entry, own, table in zip(entries, itertools.cycle(own_counts), itertools.chain(tables, itertools.repeat(None))):
            notes = [message, _summary(settings, own, written)]
            if written:
                notes.append(_encoding_note(settings, table, tables))
            entry.update(status="done", outputs=written, message="；".join(filter(None, notes)))
        if function.units == "all":
            for entry, source in zip(entries, work.sources):
                if not source.header:
                    entry["message"] = messages.EMPTY_MERGE_INPUT
        try:
            self._report_progress(index, count, self._reading(work.unit)[-1], 1.0, "done", force=True)
        except Cancelled:
            return entries, True
        return entries, False


def _reported(function: functions.Function, inputs: List[str]) -> List[str]:
    """The inputs that get an entry in the report: a join's table 2 has none."""
    return inputs[:1] if function.units == "pairs" else inputs


def _entry(path: str, status: str = "failed", message: str = "") -> dict:
    return {"input": path, "status": status, "message": message, "encoding": None, "separator": None,
            "rows_in": None, "rows_out": None, "outputs": []}


def run(function: str, source, *, progress: Optional[Callable[[Progress], None]] = None,
        cancel: Optional[threading.Event] = None, confirm: Optional[Callable[[str], bool]] = None,
        **options) -> dict:
    """Runs `function` on the folder `source`; returns the report (the command line's --json)."""
    settings = settings_module.build(function, source, **options)
    _check_source_folder(settings)
    _check_output_folder(settings)

    def waiting(folder: str) -> None:
        if progress is not None:
            progress(Progress(0, 0, "", 0.0, messages.WAITING % folder))
    locks = files.lock_folders(settings.source, None if settings.dry_run else settings.out, cancel, waiting)
    try:
        return _run(settings, progress, cancel, confirm, options)
    finally:
        files.unlock_folders(locks)


def _run(settings: Settings, progress, cancel, confirm, options: dict) -> dict:
    function = settings.function
    started = time.strftime("%Y-%m-%d %H:%M:%S")
    stamp = time.strftime("%Y%m%d_%H%M%S")
    report: Dict[str, Any] = {"function": function, "ok": True, "files": [], "outputs": [], "log": None,
              "cancelled": False, "dry_run": settings.dry_run, "rows_in": 0, "rows_out": 0}
    passed_over: List[tuple] = []
    try:
        units = _units(settings, passed_over)
    except JobError as error:
        units = []
        report.update(ok=False, error=str(error))
    except OSError as error:  # the folder went away or became unreadable since it was checked
        units = []
        report.update(ok=False, error=messages.UNLISTABLE % (settings.source, system_reason(error)))
    report["files"].extend(_entry(path, "skipped", reason) for path, reason in passed_over)
    sources = [path for unit in units for path in unit.inputs]
    folder = files.Folder(settings.out, sources, settings.dry_run)
    # Files that are independent of each other are worked several at once (the core parses
    # without the interpreter's lock); the threads left over go to each file's core.
    independent = functions.BY_NAME[function].units == "each" and not functions.BY_NAME[function].converts
    at_once = max(1, min(settings.threads, len(units))) if independent else 1
    runner = _Runner(settings._replace(threads=max(1, settings.threads // at_once)), progress, cancel, confirm, stamp)
    if at_once > 1:
        for entries, cancelled in runner.run_side_by_side(units, folder, at_once):
            report["cancelled"] = report["cancelled"] or cancelled
            report["files"].extend(entries)
    else:
        for index, unit in enumerate(units, 1):
            if report["cancelled"] or (cancel is not None and cancel.is_set()):
                report["cancelled"] = True
                entries = [_entry(path, "skipped", messages.CANCELLED) for path in _reported(runner.function, unit.inputs)]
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
            problem = messages.LOG_UNWRITABLE % (settings.out, system_reason(error))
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
        with folder.open_temporary(temporary, "wb") as stream:
            stream.write(text.getvalue().encode("utf-8-sig", "surrogateescape"))
        return folder.place(temporary, log.log_name(settings.function, stamp))
    except BaseException:
        os.unlink(temporary)
        raise
