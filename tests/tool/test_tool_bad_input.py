"""Bad input: each gives a clear message naming the file (and the row and column where it can),
and nothing is written for that file; bad options stop before any file is touched (exit 2)."""
import os

import pytest

from tool_helpers import cli, cli_json, entry, folder_of, hashes  # noqa: F401

GOOD = "编号,名称\n001,甲\n".encode("utf-8")


def leftovers(folder, report):
    """Files in `folder` that are neither sources nor listed outputs nor the log."""
    listed = set(report["outputs"]) | {report["log"]}
    return [name for name in os.listdir(folder) if os.path.join(folder, name) not in listed
            and name not in ("bad.csv", "good.csv", "订单表1.csv", "客户表2.csv", "其他表2.csv")]


@pytest.mark.parametrize("data, args, words", [
    ("编号,名称\n001,甲\n".encode("gbk"), ["columns", "--names", "编号", "--encoding", "utf-8"],
     ["utf-8"]),
    ("编号,名称\n001,笑😀\n".encode("utf-8"), ["columns", "--names", "名称", "--out-encoding", "gbk"],
     ["第 2 行第 2 列（名称）", "gbk", "😀"]),
    (b"a,b\n1,2\n", ["columns", "--names", "a,c"], ["“c”", "1 “a”，2 “b”"]),
    (b"a,b\n1,2\n", ["columns", "--numbers", "1,5"], ["没有第 5 列", "只有 2 列"]),
    (b"a,b\n1,2\n", ["columns", "--numbers", "1-10000"], ["没有第 3、4、5", "12……（共 9,998 个）"]),
    (b"a,b\n1,2\n", ["classify", "--column", "c", "--auto"], ["“c”"]),
    (b"a,b\n1,2\n", ["header", "--names", "x,y,z"], ["有 2 列", "3 个表头名称"]),
    (b"PK\x03\x04\x14\x00\x00\x00\x08\x00" + bytes(range(256)) * 4, ["split", "--rows", "10"], ["NUL"]),
    (b'a,b\n1,"open quote\n', ["split", "--rows", "10"], ["第 2 行", "引号没有闭合"]),
    # NUL bytes beyond the first 8 KB, and beyond the reader's first 4 MiB block in a named encoding
    (b"a,b\n" + b"1,2\n" * 2500 + b"\0" * (1 << 20), ["split", "--rows", "10"],
     ["第 2502 行", "第 10004 字节处是 NUL 字节"]),
    ("编号,名称\n".encode("gbk") + b"1,2\n" * (1 << 20) + b"3,\0\n", ["columns", "--numbers", "1", "--encoding", "gbk"],
     ["第 %d 行" % ((1 << 20) + 2), "第 %d 字节处是 NUL 字节" % ((4 << 20) + 12)]),
    # a catastrophic regex, run by the core, and one left to Python's re (IGNORECASE beyond ASCII)
    (("编号,文本\n1,好\n2,%sb\n" % ("a" * 34)).encode("utf-8"),
     ["replace", "--find", "(a+)+$", "--with", "x", "--regex"], ["第 3 行第 2 列（文本）", "正则表达式对这个单元格太复杂"]),
    (("编号,文本\n1,好\n2,%sb\n" % ("é" * 34)).encode("utf-8"),
     ["replace", "--find", "(?i)(é+)+$", "--with", "x", "--regex"], ["第 3 行第 2 列（文本）", "正则表达式对这个单元格太复杂"]),
    # on auto: UTF-8 but for a cut last character, and GBK behind a UTF-8 byte order mark
    ("编号,姓名\n1,张三\n2,李四\n3,王五\n".encode("utf-8") + "赵".encode("utf-8")[:2],
     ["columns", "--names", "姓名"], ["第 5 行第 1 列", "utf-8", "已损坏或文件被截断"]),
    (b"\xef\xbb\xbf" + "编号,名称\n001,甲\n".encode("gbk"), ["columns", "--names", "编号"],
     ["第 1 行第 1 列", "字节顺序标记"]),
], ids=["undecodable", "unencodable", "missing-name", "missing-number", "many-missing-numbers",
        "missing-class-column", "header-count", "binary", "unclosed-quote", "nul-after-8-kb", "nul-after-4-mib",
        "regex-in-core", "regex-in-python", "nearly-utf8", "gbk-behind-bom"])
def test_a_bad_file_fails_alone_with_a_message_and_leaves_nothing(folder_of, data, args, words):
    source = folder_of({"bad.csv": data, "good.csv": GOOD})
    status, report = cli_json(args[0], source, *args[1:])
    assert status == 1
    bad = entry(report, "bad.csv")
    assert bad["status"] == "failed" and bad["outputs"] == []
    assert "bad.csv" in bad["message"]
    for word in words:
        assert word in bad["message"]
    assert leftovers(source, report) == []
    assert entry(report, "good.csv")["status"] in ("done", "failed")  # processed: one failure stops nothing


def test_undecodable_bytes_name_the_line_and_offset(folder_of):
    valid = "编号,名称\n001,甲\n".encode("utf-8")
    source = folder_of({"bad.csv": valid + "002,乙\n".encode("gbk")})
    status, report = cli_json("split", source, "--rows", "1", "--encoding", "utf-8")
    message = report["files"][0]["message"]
    assert "第 3 行" in message and "第 %d 字节" % (len(valid) + 4) in message, message


def test_a_missing_name_in_a_wide_file_names_the_closest_columns_and_the_count_not_all(folder_of):
    header = ["字段%d" % number for number in range(9074)]
    header[6000] = "客户名称"
    source = folder_of({"bad.csv": (",".join(header) + "\n" + ",".join("1" * 9074) + "\n").encode("utf-8")})
    result = cli("columns", source, "--names", "客户名")   # the summary a terminal shows
    assert result.returncode == 1
    status, report = cli_json("columns", source, "--names", "客户名")
    message = report["files"][0]["message"]
    assert "9,074 列" in message and "与“客户名”最接近的：6001 “客户名称”" in message
    assert "1 “字段0”" in message and "字段9073" not in message
    assert len(message) < 400 and len(result.stdout + result.stderr) < 2000


def join_folder(folder_of, tables2):
    files = {"订单表1.csv": "客户编号,金额\n001,10\n".encode("gbk")}
    files.update({name: "客户编号,名称\n001,甲\n".encode("utf-8") for name in tables2})
    return folder_of(files)


@pytest.mark.parametrize("tables2, words", [([], ["表2", "找到 0 个"]), (["客户表2.csv", "其他表2.csv"],
                                                                          ["找到 2 个", "客户表2.csv", "其他表2.csv"])])
def test_join_needs_exactly_one_table2(folder_of, tables2, words):
    source = join_folder(folder_of, tables2)
    status, report = cli_json("join", source, "--keys", "客户编号", "--keep", "both")
    assert status == 1 and report["ok"] is False and report["outputs"] == []
    for word in words:
        assert word in report["error"]
    assert leftovers(source, report) == []


def test_a_key_missing_from_table2_names_it_and_the_file(folder_of):
    source = join_folder(folder_of, ["客户表2.csv"])
    status, report = cli_json("join", source, "--keys", "金额", "--keep", "both")
    message = report["files"][0]["message"]
    assert status == 1 and "客户表2.csv" in message and "“金额”" in message
    assert report["outputs"] == [] and leftovers(source, report) == []


@pytest.mark.parametrize("args, option", [
    (["split", "{src}", "--rows", "0"], "--rows"),
    (["split", "{src}", "--rows", "ten"], "--rows"),
    (["split", "{src}", "--rows", "1.5"], "--rows"),
    (["split", "{src}"], "--rows"),
    (["replace", "{src}", "--find", "(unclosed", "--with", "x", "--regex"], "--find"),
    (["replace", "{src}", "--find", "(a)", "--with", r"\2", "--regex"], "--with"),
    (["replace", "{src}", "--find", "", "--with", ""], "--find"),
    (["columns", "{src}", "--numbers", "3-1"], "--numbers"),
    (["columns", "{src}", "--names", "a,,b"], "--names"),
    (["columns", "{src}", "--names", "a", "--encoding", "latin-1"], "--encoding"),
    (["join", "{src}", "--keys", "a", "--keep", "left"], "--keep"),
    (["delete-rows", "{src}", "--any-empty", "--value", "x"], "--value"),
    (["split", "{src}/不存在", "--rows", "1"], "SOURCE"),
    (["split", "{src}", "--rows", "1", "--out", "{src}/good.csv/sub"], "--out"),
], ids=["zero-rows", "word-rows", "fraction-rows", "no-rows", "invalid-regex", "bad-group", "nothing-to-replace",
        "backward-range", "empty-name", "unknown-encoding", "unknown-keep", "value-without-column", "no-source",
        "unwritable-out"])
def test_bad_options_exit_2_naming_the_option_before_touching_any_file(folder_of, args, option):
    source = folder_of({"good.csv": GOOD})
    before = hashes(source)
    result = cli(*[arg.format(src=source) for arg in args], "--json")
    assert result.returncode == 2
    assert result.stdout == ""
    assert option in result.stderr, result.stderr
    assert hashes(source) == before  # not even a log
