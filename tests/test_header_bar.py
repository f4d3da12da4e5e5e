"""The window's ten top-level containers and the header bar: the light gray bar with the label
"使用必读" at its right end, and the explanation container right below it."""
import tkinter
import tkinter.ttk as ttk

import pytest


def parts(window):
    head, explain = window.winfo_children()[:2]
    return head, explain, head.winfo_children()[0]


def test_ten_themed_frames_stacked_from_the_top(make_window):
    window = make_window()
    children = window.winfo_children()
    assert len(children) == 10
    assert all(type(child) is ttk.Frame and child.winfo_class() == "TFrame" for child in children)
    assert window.pack_slaves() == children
    assert [str(child.pack_info()["side"]) for child in children] == ["top"] * 10
    tops = [child.winfo_y() for child in children]
    assert tops == sorted(tops) and tops[0] == 0


@pytest.mark.parametrize("index, borderwidth, pack, weighted_column", [
    (0, 1, {"side": "top", "fill": "x"}, 6),
    (1, 0, {"side": "top", "fill": "x", "pady": "0"}, 0),
], ids=["headFrame", "explainFrame"])
def test_header_and_explanation_containers(make_window, index, borderwidth, pack, weighted_column):
    window = make_window()
    frame = window.winfo_children()[index]
    assert str(frame.cget("borderwidth")) == str(borderwidth)
    assert str(frame.cget("style")) == "HeadF.TFrame"
    info = frame.pack_info()
    assert {key: str(info[key]) for key in pack} == pack
    assert int(frame.grid_columnconfigure(weighted_column)["weight"]) == 1
    weights = {column: int(frame.grid_columnconfigure(column)["weight"]) for column in range(9) if column != weighted_column}
    assert set(weights.values()) == {0}
    assert frame.winfo_width() == window.winfo_width()


def test_header_label(make_window):
    window = make_window()
    head, explain, label = parts(window)
    assert head.winfo_children() == [label]
    assert type(label) is tkinter.Label and label.winfo_class() == "Label"
    assert label.cget("text") == "使用必读"
    assert str(label.cget("relief")) == "groove"
    assert int(label.cget("width")) == 8
    variable = str(label.cget("textvariable"))
    assert variable and window.globalgetvar(variable) == "使用必读"
    grid = label.grid_info()
    assert (int(grid["row"]), int(grid["column"]), int(grid["padx"])) == (0, 7, 0)
    assert label.bind() == ("<Button-1>",)
    # Nothing separates the explanation container from the bar.
    assert explain.winfo_y() == head.winfo_y() + head.winfo_height()


def test_head_frame_style_colours(make_window):
    window = make_window()
    style = ttk.Style(window)
    assert style.lookup("HeadF.TFrame", "foreground") == "black"
    assert style.lookup("HeadF.TFrame", "background") == "lightgray"


def test_label_stays_at_the_right_edge_when_the_window_widens(make_window):
    window = make_window()
    head, explain, label = parts(window)

    def right_edges():
        window.update()
        return (label.winfo_rootx() + label.winfo_width(), head.winfo_rootx() + head.winfo_width(),
                window.winfo_rootx() + window.winfo_width())

    width, height, left = window.winfo_width(), window.winfo_height(), label.winfo_x()
    # Only the bar's 1-pixel border lies right of the label; the bar spans the window.
    label_edge, head_edge, window_edge = right_edges()
    assert (head_edge - label_edge, window_edge) == (1, head_edge)
    window.geometry("%dx%d" % (width + 300, height))
    window.update()
    assert window.winfo_width() == width + 300
    assert right_edges() == (label_edge + 300, head_edge + 300, window_edge + 300)
    assert label.winfo_x() == left + 300
    assert label.winfo_width() < head.winfo_width() // 4
