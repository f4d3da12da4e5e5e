"""Real pointer and keyboard input through xdotool: when the hooks run relative to the widgets' own
actions, drags off a widget, keyboard activation, focus changes and disabled buttons."""
import time

import pytest

import DataProcessUi
from conftest import update_until

HOOKS = [name for name in vars(DataProcessUi.MyFrame) if name.startswith("on_")]

CSV, XLSX = (2, 0, 0, 2), (2, 0, 0, 3)
SHEET_CHECK, SHEET_ENTRY, XLS_BUTTON = (2, 0, 0, 4), (2, 0, 0, 5), (2, 0, 0, 6)
COL_FILTER_ENTRY, COL_FILTER_BUTTON = (3, 0, 1), (3, 0, 3)
ALL_EMPTY, WITH_EMPTY, SPECIFIC = (6, 0, 1), (6, 0, 2), (6, 0, 3)
MERGE_BUTTON, INTERSECTION_BUTTON = (7, 0, 2), (8, 0, 8)


def at(window, path):
    widget = window
    for index in path:
        widget = widget.winfo_children()[index]
    return widget


class Call:
    def __init__(self, name, args, state):
        self.name, self.args, self.state = name, args, state


@pytest.fixture
def host(make_window, pointer):
    """(window, calls, pointer) for a host subclass whose every hook records its name, its
    arguments and the values of all window state variables at the moment it runs. The pointer
    starts over the explanation text, inside the window, so that the window keeps the focus; mouse
    button 1 is released at the end."""
    calls = []

    def override(name):
        def hook(self, *args):
            state = {key: value.get() for key, value in vars(self).items() if key.startswith(("sVar", "bVar"))}
            calls.append(Call(name, args, state))
        return hook

    window = make_window(type("Host", (DataProcessUi.MyFrame,), {name: override(name) for name in HOOKS}))
    mouse = pointer(window)
    mouse.move_to(window.explainText)
    yield window, calls, mouse
    mouse.release()   # a test that failed between press and release must not leave the button down
    window.update()


def names(calls):
    return [call.name for call in calls]


def settle(window, seconds=0.15):
    """Processes events for a while, for checks that something did not happen."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        window.update()
        time.sleep(0.005)


def instrument(widget):
    """Gives the widget a command that records each invocation; returns the record."""
    invoked = []
    widget.configure(command=lambda: invoked.append(True))
    return invoked


def give_focus(window, widget):
    widget.focus_force()
    assert update_until(window, lambda: window.focus_get() is widget), "no focus"


# widget, hook, variable, value before the click, value after it
PRESS_THEN_RELEASE = [
    ("xlsx radio", XLSX, "on_selFilesType_click", "sVarFilesType", "csv", "xlsx"),
    ("csv radio", CSV, "on_selFilesType_click", "sVarFilesType", "xlsx", "csv"),
    ("sheet check on", SHEET_CHECK, "on_cbtnShtNum_click", "bVarShtNum", False, True),
    ("sheet check off", SHEET_CHECK, "on_cbtnShtNum_click", "bVarShtNum", True, False),
    ("with-empty radio", WITH_EMPTY, "on_removeRowsType_click", "sVarRemoveRowsType", "全空值行", "带空值行"),
    ("specific radio", SPECIFIC, "on_removeRowsType_click", "sVarRemoveRowsType", "带空值行", "该列(表头):"),
    ("selected radio", ALL_EMPTY, "on_removeRowsType_click", "sVarRemoveRowsType", "全空值行", "全空值行"),
]


@pytest.mark.parametrize("path,hook,variable,before,after", [c[1:] for c in PRESS_THEN_RELEASE],
                         ids=[c[0] for c in PRESS_THEN_RELEASE])
def test_hook_runs_on_press_before_the_variable_changes(host, path, hook, variable, before, after):
    window, calls, mouse = host
    getattr(window, variable).set(before)
    mouse.move_to(at(window, path))
    mouse.press()
    assert update_until(window, lambda: calls), "the press fired nothing"
    assert names(calls) == [hook]
    assert calls[0].state[variable] == before and calls[0].args[0].widget is at(window, path)
    assert getattr(window, variable).get() == before
    mouse.release()
    assert update_until(window, lambda: getattr(window, variable).get() == after)
    settle(window)
    assert names(calls) == [hook]


DRAGGED = [
    ("button", COL_FILTER_BUTTON, "on_btnColFilter_click"),
    ("merge button", INTERSECTION_BUTTON, "on_btnIntersectionMerge_click"),
    ("radio", XLSX, "on_selFilesType_click"),
    ("check button", SHEET_CHECK, "on_cbtnShtNum_click"),
]


@pytest.mark.parametrize("path,hook", [c[1:] for c in DRAGGED], ids=[c[0] for c in DRAGGED])
def test_press_dragged_off_fires_the_hook_without_invoking(host, path, hook):
    window, calls, mouse = host
    widget = at(window, path)
    invoked = instrument(widget)
    state = dict(sVarFilesType=window.sVarFilesType.get(), bVarShtNum=window.bVarShtNum.get())
    mouse.move_to(widget)
    mouse.press()
    assert update_until(window, lambda: calls)
    mouse.move_to(window.explainText)
    mouse.release()
    settle(window)
    assert names(calls) == [hook] and invoked == []
    assert dict(sVarFilesType=window.sVarFilesType.get(), bVarShtNum=window.bVarShtNum.get()) == state
    # released over the widget instead, the same press does invoke it
    mouse.move_to(widget)
    mouse.press()
    mouse.release()
    assert update_until(window, lambda: invoked)
    assert names(calls) == [hook, hook]


SPACE = [
    ("button", COL_FILTER_BUTTON, None, None),
    ("merge button", MERGE_BUTTON, None, None),
    ("file type radio", XLSX, "sVarFilesType", "xlsx"),
    ("row type radio", WITH_EMPTY, "sVarRemoveRowsType", "带空值行"),
    ("sheet check button", SHEET_CHECK, "bVarShtNum", True),
]


@pytest.mark.parametrize("path,variable,after", [c[1:] for c in SPACE], ids=[c[0] for c in SPACE])
def test_space_key_activates_without_a_hook(host, path, variable, after):
    window, calls, mouse = host
    widget = at(window, path)
    invoked = instrument(widget)
    give_focus(window, widget)
    mouse.key("space")
    assert update_until(window, lambda: invoked), "the key did not reach the widget"
    settle(window)
    assert calls == []
    if variable:
        assert getattr(window, variable).get() == after


def test_xls_button_command_runs_on_release_and_on_space(host):
    window, calls, mouse = host
    button = at(window, XLS_BUTTON)
    mouse.move_to(button)
    mouse.press()
    settle(window)
    assert calls == []
    mouse.release()
    assert update_until(window, lambda: calls)
    give_focus(window, button)
    mouse.key("space")
    assert update_until(window, lambda: len(calls) == 2)
    settle(window)
    assert [(call.name, call.args) for call in calls] == [("on_btnXlsToXlsx_click", ())] * 2


@pytest.mark.parametrize("leave", ["tab", "click"])
def test_focus_leaving_the_sheet_entry_fires_its_hook(host, leave):
    window, calls, mouse = host
    entry = at(window, SHEET_ENTRY)
    mouse.click(entry)
    assert update_until(window, lambda: window.focus_get() is entry)
    settle(window)
    assert calls == []
    if leave == "tab":
        mouse.key("Tab")
    else:
        mouse.click(at(window, COL_FILTER_ENTRY))
    assert update_until(window, lambda: calls)
    settle(window)
    assert names(calls) == ["on_entryShtNumOrName_FocusOut"]
    assert calls[0].args[0].widget is entry and window.focus_get() is not entry


def test_disabled_button_still_fires_its_hook(host):
    window, calls, mouse = host
    button = window.btnQuantity
    button.state(["disabled"])
    invoked = instrument(button)
    mouse.click(button)
    assert update_until(window, lambda: calls)
    settle(window)
    assert names(calls) == ["on_btnQuantity_click"] and invoked == []
