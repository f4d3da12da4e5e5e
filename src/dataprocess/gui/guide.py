"""The tool's guide ("使用必读") in a scrollable, read-only window.

The guide is docs/guide.md; `guide.md` beside this module links to it in a checkout, and the
wheel holds the file itself.
"""
import os
import tkinter as tk
from tkinter import ttk

GUIDE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "guide.md")


def guide_text() -> str:
    try:
        with open(GUIDE, encoding="utf-8") as source:
            return source.read()
    except OSError as error:
        return "使用说明无法打开：%s（%s）" % (GUIDE, error.strerror or error)


class GuideWindow(tk.Toplevel):
    """The guide's text with a scroll bar; Escape or the close box closes it."""

    def __init__(self, master: tk.Misc) -> None:
        super().__init__(master)
        self.title("使用必读")
        self.text = tk.Text(self, wrap="word", width=100, height=36, padx=8, pady=6)
        scroll = ttk.Scrollbar(self, orient="vertical", command=self.text.yview)
        self.text.configure(yscrollcommand=scroll.set)
        scroll.pack(side=tk.RIGHT, fill=tk.Y)
        self.text.pack(side=tk.LEFT, fill=tk.BOTH, expand=True)
        self.text.tag_configure("heading", font=("Helvetica", 13, "bold"), spacing1=6, spacing3=2)
        for line in guide_text().splitlines():
            # Markdown headings read as headings; the rest is shown as written.
            heading = line.lstrip("#")
            if heading != line and heading.startswith(" "):
                self.text.insert("end", heading.strip() + "\n", "heading")
            else:
                self.text.insert("end", line + "\n")
        self.text.configure(state="disabled")
        self.bind("<Escape>", lambda event: self.destroy())
        self.text.focus_set()
