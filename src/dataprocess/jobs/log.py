"""The run's log: a tab-separated text (UTF-8 with a BOM, so that Notepad and Excel show Chinese
right) beside the outputs, one line per input, then the equivalent command. Later runs read the
logs of a folder to recognise the tool's own outputs, which are then never taken as inputs."""
import csv
import itertools
import os
from typing import Dict, Iterable

LOG_PREFIX = "dataprocess-log_"
LOG_SUFFIX = ".txt"
COLUMNS = ["input", "status", "encoding", "separator", "rows_in", "rows_out", "message", "outputs..."]
SEPARATOR_NAMES = {",": "comma", ";": "semicolon", "\t": "tab", "|": "pipe", " ": "space", "whitespace": "whitespace"}


def log_name(function: str, stamp: str) -> str:
    return "%s%s_%s%s" % (LOG_PREFIX, stamp, function, LOG_SUFFIX)


def is_log(name: str) -> bool:
    return name.startswith(LOG_PREFIX) and name.endswith(LOG_SUFFIX)


# The line before the command, which comes last, unquoted, on a line of its own to paste as it is.
COMMAND_LABEL = "command（同样任务的命令行：复制下一整行，粘贴到终端中运行）"


def write_log(stream, report: dict, command: str, started: str) -> None:
    """Writes the log of `report` to a text stream opened with newline=""."""
    writer = csv.writer(stream, delimiter="\t", lineterminator="\r\n")
    writer.writerow(["dataprocess", report["function"], "started " + started])
    if report.get("error"):
        writer.writerow(["error", report["error"]])
    writer.writerow(COLUMNS)
    for entry in report["files"]:
        writer.writerow([entry["input"], entry["status"], entry.get("encoding") or "",
                         SEPARATOR_NAMES.get(entry.get("separator"), entry.get("separator") or ""),
                         _count(entry.get("rows_in")), _count(entry.get("rows_out")), entry["message"]]
                        + [os.path.basename(path) for path in entry["outputs"]])
    # The table ends at the empty line: readers of the log never parse the command as CSV.
    stream.write("\r\n%s\r\n%s\r\n" % (COMMAND_LABEL, command))


def _count(value) -> str:
    return "" if value is None else str(value)


def logged_outputs(folder: str, names: Iterable[str]) -> Dict[str, str]:
    """The names of the outputs that the logs among `names` (a listing of `folder`) recorded,
    each with the name of a log recording it (a log records itself)."""
    outputs: Dict[str, str] = {}
    for name in names:
        if not is_log(name):
            continue
        try:
            with open(os.path.join(folder, name), encoding="utf-8-sig", errors="surrogateescape",
                      newline="") as stream:
                rows = csv.reader(stream, delimiter="\t")
                if COLUMNS in rows:  # reads up to the table
                    for row in itertools.takewhile(bool, rows):
                        outputs.update(dict.fromkeys(row[len(COLUMNS) - 1:], name))
        except (OSError, UnicodeDecodeError, csv.Error):
            continue  # not one of ours after all, or damaged: it only loses its protection
        outputs[name] = name
    return outputs
