"""Each verb of the core on small files, the awkward cases of real exports included."""
import csv
import io
import re

import pytest

from dataprocess import _core

from core_runs import CollectingSink, csv_input, run_to_files, run_to_sink, write

# 订单: a GBK export with a quoted comma, a quoted line break, an empty cell and a ragged row.
ORDERS = (
    "编号,城市,金额,备注\r\n"
    "001,北京,1.50,\"含,逗号\"\r\n"
    "002,上海,2,\r\n"
    "003,北京,1.5,\"两\r\n行\"\r\n"
    "004,,3\r\n"
)


@pytest.fixture
def orders(tmp_path):
    return write(tmp_path, "orders.csv", ORDERS.encode("gbk"))


READING_CASES = [
    ("quoted line breaks", b'a,b\n"x\r\ny","z\n"\n', ",", [["a", "b"], ["x\r\ny", "z\n"]]),
    ("BOM and CRLF", b"\xef\xbb\xbfa,b\r\n1,2\r\n", ",", [["a", "b"], ["1", "2"]]),
    ("last line without a break", b"a,b\n1,2", ",", [["a", "b"], ["1", "2"]]),
    ("blank lines are no records", b"\n\na,b\r\n\r\n1,2\n\n", ",", [["a", "b"], ["1", "2"]]),
    ("ragged rows", b"a,b,c\n1\n1,2,3,4\n", ",", [["a", "b", "c"], ["1"], ["1", "2", "3", "4"]]),
    ("empty fields", b"a,b\n,\n\"\",x\n", ",", [["a", "b"], ["", ""], ["", "x"]]),
    ("doubled quotes and text after a closing quote", b'a\n"say ""hi"""\n"ab"c\nx"y\n', ",",
     [["a"], ['say "hi"'], ["abc"], ['x"y']]),
    ("lone CR ends a record", b"a,b\r1,2\r", ",", [["a", "b"], ["1", "2"]]),
    ("whitespace runs", b"  a \t b\t\tc  \n1 \"x y\"   3\n   \n\t2\t\"\"\t4\n", "whitespace",
     [["a", "b", "c"], ["1", "x y", "3"], ["2", "", "4"]]),
    ("single space", b"a b\n1  2\n", " ", [["a", "b"], ["1", "", "2"]]),
    ("pipe inside GBK characters", bytes([0x81, 0x7C]) + b"|x\n" + bytes([0x81, 0x7C, 0x81, 0x7C]) + b"|\n", "|",
     [[bytes([0x81, 0x7C]).decode("gbk"), "x"], [bytes([0x81, 0x7C] * 2).decode("gbk"), ""]]),
]


@pytest.mark.parametrize("data, separator, rows", [c[1:] for c in READING_CASES], ids=[c[0] for c in READING_CASES])
def test_reading(tmp_path, data, separator, rows):
    encoding = "gbk" if separator == "|" else "auto"
    _, sinks = run_to_sink([csv_input(write(tmp_path, "in.csv", data), encoding, separator)])
    assert sinks[None] == rows


def test_a_cell_longer_than_a_block(tmp_path):
    big = "中" * (3 << 20)   # 9 MB of text in one quoted cell, beyond the 4 MiB block
    data = ('a,b\n1,"%s\n"\n2,x\n' % big).encode("utf-8")
    path = write(tmp_path, "in.csv", data)
    _, sinks = run_to_sink([csv_input(path)])
    assert sinks[None] == [["a", "b"], ["1", big + "\n"], ["2", "x"]]
    _, files = run_to_files(tmp_path, [csv_input(path)])
    assert files[None] == data


def test_copy_re_encodes_and_re_separates(tmp_path, orders):
    _, files = run_to_files(tmp_path, [csv_input(orders)], encoding="utf-8-sig", separator=";")
    assert files[None] == b"\xef\xbb\xbf" + ORDERS.replace(",", ";").replace(';"含;逗号"', ';含,逗号').encode("utf-8")


@pytest.mark.parametrize("source, target, separator, data, expected", [
    # the encoding alone changes: each record converts whole, its quoting kept
    ("gbk", "utf-8", ",", '名,"值"\r\n"甲,乙","x""y"\r\n', '名,"值"\r\n"甲,乙","x""y"\r\n'),
    ("utf-8", "gb18030", ";", '名;"值"\n"😀";1\n', '名;"值"\n"😀";1\n'),
    # a GB output with the pipe: a character holding the pipe's byte gets quotes
    ("utf-8", "gbk", "|", "a|b\n%s|x\n" % bytes([0x81, 0x7C]).decode("gbk"),
     'a|b\n"%s"|x\n' % bytes([0x81, 0x7C]).decode("gbk")),
])
def test_re_encoding_only(tmp_path, source, target, separator, data, expected):
    path = write(tmp_path, "in.csv", data.encode(source))
    _, files = run_to_files(tmp_path, [csv_input(path, source, separator)], encoding=target)
    assert files[None] == expected.encode(target)


def test_whitespace_input_is_written_with_tabs(tmp_path):
    path = write(tmp_path, "in.txt", b"a  b\n 1\t\t\"x y\" \n")
    _, files = run_to_files(tmp_path, [csv_input(path, "utf-8", "whitespace")])
    assert files[None] == b"a\tb\n1\tx y\n"


def test_output_quotes_only_where_needed(tmp_path):
    path = write(tmp_path, "in.csv", b'a,b,c\n"x;y","p q",""\n')
    _, files = run_to_files(tmp_path, [csv_input(path)], separator=";")
    assert files[None] == b'a;b;c\n"x;y";p q;\n'
    _, files = run_to_files(tmp_path, [csv_input(path)], separator=" ")
    assert files[None] == b'a b c\nx;y "p q" \n'


def test_select_copies_chosen_fields_as_written(tmp_path, orders):
    result, files = run_to_files(tmp_path, [csv_input(orders)], "select", columns=[3, 0, 9])
    expected = '备注,编号,\r\n"含,逗号",001,\r\n,002,\r\n"两\r\n行",003,\r\n,004,\r\n'
    assert files[None] == expected.encode("gbk")
    assert (result["rows_in"], result["rows_out"], result["ragged"]) == (4, 4, 1)


@pytest.mark.parametrize("encoding, separator, expected", [
    # The records as wide as the header copied as written; the short one filled out.
    ("gbk", ",", '编号,城市,金额,备注\r\n001,北京,1.50,"含,逗号"\r\n002,上海,2,\r\n003,北京,1.5,"两\r\n行"\r\n004,,3,\r\n'),
    ("utf-8", ";", '编号;城市;金额;备注\r\n001;北京;1.50;含,逗号\r\n002;上海;2;\r\n003;北京;1.5;"两\r\n行"\r\n004;;3;\r\n'),
])
def test_select_of_every_column_in_its_place_writes_each_record_whole(tmp_path, orders, encoding, separator, expected):
    result, files = run_to_files(tmp_path, [csv_input(orders)], "select", columns=[0, 1, 2, 3], encoding=encoding,
                                 separator=separator)
    assert files[None] == expected.encode(encoding)
    assert (result["rows_in"], result["rows_out"], result["ragged"]) == (4, 4, 1)


def test_split_repeats_the_header_in_numbered_parts(tmp_path, orders):
    result, files = run_to_files(tmp_path, [csv_input(orders)], "split", rows=3)
    header, *records = ORDERS.encode("gbk").split(b"\r\n0")
    assert list(files) == [1, 2]
    assert files[1] == ORDERS.encode("gbk")[: -len("004,,3\r\n")]
    assert files[2] == header + b"\r\n0" + records[-1]
    assert result["outputs"] == [[1, 3], [2, 1]]


def test_split_of_a_header_only_file_gives_one_part(tmp_path):
    result, files = run_to_files(tmp_path, [csv_input(write(tmp_path, "in.csv", b"a,b\n"))], "split", rows=2)
    assert files == {1: b"a,b\n"} and result["outputs"] == [[1, 0]]


@pytest.mark.parametrize("values, numeric, expected, unlisted", [
    (None, False, {"北京": ["001", "003"], "上海": ["002"], "": ["004"]}, 0),
    (["北京", "广州"], False, {"北京": ["001", "003"]}, 2),
    ([""], False, {"": ["004"]}, 3),
])
def test_classify(orders, values, numeric, expected, unlisted):
    result, sinks = run_to_sink([csv_input(orders)], "classify", column=1, values=values, numeric=numeric)
    assert {key: [row[0] for row in rows[1:]] for key, rows in sinks.items()} == expected
    assert all(rows[0] == ["编号", "城市", "金额", "备注"] for rows in sinks.values())
    assert result["unlisted"] == unlisted
    assert [key for key, _ in result["outputs"]] == list(expected)


def test_classify_numeric_puts_equal_numbers_together(orders):
    result, sinks = run_to_sink([csv_input(orders)], "classify", column=2, values=None, numeric=True)
    assert {key: [row[0] for row in rows[1:]] for key, rows in sinks.items()} == {
        "1.50": ["001", "003"], "2": ["002"], "3": ["004"]}


@pytest.mark.parametrize("params, cells, replaced", [
    ({"find": "北京", "replacement": "京", "regex": False}, {(1, 1): "京", (3, 1): "京"}, 2),
    ({"find": "北", "replacement": "x", "regex": False}, {}, 0),   # whole cells only
    ({"find": "", "replacement": "空", "regex": False}, {(2, 3): "空", (4, 1): "空"}, 2),
    ({"find": "", "replacement": "空", "regex": False, "column": 3}, {(2, 3): "空"}, 1),
    ({"find": r"(\d)\.(\d+)", "replacement": r"\2.\1", "regex": True}, {(1, 2): "50.1", (3, 2): "5.1"}, 2),
    ({"find": "京|海", "replacement": "-", "regex": True, "column": 1}, {(1, 1): "北-", (2, 1): "上-", (3, 1): "北-"}, 3),
    # a lookbehind, which the core's engine may leave to Python's re: the result is the same
    ({"find": r"(?<=北)京", "replacement": "JING", "regex": True}, {(1, 1): "北JING", (3, 1): "北JING"}, 2),
    # a replacement that gives the same text changes no cell, and none is counted
    ({"find": "北京", "replacement": "北京", "regex": False}, {}, 0),
    ({"find": "", "replacement": "", "regex": False}, {}, 0),
    ({"find": r"(京|海)", "replacement": r"\1", "regex": True}, {}, 0),
    ({"find": r"(?<=北)(京)", "replacement": r"\g<1>", "regex": True}, {}, 0),
    ({"find": "京|海", "replacement": "海", "regex": True, "column": 1}, {(1, 1): "北海", (3, 1): "北海"}, 2),  # 上海 stays
])
def test_replace(orders, params, cells, replaced):
    if params["regex"]:
        params = dict(params, pattern=re.compile(params["find"]))
    result, sinks = run_to_sink([csv_input(orders)], "replace", **params)
    original = run_to_sink([csv_input(orders)])[1][None]
    expected = [list(row) for row in original]
    for (r, c), text in cells.items():
        expected[r][c] = text
    assert sinks[None] == expected
    assert result["replaced"] == replaced


def test_replace_keeps_unchanged_records_and_fields_as_written(tmp_path):
    data = '名,b,c\r\n"x","1","y"\r\n"z",1,2\r\n'.encode("gb18030")
    path = write(tmp_path, "in.csv", data)
    result, files = run_to_files(tmp_path, [csv_input(path)], "replace", find="1", replacement="一", regex=False)
    assert files[None] == '名,b,c\r\n"x",一,"y"\r\n"z",一,2\r\n'.encode("gb18030")
    assert result["replaced"] == 2


def test_regex_on_gbk_cells_with_the_python_fallback_and_the_engine_agreeing(tmp_path):
    cells = ["13812345678", "电话13812345678号", "无", ""]
    data = ("电话\n" + "\n".join('"%s"' % c for c in cells) + "\n").encode("gbk")
    path = write(tmp_path, "in.csv", data)
    pattern = r"(1\d{2})\d{4}(\d{4})"
    result, sinks = run_to_sink([csv_input(path)], "replace", find=pattern, replacement=r"\1****\2", regex=True,
                                pattern=re.compile(pattern))
    assert [row[0] for row in sinks[None][1:]] == [re.sub(pattern, r"\1****\2", c) for c in cells]
    assert result["replaced"] == 2


@pytest.mark.parametrize("params, kept", [
    ({"mode": "all_empty"}, ["1", "2", "3"]),
    ({"mode": "any_empty"}, ["1"]),
    ({"mode": "equals", "column": 1, "value": "x"}, ["2", "3", "", "", ""]),
    ({"mode": "equals", "column": 1, "value": "5"}, ["1", "2", "3", "", "", ""]),
    ({"mode": "equals", "column": 1, "value": "5", "numeric": True}, ["1", "3", "", "", ""]),
    ({"mode": "equals", "column": 1, "value": ""}, ["1", "2"]),
])
def test_delete(tmp_path, params, kept):
    path = write(tmp_path, "in.csv", b'n,v,w\n1,x,y\n2,5.0,\n3\n,,\n"",""\n,"",\n')
    result, sinks = run_to_sink([csv_input(path)], "delete", **params)
    assert [row[0] for row in sinks[None][1:]] == kept
    assert result["rows_out"] == len(kept) and result["rows_in"] == 6


def test_merge_aligned_with_a_source_column(tmp_path):
    one = write(tmp_path, "one.csv", "编号,姓名\n1,张\n".encode("gbk"))
    two = write(tmp_path, "two.csv", "姓名;电话;编号\n李;139;2\n王\n".encode("utf-8"))
    result, files = run_to_files(
        tmp_path, [csv_input(one), csv_input(two)], "merge", aligned=True, header=["编号", "姓名", "电话"],
        mapping=[[0, 1], [1, 2, 0]], source_column="来源", sources=["one.csv", "two.csv"])
    assert files[None].decode("gbk") == "编号,姓名,电话,来源\n1,张,,one.csv\n2,李,139,two.csv\n,王,,two.csv\n"
    assert (result["rows_in"], result["rows_out"], result["ragged"]) == (3, 3, 1)


@pytest.mark.parametrize("source_column", [None, "来源"])
@pytest.mark.parametrize("mapping", [
    [[0, 1, 2], [0, 1, 2]],           # the merged order: records copied whole
    [[0, 1, 2], [2, 0, 1]],           # reordered: runs of adjacent fields
    [[0, 1, 2], [0, 2, 3, -1]],       # a column skipped, one left empty, one dropped
])
def test_merge_aligned_written_as_spans_reads_back_as_the_cells(tmp_path, mapping, source_column):
    """Records with every field are copied in runs as written; short and long ones are rebuilt:
    either way the file holds the cells the sink gets."""
    one = write(tmp_path, "one.csv", 'a,b,c\n"x,1","q""",z\n短\n1,2,3,4\n'.encode("utf-8"))
    two = write(tmp_path, "two.csv", 'a,b,c,d\n"多\n行",,"e,",f\n2,3\n,,,\n'.encode("utf-8"))
    plan = dict(aligned=True, header=["a", "b", "c", "d"], mapping=mapping, source_column=source_column,
                sources=["one.csv", "two.csv"])
    inputs = [csv_input(one), csv_input(two)]
    _, sinks = run_to_sink(inputs, "merge", **plan)
    _, files = run_to_files(tmp_path, inputs, "merge", **plan)
    assert list(csv.reader(io.StringIO(files[None].decode("utf-8"), newline=""))) == sinks[None]
    assert len(sinks[None]) == 7


def test_merge_direct_keeps_the_first_header_and_records_as_written(tmp_path):
    one = write(tmp_path, "one.csv", b'a,b\r\n"1",2\r\n')
    two = write(tmp_path, "two.csv", b"x,y\n3,4\n5")
    _, files = run_to_files(tmp_path, [csv_input(one), csv_input(two)], "merge", aligned=False)
    assert files[None] == b'a,b\r\n"1",2\r\n3,4\r\n5\r\n'   # every line ends as the first file's
    _, files = run_to_files(tmp_path, [csv_input(one), csv_input(two)], "merge", aligned=False,
                            source_column="src", sources=["one", "t,wo"])
    assert files[None] == b'a,b,src\r\n"1",2,one\r\n3,4,"t,wo"\r\n5,"t,wo"\r\n'


def test_merge_direct_takes_the_header_of_the_first_file_that_has_one(tmp_path):
    empty = write(tmp_path, "empty.csv", b"")
    one = write(tmp_path, "one.csv", b"a,b\n1,2\n")
    result, files = run_to_files(tmp_path, [csv_input(empty), csv_input(one), csv_input(one)], "merge", aligned=False)
    assert files[None] == b"a,b\n1,2\n1,2\n" and result["rows_out"] == 2


def test_header_writes_names_then_every_record(tmp_path):
    path = write(tmp_path, "in.csv", "1,2\n3,4".encode("gbk"))
    result, files = run_to_files(tmp_path, [csv_input(path, "gbk", ",")], "header", names=["甲", "乙"])
    assert files[None] == "甲,乙\n1,2\n3,4\n".encode("gbk")
    assert result["rows_in"] == 2 and result["rows_out"] == 2


# Verbs that write rebuilt or new lines beside records copied whole.
LINE_END_PLANS = {
    "copy": {}, "select": {"columns": [1, 0]}, "split": {"rows": 2},
    "classify": {"column": 0, "values": None, "numeric": False}, "header": {"names": ["甲", "乙"]},
    "replace": {"find": "1", "replacement": "一", "regex": False},
    "delete": {"mode": "equals", "column": 0, "value": "b"},
}


@pytest.mark.parametrize("verb", sorted(LINE_END_PLANS))
@pytest.mark.parametrize("ends", [["\r"] * 4, ["\r\n"] * 4, ["\n"] * 4, ["\r\n", "\n", "\r", "\n"],
                                  ["\r", "\n", "\r\n", ""]],
                         ids=["cr", "crlf", "lf", "mixed-from-crlf", "mixed-from-cr-last-without"])
def test_every_line_of_an_output_ends_as_the_first_record_of_its_source(tmp_path, verb, ends):
    lines = ["名,值", "a,1", "b,2", "a,3"]
    data = "".join(line + end for line, end in zip(lines, ends)).encode("utf-8")
    _, files = run_to_files(tmp_path, [csv_input(write(tmp_path, "in.csv", data), "utf-8", ",")], verb,
                            **LINE_END_PLANS[verb])
    for written in files.values():
        text = written.decode("utf-8")
        found = re.findall(r"\r\n|\r|\n", text)
        assert found == [ends[0]] * len(found) and text.endswith(ends[0]), (verb, text)
    if verb == "copy":
        assert files[None] == "".join(line + ends[0] for line in lines).encode("utf-8")


JOIN_LEFT = "客户编号,金额\n1,10\n2,20\n3,30\n1,11\n"
JOIN_RIGHT = "客户编号,姓名\n1,张\n1,章\n2,李\n4,赵\n"
LAYOUT = dict(keys=[[0, 0]], header=["客户编号", "金额", "姓名"], layout=[[0, 0], [1, None], [None, 1]])


@pytest.mark.parametrize("how, rows, repeated", [
    ("inner", [["1", "10", "张"], ["1", "10", "章"], ["2", "20", "李"], ["1", "11", "张"], ["1", "11", "章"]], 2),
    ("left", [["1", "10", "张"], ["1", "10", "章"], ["2", "20", "李"], ["3", "30", ""], ["1", "11", "张"],
              ["1", "11", "章"]], 2),
    ("right", [["1", "10", "张"], ["1", "10", "章"], ["2", "20", "李"], ["1", "11", "张"], ["1", "11", "章"],
               ["4", "", "赵"]], 2),
    ("outer", [["1", "10", "张"], ["1", "10", "章"], ["2", "20", "李"], ["3", "30", ""], ["1", "11", "张"],
               ["1", "11", "章"], ["4", "", "赵"]], 2),
])
def test_join(tmp_path, how, rows, repeated):
    left = write(tmp_path, "表1.csv", JOIN_LEFT.encode("gbk"))
    right = write(tmp_path, "表2.csv", JOIN_RIGHT.encode("utf-8"))   # keys compare across encodings
    result, sinks = run_to_sink([csv_input(left), csv_input(right)], "join", how=how, **LAYOUT)
    assert sinks[None] == [LAYOUT["header"]] + rows
    assert result["repeated_keys"] == repeated and result["rows_out"] == len(rows)


@pytest.mark.parametrize("how", ["left", "right", "outer", "inner"])
@pytest.mark.parametrize("table2_encoding", ["utf-8", "gb18030"])
@pytest.mark.parametrize("layout", [
    [[0, None], [1, 0], [2, None], [3, None], [None, 1], [None, 2]],
    [[None, 2], [0, None], [1, 0], [None, 1], [2, None], [3, None]],   # table 2's runs apart, reordered
])
def test_join_written_as_spans_reads_back_as_the_cells(tmp_path, how, table2_encoding, layout):
    """Runs of a record's fields are copied as written; ragged records and other encodings
    are rebuilt field by field: either way the file holds the cells the sink gets."""
    left = write(tmp_path, "表1.csv", 'a,k,b,c\n"x,1",1,"q""",z\n短,2\n3,3,,\n'.encode("utf-8"))
    right = write(tmp_path, "表2.csv", 'k,d,e\n1,"d,1",e1\n3,d3\n4,"多\n行","e""4"\n'.encode(table2_encoding))
    names = ["a", "k", "b", "c"], ["k", "d", "e"]
    plan = dict(keys=[[1, 0]], how=how, layout=layout,
                header=[names[0][i1] if i1 is not None else names[1][i2] for i1, i2 in layout])
    _, sinks = run_to_sink([csv_input(left), csv_input(right)], "join", **plan)
    _, files = run_to_files(tmp_path, [csv_input(left), csv_input(right)], "join", **plan)
    assert list(csv.reader(io.StringIO(files[None].decode("utf-8"), newline=""))) == sinks[None]


@pytest.mark.parametrize("size", [10, 65_500, 65_536, 70_000])
def test_join_holds_table_2_records_of_any_size(tmp_path, size):
    """Table 2's records are held with small field positions while they fit in 64 KiB, and wider
    ones past it: a record on either side of that size, quoted fields included, comes out whole."""
    long_text = ("中" * (size // 3))[:size]
    table2 = [["k", "d", "e"], ["1", long_text, 'a"b'], ["2", "x", "y,z"], ["3", long_text + "\n", long_text]]
    text = io.StringIO()
    csv.writer(text, lineterminator="\n").writerows(table2)
    left = write(tmp_path, "表1.csv", "k,v\n1,一\n2,二\n3,三\n4,四\n".encode("utf-8"))
    right = write(tmp_path, "表2.csv", text.getvalue().encode("utf-8"))
    plan = dict(how="left", keys=[[0, 0]], header=["k", "v", "d", "e"], layout=[[0, 0], [1, None], [None, 1], [None, 2]])
    _, sinks = run_to_sink([csv_input(left), csv_input(right)], "join", **plan)
    _, files = run_to_files(tmp_path, [csv_input(left), csv_input(right)], "join", **plan)
    expected = [plan["header"]] + [[k, v] + row[1:] for (k, v), row in zip([["1", "一"], ["2", "二"], ["3", "三"]], table2[1:])]
    assert sinks[None] == expected + [["4", "四", "", ""]]
    assert list(csv.reader(io.StringIO(files[None].decode("utf-8"), newline=""))) == sinks[None]


@pytest.mark.parametrize("numeric, matched", [
    (False, ["", "", "", "", "", "十九", ""]),
    (True, ["张", "", "张", "负", "零", "十九", ""]),
])
def test_join_numeric_keys(tmp_path, numeric, matched):
    # Numbers compare exactly: IDs that one double would hold alike stay apart; a leading zero
    # (02) marks an ID, which stays text.
    left = write(tmp_path, "表1.csv", b"k,v\n1.0,a\n02,b\n10e-1,c\n-2.50,d\n-0.0,e\n"
                                      b"12345678901234567890,f\n12345678901234567891,g\n")
    right = write(tmp_path, "表2.csv", "k,n\n1,张\n2,李\n-25e-1,负\n0,零\n12345678901234567890,十九\n".encode("utf-8"))
    _, sinks = run_to_sink([csv_input(left), csv_input(right)], "join", how="left", numeric=numeric,
                           keys=[[0, 0]], header=["k", "v", "n"], layout=[[0, 0], [1, None], [None, 1]])
    assert [row[2] for row in sinks[None][1:]] == matched


def test_rows_from_python_are_written_as_csv(tmp_path):
    batches = iter([[["名", "值"], ["a,b", None]], [], [["多\n行", "2"]]])
    result, files = run_to_files(tmp_path, [{"rows": batches, "total": 3}], "select", encoding="gbk", columns=[1, 0])
    assert files[None] == '值,名\n,"a,b"\n2,"多\n行"\n'.encode("gbk")
    assert result["rows_in"] == 2


def test_a_sink_gets_batches_and_is_closed_once(tmp_path):
    path = write(tmp_path, "in.csv", b"h\n" + b"".join(b"%d\n" % i for i in range(10000)))
    sink = CollectingSink()
    sizes = []
    write_rows = sink.write
    sink.write = lambda rows: (sizes.append(len(rows)), write_rows(rows))
    _core.run({"inputs": [csv_input(path)], "output": {"open": lambda key: sink}, "verb": "copy"})
    assert sink.rows == [["h"]] + [[str(i)] for i in range(10000)]
    assert max(sizes) <= 4096 and sink.closed == 1
