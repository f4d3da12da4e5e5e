"""Every function on XLSX sources, CSV results written as XLSX, the sheet's row limit, and the
xls2xlsx conversion, run as the command line and the window run them."""
import csv
import datetime
import io
import json
import os
import random
import subprocess
import sys
import threading
import zipfile

import openpyxl
import pytest

try:
    import resource
except ImportError:  # Windows
    resource = None
import xlsxwriter

import dataprocess
import dataprocess.jobs
from xlsx_files import office, office_convert, write_typed_workbook  # noqa: F401 (fixtures)
from dataprocess.formats.xlsx import read_table
from dataprocess.formats import xls

ORDERS_HEADER = ["编号", "城市", "金额", "日期", "备注"]
ORDERS = [  # as Excel shows them; 金额 are number cells, 日期 date cells, 编号 text
    ["001", "北京", "1", "2019-07-06", "首单"],
    ["002", "上海", "2.5", "2019-07-07", ""],
    ["", "", "", "", ""],
    ["003", "北京", "1", "2019-07-08", "复购"],
    ["004", "", "10", "2019-07-09", "无城市"],
]
CUSTOMERS_HEADER = ["客户编号", "姓名"]
CUSTOMERS = [["001", "张三"], ["002", "李四"], ["009", "王五"]]
PURCHASES_HEADER = ["客户编号", "商品"]
PURCHASES = [["001", "书"], ["009", "笔"], ["001", "纸"]]


def write_workbook(path, header, rows, sheet="数据", numeric=(), dates=()):
    """An XLSX file as Excel would save it: the columns `numeric` as numbers, `dates` as dates."""
    workbook = xlsxwriter.Workbook(str(path))
    date_format = workbook.add_format({"num_format": "yyyy-mm-dd"})
    workbook.add_worksheet("说明").write(0, 0, "第一张表不是数据")
    worksheet = workbook.add_worksheet(sheet)
    worksheet.write_row(0, 0, header)
    for number, row in enumerate(rows, 1):
        for column, text in enumerate(row):
            if not text:
                continue
            if column in numeric:
                worksheet.write_number(number, column, float(text))
            elif column in dates:
                worksheet.write_datetime(number, column, datetime.datetime.strptime(text, "%Y-%m-%d"), date_format)
            else:
                worksheet.write_string(number, column, text)
    workbook.close()


@pytest.fixture
def folder(tmp_path):
    """订单.xlsx, 客户表2.xlsx and 购买表1.xlsx (data on their second sheet, 数据), and an
    Excel lock file that is no input."""
    source = tmp_path / "工作簿"
    source.mkdir()
    write_workbook(source / "订单.xlsx", ORDERS_HEADER, ORDERS, numeric={2}, dates={3})
    write_workbook(source / "客户表2.xlsx", CUSTOMERS_HEADER, CUSTOMERS)
    write_workbook(source / "购买表1.xlsx", PURCHASES_HEADER, PURCHASES)
    (source / "~$订单.xlsx").write_bytes(b"\x00" * 165)
    return source


def run(function, source, **options):
    options.setdefault("type", "xlsx")
    options.setdefault("sheet_name", "数据")
    return dataprocess.run(function, str(source), **options)


def entry(report, name):
    (found,) = [item for item in report["files"] if os.path.basename(item["input"]) == name]
    return found


def rows_of(path):
    table = read_table(path)
    return [table.header] + [row for batch in table.batches() for row in batch]


def outputs(report, name):
    found = entry(report, name)
    assert found["status"] == "done", found["message"]
    return {os.path.basename(path): rows_of(path) for path in found["outputs"]}


def test_lock_files_are_no_inputs_and_the_sheet_is_chosen_by_name(folder):
    report = run("columns", folder, names="金额, 编号", out=folder / "out")
    assert {os.path.basename(item["input"]) for item in report["files"]} == {"订单.xlsx", "客户表2.xlsx", "购买表1.xlsx"}
    assert outputs(report, "订单.xlsx") == {"订单_列筛选.xlsx": [[row[2], row[0]] for row in [ORDERS_HEADER] + ORDERS]}


def test_sheet_by_number_and_a_missing_sheet_fails_that_file_naming_its_sheets(folder):
    report = run("columns", folder, sheet_name=None, sheet_number=2, numbers="1")
    assert outputs(report, "客户表2.xlsx") == {"客户表2_列筛选.xlsx": [[row[0]] for row in [CUSTOMERS_HEADER] + CUSTOMERS]}
    report = run("columns", folder, sheet_name="汇总", numbers="1")
    assert not report["ok"]
    failed = entry(report, "订单.xlsx")
    assert failed["status"] == "failed" and failed["outputs"] == []
    assert "汇总" in failed["message"] and "1 “说明”，2 “数据”" in failed["message"]


def test_an_empty_first_sheet_is_named_with_the_workbooks_sheets(tmp_path):
    source = tmp_path / "工作簿"
    source.mkdir()
    workbook = xlsxwriter.Workbook(str(source / "sheets.xlsx"))
    workbook.add_worksheet("Sheet1")
    workbook.add_worksheet("数据").write_row(0, 0, ["编号", "城市"])
    workbook.close()
    report = dataprocess.run("columns", str(source), type="xlsx", numbers="1", out=str(tmp_path / "结果"))
    assert entry(report, "sheets.xlsx")["message"] == (
        "「sheets.xlsx」的表“Sheet1”是空的：没有表头行；工作簿中的表有：1 “Sheet1”，2 “数据”，请选择有数据的表")


def test_split_gives_xlsx_parts_with_the_header(folder):
    parts = outputs(run("split", folder, rows=2), "订单.xlsx")
    assert list(parts.values()) == [
        [ORDERS_HEADER] + ORDERS[0:2], [ORDERS_HEADER] + ORDERS[2:4], [ORDERS_HEADER] + ORDERS[4:]]


def test_classify_writes_one_workbook_per_value(folder):
    classes = outputs(run("classify", folder, column="城市", auto=True), "订单.xlsx")
    by_city = {rows[1][1]: rows for rows in classes.values()}
    assert by_city["北京"] == [ORDERS_HEADER, ORDERS[0], ORDERS[3]]
    assert by_city[""] == [ORDERS_HEADER, ORDERS[2], ORDERS[4]]
    assert len(classes) == 3


def test_replace_counts_the_cells_replaced(folder):
    report = run("replace", folder, find="北京", with_="京")
    (rows,) = outputs(report, "订单.xlsx").values()
    assert rows == [ORDERS_HEADER] + [[("京" if cell == "北京" else cell) for cell in row] for row in ORDERS]
    assert "替换了 2 个单元格" in entry(report, "订单.xlsx")["message"]


def test_delete_rows_with_auto_types_compares_numbers_and_writes_number_cells(folder):
    report = run("delete-rows", folder, column="金额", value="1.0", auto_types=True)
    (name, rows), = outputs(report, "订单.xlsx").items()
    assert rows == [ORDERS_HEADER, ORDERS[1], ORDERS[2], ORDERS[4]]
    sheet = openpyxl.load_workbook(folder / name).active
    assert [cell.value for cell in sheet[2]] == ["002", "上海", 2.5, datetime.datetime(2019, 7, 7), ""]


def test_delete_all_empty_rows(folder):
    (rows,) = outputs(run("delete-rows", folder, all_empty=True), "订单.xlsx").values()
    assert rows == [ORDERS_HEADER] + [row for row in ORDERS if any(row)]


def test_merge_aligns_the_workbooks_by_header(folder):
    report = run("merge", folder, source_column=True)
    (output,) = report["outputs"]
    header = ["客户编号", "姓名", "编号", "城市", "金额", "日期", "备注", "商品", "来源文件"]
    expected = [header]
    for name, names, rows in (("客户表2.xlsx", CUSTOMERS_HEADER, CUSTOMERS), ("订单.xlsx", ORDERS_HEADER, ORDERS),
                              ("购买表1.xlsx", PURCHASES_HEADER, PURCHASES)):  # in the order of their names
        for row in rows:
            cells = dict(zip(names, row), 来源文件=name)
            expected.append([cells.get(column, "") for column in header])
    assert rows_of(output) == expected


def test_insert_header_makes_the_old_header_data(folder):
    report = run("header", folder, names="甲,乙")
    (rows,) = outputs(report, "客户表2.xlsx").values()
    assert rows == [["甲", "乙"], CUSTOMERS_HEADER] + CUSTOMERS


def test_join_matches_the_two_tables_on_text_keys(folder):
    report = run("join", folder, keys="客户编号", keep="table1")
    (rows,) = outputs(report, "购买表1.xlsx").values()
    assert rows == [["客户编号", "商品", "姓名"], ["001", "书", "张三"], ["009", "笔", "王五"], ["001", "纸", "张三"]]


# name, sources (file → sheet holding the data; None: a CSV file), function and options, the result's sheet
SHEET_NAMES = [
    ("a sheet's name", {"订单.xlsx": "一月"}, ("split", {"rows": 2}), "一月"),
    ("table 1's sheet", {"购买表1.xlsx": "购买", "客户表2.xlsx": "客户"},
     ("join", {"keys": "客户编号", "keep": "table1"}), "购买"),
    ("a merge of one sheet name", {"甲.xlsx": "数据", "乙.xlsx": "数据"}, ("merge", {}), "数据"),
    ("a merge of several", {"甲.xlsx": "一月", "乙.xlsx": "二月"}, ("merge", {}), "合并结果"),
    ("a CSV file's stem", {"明细.csv": None}, ("columns", {"numbers": "1", "type": "csv", "xlsx": True}), "明细"),
]


@pytest.mark.parametrize("sources,job,sheet", [c[1:] for c in SHEET_NAMES], ids=[c[0] for c in SHEET_NAMES])
def test_a_workbook_result_keeps_the_name_of_its_sources_sheet(tmp_path, sources, job, sheet):
    folder = tmp_path / "源"
    folder.mkdir()
    for name, data_sheet in sources.items():
        if data_sheet is None:
            (folder / name).write_bytes(csv_text([CUSTOMERS_HEADER] + CUSTOMERS).encode("gbk"))
        else:
            write_workbook(folder / name, CUSTOMERS_HEADER, CUSTOMERS, sheet=data_sheet)
    function, options = job
    if options.get("type") == "csv":
        report = dataprocess.run(function, str(folder), out=str(tmp_path / "出"), **options)
    else:   # the data is on the second sheet
        report = run(function, folder, out=tmp_path / "出", sheet_number=2, sheet_name=None, **options)
    assert report["ok"] and report["outputs"], report
    for output in report["outputs"]:
        assert openpyxl.load_workbook(output, read_only=True).sheetnames == [sheet]


@pytest.mark.parametrize("options,noted", [({}, True), ({"auto_types": True}, False),
                                           ({"type": "csv", "sheet_name": None}, False)],
                         ids=["text mode", "types recognised", "a CSV result"])
def test_a_workbook_of_text_cells_says_that_its_numbers_do_not_sum(folder, tmp_path, options, noted):
    (folder / "订单.csv").write_bytes(csv_text([ORDERS_HEADER] + ORDERS).encode("utf-8"))
    report = run("columns", folder, names="金额", out=tmp_path / "出", **options)
    message = entry(report, "订单.xlsx" if options.get("type") != "csv" else "订单.csv")["message"]
    assert ("SUM 得 0" in message and "自动识别数据类型" in message) == noted, message


def csv_text(rows):
    stream = io.StringIO()
    csv.writer(stream).writerows(rows)
    return stream.getvalue()


def test_csv_to_xlsx_to_csv_is_identical_in_text_mode(tmp_path):
    rows = [
        ["编号", "金额", "备注", "日期"],
        ["00123", "1.50", "含,逗号", "2019/7/6"],
        ["123456789012345678", "-0", '引号"内"', "2019-07-06"],
        ["0", "", "两行\n文字", " 空格 "],
        ["", "", "", ""],
        ["1e5", "=SUM(A1)", "TRUE", "&<>"],
    ]
    source = tmp_path / "来源"
    source.mkdir()
    (source / "明细.csv").write_bytes(csv_text(rows).encode("utf-8"))
    report = dataprocess.run("columns", str(source), numbers="1-4", xlsx=True, out=str(tmp_path / "结果"))
    (output,) = report["outputs"]
    assert output.endswith("明细_列筛选.xlsx")
    assert csv_text(rows_of(output)).encode("utf-8") == (source / "明细.csv").read_bytes()


@pytest.mark.slow
def test_a_result_over_the_row_limit_fails_and_writes_nothing(tmp_path):
    source = tmp_path / "大"
    source.mkdir()
    with open(source / "百万行.csv", "w", encoding="ascii", newline="") as stream:
        stream.write("n\n")
        stream.write("1\n" * 1_048_576)  # with the header, one row more than a sheet holds
    report = dataprocess.run("header", str(source), names="新表头", xlsx=True, yes=True)
    failed = entry(report, "百万行.csv")
    assert failed["status"] == "failed" and failed["outputs"] == []
    assert "1,048,576" in failed["message"] and "等量拆分" in failed["message"]
    assert sorted(name for name in os.listdir(source) if not name.startswith("dataprocess-log")) == ["百万行.csv"]


@pytest.mark.parametrize("source_type, advice", [("csv", "不勾选“保存为 xlsx”（不加 --xlsx）"),
                                                 ("xlsx", "把各个源文件另存为 CSV，再合并为 CSV")])
def test_a_merge_past_the_row_limit_blames_the_merged_result(tmp_path, monkeypatch, source_type, advice):
    from dataprocess.formats import xlsx
    monkeypatch.setattr(xlsx, "MAX_ROWS", 6)
    source = tmp_path / "月报"
    source.mkdir()
    for month in range(1, 4):  # 3 files of 2 rows each: every one fits, the merge does not
        rows = [["编号"], ["%d-1" % month], ["%d-2" % month]]
        if source_type == "csv":
            (source / ("%d月.csv" % month)).write_bytes(csv_text(rows).encode("utf-8"))
        else:
            write_workbook(source / ("%d月.xlsx" % month), rows[0], rows[1:], sheet="Sheet1")
    choice = {"xlsx": True} if source_type == "csv" else {"type": "xlsx", "sheet_name": "Sheet1"}
    report = dataprocess.run("merge", str(source), out=str(tmp_path / "结果"), **choice)
    messages = {item["message"] for item in report["files"]}
    assert len(messages) == 1 and report["outputs"] == []
    (message,) = messages
    assert message.startswith("合并结果超过 6 行") and advice in message and "分成几组分别合并" in message


@pytest.mark.parametrize("names, arguments, found", [
    (["一月.xlsx", "二月.xlsx"], ["columns", "--numbers", "1"], "；有 2 个 .xlsx 文件：请把文件类型选为 xlsx（--type xlsx）"),
    (["旧.xls"], ["columns", "--numbers", "1", "--type", "xlsx"],
     "；有 1 个 .xls 文件：这是 Excel 97–2003 工作簿，请先用“xls转xlsx”（xls2xlsx）把它们转换为 .xlsx"),
    (["新.xlsx", "明细.csv"], ["xls2xlsx"],
     "；有 1 个 .csv 文件：请把文件类型选为 csv（--type csv）；有 1 个 .xlsx 文件：它们已是 xlsx 文件，不需要转换"),
    ([], ["merge"], ""),
], ids=["xlsx for csv", "xls for xlsx", "no xls", "nothing"])
def test_a_folder_without_the_chosen_type_says_what_it_holds_and_fails(tmp_path, names, arguments, found):
    source, out = tmp_path / "源", tmp_path / "结果"
    source.mkdir()
    for name in names:
        (source / name).write_bytes(b"PK\x03\x04")
    done = subprocess.run([sys.executable, "-m", "dataprocess", arguments[0], str(source)] + arguments[1:]
                          + ["--out", str(out)], env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)),
                          capture_output=True, text=True, timeout=60)
    extension = ".xls" if arguments[0] == "xls2xlsx" else ".xlsx" if "xlsx" in arguments else ".csv"
    message = "「源」中没有 %s 文件%s" % (extension, found)
    assert done.returncode == 1 and message in done.stderr
    (log,) = [name for name in os.listdir(out) if name.startswith("dataprocess-log")]
    assert message in (out / log).read_text(encoding="utf-8-sig")


def test_xls2xlsx_converts_every_xls_of_the_folder(tmp_path, office):
    made = tmp_path / "制作"
    made.mkdir()
    source = tmp_path / "旧表"
    source.mkdir()
    original = write_typed_workbook(made / "类型.xlsx")
    os.replace(office_convert(office, original, "xls", made), source / "类型.XLS")
    # Exports that only carry the name: LibreOffice would import them as text.
    (source / "文本.xls").write_bytes("编号,名称\r\n1,甲\r\n".encode("gbk"))
    (source / "乱码.xls").write_bytes(bytes(range(256)) * 4)
    report = dataprocess.run("xls2xlsx", str(source), out=str(tmp_path / "新表"))
    done = entry(report, "类型.XLS")
    assert (done["status"], done["message"]) == ("done", xls.FORMATTING_KEPT)
    for name in ("文本.xls", "乱码.xls"):
        refused = entry(report, name)
        assert refused["status"] == "failed" and refused["outputs"] == []
        assert name in refused["message"] and "不是 Excel 97–2003 工作簿" in refused["message"]
    assert sorted(os.listdir(tmp_path / "新表")) == sorted(["类型.xlsx", os.path.basename(report["log"])])
    (output,) = done["outputs"]
    assert output == str(tmp_path / "新表" / "类型.xlsx")
    for number in (1, 2, 3):
        assert [r for b in read_table(output, sheet_number=number).batches() for r in b] == [
            r for b in read_table(original, sheet_number=number).batches() for r in b]


@pytest.mark.skipif(resource is None, reason="sets the open-file limit of a POSIX process")
def test_classify_into_many_workbooks_stays_within_the_open_file_limit(tmp_path):
    source = tmp_path / "类别"
    source.mkdir()
    rows = [["类", "值"]] + [["c%03d" % (number % 300), str(number)] for number in range(600)]
    (source / "明细.csv").write_bytes(csv_text(rows).encode("utf-8"))

    def few_open_files():
        resource.setrlimit(resource.RLIMIT_NOFILE, (64, 64))

    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    done = subprocess.run(
        [sys.executable, "-m", "dataprocess", "classify", str(source), "--column", "类", "--auto", "--xlsx",
         "--yes", "--quiet", "--out", str(tmp_path / "结果")],
        env=env, preexec_fn=few_open_files, capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    written = sorted(name for name in os.listdir(tmp_path / "结果") if name.endswith(".xlsx"))
    assert len(written) == 300
    assert rows_of(tmp_path / "结果" / "明细_c299.xlsx") == [["类", "值"], ["c299", "299"], ["c299", "599"]]


def test_auto_types_takes_a_leading_zero_for_text_in_a_join_and_in_the_workbook(tmp_path):
    # One rule in both places: "00123" is an ID (text), "0" and "0.5" are numbers.
    source = tmp_path / "源"
    source.mkdir()
    (source / "订单表1.csv").write_text("编号,商品\n00123,书\n123,笔\n0.50,纸\n007,墨\n0,尺\n", encoding="utf-8")
    (source / "客户表2.csv").write_text("编号,客户\n123,甲\n00123,乙\n.5,丙\n7,丁\n0.0,戊\n", encoding="utf-8")
    report = dataprocess.run("join", str(source), keys="编号", keep="table1", auto_types=True, xlsx=True)
    (name, rows), = outputs(report, "订单表1.csv").items()
    assert [row[1:] for row in rows[1:]] == [["书", "乙"], ["笔", "甲"], ["纸", "丙"], ["墨", ""], ["尺", "戊"]]
    sheet = openpyxl.load_workbook(source / name).active
    assert [row[0].value for row in sheet.iter_rows(min_row=2)] == ["00123", 123, 0.5, "007", 0]


def _anonymous_kib():
    """The process's resident memory other than mapped files (its inputs are), in KiB; None where unknown."""
    try:
        with open("/proc/self/status") as status:
            return next(int(line.split()[1]) for line in status if line.startswith("RssAnon:"))
    except (OSError, StopIteration):
        return None


@pytest.mark.skipif(_anonymous_kib() is None, reason="reads Linux's measure of a process's memory")
@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                    reason="AddressSanitizer keeps freed memory for a while")
def test_split_into_xlsx_parts_keeps_nothing_of_the_finished_parts(tmp_path):
    # Parts of 100 rows of 2 KB: a part kept after it is written would hold about 200 KB, so
    # 200 parts would take some 36 MB more than 20 parts do. Measured in a fresh process at
    # every progress report, the last one coming after every part is written.
    script = (
        "import sys, dataprocess, dataprocess.jobs, test_xlsx_jobs\n"
        "dataprocess.jobs.runner.PROGRESS_INTERVAL = 0\n"
        "peak = [test_xlsx_jobs._anonymous_kib()]\n"
        "report = dataprocess.run('split', sys.argv[1], out=sys.argv[2], rows=100, xlsx=True, yes=True,\n"
        "                         progress=lambda step: peak.append(test_xlsx_jobs._anonymous_kib()))\n"
        "assert report['ok'] and len(report['outputs']) == int(sys.argv[3]), report\n"
        "print(max(peak))\n")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([os.path.dirname(__file__)] + sys.path))

    def peak_kib(parts):
        source = tmp_path / ("源%d" % parts)
        source.mkdir()
        rows = [["编号", "备注"]] + [[str(number), "备" * 680] for number in range(parts * 100)]
        (source / "明细.csv").write_bytes(csv_text(rows).encode("utf-8"))
        done = subprocess.run([sys.executable, "-c", script, str(source), str(tmp_path / ("结果%d" % parts)),
                               str(parts)], env=env, capture_output=True, text=True, timeout=300)
        assert done.returncode == 0, done.stderr
        return int(done.stdout)

    assert peak_kib(200) - peak_kib(20) < 12 * 1024


@pytest.mark.parametrize("function, options", [("columns", {"numbers": "1-2"}), ("split", {"rows": 5000})])
def test_a_cancel_while_workbooks_are_written_leaves_only_the_finished_ones(tmp_path, monkeypatch, function, options):
    monkeypatch.setattr(dataprocess.jobs.runner, "PROGRESS_INTERVAL", 0)
    source = tmp_path / "源"
    source.mkdir()
    rows = [["编号", "备注"]] + [["%06d" % number, "备注%d" % number] for number in range(30000)]
    (source / "明细.csv").write_bytes(csv_text(rows).encode("utf-8"))
    out = tmp_path / "结果"
    cancel = threading.Event()

    def progress(event):
        if event.fraction >= 0.4:  # inside the rows: a part or two written, one under way
            cancel.set()

    report = dataprocess.run(function, str(source), out=str(out), xlsx=True, yes=True, progress=progress,
                             cancel=cancel, **options)
    assert report["cancelled"] and not report["ok"]
    kept = sorted(os.path.basename(path) for path in report["outputs"])
    assert sorted(name for name in os.listdir(out) if not name.startswith("dataprocess-log")) == kept
    for name in kept:
        assert zipfile.ZipFile(out / name).testzip() is None


@pytest.mark.skipif(resource is None, reason="limits the file size through setrlimit")
def test_a_workbook_past_the_file_size_limit_fails_alone_and_leaves_nothing(tmp_path):
    # The writer deflates on a thread of its own: a write that fails there (EFBIG here, as a full
    # disk would) must fail that file, with nothing of it left, and the next file go on.
    source = tmp_path / "源"
    source.mkdir()
    generator = random.Random(7)
    big = [["编号", "值"]] + [[str(number), "%030d" % generator.getrandbits(96)] for number in range(60000)]
    (source / "a大.csv").write_bytes(csv_text(big).encode("utf-8"))
    (source / "b小.csv").write_bytes(csv_text([["编号", "值"], ["001", "x"]]).encode("utf-8"))
    out = tmp_path / "结果"
    script = (
        "import json, resource, signal, sys, dataprocess\n"
        "signal.signal(signal.SIGXFSZ, signal.SIG_IGN)\n"
        "resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 20, 1 << 20))\n"
        "print(json.dumps(dataprocess.run('columns', sys.argv[1], numbers='1-2', xlsx=True, out=sys.argv[2])))\n")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    done = subprocess.run([sys.executable, "-c", script, str(source), str(out)], env=env, capture_output=True,
                          text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    report = json.loads(done.stdout)
    assert entry(report, "a大.csv")["status"] == "failed" and "文件太大" in entry(report, "a大.csv")["message"], report
    (small,) = outputs(report, "b小.csv").values()
    assert small == [["编号", "值"], ["001", "x"]]
    assert sorted(name for name in os.listdir(out) if not name.startswith("dataprocess-log")) == [
        os.path.basename(path) for path in report["outputs"]]
