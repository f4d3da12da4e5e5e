"""Hooks overridden with the wrong signatures: mypy must reject each marked line."""
import tkinter as tk

import DataProcessUi


class Host(DataProcessUi.MyFrame):
    def on_btnMerge_click(self) -> None:  # error: override
        pass

    def on_btnXlsToXlsx_click(self, event: tk.Event) -> None:  # error: override
        pass

    def on_lblSrcFolder_click(self, event: tk.Event) -> bool:  # error: override
        return True

    def on_btnColFilter_click(self, event: str) -> None:  # error: override
        pass

    def on_btnRowFilter_click(self, event: tk.Event) -> None:  # accepted: the right signature
        pass
