"""The type stub DataProcessUi-stubs: mypy accepts hosts that use the window as it is and rejects,
on the marked lines, hosts that misuse it; the stub lists exactly what the module and a built
window have. Also the host guide's example program, run for real."""
import ast
import importlib.util
import os
import re
import shutil
import subprocess
import sys
import tkinter
from tkinter import ttk

import pytest

import DataProcessUi
from conftest import ROOT, Pointer, update_until

STUB = os.path.join(ROOT, "stubs", "DataProcessUi-stubs", "__init__.pyi")
EXAMPLE = os.path.join(ROOT, "docs", "example_host.py")
ACCEPTED = ["src/dataprocess/gui/window.py", "docs/example_host.py", "tests/typing/good_host.py"]
REJECTED = ["tests/typing/bad_hook_signature.py", "tests/typing/bad_attribute.py"]
ERROR = re.compile(r"^(?P<file>[^:]+):(?P<line>\d+): error: (?P<message>.*)  \[(?P<code>[a-z-]+)\]$")
MARK = re.compile(r"#\s*error:\s*(?P<code>[a-z-]+)\s*$")


@pytest.fixture(scope="module")
def mypy_errors(tmp_path_factory):
    """One mypy run over every example host, with the stub package of the source tree:
    {file: {(line, code): message}}."""
    search = tmp_path_factory.mktemp("stubs")
    shutil.copytree(os.path.dirname(STUB), str(search / "DataProcessUi"))
    env = dict(os.environ, MYPYPATH=str(search))
    result = subprocess.run([sys.executable, "-m", "mypy", "--no-incremental", "--show-error-codes",
                             "--cache-dir", str(tmp_path_factory.mktemp("mypy-cache"))] + ACCEPTED + REJECTED,
                            cwd=ROOT, env=env, capture_output=True, text=True)
    assert result.returncode in (0, 1), result.stdout + result.stderr  # 2: mypy itself failed
    errors = {}
    for line in result.stdout.splitlines():
        match = ERROR.match(line)
        if match:
            errors.setdefault(match["file"], {})[int(match["line"]), match["code"]] = match["message"]
        else:
            assert ": note: " in line or line.startswith("Found "), line
    return errors


@pytest.mark.parametrize("host", ACCEPTED)
def test_mypy_accepts_hosts_that_use_the_window_as_it_is(mypy_errors, host):
    assert mypy_errors.get(host, {}) == {}


@pytest.mark.parametrize("host", REJECTED)
def test_mypy_rejects_misuse_exactly_on_the_marked_lines(mypy_errors, host):
    with open(os.path.join(ROOT, host), encoding="utf-8") as source:
        marked = {(number, match["code"]) for number, text in enumerate(source, 1) for match in [MARK.search(text)]
                  if match}
    assert marked
    assert set(mypy_errors.get(host, {})) == marked, mypy_errors.get(host)


def test_mypy_names_the_hook_and_the_missing_attribute(mypy_errors):
    hooks = mypy_errors["tests/typing/bad_hook_signature.py"]
    supertype = r'incompatible with supertype "(DataProcessUi\.)?MyFrame"'  # newer mypy names the module too
    assert re.fullmatch(r'Signature of "on_btnMerge_click" ' + supertype, hooks[8, "override"])
    assert re.fullmatch(r'Signature of "on_btnXlsToXlsx_click" ' + supertype, hooks[11, "override"])
    attributes = mypy_errors["tests/typing/bad_attribute.py"]
    assert attributes[8, "attr-defined"] == '"Host" has no attribute "sVarInsertHeader"'
    assert attributes[15, "attr-defined"].startswith('"MyFrame" has no attribute "sVarLblShowFilepath"')


# ---- the stub against the real module and window ----

with open(STUB, encoding="utf-8") as _source:
    TREE = ast.parse(_source.read())
CLASS = next(node for node in TREE.body if isinstance(node, ast.ClassDef) and node.name == "MyFrame")
METHODS = [node for node in CLASS.body if isinstance(node, ast.FunctionDef)]
ATTRIBUTES = [node for node in CLASS.body if isinstance(node, ast.AnnAssign)]
HOOKS_WITH_EVENT = [m.name for m in METHODS if [a.arg for a in m.args.args] == ["self", "event"]]
WITHOUT_ARGUMENTS = [m.name for m in METHODS if [a.arg for a in m.args.args] == ["self"]]
NAMESPACES = {"tk": tkinter, "ttk": ttk}


def resolve(annotation):
    """The class that a stub annotation such as `tk.StringVar` names."""
    assert isinstance(annotation, ast.Attribute) and isinstance(annotation.value, ast.Name), ast.dump(annotation)
    return getattr(NAMESPACES[annotation.value.id], annotation.attr)


@pytest.fixture
def window(make_window):
    # One at a time: the window's variables are made with no master, so they belong to the
    # first root window alive (tkinter's default root), not necessarily to their own window.
    return make_window()


def test_stub_exports_exactly_the_modules_public_names():
    exported = next(node for node in TREE.body if isinstance(node, ast.Assign)
                    and [t.id for t in node.targets] == ["__all__"])
    names = ast.literal_eval(exported.value)
    assert sorted(names) == sorted({n for n in vars(DataProcessUi) if not n.startswith("_")} | {"__test__"})
    imported = {alias.asname or alias.name: (node.module + "." if isinstance(node, ast.ImportFrom) else "") + alias.name
                for node in TREE.body if isinstance(node, (ast.Import, ast.ImportFrom)) for alias in node.names}
    for name in ("tk", "ttk", "messagebox"):
        assert getattr(DataProcessUi, name) is sys.modules[imported[name]]
    assert isinstance(DataProcessUi.__test__, dict)


def test_stub_methods_are_the_class_methods_in_order():
    assert [m.name for m in METHODS] == [n for n in vars(DataProcessUi.MyFrame) if n not in ("__module__", "__doc__")]
    assert sorted(HOOKS_WITH_EVENT + WITHOUT_ARGUMENTS) == sorted(m.name for m in METHODS)
    assert WITHOUT_ARGUMENTS == ["__init__", "createUI", "on_btnXlsToXlsx_click"]
    for method in METHODS:
        assert isinstance(method.returns, ast.Constant) and method.returns.value is None, method.name
        for argument in method.args.args[1:]:
            assert resolve(argument.annotation) is tkinter.Event, method.name


@pytest.mark.parametrize("hook", HOOKS_WITH_EVENT)
def test_hooks_typed_with_an_event_take_one(window, hook):
    assert getattr(window, hook)(event=None) is None
    with pytest.raises(TypeError, match=r"^%s\(\) takes exactly 2 positional arguments \(1 given\)$" % hook):
        getattr(window, hook)()


@pytest.mark.parametrize("method", WITHOUT_ARGUMENTS)
def test_methods_typed_without_arguments_take_none(window, method):
    with pytest.raises(TypeError, match=r"^%s\(\) takes exactly one argument \(2 given\)$" % method):
        getattr(window, method)(None)


def test_xls_hook_is_called_with_no_argument(window):
    assert window.on_btnXlsToXlsx_click() is None


def test_stub_attributes_are_what_createUI_stores_in_order_with_their_types(window):
    class Bare(DataProcessUi.MyFrame):
        def createUI(self):
            pass

    bare = Bare()
    try:
        stored = [name for name in vars(window) if name not in vars(bare) and not name.startswith("_")]
    finally:
        bare.destroy()
    assert [node.target.id for node in ATTRIBUTES] == stored
    assert len(stored) == 44
    for node in ATTRIBUTES:
        assert type(getattr(window, node.target.id)) is resolve(node.annotation), node.target.id


# ---- the host guide's example program ----

def widgets(parent):
    for child in parent.winfo_children():
        yield child
        yield from widgets(child)


def find(window, kind, text):
    return next(w for w in widgets(window) if isinstance(w, kind) and str(w.cget("text")) == text)


@pytest.fixture
def example(make_window):
    spec = importlib.util.spec_from_file_location("example_host", EXAMPLE)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    window = make_window(module.ExampleHost)
    assert window.title() == "DataProcessUi example host"
    return window


def test_example_host_extracts_columns_of_csv_files(example, tmp_path):
    source, save = tmp_path / "source", tmp_path / "save"
    source.mkdir()
    save.mkdir()
    (source / "a.csv").write_text("name,age,city\nAnn,31,Oslo\nBo,27,Rome\n", encoding="utf-8")
    (source / "b.csv").write_text("city,name\nLima,Cy\n", encoding="utf-8")
    (source / "notes.txt").write_text("not a table\n", encoding="utf-8")
    example.sVarLblSrcFolder.set(str(source))
    example.sVarLblSaveFolder.set(str(save))
    example.sVarColFilter.set("city, name")
    Pointer(example).click(find(example, ttk.Button, "提取列数据"))
    assert update_until(example, lambda: example.sVarLblShowFilePath.get() == "2 files written to %s" % save), \
        example.sVarLblShowFilePath.get()
    assert sorted(os.listdir(str(save))) == ["a_columns.csv", "b_columns.csv"]
    assert (save / "a_columns.csv").read_bytes() == b"city,name\r\nOslo,Ann\r\nRome,Bo\r\n"
    assert (save / "b_columns.csv").read_bytes() == b"city,name\r\nLima,Cy\r\n"


def test_example_host_enables_the_value_entries_for_the_third_row_type(example):
    entries = (example.entrySpecificValueCol, example.entrySpecificValue)
    pointer = Pointer(example)
    pointer.click(find(example, ttk.Radiobutton, "该列(表头):"))
    assert update_until(example, lambda: all(str(e.cget("state")) == "normal" for e in entries))
    assert update_until(example, lambda: example.sVarRemoveRowsType.get() == "该列(表头):")
    pointer.click(find(example, ttk.Radiobutton, "带空值行"))
    assert update_until(example, lambda: all(str(e.cget("state")) == "disabled" for e in entries))


def test_host_guide_shows_the_example_program_as_it_is():
    with open(os.path.join(ROOT, "docs", "host-guide.md"), encoding="utf-8") as guide:
        text = guide.read()
    with open(EXAMPLE, encoding="utf-8") as example:
        program = example.read()
    assert "```python\n" + program + "```\n" in text


def test_host_guide_tables_list_every_hook_and_attribute_with_the_stubs_types():
    with open(os.path.join(ROOT, "docs", "host-guide.md"), encoding="utf-8") as guide:
        text = guide.read()
    hooks = re.findall(r"^\| `(on_\w+)\(self(, event)?\)` \|", text, re.M)
    assert [(name, bool(event)) for name, event in hooks] == [
        (m.name, m.name in HOOKS_WITH_EVENT) for m in METHODS if m.name.startswith("on_")]
    attributes = re.findall(r"^\| `(\w+)` \| `((?:tk|ttk)\.\w+)` \|", text, re.M)
    assert attributes == [(node.target.id, "%s.%s" % (node.annotation.value.id, node.annotation.attr))
                          for node in ATTRIBUTES]
