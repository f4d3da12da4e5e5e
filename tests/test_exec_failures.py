"""Failures of the module's exec step, each in a fresh interpreter: the exception that comes out,
the traceback entry the module adds, what is left in sys.modules, and a clean import afterwards
in the same process that runs exec again and works."""
import glob
import json
import os
import subprocess
import sys
import textwrap

import pytest

from conftest import module_dir

# Run at the start of every child interpreter.
PRELUDE = r'''
import builtins, importlib, importlib.machinery, json, sys, traceback
MODULE_FILE = "DataProcessUi" + importlib.machinery.SOURCE_SUFFIXES[0]
INJECTED = RuntimeError("injected")
seen = {}
on_failure = []  # undone as soon as an import has failed, before its report is made

class Refuse:
    """A finder that fails the import of `name` by raising `error`, before any other finder runs."""
    def __init__(self, name, error, action=None):
        self.name, self.error, self.action = name, error, action
    def find_spec(self, name, path=None, target=None):
        if name != self.name:
            return None
        seen["module during exec"] = sys.modules.get("DataProcessUi")
        if self.action:
            self.action()
        if self.error is not None:
            raise self.error
        return None

def attempt(name="DataProcessUi"):
    try:
        module = importlib.import_module(name)
    except BaseException as exc:
        while on_failure:
            on_failure.pop()()
        return {
            "ok": False,
            "type": type(exc).__name__,
            "message": str(exc),
            "injected": exc is INJECTED,
            "entries": [[e.name, e.lineno] for e in traceback.extract_tb(exc.__traceback__) if e.filename == MODULE_FILE],
            "left": sorted(n for n in ("DataProcessUi", name) if n in sys.modules),
        }
    import tkinter, tkinter.messagebox, tkinter.ttk
    return {
        "ok": True,
        "same as failed": module is seen.get("module during exec"),
        "registered": sys.modules.get("DataProcessUi") is module,
        "globals": [getattr(module, name, None) is value
                    for name, value in [("tk", tkinter), ("messagebox", tkinter.messagebox), ("ttk", tkinter.ttk)]],
        "bases": [b is tkinter.Tk for b in getattr(getattr(module, "MyFrame", None), "__bases__", ())],
        "test table": getattr(module, "__test__", None) == {},
    }
'''


def run_child(body, cwd=None, extra_path=()):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([module_dir(), *extra_path]))
    script = PRELUDE + textwrap.dedent(body)
    done = subprocess.run([sys.executable, "-c", script], env=env, cwd=cwd, capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout.strip().splitlines()[-1])


CLEAN = {"ok": True, "same as failed": False, "registered": True, "globals": [True, True, True], "bases": [True],
         "test table": True}


def fails(type_, message, line, injected=False):
    return {"ok": False, "type": type_, "message": message, "injected": injected,
            "entries": [["init DataProcessUi", line]], "left": []}


# (fault installed before the first import, how it is undone, the first import's outcome)
CASES = {
    "tkinter not installed": (
        'INJECTED = ModuleNotFoundError("No module named \'tkinter\'", name="tkinter")\n'
        'sys.meta_path.insert(0, Refuse("tkinter", INJECTED))',
        "del sys.meta_path[0]",
        fails("ModuleNotFoundError", "No module named 'tkinter'", 1, injected=True)),
    "tkinter.messagebox fails": (
        'sys.meta_path.insert(0, Refuse("tkinter.messagebox", INJECTED))',
        "del sys.meta_path[0]",
        fails("RuntimeError", "injected", 2, injected=True)),
    "tkinter.ttk fails": (
        'sys.meta_path.insert(0, Refuse("tkinter.ttk", INJECTED))',
        "del sys.meta_path[0]",
        fails("RuntimeError", "injected", 3, injected=True)),
    "tkinter without messagebox": (
        'sys.meta_path.insert(0, Refuse("tkinter.messagebox", '
        'ModuleNotFoundError("No module named \'tkinter.messagebox\'", name="tkinter.messagebox")))',
        "del sys.meta_path[0]",
        fails("ImportError", "cannot import name messagebox", 2)),
    # super goes only once the import system has found the module: from 3.13 it uses super itself.
    "super missing from builtins": (
        "saved_super = builtins.super\n"
        "on_failure.append(lambda: setattr(builtins, 'super', saved_super))\n"
        'sys.meta_path.insert(0, Refuse("DataProcessUi", None, lambda: delattr(builtins, "super")))',
        "del sys.meta_path[0]",
        fails("NameError", "name 'super' is not defined", 1)),
    "global tk gone at class creation": (
        'sys.meta_path.insert(0, Refuse("tkinter.ttk", None, lambda: delattr(sys.modules["DataProcessUi"], "tk")))',
        "del sys.meta_path[0]",
        fails("NameError", "name 'tk' is not defined", 5)),
    "metaclass conflict": (
        '''
        import tkinter
        class Unrelated(type):
            pass
        class Meta(type):
            def __new__(mcls, name, bases, namespace):
                return type.__new__(Unrelated if bases else mcls, name, bases, namespace)
        real_tk = tkinter.Tk
        tkinter.Tk = Meta("Tk", (), {})
        ''',
        "tkinter.Tk = real_tk",
        fails("TypeError", "metaclass conflict: the metaclass of a derived class must be a (non-strict) subclass "
                           "of the metaclasses of all its bases", 5)),
    "metaclass __prepare__ fails": (
        '''
        import tkinter
        class Meta(type):
            @classmethod
            def __prepare__(mcls, name, bases):
                if bases:
                    raise INJECTED
                return {}
        real_tk = tkinter.Tk
        tkinter.Tk = Meta("Tk", (), {})
        ''',
        "tkinter.Tk = real_tk",
        fails("RuntimeError", "injected", 5, injected=True)),
    "metaclass call fails": (
        '''
        import tkinter
        class Meta(type):
            def __new__(mcls, name, bases, namespace):
                if bases:
                    raise INJECTED
                return super().__new__(mcls, name, bases, namespace)
        real_tk = tkinter.Tk
        tkinter.Tk = Meta("Tk", (), {})
        ''',
        "tkinter.Tk = real_tk",
        fails("RuntimeError", "injected", 5, injected=True)),
}

# The class namespace's entries in the order they are stored, with the line a failure to store
# each one names: the class statement's, then each method's own line.
NAMESPACE_LINES = [
    ("__module__", 5), ("__qualname__", 5), ("__init__", 6), ("createUI", 11),
    ("on_labExplain_click", 540), ("on_lblSrcFolder_click", 544), ("on_lblSaveFolder_click", 547),
    ("on_selFilesType_click", 550), ("on_cbtnShtNum_click", 553), ("on_entryShtNumOrName_FocusOut", 556),
    ("on_btnXlsToXlsx_click", 559), ("on_btnColFilter_click", 562), ("on_btnQuantity_click", 565),
    ("on_btnRowFilter_click", 568), ("on_btnFindReplace_click", 571), ("on_removeRowsType_click", 574),
    ("on_btnRemoveRows_click", 577), ("on_btnMerge_click", 580), ("on_btnMergeText_click", 583),
    ("on_btnInsertHead_click", 586), ("on_btnIntersectionMerge_click", 589),
]

REFUSING_NAMESPACE = '''
import tkinter
class Namespace(dict):
    def __setitem__(self, key, value):
        if key == REFUSED:
            raise INJECTED
        super().__setitem__(key, value)
class Meta(type):
    @classmethod
    def __prepare__(mcls, name, bases):
        return Namespace() if bases else {}
real_tk = tkinter.Tk
tkinter.Tk = Meta("Tk", (), {})
'''


def fault_then_clean_import(fault, undo):
    return run_child(fault + "\nfirst = attempt()\n" + undo + "\nsecond = attempt()\nprint(json.dumps([first, second]))\n")


@pytest.mark.parametrize("case", CASES)
def test_exec_failure(case):
    fault, undo, expected = CASES[case]
    first, second = fault_then_clean_import(textwrap.dedent(fault), undo)
    assert first == expected
    assert second == CLEAN


@pytest.mark.parametrize("key, line", NAMESPACE_LINES)
def test_class_namespace_store_fails(key, line):
    first, second = fault_then_clean_import("REFUSED = %r\n" % key + textwrap.dedent(REFUSING_NAMESPACE),
                                            "tkinter.Tk = real_tk")
    assert first == fails("RuntimeError", "injected", line, injected=True)
    assert second == CLEAN


@pytest.fixture
def package(tmp_path):
    """A package `pkg` holding the built module, so that it can be loaded as pkg.DataProcessUi."""
    (built,) = glob.glob(os.path.join(module_dir(), "DataProcessUi*.so"))
    os.mkdir(tmp_path / "pkg")
    (tmp_path / "pkg" / "__init__.py").write_text("")
    os.symlink(os.path.abspath(built), tmp_path / "pkg" / os.path.basename(built))
    return str(tmp_path)


def test_failed_exec_under_another_name_leaves_no_module_behind(package):
    first, second, again = run_child('''
        sys.meta_path.insert(0, Refuse("tkinter.ttk", INJECTED))
        first = attempt("pkg.DataProcessUi")
        first["added during exec"] = seen["module during exec"] is not None
        del sys.meta_path[0]
        second = attempt("DataProcessUi")
        import DataProcessUi
        third = attempt("pkg.DataProcessUi")
        third["same object"] = sys.modules["pkg.DataProcessUi"] is DataProcessUi
        print(json.dumps([first, second, third]))
        ''', extra_path=[package])
    assert first == dict(fails("RuntimeError", "injected", 3, injected=True), **{"added during exec": True})
    assert second == CLEAN
    assert again == dict(CLEAN, **{"same as failed": False, "same object": True})


def test_failed_exec_keeps_an_entry_it_did_not_add(package):
    (result,) = run_child('''
        sentinel = object()
        sys.modules["DataProcessUi"] = sentinel
        sys.meta_path.insert(0, Refuse("tkinter", INJECTED))
        result = attempt("pkg.DataProcessUi")
        result["sentinel kept"] = sys.modules.get("DataProcessUi") is sentinel
        print(json.dumps([result]))
        ''', extra_path=[package])
    assert result == {"ok": False, "type": "RuntimeError", "message": "injected", "injected": True,
                      "entries": [["init DataProcessUi", 1]], "left": ["DataProcessUi"], "sentinel kept": True}


def test_exec_on_another_module_object_is_refused():
    (result,) = run_child('''
        import _imp, importlib.util
        # A second module object, created while no module was initialised yet.
        other = _imp.create_dynamic(importlib.util.find_spec("DataProcessUi"))
        import DataProcessUi
        try:
            _imp.exec_dynamic(other)
            result = {"ok": True}
        except RuntimeError as exc:
            result = {"message": str(exc),
                      "entries": [e.name for e in traceback.extract_tb(exc.__traceback__) if e.filename == MODULE_FILE]}
        result["still loaded"] = sys.modules["DataProcessUi"] is DataProcessUi and hasattr(DataProcessUi, "MyFrame")
        result["other untouched"] = not hasattr(other, "MyFrame")
        print(json.dumps([result]))
        ''')
    assert result == {"message": "Module 'DataProcessUi' has already been imported. Re-initialisation is not supported.",
                      "entries": [], "still loaded": True, "other untouched": True}


def test_exec_out_of_memory_at_every_allocation():
    """Every allocation from the n-th on fails, for each n until exec gets through: each attempt
    raises MemoryError and leaves nothing in sys.modules; the clean import afterwards works."""
    if sys.version_info >= (3, 11):
        # From 3.11 the interpreter does not survive this loop on its own: 3.13 crashes at the 7th
        # allocation, before this module runs (an import of a pure Python module does the same).
        pytest.skip("the interpreter itself does not survive failing every allocation")
    pytest.importorskip("_testcapi")
    (result,) = run_child('''
        import _testcapi, tkinter, tkinter.messagebox, tkinter.ttk
        outcomes = set()
        for n in range(1, 100000):
            _testcapi.set_nomemory(n, 0)
            try:
                import DataProcessUi
            except MemoryError:
                _testcapi.remove_mem_hooks()
                outcomes.add(("MemoryError", "DataProcessUi" in sys.modules))
                continue
            except BaseException as exc:
                _testcapi.remove_mem_hooks()
                outcomes.add((type(exc).__name__, "DataProcessUi" in sys.modules))
                sys.modules.pop("DataProcessUi", None)
                continue
            _testcapi.remove_mem_hooks()
            break
        result = attempt()
        result["outcomes"] = sorted(outcomes)
        result["attempts"] = n
        print(json.dumps([result]))
        ''')
    assert result.pop("attempts") > 100  # the loop did reach into exec
    assert result == dict(CLEAN, **{"same as failed": False, "outcomes": [["MemoryError", False]]})
