"""The demo's finished run: opens the tool on a folder, presses a function's button through the
window (its own <Button-1> binding), waits for the run to end and saves a PNG of the window with
the summary in the status line.

    python tools/demo_window.py SOURCE SAVE PNG [--button 删除]

The run's results window (the outputs, each failed file and why) is in the picture too. Exits 0 once the run has finished, whatever its files' outcome (the sample folder holds an empty
file, which fails by design); 1 when the run itself could not be done."""
import argparse
import os
import sys
import time

from dataprocess.gui import BatchWindow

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


def screenshot(windows, path):
    """A PNG of the screen's part that holds `windows` (the main window and the results window)."""
    from PIL import ImageGrab

    windows[0].update()
    left = min(window.winfo_rootx() for window in windows)
    top = min(window.winfo_rooty() for window in windows)
    right = max(window.winfo_rootx() + window.winfo_width() for window in windows)
    bottom = max(window.winfo_rooty() + window.winfo_height() for window in windows)
    image = ImageGrab.grab(bbox=(left, top, right, bottom), xdisplay=os.environ["DISPLAY"])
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
    while not window.winfo_viewable():
        window.update()
    button = widget_with_text(window, args.button)
    if button is None:
        parser.error("no button %r in the window" % args.button)
    window.update()
    button.event_generate("<Button-1>")
    deadline = time.monotonic() + args.timeout
    while window.job is not None:
        if time.monotonic() > deadline:
            window.destroy()
            sys.exit("the run did not end within %g s" % args.timeout)
        window.update()
        time.sleep(0.01)
    summary = window.sVarLblShowFilePath.get()
    results = [window.results] if window.results is not None else []
    for shown in results:
        while not shown.winfo_viewable():
            window.update()
    screenshot([window] + results, args.png)
    account = results[0].text.get("1.0", "end").strip() if results else ""
    finished = window.last_report is not None
    window.destroy()
    print(summary)
    if account:
        print(account)
    print("saved", args.png)
    return 0 if finished else 1


if __name__ == "__main__":
    sys.exit(main())
