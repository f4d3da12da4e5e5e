"""The demo's finished run: opens the tool on a folder, presses a function's button through the
window (its own <Button-1> binding), waits for the run to end and saves a PNG of the window with
the summary in the status line.

    python tools/demo_window.py SOURCE SAVE PNG [--button 删除]

Exits 0 when every file was done, 1 otherwise (the failures are printed, not shown in a box:
nobody is there to close it)."""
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
    failures = []
    window.show_message = lambda title, text: failures.append("%s\n%s" % (title, text))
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
    screenshot(window, args.png)
    window.destroy()
    print(summary)
    print("\n".join(failures), file=sys.stderr)
    print("saved", args.png)
    return 0 if window.last_report and window.last_report.get("ok") else 1


if __name__ == "__main__":
    sys.exit(main())
