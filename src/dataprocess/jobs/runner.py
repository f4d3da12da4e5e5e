"""One unit of work (a file, or all of a merge's files) from its inputs to its committed outputs,
one after another or several side by side, with its progress, cancel and report entries."""
import bisect
import concurrent.futures
import contextlib
import functools
import heapq
import itertools
import os
import threading
import time
from typing import Any, Callable, Dict, List, NamedTuple, Optional

from dataprocess import _core, formats, functions, messages, operations
from dataprocess.jobs import files
from dataprocess.jobs.outcomes import Cancelled, Progress, SourceChanged, count_notes, describe_error
from dataprocess.settings import Settings


# How often progress is passed on, at most (the core reports every 100 ms of work or more often).
PROGRESS_INTERVAL = 0.1
# The share of a unit's bar that reading its XLSX sheets for their extent takes (measured on a
# 1,000,000 × 12 sheet: the scan 4.1 s of a 5.5–7.3 s job).
SCAN_SHARE = 0.5


class Unit(NamedTuple):
    inputs: List[str]  # paths; for join: table 1, table 2
    stem: str  # the stem its outputs are named after
    label: str  # shown in progress


def _identity(path: str):
    try:
        status = os.stat(path)
    except FileNotFoundError:
        return None
    return status.st_ino, status.st_size, status.st_mtime_ns


def _summary(settings: Settings, counts: dict, outputs: List[str]) -> str:
    notes = count_notes(settings.function, counts)
    if not outputs:
        notes.append(messages.NOTHING_WRITTEN)
    return "；".join(notes)


def _encoding_note(function: functions.Function, settings: Settings, table, tables: list) -> str:
    """How one CSV input's encoding was found and, where it differs, the result's encoding; for a
    join (table 1's entry), table 2's where it differs. For a workbook result, that its numbers
    are text cells unless types are recognised."""
    if function.converts:
        return ""
    notes = []
    if table is not None and hasattr(table, "encoding"):
        found = (messages.DETECTED if settings.encoding == "auto" else "%s") % table.encoding
        if function.units == "pairs" and tables[1].encoding != table.encoding:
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


def _outputs_by_rows(function: functions.Function, settings: Settings) -> bool:
    """Whether the most outputs an input can get is told by its rows: split's parts, and
    classify's values where they are not listed."""
    return function.naming == "parts" or (function.naming == "values" and settings.values is None)


def _reads_in_one_pass(function: functions.Function, settings: Settings) -> bool:
    """Whether the unit's sheets are read in one pass, their header from their first piece: where
    the core has threads to read them on and nothing needs their rows counted before the run."""
    return settings.source_format.type == "xlsx" and settings.threads > 1 and not _outputs_by_rows(function, settings)


def _most_outputs(function: functions.Function, settings: Settings, table) -> int:
    """The most outputs one input can get, from what is known without reading it."""
    if function.naming == "values" and settings.values is not None:
        return len(settings.values)
    if not _outputs_by_rows(function, settings):
        return 1
    if hasattr(table, "size"):
        rows = (table.size + 1) // 2  # every record but the last takes a byte and a line break
    else:
        rows = table.total
    if function.naming == "values":
        return max(1, rows)
    return max(1, -(-rows // settings.rows))


def _may_exceed_limit(function: functions.Function, settings: Settings, table) -> bool:
    """Whether one input could get more outputs than the limit, from what is known without reading it."""
    if function.naming == "values" and settings.values is None:
        return True
    return _most_outputs(function, settings, table) > files.OUTPUT_LIMIT


def _count_outputs(settings: Settings, sources, progress) -> int:
    """How many outputs the operation makes: a pass through the core that writes nothing and
    hands it no row (an opener's None)."""
    counts = operations.OPERATIONS[settings.function](settings, sources, lambda key: None, progress)
    return len(counts["outputs"])


def open_files_budget() -> int:
    """How many output files all the files in flight may hold open together: the core's own
    budget for one run."""
    return _core.open_files_budget()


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


class Runner:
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
            return self._cancelled(unit, [report_entry(path) for path in reported(self.function, unit.inputs)]), True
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
                        yield [report_entry(path, "skipped", messages.CANCELLED) for path in reported(self.function, unit.inputs)], True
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
                        yield self._cancelled(unit, [report_entry(path) for path in reported(self.function, unit.inputs)]), True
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
        entries = [report_entry(path) for path in reported(function, unit.inputs)]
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

        # XLSX sheets are read twice, once for their extent before the run and once by it: each
        # pass takes its share of the bar. A sheet read in one pass is read by the run alone; where
        # it proves other than its first piece told, the unit is worked again, its sheets scanned.
        one_pass = _reads_in_one_pass(function, settings)
        scan_share = 0.0

        def progress(done: int, total: int) -> None:
            name = reading[min(bisect.bisect_right(ends, done), len(reading) - 1)]
            self._report_progress(index, count, name, scan_share + (1 - scan_share) * (done / total if total else 1.0))

        def scanning(position: int, name: str, fraction: float) -> None:
            self._report_progress(index, count, name, scan_share * (position + fraction) / len(unit.inputs))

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
                while True:
                    scan_share = SCAN_SHARE if settings.source_format.type == "xlsx" and not one_pass else 0.0
                    sources.clear()
                    for position, current in enumerate(unit.inputs):
                        # A cancel takes effect while a sheet is read for its extent, too.
                        scanned = functools.partial(scanning, position, os.path.basename(current))
                        sources.append(operations.Source(current, formats.read_table(
                            current, settings.source_format, progress=scanned, threads=settings.threads,
                            one_pass=one_pass)))
                    amounts = [_progress_amount(source.table) for source in _reading_order(function, sources)]
                    ends[:] = itertools.accumulate(amounts)
                    for entry, source in zip(entries, sources):
                        entry["encoding"] = getattr(source.table, "encoding", None)
                        entry["separator"] = getattr(source.table, "separator", None)
                    current = unit.inputs[0] if len(unit.inputs) == 1 or function.units == "pairs" else ""
                    message = ""
                    need = _most_outputs(self.function, settings, sources[0].table)
                    if not (settings.yes or settings.dry_run) and _may_exceed_limit(self.function, settings, sources[0].table):
                        # Asked before any output exists, temporary ones included.
                        found = _count_outputs(settings, sources, progress)
                        if found > files.OUTPUT_LIMIT and not outputs.ask(files.OUTPUT_LIMIT):
                            raise files.LimitRefused()
                        outputs.ask = lambda limit: True
                        need = found
                    try:
                        with self._budget(index, need):
                            counts = operations.OPERATIONS[settings.function](settings, sources, outputs.open, progress)
                        break
                    except _core.ReadAgain:
                        if not one_pass:
                            raise
                        outputs.discard()
                        one_pass = False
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
                notes.append(_encoding_note(self.function, settings, table, tables))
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


def reported(function: functions.Function, inputs: List[str]) -> List[str]:
    """The inputs that get an entry in the report: a join's table 2 has none."""
    return inputs[:1] if function.units == "pairs" else inputs


def report_entry(path: str, status: str = "failed", message: str = "") -> dict:
    return {"input": path, "status": status, "message": message, "encoding": None, "separator": None,
            "rows_in": None, "rows_out": None, "outputs": []}

