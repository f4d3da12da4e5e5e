"""The jobs every tool runs: the eight functions with the parameters of the comparison, and the
command line of our tool for each. Imported by the peers' processes too, so it imports nothing heavy."""

KEEP_COLUMNS = ["编号", "姓名", "地址", "金额", "备注"]
CLASSIFY_COLUMN = "城市"
LITERAL_FIND, LITERAL_WITH = "已完成", "完成"
# A mobile number keeps its first three and last four digits.
REGEX_FIND, REGEX_WITH = r"(1\d{2})\d{4}(\d{4})", r"\1****\2"
DELETE_COLUMN, DELETE_VALUE = "状态", "已取消"
NEW_HEADER = ["订单号", "客户", "客户号", "所在城市", "详细地址", "日期", "总额", "件数", "手机", "邮政编码",
              "订单状态", "说明"]
JOIN_KEY = "客户编号"
SOURCE_COLUMN = "来源文件"  # the column our merge adds, holding each row's file name

# id: (title, our command line's function and options, the outputs' kind)
FUNCTIONS = {
    "F1": ("F1 keep 5 columns", ["columns", "--names", ",".join(KEEP_COLUMNS)], "one"),
    "F2": ("F2 split", ["split", "--rows", "{split_rows}"], "parts"),
    "F3": ("F3 classify 城市", ["classify", "--column", CLASSIFY_COLUMN, "--auto"], "classes"),
    "F4L": ("F4 literal 已完成→完成", ["replace", "--find", LITERAL_FIND, "--with", LITERAL_WITH], "one"),
    "F4R": ("F4 regex over all columns", ["replace", "--find", REGEX_FIND, "--with", REGEX_WITH, "--regex"], "one"),
    "F5E": ("F5 delete all-empty rows", ["delete-rows", "--all-empty"], "one"),
    "F5V": ("F5 delete 状态==已取消", ["delete-rows", "--column", DELETE_COLUMN, "--value", DELETE_VALUE], "one"),
    "F6": ("F6 merge aligned + source", ["merge", "--source-column"], "one"),
    "F7": ("F7 insert a header", ["header", "--names", ",".join(NEW_HEADER)], "one"),
    "F8L": ("F8 left join", ["join", "--keys", JOIN_KEY, "--keep", "table1"], "one"),
    "F8I": ("F8 inner join", ["join", "--keys", JOIN_KEY, "--keep", "common"], "one"),
}

# Rows come out in the same order from every tool except in joins, where duckdb, pyarrow, pandas
# and mlr legitimately reorder: joins are compared as multisets of rows.
UNORDERED = {"F8L", "F8I"}


def title(function):
    return FUNCTIONS[function][0]


def our_arguments(function, source, out, split_rows):
    """Our command line for `function` on the folder `source`, writing into `out`."""
    options = [part.replace("{split_rows}", str(split_rows)) for part in FUNCTIONS[function][1]]
    return options[:1] + [source] + options[1:] + ["--out", out, "--yes", "--quiet", "--json"]


def output_kind(function):
    return FUNCTIONS[function][2]
