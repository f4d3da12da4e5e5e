"""Which hook each widget fires, through generated events: a host subclass records every hook call."""
import tkinter
from tkinter import ttk

import pytest

import DataProcessUi

HOOKS = [
    "on_labExplain_click", "on_lblSrcFolder_click", "on_lblSaveFolder_click", "on_selFilesType_click",
    "on_cbtnShtNum_click", "on_entryShtNumOrName_FocusOut", "on_btnXlsToXlsx_click", "on_btnColFilter_click",
    "on_btnQuantity_click", "on_btnRowFilter_click", "on_btnFindReplace_click", "on_removeRowsType_click",
    "on_btnRemoveRows_click", "on_btnMerge_click", "on_btnMergeText_click", "on_btnInsertHead_click",
    "on_btnIntersectionMerge_click",
]

# Widget (by its place in the window's tree: child indices from the window down) -> the hook that
# a press of mouse button 1 on it fires.
PRESS_HOOKS = [
    ("labExplain", (0, 0), "on_labExplain_click"),
    ("lblSrcFolder", (2, 0, 0, 0), "on_lblSrcFolder_click"),
    ("lblSaveFolder", (2, 0, 0, 1), "on_lblSaveFolder_click"),
    ("rbtnFilesTypeCsv", (2, 0, 0, 2), "on_selFilesType_click"),
    ("rbtnFilesTypeXlsx", (2, 0, 0, 3), "on_selFilesType_click"),
    ("cbtnShtNum", (2, 0, 0, 4), "on_cbtnShtNum_click"),
    ("btnColFilter", (3, 0, 3), "on_btnColFilter_click"),
    ("btnQuantity", (3, 1, 2), "on_btnQuantity_click"),
    ("btnRowFilter", (4, 0, 7), "on_btnRowFilter_click"),
    ("btnFindReplace", (5, 0, 8), "on_btnFindReplace_click"),
    ("rbtnAllNaNRemove", (6, 0, 1), "on_removeRowsType_click"),
    ("rbtnWithNaNRemove", (6, 0, 2), "on_removeRowsType_click"),
    ("rbtnSpecificValue", (6, 0, 3), "on_removeRowsType_click"),
    ("btnRemoveRows", (6, 0, 8), "on_btnRemoveRows_click"),
    ("btnMerge", (7, 0, 2), "on_btnMerge_click"),
    ("btnMergeText", (7, 0, 3), "on_btnMergeText_click"),
    ("btnInsertHead", (7, 1, 2), "on_btnInsertHead_click"),
    ("btnIntersectionMerge", (8, 0, 8), "on_btnIntersectionMerge_click"),
]
SHEET_ENTRY = (2, 0, 0, 5)
XLS_BUTTON = (2, 0, 0, 6)


def at(window, path):
    widget = window
    for index in path:
        widget = widget.winfo_children()[index]
    return widget


def descendants(widget):
    for child in widget.winfo_children():
        yield child
        yield from descendants(child)


def press(widget, sequence="<Button-1>"):
    # a point inside the text area, away from a combo box's arrow (a press there opens its list)
    widget.event_generate(sequence, x=widget.winfo_width() // 3, y=widget.winfo_height() // 2)


@pytest.fixture
def host(make_window):
    """A window of a host subclass overriding every hook; returns (window, calls), where calls
    lists (hook name, positional arguments, keyword arguments) in call order."""
    calls = []

    def override(name):
        def hook(self, *args, **kwargs):
            calls.append((name, args, kwargs))
        return hook

    cls = type("Host", (DataProcessUi.MyFrame,), {name: override(name) for name in HOOKS})
    return make_window(cls), calls


@pytest.mark.parametrize("path,hook", [case[1:] for case in PRESS_HOOKS], ids=[case[0] for case in PRESS_HOOKS])
def test_press_fires_its_hook_with_the_event(host, path, hook):
    window, calls = host
    widget = at(window, path)
    for other in ("<Button-3>", "<Button-2>", "<ButtonRelease-1>"):
        press(widget, other)
    assert calls == []
    press(widget)
    assert len(calls) == 1
    name, args, kwargs = calls[0]
    assert (name, kwargs, len(args)) == (hook, {}, 1)
    assert isinstance(args[0], tkinter.Event) and args[0].widget is widget


def test_widgets_without_a_binding_fire_nothing(host):
    window, calls = host
    bound = {at(window, path) for _, path, _ in PRESS_HOOKS}
    sheet_entry = at(window, SHEET_ENTRY)
    # the sheet entry last: once it holds the focus, a press elsewhere fires its focus-out hook
    others = [w for w in descendants(window) if w not in bound and w is not sheet_entry] + [sheet_entry]
    assert len(others) == 72
    assert hooks_fired_by(others, press, calls) == {}


def hooks_fired_by(widgets, action, calls):
    """Applies action to each widget in turn; maps each widget that fired hooks to their calls."""
    fired = {}
    for widget in widgets:
        action(widget)
        if calls:
            fired[str(widget)] = list(calls)
            calls.clear()
    return fired


def test_xls_button_command_gets_no_argument(host):
    window, calls = host
    button = at(window, XLS_BUTTON)
    button.invoke()
    assert calls == [("on_btnXlsToXlsx_click", (), {})]


def test_invoking_any_other_button_fires_nothing(host):
    window, calls = host
    buttons = [w for w in descendants(window) if isinstance(w, (ttk.Button, ttk.Checkbutton, ttk.Radiobutton))]
    assert len(buttons) == 29
    others = [button for button in buttons if button is not at(window, XLS_BUTTON)]
    assert hooks_fired_by(others, lambda button: button.invoke(), calls) == {}


def test_sheet_entry_focus_out_fires_its_hook(host):
    window, calls = host
    entry = at(window, SHEET_ENTRY)
    assert entry is window.entryShtNumOrName
    entry.event_generate("<FocusIn>")
    assert calls == []
    entry.event_generate("<FocusOut>")
    assert [(name, len(args)) for name, args, _ in calls] == [("on_entryShtNumOrName_FocusOut", 1)]
    assert calls[0][1][0].widget is entry


def test_bindings_hold_the_override_found_at_construction(host):
    window, calls = host
    window.on_btnMerge_click = lambda event: calls.append("replaced")
    press(at(window, (7, 0, 2)))
    assert [call[0] for call in calls] == ["on_btnMerge_click"]
