"""BatchWindow: the DataProcessUi window with our host.

The hooks turn the window's variables into `dataprocess.run()` options through
`dataprocess.settings.options_from_window` (the same settings the command line builds) and run
the job on a worker thread (`Job`). The event loop polls the job every POLL_MS for progress,
questions and the end of the run; the worker never touches Tk.
"""
import os
import time
import tkinter as tk
import tkinter.font
from tkinter import filedialog, messagebox, ttk
from typing import Any, Dict, List, Optional

import DataProcessUi

from dataprocess import functions, messages, settings
from dataprocess.gui import choices, folders, summary
from dataprocess.gui.guide import GuideWindow
from dataprocess.gui.job import Job
from dataprocess.gui.results import ResultsWindow, open_with_system

POLL_MS = 100            # progress reaches the status line at least twice a second
NOTICE_SECONDS = 4.0     # how long a message stays beside a running job's progress
STATUS_STYLE = "BW.TLabel"   # the status line's style, whose font measures what fits
STATUS_PADDING = 12      # pixels of the status line's width that its text may not use


SHEET_OPTIONS = ("sVarShtNumOrName", "sheet_number", "sheet_name")
SPECIFIC_VALUE = "该列(表头):"   # the remove-rows choice that uses the column and value entries
XLSX = "xlsx"
# Not remembered with the choices: the folders (remembered on their own) and the status line.
NOT_CHOICES = ("sVarLblSrcFolder", "sVarLblSaveFolder", "sVarLblShowFilePath")
# The split box's first value, until one is remembered (the window's own 1 would write a file per row).
FIRST_SPLIT_ROWS = "10000"


class BatchWindow(DataProcessUi.MyFrame):
    """The tool's window. `source` and `save`, when given, are shown as if chosen; otherwise the
    folders chosen last time are shown."""

    def __init__(self, source: Optional[str] = None, save: Optional[str] = None) -> None:
        super().__init__()
        self.title("dataprocess")
        self.job: Optional[Job] = None
        self.last_report: Optional[Dict[str, Any]] = None   # the last finished run's report
        self.job_label = ""
        self.guide: Optional[GuideWindow] = None
        self.results: Optional[ResultsWindow] = None   # the last run's account
        self._status_font: Optional[tkinter.font.Font] = None
        self._poll_id: Optional[str] = None
        self._notice = ("", 0.0)
        self._sheet_problem = ""   # what check_sheet last showed, cleared once it no longer holds
        self._asking = False
        self._close_when_done = False
        last = folders.remembered()
        for name, given, key in (("sVarLblSrcFolder", source, folders.SOURCE),
                                 ("sVarLblSaveFolder", save, folders.SAVE)):
            folder = os.path.abspath(given) if given else last.get(key)
            # Until a folder is chosen, its box says what a click on it does.
            getattr(self, name).set(folder or settings.WINDOW_FOLDER_PROMPTS[name])
        self.sVarQuantity.set(FIRST_SPLIT_ROWS)
        for name, value in choices.remembered(self.choices(), self.offered_choices()).items():
            getattr(self, name).set(value)
        # The controls that depend on a choice follow its variable, whoever changes it: a
        # release over a radio or check button, the keyboard, the host. A press dragged off the
        # button changes nothing, and the window's own release binding (after the buttons')
        # puts back what a press hook showed early, the sheet check's message included.
        for variable in (self.sVarFilesType, self.sVarRemoveRowsType):
            variable.trace_add("write", lambda *args: self.sync_controls())
        self.bVarShtNum.trace_add("write", lambda *args: self.check_sheet())
        self.bind("<ButtonRelease-1>", lambda event: self._after_release(), add="+")
        self.bind("<Escape>", lambda event: self.cancel_job())
        self.protocol("WM_DELETE_WINDOW", self.close)
        self.sync_controls()
        # Keep the laid-out size: a long message would otherwise widen the window to its length
        # (the status line is cut at the window's edge instead; the failures box has it all).
        self.update_idletasks()
        self.geometry("%dx%d" % (self.winfo_reqwidth(), self.winfo_reqheight()))

    # ---- the seams for dialogs (tests replace them) ------------------------------------------

    def choose_folder(self, title: str, initial: str) -> str:
        """A folder chooser; "" when the user cancels."""
        return filedialog.askdirectory(parent=self, title=title, initialdir=initial or None, mustexist=True) or ""

    def ask(self, question: str) -> bool:
        return bool(messagebox.askyesno("dataprocess", question, parent=self))

    def show_message(self, title: str, text: str) -> None:
        messagebox.showwarning(title, text, parent=self)

    def open_in_file_manager(self, path: str) -> None:
        open_with_system(path)

    # ---- the status line ---------------------------------------------------------------------

    def status(self, text: str) -> None:
        self.sVarLblShowFilePath.set(text)

    def measure(self, text: str) -> int:
        """The width of `text` in the status line, in pixels."""
        if self._status_font is None:
            self._status_font = tkinter.font.Font(root=self, font=ttk.Style(self).lookup(STATUS_STYLE, "font")
                                                  or "TkDefaultFont")
        return self._status_font.measure(text)

    def status_width(self) -> int:
        """The pixels the status line's text may take: the window's width (kept as laid out)."""
        width = self.winfo_width() if self.winfo_ismapped() else self.winfo_reqwidth()
        return max(1, width - STATUS_PADDING)

    def notify(self, text: str) -> None:
        """A message for the user: the status line, or beside a running job's progress for a
        while, so that the next progress update does not wipe it at once."""
        if self.job is None:
            self.status(text)
        else:
            self._notice = (text, time.monotonic() + NOTICE_SECONDS)
            self._show_progress()

    # ---- folders, file type, sheet, remove-rows choice, guide --------------------------------

    def on_lblSrcFolder_click(self, event: tk.Event) -> None:
        self._choose("sVarLblSrcFolder", folders.SOURCE, messages.CHOOSE_SOURCE_TITLE)

    def on_lblSaveFolder_click(self, event: tk.Event) -> None:
        self._choose("sVarLblSaveFolder", folders.SAVE, messages.CHOOSE_SAVE_TITLE)

    def folder(self, name: str) -> str:
        """The folder chosen in a folder box; "" while it shows its prompt."""
        return settings.window_folder({name: getattr(self, name).get()}, name)

    def _choose(self, name: str, key: str, title: str) -> None:
        from dataprocess.jobs import system_reason

        folder = self.choose_folder(title, self.folder(name) or folders.remembered().get(key, ""))
        if not folder:
            return
        folder = os.path.abspath(folder)
        getattr(self, name).set(folder)
        head = messages.SOURCE_CHOSEN if key == folders.SOURCE else messages.SAVE_CHOSEN
        tail = "，" + folder_contents(folder) if key == folders.SOURCE else ""
        try:
            folders.remember(key, folder)
        except OSError as error:
            tail += messages.NOT_REMEMBERED % system_reason(error)
        room = self.status_width() - self.measure(head + tail)
        self.notify(head + summary.shortened_middle(folder, self.measure, room) + tail)

    def on_selFilesType_click(self, event: tk.Event) -> None:
        # Fired on the press, before the radio button changes the variable.
        self.sync_controls(files_type=str(event.widget.cget("value")))

    def on_removeRowsType_click(self, event: tk.Event) -> None:
        # Fired on the press, before the radio button changes the variable.
        self.sync_controls(remove_rows_type=str(event.widget.cget("value")))

    def on_cbtnShtNum_click(self, event: tk.Event) -> None:
        # Fired on the press: the box will hold the other state once released over it.
        self.check_sheet(sheet_number=not self.bVarShtNum.get())

    def on_entryShtNumOrName_FocusOut(self, event: tk.Event) -> None:
        self.check_sheet()

    def sync_controls(self, files_type: Optional[str] = None, remove_rows_type: Optional[str] = None) -> None:
        """Enables the controls that the file type and the remove-rows choice make meaningful:
        the sheet controls for xlsx only, the CSV encodings and separators (and "save as xlsx")
        for csv only, the column and value entries for "该列(表头):" only."""
        xlsx = (files_type or self.sVarFilesType.get()) == XLSX
        specific = (remove_rows_type or self.sVarRemoveRowsType.get()) == SPECIFIC_VALUE
        for widget, enabled in ((self.cbtnShtNum, xlsx), (self.entryShtNumOrName, xlsx),
                                (self.cbtnSaveAsXlsx, not xlsx),
                                (self.cmboxSrcCsvEncoding, not xlsx), (self.cmboxNewCsvEncoding, not xlsx),
                                (self.cmboxSrcCsvSep, not xlsx), (self.cmboxNewCsvSep, not xlsx),
                                (self.entrySpecificValueCol, specific), (self.entrySpecificValue, specific)):
            widget.state(["!disabled"] if enabled else ["disabled"])

    def _after_release(self) -> None:
        self.sync_controls()
        if self._sheet_problem:
            self.check_sheet()

    def check_sheet(self, sheet_number: Optional[bool] = None) -> None:
        """Says at once what is wrong with the sheet entry, through the settings' own check."""
        variables = self.variables()
        if sheet_number is not None:
            variables["bVarShtNum"] = sheet_number
        # Only the shared settings are checked here: the folders and the function's entries are
        # checked when a job starts.
        try:
            settings.check_shared_window_settings(variables)
        except settings.SettingsError as error:
            if getattr(error, "option", None) in SHEET_OPTIONS:
                self._sheet_problem = str(error)
                self.notify(self._sheet_problem)
            return   # another setting's problem hides the sheet's: leave what is shown
        # The entry is fine now: take back a complaint about it that is still on show.
        if self._sheet_problem and self.sVarLblShowFilePath.get() == self._sheet_problem:
            self.status("")
        self._sheet_problem = ""

    def on_labExplain_click(self, event: tk.Event) -> None:
        if self.guide is not None and self.guide.winfo_exists():
            self.guide.deiconify()
            self.guide.lift()
        else:
            self.guide = GuideWindow(self)

    # ---- the jobs ----------------------------------------------------------------------------

    def variables(self) -> Dict[str, Any]:
        """The values of the window's state variables, by name."""
        return {name: variable.get() for name, variable in vars(self).items()
                if name.startswith(("sVar", "bVar")) and name != "sVarLblShowFilePath"}

    def choices(self) -> Dict[str, Any]:
        """The values of the settings and entries that are remembered between runs, by name."""
        return {name: getattr(self, name).get() for name in vars(self)
                if name.startswith(("sVar", "bVar")) and name not in NOT_CHOICES}

    def offered_choices(self) -> Dict[str, List[str]]:
        """The values each radio-button and combo-box variable can take."""
        offered = {"sVarFilesType": list(functions.FILE_TYPES),
                   "sVarRemoveRowsType": list(functions.WINDOW_REMOVE_ROWS),
                   "sVarRetainData": list(functions.WINDOW_KEEP)}
        for variable, box in (("sVarSrcCsvEncoding", self.cmboxSrcCsvEncoding),
                              ("sVarNewCsvEncoding", self.cmboxNewCsvEncoding),
                              ("sVarSrcCsvSep", self.cmboxSrcCsvSep), ("sVarNewCsvSep", self.cmboxNewCsvSep)):
            offered[variable] = [str(value) for value in self.tk.splitlist(box.cget("values"))]
        return offered

    def remember_choices(self) -> None:
        try:
            choices.remember(self.choices())
        except OSError:
            pass  # a convenience: a config folder that cannot be written must not stop a run or the close

    def start_job(self, hook: functions.Hook) -> None:
        """Starts the job of a function button, unless one is running or a setting is bad."""
        if self.job is not None:
            self.notify(messages.JOB_RUNNING % (self.job_label, hook.label))
            return
        self.remember_choices()
        import dataprocess

        variables = self.variables()
        try:
            options = settings.options_from_window(hook.name, variables)
        except settings.SettingsError as error:
            self.status("%s：%s" % (hook.label, error))
            return
        source = options.pop("source", variables["sVarLblSrcFolder"])
        self.job_label = hook.label
        self.job = Job(dataprocess.run, functions.WINDOW_HOOKS[hook.name], source, options)
        self._notice = ("", 0.0)
        self.status(messages.JOB_STARTING % self.job_label)
        self.job.start()
        self._poll_id = self.after(POLL_MS, self._poll)

    def cancel_job(self) -> None:
        if self.job is None:
            return
        self.job.stop()
        self.notify(messages.JOB_CANCELLING % self.job_label)

    def close(self) -> None:
        """The close box: a running job is cancelled first, and the window closes when it has
        cleaned up; the window stays responsive meanwhile."""
        self.remember_choices()
        if self.job is None:
            self.destroy()
            return
        self._close_when_done = True
        self.job.stop()
        self.status(messages.JOB_CANCELLING_TO_CLOSE % self.job_label)

    def destroy(self) -> None:
        # However the window goes, a running job is stopped and has cleaned up before it goes.
        if self.job is not None:
            self.job.stop()
            self.job.join()
            self.job = None
        if self._poll_id is not None:
            self.after_cancel(self._poll_id)
            self._poll_id = None
        super().destroy()

    def _poll(self) -> None:
        self._poll_id = None
        job = self.job
        if job is None:
            return
        if not job.running:
            self.job = None
            self._finish(job)
            return
        self._poll_id = self.after(POLL_MS, self._poll)
        self._show_progress()
        if not self._asking:
            question = job.next_question()
            if question is not None:
                # The dialog runs a nested event loop, in which this poll keeps running.
                self._asking = True
                try:
                    question.reply(False if job.cancel.is_set() else self.ask(question.text))
                finally:
                    self._asking = False

    def _show_progress(self) -> None:
        job = self.job
        if job is None:
            return
        event = job.progress
        name = tail = ""
        if job.cancel.is_set():
            head = messages.JOB_CANCELLING % self.job_label
        elif event is None:
            head = messages.JOB_STARTING % self.job_label
        elif event.index == 0:  # before any file: what the run waits for
            head = "%s：%s" % (self.job_label, event.message)
        else:
            head = messages.JOB_AT_FILE % (self.job_label, event.index, event.count)
            name, tail = event.name, "  %d%%" % int(event.fraction * 100)
        notice, until = self._notice
        if notice and time.monotonic() < until:
            tail += "  ——  " + notice
        if name:   # a long file name gives way in its middle, so that the percent stays in sight
            name = summary.shortened_middle(name, self.measure, self.status_width() - self.measure(head + tail))
        self.status(head + name + tail)

    def _finish(self, job: Job) -> None:
        if self._close_when_done:
            self.destroy()
            return
        if job.error is not None:
            self._show_error(job)
            return
        report = self.last_report = job.report or {}
        out = job.options.get("out") or job.source
        self.status(summary.status_line(self.job_label, report, out, self.measure, self.status_width()))
        self.show_results(report, out)

    def show_results(self, report: Dict[str, Any], out: str) -> None:
        """The results window of the run just ended, in place of the last run's."""
        if self.results is not None and self.results.winfo_exists():
            self.results.destroy()
        self.results = ResultsWindow(self, messages.RESULTS_TITLE % self.job_label, summary.results_lines(self.job_label, report, out),
                                     summary.output_folder(report, out), report.get("log"), self.open_in_file_manager)

    def _show_error(self, job: Job) -> None:
        error = job.error
        if isinstance(error, settings.SettingsError):  # found once the run began: the save folder
            self.status("%s：%s" % (self.job_label, settings.window_words(error, job.function)))
        else:
            text = messages.JOB_CRASHED % (self.job_label, error, type(error).__name__)
            self.status(text)
            self.show_message(messages.JOB_CRASHED_TITLE % self.job_label, text)


def _job_hook(hook: functions.Hook):
    """The window's hook for a function button: it starts that button's job."""
    def start_job(self: BatchWindow, event: Optional[tk.Event] = None) -> None:
        self.start_job(hook)
    start_job.__name__ = start_job.__qualname__ = hook.name
    return start_job


for _hook in functions.HOOKS.values():
    setattr(BatchWindow, _hook.name, _job_hook(_hook))


def folder_contents(folder: str) -> str:
    """What a source folder holds for the tool: its csv and xlsx files (and xls, for 转xlsx)."""
    from dataprocess.jobs import files, system_reason

    try:
        inputs = files.list_inputs(folder, [".csv", ".xlsx", ".xls"])
    except OSError as error:
        return messages.FOLDER_UNLISTABLE % system_reason(error)
    count = {extension: sum(1 for path in inputs if path.lower().endswith(extension))
             for extension in (".csv", ".xlsx", ".xls")}
    text = messages.FOLDER_HOLDS % (count[".csv"], count[".xlsx"])
    return text + (messages.FOLDER_HOLDS_XLS % count[".xls"] if count[".xls"] else "")
