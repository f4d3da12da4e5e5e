"""Each function through the real window: the settings typed into its widgets, the button pressed,
and the outputs compared byte for byte with the command line's on the same folder."""
import hashlib
import os
import shutil
import subprocess

import pytest
import python_calamine
import xlsxwriter

from conftest import update_until
from gui_window import (button, cli, config_home, folder_files, open_tool, results_text, status,  # noqa: F401
                        type_into, wait_for_job, widget_with, write_csv)

HEADER = ["编号", "姓名", "城市", "金额"]
ROWS = [
    ["000123", "张三", "北京", "12.50"],
    ["000045", "李四, 小李", "上海", "1,024"],
    ["", "", "", ""],
    ["007", "王五", "", "3"],
    ["010", "赵六\n(换行)", "北京", ""],
    ["8", "钱七", "广州", "99.0"],
]


@pytest.fixture
def source(tmp_path):
    """A small folder as office exports come: GBK and UTF-8 with a BOM, a semicolon file, a
    表1/表2 pair, leading zeros, quoted commas and line breaks, empty rows and cells."""
    folder = tmp_path / "源文件夹"
    folder.mkdir()
    write_csv(folder / "客户.csv", [HEADER] + ROWS, encoding="gbk")
    write_csv(folder / "订单.csv", [["姓名", "编号", "备注"], ["孙八", "0099", "加急"], ["周九", "", ""]],
              encoding="utf-8-sig")
    write_csv(folder / "分号.csv", [HEADER, ["1", "吴十", "深圳", "5"]], separator=";")
    write_csv(folder / "名单表1.csv", [["编号", "姓名"], ["000123", "张三"], ["0456", "郑一"]])
    write_csv(folder / "名单表2.csv", [["编号", "部门"], ["000123", "财务"], ["0789", "人事"], ["000123", "审计"]])
    workbook = xlsxwriter.Workbook(str(folder / "台账.xlsx"))
    workbook.add_worksheet("封面").write_row(0, 0, ["说明"])
    sheet = workbook.add_worksheet("数据")
    for number, row in enumerate([HEADER] + ROWS):
        sheet.write_row(number, 0, row)
    sheet.write_number(1, 3, 12.5)
    workbook.close()
    return folder


def hashes(folder):
    return {name: hashlib.sha256((folder / name).read_bytes()).hexdigest() for name in os.listdir(folder)}


def toggle(window, mouse, variable):
    check = widget_with(window, variable=getattr(window, variable))
    before = getattr(window, variable).get()
    mouse.click(check)
    assert update_until(window, lambda: getattr(window, variable).get() != before)


def choose(window, mouse, variable, value):
    mouse.click(widget_with(window, variable=getattr(window, variable), value=value))
    assert update_until(window, lambda: getattr(window, variable).get() == value)


# id, what is done in the window (type, toggle a check button, choose a radio button), the button, the command line
FUNCTIONS = [
    ("columns by name", [("type", "sVarColFilter", "姓名，编号")], "提取列数据", ["columns", "--names", "姓名,编号"]),
    ("columns by number, new encoding and separator",
     [("toggle", "bVarUseColNum"), ("type", "sVarColFilter", "3-4,1"), ("type", "sVarNewCsvEncoding", "utf-8"),
      ("type", "sVarNewCsvSep", "制表符tab")],
     "提取列数据", ["columns", "--numbers", "3-4,1", "--out-encoding", "utf-8", "--out-sep", "tab"]),
    ("columns as xlsx", [("toggle", "bVarSaveAsXlsx"), ("type", "sVarColFilter", "姓名,编号")], "提取列数据",
     ["columns", "--names", "姓名,编号", "--xlsx"]),
    ("columns of a named xlsx sheet",
     [("choose", "sVarFilesType", "xlsx"), ("type", "sVarShtNumOrName", "数据"), ("type", "sVarColFilter", "姓名,金额")],
     "提取列数据", ["columns", "--type", "xlsx", "--sheet-name", "数据", "--names", "姓名,金额"]),
    ("split", [("type", "sVarQuantity", "2")], "等量拆分", ["split", "--rows", "2"]),
    ("classify listed values", [("type", "sVarColName", "城市"), ("type", "sVarRowFilter", "北京,上海")],
     "数据分类", ["classify", "--column", "城市", "--values", "北京,上海"]),
    ("classify every value", [("type", "sVarColName", "城市"), ("toggle", "bVarAutoRowFilter")],
     "数据分类", ["classify", "--column", "城市", "--auto"]),
    ("replace by regex in one column",
     [("toggle", "bVarRegexFind"), ("type", "sVarFind", r"^0+(\d)"), ("type", "sVarReplace", r"\1"),
      ("toggle", "bVarSpecifyCol"), ("type", "sVarSpecifyCol", "编号")],
     "修 改", ["replace", "--find", r"^0+(\d)", "--with", r"\1", "--regex", "--column", "编号"]),
    ("fill empty cells", [("type", "sVarReplace", "缺失")], "修 改", ["replace", "--find", "", "--with", "缺失"]),
    ("delete empty rows", [], "删除", ["delete-rows", "--all-empty"]),
    ("delete rows with an empty cell", [("choose", "sVarRemoveRowsType", "带空值行")], "删除",
     ["delete-rows", "--any-empty"]),
    ("delete rows with a value",
     [("choose", "sVarRemoveRowsType", "该列(表头):"), ("type", "sVarSpecificValueCol", "城市"),
      ("type", "sVarSpecificValue", "北京")],
     "删除", ["delete-rows", "--column", "城市", "--value", "北京"]),
    ("merge by column name", [("toggle", "bVarAddSrcCol")], "列对应合并", ["merge", "--source-column"]),
    ("merge directly", [], "直接合并", ["merge", "--direct"]),
    ("insert a header", [("type", "sVarInsertHead", "甲,乙,丙,丁")], "插入表头", ["header", "--names", "甲,乙,丙,丁"]),
    ("join keeping both tables",
     [("type", "sVarIntersectionMerge", "编号"), ("choose", "sVarRetainData", "保留两表所有数据"),
      ("toggle", "bVarSaveWithTime")],
     "合并", ["join", "--keys", "编号", "--keep", "both"]),
]


@pytest.mark.parametrize("actions,label,command", [c[1:] for c in FUNCTIONS], ids=[c[0] for c in FUNCTIONS])
def test_the_window_writes_what_the_command_line_writes(open_tool, source, tmp_path, actions, label, command):
    sources = hashes(source)
    window_out, cli_out = tmp_path / "窗口输出", tmp_path / "命令行输出"
    window_out.mkdir()
    window, mouse = open_tool(source=source)
    window.choose_folder = lambda title, initial: str(window_out)
    mouse.click(widget_with(window, textvariable=window.sVarLblSaveFolder))
    assert update_until(window, lambda: window.sVarLblSaveFolder.get() == str(window_out))
    for action, variable, *value in actions:
        if action == "type":
            type_into(window, mouse, variable, value[0])
        elif action == "toggle":
            toggle(window, mouse, variable)
        else:
            choose(window, mouse, variable, value[0])
    mouse.click(button(window, label))
    wait_for_job(window)
    report = window.last_report
    expected = cli(command[0], source, cli_out, *command[1:])
    assert [(f["input"], f["status"]) for f in report["files"]] == [(f["input"], f["status"]) for f in expected["files"]]
    assert any(f["status"] == "done" for f in report["files"]), report
    assert folder_files(window_out, report["log"]) == folder_files(cli_out, expected["log"])
    failed = [f for f in report["files"] if f["status"] == "failed"]
    results = results_text(window)
    assert window.messages == [] and str(window_out) in results
    assert all(os.path.basename(f["input"]) in results for f in failed)
    done = sum(f["status"] == "done" for f in report["files"])
    assert ("%d 个文件完成" % done) in status(window) and status(window).endswith(window_out.name)
    assert hashes(source) == sources


@pytest.mark.slow
def test_xls_to_xlsx_runs_from_its_button_as_on_the_command_line(open_tool, source, tmp_path):
    """The button's command (not a binding) starts the job; the workbooks hold the same values."""
    office = shutil.which("soffice")
    if office is None:
        pytest.skip("LibreOffice is not installed")
    subprocess.run([office, "--headless", "--convert-to", "xls", "--outdir", str(source), str(source / "台账.xlsx")],
                   check=True, capture_output=True, timeout=120)
    window_out, cli_out = tmp_path / "窗口输出", tmp_path / "命令行输出"
    window, mouse = open_tool(source=source, save=window_out)
    mouse.click(button(window, "xls转xlsx"))
    wait_for_job(window, timeout=120)
    expected = cli("xls2xlsx", source, cli_out)
    report = window.last_report
    assert [(f["input"], f["status"]) for f in report["files"]] == [(str(source / "台账.xls"), "done")]
    assert [f["status"] for f in expected["files"]] == ["done"]
    assert [os.path.basename(path) for path in report["outputs"]] == ["台账.xlsx"]

    def values(path):
        workbook = python_calamine.CalamineWorkbook.from_path(path)
        return {name: workbook.get_sheet_by_name(name).to_python() for name in workbook.sheet_names}
    assert values(report["outputs"][0]) == values(expected["outputs"][0])
    assert "1 个文件完成" in status(window)


def test_a_merge_of_gbk_and_utf8_files_is_written_for_excel_and_says_so(open_tool, tmp_path):
    source = tmp_path / "混合编码"
    source.mkdir()
    (source / "a.csv").write_bytes("编号,城市\n001,北京\n".encode("utf-8"))
    (source / "b.csv").write_bytes("编号,城市\n002,上海\n".encode("gbk"))
    window, mouse = open_tool(source=source)
    toggle(window, mouse, "bVarSaveInSrcPath")
    mouse.click(button(window, "列对应合并"))
    wait_for_job(window)
    report = window.last_report
    (output,) = report["outputs"]
    with open(output, "rb") as stream:
        data = stream.read()
    assert data.startswith(b"\xef\xbb\xbf") and "北京" in data.decode("utf-8-sig") and "上海" in data.decode("utf-8-sig")
    messages = {os.path.basename(f["input"]): f["message"] for f in report["files"]}
    assert "编码：检测为 gb18030，结果为 utf-8-sig" in messages["b.csv"]
    assert "编码：检测为 utf-8，结果为 utf-8-sig" in messages["a.csv"]


def test_a_folder_without_files_of_the_chosen_type_says_so_on_the_status_line(open_tool, tmp_path):
    folder = tmp_path / "只有工作簿"
    folder.mkdir()
    for name in ("一月.xlsx", "二月.xlsx"):
        workbook = xlsxwriter.Workbook(str(folder / name))
        workbook.add_worksheet().write_row(0, 0, HEADER)
        workbook.close()
    window, mouse = open_tool(source=folder, save=tmp_path / "结果")
    type_into(window, mouse, "sVarColFilter", "姓名")
    mouse.click(button(window, "提取列数据"))
    wait_for_job(window)
    assert not window.last_report["ok"]
    assert "「只有工作簿」中没有 .csv 文件；有 2 个 .xlsx 文件" in status(window)
