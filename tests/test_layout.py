"""The window as built: the public attributes and their initial values, and the widget tree region
by region (classes, options, geometry, bound variables), compared with declarative tables."""
import tkinter as tk
from tkinter import ttk

import pytest


class StartsWith(str):
    """An expected string value that only has to be a prefix of the actual one."""


STATUS_START = "仅支持csv与xlsx格式文件.  "
EXPLAIN_START = "本软件可批量对csv和xlsx文件进行数据筛选,合并,分类,拆分,修改等功能!"

# Every attribute the window holds beyond tkinter's own, in creation order: name, exact class, and
# for the variables the value right after construction.
ATTRIBUTES = [
    ("explainLabelFrame", ttk.LabelFrame, None),
    ("explainText", tk.Text, None),
    ("sVarLblSrcFolder", tk.StringVar, ""),
    ("sVarLblSaveFolder", tk.StringVar, ""),
    ("sVarFilesType", tk.StringVar, "csv"),
    ("bVarShtNum", tk.BooleanVar, False),
    ("cbtnShtNum", ttk.Checkbutton, None),
    ("sVarShtNumOrName", tk.StringVar, ""),
    ("entryShtNumOrName", ttk.Entry, None),
    ("bVarSaveInSrcPath", tk.BooleanVar, False),
    ("bVarSaveAsXlsx", tk.BooleanVar, False),
    ("cbtnSaveAsXlsx", ttk.Checkbutton, None),
    ("bVarAutoDataType", tk.BooleanVar, False),
    ("sVarSrcCsvEncoding", tk.StringVar, "源字符编码"),
    ("cmboxSrcCsvEncoding", ttk.Combobox, None),
    ("sVarNewCsvEncoding", tk.StringVar, "新字符编码"),
    ("cmboxNewCsvEncoding", ttk.Combobox, None),
    ("sVarSrcCsvSep", tk.StringVar, "源分列符"),
    ("cmboxSrcCsvSep", ttk.Combobox, None),
    ("sVarNewCsvSep", tk.StringVar, "新分列符"),
    ("cmboxNewCsvSep", ttk.Combobox, None),
    ("sVarColFilter", tk.StringVar, ""),
    ("bVarUseColNum", tk.BooleanVar, False),
    ("sVarQuantity", tk.StringVar, "1"),
    ("btnQuantity", ttk.Button, None),
    ("sVarColName", tk.StringVar, ""),
    ("sVarRowFilter", tk.StringVar, ""),
    ("bVarAutoRowFilter", tk.BooleanVar, False),
    ("bVarRegexFind", tk.BooleanVar, False),
    ("sVarFind", tk.StringVar, ""),
    ("sVarReplace", tk.StringVar, ""),
    ("bVarSpecifyCol", tk.BooleanVar, False),
    ("sVarSpecifyCol", tk.StringVar, ""),
    ("sVarRemoveRowsType", tk.StringVar, "全空值行"),
    ("sVarSpecificValueCol", tk.StringVar, ""),
    ("entrySpecificValueCol", ttk.Entry, None),
    ("sVarSpecificValue", tk.StringVar, ""),
    ("entrySpecificValue", ttk.Entry, None),
    ("bVarAddSrcCol", tk.BooleanVar, False),
    ("sVarInsertHead", tk.StringVar, ""),
    ("sVarRetainData", tk.StringVar, "保留表1所有数据"),
    ("sVarIntersectionMerge", tk.StringVar, ""),
    ("bVarSaveWithTime", tk.BooleanVar, True),
    ("sVarLblShowFilePath", tk.StringVar, StartsWith(STATUS_START)),
]
VARIABLES = [(name, value) for name, kind, value in ATTRIBUTES if kind in (tk.StringVar, tk.BooleanVar)]


def tkinter_own_attributes():
    """The instance attributes tkinter itself gives a root window that has children."""
    root = tk.Tk()
    try:
        ttk.Frame(root)
        return set(vars(root))
    finally:
        root.destroy()


def test_attribute_index(make_window):
    window = make_window()
    names = list(vars(window))
    assert len(ATTRIBUTES) == 44
    assert names[-44:] == [name for name, _, _ in ATTRIBUTES]
    assert set(names[:-44]) <= tkinter_own_attributes()
    kinds = [(name, type(getattr(window, name))) for name, _, _ in ATTRIBUTES]
    assert kinds == [(name, kind) for name, kind, _ in ATTRIBUTES]


@pytest.mark.parametrize("name,expected", VARIABLES, ids=[name for name, _ in VARIABLES])
def test_initial_value(make_window, name, expected):
    value = getattr(make_window(), name).get()
    if isinstance(expected, StartsWith):
        assert value.startswith(expected)
    else:
        assert type(value) is type(expected) and value == expected


# ---------------------------------------------------------------------------------------------
# The widget tree. A Node gives a widget's exact class, the options its table sets (read back with
# cget), how it is placed, the window attribute that holds it (if any), whether a radio or check
# button shows as selected, and its children in creation order.

class Var(str):
    """An option value naming a window state variable: the option must hold that variable's name."""


class Node:
    def __init__(self, name, cls, options=None, pack=None, grid=None, attr=None, selected=None, kids=()):
        self.name, self.cls, self.options = name, cls, options or {}
        self.place = ("pack", pack) if grid is None else ("grid", grid)
        self.attr, self.selected, self.kids = attr, selected, list(kids)


PACK_DEFAULTS = dict(anchor="center", expand=0, fill="none", ipadx=0, ipady=0, padx=0, pady=0, side="top")
GRID_DEFAULTS = dict(column=0, row=0, columnspan=1, rowspan=1, ipadx=0, ipady=0, padx=0, pady=0, sticky="")


def normal(value):
    if isinstance(value, (bool, int, float)):
        return repr(float(value))
    if isinstance(value, (tuple, list)):
        return tuple(str(item) for item in value)
    try:
        return repr(float(str(value)))
    except ValueError:
        return str(value)


def blank(name, padx):
    return Node(name, ttk.Label, {"text": "", "width": 0}, pack=dict(side="left", padx=padx))


def left(**options):
    return dict(side="left", **options)


PANEL = dict(side="left", fill="x", expand=True, padx=4, pady=4, ipadx=1, ipady=1)

SETTINGS_CAPTION = "设置：(各项功能仅支持xlsx格式文件,[xls转xlsx]需电脑装有微软office2010及以上版本,其他功能不需要!)"
ENCODINGS = ("gbk", "utf-8", "utf-8-sig", "gb2312", "gb18030")
SEPARATORS = ("英文逗号,", "英文分号;", "制表符tab", "空格")

REGIONS = {
    "header bar": Node("headFrame", ttk.Frame, {"borderwidth": 1, "style": "HeadF.TFrame"},
                       pack=dict(side="top", fill="x"), kids=[
        Node("labExplain", tk.Label, {"text": "使用必读", "relief": "groove", "width": 8},
             grid=dict(row=0, column=7, padx=0)),
    ]),
    "explanation panel": Node("explainFrame", ttk.Frame, {"borderwidth": 0, "style": "HeadF.TFrame"},
                              pack=dict(side="top", pady=0, fill="x"), kids=[
        Node("explainLabelFrame", ttk.LabelFrame, grid=dict(row=0, column=0, padx=0, pady=0, sticky="we"),
             attr="explainLabelFrame", kids=[
            Node("explainText", tk.Text, {"height": 7, "width": 96, "relief": "flat", "bg": "#F0F0F0",
                                          "state": "disabled"},
                 grid=dict(row=0, column=0, padx=5, pady=4), attr="explainText"),
        ]),
    ]),
    "settings panel": Node("frameSetup", ttk.Frame, pack=dict(side="top", fill="x", pady=4), kids=[
        Node("lblFrameSrcFolder", ttk.LabelFrame, {"text": SETTINGS_CAPTION},
             pack=dict(side="top", padx=4, fill="x", ipady=1, ipadx=1), kids=[
            Node("frameSetup1", ttk.Frame, {"relief": "groove", "borderwidth": 1},
                 pack=dict(side="top", fill="x", padx=6, pady=2, ipady=2), kids=[
                Node("lblSrcFolder", tk.Label, {"relief": "sunken", "anchor": "w",
                                                "textvariable": Var("sVarLblSrcFolder"), "width": 26},
                     pack=left(fill="x", expand=True, padx=2)),
                Node("lblSaveFolder", tk.Label, {"relief": "sunken", "anchor": "w",
                                                 "textvariable": Var("sVarLblSaveFolder"), "width": 31},
                     pack=left(fill="x", expand=True, padx=4)),
                Node("rbtnFilesTypeCsv", ttk.Radiobutton,
                     {"text": "csv", "variable": Var("sVarFilesType"), "value": "csv"},
                     pack=left(), selected=True),
                Node("rbtnFilesTypeXlsx", ttk.Radiobutton,
                     {"text": "xlsx", "variable": Var("sVarFilesType"), "value": "xlsx"},
                     pack=left(), selected=False),
                Node("cbtnShtNum", ttk.Checkbutton, {"text": "第N张表:", "variable": Var("bVarShtNum")},
                     pack=left(), attr="cbtnShtNum", selected=False),
                Node("entryShtNumOrName", ttk.Entry, {"textvariable": Var("sVarShtNumOrName"), "width": 10},
                     pack=left(padx=2), attr="entryShtNumOrName"),
                Node("btnXlsToXlsx", ttk.Button, {"text": "xls转xlsx", "width": 8}, pack=left(padx=2)),
            ]),
            Node("frameSetup2", ttk.Frame, {"relief": "groove", "borderwidth": 1},
                 pack=dict(side="top", fill="x", padx=6, pady=0, ipady=2), kids=[
                Node("cbtnSaveInSrcPath", ttk.Checkbutton,
                     {"text": "源路径保存", "variable": Var("bVarSaveInSrcPath")}, pack=left(), selected=False),
                Node("cbtnSaveAsXlsx", ttk.Checkbutton,
                     {"text": "保存为xlsx文件(不能超104万行)", "variable": Var("bVarSaveAsXlsx")},
                     pack=left(padx=8), attr="cbtnSaveAsXlsx", selected=False),
                Node("cbtnAutoDataType", ttk.Checkbutton,
                     {"text": "自动识别数据类型(默认按文本操作)", "variable": Var("bVarAutoDataType")},
                     pack=left(), selected=False),
                blank("frameSetup2_lblBlank_1", 5),
                Node("cmboxSrcCsvEncoding", ttk.Combobox,
                     {"textvariable": Var("sVarSrcCsvEncoding"), "values": ("源字符编码",) + ENCODINGS, "width": 9},
                     pack=left(padx=0), attr="cmboxSrcCsvEncoding"),
                Node("cmboxNewCsvEncoding", ttk.Combobox,
                     {"textvariable": Var("sVarNewCsvEncoding"), "values": ("新字符编码",) + ENCODINGS, "width": 9},
                     pack=left(padx=2), attr="cmboxNewCsvEncoding"),
                blank("frameSetup2_lblBlank_2", 5),
                Node("cmboxSrcCsvSep", ttk.Combobox,
                     {"textvariable": Var("sVarSrcCsvSep"), "values": ("源分列符",) + SEPARATORS + ("空白字符",),
                      "width": 8},
                     pack=left(padx=0), attr="cmboxSrcCsvSep"),
                Node("cmboxNewCsvSep", ttk.Combobox,
                     {"textvariable": Var("sVarNewCsvSep"), "values": ("新分列符",) + SEPARATORS, "width": 8},
                     pack=left(padx=2), attr="cmboxNewCsvSep"),
            ]),
        ]),
    ]),
    "panels 1 and 2": Node("frameFunction1", ttk.Frame, pack=dict(side="top", fill="x"), kids=[
        Node("lblFrameFunction1", ttk.LabelFrame, {"text": "功能一：列筛选（填写表头名称或列号,并以英文逗号分隔）"},
             pack=PANEL, kids=[
            blank("lblFrameFunction1_lblBlank_1", 1),
            Node("entryColFilter", ttk.Entry, {"textvariable": Var("sVarColFilter")},
                 pack=left(fill="x", expand=True)),
            Node("cbtnUseColNum", ttk.Checkbutton, {"text": "使用列号", "variable": Var("bVarUseColNum")},
                 pack=left(), selected=False),
            Node("btnColFilter", ttk.Button, {"text": "提取列数据"}, pack=left(padx=4)),
        ]),
        Node("lblFrameFunction2", ttk.LabelFrame, {"text": "功能二：行数等量拆分"},
             pack=left(padx=4, pady=4, ipady=1, ipadx=1), kids=[
            blank("lblFrameFunction2_lblBlank_1", 1),
            Node("sboxQuantity", ttk.Spinbox, {"from": 1, "to": 99999999, "increment": 1, "width": 8,
                                               "textvariable": Var("sVarQuantity")}, pack=left()),
            Node("btnQuantity", ttk.Button, {"text": "等量拆分"}, pack=left(padx=4), attr="btnQuantity"),
        ]),
    ]),
    "panel 3": Node("frameFunction3", ttk.Frame, pack=dict(side="top", fill="x", pady=4), kids=[
        Node("lblFrameFunction3", ttk.LabelFrame,
             {"text": "功能三：根据列内容分类数据,拆分成多个文件（填写分类名称,并以英文逗号分隔）"}, pack=PANEL, kids=[
            blank("lblFrameFunction3_lblBlank_1", 1),
            Node("lblColName", ttk.Label, {"text": "表头名称:"}, pack=left()),
            Node("entryColName", ttk.Entry, {"textvariable": Var("sVarColName")}, pack=left(fill="x", expand=True)),
            blank("lblFrameFunction3_lblBlank_2", 1),
            Node("lblRowFilter", ttk.Label, {"text": "分类名称:"}, pack=left()),
            Node("entryRowFilter", ttk.Entry, {"textvariable": Var("sVarRowFilter")},
                 pack=left(fill="x", expand=True)),
            Node("cbtnAutoRowFilter", ttk.Checkbutton, {"text": "自动分类", "variable": Var("bVarAutoRowFilter")},
                 pack=left(), selected=False),
            Node("btnRowFilter", ttk.Button, {"text": "数据分类"}, pack=left(padx=6)),
        ]),
    ]),
    "panel 4": Node("frameFunction4", ttk.Frame, pack=dict(side="top", fill="x"), kids=[
        Node("lblFrameFunction4", ttk.LabelFrame,
             {"text": "功能四：查找替换（查找位置留空可以对空单元格插入内容，勾选正则表达式可以匹配单元格中部分内容）"},
             pack=PANEL, kids=[
            blank("lblFrameFunction4_lblBlank_1 (first)", 1),
            Node("cbtnRegexFind", ttk.Checkbutton, {"text": "正则表达式  查找:", "variable": Var("bVarRegexFind")},
                 pack=left(), selected=False),
            Node("entryFind", tk.Entry, {"textvariable": Var("sVarFind")}, pack=left(fill="x", expand=True)),
            blank("lblFrameFunction4_lblBlank_1 (second)", 1),
            Node("lblReplace", tk.Label, {"text": "替换:"}, pack=left()),
            Node("entryReplace", ttk.Entry, {"textvariable": Var("sVarReplace")}, pack=left(fill="x", expand=True)),
            Node("cbtnSpecifyCol", ttk.Checkbutton, {"text": "只查找该列(表头):", "variable": Var("bVarSpecifyCol")},
                 pack=left(), selected=False),
            Node("entrySpecifyCol", ttk.Entry, {"textvariable": Var("sVarSpecifyCol"), "width": 12}, pack=left()),
            Node("btnFindReplace", ttk.Button, {"text": "修 改"}, pack=left(padx=6)),
        ]),
    ]),
    "panel 5": Node("frameFunction5", ttk.Frame, pack=dict(side="top", fill="x", pady=4), kids=[
        Node("lblFrameFunction5", ttk.LabelFrame, {"text": "功能五：删除行记录"}, pack=PANEL, kids=[
            blank("lblFrameFunction5_lblBlank_1", 1),
            Node("rbtnAllNaNRemove", ttk.Radiobutton,
                 {"text": "全空值行", "value": "全空值行", "variable": Var("sVarRemoveRowsType")},
                 pack=left(), selected=True),
            Node("rbtnWithNaNRemove", ttk.Radiobutton,
                 {"text": "带空值行", "value": "带空值行", "variable": Var("sVarRemoveRowsType")},
                 pack=left(), selected=False),
            Node("rbtnSpecificValue", ttk.Radiobutton,
                 {"text": "该列(表头):", "value": "该列(表头):", "variable": Var("sVarRemoveRowsType")},
                 pack=left(), selected=False),
            Node("lblSpecificValueCol", ttk.Label, {"text": "该列(表头):"}, pack=left()),
            Node("entrySpecificValueCol", ttk.Entry, {"textvariable": Var("sVarSpecificValueCol"), "state": "disabled"},
                 pack=left(fill="x", expand=True), attr="entrySpecificValueCol"),
            Node("lblSpecificValue", ttk.Label, {"text": "值为:"}, pack=left()),
            Node("entrySpecificValue", ttk.Entry, {"textvariable": Var("sVarSpecificValue"), "state": "disabled"},
                 pack=left(fill="x", expand=True), attr="entrySpecificValue"),
            Node("btnRemoveRows", ttk.Button, {"text": "删除"}, pack=left(padx=6)),
        ]),
    ]),
    "panels 6 and 7": Node("frameFunction6", ttk.Frame, pack=dict(side="top", fill="x"), kids=[
        Node("lblFrameFunction6", ttk.LabelFrame, {"text": "功能六：多个文件合并"},
             pack=left(padx=4, pady=4, ipadx=1, ipady=1), kids=[
            blank("lblFrameFunction6_lblBlank_1", 1),
            Node("cbtnAddSrcCol", ttk.Checkbutton, {"text": "添加源文件列", "variable": Var("bVarAddSrcCol")},
                 pack=left(), selected=False),
            Node("btnMerge", ttk.Button, {"text": "列对应合并"}, pack=left()),
            Node("btnMergeText", ttk.Button, {"text": "直接合并"}, pack=left(padx=4)),
        ]),
        Node("lblFrameFunction7", ttk.LabelFrame, {"text": "功能七：插入表头（不同列用英文逗号分隔）"}, pack=PANEL, kids=[
            blank("lblFrameFunction7_lblBlank_1", 1),
            Node("entryInsertHead", ttk.Entry, {"textvariable": Var("sVarInsertHead")},
                 pack=left(fill="x", expand=True)),
            Node("btnInsertHead", ttk.Button, {"text": "插入表头"}, pack=left(padx=4)),
        ]),
    ]),
    "panel 8": Node("frameFunction8", ttk.Frame, pack=dict(side="top", fill="x", pady=4), kids=[
        Node("lblFrameFunction8", ttk.LabelFrame,
             {"text": "功能八：2个文件匹配多列合并（文件夹中可有多个表1结尾文件和一个表2结尾文件，"
                      "多个表头名称用英文逗号分隔，具体操作请看视频教程!）"}, pack=PANEL, kids=[
            blank("lblFrameFunction8_lblBlank_1", 1),
            Node("rbtnRetainLeft", ttk.Radiobutton,
                 {"text": "保留表1所有数据", "value": "保留表1所有数据", "variable": Var("sVarRetainData")},
                 pack=left(), selected=True),
            Node("rbtnRetainRight", ttk.Radiobutton,
                 {"text": "保留表2所有数据", "value": "保留表2所有数据", "variable": Var("sVarRetainData")},
                 pack=left(), selected=False),
            Node("rbtnRetainOuter", ttk.Radiobutton,
                 {"text": "保留两表所有数据", "value": "保留两表所有数据", "variable": Var("sVarRetainData")},
                 pack=left(), selected=False),
            Node("rbtnRetainInner", ttk.Radiobutton,
                 {"text": "保留两表共有数据", "value": "保留两表共有数据", "variable": Var("sVarRetainData")},
                 pack=left(), selected=False),
            Node("lblIntersectionMerge", ttk.Label, {"text": " 匹配列(表头):"}, pack=left()),
            Node("entryIntersectionMerge", ttk.Entry, {"textvariable": Var("sVarIntersectionMerge")},
                 pack=left(fill="x", expand=True)),
            Node("cbtnSaveWithTime", ttk.Checkbutton, {"text": "名称带时间", "variable": Var("bVarSaveWithTime")},
                 pack=left(), selected=True),
            Node("btnIntersectionMerge", ttk.Button, {"text": "合并"}, pack=left(padx=4)),
        ]),
    ]),
    "status line": Node("frameShowFilePath", ttk.Frame, pack=dict(side="top", fill="both", expand=True, pady=0),
                        kids=[
        Node("lblShowFilePath", ttk.Label, {"textvariable": Var("sVarLblShowFilePath"), "style": "BW.TLabel"},
             pack=dict(side="left", padx=4, pady=2, fill="x")),
    ]),
}


def mismatches(window, widget, node, path):
    """Every difference between `widget` and `node`, as readable strings."""
    where = "%s (%s)" % (path, node.name)
    if type(widget) is not node.cls:
        return ["%s: class %s.%s, expected %s.%s" % (where, type(widget).__module__, type(widget).__name__,
                                                      node.cls.__module__, node.cls.__name__)]
    found = []
    for option, expected in node.options.items():
        if isinstance(expected, Var):
            expected = str(getattr(window, expected))
        actual = widget.cget(option)
        if normal(actual) != normal(expected):
            found.append("%s: %s=%r, expected %r" % (where, option, actual, expected))
    disabled = widget.instate(["disabled"]) if isinstance(widget, ttk.Widget) else \
        "state" in widget.keys() and str(widget.cget("state")) == "disabled"
    if disabled != (node.options.get("state") == "disabled"):
        found.append("%s: disabled is %s" % (where, disabled))
    if node.selected is not None and widget.instate(["selected"]) != node.selected:
        found.append("%s: selected is %s, expected %s" % (where, not node.selected, node.selected))
    manager, expected_place = node.place
    info = widget.pack_info() if manager == "pack" else widget.grid_info() if widget.winfo_manager() == "grid" else None
    if widget.winfo_manager() != manager or info is None:
        found.append("%s: managed by %r, expected %s" % (where, widget.winfo_manager(), manager))
    else:
        expected_info = dict(PACK_DEFAULTS if manager == "pack" else GRID_DEFAULTS, **expected_place)
        if info.pop("in") is not widget.master:
            found.append("%s: placed in another container" % where)
        if manager == "grid":
            info["sticky"], expected_info["sticky"] = sorted(info["sticky"]), sorted(expected_info["sticky"])
        if {k: normal(v) for k, v in info.items()} != {k: normal(v) for k, v in expected_info.items()}:
            found.append("%s: %s_info %s, expected %s" % (where, manager, info, expected_info))
    if node.attr is not None and getattr(window, node.attr) is not widget:
        found.append("%s: window.%s is another object" % (where, node.attr))
    children = widget.winfo_children()
    if [type(child) for child in children] != [kid.cls for kid in node.kids]:
        found.append("%s: children %s, expected %s" % (where, [type(c).__name__ for c in children],
                                                       [kid.cls.__name__ for kid in node.kids]))
        return found
    slaves = widget.pack_slaves() + widget.grid_slaves()[::-1]
    if slaves != children:
        found.append("%s: geometry order differs from creation order" % where)
    for index, (child, kid) in enumerate(zip(children, node.kids)):
        found += mismatches(window, child, kid, "%s.%d" % (path, index))
    return found


def test_top_level_containers(make_window):
    window = make_window()
    children = window.winfo_children()
    assert [node.name for node in REGIONS.values()] == [
        "headFrame", "explainFrame", "frameSetup", "frameFunction1", "frameFunction3", "frameFunction4",
        "frameFunction5", "frameFunction6", "frameFunction8", "frameShowFilePath"]
    assert [type(child) for child in children] == [ttk.Frame] * 10
    assert window.pack_slaves() == children


@pytest.mark.parametrize("index,region", list(enumerate(REGIONS)), ids=list(REGIONS))
def test_region_tree(make_window, index, region):
    window = make_window()
    assert mismatches(window, window.winfo_children()[index], REGIONS[region], str(index)) == []


def test_texts_that_mix_full_width_and_ascii():
    # the table above must hold the exact characters: check the counts the captions are known by
    assert (len(SETTINGS_CAPTION), len(SETTINGS_CAPTION.encode("utf-8"))) == (62, 130)
    assert SETTINGS_CAPTION[2] == "\uff1a" and SETTINGS_CAPTION.count("\uff1a") == 1


def test_header_and_explanation_grids(make_window):
    window = make_window()
    head, explain = window.winfo_children()[:2]
    label = head.winfo_children()[0]
    assert label.getvar(str(label.cget("textvariable"))) == "使用必读"
    assert not any(getattr(window, name) is label for name, _, _ in ATTRIBUTES)
    assert head.columnconfigure(6)["weight"] == 1
    assert explain.columnconfigure(0)["weight"] == 1


def test_explanation_text(make_window):
    window = make_window()
    content = window.explainText.get("1.0", "end")
    assert content.startswith(EXPLAIN_START)
    assert "\n\n" in content[len(EXPLAIN_START):]
    caption = str(window.explainLabelFrame.cget("text"))
    assert caption and "\n" not in caption


def test_status_text_and_styles(make_window):
    window = make_window()
    style = ttk.Style(window)
    assert window.sVarLblShowFilePath.get().startswith(STATUS_START)
    assert style.configure("BW.TLabel") == {"foreground": "red", "font": "Helvetica 11"}
    assert style.configure("HeadF.TFrame") == {"foreground": "black", "background": "lightgray"}
