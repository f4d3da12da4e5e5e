"""The encoding of CSV results: a merge or join of differently encoded files under a first one in
UTF-8 gets a BOM (Excel shows UTF-8 without one garbled); each file's message says how its
encoding was found and the result's where it differs."""
import os

import pytest

import dataprocess
from tool_helpers import entry, folder_of  # noqa: F401

GBK_ROWS = "编号,城市\n001,北京\n"
UTF8_ROWS = "编号,城市\n002,上海\n"
BOM = b"\xef\xbb\xbf"

# name, files (name → encoding, in the order read), function and options, the result's bytes begin with a BOM,
# the encoding it decodes in
MIXED = [
    ("merge, UTF-8 first", {"a.csv": "utf-8", "b.csv": "gbk"}, ("merge", {}), True, "utf-8-sig"),
    ("merge, GBK first", {"a.csv": "gbk", "b.csv": "utf-8"}, ("merge", {}), False, "gb18030"),
    ("merge, all UTF-8", {"a.csv": "utf-8", "b.csv": "utf-8"}, ("merge", {}), False, "utf-8"),
    ("direct merge, UTF-8 first", {"a.csv": "utf-8", "b.csv": "gbk"}, ("merge", {"direct": True}), True, "utf-8-sig"),
    ("merge, UTF-8 chosen", {"a.csv": "utf-8", "b.csv": "gbk"}, ("merge", {"out_encoding": "utf-8"}), False, "utf-8"),
    ("join, table 1 UTF-8", {"甲表1.csv": "utf-8", "乙表2.csv": "gbk"}, ("join", {"keys": "编号", "keep": "both"}),
     True, "utf-8-sig"),
]


@pytest.mark.parametrize("files,job,bom,encoding", [c[1:] for c in MIXED], ids=[c[0] for c in MIXED])
def test_a_result_of_differently_encoded_files_in_utf8_has_a_bom(folder_of, tmp_path, files, job, bom, encoding):
    texts = [GBK_ROWS, UTF8_ROWS]
    source = folder_of({name: texts[number].encode(code) for number, (name, code) in enumerate(files.items())})
    function, options = job
    report = dataprocess.run(function, source, out=str(tmp_path / "出"), **options)
    assert report["ok"], report
    (result,) = report["outputs"]
    with open(result, "rb") as stream:
        data = stream.read()
    assert data.startswith(BOM) == bom
    text = data.decode(encoding)
    assert "北京" in text and "上海" in text


# name, files, options, {file: what its message says about encodings (None: nothing)}
MESSAGES = [
    ("detected", {"a.csv": "gbk"}, {}, {"a.csv": "编码：检测为 gb18030"}),
    ("chosen, kept", {"a.csv": "gbk"}, {"encoding": "gbk"}, {"a.csv": None}),
    ("chosen, changed", {"a.csv": "gbk"}, {"encoding": "gbk", "out_encoding": "utf-8"},
     {"a.csv": "编码：gbk，结果为 utf-8"}),
    ("detected, changed", {"a.csv": "utf-8"}, {"out_encoding": "gb18030"},
     {"a.csv": "编码：检测为 utf-8，结果为 gb18030"}),
]


@pytest.mark.parametrize("files,options,expected", [c[1:] for c in MESSAGES], ids=[c[0] for c in MESSAGES])
def test_the_message_says_how_the_encoding_was_found_and_what_the_result_has(folder_of, tmp_path, files, options,
                                                                          expected):
    source = folder_of({name: GBK_ROWS.encode(code) for name, code in files.items()})
    report = dataprocess.run("split", source, rows=1, out=str(tmp_path / "出"), **options)
    for name, note in expected.items():
        message = entry(report, name)["message"]
        assert (note in message) if note else ("编码" not in message), message


def test_a_merges_messages_say_which_files_the_result_reencodes(folder_of, tmp_path):
    source = folder_of({"a.csv": UTF8_ROWS.encode("utf-8"), "b.csv": GBK_ROWS.encode("gbk"),
                        "c.csv": UTF8_ROWS.encode("utf-8-sig")})
    report = dataprocess.run("merge", source, out=str(tmp_path / "出"))
    messages = {os.path.basename(item["input"]): item["message"] for item in report["files"]}
    assert "编码：检测为 utf-8，结果为 utf-8-sig（带 BOM" in messages["a.csv"]
    assert "编码：检测为 gb18030，结果为 utf-8-sig（带 BOM" in messages["b.csv"]
    assert "编码：检测为 utf-8-sig" in messages["c.csv"] and "结果为" not in messages["c.csv"]


def test_a_joins_message_names_table_2s_encoding_where_it_differs(folder_of, tmp_path):
    source = folder_of({"甲表1.csv": GBK_ROWS.encode("gbk"), "乙表2.csv": UTF8_ROWS.encode("utf-8-sig")})
    report = dataprocess.run("join", source, keys="编号", keep="both", out=str(tmp_path / "出"))
    message = entry(report, "甲表1.csv")["message"]
    assert "编码：检测为 gb18030（表2 为 utf-8-sig）" in message and "结果为" not in message, message
