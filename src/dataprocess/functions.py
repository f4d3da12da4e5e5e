"""The tool's functions, each described once: its command-line name, its window buttons, its
options (their kinds, the window variables they are read from and the labels the window shows),
how its inputs form units of work, how its outputs are named and which of the core's counts its
report carries. The command line, the settings, the window's host and the jobs read this table;
it imports nothing of the package, so that every layer may."""
from typing import Any, Dict, NamedTuple, Optional, Tuple

ENCODINGS = ("gbk", "utf-8", "utf-8-sig", "gb2312", "gb18030")
SEPARATORS = {"comma": ",", "semicolon": ";", "tab": "\t", "space": " ", "whitespace": "whitespace"}
KEEP = {"table1": "left", "table2": "right", "both": "outer", "common": "inner"}
FILE_TYPES = ("csv", "xlsx")

# The window's texts for the same choices (its combo boxes and radio buttons hold display texts).
WINDOW_ENCODINGS = {"源字符编码": "auto", "新字符编码": "same"}
WINDOW_SEPARATORS = {"源分列符": "auto", "新分列符": "same", "英文逗号,": "comma", "英文分号;": "semicolon",
                     "制表符tab": "tab", "空格": "space", "空白字符": "whitespace"}
WINDOW_KEEP = {"保留表1所有数据": "table1", "保留表2所有数据": "table2", "保留两表所有数据": "both",
               "保留两表共有数据": "common"}
WINDOW_REMOVE_ROWS = {"全空值行": "all_empty", "带空值行": "any_empty", "该列(表头):": "equals"}


class Option(NamedTuple):
    """One option: `name` is run()'s keyword (the long option with dashes as underscores).

    `kind` says how a value is checked and read: "flag", "text" (any text, kept as typed),
    "column" (a column's header name, trimmed), "list" (names separated by commas), "numbers"
    (column numbers and ranges), "count" (a whole number from 1), "choice" (one of `choices`;
    a dict maps each to the value Settings holds), "folder". `window` is the window variable it is
    read from (none: the window never sets it, or a button implies it) and `label` the words the
    window shows beside it; `when` = (variable, value) reads it only while that variable holds
    that value (a bool for a check box, a text for a radio button), and a flag read this way is
    simply set."""
    name: str
    kind: str
    help: str
    metavar: Optional[str] = None
    required: bool = False
    choices: Any = ()
    default: Any = None
    keeps_empty: bool = False  # an empty text means something (written into the equivalent command)
    needs: Optional[str] = None  # an option given only with this one
    window: Optional[str] = None
    label: Optional[str] = None
    when: Optional[Tuple[str, Any]] = None
    window_choices: Optional[Dict[str, str]] = None

    @property
    def flag(self) -> str:
        return command_line_name(self.name)


def command_line_name(option: str) -> str:
    """An option (a run() keyword) as the command line spells it."""
    return "SOURCE" if option == "source" else "--" + option.rstrip("_").replace("_", "-")


class OneOf(NamedTuple):
    """Options of which exactly one is given (`required`) or at most one. A settings error about
    the choice names `options[0]`, in the words of the messages `none` and `several` (keys of
    messages.SETTINGS); `field`, when set, is the Settings field that holds which one was given
    (`values`, in order); `window_none` is said when the window's variable chose none."""
    options: Tuple[str, ...]
    required: bool
    none: str
    several: str
    field: Optional[str] = None
    values: Tuple[str, ...] = ()
    window_none: Optional[Tuple[str, str]] = None  # (variable, message key)


class Hook(NamedTuple):
    """A window button: its hook's name, its label (which leads the status line) and the options
    the button itself stands for."""
    name: str
    label: str
    implied: Tuple[Tuple[str, Any], ...] = ()


class Function(NamedTuple):
    """One function of the tool.

    `units`: "each" (one unit per input), "all" (one unit of every input: its entries share the
    output, its counts come per input), "pairs" (each "表1" file with the one "表2" file: one
    entry per "表1" file; the core reads table 2 first). `naming`: "suffix" (the input's stem and
    `name`, and the time with --time), "fixed" (`name` alone), "parts" (numbered parts of rows:
    the input's stem, `name`, the number), "values" (the input's stem and each value).
    `input_extension`/`output_extension`: None for the chosen type's and the results'; set for a
    function that converts files whole, which runs no operation on tables (`converts`)."""
    name: str
    help: str
    hooks: Tuple[Hook, ...]
    options: Tuple[Option, ...] = ()
    choices: Tuple[OneOf, ...] = ()
    check: Optional[str] = None  # a check of settings.CHECKS across the options, made first
    units: str = "each"
    naming: str = "suffix"
    name_part: str = ""
    counts: Tuple[str, ...] = ("ragged",)
    input_extension: Optional[str] = None
    output_extension: Optional[str] = None

    @property
    def converts(self) -> bool:
        return self.input_extension is not None


SHARED = (
    Option("type", "choice", "which files of SOURCE to process (default: csv)", choices=FILE_TYPES, default="csv",
           window="sVarFilesType", label="文件类型"),
    Option("sheet_number", "count", "xlsx: the sheet, numbered from 1 (default: the first)", "N",
           window="sVarShtNumOrName", label="第N张表"),
    Option("sheet_name", "text", "xlsx: the sheet's name", "NAME", window="sVarShtNumOrName", label="第N张表"),
    Option("out", "folder", "the folder for the results (default: SOURCE)", "DIR", window="sVarLblSaveFolder",
           label="保存文件夹"),
    Option("xlsx", "flag", "write the results as xlsx files", window="bVarSaveAsXlsx"),
    Option("auto_types", "flag", "recognise numbers: 1 and 1.0 compare equal; xlsx results get numeric cells",
           window="bVarAutoDataType"),
    Option("encoding", "choice", "the source files' encoding (default: auto, detected per file)",
           choices=("auto",) + ENCODINGS, default="auto", window="sVarSrcCsvEncoding", label="源字符编码"),
    Option("out_encoding", "choice", "the results' encoding (default: same as each source file)",
           choices=("same",) + ENCODINGS, default="same", window="sVarNewCsvEncoding", label="新字符编码"),
    Option("sep", "choice", "the source files' separator (default: auto, detected per file)",
           choices=("auto",) + tuple(SEPARATORS), default="auto", window="sVarSrcCsvSep", label="源分列符"),
    Option("out_sep", "choice", "the results' separator (default: same as each source file)",
           choices=("same",) + tuple(s for s in SEPARATORS if s != "whitespace"), default="same",
           window="sVarNewCsvSep", label="新分列符"),
    Option("dry_run", "flag", "list what would be written; write nothing"),
    Option("yes", "flag", "no questions: write more than 1,000 parts or files from one source file"),
    Option("threads", "count", "threads: files worked at once, the rest on pieces of each CSV file or large sheet "
           "(default: the CPUs this process may use; 1: one thread)", "N"),
)
SHARED_CHOICES = (OneOf(("sheet_number", "sheet_name"), False, "", "one_sheet"),)
SOURCE = Option("source", "folder", "the folder of the files to process", "SOURCE", window="sVarLblSrcFolder",
                label="源文件夹")

TABLE = (
    Function(
        "columns", "keep the listed columns, in the order listed", (Hook("on_btnColFilter_click", "列筛选"),),
        (Option("names", "list", "header names", "A,B", window="sVarColFilter", label="表头名称或列号",
                when=("bVarUseColNum", False)),
         Option("numbers", "numbers", "column numbers from 1, ranges allowed", "1,3-5", window="sVarColFilter",
                label="表头名称或列号", when=("bVarUseColNum", True))),
        (OneOf(("names", "numbers"), True, "names_or_numbers", "names_or_numbers"),),
        name_part="_列筛选"),
    Function(
        "split", "split each file into parts of N data rows, the header in each",
        (Hook("on_btnQuantity_click", "等量拆分"),),
        (Option("rows", "count", "data rows per part", "N", required=True, window="sVarQuantity", label="行数"),),
        naming="parts", name_part="_拆分_"),
    Function(
        "classify", "one file per value of a column", (Hook("on_btnRowFilter_click", "数据分类"),),
        (Option("column", "column", "the column's header name", "C", required=True, window="sVarColName",
                label="表头名称"),
         Option("values", "list", "the values to write (other rows are counted, not written)", "A,B",
                window="sVarRowFilter", label="分类名称", when=("bVarAutoRowFilter", False)),
         Option("auto", "flag", "every distinct value (an empty one too)", window="bVarAutoRowFilter",
                label="自动分类", when=("bVarAutoRowFilter", True))),
        (OneOf(("values", "auto"), True, "values_or_auto", "values_and_auto"),),
        naming="values", counts=("ragged", "unlisted")),
    Function(
        "replace", "replace cells equal to TEXT, or with --regex every match in a cell",
        (Hook("on_btnFindReplace_click", "查找替换"),),
        (Option("find", "text", "empty: fill the empty cells", "TEXT", required=True, default="", keeps_empty=True,
                window="sVarFind", label="查找"),
         Option("with_", "text", "the replacement", "TEXT", required=True, default="", keeps_empty=True,
                window="sVarReplace", label="替换"),
         Option("regex", "flag", "TEXT is a regular expression (Python syntax)", window="bVarRegexFind"),
         Option("column", "column", "only in this column", "C", window="sVarSpecifyCol", label="只查找该列(表头)",
                when=("bVarSpecifyCol", True))),
        check="find_and_replacement", name_part="_查找替换", counts=("ragged", "replaced")),
    Function(
        "delete-rows", "delete empty rows, or rows where a column holds a value",
        (Hook("on_btnRemoveRows_click", "删除行"),),
        (Option("all_empty", "flag", "rows whose cells are all empty", window="sVarRemoveRowsType",
                when=("sVarRemoveRowsType", "全空值行")),
         Option("any_empty", "flag", "rows with at least one empty cell", window="sVarRemoveRowsType",
                when=("sVarRemoveRowsType", "带空值行")),
         Option("column", "column", "rows whose column C equals --value", "C", window="sVarSpecificValueCol",
                label="该列(表头)", when=("sVarRemoveRowsType", "该列(表头):")),
         Option("value", "text", "with --column: the value (empty: the empty cells)", "V", default="", needs="column",
                window="sVarSpecificValue", label="值为", when=("sVarRemoveRowsType", "该列(表头):"))),
        (OneOf(("all_empty", "any_empty", "column"), True, "one_kind_of_row", "one_kind_of_row", field="delete",
               values=("all_empty", "any_empty", "equals"),
               window_none=("sVarRemoveRowsType", "choose_kind_of_row")),),
        name_part="_删除行"),
    Function(
        "merge", "all files into one, columns matched by header name",
        (Hook("on_btnMerge_click", "列对应合并"), Hook("on_btnMergeText_click", "直接合并", (("direct", True),))),
        (Option("direct", "flag", "stack rows as they are, the first header kept"),
         Option("source_column", "flag", "add a column with each row's file name", window="bVarAddSrcCol")),
        units="all", naming="fixed", name_part="合并结果"),
    Function(
        "header", "insert a new first row of header names", (Hook("on_btnInsertHead_click", "插入表头"),),
        (Option("names", "list", "one name per column", "A,B,C", required=True, window="sVarInsertHead",
                label="插入表头"),),
        name_part="_插入表头"),
    Function(
        "join", "join each *表1 file with the *表2 file on key columns",
        (Hook("on_btnIntersectionMerge_click", "匹配合并"),),
        (Option("keys", "list", "the key columns' header names", "K1,K2", required=True,
                window="sVarIntersectionMerge", label="匹配列(表头)"),
         Option("keep", "choice", "rows kept: all of table1, all of table2, both (all), common (matching only)",
                required=True, choices=KEEP, window="sVarRetainData", label="保留数据", window_choices=WINDOW_KEEP),
         Option("time", "flag", "add the date and time to the output's name", window="bVarSaveWithTime")),
        units="pairs", name_part="_匹配合并", counts=("ragged", "repeated_keys")),
    Function(
        "xls2xlsx", "convert every .xls file to .xlsx", (Hook("on_btnXlsToXlsx_click", "xls转xlsx"),),
        counts=(), input_extension=".xls", output_extension=".xlsx"),
)

FUNCTIONS = tuple(function.name for function in TABLE)
BY_NAME = {function.name: function for function in TABLE}
HOOKS = {hook.name: hook for function in TABLE for hook in function.hooks}
# The window's buttons and the function each one runs (the merge panel has two buttons).
WINDOW_HOOKS = {hook.name: function.name for function in TABLE for hook in function.hooks}
# The order of options in a command: the functions' own, then the shared ones.
OPTION_ORDER = tuple(dict.fromkeys([option.name for function in TABLE for option in function.options]
                                   + [option.name for option in SHARED]))
