# Types of the DataProcessUi extension module: the window class MyFrame, its hooks and the
# widgets and variables that createUI stores on the window.
import tkinter as tk
from tkinter import messagebox, ttk
from typing import Any, Dict

__all__ = ["MyFrame", "__test__", "messagebox", "tk", "ttk"]

__test__: Dict[str, Any]

class MyFrame(tk.Tk):
    def __init__(self) -> None: ...
    def createUI(self) -> None: ...

    # Hooks: each does nothing until a subclass overrides it. All but on_btnXlsToXlsx_click are
    # bound to the mouse press (or, for the sheet entry, the loss of focus) and get its event;
    # on_btnXlsToXlsx_click is the command of the "xls转xlsx" button and gets nothing.
    def on_labExplain_click(self, event: tk.Event) -> None: ...
    def on_lblSrcFolder_click(self, event: tk.Event) -> None: ...
    def on_lblSaveFolder_click(self, event: tk.Event) -> None: ...
    def on_selFilesType_click(self, event: tk.Event) -> None: ...
    def on_cbtnShtNum_click(self, event: tk.Event) -> None: ...
    def on_entryShtNumOrName_FocusOut(self, event: tk.Event) -> None: ...
    def on_btnXlsToXlsx_click(self) -> None: ...
    def on_btnColFilter_click(self, event: tk.Event) -> None: ...
    def on_btnQuantity_click(self, event: tk.Event) -> None: ...
    def on_btnRowFilter_click(self, event: tk.Event) -> None: ...
    def on_btnFindReplace_click(self, event: tk.Event) -> None: ...
    def on_removeRowsType_click(self, event: tk.Event) -> None: ...
    def on_btnRemoveRows_click(self, event: tk.Event) -> None: ...
    def on_btnMerge_click(self, event: tk.Event) -> None: ...
    def on_btnMergeText_click(self, event: tk.Event) -> None: ...
    def on_btnInsertHead_click(self, event: tk.Event) -> None: ...
    def on_btnIntersectionMerge_click(self, event: tk.Event) -> None: ...

    # What createUI stores on the window, in the order it does so.
    # Explanation panel.
    explainLabelFrame: ttk.LabelFrame
    explainText: tk.Text
    # Settings panel, source row.
    sVarLblSrcFolder: tk.StringVar
    sVarLblSaveFolder: tk.StringVar
    sVarFilesType: tk.StringVar
    bVarShtNum: tk.BooleanVar
    cbtnShtNum: ttk.Checkbutton
    sVarShtNumOrName: tk.StringVar
    entryShtNumOrName: ttk.Entry
    # Settings panel, output row.
    bVarSaveInSrcPath: tk.BooleanVar
    bVarSaveAsXlsx: tk.BooleanVar
    cbtnSaveAsXlsx: ttk.Checkbutton
    bVarAutoDataType: tk.BooleanVar
    sVarSrcCsvEncoding: tk.StringVar
    cmboxSrcCsvEncoding: ttk.Combobox
    sVarNewCsvEncoding: tk.StringVar
    cmboxNewCsvEncoding: ttk.Combobox
    sVarSrcCsvSep: tk.StringVar
    cmboxSrcCsvSep: ttk.Combobox
    sVarNewCsvSep: tk.StringVar
    cmboxNewCsvSep: ttk.Combobox
    # Function panels 1 and 2.
    sVarColFilter: tk.StringVar
    bVarUseColNum: tk.BooleanVar
    sVarQuantity: tk.StringVar
    btnQuantity: ttk.Button
    # Function panels 3 and 4.
    sVarColName: tk.StringVar
    sVarRowFilter: tk.StringVar
    bVarAutoRowFilter: tk.BooleanVar
    bVarRegexFind: tk.BooleanVar
    sVarFind: tk.StringVar
    sVarReplace: tk.StringVar
    bVarSpecifyCol: tk.BooleanVar
    sVarSpecifyCol: tk.StringVar
    # Function panels 5, 6 and 7.
    sVarRemoveRowsType: tk.StringVar
    sVarSpecificValueCol: tk.StringVar
    entrySpecificValueCol: ttk.Entry
    sVarSpecificValue: tk.StringVar
    entrySpecificValue: ttk.Entry
    bVarAddSrcCol: tk.BooleanVar
    sVarInsertHead: tk.StringVar
    # Function panel 8 and the status line.
    sVarRetainData: tk.StringVar
    sVarIntersectionMerge: tk.StringVar
    bVarSaveWithTime: tk.BooleanVar
    sVarLblShowFilePath: tk.StringVar
