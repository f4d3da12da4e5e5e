"""Shared fixtures: a private Xvfb display, windows that are destroyed after each test, callback
errors turned into test failures, and real pointer and keyboard input through xdotool."""
import os
import subprocess
import sys
import time
import tkinter

import pytest

from xdisplay import start_xvfb

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def module_dir():
    """The folder holding the built module under test (set by tools/test.sh)."""
    return os.environ.get("DPU_MODULE_DIR") or os.path.join(ROOT, "build", "%d.%d" % sys.version_info[:2])


SANITIZER_SETTINGS = ("LD_PRELOAD", "PYTHONMALLOC", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS")


def build_environment(**changes):
    """The environment for a build a test starts: without the sanitizer runtimes that a sanitizer
    run preloads into every process (compilers are not under test, and instrumented they need
    several times the memory)."""
    env = {key: value for key, value in os.environ.items() if key not in SANITIZER_SETTINGS}
    env.update(changes)
    return env


# The built modules, and the dataprocess package's sources (whose path extends into the build).
for folder in (os.path.join(ROOT, "src"), module_dir()):
    if folder not in sys.path:
        sys.path.insert(0, folder)


@pytest.fixture(scope="session", autouse=True)
def display():
    """Starts Xvfb on a free display for the whole session; DISPLAY names it."""
    previous = os.environ.get("DISPLAY")
    try:
        server = start_xvfb()
    except RuntimeError as error:
        pytest.exit(str(error), returncode=3)
    yield os.environ["DISPLAY"]
    server.terminate()
    server.wait()
    if previous is None:
        os.environ.pop("DISPLAY", None)
    else:
        os.environ["DISPLAY"] = previous


@pytest.fixture
def callback_errors(monkeypatch):
    """Exceptions raised inside Tk callbacks, which Tk would only print; any left fails the test."""
    errors = []

    def record(self, exc, value, traceback):
        errors.append(value)

    monkeypatch.setattr(tkinter.Tk, "report_callback_exception", record)
    yield errors
    if errors:
        pytest.fail("exception in a Tk callback: %r" % (errors,))


@pytest.fixture
def make_window(callback_errors):
    """make_window(cls=MyFrame) constructs a window of `cls`, shown and laid out; all are destroyed
    after the test."""
    import DataProcessUi

    windows = []

    def make(cls=None):
        window = (cls or DataProcessUi.MyFrame)()
        windows.append(window)
        show(window)
        return window

    yield make
    for window in windows:
        try:
            window.destroy()
        except tkinter.TclError:
            pass


def show(window, timeout=10.0):
    """Processes events until the window is mapped and laid out."""
    deadline = time.monotonic() + timeout
    while not window.winfo_viewable():
        window.update()
        if time.monotonic() > deadline:
            raise AssertionError("window never became viewable")
        time.sleep(0.005)
    window.update()


def update_until(window, condition, timeout=5.0):
    """Processes events until condition() is true; False if it never became true."""
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            return False
        window.update()
        time.sleep(0.002)
    return True


class Pointer:
    """Real mouse and keyboard input on the test display, through xdotool."""

    def __init__(self, window):
        self.window = window

    def xdotool(self, *args):
        subprocess.run(["xdotool", *args], check=True)

    def move_to(self, widget, dx=None, dy=None):
        """Moves the pointer over `widget` (its centre, or dx, dy from its top left corner)."""
        self.window.update()
        x = widget.winfo_rootx() + (widget.winfo_width() // 2 if dx is None else dx)
        y = widget.winfo_rooty() + (widget.winfo_height() // 2 if dy is None else dy)
        self.xdotool("mousemove", str(x), str(y))
        assert update_until(self.window, lambda: self.window.winfo_pointerxy() == (x, y)), "pointer did not move"

    def press(self, button=1):
        self.xdotool("mousedown", str(button))

    def release(self, button=1):
        self.xdotool("mouseup", str(button))

    def click(self, widget, button=1):
        self.move_to(widget)
        self.xdotool("click", "--delay", "0", str(button))

    def key(self, name):
        self.xdotool("key", "--delay", "0", name)


@pytest.fixture
def pointer(make_window):
    """pointer(window) gives a Pointer driving that window."""
    return Pointer
