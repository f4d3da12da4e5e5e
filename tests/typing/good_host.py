"""A host that uses every kind of thing the window offers it; mypy must accept it."""
import tkinter as tk
from tkinter import ttk
from typing import Dict, List

import DataProcessUi


class Host(DataProcessUi.MyFrame):
    def __init__(self) -> None:
        super().__init__()
        self.title("typed host")
        self.runs: List[str] = []

    def createUI(self) -> None:
        super().createUI()
        self.btnQuantity.configure(state="disabled")

    def on_btnXlsToXlsx_click(self) -> None:
        self.sVarLblShowFilePath.set(self.sVarLblSrcFolder.get() + " -> " + self.sVarLblSaveFolder.get())

    def on_removeRowsType_click(self, event: "tk.Event[tk.Misc]") -> None:
        state = "normal" if str(event.widget.cget("value")) == "该列(表头):" else "disabled"
        self.entrySpecificValueCol.configure(state=state)
        self.entrySpecificValue.configure(state=state)

    def on_btnQuantity_click(self, event: tk.Event) -> None:
        parts: int = int(self.sVarQuantity.get() or "1")
        keep_time: bool = self.bVarSaveWithTime.get()
        self.runs.append("%d %s" % (parts, keep_time))

    def on_entryShtNumOrName_FocusOut(self, event: tk.Event) -> None:
        self.bVarShtNum.set(bool(self.sVarShtNumOrName.get()))


def settings(window: DataProcessUi.MyFrame) -> Dict[str, object]:
    """What every function of a host reads from the settings panel."""
    combos: List[ttk.Combobox] = [window.cmboxSrcCsvEncoding, window.cmboxNewCsvEncoding,
                                  window.cmboxSrcCsvSep, window.cmboxNewCsvSep]
    text: tk.Text = window.explainText
    frame: ttk.LabelFrame = window.explainLabelFrame
    return {
        "files": window.sVarFilesType.get(),
        "in source folder": window.bVarSaveInSrcPath.get(),
        "as xlsx": window.bVarSaveAsXlsx.get(),
        "choices": [combo.get() for combo in combos],
        "explanation": text.get("1.0", tk.END) + str(frame.cget("text")),
        "sheet box": window.cbtnShtNum.instate(["selected"]),
        "xlsx box": window.cbtnSaveAsXlsx.instate(["selected"]),
        "sheet": window.entryShtNumOrName.get(),
    }


if DataProcessUi.__test__ == {}:
    DataProcessUi.messagebox.showinfo  # reachable through the module, as tkinter.messagebox
    window: tk.Tk = Host()
    style: ttk.Style = DataProcessUi.ttk.Style()
