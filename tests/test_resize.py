"""How the window's widgets share extra width and height when the window is resized."""
import pytest

from conftest import update_until

WIDER, TALLER = 300, 200

# Widgets that take the full extra width: every top-level container (each packed with fill), the
# explanation panel's frame, the settings panel's frame and rows, the function panels that fill
# their rows, and the entries that alone take their panel's spare width.
FULL_WIDTH = {
    (0,): "headFrame", (1,): "explainFrame", (2,): "frameSetup", (3,): "frameFunction1",
    (4,): "frameFunction3", (5,): "frameFunction4", (6,): "frameFunction5", (7,): "frameFunction6",
    (8,): "frameFunction8", (9,): "frameShowFilePath",
    (1, 0): "explainLabelFrame", (2, 0): "lblFrameSrcFolder", (2, 0, 0): "frameSetup1", (2, 0, 1): "frameSetup2",
    (3, 0): "lblFrameFunction1", (3, 0, 1): "entryColFilter",
    (4, 0): "lblFrameFunction3", (5, 0): "lblFrameFunction4", (6, 0): "lblFrameFunction5",
    (7, 1): "lblFrameFunction7", (7, 1, 1): "entryInsertHead",
    (8, 0): "lblFrameFunction8", (8, 0, 6): "entryIntersectionMerge",
}
# Pairs of widgets that share their container's extra width equally.
SHARED_WIDTH = {
    "folder labels": ((2, 0, 0, 0), (2, 0, 0, 1)),
    "panel 3 entries": ((4, 0, 2), (4, 0, 5)),
    "panel 4 entries": ((5, 0, 2), (5, 0, 5)),
    "panel 5 entries": ((6, 0, 5), (6, 0, 7)),
}
# A few of the widgets that keep their width, named for the failure message; every widget not
# listed above must keep it too.
KEEP_WIDTH = {
    (0, 0): "labExplain", (1, 0, 0): "explainText", (2, 0, 0, 6): "btnXlsToXlsx", (3, 0, 2): "cbtnUseColNum",
    (3, 1): "lblFrameFunction2", (3, 1, 1): "sboxQuantity", (5, 0, 7): "entrySpecifyCol",
    (7, 0): "lblFrameFunction6", (9, 0): "lblShowFilePath",
}


def tree(widget, path=()):
    """{path: widget} for every widget below `widget`."""
    found = {}
    for index, child in enumerate(widget.winfo_children()):
        found[path + (index,)] = child
        found.update(tree(child, path + (index,)))
    return found


def sizes(window):
    window.update()
    return {path: (w.winfo_x(), w.winfo_y(), w.winfo_width(), w.winfo_height()) for path, w in tree(window).items()}


def resize(window, dw, dh):
    width, height = window.winfo_width() + dw, window.winfo_height() + dh
    window.geometry("%dx%d" % (width, height))
    assert update_until(window, lambda: (window.winfo_width(), window.winfo_height()) == (width, height))
    window.update()


@pytest.fixture
def window(make_window):
    return make_window()


def test_wider_window_grows_only_the_stretching_widgets(window):
    before = sizes(window)
    resize(window, WIDER, 0)
    after = sizes(window)
    growth = {path: after[path][2] - before[path][2] for path in before}
    assert set(FULL_WIDTH) | set(KEEP_WIDTH) <= set(growth)
    assert {FULL_WIDTH[p]: growth[p] for p in FULL_WIDTH} == {name: WIDER for name in FULL_WIDTH.values()}
    for name, (first, second) in SHARED_WIDTH.items():
        assert growth[first] + growth[second] == WIDER and abs(growth[first] - growth[second]) <= 1, name
    shared = {path for pair in SHARED_WIDTH.values() for path in pair}
    grown = {KEEP_WIDTH.get(p, p): g for p, g in growth.items() if g and p not in FULL_WIDTH and p not in shared}
    assert grown == {}
    assert {path: growth[path] for path in KEEP_WIDTH} == dict.fromkeys(KEEP_WIDTH, 0)


def test_wider_window_keeps_the_header_label_at_the_right_end(window):
    head, label = window.winfo_children()[0], window.winfo_children()[0].winfo_children()[0]

    def gap():
        return head.winfo_width() - (label.winfo_x() + label.winfo_width())

    window.update()
    before = gap()
    resize(window, WIDER, 0)
    assert gap() == before and before <= 2   # at most the frame's 1-pixel border


def test_taller_window_grows_only_the_status_frame(window):
    before = sizes(window)
    resize(window, 0, TALLER)
    after = sizes(window)
    growth = {path: after[path][3] - before[path][3] for path in before}
    assert growth.pop((9,)) == TALLER
    assert {path: g for path, g in growth.items() if g} == {}
    frame, label = window.winfo_children()[9], window.winfo_children()[9].winfo_children()[0]
    assert label.winfo_x() == 4
    assert abs(label.winfo_y() - (frame.winfo_height() - label.winfo_height()) / 2) <= 1
