"""The demo's finished run: opens the tool on a folder, presses a function's button through the
window (its own <Button-1> binding), waits for the run to end and saves a PNG of the window with
the summary in the status line (the window widened until the line shows whole).

    python tools/demo_window.py SOURCE SAVE PNG [--button 删除]

Whatever the run shows besides the window (the list of failed files, a results window) is moved
beside it, so that the picture shows both whole, and then closed. Exits 0 once the run has
finished, whatever its files' outcome (the sample folder holds an empty file, which fails by
design); 1 when the run itself could not be done."""
import argparse
import os
import sys
import time
import tkinter as tk

from dataprocess.gui import BatchWindow

BOX = ".__tk__messagebox"   # where Tk builds a message box
GAP = 12                    # pixels between the window and what is placed beside it
SETTLE_MS = 500             # time for a box or window to show after the run has ended


def widget_with(widget, option, value):
    for child in widget.winfo_children():
        try:
            if str(child.cget(option)) == str(value):
                return child
        except tk.TclError:  # a widget without that option
            pass
        found = widget_with(child, option, value)
        if found is not None:
            return found
    return None


def fit_status_line(window):
    """Widens the window, as a user would drag it, until the status line shows whole."""
    label = widget_with(window, "textvariable", window.sVarLblShowFilePath)
    window.update()
    needed = label.winfo_rootx() - window.winfo_rootx() + label.winfo_reqwidth() + GAP
    if needed > window.winfo_width():
        window.geometry("%dx%d" % (needed, window.winfo_height()))
        window.update()


def shown_besides(window):
    """The Tk paths of the toplevels shown besides the main window."""
    paths = [str(child) for child in window.winfo_children()
             if isinstance(child, tk.Toplevel) and child.winfo_viewable()]
    if window.tk.call("winfo", "exists", BOX) and window.tk.call("winfo", "viewable", BOX):
        paths.append(BOX)
    return paths


def place_beside(window, paths):
    """Stacks the toplevels at `paths` to the right of the main window, top-aligned."""
    x = window.winfo_rootx() + window.winfo_width() + GAP
    y = window.winfo_rooty()
    for path in paths:
        window.tk.call("wm", "geometry", path, "+%d+%d" % (x, y))
        window.update()
        y += int(window.tk.call("winfo", "height", path)) + GAP


def screenshot(window, paths, png):
    """The main window and the toplevels at `paths`, each grabbed from the screen where it is
    and pasted on a white page in its place."""
    from PIL import Image, ImageGrab

    window.update()
    boxes = []
    for path in ["."] + paths:
        x, y = (int(window.tk.call("winfo", name, path)) for name in ("rootx", "rooty"))
        width, height = (int(window.tk.call("winfo", name, path)) for name in ("width", "height"))
        boxes.append((x, y, x + width, y + height))
    left, top = min(box[0] for box in boxes), min(box[1] for box in boxes)
    page = Image.new("RGB", (max(box[2] for box in boxes) - left, max(box[3] for box in boxes) - top), "white")
    for box in boxes:
        page.paste(ImageGrab.grab(bbox=box, xdisplay=os.environ["DISPLAY"]), (box[0] - left, box[1] - top))
    page.save(png)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("source")
    parser.add_argument("save")
    parser.add_argument("png")
    parser.add_argument("--button", default="删除", help="the text of the function's button (default: 删除)")
    parser.add_argument("--timeout", type=float, default=120.0)
    args = parser.parse_args(argv)
    window = BatchWindow(source=args.source, save=args.save)
    window.geometry("+0+0")
    shown = []   # the texts of the message boxes, once the picture is taken
    done = []

    def take_picture():
        # Runs in the main loop below, or in a message box's own event loop.
        fit_status_line(window)
        paths = shown_besides(window)
        place_beside(window, paths)
        window.after(SETTLE_MS // 2)
        screenshot(window, paths, args.png)
        if BOX in paths:
            shown.append(window.tk.call(BOX + ".msg", "cget", "-text"))
            window.tk.call(BOX + ".ok", "invoke")
        done.append(True)

    def watch():
        if window.job is None:
            window.after(SETTLE_MS, take_picture)
        else:
            window.after(100, watch)

    while not window.winfo_viewable():
        window.update()
    button = widget_with(window, "text", args.button)
    if button is None:
        parser.error("no button %r in the window" % args.button)
    window.update()
    button.event_generate("<Button-1>")
    window.after(100, watch)
    deadline = time.monotonic() + args.timeout
    while not done:
        if time.monotonic() > deadline:
            window.destroy()
            sys.exit("the run did not end within %g s" % args.timeout)
        window.update()
        time.sleep(0.01)
    summary = window.sVarLblShowFilePath.get()
    account = window.results.text.get("1.0", "end").strip() if window.results is not None else ""
    finished = window.last_report is not None
    window.destroy()
    print(summary)
    if account:
        print(account)
    for text in shown:
        print(text)
    print("saved", args.png)
    return 0 if finished else 1


if __name__ == "__main__":
    sys.exit(main())
