"""What the window says when a run ends: the verdict (完成 only where every file was done), the
counts the user asked about, long numbers grouped, a status line fitted to its width, and the system's
file manager opening the outputs."""
import pytest

from dataprocess.gui.summary import fitted, results_lines, summary_parts


def report(function="columns", statuses=("done",), **extra):
    files = [{"input": "/源/%d.csv" % number, "status": status, "message": "原因%d" % number if status == "failed" else "",
              "outputs": ["/出/%d.csv" % number] if status == "done" else []}
             for number, status in enumerate(statuses)]
    files[0].update(extra.pop("first", {}))
    result = {"function": function, "files": files, "outputs": [path for f in files for path in f["outputs"]],
              "log": "/出/dataprocess-log_1.txt", "rows_in": 446, "rows_out": 115, "cancelled": False}
    result.update(extra)
    return result


# id, the report, words the summary has (in order), words it must not have
SUMMARIES = [
    ("every file done", report(statuses=("done", "done")), ["列筛选完成：2 个文件完成"], ["失败"]),
    ("some failed", report(statuses=("done", "failed")), ["列筛选部分完成：1 个文件完成", "1 个失败"], []),
    ("none done", report(statuses=("failed", "failed")), ["列筛选失败：0 个文件完成", "2 个失败"], ["部分完成"]),
    ("cancelled", report(statuses=("done", "skipped"), cancelled=True), ["列筛选已取消（Esc）：", "1 个未处理"], []),
    ("done, nothing written", dict(report(), outputs=[]), ["列筛选完成：", "没有写出任何文件"], []),
    ("long numbers grouped", report(rows_in=58224880, rows_out=1234567), ["读入 58,224,880 行，写出 1,234,567 行"], []),
    ("classify: unlisted rows", report("classify", first={"unlisted": 331, "ragged": 0}),
     ["读入 446 行，写出 115 行", "331 行的值不在所填分类中"], []),
    ("replace: cells changed", report("replace", ("done", "done"), first={"replaced": 1200}),
     ["替换了 1,200 个单元格"], []),
    ("replace: none changed", report("replace", first={"replaced": 0}), ["替换了 0 个单元格"], []),
    ("join: repeated keys", report("join", first={"repeated_keys": 3}), ["3 行匹配到表2中重复的匹配值"], []),
]


@pytest.mark.parametrize("run,words,absent", [c[1:] for c in SUMMARIES], ids=[c[0] for c in SUMMARIES])
def test_the_summary_leads_with_the_verdict_and_says_the_counts(run, words, absent):
    head, parts = summary_parts({"columns": "列筛选"}.get(run["function"], "列筛选"), run)
    line = head + "，".join(parts)
    positions = [line.find(word) for word in words]
    assert -1 not in positions and positions == sorted(positions), line
    assert not any(word in line for word in absent), line
    # the results window has it whole, each failed file on a line of its own with its reason
    lines = [text for text, _ in results_lines("列筛选", run, "/出")]
    assert lines[0] == line
    failed = [f for f in run["files"] if f["status"] == "failed"]
    assert [text for text in lines if text.startswith("原因") or "csv：原因" in text] == \
        ["%s：%s" % (f["input"].split("/")[-1], f["message"]) for f in failed]


FOLDER = "/home/用户/文档/月报/2024年/十二月/结果"


@pytest.mark.parametrize("width", [200, 60, 40, 30, 18])
def test_a_fitted_line_keeps_the_verdict_and_counts_and_cuts_the_folder_in_the_middle(width):
    first = "删除行部分完成：1 个文件完成，2 个失败"
    line = fitted("删除行部分完成：", ["1 个文件完成，2 个失败", "读入 3 行，写出 2 行", "1 行的列数与表头不同"], FOLDER, len,
                  width)
    assert len(line) <= width and line.startswith(first[:width - 1]), line
    if "；输出在 " in line:
        shown = line.split("；输出在 ")[1]
        start, _, end = shown.partition("…")
        assert shown == FOLDER or (FOLDER.startswith(start) and FOLDER.endswith(end) and end), shown
        # a count is left out before the folder is cut to a few characters
        assert len(shown) >= 16 or line.startswith(first + "；")


@pytest.mark.parametrize("platform,expected", [("linux", ["xdg-open"]), ("darwin", ["open"]), ("win32", "startfile")])
def test_the_results_window_opens_folders_with_the_systems_file_manager(monkeypatch, platform, expected):
    import os
    import subprocess

    from dataprocess.gui import results

    launched = []
    monkeypatch.setattr(results.sys, "platform", platform)
    monkeypatch.setattr(subprocess, "Popen", lambda command, **options: launched.append(command))
    monkeypatch.setattr(os, "startfile", lambda path: launched.append(["startfile", path]), raising=False)
    results.open_with_system("/出/结果")
    assert launched == [[expected, "/出/结果"] if expected == "startfile" else expected + ["/出/结果"]]
