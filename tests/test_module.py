"""The module object and the MyFrame class as import leaves them, how the import behaves when run
again, under another name or in a second interpreter, and how import and construction failures
are reported."""
import importlib
import json
import os
import subprocess
import sys
import textwrap
import tkinter
import tkinter.messagebox
import tkinter.ttk
import traceback
import types

import pytest

import DataProcessUi
from conftest import module_dir

SOURCE_FILE = "DataProcessUi.py"

METHODS = [
    "__init__", "createUI", "on_labExplain_click", "on_lblSrcFolder_click", "on_lblSaveFolder_click",
    "on_selFilesType_click", "on_cbtnShtNum_click", "on_entryShtNumOrName_FocusOut", "on_btnXlsToXlsx_click",
    "on_btnColFilter_click", "on_btnQuantity_click", "on_btnRowFilter_click", "on_btnFindReplace_click",
    "on_removeRowsType_click", "on_btnRemoveRows_click", "on_btnMerge_click", "on_btnMergeText_click",
    "on_btnInsertHead_click", "on_btnIntersectionMerge_click",
]

CREATEUI_DOC = "=" * 50 + " Frame " + "=" * 50

INTERPRETER_CHANGE = "Interpreter change detected - this module can only be loaded into one interpreter per process."


def run_python(code, drop_env=(), timeout=60):
    """Runs `code` in a fresh interpreter like this one, with the module under test importable
    and PRELUDE run first; returns the JSON object it prints on its last line of output."""
    env = dict(os.environ, PYTHONPATH=module_dir())
    for name in drop_env:
        env.pop(name, None)
    done = subprocess.run([sys.executable, "-c", PRELUDE + textwrap.dedent(code)], env=env, capture_output=True,
                          text=True, timeout=timeout)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout.strip().splitlines()[-1])


def entries(tb):
    """(file, line, function) of each traceback entry, outermost first."""
    return [(entry.filename, entry.lineno, entry.name) for entry in traceback.extract_tb(tb)]


# Run before the code of each subprocess: report(error) prints an exception and its entries as JSON.
PRELUDE = """
import json, sys, traceback
def report(error, **extra):
    tb = [(e.filename, e.lineno, e.name) for e in traceback.extract_tb(error.__traceback__)]
    print(json.dumps(dict(type=type(error).__name__, message=str(error), entries=tb, **extra)))
"""


def test_module_attributes():
    assert DataProcessUi.__doc__ is None
    assert type(DataProcessUi.__test__) is dict and DataProcessUi.__test__ == {}
    assert DataProcessUi.tk is tkinter
    assert DataProcessUi.ttk is tkinter.ttk and DataProcessUi.ttk is not tkinter
    assert DataProcessUi.messagebox is tkinter.messagebox
    assert DataProcessUi.__builtins__ is importlib.import_module("builtins")
    assert sys.modules["DataProcessUi"] is DataProcessUi


def test_class():
    cls = DataProcessUi.MyFrame
    assert cls.__bases__ == (tkinter.Tk,)
    assert type(cls) is type
    assert (cls.__name__, cls.__qualname__, cls.__module__) == ("MyFrame", "MyFrame", "DataProcessUi")
    assert cls.__doc__ is None


def test_class_namespace_order():
    # What type() keeps of a namespace holding __module__, __qualname__ and the methods, in this order.
    namespace = {"__module__": "DataProcessUi", "__qualname__": "MyFrame"}
    namespace.update((name, lambda self: None) for name in METHODS)
    expected = list(type("MyFrame", (tkinter.Tk,), namespace).__dict__)
    assert expected[:20] == ["__module__"] + METHODS
    assert list(DataProcessUi.MyFrame.__dict__) == expected


@pytest.mark.parametrize("name", METHODS)
def test_method_attributes_and_binding(name):
    cls = DataProcessUi.MyFrame
    function = cls.__dict__[name]
    assert function.__name__ == name
    assert function.__qualname__ == "MyFrame." + name
    assert function.__module__ == "DataProcessUi"
    assert function.__doc__ == (CREATEUI_DOC if name == "createUI" else None)
    assert function.__globals__ is vars(DataProcessUi)
    assert getattr(cls, name) is function
    instance = cls.__new__(cls)  # no root window: binding needs none
    bound = getattr(instance, name)
    assert isinstance(bound, types.MethodType)
    assert bound.__self__ is instance and bound.__func__ is function


def test_createUI_docstring():
    doc = DataProcessUi.MyFrame.createUI.__doc__
    assert len(doc) == 107
    assert doc.split(" ") == ["=" * 50, "Frame", "=" * 50]


def test_reimport_yields_the_same_objects():
    module, cls = DataProcessUi, DataProcessUi.MyFrame
    del sys.modules["DataProcessUi"]
    try:
        again = importlib.import_module("DataProcessUi")
    finally:
        sys.modules["DataProcessUi"] = module
    assert again is module
    assert again.MyFrame is cls
    assert again.tk is tkinter and again.__test__ == {}


def test_reimport_and_reload_allocate_nothing():
    # Blocks that ROUNDS re-imports or reloads leave allocated, counted by tracemalloc in a child
    # interpreter. A block kept per import would be ROUNDS; the import system's own caches (the
    # finders' directory listings, the current spec) come and go by tens to a few hundred, and
    # sys.getallocatedblocks would add the interpreter's free lists. The sanitizer run's leak check
    # is the exact count.
    rounds = 1000
    growth = run_python("""
        import gc, importlib, sys, tracemalloc
        import DataProcessUi as module

        def reimport():
            del sys.modules["DataProcessUi"]
            try:
                assert importlib.import_module("DataProcessUi") is module
            finally:
                sys.modules["DataProcessUi"] = module

        def reload():
            assert importlib.reload(module) is module

        def traced_blocks():
            return sum(stat.count for stat in tracemalloc.take_snapshot().statistics("filename"))

        growth = {}
        tracemalloc.start()
        for step in (reimport, reload):
            for _ in range(20):
                step()
            gc.collect()
            before = traced_blocks()
            for _ in range(%d):
                step()
            gc.collect()
            growth[step.__name__] = traced_blocks() - before
        assert module.MyFrame.__module__ == "DataProcessUi" and module.tk.__name__ == "tkinter"
        print(json.dumps(growth))
        """ % rounds)
    assert all(blocks < rounds // 2 for blocks in growth.values()), growth


def test_loading_under_another_name_registers_DataProcessUi():
    origin = DataProcessUi.__file__
    result = run_python("""
        import importlib.util, json, sys
        spec = importlib.util.spec_from_file_location("hostpkg.DataProcessUi", %r)
        module = importlib.util.module_from_spec(spec)
        before = "DataProcessUi" in sys.modules
        spec.loader.exec_module(module)
        cls = module.MyFrame
        print(json.dumps(dict(
            before=before,
            registered=sys.modules.get("DataProcessUi") is module,
            alias="hostpkg.DataProcessUi" in sys.modules,
            name=module.__name__, package=module.__package__, file=module.__file__,
            cls_module=cls.__module__, method_modules=sorted({f.__module__ for f in vars(cls).values() if callable(f)}),
            same_on_import=__import__("DataProcessUi") is module,
        )))
    """ % origin)
    assert result == dict(before=False, registered=True, alias=False, name="hostpkg.DataProcessUi",
                          package="hostpkg", file=origin, cls_module="DataProcessUi",
                          method_modules=["DataProcessUi"], same_on_import=True)


# Imports the module, then imports it in each kind of second interpreter this version offers;
# prints [kind, exception type, message] of each attempt and whether the first interpreter still
# imports the same module and builds a window afterwards.
SUBINTERPRETER_IMPORTS = """
        import json, re, sys
        import DataProcessUi
        outcomes = []
        if sys.version_info >= (3, 13):
            import _interpreters
            for config in ("legacy", "isolated"):
                interp = _interpreters.create(config)
                summary = _interpreters.exec(interp, "import DataProcessUi")
                _interpreters.destroy(interp)
                outcomes.append([config, summary and summary.type.__name__, summary and summary.msg])
        else:
            import _xxsubinterpreters
            kinds = [("isolated=False", dict(isolated=False)), ("isolated=True", dict(isolated=True))] \\
                if sys.version_info >= (3, 12) else [("default", {})]
            for kind, options in kinds:
                interp = _xxsubinterpreters.create(**options)
                try:
                    _xxsubinterpreters.run_string(interp, "import DataProcessUi")
                    outcomes.append([kind, None, None])
                except _xxsubinterpreters.RunFailedError as error:
                    found = re.fullmatch(r"<class '(\\w+)'>: (.*)", str(error), re.S)
                    outcomes.append([kind, found.group(1), found.group(2)])
                _xxsubinterpreters.destroy(interp)
        import importlib
        window = DataProcessUi.MyFrame()
        window.update()
        works = (importlib.import_module("DataProcessUi") is DataProcessUi
                 and len(window.winfo_children()) == 10 and window.on_btnMerge_click(None) is None)
        window.destroy()
        print(json.dumps(dict(outcomes=outcomes, works=works)))
"""


def expected_subinterpreter_outcomes():
    refused = ["ImportError", INTERPRETER_CHANGE]
    not_supported = ["ImportError", "module DataProcessUi does not support loading in subinterpreters"]
    if sys.version_info >= (3, 13):
        return [["legacy"] + refused, ["isolated"] + not_supported]
    if sys.version_info >= (3, 12):
        return [["isolated=False"] + refused, ["isolated=True"] + not_supported]
    return [["default"] + refused]


def test_second_interpreter_is_refused_and_the_first_keeps_working():
    result = run_python(SUBINTERPRETER_IMPORTS)
    assert result == dict(outcomes=expected_subinterpreter_outcomes(), works=True)


@pytest.mark.parametrize("setup, exception, message, line", [
    # tkinter missing altogether: the import's own error, at the first import
    ("sys.modules['tkinter'] = None", "ModuleNotFoundError", "import of tkinter halted; None in sys.modules", 1),
    # tkinter without its messagebox submodule
    ("sys.modules['tkinter.messagebox'] = None", "ModuleNotFoundError",
     "import of tkinter.messagebox halted; None in sys.modules", 2),
    # a tkinter that is no package and has no attribute messagebox
    ("sys.modules['tkinter'] = types.ModuleType('tkinter')", "ImportError", "cannot import name messagebox", 2),
    ("sys.modules['tkinter.ttk'] = None", "ModuleNotFoundError", "import of tkinter.ttk halted; None in sys.modules", 3),
], ids=["tkinter", "messagebox", "no-messagebox-attribute", "ttk"])
def test_failed_toolkit_import_then_a_later_import_works(setup, exception, message, line):
    result = run_python("""
        import types
        saved = dict(sys.modules)
        %s
        try:
            import DataProcessUi
        except ImportError as error:
            failure = error
        else:
            raise SystemExit("the import succeeded")
        left = "DataProcessUi" in sys.modules
        for name in ("tkinter", "tkinter.messagebox", "tkinter.ttk"):
            sys.modules.pop(name, None)
            if name in saved:
                sys.modules[name] = saved[name]
        import DataProcessUi, tkinter, tkinter.ttk, tkinter.messagebox
        again = (DataProcessUi.tk is tkinter and DataProcessUi.ttk is tkinter.ttk
                 and DataProcessUi.messagebox is tkinter.messagebox
                 and DataProcessUi.MyFrame.__bases__ == (tkinter.Tk,) and DataProcessUi.__test__ == {})
        report(failure, left=left, again=again)
    """ % setup)
    assert result["type"] == exception
    assert result["message"] == message
    assert result["entries"][-1] == [SOURCE_FILE, line, "init DataProcessUi"]
    assert [e for e in result["entries"] if e[0] == SOURCE_FILE] == [[SOURCE_FILE, line, "init DataProcessUi"]]
    assert result["left"] is False
    assert result["again"] is True


def test_no_display_fails_in_the_base_constructor():
    result = run_python("""
        import tkinter
        import DataProcessUi
        try:
            DataProcessUi.MyFrame()
        except tkinter.TclError as error:
            report(error)
        else:
            raise SystemExit("constructed without a display")
    """, drop_env=("DISPLAY",))
    assert result["type"] == "TclError"
    own = [e for e in result["entries"] if e[0] == SOURCE_FILE]
    assert own == [[SOURCE_FILE, 7, "DataProcessUi.MyFrame.__init__"]]
    # The entry sits between the caller and the toolkit's constructor.
    position = result["entries"].index(own[0])
    assert result["entries"][position - 1][0] == "<string>"
    assert all(e[0] == tkinter.__file__ for e in result["entries"][position + 1:])
    assert result["entries"][position + 1:]


def test_missing_tk_global_fails_at_the_first_use_in_createUI(callback_errors):
    built = []

    class Recording(DataProcessUi.MyFrame):
        def __init__(self):
            built.append(self)
            super().__init__()

    saved = DataProcessUi.tk
    del DataProcessUi.tk
    try:
        with pytest.raises(NameError) as caught:
            Recording()
    finally:
        DataProcessUi.tk = saved
    assert str(caught.value) == "name 'tk' is not defined"
    assert entries(caught.value.__traceback__)[-2:] == [
        (SOURCE_FILE, 8, "DataProcessUi.MyFrame.__init__"),
        (SOURCE_FILE, 17, "DataProcessUi.MyFrame.createUI"),
    ]
    window, = built
    try:
        assert window.winfo_exists()
        header, = window.winfo_children()
        assert type(header) is tkinter.ttk.Frame
        assert str(header.cget("style")) == "HeadF.TFrame"
        assert not header.winfo_children()
    finally:
        window.destroy()
    assert DataProcessUi.tk is tkinter
