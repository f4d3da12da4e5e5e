"""BatchWindow: the DataProcessUi window with our host.

The hooks turn the window's variables into `dataprocess.run()` options through
`dataprocess.settings.options_from_window` (the same settings the command line builds) and run
the job on a worker thread (`Job`). The event loop polls the job every POLL_MS for progress,
questions and the end of the run; the worker never touches Tk.
"""
import os
import time
import tkinter as tk
from tkinter import filedialog, messagebox
from typing import Any, Dict, List, Mapping, Optional

import DataProcessUi

from dataprocess.gui import choices, folders
from dataprocess.gui.guide import GuideWindow
from dataprocess.gui.job import Job

POLL_MS = 100            # progress reaches the status line at least twice a second
NOTICE_SECONDS = 4.0     # how long a message stays beside a running job's progress
LISTED_FAILURES = 30     # the failures box lists this many files; the run's log has them all


class Button:
    """What a job button runs: the command line's function, the options that the button itself
    stands for (the two merge buttons share a function), and its name in the status line."""

    def __init__(self, function: str, label: str, **implied: Any) -> None:
        self.function, self.label, self.implied = function, label, implied


COLUMNS, SPLIT, CLASSIFY, REPLACE = (Button("columns", "列筛选"), Button("split", "等量拆分"),
                                     Button("classify", "数据分类"), Button("replace", "查找替换"))
DELETE_ROWS, MERGE, MERGE_DIRECT = (Button("delete-rows", "删除行"), Button("merge", "列对应合并"),
                                    Button("merge", "直接合并", direct=True))
HEADER, JOIN, XLS2XLSX = Button("header", "插入表头"), Button("join", "匹配合并"), Button("xls2xlsx", "xls转xlsx")
# The function whose settings are only the shared ones: the sheet entry is checked through it.
SHARED_ONLY = "merge"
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
        self._poll_id: Optional[str] = None
        self._notice = ("", 0.0)
        self._sheet_problem = ""   # what check_sheet last showed, cleared once it no longer holds
        self._asking = False
        self._close_when_done = False
        last = folders.remembered()
        for variable, given, key in ((self.sVarLblSrcFolder, source, folders.SOURCE),
                                     (self.sVarLblSaveFolder, save, folders.SAVE)):
            folder = os.path.abspath(given) if given else last.get(key)
            if folder:
                variable.set(folder)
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

    # ---- the status line ---------------------------------------------------------------------

    def status(self, text: str) -> None:
        self.sVarLblShowFilePath.set(text)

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
        self._choose(self.sVarLblSrcFolder, folders.SOURCE, "选择源文件夹")

    def on_lblSaveFolder_click(self, event: tk.Event) -> None:
        self._choose(self.sVarLblSaveFolder, folders.SAVE, "选择保存文件夹")

    def _choose(self, variable: tk.StringVar, key: str, title: str) -> None:
        folder = self.choose_folder(title, variable.get() or folders.remembered().get(key, ""))
        if not folder:
            return
        folder = os.path.abspath(folder)
        variable.set(folder)
        try:
            folders.remember(key, folder)
        except OSError as error:
            from dataprocess.jobs import system_reason
            self.notify("已选择 %s（无法记住这个文件夹：%s）" % (folder, system_reason(error)))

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
        from dataprocess import settings

        variables = self.variables()
        if sheet_number is not None:
            variables["bVarShtNum"] = sheet_number
        # Only the sheet is checked here: stand-in folders keep the folder checks, which come
        # first, from hiding it. The folders are checked when a job starts.
        variables.update(sVarLblSrcFolder=os.path.dirname(os.path.abspath(__file__)), bVarSaveInSrcPath=True)
        try:
            settings.options_from_window(SHARED_ONLY, variables)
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

    def on_btnColFilter_click(self, event: tk.Event) -> None:
        self.start_job(COLUMNS)

    def on_btnQuantity_click(self, event: tk.Event) -> None:
        self.start_job(SPLIT)

    def on_btnRowFilter_click(self, event: tk.Event) -> None:
        self.start_job(CLASSIFY)

    def on_btnFindReplace_click(self, event: tk.Event) -> None:
        self.start_job(REPLACE)

    def on_btnRemoveRows_click(self, event: tk.Event) -> None:
        self.start_job(DELETE_ROWS)

    def on_btnMerge_click(self, event: tk.Event) -> None:
        self.start_job(MERGE)

    def on_btnMergeText_click(self, event: tk.Event) -> None:
        self.start_job(MERGE_DIRECT)

    def on_btnInsertHead_click(self, event: tk.Event) -> None:
        self.start_job(HEADER)

    def on_btnIntersectionMerge_click(self, event: tk.Event) -> None:
        self.start_job(JOIN)

    def on_btnXlsToXlsx_click(self) -> None:
        self.start_job(XLS2XLSX)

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
        from dataprocess import settings

        offered = {"sVarFilesType": list(settings.FILE_TYPES), "sVarRemoveRowsType": list(settings.WINDOW_REMOVE_ROWS),
                   "sVarRetainData": list(settings.WINDOW_KEEP)}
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

    def start_job(self, button: Button) -> None:
        """Starts the job of a function button, unless one is running or a setting is bad."""
        if self.job is not None:
            self.notify("「%s」正在运行，请等它结束或按 Esc 取消后再按「%s」。" % (self.job_label, button.label))
            return
        self.remember_choices()
        import dataprocess
        from dataprocess import settings

        variables = self.variables()
        try:
            options = settings.options_from_window(button.function, variables)
        except settings.SettingsError as error:
            self.status("%s：%s" % (button.label, error))
            return
        options.update(button.implied)
        source = options.pop("source", variables["sVarLblSrcFolder"])
        self.job_label = button.label
        self.job = Job(dataprocess.run, button.function, source, options)
        self._notice = ("", 0.0)
        self.status("%s：开始…" % self.job_label)
        self.job.start()
        self._poll_id = self.after(POLL_MS, self._poll)

    def cancel_job(self) -> None:
        if self.job is None:
            return
        self.job.stop()
        self.notify("正在取消「%s」…" % self.job_label)

    def close(self) -> None:
        """The close box: a running job is cancelled first, and the window closes when it has
        cleaned up; the window stays responsive meanwhile."""
        self.remember_choices()
        if self.job is None:
            self.destroy()
            return
        self._close_when_done = True
        self.job.stop()
        self.status("正在取消「%s」，清理后关闭窗口…" % self.job_label)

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
        if job.cancel.is_set():
            text = "正在取消「%s」…" % self.job_label
        elif event is None:
            text = "%s：开始…" % self.job_label
        else:
            text = "%s：第 %d/%d 个文件 %s  %d%%" % (self.job_label, event.index, event.count, event.name,
                                                 int(event.fraction * 100))
        notice, until = self._notice
        if notice and time.monotonic() < until:
            text += "  ——  " + notice
        self.status(text)

    def _finish(self, job: Job) -> None:
        if self._close_when_done:
            self.destroy()
            return
        if job.error is not None:
            self._show_error(job)
            return
        report = self.last_report = job.report or {}
        self.status(summary(self.job_label, report, job.options.get("out") or job.source))
        failed = [entry for entry in report.get("files", []) if entry.get("status") == "failed"]
        if failed:
            self.show_message("%s：%d 个文件失败" % (self.job_label, len(failed)), failure_list(failed, report))

    def _show_error(self, job: Job) -> None:
        from dataprocess import settings

        error = job.error
        if isinstance(error, settings.SettingsError):  # found once the run began: the save folder
            self.status("%s：%s" % (self.job_label, settings.in_window_words(str(error), job.function)))
        else:
            text = "%s：出错，未完成：%s（%s）" % (self.job_label, error, type(error).__name__)
            self.status(text)
            self.show_message("%s：出错" % self.job_label, text)


def summary(label: str, report: Mapping[str, Any], out: str) -> str:
    """The status line at the end of a run: files done, failed and skipped, where the outputs are."""
    if report.get("error"):  # the folder lacks what the function needs: nothing was started
        return "%s：%s" % (label, report["error"])
    files = report.get("files", [])
    counts = {status: sum(1 for entry in files if entry.get("status") == status)
              for status in ("done", "failed", "skipped")}
    if not files:
        return "%s：源文件夹中没有可处理的文件。" % label
    where = os.path.dirname(report["log"]) if report.get("log") else out
    parts = ["%d 个文件完成" % counts["done"]]
    if counts["failed"]:
        parts.append("%d 个失败（原因见弹出的列表）" % counts["failed"])
    if report.get("rows_in") is not None:
        parts.append("读入 %d 行，写出 %d 行" % (report["rows_in"], report.get("rows_out") or 0))
    if report.get("cancelled"):
        head = "%s已取消（Esc）：" % label
        parts.append("当前文件的部分输出已删除")
        if counts["skipped"]:
            parts.append("%d 个未处理" % counts["skipped"])
    else:
        head = "%s完成：" % label
        if counts["skipped"]:
            parts.append("%d 个跳过" % counts["skipped"])
    text = head + "，".join(parts) + "；输出在 %s" % where
    failed = [entry for entry in files if entry.get("status") == "failed"]
    if failed:  # often every file fails for one reason (a column they lack): say it here too
        text += "；首个失败：" + failure_line(os.path.basename(failed[0].get("input", "")), failed[0].get("message", ""))
    return text


def failure_list(failed: List[Mapping[str, Any]], report: Mapping[str, Any]) -> str:
    lines = [failure_line(os.path.basename(entry.get("input", "")), entry.get("message", ""))
             for entry in failed[:LISTED_FAILURES]]
    if len(failed) > LISTED_FAILURES:
        lines.append("……另有 %d 个文件失败" % (len(failed) - LISTED_FAILURES))
    if report.get("log"):
        lines.append("\n日志：%s" % report["log"])
    return "\n".join(lines)


def failure_line(name: str, message: str) -> str:
    """One failed file and why; the file is named once, whether or not the message names it."""
    return message if message.startswith((name, "「%s」" % name)) else "%s：%s" % (name, message)
