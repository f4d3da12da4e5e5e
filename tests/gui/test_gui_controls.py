"""The tool's window without a job: controls that follow the file type and the remove-rows choice
(on the press, before the variable changes, and after keyboard changes and drags off), the sheet
entry checked on focus-out, the folder choosers and their remembered folders, the guide."""
import json
import os

import pytest

from conftest import update_until
from gui_window import button, config_home, entry_of, open_tool, settle, status, type_into, widget_with  # noqa: F401

SHEET_CONTROLS = ("cbtnShtNum", "entryShtNumOrName")
CSV_CONTROLS = ("cbtnSaveAsXlsx", "cmboxSrcCsvEncoding", "cmboxNewCsvEncoding", "cmboxSrcCsvSep", "cmboxNewCsvSep")
VALUE_ENTRIES = ("entrySpecificValueCol", "entrySpecificValue")


def enabled(window, names):
    return {name: not getattr(window, name).instate(["disabled"]) for name in names}


def all_(names, value):
    return {name: value for name in names}


def radio(window, variable, value):
    return widget_with(window, variable=getattr(window, variable), value=value)


def test_controls_start_consistent_with_the_choices(open_tool):
    window, _ = open_tool()
    assert enabled(window, SHEET_CONTROLS) == all_(SHEET_CONTROLS, False)
    assert enabled(window, CSV_CONTROLS) == all_(CSV_CONTROLS, True)
    assert enabled(window, VALUE_ENTRIES) == all_(VALUE_ENTRIES, False)


# variable, the value pressed, controls that follow it and whether the press enables them
CHOICES = [
    ("xlsx", "sVarFilesType", "xlsx", {**all_(SHEET_CONTROLS, True), **all_(CSV_CONTROLS, False)}),
    ("specific value", "sVarRemoveRowsType", "该列(表头):", all_(VALUE_ENTRIES, True)),
]


@pytest.mark.parametrize("variable,value,expected", [c[1:] for c in CHOICES], ids=[c[0] for c in CHOICES])
def test_a_press_updates_the_controls_before_the_variable_changes(open_tool, variable, value, expected):
    window, mouse = open_tool()
    before = getattr(window, variable).get()
    opposite = {name: not state for name, state in expected.items()}
    mouse.move_to(radio(window, variable, value))
    mouse.press()
    assert update_until(window, lambda: enabled(window, expected) == expected), "the press changed nothing"
    assert getattr(window, variable).get() == before
    mouse.release()
    assert update_until(window, lambda: getattr(window, variable).get() == value)
    assert enabled(window, expected) == expected
    # pressed back on the first choice, and dragged off: nothing changes in the end
    mouse.move_to(radio(window, variable, before))
    mouse.press()
    assert update_until(window, lambda: enabled(window, expected) == opposite)
    mouse.move_to(window.explainText)
    mouse.release()
    settle(window)
    assert getattr(window, variable).get() == value and enabled(window, expected) == expected
    # the keyboard changes the variable without any hook: the controls follow it all the same
    radio(window, variable, before).focus_force()
    assert update_until(window, lambda: window.focus_get() is radio(window, variable, before))
    mouse.key("space")
    assert update_until(window, lambda: enabled(window, expected) == opposite)
    assert getattr(window, variable).get() == before


def test_the_sheet_entry_is_checked_when_it_loses_the_focus(open_tool):
    window, mouse = open_tool()
    mouse.click(radio(window, "sVarFilesType", "xlsx"))
    assert update_until(window, lambda: window.sVarFilesType.get() == "xlsx")
    mouse.click(window.cbtnShtNum)
    assert update_until(window, lambda: window.bVarShtNum.get())
    shown = status(window)
    type_into(window, mouse, "sVarShtNumOrName", "Sheet2")
    settle(window)
    assert status(window) == shown               # typing alone checks nothing
    mouse.key("Tab")
    assert update_until(window, lambda: status(window) != shown), "no message on focus-out"
    assert "Sheet2" in status(window)
    # a name is fine once the box is unticked: the complaint goes by itself
    mouse.click(window.cbtnShtNum)
    assert update_until(window, lambda: not window.bVarShtNum.get())
    assert update_until(window, lambda: status(window) == ""), "a complaint that no longer holds stays"
    # a press that would tick the box complains at once; dragged off, it changes nothing in the end
    mouse.move_to(window.cbtnShtNum)
    mouse.press()
    assert update_until(window, lambda: "Sheet2" in status(window))
    mouse.move_to(window.explainText)
    mouse.release()
    settle(window)
    assert not window.bVarShtNum.get() and status(window) == ""
    # a number is fine while the box is ticked
    window.sVarShtNumOrName.set("2")
    mouse.click(window.cbtnShtNum)
    assert update_until(window, lambda: window.bVarShtNum.get())
    settle(window)
    assert status(window) == ""


def test_on_first_start_the_folder_boxes_say_to_click_them_and_a_choice_says_what_it_holds(open_tool, tmp_path):
    window, mouse = open_tool()
    assert (window.sVarLblSrcFolder.get(), window.sVarLblSaveFolder.get()) == ("点击选择源文件夹…", "点击选择保存文件夹…")
    # a prompt is never taken for a folder: a job asks for one, the chooser starts from none
    window.sVarColFilter.set("编号")
    mouse.click(button(window, "提取列数据"))
    assert update_until(window, lambda: "请先选择源文件夹" in status(window)), status(window)
    assert window.job is None
    source = tmp_path / "源"
    source.mkdir()
    for name in ("一.csv", "二.CSV", "三.xlsx", "~$三.xlsx", "说明.txt"):
        (source / name).write_bytes(b"a\n1\n")
    asked = []
    window.choose_folder = lambda title, initial: asked.append(initial) or str(source)
    mouse.click(widget_with(window, textvariable=window.sVarLblSrcFolder))
    assert update_until(window, lambda: window.sVarLblSrcFolder.get() == str(source))
    assert asked == [""] and status(window) == "已选择源文件夹 %s，其中有 2 个 csv、1 个 xlsx 文件" % source
    mouse.click(button(window, "提取列数据"))
    assert update_until(window, lambda: "请选择保存文件夹" in status(window)), status(window)
    assert window.job is None and sorted(os.listdir(source)) == sorted(["一.csv", "二.CSV", "三.xlsx", "~$三.xlsx",
                                                                         "说明.txt"])


@pytest.mark.parametrize("label,variable,key", [("source", "sVarLblSrcFolder", "source"),
                                                ("save", "sVarLblSaveFolder", "save")])
def test_folder_labels_choose_show_and_remember_the_folder(open_tool, tmp_path, config_home, label, variable, key):
    chosen = tmp_path / ("folder 目录 " + label)
    chosen.mkdir()
    window, mouse = open_tool()
    asked = []
    window.choose_folder = lambda title, initial: asked.append(initial) or str(chosen)
    folder_label = widget_with(window, textvariable=getattr(window, variable))
    mouse.click(folder_label)
    assert update_until(window, lambda: getattr(window, variable).get() == str(chosen))
    assert asked == [""]
    with open(config_home / "dataprocess" / "folders.json", encoding="utf-8") as stored:
        assert json.load(stored)[key] == str(chosen)
    # a cancelled chooser keeps the folder; the chooser starts from it
    window.choose_folder = lambda title, initial: asked.append(initial) or ""
    mouse.click(folder_label)
    assert update_until(window, lambda: len(asked) == 2)
    assert asked[1] == str(chosen) and getattr(window, variable).get() == str(chosen)
    window.destroy()
    again, _ = open_tool()
    assert getattr(again, variable).get() == str(chosen)


def test_remembered_folders_that_are_gone_or_a_damaged_file_show_nothing(open_tool, tmp_path, config_home):
    (config_home / "dataprocess").mkdir(parents=True)
    (config_home / "dataprocess" / "folders.json").write_text(json.dumps({"source": str(tmp_path / "gone")}))
    window, _ = open_tool()
    assert window.sVarLblSrcFolder.get() == "点击选择源文件夹…" and window.folder("sVarLblSrcFolder") == ""
    window.destroy()
    (config_home / "dataprocess" / "folders.json").write_text("{not json")
    given = tmp_path / "given"
    given.mkdir()
    window, _ = open_tool(source=given)
    assert window.sVarLblSrcFolder.get() == str(given) and window.sVarLblSaveFolder.get() == "点击选择保存文件夹…"


def test_the_guide_opens_once_in_a_scrollable_read_only_window(open_tool):
    from dataprocess.gui.guide import GUIDE

    window, mouse = open_tool()
    mouse.click(widget_with(window, text="使用必读"))
    assert update_until(window, lambda: window.guide is not None and window.guide.winfo_viewable())
    text = window.guide.text
    with open(GUIDE, encoding="utf-8") as source:
        first_paragraph = next(line for line in source.read().splitlines() if line and not line.startswith("#"))
    assert first_paragraph in text.get("1.0", "end")
    assert text.yview()[1] < 1.0, "the guide fits without scrolling: the test shows nothing"
    text.yview_moveto(1.0)
    window.update()
    assert text.yview()[1] == 1.0
    before = text.get("1.0", "end")
    text.focus_force()
    assert update_until(window, lambda: window.focus_get() is text)
    mouse.key("x")
    settle(window)
    assert text.get("1.0", "end") == before
    # put away (it would cover the label: no window manager places it), it comes back, not again
    guide = window.guide
    guide.withdraw()
    settle(window)
    mouse.click(widget_with(window, text="使用必读"))
    assert update_until(window, lambda: guide.winfo_viewable())
    assert window.guide is guide


def test_a_long_message_does_not_widen_the_window(open_tool):
    window, _ = open_tool()
    width = window.winfo_width()
    window.status("很长的消息" * 100)
    settle(window)
    assert window.winfo_width() == width


def test_the_choices_of_a_run_are_there_the_next_time(open_tool):
    window, mouse = open_tool()
    assert window.sVarQuantity.get() == "10000", "a first split of one file per row"
    type_into(window, mouse, "sVarQuantity", "50000")
    type_into(window, mouse, "sVarIntersectionMerge", "客户编号,日期")
    type_into(window, mouse, "sVarSrcCsvEncoding", "gbk")
    for variable, value in (("sVarFilesType", "xlsx"), ("sVarRetainData", "保留两表共有数据")):
        mouse.click(radio(window, variable, value))
        assert update_until(window, lambda: getattr(window, variable).get() == value)
    mouse.click(widget_with(window, variable=window.bVarAutoDataType))
    assert update_until(window, lambda: window.bVarAutoDataType.get())
    mouse.click(button(window, "等量拆分"))   # refused (no folder), but a run was asked for
    assert update_until(window, lambda: "等量拆分" in status(window))
    window.destroy()
    again, _ = open_tool()
    assert {name: again.choices()[name] for name in ("sVarQuantity", "sVarIntersectionMerge", "sVarSrcCsvEncoding",
                                                     "sVarFilesType", "sVarRetainData", "bVarAutoDataType")} == {
        "sVarQuantity": "50000", "sVarIntersectionMerge": "客户编号,日期", "sVarSrcCsvEncoding": "gbk",
        "sVarFilesType": "xlsx", "sVarRetainData": "保留两表共有数据", "bVarAutoDataType": True}
    # the controls follow the remembered file type from the start
    assert enabled(again, SHEET_CONTROLS) == all_(SHEET_CONTROLS, True)
    # closing the window keeps what was set without a run
    again.sVarColFilter.set("姓名")
    again.close()
    third, _ = open_tool()
    assert third.sVarColFilter.get() == "姓名" and third.sVarQuantity.get() == "50000"


FOREIGN_CHOICES = [
    ("not JSON", b"{not json"),
    ("not UTF-8", "{\"sVarQuantity\": \"50000\"}".encode("utf-16")),
    ("a list", b"[1, 2, 3]"),
    ("wrong types and values", json.dumps({
        "sVarQuantity": 50000, "bVarAutoDataType": "yes", "sVarFilesType": "doc", "sVarSrcCsvEncoding": "latin-1",
        "sVarRetainData": None, "sVarLblShowFilePath": "x", "sVarLblSrcFolder": "/", "job": "x",
        "sVarColFilter": "姓名"}).encode()),
]


@pytest.mark.parametrize("content", [c[1] for c in FOREIGN_CHOICES], ids=[c[0] for c in FOREIGN_CHOICES])
def test_damaged_or_foreign_remembered_choices_are_ignored(open_tool, config_home, content):
    (config_home / "dataprocess").mkdir(parents=True)
    (config_home / "dataprocess" / "choices.json").write_bytes(content)
    window, _ = open_tool()
    expected = {"sVarQuantity": "10000", "bVarAutoDataType": False, "sVarFilesType": "csv",
                "sVarSrcCsvEncoding": "源字符编码", "sVarRetainData": "保留表1所有数据", "sVarLblSrcFolder": "点击选择源文件夹…"}
    assert {name: getattr(window, name).get() for name in expected} == expected
    # a good entry beside bad ones is kept
    assert window.sVarColFilter.get() == ("姓名" if b"sVarColFilter" in content else "")
    assert window.sVarLblShowFilePath.get().startswith("仅支持csv与xlsx格式文件.")


def test_a_config_folder_that_cannot_be_written_stops_no_run_and_no_close(open_tool, config_home):
    config_home.mkdir()
    (config_home / "dataprocess").write_text("a file where the folder should be")
    window, mouse = open_tool()
    mouse.click(button(window, "等量拆分"))
    assert update_until(window, lambda: "等量拆分" in status(window))
    window.close()   # closes as usual, no OSError
    again, _ = open_tool()
    assert again.sVarQuantity.get() == "10000"
