"""A function applied to a folder: the inputs, one unit of work per input (all inputs for merge),
safe outputs, progress, cancellation, the report and the run's log."""
import io
import os
import threading
import time
from typing import Any, Callable, Dict, List, Optional

from dataprocess import formats, functions, messages, settings as settings_module
from dataprocess.jobs import files, log
from dataprocess.jobs.outcomes import (
    Cancelled, JobError, Progress, SourceChanged, core_failure_text, count_notes, describe_error, grouped,
    memory_reason, run_counts, system_reason)
from dataprocess.jobs.runner import Runner, Unit, report_entry as _entry, reported as _reported
from dataprocess.settings import Settings, SettingsError

__all__ = ["Cancelled", "JobError", "Progress", "SourceChanged", "core_failure_text", "count_notes", "describe_error",
           "grouped", "memory_reason", "run", "run_counts", "system_reason"]

TABLE1, TABLE2 = "表1", "表2"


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
    row = functions.BY_NAME[function]
    independent = row.units == "each" and not row.converts
    at_once = max(1, min(settings.threads, len(units))) if independent else 1
    runner = Runner(settings._replace(threads=max(1, settings.threads // at_once)), progress, cancel, confirm, stamp)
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

