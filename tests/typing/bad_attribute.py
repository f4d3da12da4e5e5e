"""Reads of attributes the window does not have, or uses of the wrong type: mypy must reject
each marked line."""
import DataProcessUi


class Host(DataProcessUi.MyFrame):
    def on_btnInsertHead_click(self, event: object) -> None:
        self.sVarInsertHeader.set("")  # error: attr-defined
        self.lblSrcFolder.configure(text="")  # error: attr-defined
        count: int = self.sVarQuantity  # error: assignment
        flag: str = self.bVarAddSrcCol.get()  # error: assignment
        self.sVarInsertHead.set(self.sVarInsertHead.get().upper())


DataProcessUi.MyFrame().sVarLblShowFilepath.set("")  # error: attr-defined
DataProcessUi.tkinter  # error: attr-defined
