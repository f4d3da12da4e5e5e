"""The results window: after each run, what was written, each failed file with its reason (in a
scrollable text that can be selected and copied) and buttons that open the output folder and the
run's log in the system's file manager."""
import os
import subprocess
import sys
import tkinter as tk
import tkinter.font
from tkinter import ttk
from typing import Callable, Optional

from dataprocess import messages
from dataprocess.gui.summary import Lines

SCREEN_MARGIN = 60    # pixels of the screen's height kept free of the window (a task bar)
MIN_LINES = 6         # the text's least height, in lines
HEADING_SPACING = 4   # pixels above a heading


def open_with_system(path: str) -> None:
    """Opens a folder or file as a double click in the file manager would; OSError when it cannot."""
    if sys.platform.startswith("win"):
        os.startfile(path)  # type: ignore[attr-defined]  # Windows only
        return
    command = ["open" if sys.platform == "darwin" else "xdg-open", path]
    # The file manager lives on after the window; its output is not ours to show.
    subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                     start_new_session=True)


class ResultsWindow(tk.Toplevel):
    """The account of one run. `opener(path)` opens a folder or file (the system's file manager)."""

    def __init__(self, master: tk.Misc, title: str, lines: Lines, folder: str, log: Optional[str],
                 opener: Callable[[str], None]) -> None:
        super().__init__(master)
        self.title(title)
        self._opener = opener
        buttons = ttk.Frame(self)
        buttons.pack(side=tk.BOTTOM, fill=tk.X, padx=6, pady=6)
        self.open_folder = ttk.Button(buttons, text=messages.OPEN_FOLDER, command=lambda: self.open(folder))
        self.open_log = ttk.Button(buttons, text=messages.OPEN_LOG, command=lambda: self.open(log or ""))
        if not log:
            self.open_log.state(["disabled"])
        self.close_button = ttk.Button(buttons, text=messages.CLOSE, command=self.destroy)
        for button in (self.open_folder, self.open_log):
            button.pack(side=tk.LEFT, padx=(0, 6))
        self.close_button.pack(side=tk.RIGHT)
        self.problem = tk.StringVar()
        ttk.Label(self, textvariable=self.problem, foreground="red").pack(side=tk.BOTTOM, fill=tk.X, padx=6)

        self.text = tk.Text(self, wrap="word", width=96, padx=8, pady=6)
        scroll = ttk.Scrollbar(self, orient="vertical", command=self.text.yview)
        self.text.configure(yscrollcommand=scroll.set)
        scroll.pack(side=tk.RIGHT, fill=tk.Y)
        self.text.pack(side=tk.LEFT, fill=tk.BOTH, expand=True)
        self.text.tag_configure("heading", font=("Helvetica", 11, "bold"), spacing1=HEADING_SPACING)
        for line, kind in lines:
            self.text.insert("end", line + "\n", kind)
        # Read-only, but its lines can still be selected and copied.
        self.text.configure(state="disabled")
        self._fit_screen(lines)
        self.bind("<Escape>", lambda event: self.destroy())
        self.protocol("WM_DELETE_WINDOW", self.destroy)
        self.close_button.focus_set()

    def destroy(self) -> None:
        super().destroy()
        # Let go here, on the Tk thread: left in the widgets' reference cycles, the variable would
        # be freed by whichever thread collects garbage next, a run's worker too, whose call into
        # Tk then waits for the Tk thread (or fails when it is not in its event loop).
        vars(self).pop("problem", None)

    def _fit_screen(self, lines: Lines) -> None:
        """Beside the main window where the screen has room (else over it), as tall as its lines
        need and never beyond the screen's edge: the text scrolls instead."""
        fonts = {kind: tkinter.font.Font(root=self, font=(kind and self.text.tag_cget(kind, "font"))
                                         or self.text.cget("font"))
                 for kind in {kind for _, kind in lines} | {""}}
        wrap = int(self.text.cget("width")) * fonts[""].measure("0")
        shown = sum(max(1, -(-fonts[kind].measure(line) // wrap)) for line, kind in lines)
        line_height = max(font.metrics("linespace") for font in fonts.values()) + HEADING_SPACING
        self.text.configure(height=1)
        self.update_idletasks()
        chrome = self.winfo_reqheight() - fonts[""].metrics("linespace")
        width = self.winfo_reqwidth()
        screen_width, screen_height = self.winfo_screenwidth(), self.winfo_screenheight()
        master = self.master
        left, top = master.winfo_rootx(), master.winfo_rooty()
        right, bottom = left + master.winfo_width(), top + master.winfo_height()
        if right + width <= screen_width:
            x, y = right, top
        elif bottom + chrome + MIN_LINES * line_height <= screen_height - SCREEN_MARGIN:
            x, y = left, bottom
        else:
            x, y = left + 40, top + 40
        x, y = max(0, min(x, screen_width - width)), max(0, y)
        room = (screen_height - SCREEN_MARGIN - y - chrome) // line_height
        self.text.configure(height=max(MIN_LINES, min(shown + 2, room)))
        self.update_idletasks()
        y = max(0, min(y, screen_height - self.winfo_reqheight()))
        self.maxsize(screen_width, screen_height)
        self.geometry("+%d+%d" % (x, y))

    def open(self, path: str) -> None:
        try:
            self._opener(path)
        except OSError as error:
            from dataprocess.jobs import system_reason
            self.problem.set(messages.CANNOT_OPEN % (path, system_reason(error)))
        else:
            self.problem.set("")
