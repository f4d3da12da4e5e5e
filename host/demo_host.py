"""A stand-in host for DataProcessUi.MyFrame.

It overrides every hook so that the status line says which hook fired and what the hook read
from the window, and runs the event loop. It processes no files: that is a real host's work.

    python demo_host.py                   # the window, on the current display
    python demo_host.py --screenshot F    # build the window, save a PNG of it to F, exit
"""
import argparse
import os
import sys

import DataProcessUi

# What each hook reads: the variables that a real host would use for that action.
SETTINGS = ("sVarLblSrcFolder", "sVarLblSaveFolder", "sVarFilesType", "bVarShtNum", "sVarShtNumOrName",
            "bVarSaveInSrcPath", "bVarSaveAsXlsx", "bVarAutoDataType",
            "sVarSrcCsvEncoding", "sVarNewCsvEncoding", "sVarSrcCsvSep", "sVarNewCsvSep")
READS = {
    "on_labExplain_click": (),
    "on_lblSrcFolder_click": ("sVarLblSrcFolder",),
    "on_lblSaveFolder_click": ("sVarLblSaveFolder",),
    "on_selFilesType_click": ("sVarFilesType",),
    "on_cbtnShtNum_click": ("bVarShtNum",),
    "on_entryShtNumOrName_FocusOut": ("sVarShtNumOrName",),
    "on_btnXlsToXlsx_click": ("sVarLblSrcFolder", "sVarLblSaveFolder"),
    "on_btnColFilter_click": ("sVarColFilter", "bVarUseColNum") + SETTINGS,
    "on_btnQuantity_click": ("sVarQuantity",) + SETTINGS,
    "on_btnRowFilter_click": ("sVarColName", "sVarRowFilter", "bVarAutoRowFilter") + SETTINGS,
    "on_btnFindReplace_click": ("bVarRegexFind", "sVarFind", "sVarReplace", "bVarSpecifyCol", "sVarSpecifyCol")
                               + SETTINGS,
    "on_removeRowsType_click": ("sVarRemoveRowsType",),
    "on_btnRemoveRows_click": ("sVarRemoveRowsType", "sVarSpecificValueCol", "sVarSpecificValue") + SETTINGS,
    "on_btnMerge_click": ("bVarAddSrcCol",) + SETTINGS,
    "on_btnMergeText_click": ("bVarAddSrcCol",) + SETTINGS,
    "on_btnInsertHead_click": ("sVarInsertHead",) + SETTINGS,
    "on_btnIntersectionMerge_click": ("sVarRetainData", "sVarIntersectionMerge", "bVarSaveWithTime") + SETTINGS,
}


class DemoHost(DataProcessUi.MyFrame):
    def __init__(self):
        super().__init__()
        self.title("DataProcessUi demo host")

    def report(self, hook, event=None):
        """Writes the hook's name, its widget and the values it read into the status line."""
        values = ", ".join("%s=%r" % (name, getattr(self, name).get()) for name in READS[hook])
        where = " on %s" % event.widget if event is not None else ""
        self.sVarLblShowFilePath.set("%s%s: %s" % (hook, where, values or "-"))

    # The folder boxes show what the host stores; this host stores the working directory.
    def on_lblSrcFolder_click(self, event):
        self.sVarLblSrcFolder.set(os.getcwd())
        self.report("on_lblSrcFolder_click", event)

    def on_lblSaveFolder_click(self, event):
        self.sVarLblSaveFolder.set(os.getcwd())
        self.report("on_lblSaveFolder_click", event)

    def on_btnXlsToXlsx_click(self):
        self.report("on_btnXlsToXlsx_click")


def _reporting_hook(hook):
    def override(self, event):
        self.report(hook, event)
    override.__name__ = hook
    return override


for _hook in READS:
    if _hook not in DemoHost.__dict__:
        setattr(DemoHost, _hook, _reporting_hook(_hook))


def screenshot(window, path):
    """Saves a PNG of the window as the X server shows it."""
    from PIL import ImageGrab
    while not window.winfo_viewable():
        window.update()
    window.update()
    x, y = window.winfo_rootx(), window.winfo_rooty()
    image = ImageGrab.grab(bbox=(x, y, x + window.winfo_width(), y + window.winfo_height()),
                           xdisplay=os.environ["DISPLAY"])
    image.save(path)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--screenshot", metavar="PNG", help="save a picture of the window there and exit")
    args = parser.parse_args(argv)
    window = DemoHost()
    if args.screenshot:
        screenshot(window, args.screenshot)
        window.destroy()
        print("saved", args.screenshot)
    else:
        window.mainloop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
