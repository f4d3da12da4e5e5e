"""The run's log: a tab-separated text (UTF-8 with a BOM, so that Notepad and Excel show Chinese
right) beside the outputs, one line per input, and the equivalent command. Later runs read the
logs of a folder to recognise the tool's own outputs, which are then never taken as inputs."""
import csv
import os
from typing import Iterable, Set

LOG_PREFIX = "dataprocess-log_"
LOG_SUFFIX = ".txt"
COLUMNS = ["input", "status", "encoding", "separator", "rows_in", "rows_out", "message", "outputs..."]
SEPARATOR_NAMES = {",": "comma", ";": "semicolon", "\t": "tab", "|": "pipe", " ": "space", "whitespace": "whitespace"}


def log_name(function: str, stamp: str) -> str:
    return "%s%s_%s%s" % (LOG_PREFIX, stamp, function, LOG_SUFFIX)


def is_log(name: str) -> bool:
    return name.startswith(LOG_PREFIX) and name.endswith(LOG_SUFFIX)


def write_log(stream, report: dict, command: str, started: str) -> None:
    """Writes the log of `report` to a text stream opened with newline=""."""
    writer = csv.writer(stream, delimiter="\t", lineterminator="\r\n")
    writer.writerow(["dataprocess", report["function"], "started " + started])
    writer.writerow(["command", command])
    if report.get("error"):
        writer.writerow(["error", report["error"]])
    writer.writerow(COLUMNS)
    for entry in report["files"]:
        writer.writerow([entry["input"], entry["status"], entry.get("encoding") or "",
                         SEPARATOR_NAMES.get(entry.get("separator"), entry.get("separator") or ""),
                         _count(entry.get("rows_in")), _count(entry.get("rows_out")), entry["message"]]
                        + [os.path.basename(path) for path in entry["outputs"]])


def _count(value) -> str:
    return "" if value is None else str(value)


def logged_outputs(folder: str, names: Iterable[str]) -> Set[str]:
    """The names of the outputs that the logs among `names` (a listing of `folder`) recorded."""
    outputs: Set[str] = set()
    for name in names:
        if not is_log(name):
            continue
        try:
            with open(os.path.join(folder, name), encoding="utf-8-sig", errors="surrogateescape",
                      newline="") as stream:
                rows = list(csv.reader(stream, delimiter="\t"))
        except (OSError, UnicodeDecodeError, csv.Error):
            continue  # not one of ours after all, or damaged: it only loses its protection
        if COLUMNS in rows:
            for row in rows[rows.index(COLUMNS) + 1:]:
                outputs.update(row[len(COLUMNS) - 1:])
        outputs.add(name)
    return outputs
