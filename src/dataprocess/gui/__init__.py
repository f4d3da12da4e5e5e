"""The window of the batch tool: DataProcessUi's MyFrame with our host (`BatchWindow`)."""
from typing import Optional

from dataprocess.gui.window import BatchWindow

__all__ = ["BatchWindow", "main"]


def main(source: Optional[str] = None, save: Optional[str] = None) -> int:
    """Opens the window (the two folders shown as if chosen, when given) until it is closed."""
    window = BatchWindow(source, save)
    window.mainloop()
    return 0
