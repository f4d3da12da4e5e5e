"""Every function through the command line on the sample folder: outputs read back cell by cell
and compared with what each function promises, sources left byte for byte as they were."""
import os

import pytest

from tool_helpers import cli_json, entry, folder_of, hashes, logged_command, read_csv, sample, sample_folder, source_rows  # noqa: F401

S = sample_folder


@pytest.fixture
def run_on_sample(sample):
    """run_on_sample(function, *options) → (exit status, report); checks the sources afterwards."""
    before = hashes(sample)

    def run(*args):
        status, report = cli_json(args[0], sample, *args[1:])
        after = hashes(sample)
        assert {name: after[name] for name in before} == before, "a source file changed"
        return status, report
    return run


def output_of(report, name, index=0):
    return entry(report, name)["outputs"][index]


def cell(row, index):
    return row[index] if index < len(row) else ""


def test_columns_by_name_keeps_the_listed_columns_in_their_order_and_the_file_encoding(run_on_sample):
    status, report = run_on_sample("columns", "--names", "城市, 客户编号")  # a space after the comma, trimmed
    assert status == 1  # files without those columns fail
    for name in (S.ORDERS, S.CUSTOMERS, S.TABLE1, S.TABLE2):
        rows = source_rows(name)
        city, customer = rows[0].index("城市"), rows[0].index("客户编号")
        output = output_of(report, name)
        assert os.path.basename(output) == name[:-4] + "_列筛选.csv"
        assert read_csv(output) == [[row[city], row[customer]] for row in rows]
    with open(output_of(report, S.ORDERS), "rb") as stream:
        data = stream.read()
    assert "客户编号".encode("gbk") in data  # GBK in, GBK out
    with open(output_of(report, S.CUSTOMERS), "rb") as stream:
        assert stream.read(3) == b"\xef\xbb\xbf"
    failed = entry(report, S.STOCK)
    assert failed["status"] == "failed" and failed["outputs"] == []
    assert S.STOCK in failed["message"] and "城市" in failed["message"] and "商品编码" in failed["message"]


def test_columns_by_number_with_a_range_fills_missing_fields_of_ragged_rows(run_on_sample):
    status, report = run_on_sample("columns", "--numbers", "4,1-2")
    rows = source_rows(S.STORES)
    assert read_csv(output_of(report, S.STORES)) == [[cell(row, 3), row[0], row[1]] for row in rows]
    assert entry(report, S.STORES)["ragged"] == 3
    assert "只有 3 列" in entry(report, S.HEADER_ONLY)["message"]  # 仅表头 has no column 4
    stock = read_csv(output_of(report, S.STOCK), delimiter=";")
    assert stock == [[row[3], row[0], row[1]] for row in source_rows(S.STOCK)]


def test_split_repeats_the_header_in_zero_padded_parts_that_hold_every_row(run_on_sample):
    status, report = run_on_sample("split", "--rows", "60")
    rows = source_rows(S.ORDERS)
    parts = entry(report, S.ORDERS)["outputs"]
    assert [os.path.basename(path) for path in parts] == ["订单_GBK_拆分_%03d.csv" % n for n in (1, 2, 3, 4)]
    read = [read_csv(path) for path in parts]
    assert all(part[0] == rows[0] for part in read)
    assert [len(part) - 1 for part in read] == [60, 60, 60, 20]
    assert [row for part in read for row in part[1:]] == rows[1:]
    (staff,) = entry(report, S.STAFF)["outputs"]
    assert read_csv(staff, delimiter="\t") == source_rows(S.STAFF)  # the tab file stays tab-separated


def test_classify_auto_writes_one_file_per_value_with_its_rows_and_one_for_the_empty_value(run_on_sample):
    status, report = run_on_sample("classify", "--column", "城市", "--auto")
    rows = source_rows(S.ORDERS)
    city = rows[0].index("城市")
    outputs = {os.path.basename(path): read_csv(path) for path in entry(report, S.ORDERS)["outputs"]}
    expected = {}
    for row in rows[1:]:
        expected.setdefault("订单_GBK_%s.csv" % (row[city] or "(空值)"), [rows[0]]).append(row)
    assert outputs == expected


def test_classify_listed_values_counts_the_rows_not_written(run_on_sample):
    status, report = run_on_sample("classify", "--column", "城市", "--values", "北京，上海")  # full-width comma
    rows = source_rows(S.ORDERS)
    city = rows[0].index("城市")
    item = entry(report, S.ORDERS)
    for path, value in zip(item["outputs"], sorted(("北京", "上海"), key=[row[city] for row in rows].index)):
        assert read_csv(path) == [rows[0]] + [row for row in rows[1:] if row[city] == value]
    assert item["unlisted"] == sum(row[city] not in ("北京", "上海") for row in rows[1:])


@pytest.mark.parametrize("options, change", [
    (["--find", "已取消", "--with", "作废", "--column", "状态"],
     lambda header, row: [("作废" if value == "已取消" and header[i] == "状态" else value) for i, value in enumerate(row)]),
    (["--find", "", "--with", "无", "--column", "城市"],
     lambda header, row: [("无" if value == "" and header[i] == "城市" else value) for i, value in enumerate(row)]),
    (["--regex", "--find", r"(\d{4})-(\d{2})-(\d{2})", "--with", r"\3.\2.\g<1>"],
     lambda header, row: [__import__("re").sub(r"(\d{4})-(\d{2})-(\d{2})", r"\3.\2.\1", value) for value in row]),
], ids=["literal-in-column", "fill-empty", "regex-groups"])
def test_replace(run_on_sample, options, change):
    status, report = run_on_sample("replace", *options)
    rows = source_rows(S.ORDERS)
    expected = [rows[0]] + [change(rows[0], row) for row in rows[1:]]
    assert read_csv(output_of(report, S.ORDERS)) == expected
    changed = sum(a != b for old, new in zip(rows, expected) for a, b in zip(old, new))
    assert entry(report, S.ORDERS)["replaced"] == changed > 0


@pytest.mark.parametrize("options, deleted", [
    (["--all-empty"], lambda row: all(value == "" for value in row)),
    (["--any-empty"], lambda row: "" in row),
    (["--column", "状态", "--value", "已取消"], lambda row: row[8] == "已取消"),
], ids=["all-empty", "any-empty", "equals"])
def test_delete_rows(run_on_sample, options, deleted):
    status, report = run_on_sample("delete-rows", *options)
    rows = source_rows(S.ORDERS)
    expected = [rows[0]] + [row for row in rows[1:] if not deleted(row)]
    assert read_csv(output_of(report, S.ORDERS)) == expected
    assert entry(report, S.ORDERS)["rows_out"] == len(expected) - 1 < len(rows) - 1


CSV_INPUTS = [S.HEADER_ONLY, S.STAFF, S.CUSTOMERS, S.TABLE2, S.STOCK, S.EMPTY, S.ORDERS, S.TABLE1, S.STORES]


def test_merge_aligned_matches_columns_by_name_and_adds_the_source_file(run_on_sample):
    status, report = run_on_sample("merge", "--source-column")
    assert status == 0
    assert [os.path.basename(item["input"]) for item in report["files"]] == sorted(CSV_INPUTS, key=str.casefold)
    (output,) = report["outputs"]
    assert os.path.basename(output) == "合并结果.csv"
    merged = read_csv(output)
    header = merged[0]
    assert header[-1] == "来源文件" and len(set(header)) == len(header)
    expected = []
    for name in sorted(CSV_INPUTS, key=str.casefold):
        rows = source_rows(name) if name != S.EMPTY else []
        for row in rows[1:]:
            by_name = dict(zip(rows[0], row))
            expected.append([by_name.get(column, "") for column in header[:-1]] + [name])
    assert merged[1:] == expected


def test_merge_direct_stacks_rows_under_the_first_header(folder_of):
    source = folder_of({"a.csv": "编号,名称\n001,甲\n".encode("gbk"), "b.csv": "代码,品名\n002,乙\n".encode("gbk")})
    status, report = cli_json("merge", source, "--direct")
    assert read_csv(report["outputs"][0]) == [["编号", "名称"], ["001", "甲"], ["002", "乙"]]


@pytest.mark.parametrize("direct", [False, True])
def test_merge_counts_each_files_ragged_rows_as_its_own(folder_of, direct):
    source = folder_of({"a.csv": b"id,name\n1,x\n", "b.csv": b"id,name\n2\n3,y,z\n4\n", "c.csv": b"",
                        "d.csv": b"name,id\nw,5,6\n"})
    status, report = cli_json("merge", source, *(["--direct"] if direct else []))
    assert status == 0
    files = {os.path.basename(item["input"]): item for item in report["files"]}
    assert {name: item.get("ragged", 0) for name, item in files.items()} == {"a.csv": 0, "b.csv": 3, "c.csv": 0,
                                                                               "d.csv": 1}
    assert "列数与表头不同" not in files["a.csv"]["message"]
    assert files["b.csv"]["message"].startswith("3 行的列数与表头不同")
    assert files["d.csv"]["message"].startswith("1 行的列数与表头不同")


def test_header_inserts_names_and_keeps_the_old_first_row_as_data(run_on_sample):
    status, report = run_on_sample("header", "--names", "编码,店名,所在城市,负责人")
    rows = source_rows(S.STORES)
    assert read_csv(output_of(report, S.STORES)) == [["编码", "店名", "所在城市", "负责人"]] + rows
    message = entry(report, S.ORDERS)["message"]
    assert "有 10 列" in message and "4 个表头名称" in message


def expected_join(keep):
    left, right = source_rows(S.TABLE1), source_rows(S.TABLE2)
    matches = {}
    for row in right[1:]:
        matches.setdefault(row[0], []).append(row)
    blank1, blank2 = [""] * (len(left[0]) - 1), [""] * (len(right[0]) - 1)
    rows, used = [], set()
    for row in left[1:]:
        for match in matches.get(row[0], []):
            rows.append(row + match[1:])
            used.add(row[0])
        if row[0] not in matches and keep in ("table1", "both"):
            rows.append(row + blank2)
    if keep in ("table2", "both"):
        rows.extend([row[0]] + blank1 + row[1:] for row in right[1:] if row[0] not in used)
    return rows


@pytest.mark.parametrize("keep", ["table1", "table2", "both", "common"])
def test_join_keeps_the_key_once_tells_same_named_columns_apart_and_gives_every_pair(run_on_sample, keep):
    status, report = run_on_sample("join", "--keys", "客户编号", "--keep", keep)
    assert status == 0
    item = entry(report, S.TABLE1)
    assert [item["input"] for item in report["files"]] == [item["input"]]  # 表2 is not an input of its own
    (output,) = item["outputs"]
    assert os.path.basename(output) == "订单表1_匹配合并.csv"
    joined = read_csv(output)
    assert joined[0] == ["客户编号", "订单编号", "金额", "城市_表1", "客户名称", "城市_表2", "等级"]
    assert joined[1:] == expected_join(keep)
    if keep in ("table1", "both", "common"):
        assert item["repeated_keys"] > 0 and "表2中重复" in item["message"]


def test_join_with_time_adds_the_date_and_time_to_the_name(run_on_sample):
    status, report = run_on_sample("join", "--keys", "客户编号", "--keep", "common", "--time")
    name = os.path.basename(report["outputs"][0])
    assert name.startswith("订单表1_匹配合并_") and len(name) == len("订单表1_匹配合并_20240101_120000.csv")


@pytest.mark.parametrize("args", [
    ["columns", "--names", "客户编号"], ["split", "--rows", "7"], ["classify", "--column", "城市", "--auto"],
    ["merge"], ["join", "--keys", "客户编号", "--keep", "both"], ["delete-rows", "--all-empty"],
    ["split", "--rows", "70", "--xlsx"],
])
def test_dry_run_lists_the_outputs_and_writes_nothing(sample, args):
    before = hashes(sample)
    status, report = cli_json(args[0], sample, *args[1:], "--dry-run")
    assert hashes(sample) == before
    assert report["outputs"] and report["log"] is None and report["dry_run"] is True
    assert not any(os.path.exists(path) for path in report["outputs"])
    status_real, real = cli_json(args[0], sample, *args[1:])
    assert real["outputs"] == report["outputs"]


def test_outputs_of_earlier_runs_are_not_inputs_and_are_never_overwritten(run_on_sample, sample):
    first = run_on_sample("columns", "--names", "客户编号")[1]
    second = run_on_sample("columns", "--names", "客户编号")[1]
    processed = [item for item in second["files"] if item["status"] != "skipped"]
    assert [item["input"] for item in processed] == [item["input"] for item in first["files"]]
    # The first run's outputs are passed over, each saying so and naming the log that lists it.
    passed_over = [item for item in second["files"] if item["status"] == "skipped"]
    assert sorted(item["input"] for item in passed_over) == sorted(first["outputs"])
    assert all(os.path.basename(first["log"]) in item["message"] for item in passed_over)
    first_output, second_output = output_of(first, S.ORDERS), output_of(second, S.ORDERS)
    assert os.path.basename(second_output) == "订单_GBK_列筛选 (2).csv"
    assert read_csv(first_output) == read_csv(second_output)


def test_the_log_lists_each_input_and_the_command(run_on_sample):
    status, report = run_on_sample("split", "--rows", "100")
    log = read_csv(report["log"], delimiter="\t")
    # The table, then after an empty line the command on a line of its own, last.
    assert log[1][:2] == ["input", "status"]
    command = logged_command(report["log"])
    assert command.startswith("dataprocess split ") and "--rows 100" in command
    lines = {os.path.basename(row[0]): row for row in log[2:log.index([])]}
    assert set(lines) == set(CSV_INPUTS)
    orders = lines[S.ORDERS]
    assert orders[1:6] == ["done", "gb18030", "comma", "200", "200"]
    assert orders[7:] == ["订单_GBK_拆分_001.csv", "订单_GBK_拆分_002.csv"]
    assert lines[S.EMPTY][1] == "failed"


def test_lock_files_hidden_files_and_other_extensions_are_never_inputs(sample):
    with open(os.path.join(sample, ".隐藏.csv"), "wb") as stream:
        stream.write(b"a,b\n1,2\n")
    with open(os.path.join(sample, "大写.CSV"), "wb") as stream:
        stream.write(b"a,b\n1,2\n")
    status, report = cli_json("split", sample, "--rows", "1000", "--dry-run")
    names = {os.path.basename(item["input"]) for item in report["files"]}
    assert names == set(CSV_INPUTS) | {"大写.CSV"}


def test_the_sample_folder_holds_every_case_the_tests_rely_on():
    files = sample_folder.sample_files()
    orders = source_rows(S.ORDERS)
    with pytest.raises(UnicodeDecodeError):
        files[S.ORDERS].decode("utf-8")  # GBK, not UTF-8
    assert files[S.CUSTOMERS].startswith(b"\xef\xbb\xbf") and files[S.TABLE2].startswith(b"\xef\xbb\xbf")
    assert any(cell.startswith("0") for cell in (row[0] for row in orders[1:]))
    notes = [row[-1] for row in orders[1:]]
    assert any("\n" in note for note in notes) and any("," in note for note in notes) and any('"' in n for n in notes)
    assert b";" in files[S.STOCK].splitlines()[0] and b"\t" in files[S.STAFF].splitlines()[0]
    assert len({len(row) for row in source_rows(S.STORES)}) > 1
    assert files[S.EMPTY] == b"" and len(source_rows(S.HEADER_ONLY)) == 1
    assert S.LOCK.startswith("~$") and S.TABLE1[:-4].endswith("表1") and S.TABLE2[:-4].endswith("表2")
    assert [""] * len(orders[0]) in orders  # an all-empty row
