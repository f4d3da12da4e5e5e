"""What the window says when a run ends: one status line that fits the window (the verdict, the
counts, the output folder shortened in the middle) and the full account for the results window."""
import collections
import os
from typing import Any, Callable, List, Mapping, Sequence, Tuple

from dataprocess import functions, messages, shorten
from dataprocess.shorten import ELLIPSIS

Measure = Callable[[str], int]   # a text's width in pixels, in the status line's font

FOLDER_LEAD = messages.FOLDER_LEAD
FOLDER_MIN = 16          # fewer characters of the folder than this: drop a count instead
LISTED_OUTPUTS = 30      # the results window names this many outputs; the log has them all


def shortened_middle(text: str, measure: Measure, width: int) -> str:
    """`text`, or as much of its start and end as fits `width` with … between (a folder's own
    name, at the end, gets two thirds)."""
    return shorten.middle(text, width, measure, ELLIPSIS, head_part=3)


def shortened_end(text: str, measure: Measure, width: int) -> str:
    if measure(text) <= width:
        return text
    while text and measure(text + ELLIPSIS) > width:
        text = text[:-1]
    return text + ELLIPSIS


def fitted(head: str, parts: Sequence[str], folder: str, measure: Measure, width: int) -> str:
    """`head` and the `parts` (in falling importance, joined by "，"), then the output folder,
    within `width`: the folder is shortened in the middle, and the last parts but the first are
    left out while it would keep fewer than FOLDER_MIN characters."""
    for count in range(len(parts), 0 if parts else -1, -1):
        line = head + "，".join(parts[:count])
        room = width - measure(line + FOLDER_LEAD)
        if room > 0:
            path = shortened_middle(folder, measure, room)
            if len(path) >= min(FOLDER_MIN, len(folder)) or count <= 1:
                return line + FOLDER_LEAD + path
    return shortened_end(head + "，".join(parts[:1]), measure, width)


def _one_output_for_all(report: Mapping[str, Any]) -> bool:
    function = functions.BY_NAME.get(report.get("function", ""))
    return function is not None and function.units == "all"


def verdict(report: Mapping[str, Any]) -> str:
    """完成 only where every file was done; 部分完成 where some failed; 失败 where none was done."""
    statuses = [entry.get("status") for entry in report.get("files", [])]
    if report.get("cancelled"):
        return messages.VERDICT_CANCELLED
    if "done" not in statuses:
        return messages.VERDICT_FAILED
    if "failed" in statuses:
        return messages.VERDICT_PARTLY
    return messages.VERDICT_DONE


def summary_parts(label: str, report: Mapping[str, Any]) -> Tuple[str, List[str]]:
    """The end of a run as a head (the function and its verdict) and the counts after it, the
    most important first."""
    # Imported when a run ends: the window starts without the jobs and the core they load.
    from dataprocess.jobs import count_notes, grouped, run_counts

    if report.get("error") and not report.get("files"):   # the folder lacks what the function needs
        return "%s：%s" % (label, report["error"]), []
    files = report.get("files", [])
    if not files:
        return messages.NOTHING_TO_DO % label, []
    counts = {status: sum(1 for entry in files if entry.get("status") == status)
              for status in ("done", "failed", "skipped")}
    files_counted = [messages.FILES_DONE % grouped(counts["done"])]
    if counts["failed"]:
        files_counted.append(messages.FILES_FAILED % grouped(counts["failed"]))
    if counts["skipped"]:
        files_counted.append((messages.FILES_NOT_DONE if report.get("cancelled") else messages.FILES_SKIPPED)
                             % grouped(counts["skipped"]))
    parts = ["，".join(files_counted)]   # the files' counts stay together, whatever the width
    if counts["done"] and not report.get("outputs") and not report.get("dry_run"):
        parts.append(messages.NO_FILE_WRITTEN)
    if report.get("rows_in") is not None:
        parts.append(messages.ROWS_IN_OUT % (grouped(report["rows_in"]), grouped(report.get("rows_out") or 0)))
    parts.extend(count_notes(report.get("function", ""), run_counts(report)))
    if report.get("cancelled"):
        parts.append(messages.PARTIAL_REMOVED)
    return "%s%s：" % (label, verdict(report)), parts


def output_folder(report: Mapping[str, Any], out: str) -> str:
    return os.path.dirname(report["log"]) if report.get("log") else out


def status_line(label: str, report: Mapping[str, Any], out: str, measure: Measure, width: int) -> str:
    head, parts = summary_parts(label, report)
    if not report.get("files"):
        return shortened_end(head, measure, width)
    return fitted(head, parts, output_folder(report, out), measure, width)


def failure_line(name: str, message: str) -> str:
    """One file and what happened to it; the file is named once, whether or not the message names it."""
    return message if message.startswith((name, "「%s」" % name)) else "%s：%s" % (name, message)


Lines = List[Tuple[str, str]]   # (text, kind): kind "heading" for a section's title, "" for a line


def results_lines(label: str, report: Mapping[str, Any], out: str) -> Lines:
    """The results window's account of a run: the summary whole, the outputs by name (the first
    LISTED_OUTPUTS), each failed file with its reason, the notes of the files done, the folder
    and the log."""
    from dataprocess.jobs import grouped

    head, parts = summary_parts(label, report)
    lines: Lines = [(head + "，".join(parts), "heading")]
    files = report.get("files", [])
    if report.get("error") and files:   # the log could not be written
        lines.append((messages.RUN_ERROR % report["error"], ""))
    outputs = report.get("outputs", [])
    if outputs:
        lines.append((messages.WRITTEN_FILES % grouped(len(outputs)), "heading"))
        lines.extend((os.path.basename(path), "") for path in outputs[:LISTED_OUTPUTS])
        if len(outputs) > LISTED_OUTPUTS:
            lines.append((messages.MORE_IN_LOG % grouped(len(outputs) - LISTED_OUTPUTS), ""))
    failed = [entry for entry in files if entry.get("status") == "failed"]
    if failed:
        lines.append((messages.FAILED_FILES % grouped(len(failed)), "heading"))
        lines.extend((failure_line(os.path.basename(entry.get("input", "")), entry.get("message", "")), "")
                     for entry in failed)
    done = [entry for entry in files if entry.get("status") == "done" and entry.get("message")]
    # The inputs of a merge share its one message: said once, and only the others by file.
    shared = (collections.Counter(entry["message"] for entry in done).most_common(1)[0][0]
              if _one_output_for_all(report) and done else None)
    notes = [shared] if shared else []
    notes.extend(failure_line(os.path.basename(entry.get("input", "")), entry["message"])
                 for entry in done if entry["message"] != shared)
    if notes:
        lines.append((messages.NOTES, "heading"))
        lines.extend((note, "") for note in notes)
    skipped = [entry for entry in files if entry.get("status") == "skipped"]
    if skipped:
        lines.append((messages.SKIPPED_FILES % grouped(len(skipped)), "heading"))
        lines.extend((failure_line(os.path.basename(entry.get("input", "")), entry["message"])
                      if entry.get("message") else os.path.basename(entry.get("input", "")), "")
                     for entry in skipped)
    lines.append((messages.RESULT_FOLDER % output_folder(report, out), "heading"))
    if report.get("log"):
        lines.append((messages.LOG % os.path.basename(report["log"]), "heading"))
    return lines
