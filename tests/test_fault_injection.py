"""Failure injection into createUI: every toolkit call it makes, every call on the variables,
widgets and styles it creates, and every attribute it stores is made to fail in turn.

The module's globals `tk` and `ttk` are replaced by forwarding proxies that count the calls made
through them (and through the objects they hand out) and raise on the k-th one. For each k the
exception must come out of MyFrame() unchanged, with the module's traceback entries naming the
failing statement's line, and the window must hold exactly what was built before it."""
import builtins
import gc
import importlib.machinery
import os
import sys
import tkinter
import tkinter.ttk
import traceback
import weakref

import pytest

import DataProcessUi

MODULE_FILE = "DataProcessUi" + importlib.machinery.SOURCE_SUFFIXES[0]
THIS_FILE = os.path.abspath(__file__)
INIT_ENTRY = "DataProcessUi.MyFrame.__init__"
CREATE_UI_ENTRY = "DataProcessUi.MyFrame.createUI"

# Every statement of createUI that makes a call, in order: its source line, the call it makes
# ("tk.X"/"ttk.X" for a class of the toolkit, else the method called on an object createUI made),
# and the window attribute it stores, if any.
STATEMENTS = [
    # header bar
    (14, "ttk.Style", None),
    (15, "configure", None),
    (16, "ttk.Frame", None),
    (17, "pack", None),
    (64, "columnconfigure", None),
    (67, "tk.StringVar", None),
    (68, "tk.Label", None),
    (69, "set", None),
    (70, "grid", None),
    (71, "bind", None),
    (74, "ttk.Frame", None),
    (75, "pack", None),
    (76, "columnconfigure", None),
    # explanation panel
    (79, "ttk.LabelFrame", "explainLabelFrame"),
    (82, "grid", None),
    (85, "tk.Text", "explainText"),
    (87, "grid", None),
    (92, "insert", None),
    (100, "config", None),
    # settings panel, source row
    (110, "ttk.Frame", None),
    (111, "pack", None),
    (114, "ttk.LabelFrame", None),
    (115, "pack", None),
    (118, "ttk.Frame", None),
    (119, "pack", None),
    (122, "tk.StringVar", "sVarLblSrcFolder"),
    (123, "tk.Label", None),
    (124, "pack", None),
    (125, "bind", None),
    (128, "tk.StringVar", "sVarLblSaveFolder"),
    (129, "tk.Label", None),
    (130, "pack", None),
    (131, "bind", None),
    (134, "tk.StringVar", "sVarFilesType"),
    (135, "set", None),
    (137, "ttk.Radiobutton", None),
    (138, "pack", None),
    (139, "bind", None),
    (141, "ttk.Radiobutton", None),
    (142, "pack", None),
    (143, "bind", None),
    (146, "tk.BooleanVar", "bVarShtNum"),
    (147, "ttk.Checkbutton", "cbtnShtNum"),
    (148, "pack", None),
    (149, "bind", None),
    (152, "tk.StringVar", "sVarShtNumOrName"),
    (153, "ttk.Entry", "entryShtNumOrName"),
    (154, "pack", None),
    (155, "bind", None),
    (158, "ttk.Button", None),
    (159, "pack", None),
    (160, "configure", None),
    # settings panel, output row
    (163, "ttk.Frame", None),
    (164, "pack", None),
    (167, "tk.BooleanVar", "bVarSaveInSrcPath"),
    (168, "ttk.Checkbutton", None),
    (169, "pack", None),
    (172, "tk.BooleanVar", "bVarSaveAsXlsx"),
    (173, "ttk.Checkbutton", "cbtnSaveAsXlsx"),
    (174, "pack", None),
    (177, "tk.BooleanVar", "bVarAutoDataType"),
    (178, "ttk.Checkbutton", None),
    (179, "pack", None),
    (182, "ttk.Label", None),
    (183, "pack", None),
    (186, "tk.StringVar", "sVarSrcCsvEncoding"),
    (188, "set", None),
    (189, "ttk.Combobox", "cmboxSrcCsvEncoding"),
    (190, "pack", None),
    (193, "tk.StringVar", "sVarNewCsvEncoding"),
    (195, "set", None),
    (196, "ttk.Combobox", "cmboxNewCsvEncoding"),
    (197, "pack", None),
    (200, "ttk.Label", None),
    (201, "pack", None),
    (204, "tk.StringVar", "sVarSrcCsvSep"),
    (206, "set", None),
    (207, "ttk.Combobox", "cmboxSrcCsvSep"),
    (208, "pack", None),
    (211, "tk.StringVar", "sVarNewCsvSep"),
    (213, "set", None),
    (214, "ttk.Combobox", "cmboxNewCsvSep"),
    (215, "pack", None),
    # function panels 1 and 2
    (222, "ttk.Frame", None),
    (223, "pack", None),
    (226, "ttk.LabelFrame", None),
    (227, "pack", None),
    (230, "ttk.Label", None),
    (231, "pack", None),
    (234, "tk.StringVar", "sVarColFilter"),
    (235, "ttk.Entry", None),
    (236, "pack", None),
    (239, "tk.BooleanVar", "bVarUseColNum"),
    (240, "ttk.Checkbutton", None),
    (241, "pack", None),
    (244, "ttk.Button", None),
    (245, "pack", None),
    (246, "bind", None),
    (249, "ttk.LabelFrame", None),
    (250, "pack", None),
    (253, "ttk.Label", None),
    (254, "pack", None),
    (257, "tk.StringVar", "sVarQuantity"),
    (258, "ttk.Spinbox", None),
    (259, "pack", None),
    (260, "set", None),
    (264, "ttk.Button", "btnQuantity"),
    (265, "pack", None),
    (266, "bind", None),
    # function panel 3
    (273, "ttk.Frame", None),
    (274, "pack", None),
    (277, "ttk.LabelFrame", None),
    (278, "pack", None),
    (281, "ttk.Label", None),
    (282, "pack", None),
    (285, "ttk.Label", None),
    (286, "pack", None),
    (289, "tk.StringVar", "sVarColName"),
    (290, "ttk.Entry", None),
    (291, "pack", None),
    (294, "ttk.Label", None),
    (295, "pack", None),
    (298, "ttk.Label", None),
    (299, "pack", None),
    (302, "tk.StringVar", "sVarRowFilter"),
    (303, "ttk.Entry", None),
    (304, "pack", None),
    (307, "tk.BooleanVar", "bVarAutoRowFilter"),
    (308, "ttk.Checkbutton", None),
    (309, "pack", None),
    (312, "ttk.Button", None),
    (313, "pack", None),
    (314, "bind", None),
    # function panel 4
    (321, "ttk.Frame", None),
    (322, "pack", None),
    (325, "ttk.LabelFrame", None),
    (326, "pack", None),
    (329, "ttk.Label", None),
    (330, "pack", None),
    (333, "tk.BooleanVar", "bVarRegexFind"),
    (334, "ttk.Checkbutton", None),
    (335, "pack", None),
    (338, "tk.StringVar", "sVarFind"),
    (339, "tk.Entry", None),
    (340, "pack", None),
    (343, "ttk.Label", None),
    (344, "pack", None),
    (347, "tk.Label", None),
    (348, "pack", None),
    (351, "tk.StringVar", "sVarReplace"),
    (352, "ttk.Entry", None),
    (353, "pack", None),
    (356, "tk.BooleanVar", "bVarSpecifyCol"),
    (357, "ttk.Checkbutton", None),
    (358, "pack", None),
    (361, "tk.StringVar", "sVarSpecifyCol"),
    (362, "ttk.Entry", None),
    (363, "pack", None),
    (366, "ttk.Button", None),
    (367, "pack", None),
    (368, "bind", None),
    # function panel 5
    (371, "ttk.Frame", None),
    (372, "pack", None),
    (375, "ttk.LabelFrame", None),
    (376, "pack", None),
    (379, "ttk.Label", None),
    (380, "pack", None),
    (383, "tk.StringVar", "sVarRemoveRowsType"),
    (384, "set", None),
    (386, "ttk.Radiobutton", None),
    (387, "pack", None),
    (388, "bind", None),
    (390, "ttk.Radiobutton", None),
    (391, "pack", None),
    (392, "bind", None),
    (394, "ttk.Radiobutton", None),
    (395, "pack", None),
    (396, "bind", None),
    (399, "ttk.Label", None),
    (400, "pack", None),
    (403, "tk.StringVar", "sVarSpecificValueCol"),
    (404, "ttk.Entry", "entrySpecificValueCol"),
    (405, "pack", None),
    (408, "ttk.Label", None),
    (409, "pack", None),
    (412, "tk.StringVar", "sVarSpecificValue"),
    (413, "ttk.Entry", "entrySpecificValue"),
    (414, "pack", None),
    (417, "ttk.Button", None),
    (418, "pack", None),
    (419, "bind", None),
    # function panels 6 and 7
    (422, "ttk.Frame", None),
    (423, "pack", None),
    (426, "ttk.LabelFrame", None),
    (427, "pack", None),
    (430, "ttk.Label", None),
    (431, "pack", None),
    (434, "tk.BooleanVar", "bVarAddSrcCol"),
    (435, "ttk.Checkbutton", None),
    (436, "pack", None),
    (439, "ttk.Button", None),
    (440, "pack", None),
    (441, "bind", None),
    (444, "ttk.Button", None),
    (445, "pack", None),
    (446, "bind", None),
    (449, "ttk.LabelFrame", None),
    (450, "pack", None),
    (453, "ttk.Label", None),
    (454, "pack", None),
    (457, "tk.StringVar", "sVarInsertHead"),
    (458, "ttk.Entry", None),
    (459, "pack", None),
    (462, "ttk.Button", None),
    (463, "pack", None),
    (464, "bind", None),
    # function panel 8
    (467, "ttk.Frame", None),
    (468, "pack", None),
    (471, "ttk.LabelFrame", None),
    (472, "pack", None),
    (475, "ttk.Label", None),
    (476, "pack", None),
    (479, "tk.StringVar", "sVarRetainData"),
    (480, "set", None),
    (482, "ttk.Radiobutton", None),
    (483, "pack", None),
    (485, "ttk.Radiobutton", None),
    (486, "pack", None),
    (488, "ttk.Radiobutton", None),
    (489, "pack", None),
    (491, "ttk.Radiobutton", None),
    (492, "pack", None),
    (495, "ttk.Label", None),
    (496, "pack", None),
    (499, "tk.StringVar", "sVarIntersectionMerge"),
    (500, "ttk.Entry", None),
    (501, "pack", None),
    (504, "tk.BooleanVar", "bVarSaveWithTime"),
    (505, "set", None),
    (506, "ttk.Checkbutton", None),
    (507, "pack", None),
    (510, "ttk.Button", None),
    (511, "pack", None),
    (512, "bind", None),
    # status line
    (515, "ttk.Frame", None),
    (516, "pack", None),
    (519, "tk.StringVar", "sVarLblShowFilePath"),
    (520, "ttk.Style", None),
    (521, "configure", None),
    (522, "ttk.Label", None),
    (523, "pack", None),
    (524, "set", None),
]
ATTRIBUTES = [attribute for _, _, attribute in STATEMENTS if attribute]


class Injected(Exception):
    """The failure a proxy raises; tests check that this very object comes out."""


class Calls:
    """Counts the calls made through the proxies, raises Injected on call number `fail_at`, and
    records what the calls built."""

    def __init__(self, fail_at=None):
        self.fail_at = fail_at
        self.names = []
        self.injected = None
        self.widgets = []  # paths of the widgets created
        self.made = []  # weak references to the proxies handed out

    def call(self, name, function, args, kwargs, wrap):
        self.names.append(name)
        if len(self.names) == self.fail_at:
            self.injected = Injected("call %d (%s)" % (self.fail_at, name))
            raise self.injected
        result = function(*map(unwrap, args), **{key: unwrap(value) for key, value in kwargs.items()})
        if not wrap:
            return result
        if isinstance(result, tkinter.Misc):
            self.widgets.append(str(result))
        proxy = ObjectProxy(self, result)
        self.made.append(weakref.ref(proxy))
        return proxy


class Callable:
    __slots__ = ("_calls", "_name", "_function", "_wrap")

    def __init__(self, calls, name, function, wrap):
        self._calls, self._name, self._function, self._wrap = calls, name, function, wrap

    def __call__(self, *args, **kwargs):
        return self._calls.call(self._name, self._function, args, kwargs, self._wrap)


class ModuleProxy:
    """Stands in for tkinter or tkinter.ttk: its classes count their calls and wrap what they make."""

    def __init__(self, calls, prefix, module):
        self._calls, self._prefix, self._module = calls, prefix, module

    def __getattr__(self, name):
        value = getattr(self._module, name)
        if callable(value):
            return Callable(self._calls, "%s.%s" % (self._prefix, name), value, True)
        return value


class ObjectProxy:
    """Stands in for a widget, variable or style: its methods count their calls."""

    def __init__(self, calls, target):
        self._calls, self._target = calls, target

    def __getattr__(self, name):
        value = getattr(self._target, name)
        if callable(value):
            return Callable(self._calls, name, value, False)
        return value


def unwrap(value):
    return value._target if isinstance(value, ObjectProxy) else value


def descendants(widget):
    for child in widget.winfo_children():
        yield str(child)
        yield from descendants(child)


def module_entries(tb):
    """The (function, line) entries the module added, outermost first, and the index after them."""
    summary = traceback.extract_tb(tb)
    indexes = [i for i, entry in enumerate(summary) if entry.filename == MODULE_FILE]
    return [(summary[i].name, summary[i].lineno) for i in indexes], summary[indexes[-1] + 1:] if indexes else []


@pytest.fixture
def windows():
    """A MyFrame subclass whose instances are recorded as they are created, so that a window
    whose construction failed can still be inspected; all are destroyed afterwards."""
    made = []

    class Recorded(DataProcessUi.MyFrame):
        def __new__(cls):
            window = super().__new__(cls)
            made.append(window)
            return window

    Recorded.made = made
    yield Recorded
    for window in made:
        try:
            window.destroy()
        except tkinter.TclError:
            pass


def install(monkeypatch, calls):
    monkeypatch.setattr(DataProcessUi, "tk", ModuleProxy(calls, "tk", tkinter))
    monkeypatch.setattr(DataProcessUi, "ttk", ModuleProxy(calls, "ttk", tkinter.ttk))


def check_released(window_cls, calls, injected_ref):
    """Destroys the window; afterwards nothing the failed construction made may stay alive."""
    (window,) = window_cls.made
    window.destroy()
    window_ref = weakref.ref(window)
    del window
    window_cls.made.clear()
    calls.injected = None
    gc.collect()
    assert window_ref() is None, "the window is still referenced after a failed construction"
    assert injected_ref() is None, "the exception is still referenced after it was handled"
    assert [ref for ref in calls.made if ref() is not None] == []


def forget(injected):
    """A weak reference to the exception, whose traceback (and with it the test's frame) is dropped."""
    injected.__traceback__ = None
    return weakref.ref(injected)


def test_statement_table_matches_a_clean_run(monkeypatch, windows, callback_errors):
    calls = Calls()
    install(monkeypatch, calls)
    window = windows()
    assert calls.names == [call for _, call, _ in STATEMENTS]
    assert len(ATTRIBUTES) == 44 and len(set(ATTRIBUTES)) == 44
    assert [name for name in vars(window) if name in ATTRIBUTES] == ATTRIBUTES
    assert set(descendants(window)) == set(calls.widgets)


@pytest.mark.parametrize("k", range(1, len(STATEMENTS) + 1),
                         ids=["%d-%d-%s" % (k, line, call) for k, (line, call, _) in enumerate(STATEMENTS, 1)])
def test_failing_call(k, monkeypatch, windows, callback_errors):
    line, call, _ = STATEMENTS[k - 1]
    calls = Calls(fail_at=k)
    install(monkeypatch, calls)
    with pytest.raises(Injected) as caught:
        windows()
    injected = caught.value
    del caught
    assert injected is calls.injected
    assert calls.names[-1] == call and len(calls.names) == k

    entries, inner = module_entries(injected.__traceback__)
    assert entries == [(INIT_ENTRY, 8), (CREATE_UI_ENTRY, line)]
    assert inner and all(entry.filename == THIS_FILE for entry in inner)

    (window,) = windows.made
    stored_before = [attribute for _, _, attribute in STATEMENTS[:k - 1] if attribute]
    assert [name for name in vars(window) if name in ATTRIBUTES] == stored_before
    assert set(descendants(window)) == set(calls.widgets)
    assert all(window.nametowidget(path).winfo_exists() for path in calls.widgets)
    injected_ref = forget(injected)
    del window, injected
    check_released(windows, calls, injected_ref)


class RefusesAttribute:
    """Mixed into a window class: storing the attribute `refused` raises Injected."""
    refused = None
    injected = None

    def __setattr__(self, name, value):
        if name == type(self).refused:
            type(self).injected = Injected("storing " + name)
            raise type(self).injected
        super().__setattr__(name, value)


@pytest.mark.parametrize("attribute", ATTRIBUTES)
def test_failing_attribute_store(attribute, monkeypatch, windows, callback_errors):
    index = ATTRIBUTES.index(attribute)
    line = next(line for line, _, stored in STATEMENTS if stored == attribute)
    calls = Calls()
    install(monkeypatch, calls)
    cls = type("Refusing", (RefusesAttribute, windows), {"refused": attribute})
    with pytest.raises(Injected) as caught:
        cls()
    injected = caught.value
    del caught
    assert injected is cls.injected
    cls.injected = None
    entries, _ = module_entries(injected.__traceback__)
    assert entries == [(INIT_ENTRY, 8), (CREATE_UI_ENTRY, line)]
    (window,) = windows.made
    assert [name for name in vars(window) if name in ATTRIBUTES] == ATTRIBUTES[:index]
    # The object made at that line exists; only its storing failed.
    assert set(descendants(window)) == set(calls.widgets)
    injected_ref = forget(injected)
    del window, injected
    check_released(windows, calls, injected_ref)


@pytest.mark.parametrize("missing, line, children", [
    ("ttk", 14, 0),  # ttk.Style() is the first statement
    ("tk", 17, 1),  # pack(side=tk.TOP, ...) of the header frame, which exists by then
])
def test_missing_global(missing, line, children, monkeypatch, windows, callback_errors):
    monkeypatch.delattr(DataProcessUi, missing)
    with pytest.raises(NameError) as caught:
        windows()
    assert str(caught.value) == "name '%s' is not defined" % missing
    entries, _ = module_entries(caught.value.__traceback__)
    assert entries == [(INIT_ENTRY, 8), (CREATE_UI_ENTRY, line)]
    (window,) = windows.made
    assert len(window.winfo_children()) == children
    assert not any(name in ATTRIBUTES for name in vars(window))


def test_global_found_in_builtins(monkeypatch, windows, callback_errors):
    monkeypatch.delattr(DataProcessUi, "tk")
    calls = Calls()
    monkeypatch.setattr(builtins, "tk", ModuleProxy(calls, "tk", tkinter), raising=False)
    window = windows()
    assert [name for name in calls.names if name.startswith("tk.")] == \
        [call for _, call, _ in STATEMENTS if call.startswith("tk.")]
    assert [name for name in vars(window) if name in ATTRIBUTES] == ATTRIBUTES
