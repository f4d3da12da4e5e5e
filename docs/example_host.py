"""A small, complete host for DataProcessUi.MyFrame (see docs/host-guide.md).

It does one of the window's functions for real, with the standard library only: function 1,
"提取列数据", for CSV files. Click the left folder box to choose the source folder and the right
one to choose the save folder, type header names (or column numbers, with "使用列号" ticked)
separated by ASCII commas, and press "提取列数据": every .csv file of the source folder is
written to the save folder with only those columns. The status line says what happened.

    python docs/example_host.py
"""
import csv
import os
import sys
import tkinter as tk
from tkinter import filedialog
from typing import List

import DataProcessUi

# The output row's combo boxes hold display texts; their first entry is a caption, not a choice.
SEPARATORS = {"英文逗号,": ",", "英文分号;": ";", "制表符tab": "\t", "空格": " "}
ENCODINGS = ("gbk", "utf-8", "utf-8-sig", "gb2312", "gb18030")


class ExampleHost(DataProcessUi.MyFrame):
    def __init__(self) -> None:
        super().__init__()  # builds the root window and the whole layout
        self.title("DataProcessUi example host")

    def status(self, text: str) -> None:
        """Shows `text` in the red status line at the bottom of the window."""
        self.sVarLblShowFilePath.set(text)

    # The folder boxes show whatever the host stores in their variables.
    def on_lblSrcFolder_click(self, event: tk.Event) -> None:
        folder = filedialog.askdirectory(parent=self, title="source folder")
        if folder:
            self.sVarLblSrcFolder.set(folder)
            self.status("%d csv files in %s" % (len(self.csv_files()), folder))

    def on_lblSaveFolder_click(self, event: tk.Event) -> None:
        folder = filedialog.askdirectory(parent=self, title="save folder")
        if folder:
            self.sVarLblSaveFolder.set(folder)

    # Fired on the press, before the radio button changes sVarRemoveRowsType: ask the event which
    # button was pressed. Only the third choice needs the two entries, which start disabled.
    def on_removeRowsType_click(self, event: tk.Event) -> None:
        specific = str(event.widget.cget("value")) == "该列(表头):"
        for entry in (self.entrySpecificValueCol, self.entrySpecificValue):
            entry.configure(state="normal" if specific else "disabled")

    def csv_files(self) -> List[str]:
        folder = self.sVarLblSrcFolder.get()
        if not os.path.isdir(folder):
            return []
        return sorted(os.path.join(folder, name) for name in os.listdir(folder) if name.lower().endswith(".csv"))

    def on_btnColFilter_click(self, event: tk.Event) -> None:
        wanted = [item.strip() for item in self.sVarColFilter.get().split(",") if item.strip()]
        files = self.csv_files()
        if self.sVarFilesType.get() != "csv" or not files or not wanted:
            self.status("choose csv, a source folder holding .csv files, and the columns to keep")
            return
        save = self.sVarLblSrcFolder.get() if self.bVarSaveInSrcPath.get() else self.sVarLblSaveFolder.get()
        if not os.path.isdir(save):
            self.status("choose a save folder")
            return
        encoding = self.sVarSrcCsvEncoding.get()
        encoding = encoding if encoding in ENCODINGS else "utf-8"
        new_encoding = self.sVarNewCsvEncoding.get()
        new_encoding = new_encoding if new_encoding in ENCODINGS else encoding
        separator = SEPARATORS.get(self.sVarSrcCsvSep.get(), ",")
        new_separator = SEPARATORS.get(self.sVarNewCsvSep.get(), separator)
        done = 0
        for path in files:
            with open(path, newline="", encoding=encoding) as source:
                rows = list(csv.reader(source, delimiter=separator))
            if not rows:
                continue
            if self.bVarUseColNum.get():  # column numbers count from 1
                columns = [int(item) - 1 for item in wanted if item.isdigit() and 0 < int(item) <= len(rows[0])]
            else:
                columns = [rows[0].index(item) for item in wanted if item in rows[0]]
            name = os.path.splitext(os.path.basename(path))[0] + "_columns.csv"
            with open(os.path.join(save, name), "w", newline="", encoding=new_encoding) as target:
                writer = csv.writer(target, delimiter=new_separator)
                for row in rows:
                    writer.writerow([row[i] if i < len(row) else "" for i in columns])
            done += 1
        self.status("%d files written to %s" % (done, save))

    def on_btnXlsToXlsx_click(self) -> None:  # a button command: no event
        self.status("xls to xlsx needs Microsoft Office; this example does not convert")


def main() -> int:
    window = ExampleHost()
    window.mainloop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
