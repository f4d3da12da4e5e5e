"""The command line: `dataprocess <function> SOURCE [options]`, `dataprocess gui`, and no
arguments for the window. Exit status 0 when every file was done, 1 when any failed (or the folder
lacks what the function needs), 2 for bad options, 130 when interrupted with Ctrl-C."""
import argparse
import json
import os
import re
import select
import shutil
import signal
import sys
import threading
import unicodedata

from dataprocess import settings as settings_module

EXIT_DONE, EXIT_FAILED, EXIT_BAD_OPTIONS, EXIT_INTERRUPTED = 0, 1, 2, 130

# argparse's complaints in the words of the tool's other messages; any other one keeps its text.
ARGPARSE_MESSAGES = (
    (r"the following arguments are required: (.+)", r"缺少必填的选项：\1"),
    (r"one of the arguments (.+) is required", r"需要以下选项之一：\1"),
    (r"argument (\S+): not allowed with argument (\S+)", r"\1 和 \2 只能用其中一个"),
    (r"argument (\S+): invalid choice: '?(.*?)'? \(choose from (.+)\)", r"\1：“\2”不是可选值，可选：\3"),
    (r"argument (\S+): expected one argument", r"\1 后面需要填写一个值"),
    (r"argument (\S+): ignored explicit argument (.+)", r"\1 不带值（却写了 \2）"),
    (r"unrecognized arguments: (.+)", r"无法识别的参数：\1"),
    (r"ambiguous option: (\S+) could match (.+)", r"选项 \1 不明确，可能是：\2"),
)


class _Parser(argparse.ArgumentParser):
    """argparse with its usage line and its complaints in Chinese (exit status 2)."""

    def format_usage(self) -> str:
        return super().format_usage().replace("usage: ", "用法：", 1)

    def format_help(self) -> str:
        return super().format_help().replace("usage: ", "用法：", 1)

    def error(self, message: str):
        for pattern, words in ARGPARSE_MESSAGES:
            if re.fullmatch(pattern, message):
                message = re.sub(pattern, words, message)
                break
        else:
            message = "选项有误：" + message
        self.print_usage(sys.stderr)
        self.exit(EXIT_BAD_OPTIONS, "%s：错误：%s\n" % (self.prog, message))


def _shared_options() -> argparse.ArgumentParser:
    shared = _Parser(add_help=False)
    group = shared.add_argument_group("shared options")
    group.add_argument("--type", type=str.lower, choices=settings_module.FILE_TYPES,
                       help="which files of SOURCE to process (default: csv)")
    sheet = group.add_mutually_exclusive_group()
    sheet.add_argument("--sheet-number", metavar="N", help="xlsx: the sheet, numbered from 1 (default: the first)")
    sheet.add_argument("--sheet-name", metavar="NAME", help="xlsx: the sheet's name")
    group.add_argument("--out", metavar="DIR", help="the folder for the results (default: SOURCE)")
    group.add_argument("--xlsx", action="store_true", help="write the results as xlsx files")
    group.add_argument("--auto-types", action="store_true",
                       help="recognise numbers: 1 and 1.0 compare equal; xlsx results get numeric cells")
    group.add_argument("--encoding", type=str.lower, choices=("auto",) + settings_module.ENCODINGS,
                       help="the source files' encoding (default: auto, detected per file)")
    group.add_argument("--out-encoding", type=str.lower, choices=("same",) + settings_module.ENCODINGS,
                       help="the results' encoding (default: same as each source file)")
    group.add_argument("--sep", type=str.lower, choices=("auto",) + tuple(settings_module.SEPARATORS),
                       help="the source files' separator (default: auto, detected per file)")
    group.add_argument("--out-sep", type=str.lower,
                       choices=("same",) + tuple(s for s in settings_module.SEPARATORS if s != "whitespace"),
                       help="the results' separator (default: same as each source file)")
    group.add_argument("--dry-run", action="store_true", help="list what would be written; write nothing")
    group.add_argument("--yes", action="store_true",
                       help="no questions: write more than 1,000 parts or files from one source file")
    group.add_argument("--threads", metavar="N",
                       help="files worked at once (default: the CPUs this process may use; 1: one after another)")
    group.add_argument("--quiet", action="store_true", help="no progress bar, no summary")
    group.add_argument("--json", action="store_true", help="print the report as one JSON object on stdout")
    return shared


def _parser() -> argparse.ArgumentParser:
    parser = _Parser(
        prog="dataprocess", description="Batch processing of folders of CSV and XLSX files. Without "
        "arguments: the window.", epilog="Lists are separated by commas (, or ，). See docs/guide.md.")
    commands = parser.add_subparsers(dest="function", metavar="FUNCTION")
    shared = _shared_options()

    def command(name, help_text):
        sub = commands.add_parser(name, parents=[shared], help=help_text, description=help_text)
        sub.add_argument("source", metavar="SOURCE", help="the folder of the files to process")
        return sub

    gui = commands.add_parser("gui", help="the window", description="the window")
    gui.add_argument("--source", metavar="DIR", help="the source folder, shown as if chosen")
    gui.add_argument("--save", metavar="DIR", help="the save folder, shown as if chosen")

    sub = command("columns", "keep the listed columns, in the order listed")
    which = sub.add_mutually_exclusive_group(required=True)
    which.add_argument("--names", metavar="A,B", help="header names")
    which.add_argument("--numbers", metavar="1,3-5", help="column numbers from 1, ranges allowed")

    sub = command("split", "split each file into parts of N data rows, the header in each")
    sub.add_argument("--rows", metavar="N", required=True, help="data rows per part")

    sub = command("classify", "one file per value of a column")
    sub.add_argument("--column", metavar="C", required=True, help="the column's header name")
    which = sub.add_mutually_exclusive_group(required=True)
    which.add_argument("--values", metavar="A,B", help="the values to write (other rows are counted, not written)")
    which.add_argument("--auto", action="store_true", help="every distinct value (an empty one too)")

    sub = command("replace", "replace cells equal to TEXT, or with --regex every match in a cell")
    sub.add_argument("--find", metavar="TEXT", required=True, help="empty: fill the empty cells")
    sub.add_argument("--with", dest="with_", metavar="TEXT", required=True, help="the replacement")
    sub.add_argument("--regex", action="store_true", help="TEXT is a regular expression (Python syntax)")
    sub.add_argument("--column", metavar="C", help="only in this column")

    sub = command("delete-rows", "delete empty rows, or rows where a column holds a value")
    which = sub.add_mutually_exclusive_group(required=True)
    which.add_argument("--all-empty", action="store_true", help="rows whose cells are all empty")
    which.add_argument("--any-empty", action="store_true", help="rows with at least one empty cell")
    which.add_argument("--column", metavar="C", help="rows whose column C equals --value")
    sub.add_argument("--value", metavar="V", help="with --column: the value (empty: the empty cells)")

    sub = command("merge", "all files into one, columns matched by header name")
    sub.add_argument("--direct", action="store_true", help="stack rows as they are, the first header kept")
    sub.add_argument("--source-column", action="store_true", help="add a column with each row's file name")

    sub = command("header", "insert a new first row of header names")
    sub.add_argument("--names", metavar="A,B,C", required=True, help="one name per column")

    sub = command("join", "join each *表1 file with the *表2 file on key columns")
    sub.add_argument("--keys", metavar="K1,K2", required=True, help="the key columns' header names")
    sub.add_argument("--keep", required=True, type=str.lower, choices=tuple(settings_module.KEEP),
                     help="rows kept: all of table1, all of table2, both (all), common (matching only)")
    sub.add_argument("--time", action="store_true", help="add the date and time to the output's name")

    command("xls2xlsx", "convert every .xls file to .xlsx")
    return parser


CLI_ONLY = ("function", "source", "quiet", "json")
CANCELLING_SIGNALS = tuple(getattr(signal, name) for name in ("SIGINT", "SIGTERM", "SIGHUP") if hasattr(signal, name))
NO_DISPLAY = ("dataprocess：窗口需要图形显示，这里没有（%s）；命令行不需要显示，"
              "例如 dataprocess columns SOURCE --names A,B（全部功能见 dataprocess --help）\n")


def _window(source, save) -> int:
    import tkinter
    from dataprocess import gui
    try:
        gui.main(source, save)
    except tkinter.TclError as error:
        if "display" not in str(error):  # only the window's start-up names the display
            raise
        display = os.environ.get("DISPLAY")
        sys.stderr.write(NO_DISPLAY % ("无法连接 $DISPLAY=%s" % display if display else "未设置 $DISPLAY"))
        return EXIT_FAILED
    return EXIT_DONE


def display_width(text: str) -> int:
    """The columns `text` takes on a terminal: two for wide (CJK) characters, none for combining."""
    return sum(0 if unicodedata.combining(character) else
               2 if unicodedata.east_asian_width(character) in "WF" else 1 for character in text)


def fit(text: str, width: int, ellipsis: str = "...") -> str:
    """`text` within `width` columns: shortened in the middle when it is wider."""
    if display_width(text) <= width:
        return text
    head, tail, room = [], [], width - len(ellipsis)
    for index in range(len(text)):
        for part, character in ((head, text[index]), (tail, text[-1 - index])):
            if display_width("".join(head + tail) + character) > room:
                return "".join(head) + ellipsis[:max(0, width)] + "".join(reversed(tail))
            part.append(character)
    return text


class _Terminal:
    """Standard error for the run's words: the progress bar, redrawn on one line when `bar`, and
    notices (progress events before any file) on lines of their own unless `quiet`. A closed
    terminal (after SIGHUP) silences it instead of failing the run."""

    def __init__(self, stream, bar: bool, quiet: bool):
        self.stream, self.bar, self.quiet, self.drawn = stream, bar, quiet, False

    def __call__(self, event) -> None:
        if event.index == 0:
            if not self.quiet:
                self.finish()
                self.say(event.message + "\n")
            return
        if not self.bar:
            return
        width = shutil.get_terminal_size((80, 20)).columns - 1
        bar_width = max(10, min(30, width // 4))
        filled = int(event.fraction * bar_width)
        text = "[%d/%d] %3d%% %s " % (event.index, event.count, event.fraction * 100,
                                      "#" * filled + "-" * (bar_width - filled))
        # a line break or other control character in a file name would break the line
        name = "".join("?" if unicodedata.category(character)[0] == "C" else character for character in event.name)
        text = fit(text + fit(name, width - display_width(text)), width)
        self.say("\r" + text + " " * (width - display_width(text)))
        self.drawn = True

    def say(self, text: str) -> None:
        try:
            self.stream.write(text)
            self.stream.flush()
        except OSError:
            pass

    def finish(self) -> None:
        if self.drawn:
            self.say("\n")
            self.drawn = False


def _confirm_on_terminal(terminal: _Terminal, cancel: threading.Event):
    if not sys.stdin.isatty():
        return None

    def confirm(question: str) -> bool:
        terminal.finish()
        terminal.say(question + " [y/N] ")
        return _answer(cancel).strip().lower() in ("y", "yes", "是")
    return confirm


def _answer(cancel: threading.Event) -> str:
    """A line typed on the terminal, or "" once `cancel` is set (Ctrl-C while asking)."""
    if os.name == "nt":  # select() takes sockets only there
        return sys.stdin.readline()
    while not cancel.is_set():
        if select.select([sys.stdin], [], [], 0.1)[0]:
            return sys.stdin.readline()
    return ""


# The report's statuses in the words of the human summary.
STATUS_WORDS = {"done": "完成", "failed": "失败", "skipped": "跳过"}


def _print_summary(report: dict, stream) -> None:
    verb = "将写出" if report["dry_run"] else "已写出"
    for entry in report["files"]:
        line = "%s  %s" % (STATUS_WORDS[entry["status"]], entry["input"])
        if entry["rows_in"] is not None:
            line += "（读入 %s 行，写出 %s 行）" % (entry["rows_in"], entry["rows_out"])
        if entry["message"]:
            line += "：" + entry["message"]
        stream.write(line + "\n")
        for path in entry["outputs"] if entry is _first_with(report, entry) else ():
            stream.write("      %s %s\n" % (verb, path))
    counts = {status: sum(entry["status"] == status for entry in report["files"])
              for status in ("done", "failed", "skipped")}
    stream.write("%d 个完成，%d 个失败，%d 个跳过%s%s\n" % (
        counts["done"], counts["failed"], counts["skipped"], "；已取消" if report["cancelled"] else "",
        "；日志：" + report["log"] if report["log"] else ""))


def _first_with(report: dict, entry: dict) -> dict:
    """The first entry listing the same outputs (a merge's inputs share one output)."""
    return next(other for other in report["files"] if other["outputs"] is entry["outputs"])


def _print_report(args, report: dict) -> None:
    if args.json:
        sys.stdout.write(json.dumps(report) + "\n")
    if report.get("error"):
        sys.stderr.write("dataprocess %s：%s\n" % (args.function, report["error"]))
    if not args.quiet and not args.json:
        _print_summary(report, sys.stdout)
    elif not args.quiet:
        for entry in report["files"]:
            if entry["status"] == "failed":
                sys.stderr.write("%s  %s：%s\n" % (STATUS_WORDS["failed"], entry["input"], entry["message"]))
    sys.stdout.flush()


def main(argv=None) -> int:
    arguments = sys.argv[1:] if argv is None else list(argv)
    parser = _parser()
    if not arguments:
        arguments = ["gui"]
    args = parser.parse_args(arguments)
    if args.function is None:
        parser.error("缺少功能：%s 或 gui" % "、".join(settings_module.FUNCTIONS))
    if args.function == "gui":
        return _window(args.source, args.save)
    for stream in (sys.stdout, sys.stderr):
        # A console whose code page lacks a character of a file name must not end the run in an error.
        if hasattr(stream, "reconfigure"):
            stream.reconfigure(errors="replace")
    options = {name: value for name, value in vars(args).items()
               if name not in CLI_ONLY and value is not None and value is not False}
    terminal = _Terminal(sys.stderr, bar=sys.stderr.isatty() and not args.quiet, quiet=args.quiet)
    cancel = threading.Event()
    outcome = {}

    def work() -> None:
        from dataprocess import run
        try:
            outcome["report"] = run(args.function, args.source, progress=terminal, cancel=cancel,
                                    confirm=_confirm_on_terminal(terminal, cancel), **options)
        except settings_module.SettingsError as error:
            outcome["error"] = error
        except BaseException as error:  # shown by the main thread, which owns the exit status
            outcome["crash"] = error

    def interrupt(signal_number, frame) -> None:
        # The run stops at its next progress call and removes the current file's partial outputs.
        # (A handler, not KeyboardInterrupt: an interrupted Thread.join can report a live thread
        # as finished before Python 3.13.)
        if not cancel.is_set():
            cancel.set()
            terminal.finish()
            terminal.say("正在取消…\n")

    worker = threading.Thread(target=work, name="dataprocess-run")
    in_main_thread = threading.current_thread() is threading.main_thread()
    # Ctrl-C, a polite kill (a service manager stopping a script) and the terminal closing (logging
    # out) cancel cleanly.
    previous = {number: signal.signal(number, interrupt) for number in (CANCELLING_SIGNALS if in_main_thread else ())}
    try:
        worker.start()
        while worker.is_alive():
            worker.join(0.2)
    finally:
        for number, handler in previous.items():
            signal.signal(number, handler)
    interrupted = cancel.is_set()
    terminal.finish()
    if "crash" in outcome:
        raise outcome["crash"]
    if "error" in outcome:
        parser.exit(EXIT_BAD_OPTIONS, "dataprocess %s：错误：%s\n" % (args.function, outcome["error"]))
    report = outcome["report"]
    try:
        _print_report(args, report)
    except OSError:
        # The reader went away (`| head`, a closed terminal): the run itself is complete; silence
        # the flush at exit.
        for stream in (sys.stdout, sys.stderr):
            os.dup2(os.open(os.devnull, os.O_WRONLY), stream.fileno())
    if interrupted or report["cancelled"]:
        return EXIT_INTERRUPTED
    return EXIT_DONE if report["ok"] else EXIT_FAILED
