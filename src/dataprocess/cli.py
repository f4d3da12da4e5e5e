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

from dataprocess import functions, messages, settings as settings_module, shorten
from dataprocess.shorten import display_width

EXIT_DONE, EXIT_FAILED, EXIT_BAD_OPTIONS, EXIT_INTERRUPTED = 0, 1, 2, 130



class _Parser(argparse.ArgumentParser):
    """argparse with its usage line and its complaints in Chinese (exit status 2)."""

    def format_usage(self) -> str:
        return super().format_usage().replace("usage: ", messages.USAGE, 1)

    def format_help(self) -> str:
        return super().format_help().replace("usage: ", messages.USAGE, 1)

    def error(self, message: str):
        for pattern, words in messages.ARGPARSE:
            if re.fullmatch(pattern, message):
                message = re.sub(pattern, words, message)
                break
        else:
            message = messages.BAD_OPTION + message
        self.print_usage(sys.stderr)
        self.exit(EXIT_BAD_OPTIONS, messages.ERROR_LINE % (self.prog, message))


def _add_options(parser: argparse.ArgumentParser, options, choices) -> None:
    """The options of the table, in its order; a set of options of which one at most is given is
    a mutually exclusive group, placed where its first option is."""
    groups = {}
    for choice in choices:
        group = parser.add_mutually_exclusive_group(required=choice.required)
        groups.update((name, group) for name in choice.options)
    for option in options:
        target = groups.get(option.name, parser)
        arguments = {"help": option.help}
        if option.name == "with_":
            arguments["dest"] = option.name
        if option.kind == "flag":
            arguments["action"] = "store_true"
        elif option.kind == "choice":
            arguments.update(type=str.lower, choices=tuple(option.choices))
        else:
            arguments["metavar"] = option.metavar
        if option.required and option.name not in groups:
            arguments["required"] = True
        target.add_argument(option.flag, **arguments)


def _shared_options() -> argparse.ArgumentParser:
    shared = _Parser(add_help=False)
    group = shared.add_argument_group("shared options")
    _add_options(group, functions.SHARED, functions.SHARED_CHOICES)
    group.add_argument("--quiet", action="store_true", help="no progress bar, no summary")
    group.add_argument("--json", action="store_true", help="print the report as one JSON object on stdout")
    return shared


def _parser() -> argparse.ArgumentParser:
    parser = _Parser(
        prog="dataprocess", description="Batch processing of folders of CSV and XLSX files. Without "
        "arguments: the window.", epilog="Lists are separated by commas (, or ，). See docs/guide.md.")
    commands = parser.add_subparsers(dest="function", metavar="FUNCTION")
    shared = _shared_options()

    gui = commands.add_parser("gui", help="the window", description="the window")
    gui.add_argument("--source", metavar="DIR", help="the source folder, shown as if chosen")
    gui.add_argument("--save", metavar="DIR", help="the save folder, shown as if chosen")

    for function in functions.TABLE:
        sub = commands.add_parser(function.name, parents=[shared], help=function.help, description=function.help)
        sub.add_argument("source", metavar=functions.SOURCE.metavar, help=functions.SOURCE.help)
        _add_options(sub, function.options, function.choices)
    return parser


CLI_ONLY = ("function", "source", "quiet", "json")
CANCELLING_SIGNALS = tuple(getattr(signal, name) for name in ("SIGINT", "SIGTERM", "SIGHUP") if hasattr(signal, name))


def _window(source, save) -> int:
    import tkinter
    from dataprocess import gui
    try:
        gui.main(source, save)
    except tkinter.TclError as error:
        if "display" not in str(error):  # only the window's start-up names the display
            raise
        display = os.environ.get("DISPLAY")
        sys.stderr.write(messages.NO_DISPLAY % (messages.DISPLAY_UNREACHABLE % display if display
                                                else messages.DISPLAY_UNSET))
        return EXIT_FAILED
    return EXIT_DONE


def fit(text: str, width: int) -> str:
    """`text` within `width` columns of a terminal: shortened in the middle when it is wider."""
    return shorten.middle(text, width, display_width, "...")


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
        return _answer(cancel).strip().lower() in messages.YES_ANSWERS
    return confirm


def _answer(cancel: threading.Event) -> str:
    """A line typed on the terminal, or "" once `cancel` is set (Ctrl-C while asking)."""
    if os.name == "nt":  # select() takes sockets only there
        return sys.stdin.readline()
    while not cancel.is_set():
        if select.select([sys.stdin], [], [], 0.1)[0]:
            return sys.stdin.readline()
    return ""


def _print_summary(report: dict, stream) -> None:
    verb = messages.WOULD_WRITE if report["dry_run"] else messages.WROTE
    for entry in report["files"]:
        line = "%s  %s" % (messages.STATUS_WORDS[entry["status"]], entry["input"])
        if entry["rows_in"] is not None:
            line += messages.ROWS_READ_WRITTEN % (entry["rows_in"], entry["rows_out"])
        if entry["message"]:
            line += "：" + entry["message"]
        stream.write(line + "\n")
        for path in entry["outputs"] if entry is _first_with(report, entry) else ():
            stream.write("      %s %s\n" % (verb, path))
    counts = {status: sum(entry["status"] == status for entry in report["files"])
              for status in ("done", "failed", "skipped")}
    stream.write(messages.TOTALS % (
        counts["done"], counts["failed"], counts["skipped"], messages.AND_CANCELLED if report["cancelled"] else "",
        messages.AND_LOG + report["log"] if report["log"] else ""))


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
                sys.stderr.write("%s  %s：%s\n" % (messages.STATUS_WORDS["failed"], entry["input"], entry["message"]))
    sys.stdout.flush()


def main(argv=None) -> int:
    arguments = sys.argv[1:] if argv is None else list(argv)
    parser = _parser()
    if not arguments:
        arguments = ["gui"]
    args = parser.parse_args(arguments)
    if args.function is None:
        parser.error(messages.NO_FUNCTION % "、".join(functions.FUNCTIONS))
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
            terminal.say(messages.CANCELLING + "\n")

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
        parser.exit(EXIT_BAD_OPTIONS, messages.ERROR_LINE % ("dataprocess " + args.function, outcome["error"]))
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
