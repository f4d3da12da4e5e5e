"""MyFrame's hooks and one-argument methods: their argument checks and the traceback entries of
failed checks, and the contract with a host subclass: which override a binding calls, overriding
createUI and __init__, and the public attributes a built window holds."""
import tkinter
import tkinter.ttk as ttk
import traceback

import pytest

import DataProcessUi
from conftest import Pointer, update_until

MyFrame = DataProcessUi.MyFrame

# The (self, event) hooks and their source lines.
HOOK_LINES = {
    "on_labExplain_click": 540, "on_lblSrcFolder_click": 544, "on_lblSaveFolder_click": 547,
    "on_selFilesType_click": 550, "on_cbtnShtNum_click": 553, "on_entryShtNumOrName_FocusOut": 556,
    "on_btnColFilter_click": 562, "on_btnQuantity_click": 565, "on_btnRowFilter_click": 568,
    "on_btnFindReplace_click": 571, "on_removeRowsType_click": 574, "on_btnRemoveRows_click": 577,
    "on_btnMerge_click": 580, "on_btnMergeText_click": 583, "on_btnInsertHead_click": 586,
    "on_btnIntersectionMerge_click": 589,
}

# The public attributes createUI stores on the window, in creation order, with their kinds.
ATTRIBUTES = [
    ("explainLabelFrame", ttk.LabelFrame), ("explainText", tkinter.Text),
    ("sVarLblSrcFolder", tkinter.StringVar), ("sVarLblSaveFolder", tkinter.StringVar),
    ("sVarFilesType", tkinter.StringVar), ("bVarShtNum", tkinter.BooleanVar), ("cbtnShtNum", ttk.Checkbutton),
    ("sVarShtNumOrName", tkinter.StringVar), ("entryShtNumOrName", ttk.Entry),
    ("bVarSaveInSrcPath", tkinter.BooleanVar), ("bVarSaveAsXlsx", tkinter.BooleanVar),
    ("cbtnSaveAsXlsx", ttk.Checkbutton), ("bVarAutoDataType", tkinter.BooleanVar),
    ("sVarSrcCsvEncoding", tkinter.StringVar), ("cmboxSrcCsvEncoding", ttk.Combobox),
    ("sVarNewCsvEncoding", tkinter.StringVar), ("cmboxNewCsvEncoding", ttk.Combobox),
    ("sVarSrcCsvSep", tkinter.StringVar), ("cmboxSrcCsvSep", ttk.Combobox),
    ("sVarNewCsvSep", tkinter.StringVar), ("cmboxNewCsvSep", ttk.Combobox),
    ("sVarColFilter", tkinter.StringVar), ("bVarUseColNum", tkinter.BooleanVar),
    ("sVarQuantity", tkinter.StringVar), ("btnQuantity", ttk.Button),
    ("sVarColName", tkinter.StringVar), ("sVarRowFilter", tkinter.StringVar),
    ("bVarAutoRowFilter", tkinter.BooleanVar), ("bVarRegexFind", tkinter.BooleanVar),
    ("sVarFind", tkinter.StringVar), ("sVarReplace", tkinter.StringVar),
    ("bVarSpecifyCol", tkinter.BooleanVar), ("sVarSpecifyCol", tkinter.StringVar),
    ("sVarRemoveRowsType", tkinter.StringVar), ("sVarSpecificValueCol", tkinter.StringVar),
    ("entrySpecificValueCol", ttk.Entry), ("sVarSpecificValue", tkinter.StringVar),
    ("entrySpecificValue", ttk.Entry), ("bVarAddSrcCol", tkinter.BooleanVar),
    ("sVarInsertHead", tkinter.StringVar), ("sVarRetainData", tkinter.StringVar),
    ("sVarIntersectionMerge", tkinter.StringVar), ("bVarSaveWithTime", tkinter.BooleanVar),
    ("sVarLblShowFilePath", tkinter.StringVar),
]
ATTRIBUTE_NAMES = [name for name, kind in ATTRIBUTES]


@pytest.fixture
def bare():
    """An instance with no root window: the hooks need none."""
    return MyFrame.__new__(MyFrame)


def count(n):
    return "{name}() takes exactly 2 positional arguments (%d given)" % n


def multiple(keyword):
    return "{name}() got multiple values for keyword argument '%s'" % keyword


def unexpected(keyword):
    return "{name}() got an unexpected keyword argument '%s'" % keyword


EVENT = object()

# (through the instance or the class, positional arguments, keywords, None or the message).
# "SELF" stands for the instance.
TWO_PARAMETER_CALLS = [
    ("instance", (EVENT,), {}, None),
    ("instance", (), {"event": EVENT}, None),
    ("class", (), {"self": "SELF", "event": EVENT}, None),
    ("class", (), {"event": EVENT, "self": "SELF"}, None),
    ("class", ("SELF", EVENT), {}, None),
    ("class", ("SELF",), {"event": EVENT}, None),
    ("instance", (), {}, count(1)),
    ("instance", (1, 2), {}, count(3)),
    ("instance", (1, 2, 3), {}, count(4)),
    ("class", (), {}, count(0)),
    ("class", ("SELF",), {}, count(1)),
    ("instance", (1, 2), {"event": 3}, count(3)),
    ("instance", (1, 2), {"x": 3}, count(3)),
    ("instance", (), {"x": 1}, count(1)),
    ("class", (), {"event": EVENT}, count(0)),
    ("class", (), {"x": 1}, count(0)),
    ("class", (), {"self": "SELF"}, count(1)),
    ("class", ("SELF",), {"self": "SELF"}, count(1)),
    ("instance", (EVENT,), {"event": EVENT}, multiple("event")),
    ("instance", (EVENT,), {"self": 1}, multiple("self")),
    ("instance", (), {"event": EVENT, "self": 1}, multiple("self")),
    ("class", ("SELF", EVENT), {"self": 1}, multiple("self")),
    ("instance", (EVENT,), {"x": 1}, unexpected("x")),
    ("instance", (), {"event": EVENT, "x": 1}, unexpected("x")),
    ("class", (), {"self": "SELF", "event": EVENT, "Event": 1}, unexpected("Event")),
    # The first offending keyword decides.
    ("instance", (EVENT,), {"x": 1, "event": EVENT}, unexpected("x")),
    ("instance", (EVENT,), {"event": EVENT, "x": 1}, multiple("event")),
]


def call(owner, how, name, args, kwargs):
    target = getattr(owner if how == "instance" else MyFrame, name)
    fill = lambda value: owner if isinstance(value, str) and value == "SELF" else value
    return target(*map(fill, args), **{key: fill(value) for key, value in kwargs.items()})


@pytest.mark.parametrize("how, args, kwargs, message", TWO_PARAMETER_CALLS)
def test_two_parameter_hooks_match_arguments(bare, how, args, kwargs, message):
    for name, line in HOOK_LINES.items():
        if message is None:
            assert call(bare, how, name, args, kwargs) is None, name
            continue
        with pytest.raises(TypeError) as caught:
            call(bare, how, name, args, kwargs)
        assert str(caught.value) == message.format(name=name)
        entries = traceback.extract_tb(caught.value.__traceback__)
        innermost = entries[-1]
        assert (innermost.filename, innermost.lineno, innermost.name) == \
            ("DataProcessUi.py", line, "DataProcessUi.MyFrame." + name)
        assert [e.filename for e in entries].count("DataProcessUi.py") == 1
        tb = caught.value.__traceback__
        while tb.tb_next:
            tb = tb.tb_next
        assert tb.tb_frame.f_globals is vars(DataProcessUi)


ONE = "{name}() takes exactly one argument (%d given)"
NO_KEYWORDS = "{name}() takes no keyword arguments"

ONE_PARAMETER_CALLS = [
    ("instance", (1,), {}, ONE % 2),
    ("instance", (1, 2), {}, ONE % 3),
    ("class", (), {}, ONE % 0),
    ("instance", (), {"x": 1}, NO_KEYWORDS),
    ("instance", (1,), {"x": 1}, NO_KEYWORDS),
    ("class", (), {"self": "SELF"}, NO_KEYWORDS),
    ("class", ("SELF",), {"self": "SELF"}, NO_KEYWORDS),
]


@pytest.mark.parametrize("how, args, kwargs, message", ONE_PARAMETER_CALLS)
@pytest.mark.parametrize("name", ["__init__", "createUI", "on_btnXlsToXlsx_click"])
def test_one_parameter_methods_check_arguments_without_an_entry(bare, name, how, args, kwargs, message):
    with pytest.raises(TypeError) as caught:
        call(bare, how, name, args, kwargs)
    assert str(caught.value) == message.format(name=name)
    assert all(e.filename != "DataProcessUi.py" for e in traceback.extract_tb(caught.value.__traceback__))


def test_command_hook_takes_no_argument(bare):
    assert bare.on_btnXlsToXlsx_click() is None
    assert MyFrame.on_btnXlsToXlsx_click(bare) is None


@pytest.mark.parametrize("args, kwargs, message", [
    ((1,), {}, "__init__() takes exactly one argument (2 given)"),
    ((), {"x": 1}, "__init__() takes no keyword arguments"),
])
def test_constructor_takes_no_arguments(args, kwargs, message):
    with pytest.raises(TypeError) as caught:
        MyFrame(*args, **kwargs)
    assert str(caught.value) == message


def recording_host(calls):
    """A host class whose on_labExplain_click override records (window, event) in `calls`."""
    class Host(MyFrame):
        def on_labExplain_click(self, event):
            calls.append((self, event))
    return Host


def header_label(window):
    return window.winfo_children()[0].winfo_children()[0]


def press_and_wait(pointer, window, calls, expected):
    pointer.press(1)
    assert update_until(window, lambda: len(calls) >= expected), "the press called no hook"
    pointer.release(1)


def test_override_is_called_once_per_press_and_nothing_else_calls_it(make_window):
    calls = []
    window = make_window(recording_host(calls))
    label = header_label(window)
    assert label.cget("text") == "使用必读"
    pointer = Pointer(window)
    pointer.move_to(label)
    press_and_wait(pointer, window, calls, 1)
    (owner, event), = calls
    assert owner is window
    assert isinstance(event, tkinter.Event)
    assert event.widget is label and event.num == 1 and event.type == tkinter.EventType.ButtonPress
    # Releases, the other mouse buttons and keys over the label call nothing; the next button 1
    # press, which the toolkit handles after all of them, is the only further call.
    for button in (2, 3):
        pointer.press(button)
        pointer.release(button)
    window.focus_force()
    pointer.key("a")
    pointer.key("Return")
    press_and_wait(pointer, window, calls, 2)
    for _ in range(20):
        window.update()
    assert len(calls) == 2
    assert calls[1][1].num == 1 and calls[1][1] is not event


def test_replacing_the_hook_after_construction_changes_nothing(make_window):
    calls, replaced = [], []
    host = recording_host(calls)
    window = make_window(host)
    window.on_labExplain_click = lambda event: replaced.append(("instance", event))
    host.on_labExplain_click = lambda self, event: replaced.append(("class", event))
    pointer = Pointer(window)
    pointer.move_to(header_label(window))
    press_and_wait(pointer, window, calls, 1)
    assert len(calls) == 1 and replaced == []


def test_no_op_createUI_gives_a_bare_root(make_window):
    class Bare(MyFrame):
        def createUI(self):
            pass

    window = make_window(Bare)
    assert window.winfo_children() == []
    assert set(ATTRIBUTE_NAMES).isdisjoint(vars(window))
    assert not any(hasattr(window, name) for name in ATTRIBUTE_NAMES)


def test_window_holds_exactly_the_public_attributes_in_order(make_window):
    class Bare(MyFrame):
        def createUI(self):
            pass

    baseline = set(vars(make_window(Bare)))
    window = make_window()
    added = [name for name in vars(window) if name not in baseline and not name.startswith("_")]
    assert added == ATTRIBUTE_NAMES
    for name, kind in ATTRIBUTES:
        value = getattr(window, name)
        assert type(value) is kind, name
        if isinstance(value, tkinter.Misc):
            assert value.winfo_toplevel() is window, name


def test_host_constructor_calling_super(make_window):
    steps = []

    class Host(MyFrame):
        def __init__(self):
            steps.append("before")
            super().__init__()
            steps.append("after")

    window = make_window(Host)
    assert steps == ["before", "after"]
    assert len(window.winfo_children()) == 10
    assert set(ATTRIBUTE_NAMES) <= set(vars(window))


def test_init_calls_the_next_class_after_MyFrame_whatever_the_global(make_window, monkeypatch):
    steps = []

    class Between(tkinter.Tk):
        def __init__(self):
            steps.append("between")
            super().__init__()

    class Host(MyFrame, Between):
        pass

    monkeypatch.setattr(DataProcessUi, "MyFrame", None)
    window = make_window(Host)
    assert steps == ["between"]
    assert len(window.winfo_children()) == 10


def test_second_createUI_builds_again_and_rebinds(make_window):
    window = make_window()
    first = [getattr(window, name) for name in ATTRIBUTE_NAMES]
    assert window.createUI() is None
    window.update()
    assert len(window.winfo_children()) == 20
    assert all(getattr(window, name) is not old for name, old in zip(ATTRIBUTE_NAMES, first))
