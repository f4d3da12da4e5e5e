"""A careless or hostile host: a class that escapes a failed import, recursion that runs through C
callables only, and the introspection a host's tooling does on the methods (inspect, weak
references, copy, pickle, mock). Whatever could crash the process runs in a child interpreter, so
that a crash fails one test with its signal instead of ending the session."""
import copy
import importlib.machinery
import inspect
import json
import os
import pickle
import resource
import subprocess
import sys
import textwrap
import traceback
import types
import weakref
from unittest import mock

import pytest

import DataProcessUi
from conftest import module_dir

MODULE_FILE = "DataProcessUi" + importlib.machinery.SOURCE_SUFFIXES[0]
HOOKS = [name for name in vars(DataProcessUi.MyFrame) if name.startswith("on_")]
ONE_PARAMETER = ["__init__", "createUI", "on_btnXlsToXlsx_click"]


# The main thread's stack for a child. The interpreter's recursion limit for C calls (10000 from
# 3.13) assumes frames of an uninstrumented build; a sanitizer build's frames are several times
# larger and would overflow the usual 8 MiB before the limit is reached.
CHILD_STACK = 256 * 1024 * 1024


def larger_stack():
    soft, hard = resource.getrlimit(resource.RLIMIT_STACK)
    if soft != resource.RLIM_INFINITY and soft < CHILD_STACK:
        resource.setrlimit(resource.RLIMIT_STACK, (min(CHILD_STACK, hard) if hard != resource.RLIM_INFINITY
                                                   else CHILD_STACK, hard))


def run_child(code):
    """Runs `code` in a fresh interpreter that imports the module under test (with the test
    display); returns the JSON value it prints last. A crash fails with the child's output."""
    env = dict(os.environ, PYTHONPATH=module_dir())
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], env=env, capture_output=True, text=True,
                          timeout=120, preexec_fn=larger_stack)
    assert done.returncode == 0, "child exited with %d:\n%s" % (done.returncode, done.stderr[-3000:])
    return json.loads(done.stdout.strip().splitlines()[-1])


# A host whose Tk.__init_subclass__ keeps the class and then makes the import fail.
ESCAPE = '''
import json, sys, tkinter, traceback
kept = []
def keep_and_refuse(cls, **kwargs):
    kept.append(cls)
    raise RuntimeError("host refuses")
tkinter.Tk.__init_subclass__ = classmethod(keep_and_refuse)
try:
    import DataProcessUi
except RuntimeError as exc:
    failed = str(exc)
del tkinter.Tk.__init_subclass__
(escaped,) = kept
result = {"import": failed, "left in sys.modules": "DataProcessUi" in sys.modules}

def outcome(call):
    try:
        call()
        return "ok"
    except Exception as exc:
        return [type(exc).__name__, [e.name for e in traceback.extract_tb(exc.__traceback__)
                                     if e.filename == "DataProcessUi.py"]]

def build():
    window = escaped()
    try:
        return [window.sVarFilesType.get(), window.winfo_children() != []]
    finally:
        window.destroy()

result["createUI(None)"] = outcome(lambda: escaped.createUI(None))
result["hook refuses an argument"] = outcome(lambda: escaped.on_btnMerge_click(None))
result["window of the escaped class"] = build()
import DataProcessUi
result["later import makes its own class"] = DataProcessUi.MyFrame is not escaped
result["escaped class after the later import"] = build()
print(json.dumps(result))
'''


def test_class_escaping_a_failed_import_keeps_working():
    result = run_child(ESCAPE)
    assert result == {
        "import": "host refuses",
        "left in sys.modules": False,
        # None is no window: a clear error from the first use of self, never a crash.
        "createUI(None)": ["AttributeError", ["DataProcessUi.MyFrame.createUI"]],
        "hook refuses an argument": ["TypeError", ["DataProcessUi.MyFrame.on_btnMerge_click"]],
        "window of the escaped class": ["csv", True],
        "later import makes its own class": True,
        "escaped class after the later import": ["csv", True],
    }


# Each host makes one method re-enter itself through C callables only.
RECURSION = {
    # createUI is MyFrame.__init__, and super(MyFrame, self).__init__ is a C function.
    "createUI = MyFrame.__init__": ('''
        class CLevelBase(tkinter.Tk):
            __init__ = object.__init__
        class Host(DataProcessUi.MyFrame, CLevelBase):
            createUI = DataProcessUi.MyFrame.__init__
        call = Host
        ''', "DataProcessUi.MyFrame.__init__"),
    # The first global createUI calls leads back into createUI through functools.partial.
    "ttk.Style re-enters createUI": ('''
        window = DataProcessUi.MyFrame.__new__(DataProcessUi.MyFrame)
        DataProcessUi.ttk = types.SimpleNamespace(Style=functools.partial(DataProcessUi.MyFrame.createUI, window))
        call = window.createUI
        ''', "DataProcessUi.MyFrame.createUI"),
}


@pytest.mark.parametrize("host", RECURSION)
def test_recursion_through_c_callables_raises_RecursionError(host):
    setup, entry = RECURSION[host]
    result = run_child("import functools, json, tkinter, traceback, types\nimport DataProcessUi\n" +
                       textwrap.dedent(setup) + textwrap.dedent('''
        try:
            call()
            result = "returned"
        except RecursionError as exc:
            names = {e.name for e in traceback.extract_tb(exc.__traceback__) if e.filename == "DataProcessUi.py"}
            result = ["RecursionError", str(exc).startswith("maximum recursion depth exceeded"), sorted(names)]
        print(json.dumps(result))
        '''))
    assert result == ["RecursionError", True, [entry]]


@pytest.mark.parametrize("name", HOOKS + ["__init__", "createUI"])
def test_signature_through_the_class_and_bound(name):
    function = getattr(DataProcessUi.MyFrame, name)
    window = DataProcessUi.MyFrame.__new__(DataProcessUi.MyFrame)
    parameters = ["self"] if name in ONE_PARAMETER else ["self", "event"]
    assert list(inspect.signature(function).parameters) == parameters
    assert list(inspect.signature(getattr(window, name)).parameters) == parameters[1:]
    # What the call accepts: a hook takes self and event by keyword too.
    kinds = {parameter.kind for parameter in inspect.signature(function).parameters.values()}
    positional_only = inspect.Parameter.POSITIONAL_ONLY
    assert kinds == ({positional_only} if name in ONE_PARAMETER else {inspect.Parameter.POSITIONAL_OR_KEYWORD})


def test_construction_signature_takes_nothing():
    assert str(inspect.signature(DataProcessUi.MyFrame)) == "()"


def test_autospec_of_a_window_checks_the_hooks_arity(make_window):
    spec = mock.create_autospec(make_window())
    spec.on_btnMerge_click("event")
    spec.on_btnXlsToXlsx_click()
    with pytest.raises(TypeError):
        spec.on_btnMerge_click()
    with pytest.raises(TypeError):
        spec.on_btnXlsToXlsx_click("event")
    spec.on_btnMerge_click.assert_called_once_with("event")


def test_weak_method_of_a_hook_lives_as_long_as_the_window():
    window = DataProcessUi.MyFrame.__new__(DataProcessUi.MyFrame)
    reference = weakref.WeakMethod(window.on_btnMerge_click)
    assert reference() == window.on_btnMerge_click
    assert reference()("event") is None
    del window
    assert reference() is None


@pytest.mark.parametrize("name", HOOKS + ["__init__", "createUI"])
def test_copy_and_pickle_reach_the_method_by_its_qualified_name(name):
    function = getattr(DataProcessUi.MyFrame, name)
    assert copy.copy(function) is function
    assert copy.deepcopy(function) is function
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        assert pickle.loads(pickle.dumps(function, protocol)) is function


def test_pickling_a_method_that_its_name_does_not_reach_fails_clearly(monkeypatch):
    function = DataProcessUi.MyFrame.on_btnMerge_click
    monkeypatch.setattr(DataProcessUi, "MyFrame", types.SimpleNamespace(on_btnMerge_click=None))
    with pytest.raises(pickle.PicklingError, match="MyFrame.on_btnMerge_click"):
        pickle.dumps(function)
