"""Helpers for the tests of the tool's window: opening it on a folder, finding its widgets, typing
any text with real key presses, waiting for a job, and running the same job on the command line."""
import json
import os
import subprocess
import sys
import threading
import time
import zipfile

import pytest

from conftest import ROOT, Pointer, module_dir, show, update_until


@pytest.fixture(autouse=True)
def config_home(tmp_path, monkeypatch):
    """The user's config folder (the remembered folders) is the test's own."""
    folder = tmp_path / "config"
    monkeypatch.setenv("XDG_CONFIG_HOME", str(folder))
    return folder


@pytest.fixture
def open_tool(callback_errors):
    """open_tool(source=None, save=None) opens the tool's window, shown and laid out, with a
    Pointer driving it (over the explanation text, so that the window keeps the focus); every
    window is destroyed after the test, and no job thread may outlive it. Message boxes, which
    would wait for a click, are collected in `window.messages` instead (a test that wants the real
    box deletes the instance's `show_message`); a question fails the test unless it sets `ask`.
    What the results window would open in the file manager is collected in `window.opened`."""
    from dataprocess.gui import BatchWindow

    windows = []

    def unexpected_question(question):
        raise AssertionError("unexpected question: " + question)

    def make(source=None, save=None):
        window = BatchWindow(source=None if source is None else str(source), save=None if save is None else str(save))
        window.messages = []
        window.show_message = lambda title, text: window.messages.append((title, text))
        window.ask = unexpected_question
        window.opened = []
        window.open_in_file_manager = window.opened.append
        windows.append(window)
        show(window)
        mouse = Pointer(window)
        mouse.move_to(window.explainText)
        return window, mouse

    yield make
    subprocess.run(["xdotool", "mouseup", "1"], check=False)
    for window in windows:
        try:
            window.destroy()
        except Exception:  # already destroyed by the test
            pass
    assert [thread.name for thread in threading.enumerate() if thread is not threading.main_thread()] == []


def walk(widget):
    for child in widget.winfo_children():
        yield child
        yield from walk(child)


def widget_with(window, **options):
    """The one widget of the window whose options have these values (compared as text)."""
    found = []
    for widget in walk(window):
        try:
            if all(str(widget.cget(name)) == str(value) for name, value in options.items()):
                found.append(widget)
        except Exception:  # the widget has no such option
            continue
    assert len(found) == 1, (options, found)
    return found[0]


def entry_of(window, variable):
    return widget_with(window, textvariable=getattr(window, variable))


def button(window, text):
    return widget_with(window, text=text)


_keycodes = {}   # character -> keycode it was given on the test display


def _free_keycodes():
    """Keycodes of the test display that no key a test presses uses: empty or multimedia ones,
    and none that is a modifier."""
    table = subprocess.run(["xmodmap", "-pke"], check=True, capture_output=True, text=True).stdout
    modifiers = subprocess.run(["xmodmap", "-pm"], check=True, capture_output=True, text=True).stdout
    codes = []
    for line in table.splitlines():
        number, _, symbols = line.partition("=")
        code = int(number.split()[1])
        if "(0x%02x)" % code in modifiers:
            continue
        if not symbols.strip() or symbols.split()[0].startswith("XF86"):
            codes.append(code)
    return codes


def type_text(window, text):
    """Types `text` with real key presses into the widget that has the focus. Characters that
    the keyboard lacks (Chinese) are given keycodes of their own first: xdotool's own per-key
    remapping is undone before Tk reads the key, which then arrives as nothing."""
    missing = sorted({char for char in text if ord(char) > 126} - set(_keycodes))
    if missing:
        free = [code for code in _free_keycodes() if code not in _keycodes.values()]
        assert len(free) >= len(missing), "not enough spare keycodes"
        expressions = []
        for char, code in zip(missing, free):
            _keycodes[char] = code
            expressions += ["-e", "keycode %d = U%04X" % (code, ord(char))]
        subprocess.run(["xmodmap"] + expressions, check=True)
        settle(window, 0.1)
    subprocess.run(["xdotool", "type", "--delay", "0", text], check=True)


def type_into(window, mouse, variable, text):
    """Clicks the entry (or combo box) of `variable`, deletes what it holds and types `text`."""
    entry = entry_of(window, variable)
    mouse.click(entry)
    assert update_until(window, lambda: window.focus_get() is entry), "the entry did not take the focus"
    if getattr(window, variable).get():
        mouse.key("End")
        subprocess.run(["xdotool", "key", "--delay", "0"] + ["BackSpace"] * len(getattr(window, variable).get()),
                       check=True)
    type_text(window, text)
    assert update_until(window, lambda: getattr(window, variable).get() == text), \
        (variable, getattr(window, variable).get(), text)


def settle(window, seconds=0.15):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        window.update()
        time.sleep(0.005)


def wait_for_job(window, timeout=60.0):
    assert update_until(window, lambda: window.job is not None, timeout=5), "no job started"
    assert update_until(window, lambda: window.job is None, timeout=timeout), "the job did not end"


def status(window):
    return window.sVarLblShowFilePath.get()


def results_text(window):
    """What the results window of the last run shows."""
    assert window.results is not None and window.results.winfo_exists(), "no results window"
    return window.results.text.get("1.0", "end")


def cli(function, source, out, *options):
    """Runs the same job with the command line; returns its --json report."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([module_dir(), os.path.join(ROOT, "src")]))
    result = subprocess.run([sys.executable, "-m", "dataprocess", function, str(source), "--out", str(out), "--json",
                             *options], env=env, capture_output=True, text=True, timeout=120)
    assert result.returncode in (0, 1), result.stderr
    return json.loads(result.stdout)


def folder_files(folder, log=None):
    """{name: content} of every file in `folder` (hidden ones included), but the run's log. The
    content is the bytes; for a workbook, the bytes of each member of its zip, so that a difference
    names the sheet or part that differs."""
    files = {}
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if path == log or not os.path.isfile(path):
            continue
        if name.lower().endswith(".xlsx"):
            with zipfile.ZipFile(path) as workbook:
                files[name] = {member: workbook.read(member) for member in workbook.namelist()}
        else:
            with open(path, "rb") as stream:
                files[name] = stream.read()
    return files


def write_csv(path, rows, encoding="utf-8", separator=","):
    """Writes rows (lists of text), quoting where a field needs it."""
    import csv
    import io

    buffer = io.StringIO()
    csv.writer(buffer, delimiter=separator, lineterminator="\r\n").writerows(rows)
    path.write_bytes(buffer.getvalue().encode(encoding))
