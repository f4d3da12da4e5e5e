"""Jobs in the real window: the event loop keeps running and shows progress while a job works on a
large file; Escape cancels it (nothing partial left, finished files kept); a second press is
refused; closing the window cancels cleanly; bad settings are shown with nothing written; failures
go to the results window, the status line fits; questions are asked on the Tk thread before anything
is written."""
import gc
import os
import re
import threading
import time
import tkinter
import weakref

import pytest

from conftest import update_until
from gui_window import (button, config_home, folder_files, open_tool, results_text, settle, status,  # noqa: F401
                        wait_for_job, write_csv)

BIG_MB = 200
SMALL = "a_小文件.csv"
BIG = "b_大文件.csv"


@pytest.fixture(scope="module")
def big_folder(tmp_path_factory):
    """A small file, then a large GBK file (the order the job works them in)."""
    folder = tmp_path_factory.mktemp("large")
    write_csv(folder / SMALL, [["编号", "名称", "地址", "金额"], ["0001", "甲", "上海", "1"]])
    block = "".join("%06d,客户%d,北京市朝阳区,%d.50\r\n" % (n, n, n) for n in range(10000)).encode("gbk")
    with open(folder / BIG, "wb") as out:
        out.write("编号,名称,地址,金额\r\n".encode("gbk"))
        for _ in range(BIG_MB * 2 ** 20 // len(block)):
            out.write(block)
    return folder


@pytest.fixture
def one_cpu():
    """The window's jobs use as many threads as the process may use CPUs: on one, the large file
    takes long enough to watch the window while it is worked."""
    if not hasattr(os, "sched_setaffinity"):
        pytest.skip("needs CPU affinity")
    allowed = os.sched_getaffinity(0)
    os.sched_setaffinity(0, {min(allowed)})
    yield
    os.sched_setaffinity(0, allowed)


def start_reencoding(window, mouse, out):
    """Sets up a job that decodes and encodes every cell of the large file, and presses its button."""
    window.sVarLblSaveFolder.set(str(out))
    window.sVarColFilter.set("名称,编号,地址")
    window.sVarNewCsvEncoding.set("utf-8")
    mouse.click(button(window, "提取列数据"))
    assert update_until(window, lambda: window.job is not None, timeout=5)


def wait_for_the_big_file(window):
    assert update_until(window, lambda: "第 2/2 个文件 %s" % BIG in status(window), timeout=30), status(window)


def names(folder):
    return sorted(os.listdir(folder))


@pytest.mark.slow
def test_escape_cancels_removing_the_partial_output_and_keeping_finished_files(one_cpu, open_tool, big_folder, tmp_path):
    out = tmp_path / "out"
    window, mouse = open_tool(source=big_folder)
    start_reencoding(window, mouse, out)
    wait_for_the_big_file(window)
    mouse.key("Escape")
    wait_for_job(window)
    report = window.last_report
    assert report["cancelled"] and [f["status"] for f in report["files"]] == ["done", "skipped"]
    assert "已取消" in status(window) and "1 个文件完成" in status(window)
    assert names(out) == sorted([os.path.basename(report["log"])] + [os.path.basename(p) for p in report["outputs"]])
    assert len(report["outputs"]) == 1 and os.path.basename(report["outputs"][0]).startswith("a_小文件")


BIG_SHEET = "大表.xlsx"


@pytest.fixture(scope="module")
def big_sheet_folder(tmp_path_factory):
    """One workbook of 1,000,000 rows."""
    from dataprocess.formats.xlsx import XlsxWriter
    folder = tmp_path_factory.mktemp("sheet")
    with XlsxWriter(folder / BIG_SHEET, ["数据"]) as writer:
        writer.write([["编号", "名称", "地址", "金额"]])
        for start in range(0, 1_000_000, 10_000):
            writer.write([["%07d" % n, "客户%d" % n, "北京市朝阳区", "%d.50" % n] for n in range(start, start + 10_000)])
    return folder


@pytest.fixture(params=[1, 2], ids=["one CPU: scanned first", "two CPUs: read in one pass"])
def cpus(request):
    if not hasattr(os, "sched_setaffinity"):
        pytest.skip("needs CPU affinity")
    allowed = os.sched_getaffinity(0)
    if len(allowed) < request.param:
        pytest.skip("needs %d CPUs" % request.param)
    os.sched_setaffinity(0, set(sorted(allowed)[:request.param]))
    yield
    os.sched_setaffinity(0, allowed)


@pytest.mark.slow
def test_escape_while_a_large_sheet_is_read_cancels_it_leaving_nothing(cpus, open_tool, big_sheet_folder, tmp_path):
    out = tmp_path / "out"
    window, mouse = open_tool(source=big_sheet_folder)
    window.sVarFilesType.set("xlsx")
    window.sVarLblSaveFolder.set(str(out))
    window.sVarColFilter.set("名称,编号")
    mouse.click(button(window, "提取列数据"))
    assert update_until(window, lambda: window.job is not None, timeout=5)
    # Pressed while the sheet's rows are read (or, on one CPU, while it is scanned for them).
    reading = re.compile(r"%s.* ([1-9]\d?)%%" % re.escape(BIG_SHEET))
    assert update_until(window, lambda: reading.search(status(window)), timeout=30), status(window)
    mouse.key("Escape")
    wait_for_job(window)
    report = window.last_report
    assert report["cancelled"] and [f["status"] for f in report["files"]] == ["skipped"]
    assert names(out) == [os.path.basename(report["log"])] and report["outputs"] == []


@pytest.mark.slow
def test_the_event_loop_keeps_running_and_shows_progress_during_a_job(one_cpu, open_tool, big_folder, tmp_path):
    window, mouse = open_tool(source=big_folder)
    ticks, shown = [], []

    def probe():
        ticks.append(time.monotonic())
        if not shown or shown[-1][1] != status(window):
            shown.append((ticks[-1], status(window)))
        window.after(20, probe)

    window.after(20, probe)
    start_reencoding(window, mouse, tmp_path / "out")
    started = time.monotonic()
    wait_for_job(window, timeout=120)
    ended = time.monotonic()
    assert ended - started > 0.5, "the job was too quick to show anything: make the file larger"
    during = [tick for tick in ticks if started <= tick <= ended]
    assert max(b - a for a, b in zip(during, during[1:])) < 0.5
    progress = [(when, text) for when, text in shown if started <= when <= ended and "%" in text]
    assert len({text for _, text in progress}) > 2
    assert max(b - a for (a, _), (b, _) in zip(progress, progress[1:])) < 1.0
    assert window.last_report["ok"]


@pytest.mark.slow
def test_a_second_press_during_a_job_is_refused_with_a_message(one_cpu, open_tool, big_folder, tmp_path):
    out = tmp_path / "out"
    window, mouse = open_tool(source=big_folder)
    start_reencoding(window, mouse, out)
    job = window.job
    mouse.click(button(window, "等量拆分"))
    assert update_until(window, lambda: "「列筛选」正在运行" in status(window)), status(window)
    assert window.job is job
    wait_for_the_big_file(window)
    mouse.key("Escape")
    wait_for_job(window)
    assert window.last_report["function"] == "columns"
    assert not any("拆分" in name for name in names(out))


@pytest.mark.slow
def test_closing_the_window_during_a_job_cancels_it_cleanly(one_cpu, open_tool, big_folder, tmp_path):
    out = tmp_path / "out"
    window, mouse = open_tool(source=big_folder)
    start_reencoding(window, mouse, out)
    wait_for_the_big_file(window)
    window.tk.call(window.protocol("WM_DELETE_WINDOW"))   # what the close box runs

    def gone():
        try:
            window.update()
            window.winfo_exists()
        except tkinter.TclError:   # the application has been destroyed
            return True
        return False

    deadline = time.monotonic() + 30
    while not gone():
        assert time.monotonic() < deadline, "the window did not close"
        time.sleep(0.01)
    assert [thread for thread in threading.enumerate() if thread is not threading.main_thread()] == []
    assert not any(".dataprocess-partial-" in name or BIG[:-4] in name for name in names(out))


@pytest.fixture
def small_folder(tmp_path):
    folder = tmp_path / "源"
    folder.mkdir()
    write_csv(folder / "一.csv", [["编号", "名称"], ["1", "甲"]])
    write_csv(folder / "二.csv", [["编号", "名称"], ["2", "乙"]], encoding="gbk")
    return folder


BAD_SETTINGS = [
    ("invalid regex", dict(bVarRegexFind=True, sVarFind="([", sVarReplace="x"), "修 改", "(["),
    ("no save folder", dict(sVarColFilter="编号", sVarLblSaveFolder=""), "提取列数据", ""),
    ("a zero row count", dict(sVarQuantity="0"), "等量拆分", "0"),
    ("nothing to replace", dict(sVarFind="", sVarReplace=""), "修 改", "都是空的：没有要替换的内容"),
]


@pytest.mark.parametrize("values,label,named", [c[1:] for c in BAD_SETTINGS], ids=[c[0] for c in BAD_SETTINGS])
def test_a_bad_setting_is_shown_in_the_status_line_and_nothing_is_written(open_tool, small_folder, tmp_path,
                                                                          values, label, named):
    out = tmp_path / "out"
    before = folder_files(small_folder)
    window, mouse = open_tool(source=small_folder, save=out)
    for name, value in values.items():
        getattr(window, name).set(value)
    shown = status(window)
    mouse.click(button(window, label))
    assert update_until(window, lambda: status(window) != shown)
    settle(window)
    assert window.job is None and named in status(window)
    assert not out.exists() and folder_files(small_folder) == before


def test_a_save_folder_found_unusable_once_the_run_began_is_shown_as_the_user_named_it(open_tool, small_folder,
                                                                                      tmp_path):
    # Its name looks like an option: the window names the setting in its words, the folder as it is.
    blocker = tmp_path / "一个文件"
    blocker.write_bytes(b"")
    out = blocker / "--out("
    window, mouse = open_tool(source=small_folder, save=out)
    window.sVarQuantity.set("5")
    mouse.click(button(window, "等量拆分"))
    wait_for_job(window)
    assert status(window).startswith("等量拆分：「保存文件夹」：无法在「%s」中写入文件" % out), status(window)


def test_failures_go_to_the_results_window_and_the_status_line_fits(open_tool, small_folder, tmp_path):
    """One file done, one failed, a deep output folder: the status line leads with the verdict and
    fits the window; the results window names the output and each failure on its own selectable
    line, and its buttons open the folder and the log (with the test's opener)."""
    write_csv(small_folder / "三.csv", [["编号", "电话"], ["3", "123"]])
    out = tmp_path.joinpath(*["很长的文件夹名称"] * 8, "结果")
    window, mouse = open_tool(source=small_folder, save=out)
    window.sVarColFilter.set("编号,电话")
    mouse.click(button(window, "提取列数据"))
    wait_for_job(window)
    report = window.last_report
    line = status(window)
    assert line.startswith("列筛选部分完成：1 个文件完成，2 个失败") and line.endswith("结果"), line
    assert window.measure(line) <= window.status_width() and "…" in line
    assert window.messages == []
    results = window.results
    settle(window)
    text = results_text(window)
    assert str(out) in text and os.path.basename(report["outputs"][0]) in text and os.path.basename(report["log"]) in text
    failures = [row for row in text.splitlines() if "电话" in row and row.startswith(("一.csv", "「一.csv」",
                                                                                     "二.csv", "「二.csv」"))]
    assert len(failures) == 2, text
    # a failure's line is selected with the mouse (a triple click), as a user copies it
    widget = results.text
    first = widget.search("二.csv", "1.0")
    x, y, _, height = widget.bbox(first)
    mouse.move_to(widget, x + 2, y + height // 2)
    mouse.xdotool("click", "--repeat", "3", "--delay", "80", "1")
    assert update_until(window, lambda: widget.tag_ranges("sel")), "nothing selected"
    assert "电话" in widget.get("sel.first", "sel.last")
    window.clipboard_clear()
    mouse.key("ctrl+c")

    def copied():
        try:
            return window.clipboard_get()
        except tkinter.TclError:   # nothing on the clipboard yet
            return ""
    assert update_until(window, lambda: "电话" in copied()), "the selection was not copied"
    mouse.click(results.open_folder)
    mouse.click(results.open_log)
    assert update_until(window, lambda: len(window.opened) == 2)
    assert window.opened == [str(out), report["log"]]
    mouse.click(results.close_button)
    assert update_until(window, lambda: not results.winfo_exists())
    assert names(out) == sorted(os.path.basename(path) for path in [report["log"]] + report["outputs"])


CLOSINGS = {
    "close button": lambda window, mouse, results: mouse.click(results.close_button),
    "Escape": lambda window, mouse, results: mouse.key("Escape"),
    # what the window manager does when its close box is clicked
    "close box": lambda window, mouse, results: results.tk.call(results.protocol("WM_DELETE_WINDOW")),
    "the next run": lambda window, mouse, results: (mouse.click(button(window, "提取列数据")), wait_for_job(window)),
}


@pytest.mark.parametrize("close", list(CLOSINGS))
def test_a_closed_results_window_frees_its_tk_variable_on_the_tk_thread(open_tool, small_folder, tmp_path, close):
    """Not left to the garbage collector, which may run on the next run's worker thread, where a
    Tk variable's finaliser fails (or waits for the Tk thread)."""
    window, mouse = open_tool(source=small_folder, save=tmp_path / "out")
    window.sVarColFilter.set("编号")
    mouse.click(button(window, "提取列数据"))
    wait_for_job(window)
    results = window.results
    settle(window)
    variable = weakref.ref(results.problem)
    gc.disable()
    try:
        CLOSINGS[close](window, mouse, results)
        assert update_until(window, lambda: not results.winfo_exists())
        assert variable() is None, "the variable waits for a garbage collection"
    finally:
        gc.enable()


def test_the_results_window_of_many_failures_stays_within_the_screen(open_tool, tmp_path):
    source = tmp_path / "源"
    source.mkdir()
    for number in range(120):
        write_csv(source / ("%03d.csv" % number), [["编号"], [str(number)]])
    window, mouse = open_tool(source=source, save=tmp_path / "out")
    window.sVarColFilter.set("电话")
    mouse.click(button(window, "提取列数据"))
    wait_for_job(window)
    assert status(window).startswith("列筛选失败：0 个文件完成，120 个失败")
    results = window.results
    settle(window)
    assert 0 <= results.winfo_rooty() and results.winfo_rooty() + results.winfo_height() <= window.winfo_screenheight()
    assert results.winfo_rootx() + results.winfo_width() <= window.winfo_screenwidth()
    assert sum("没有名为“电话”的列" in row for row in results_text(window).splitlines()) == 120
    assert results.text.yview()[1] < 1.0, "all fits without scrolling: the test shows nothing"
    results.text.yview_moveto(1.0)
    window.update()
    assert results.text.yview()[1] == 1.0
    # the next run's account replaces it; an opener that fails says why there
    def no_file_manager(path):
        raise FileNotFoundError(2, "No such file or directory", "xdg-open")

    window.open_in_file_manager = no_file_manager
    mouse.click(button(window, "提取列数据"))
    wait_for_job(window)
    assert not results.winfo_exists() and window.results.winfo_exists()
    settle(window)
    mouse.click(window.results.open_folder)
    assert update_until(window, lambda: "无法打开" in window.results.problem.get())


@pytest.mark.parametrize("answer", [False, True], ids=["no", "yes"])
def test_over_a_thousand_parts_is_asked_on_the_tk_thread_before_writing(open_tool, tmp_path, answer):
    source, out = tmp_path / "源", tmp_path / "out"
    source.mkdir()
    write_csv(source / "长.csv", [["编号"]] + [[str(n)] for n in range(1001)])
    window, mouse = open_tool(source=source, save=out)
    asked = []

    def ask(question):
        asked.append((question, threading.current_thread() is threading.main_thread(), sorted(os.listdir(out))))
        return answer

    window.ask = ask
    window.sVarQuantity.set("1")
    mouse.click(button(window, "等量拆分"))
    wait_for_job(window)
    assert len(asked) == 1 and "1000" in asked[0][0] and asked[0][1]
    # asked before anything is written, temporary files included (the run's log aside)
    assert [name for name in asked[0][2] if not name.startswith("dataprocess-log")] == []
    parts = [name for name in names(out) if name.endswith(".csv") and not name.startswith(".")]
    assert [name for name in names(out) if name.startswith(".")] == []
    assert len(parts) == (1001 if answer else 0)
    assert window.last_report["files"][0]["status"] == ("done" if answer else "failed")


# id, the window's settings, its button, the summary's head and what it says of them
ASKED_ABOUT = [
    ("classify listed values", dict(sVarColName="城市", sVarRowFilter="北京"), "数据分类", "数据分类完成：",
     "3 行的值不在所填分类中"),   # over both files
    ("replace", dict(sVarFind="北京", sVarReplace="京"), "修 改", "查找替换完成：", "替换了 3 个单元格"),
    ("join with a repeated key", dict(sVarIntersectionMerge="编号"), "合并", "匹配合并完成：",
     "1 行匹配到表2中重复的匹配值"),
]


@pytest.mark.parametrize("values,label,head,said", [c[1:] for c in ASKED_ABOUT], ids=[c[0] for c in ASKED_ABOUT])
def test_the_summary_says_what_the_user_asked_about(open_tool, tmp_path, values, label, head, said):
    source = tmp_path / "源"
    source.mkdir()
    write_csv(source / "客户表1.csv", [["编号", "城市"], ["1", "北京"], ["2", "上海"], ["3", "北京"], ["4", "广州"]])
    write_csv(source / "部门表2.csv", [["编号", "城市", "部门"], ["1", "北京", "财务"], ["1", "上海", "审计"]])
    window, mouse = open_tool(source=source, save=tmp_path / "出")
    for name, value in values.items():
        getattr(window, name).set(value)
    mouse.click(button(window, label))
    wait_for_job(window)
    assert status(window).startswith(head) and said in status(window), status(window)
    assert said in results_text(window).splitlines()[0]


def test_the_progress_of_a_long_named_file_keeps_its_percent_in_sight(open_tool, tmp_path):
    from dataprocess.jobs import Progress

    window, _ = open_tool()
    name = "2024年12月各门店销售明细导出" * 8 + ".csv"
    window.job_label = "列筛选"
    window.job = type("Running", (), {"progress": Progress(3, 14, name, 0.42, ""), "cancel": threading.Event()})()
    try:
        window._show_progress()
    finally:
        window.job = None
    line = status(window)
    assert line.startswith("列筛选：第 3/14 个文件 2024年") and line.endswith("导出.csv  42%"), line
    assert "…" in line and window.measure(line) <= window.status_width()


def test_a_job_waiting_for_its_folder_says_so_in_the_status_line(open_tool, tmp_path):
    fcntl = pytest.importorskip("fcntl")
    source, out = tmp_path / "源", tmp_path / "out"
    source.mkdir()
    out.mkdir()
    write_csv(source / SMALL, [["编号", "名称"], ["0001", "甲"]])
    holder = os.open(str(out), os.O_RDONLY)
    fcntl.flock(holder, fcntl.LOCK_EX)  # another run writing there
    try:
        window, mouse = open_tool(source=source)
        window.sVarLblSaveFolder.set(str(out))
        window.sVarColFilter.set("名称")
        mouse.click(button(window, "提取列数据"))
        assert update_until(window, lambda: "等它结束" in status(window), timeout=10), status(window)
        assert str(out) in status(window)
    finally:
        os.close(holder)
    wait_for_job(window)
    assert window.last_report["ok"], window.last_report
