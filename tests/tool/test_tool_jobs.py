"""The job runner through dataprocess.run(): output names that cannot leave the output folder,
cancelling, progress, the question before more than 1,000 outputs, and the window's variables
giving the same outputs as the command line."""
import itertools
import json
import os
import socket
import subprocess
import sys
import threading
import time

import pytest

try:
    import resource
except ImportError:  # Windows
    resource = None

import dataprocess
from dataprocess import formats
from dataprocess.jobs import Progress, files
from dataprocess.operations import python_re
from dataprocess.settings import WINDOW_HOOKS, SettingsError, command_line, options_from_window, parse_numbers, split_list
from tool_helpers import cli_json, environment, folder_of, logged_command, read_csv, sample  # noqa: F401

NASTY_VALUES = ["../逃逸", "..", ".", "a/b", "a\\b", "CON", "nul", "LPT1.txt", "x\ty", "问号?", "结尾.", "Ab", "ab",
                "", "  ", "长" * 300, "引号\"和<尖括号>"]


def classify_folder(folder_of):
    rows = ["值,编号"] + ['"%s",%03d' % (value.replace('"', '""'), n) for n, value in enumerate(NASTY_VALUES)]
    return folder_of({"类.csv": ("\n".join(rows) + "\n").encode("utf-8")})


def test_class_file_names_are_safe_distinct_and_inside_the_output_folder(folder_of, tmp_path):
    source = classify_folder(folder_of)
    out = str(tmp_path / "出")
    report = dataprocess.run("classify", source, column="值", auto=True, out=out)
    outputs = report["outputs"]
    assert report["ok"] and len(outputs) == len(NASTY_VALUES)
    assert all(os.path.dirname(path) == out for path in outputs)
    assert sorted(os.listdir(out)) == sorted([os.path.basename(p) for p in outputs] + [os.path.basename(report["log"])])
    names = [os.path.basename(path) for path in outputs]
    assert len({name.casefold() for name in names}) == len(names)
    for name in names:
        stem = name[:-4]
        assert not set('/\\:*?"<>|\t') & set(name) and not stem.endswith((".", " "))
        assert stem.split(".")[0].upper() not in files.RESERVED_STEMS and len(name.encode()) <= 255
    # Every value's row is in exactly one file, alone.
    values = sorted(read_csv(path)[1][0] for path in outputs)
    assert values == sorted(NASTY_VALUES)


def test_a_long_source_name_is_shortened_before_the_value(folder_of):
    values = ["华东区第%d分公司" % number for number in range(1, 4)] + ["值" * 100]
    rows = ["城市,编号"] + ["%s,%d" % (value, number) for number, value in enumerate(values)]
    source = folder_of({"长" * 80 + ".csv": ("\n".join(rows) + "\n").encode("utf-8")})
    report = dataprocess.run("classify", source, column="城市", auto=True)
    names = [os.path.basename(path) for path in report["outputs"]]
    assert report["ok"] and all(len(name.encode()) <= 255 for name in names)
    # Each short value whole, after as much of the source's name as there is room for.
    assert names[:3] == ["长" * 52 + "_" + value + ".csv" for value in values[:3]]
    assert names[3] == "长" * 20 + "_" + "值" * 39 + ".csv"


def test_colliding_names_are_numbered_in_linear_time(tmp_path, monkeypatch):
    (tmp_path / "类_x (3).csv").write_bytes(b"")
    folder = files.Folder(str(tmp_path), (), dry_run=True)
    tried = []
    numbered = files.numbered
    monkeypatch.setattr(files, "numbered", lambda name, number: tried.append(number) or numbered(name, number))
    placed = [os.path.basename(folder.place(None, "类_x.csv")) for _ in range(3000)]
    assert placed[:4] == ["类_x.csv", "类_x (2).csv", "类_x (4).csv", "类_x (5).csv"]
    assert len(set(placed)) == 3000 and len(tried) < 2 * 3000


@pytest.mark.skipif(not os.path.exists("/proc/self/io") or resource is None,
                    reason="counts a Linux process's write calls")
@pytest.mark.parametrize("raisable", [False, True])
def test_values_taking_turns_seldom_reopen_their_files(tmp_path, raisable):
    # 300 values in turns over 30,000 rows with room for 128 open files: writing each row through
    # a file reopened for it takes a write call per row. The soft limit is raised where it can be.
    body = "".join("c%03d,%d\n" % (number % 300, number) for number in range(30000))
    (tmp_path / "源").mkdir()
    (tmp_path / "源" / "明细.csv").write_text("类,值\n" + body, encoding="utf-8")
    hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    if raisable and hard != resource.RLIM_INFINITY and hard <= 128:
        pytest.skip("the hard limit on open files is too low")
    script = (
        "import resource, sys, dataprocess\n"
        "def writes():\n"
        "    with open('/proc/self/io') as io:\n"
        "        return next(int(line.split()[1]) for line in io if line.startswith('syscw'))\n"
        "before = writes()\n"
        "report = dataprocess.run('classify', sys.argv[1], out=sys.argv[2], column='类', auto=True, yes=True)\n"
        "assert report['ok'] and len(report['outputs']) == 300, report\n"
        "print(writes() - before, resource.getrlimit(resource.RLIMIT_NOFILE)[0])\n")
    limits = (128, hard if raisable else 128)
    done = subprocess.run([sys.executable, "-c", script, str(tmp_path / "源"), str(tmp_path / "出")],
                          env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)), capture_output=True,
                          text=True, timeout=300, preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, limits))
    assert done.returncode == 0, done.stderr
    writes, soft = map(int, done.stdout.split())
    assert writes < 3000 and soft == limits[1]
    assert read_csv(str(tmp_path / "出" / "明细_c299.csv"))[1:] == [["c299", str(number)]
                                                                  for number in range(299, 30000, 300)]


SWAP_SCRIPT = """
import json, os, sys, time
import dataprocess, dataprocess.jobs
from dataprocess import formats
source, out, victim, kind, xlsx = sys.argv[1:]
dataprocess.jobs.runner.PROGRESS_INTERVAL = 0
opening = formats.open_sink

def slow_first_open(path, settings, *args, first=[True], **options):  # so that the core reports progress soon after
    if first:
        first.clear()
        time.sleep(0.15)
    return opening(path, settings, *args, **options)

def swap(event, done=[]):  # another user, in a shared output folder, replaces the partial files
    partial = [name for name in os.listdir(out) if ".dataprocess-partial-" in name]
    if done or event.message or not partial:
        return
    done.append(True)
    for name in partial:
        if kind == "link":
            os.symlink(victim, os.path.join(out, name + ".new"))
        else:
            with open(os.path.join(out, name + ".new"), "wb") as stream:
                stream.write(b"theirs")
        os.replace(os.path.join(out, name + ".new"), os.path.join(out, name))

formats.open_sink = slow_first_open
report = dataprocess.run("classify", source, out=out, column="类", auto=True, yes=True, xlsx=xlsx == "xlsx",
                         progress=swap)
print(json.dumps(report))
"""


@pytest.mark.skipif(resource is None or not hasattr(os, "symlink"), reason="POSIX open-file limits and links")
@pytest.mark.parametrize("kind", ["link", "file"])
@pytest.mark.parametrize("xlsx", ["csv", "xlsx"])
def test_partial_files_replaced_during_the_run_fail_it_and_nothing_is_written_through_them(tmp_path, kind, xlsx):
    # 300 values in turns with room for 128 open files: most outputs are closed and opened again.
    body = "".join("c%03d,%d\n" % (number % 300, number) for number in range(30000))
    (tmp_path / "源").mkdir()
    (tmp_path / "源" / "明细.csv").write_text("类,值\n" + body, encoding="utf-8")
    out, victim = tmp_path / "共用", tmp_path / "别人的.csv"
    out.mkdir()
    victim.write_bytes(b"victim\n")
    done = subprocess.run([sys.executable, "-c", SWAP_SCRIPT, str(tmp_path / "源"), str(out), str(victim), kind, xlsx],
                          env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)), capture_output=True,
                          text=True, timeout=300,
                          preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (128, 128)))
    assert done.returncode == 0, done.stderr
    report = json.loads(done.stdout)
    (entry,) = report["files"]
    assert entry["status"] == "failed" and "被其他程序或用户替换" in entry["message"], entry
    assert victim.read_bytes() == b"victim\n"
    assert os.listdir(out) == [os.path.basename(report["log"])]


def test_an_existing_file_is_never_overwritten(folder_of):
    source = folder_of({"a.csv": b"x\n1\n", "a_列筛选.csv": b"mine\n"})
    report = dataprocess.run("columns", source, names="x")
    assert os.path.basename(report["outputs"][0]) == "a_列筛选 (2).csv"
    with open(os.path.join(source, "a_列筛选.csv"), "rb") as stream:
        assert stream.read() == b"mine\n"


def test_without_hard_links_outputs_still_never_replace_a_file(folder_of, monkeypatch):
    def no_links(source, target):
        raise PermissionError(1, "Operation not permitted")  # what FAT drives and some shares answer

    monkeypatch.setattr(os, "link", no_links)
    source = folder_of({"a.csv": b"x,y\n1,2\n", "a_列筛选.csv": b"mine\n"})
    report = dataprocess.run("columns", source, names="y")
    assert [os.path.basename(path) for path in report["outputs"]] == ["a_列筛选 (2).csv"]
    assert read_csv(report["outputs"][0]) == [["y"], ["2"]]
    with open(os.path.join(source, "a_列筛选.csv"), "rb") as stream:
        assert stream.read() == b"mine\n"
    assert sorted(os.listdir(source)) == sorted(["a.csv", "a_列筛选.csv", "a_列筛选 (2).csv",
                                                 os.path.basename(report["log"])])


def big_folder(folder_of, files_count=3, rows=3000):
    body = "".join("%06d,客户%d,%d\n" % (n, n, n % 7) for n in range(rows))
    return folder_of({"f%d.csv" % k: ("编号,名称,类\n" + body).encode("gbk") for k in range(1, files_count + 1)})


def test_cancel_keeps_finished_files_removes_partial_ones_and_skips_the_rest(folder_of):
    source = big_folder(folder_of)
    cancel = threading.Event()
    events = []

    def progress(event):
        events.append(event)
        if event.index == 2:  # the core's next progress call, inside file 2, stops the run
            cancel.set()

    report = dataprocess.run("split", source, rows=100, progress=progress, cancel=cancel)
    assert report["cancelled"] and not report["ok"]
    assert [item["status"] for item in report["files"]] == ["done", "skipped", "skipped"]
    kept = report["files"][0]["outputs"]
    assert len(kept) == 30 and all(os.path.exists(path) for path in kept)
    left = sorted(os.listdir(source))
    assert left == sorted(["f1.csv", "f2.csv", "f3.csv", os.path.basename(report["log"])]
                          + [os.path.basename(path) for path in kept])


def test_cancel_stops_a_regex_that_python_would_run_for_hours(folder_of, monkeypatch):
    """A pattern the core's engine leaves to Python's re (IGNORECASE with a letter beyond ASCII),
    catastrophic on the cell: cancel, set from another thread, ends the run at once."""
    monkeypatch.setattr(python_re, "CELL_SECONDS", 600.0)  # only the cancel may end it
    source = folder_of({"a.csv": ("编号,名称\n1,%sb\n" % ("é" * 40)).encode("utf-8")})
    cancel, set_at = threading.Event(), []

    def cancel_now():
        set_at.append(time.monotonic())
        cancel.set()

    timer = threading.Timer(0.5, cancel_now)
    timer.start()
    try:
        report = dataprocess.run("replace", source, find="(?i)(é+)+$", with_="x", regex=True, cancel=cancel)
    finally:
        timer.cancel()
    assert set_at and time.monotonic() - set_at[0] < 2.0
    assert report["cancelled"] and [entry["status"] for entry in report["files"]] == ["skipped"], report
    assert sorted(os.listdir(source)) == sorted(["a.csv", os.path.basename(report["log"])])


def test_progress_names_each_file_and_ends_each_at_one(folder_of):
    source = big_folder(folder_of, files_count=2, rows=50)
    events = []
    dataprocess.run("columns", source, numbers="2", progress=events.append)
    assert all(isinstance(event, Progress) and 0.0 <= event.fraction <= 1.0 for event in events)
    assert {(event.index, event.count, event.name) for event in events} == {(1, 2, "f1.csv"), (2, 2, "f2.csv")}
    assert [event.fraction for event in events if event.index == 2][-1] == 1.0


@pytest.mark.parametrize("function, names, options", [
    ("merge", ["f1.csv", "f2.csv", "f3.csv"], {}),
    ("join", ["客户表2.csv", "订单表1.csv"], {"keys": "编号", "keep": "table1"}),  # table 2 is read first
])
def test_progress_of_several_inputs_names_the_one_being_read(folder_of, monkeypatch, function, names, options):
    body = "".join("%06d,客户%d,%d\n" % (n, n, n % 7) for n in range(3000))
    source = folder_of({name: ("编号,名称,类\n" + body).encode("gbk") for name in names})
    open_sink = formats.open_sink

    def slow_open_sink(*args, **options):  # a slow drive: the core's first report comes soon after
        time.sleep(0.15)
        return open_sink(*args, **options)

    monkeypatch.setattr(formats, "open_sink", slow_open_sink)
    seen = []

    def progress(event):
        seen.append(event.name)
        time.sleep(0.12)  # so the core reports again 1,024 records later

    assert dataprocess.run(function, source, progress=progress, **options)["ok"]
    assert [name for name, _ in itertools.groupby(seen)] == names


@pytest.mark.parametrize("function, options, first, last", [
    ("split", {"rows": 1}, "f1_拆分_0001.csv", "f1_拆分_1001.csv"),
    ("classify", {"column": "编号", "auto": True}, "f1_000000.csv", "f1_001000.csv"),
])
@pytest.mark.parametrize("answer, yes, parts", [(False, False, 0), (None, False, 0), (True, False, 1001),
                                                (None, True, 1001)])
def test_more_than_1000_outputs_needs_a_yes_asked_before_anything_is_written(
        folder_of, function, options, first, last, answer, yes, parts):
    source = big_folder(folder_of, files_count=1, rows=1001)
    questions = []

    def confirm(question):
        questions.append((question, sorted(os.listdir(source))))
        return answer

    report = dataprocess.run(function, source, yes=yes, confirm=None if answer is None else confirm, **options)
    (item,) = report["files"]
    assert len(item["outputs"]) == parts
    assert len(os.listdir(source)) == 2 + parts  # the source, the log and the outputs: no partial file
    if parts:
        assert sorted(os.path.basename(path) for path in item["outputs"])[::1000] == [first, last]
    else:
        assert item["status"] == "failed" and "--yes" in item["message"]
    assert [listing for _, listing in questions] == ([] if yes or answer is None else [["f1.csv"]])


@pytest.mark.parametrize("function, options", [("split", {"rows": 1}), ("classify", {"column": "编号", "auto": True})])
@pytest.mark.parametrize("xlsx", [False, True])
def test_the_count_before_the_question_hands_no_row_to_python(folder_of, monkeypatch, function, options, xlsx):
    # The count runs at the core's speed: rows given to Python (as the sinks' lists of cells)
    # cost it several times the pass itself.
    source = big_folder(folder_of, files_count=1, rows=1001)
    handed = []
    monkeypatch.setattr(formats.DiscardingSink, "write", lambda sink, rows: handed.extend(rows))
    report = dataprocess.run(function, source, xlsx=xlsx, confirm=lambda question: False, **options)
    assert "--yes" in report["files"][0]["message"]
    assert handed == []


@pytest.mark.parametrize("function, options", [("split", {"rows": 1000}), ("classify", {"column": "类", "auto": True}),
                                               ("classify", {"column": "编号", "values": ["000001"] * 1001})])
def test_no_question_where_the_limit_cannot_be_reached(folder_of, function, options):
    source = big_folder(folder_of, files_count=1, rows=1001)
    report = dataprocess.run(function, source, confirm=lambda question: pytest.fail(question), **options)
    assert report["ok"]


WINDOW_DEFAULTS = {
    "sVarFilesType": "csv", "bVarShtNum": False, "sVarShtNumOrName": "", "bVarSaveInSrcPath": False,
    "bVarSaveAsXlsx": False, "bVarAutoDataType": False, "sVarSrcCsvEncoding": "源字符编码",
    "sVarNewCsvEncoding": "新字符编码", "sVarSrcCsvSep": "源分列符", "sVarNewCsvSep": "新分列符",
    "sVarColFilter": "", "bVarUseColNum": False, "sVarQuantity": "1", "sVarColName": "", "sVarRowFilter": "",
    "bVarAutoRowFilter": False, "bVarRegexFind": False, "sVarFind": "", "sVarReplace": "", "bVarSpecifyCol": False,
    "sVarSpecifyCol": "", "sVarRemoveRowsType": "全空值行", "sVarSpecificValueCol": "", "sVarSpecificValue": "",
    "bVarAddSrcCol": False, "sVarInsertHead": "", "sVarRetainData": "保留表1所有数据", "sVarIntersectionMerge": "",
    "bVarSaveWithTime": False,
}


@pytest.mark.parametrize("hook, variables, command", [
    ("on_btnColFilter_click", {"sVarColFilter": "城市，客户编号", "sVarNewCsvEncoding": "utf-8-sig",
                               "sVarNewCsvSep": "制表符tab"},
     ["columns", "--names", "城市,客户编号", "--out-encoding", "utf-8-sig", "--out-sep", "tab"]),
    ("on_btnQuantity_click", {"sVarQuantity": "70"}, ["split", "--rows", "70"]),
    ("on_btnRowFilter_click", {"sVarColName": "城市", "bVarAutoRowFilter": True}, ["classify", "--column", "城市", "--auto"]),
    ("on_btnFindReplace_click", {"sVarFind": r"^(\d{3})", "sVarReplace": r"[\1]", "bVarRegexFind": True,
                                 "bVarSpecifyCol": True, "sVarSpecifyCol": "订单编号"},
     ["replace", "--find", r"^(\d{3})", "--with", r"[\1]", "--regex", "--column", "订单编号"]),
    ("on_btnRemoveRows_click", {"sVarRemoveRowsType": "该列(表头):", "sVarSpecificValueCol": "状态",
                                "sVarSpecificValue": "已取消"}, ["delete-rows", "--column", "状态", "--value", "已取消"]),
    ("on_btnMergeText_click", {"bVarAddSrcCol": True}, ["merge", "--direct", "--source-column"]),
    ("on_btnInsertHead_click", {"sVarInsertHead": "甲,乙,丙,丁"}, ["header", "--names", "甲,乙,丙,丁"]),
    ("on_btnIntersectionMerge_click", {"sVarIntersectionMerge": "客户编号", "sVarRetainData": "保留两表共有数据"},
     ["join", "--keys", "客户编号", "--keep", "common"]),
], ids=["columns", "split", "classify", "replace", "delete", "merge-direct", "header", "join"])
def test_the_window_and_the_command_line_write_the_same_bytes(sample, tmp_path, hook, variables, command):
    window_out, cli_out = str(tmp_path / "窗口"), str(tmp_path / "命令行")
    for folder in (window_out, cli_out):
        os.mkdir(folder)
    values = dict(WINDOW_DEFAULTS, sVarLblSrcFolder=sample, sVarLblSaveFolder=window_out, **variables)
    report = dataprocess.run(WINDOW_HOOKS[hook], **options_from_window(hook, values))
    status, cli_report = cli_json(command[0], sample, *command[1:], "--out", cli_out)
    assert [os.path.basename(path) for path in report["outputs"]] == \
           [os.path.basename(path) for path in cli_report["outputs"]]
    assert report["outputs"]
    for window_path, cli_path in zip(report["outputs"], cli_report["outputs"]):
        with open(window_path, "rb") as one, open(cli_path, "rb") as other:
            assert one.read() == other.read()


@pytest.mark.parametrize("hook, variables, variable, label", [
    ("on_btnColFilter_click", {"sVarColFilter": "3-1", "bVarUseColNum": True}, "sVarColFilter", "表头名称或列号"),
    ("on_btnQuantity_click", {"sVarQuantity": "0"}, "sVarQuantity", "行数"),
    ("on_btnQuantity_click", {"sVarSrcCsvEncoding": "latin-1"}, "sVarSrcCsvEncoding", "源字符编码"),
    ("on_btnQuantity_click", {"sVarNewCsvSep": "空白字符"}, "sVarNewCsvSep", "新分列符"),
    ("on_btnRowFilter_click", {"sVarColName": "城市"}, "sVarRowFilter", "分类名称"),
    ("on_btnFindReplace_click", {"sVarFind": "(", "bVarRegexFind": True}, "sVarFind", "查找"),
    ("on_btnRemoveRows_click", {"sVarRemoveRowsType": "该列(表头):"}, "sVarSpecificValueCol", "该列(表头)"),
    ("on_btnIntersectionMerge_click", {"sVarIntersectionMerge": "客户编号", "sVarRetainData": ""}, "sVarRetainData",
     "保留数据"),
    ("on_btnQuantity_click", {"sVarFilesType": "xlsx", "bVarShtNum": True, "sVarShtNumOrName": "第一"},
     "sVarShtNumOrName", "第N张表"),
], ids=["numbers-backwards", "zero-rows", "encoding", "whitespace-out", "no-values", "regex", "no-column", "keep",
        "sheet-number"])
def test_a_bad_window_value_names_its_variable_and_label(sample, hook, variables, variable, label):
    values = dict(WINDOW_DEFAULTS, sVarLblSrcFolder=sample, bVarSaveInSrcPath=True, **variables)
    with pytest.raises(SettingsError) as error:
        options_from_window(hook, values)
    assert error.value.option == variable
    # The window's words, not the command line's: the label the user sees, no option or function name.
    message = str(error.value)
    assert "「%s」" % label in message and "--" not in message
    assert not any(word in message for word in ("split", "classify", "delete-rows", "join", "columns"))


@pytest.mark.parametrize("find", ["--out(", "SOURCE(", "--find{0}("])
def test_the_window_shows_the_users_own_text_untouched(sample, find):
    # The window names the option in its words, while a typed text that looks like an option stays as typed.
    values = dict(WINDOW_DEFAULTS, sVarLblSrcFolder=sample, bVarSaveInSrcPath=True, sVarFind=find, bVarRegexFind=True)
    with pytest.raises(SettingsError) as error:
        options_from_window("on_btnFindReplace_click", values)
    assert str(error.value).startswith("「查找」：正则表达式“%s”写法有误" % find), str(error.value)


@pytest.mark.parametrize("function, options, words", [
    ("split", {"rows": "0"}, ["--rows：", "“0”", "不小于 1 的整数"]),
    ("columns", {"numbers": "3-1"}, ["--numbers：", "“3-1”", "从小到大"]),
    ("replace", {"find": "(", "with_": "x", "regex": True}, ["--find：", "正则表达式“(”"]),
    ("split", {"rows": "5", "encoding": "latin-1"}, ["--encoding：", "“latin-1”", "gbk"]),
])
def test_a_bad_option_is_named_as_the_command_line_spells_it(sample, function, options, words):
    with pytest.raises(SettingsError) as error:
        dataprocess.run(function, sample, **options)
    for word in words:
        assert word in str(error.value)


def test_the_window_needs_a_save_folder_unless_saving_beside_the_sources(sample):
    values = dict(WINDOW_DEFAULTS, sVarLblSrcFolder=sample, sVarLblSaveFolder="", sVarQuantity="5")
    with pytest.raises(SettingsError) as error:
        options_from_window("on_btnQuantity_click", values)
    assert error.value.option == "sVarLblSaveFolder"
    values["bVarSaveInSrcPath"] = True
    assert "out" not in options_from_window("on_btnQuantity_click", values)


@pytest.mark.parametrize("text, items", [("A,B", ("A", "B")), (" 姓名 ，城市,  ", None), ("单个", ("单个",)),
                                          (["a, b", "c"], ("a, b", "c")), ("甲，乙", ("甲", "乙"))])
def test_lists_split_on_either_comma_and_are_trimmed(text, items):
    if items is None:
        with pytest.raises(SettingsError):
            split_list("names", text)
    else:
        assert split_list("names", text) == items


def test_column_numbers_expand_ranges():
    assert parse_numbers("1, 3-5，7") == (1, 3, 4, 5, 7)


@pytest.mark.parametrize("options", [
    {"find": "-", "with_": "/", "column": "下单日期"},
    # quotes, a tab and a line break: the log shows the command as the shell takes it
    {"find": r"(\d{4})-(\d{2})", "with_": '"\\2"\'\\1\'', "regex": True, "column": "下单日期"},
    {"find": "-", "with_": '\t"\n', "column": "下单日期"},
])
def test_the_logged_command_pasted_into_a_shell_runs_the_same_job(sample, tmp_path, options):
    first = dataprocess.run("replace", sample, **options)
    command = logged_command(first["log"])
    assert command == command_line("replace", sample, options)
    shell = 'dataprocess() { "$PYTHON" -m dataprocess "$@"; }\n' + command + " --json"
    pasted = subprocess.run(["sh", "-c", shell], capture_output=True, text=True, timeout=120, cwd=str(tmp_path),
                            env=dict(environment(), PYTHON=sys.executable))
    second = json.loads(pasted.stdout)
    # The first run's log still marks its outputs, which the pasted run passes over.
    assert sorted(item["input"] for item in second["files"] if item["status"] == "skipped") == sorted(first["outputs"])
    assert len(second["outputs"]) == len(first["outputs"]) > 0
    for one, other in zip(first["outputs"], second["outputs"]):
        with open(one, "rb") as a, open(other, "rb") as b:
            assert a.read() == b.read()


@pytest.fixture
def odd_entries(folder_of, tmp_path):
    """A folder with one real file and, named *.csv, everything else a name can be."""
    source = folder_of({"好.csv": b"a\n1\n"})
    os.mkfifo(os.path.join(source, "管道.csv"))
    os.mkdir(os.path.join(source, "文件夹.csv"))
    os.symlink("不存在.csv", os.path.join(source, "断链.csv"))
    os.symlink("循环.csv", os.path.join(source, "循环.csv"))
    unix_socket = socket.socket(socket.AF_UNIX)
    unix_socket.bind(os.path.join(source, "套接字.csv"))
    yield source
    unix_socket.close()


def test_whatever_is_not_a_file_is_reported_and_logged_as_skipped_with_its_reason(odd_entries):
    status, report = cli_json("columns", odd_entries, "--names", "a")
    reasons = {os.path.basename(item["input"]): item["message"] for item in report["files"] if item["status"] == "skipped"}
    assert reasons == {"管道.csv": "「管道.csv」是管道（FIFO），不是普通文件", "文件夹.csv": "「文件夹.csv」是文件夹，不是文件",
                       "断链.csv": "「断链.csv」是指向不存在的文件的链接", "循环.csv": "「循环.csv」是循环的链接",
                       "套接字.csv": "「套接字.csv」是套接字，不是普通文件"}
    assert status == 0 and [item["status"] for item in report["files"] if item["status"] != "skipped"] == ["done"]
    log = read_csv(report["log"], delimiter="\t")
    assert {os.path.basename(row[0]): (row[1], row[6]) for row in log[2:log.index([])]} == dict(
        {name: ("skipped", reason) for name, reason in reasons.items()}, **{"好.csv": ("done", "编码：检测为 utf-8")})


def test_a_file_replaced_by_a_fifo_after_the_listing_fails_alone_without_waiting(folder_of, monkeypatch):
    source = folder_of({"甲.csv": b"a\n1\n", "乙.csv": b"a\n2\n"})
    list_inputs = files.list_inputs

    def listed_then_replaced(*args):
        inputs = list_inputs(*args)
        os.unlink(inputs[0])
        os.mkfifo(inputs[0])  # opening it for reading would wait for a writer for ever
        return inputs
    monkeypatch.setattr(files, "list_inputs", listed_then_replaced)
    reports = []
    worker = threading.Thread(target=lambda: reports.append(dataprocess.run("columns", source, names="a")), daemon=True)
    worker.start()
    worker.join(30)
    if worker.is_alive():  # let it go before failing
        os.close(os.open(os.path.join(source, "乙.csv"), os.O_WRONLY))
        pytest.fail("the run waits on a FIFO")
    (report,) = reports
    assert [(os.path.basename(item["input"]), item["status"]) for item in report["files"]] == [
        ("乙.csv", "failed"), ("甲.csv", "done")]
    assert report["files"][0]["message"] == "「乙.csv」是管道（FIFO），不是普通文件"


def test_a_run_waiting_for_the_folder_says_so_through_progress(folder_of):
    fcntl = pytest.importorskip("fcntl")
    source = folder_of({"甲.csv": b"a\n1\n"})
    holder = os.open(source, os.O_RDONLY)
    fcntl.flock(holder, fcntl.LOCK_EX)
    events = []
    worker = threading.Thread(target=lambda: dataprocess.run("columns", source, names="a", progress=events.append))
    worker.start()
    deadline = time.monotonic() + 30
    while not events and time.monotonic() < deadline:
        time.sleep(0.01)
    os.close(holder)
    worker.join(60)
    assert events and events[0].index == 0 and source in events[0].message and "等它结束" in events[0].message
    assert [event.index for event in events[1:]] and all(event.index == 1 for event in events[1:])


def test_an_older_log_with_its_command_row_still_marks_its_outputs(folder_of):
    # The form logs had before the command moved to their end: a quoted command row at the top.
    older = ('\ufeffdataprocess\treplace\tstarted 2024-06-01 09:30:00\r\n'
             'command\t"dataprocess replace /data --find a --with ""\\1"" --regex"\r\n'
             'input\tstatus\tencoding\tseparator\trows_in\trows_out\tmessage\toutputs...\r\n'
             '/data/甲.csv\tdone\tutf-8\tcomma\t1\t1\t替换了 0 个单元格\t甲_查找替换.csv\r\n')
    source = folder_of({"甲.csv": b"a\n1\n", "甲_查找替换.csv": b"a\n1\n",
                        "dataprocess-log_20240601_093000_replace.txt": older.encode("utf-8")})
    status, report = cli_json("columns", source, "--names", "a")
    assert [(os.path.basename(item["input"]), item["status"]) for item in report["files"]] == [
        ("甲_查找替换.csv", "skipped"), ("甲.csv", "done")]


@pytest.mark.parametrize("kind", ["csv", "xlsx"])
def test_a_file_changed_between_two_runs_in_one_process_is_read_anew(tmp_path, kind):
    # Same name, same inode, same size; only the contents and the time of change differ. Both
    # times are long past, so that a file the first run found valid could be remembered as such.
    source, out = tmp_path / "源", tmp_path / "结果"
    source.mkdir()
    path = source / ("表.%s" % kind)

    def write(value: str, when: int) -> None:
        if kind == "csv":
            with open(path, "r+b" if path.exists() else "wb") as stream:  # in place: the inode stays
                stream.write(("编号,值\n1,%s\n" % value).encode("gbk"))
        else:
            import xlsxwriter
            book = xlsxwriter.Workbook(str(path))
            sheet = book.add_worksheet()
            sheet.write_row(0, 0, ["编号", "值"])
            sheet.write_row(1, 0, ["1", value])
            book.close()
        os.utime(path, ns=(when * 10 ** 9, when * 10 ** 9))

    write("甲乙", 1_600_000_000)
    first = dataprocess.run("columns", str(source), out=str(out / "1"), type=kind, names="值")
    write("丙丁", 1_600_000_100)
    second = dataprocess.run("columns", str(source), out=str(out / "2"), type=kind, names="值")
    assert first["ok"] and second["ok"]
    if kind == "csv":
        shown = [open(report["outputs"][0], encoding="gbk").read() for report in (first, second)]
    else:
        from dataprocess.formats.xlsx import read_table
        shown = [list(read_table(report["outputs"][0]).batches()) for report in (first, second)]
    assert "甲乙" in str(shown[0]) and "丙丁" in str(shown[1]) and "甲乙" not in str(shown[1])


def test_a_csv_file_given_bad_bytes_between_two_runs_in_one_process_is_checked_anew(tmp_path):
    source = tmp_path / "源"
    source.mkdir()
    path = source / "表.csv"
    path.write_bytes("编号,值\n1,甲乙\n".encode("gbk"))
    os.utime(path, ns=(1_600_000_000 * 10 ** 9,) * 2)
    assert dataprocess.run("columns", str(source), out=str(tmp_path / "1"), encoding="gbk", names="值")["ok"]
    with open(path, "r+b") as stream:  # the same size, in place: a byte that no GBK text holds
        stream.seek(len("编号,值\n1,".encode("gbk")))
        stream.write(b"\xff\xff")
    os.utime(path, ns=(1_600_000_100 * 10 ** 9,) * 2)
    report = dataprocess.run("columns", str(source), out=str(tmp_path / "2"), encoding="gbk", names="值")
    assert report["files"][0]["status"] == "failed", report
