"""The window's guide: the Markdown subset it is written in, read into blocks, and rendered in the
real window (使用必读) with no markup left, headings as headings and tables aligned."""
import pytest

from conftest import update_until
from gui_window import config_home, open_tool, widget_with  # noqa: F401
from dataprocess.gui.guide import Block, join_lines, parse

# name, Markdown, the blocks it reads as
CASES = [
    ("headings", "# 使用必读\n\n## 设置（窗口上方）\n",
     [Block("heading", [("使用必读", "")], level=1), Block("heading", [("设置（窗口上方）", "")], level=2)]),
    ("a paragraph over lines", "这个工具一次处理\n一整个文件夹里的 CSV 或\nXLSX 文件。\n",
     [Block("paragraph", [("这个工具一次处理一整个文件夹里的 CSV 或 XLSX 文件。", "")])]),
    ("bold and code", "点击**源文件夹框**，`~$报表.xlsx` 不算\n",
     [Block("paragraph", [("点击", ""), ("源文件夹框", "bold"), ("，", ""), ("~$报表.xlsx", "code"), (" 不算", "")])]),
    ("items continue on indented lines", "- **甲**：第一项\n  接着写\n- 第二项\n\n段落\n",
     [Block("item", [("甲", "bold"), ("：第一项接着写", "")], marker="•"), Block("item", [("第二项", "")], marker="•"),
      Block("paragraph", [("段落", "")])]),
    ("numbered items", "1. 选择\n2. 按按钮\n",
     [Block("item", [("选择", "")], marker="1."), Block("item", [("按按钮", "")], marker="2.")]),
    ("a table without its rule", "| 功能 | 结果 |\n|---|---|\n| 列筛选 | `名称_列筛选.csv` |\n之后的段落\n",
     [Block("table", [], rows=[[[("功能", "")], [("结果", "")]], [[("列筛选", "")], [("名称_列筛选.csv", "code")]]]),
      Block("paragraph", [("之后的段落", "")])]),
]


@pytest.mark.parametrize("markdown,blocks", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_the_guides_markdown_reads_as_blocks(markdown, blocks):
    assert parse(markdown) == blocks


def test_a_line_break_is_a_space_beside_latin_words_only():
    assert join_lines(["read the", "guide", "然后", "选择", "csv", "文件：", "xlsx（", "或"]) == \
        "read the guide 然后选择 csv 文件：xlsx（或"


WINDOW_WORDS = ["源文件夹框", "保存文件夹框", "源路径保存", "第N张表", "保存为xlsx文件", "自动识别数据类型", "源字符编码",
                "新字符编码", "源分列符", "新分列符", "提取列数据", "等量拆分", "数据分类", "修 改", "删除", "列对应合并",
                "直接合并", "插入表头", "名称带时间", "xls转xlsx"]


def test_the_guide_shows_no_markup_and_aligns_its_table(open_tool):
    window, mouse = open_tool()
    mouse.click(widget_with(window, text="使用必读"))
    assert update_until(window, lambda: window.guide is not None and window.guide.winfo_viewable())
    text = window.guide.text
    shown = text.get("1.0", "end")
    for markup in ("**", "`", "|", "---", "# "):
        assert markup not in shown, markup
    # every setting and button of the window is explained
    assert [word for word in WINDOW_WORDS if word not in shown] == []
    assert text.get("1.0", "1.end") == "使用必读" and "h1" in text.tag_names("1.0")
    heading = text.search("设置（窗口上方）", "1.0")
    assert "h2" in text.tag_names(heading)
    bold = text.search("源文件夹框", "1.0")
    assert "bold" in text.tag_names(bold)
    # the table's columns start at one x in every row, the second after the widest first cell
    first = text.tag_ranges("table1")[0]
    lines = range(int(str(first).split(".")[0]), int(str(text.tag_ranges("table1")[-1]).split(".")[0]))
    starts = []
    for line in lines:
        cells = text.get("%d.0" % line, "%d.end" % line).split("\t")
        assert len(cells) == 3, cells
        text.see("%d.0" % line)
        window.update()
        offsets = [0, len(cells[0]) + 1, len(cells[0]) + len(cells[1]) + 2]
        starts.append([text.bbox("%d.%d" % (line, offset))[0] for offset in offsets])
        ends = [text.bbox("%d.%d" % (line, offset - 2)) for offset in offsets[1:]]
        assert all(end[0] + end[2] < start for end, start in zip(ends, starts[-1][1:])), "cells overlap"
    assert len(starts) == 9 and all(row == starts[0] for row in starts), starts
