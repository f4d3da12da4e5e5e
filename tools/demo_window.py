"""The demo's finished run: opens the tool on a folder, presses a function's button through the
window (its own <Button-1> binding), waits for the run to end and saves a PNG of the window with
the summary in the status line.

    python tools/demo_window.py SOURCE SAVE PNG [--button 删除]

When files fail, the run's message box listing them is in the picture too (and then closed).
Exits 0 once the run has finished, whatever its files' outcome (the sample folder holds an empty
file, which fails by design); 1 when the run itself could not be done."""
import argparse
import os
import sys
import time

from dataprocess.gui import BatchWindow

BOX = ".__tk__messagebox"   # where Tk builds a message box over the main window


def widget_with_text(widget, text):
    for child in widget.winfo_children():
        try:
            if str(child.cget("text")) == text:
                return child
        except Exception:  # a widget without a text option
            pass
        found = widget_with_text(child, text)
        if found is not None:
            return found
    return None


def screenshot(window, path):
    from PIL import ImageGrab

    window.update()
    x, y = window.winfo_rootx(), window.winfo_rooty()
    image = ImageGrab.grab(bbox=(x, y, x + window.winfo_width(), y + window.winfo_height()),
                           xdisplay=os.environ["DISPLAY"])
    image.save(path)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("source")
    parser.add_argument("save")
    parser.add_argument("png")
    parser.add_argument("--button", default="删除", help="the text of the function's button (default: 删除)")
    parser.add_argument("--timeout", type=float, default=120.0)
    args = parser.parse_args(argv)
    window = BatchWindow(source=args.source, save=args.save)
    shown = []

    def shoot_and_close():
        screenshot(window, args.png)
        shown.append(window.tk.call(BOX + ".msg", "cget", "-text"))
        window.tk.call(BOX + ".ok", "invoke")

    def shoot_the_box():
        # Runs in the box's own event loop; it is placed over the window a moment after it shows.
        if window.tk.call("winfo", "exists", BOX) and window.tk.call("winfo", "viewable", BOX):
            window.after(500, shoot_and_close)
        elif window.job is not None:
            window.after(100, shoot_the_box)

    while not window.winfo_viewable():
        window.update()
    button = widget_with_text(window, args.button)
    if button is None:
        parser.error("no button %r in the window" % args.button)
    window.update()
    button.event_generate("<Button-1>")
    window.after(100, shoot_the_box)
    deadline = time.monotonic() + args.timeout
    while window.job is not None:
        if time.monotonic() > deadline:
            window.destroy()
            sys.exit("the run did not end within %g s" % args.timeout)
        window.update()
        time.sleep(0.01)
    summary = window.sVarLblShowFilePath.get()
    if not shown:
        screenshot(window, args.png)
    finished = window.last_report is not None
    window.destroy()
    print(summary)
    for text in shown:
        print(text)
    print("saved", args.png)
    return 0 if finished else 1


if __name__ == "__main__":
    sys.exit(main())
