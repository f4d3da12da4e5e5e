"""Settings: one immutable, validated value per run, built from run()'s keyword options (the
command line's long options) or from the window's variables. Every bad value raises SettingsError
naming the option, before any file is read."""
import os
import re
import shlex
from typing import Any, Dict, List, Mapping, NamedTuple, Optional, Tuple

FUNCTIONS = ("columns", "split", "classify", "replace", "delete-rows", "merge", "header", "join", "xls2xlsx")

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

# What the folder labels show until a folder is chosen: a prompt, never a folder.
WINDOW_FOLDER_PROMPTS = {"sVarLblSrcFolder": "点击选择源文件夹…", "sVarLblSaveFolder": "点击选择保存文件夹…"}

# The window's buttons and the function each one runs (the merge panel has two buttons).
WINDOW_HOOKS = {
    "on_btnColFilter_click": "columns", "on_btnQuantity_click": "split", "on_btnRowFilter_click": "classify",
    "on_btnFindReplace_click": "replace", "on_btnRemoveRows_click": "delete-rows", "on_btnMerge_click": "merge",
    "on_btnMergeText_click": "merge", "on_btnInsertHead_click": "header",
    "on_btnIntersectionMerge_click": "join", "on_btnXlsToXlsx_click": "xls2xlsx",
}

LIST_SEPARATOR = re.compile("[,，]")


class SettingsError(ValueError):
    """A bad option value; `option` names the option (a run() keyword or a window variable)."""

    def __init__(self, option: str, message: str):
        super().__init__(message)
        self.option = option


def _bad(option: str, detail: str) -> SettingsError:
    """The error for one option, its message led by the option's name as the user typed it."""
    return SettingsError(option, "%s：%s" % (_option_name(option), detail))


class Settings(NamedTuple):
    function: str
    source: str
    out: str
    type: str = "csv"
    sheet_number: Optional[int] = None
    sheet_name: Optional[str] = None
    xlsx: bool = False
    auto_types: bool = False
    encoding: str = "auto"
    out_encoding: Optional[str] = None  # None: each file's own
    sep: str = "auto"
    out_sep: Optional[str] = None  # None: each file's own
    dry_run: bool = False
    yes: bool = False
    names: Tuple[str, ...] = ()
    numbers: Tuple[int, ...] = ()
    rows: int = 0
    column: Optional[str] = None
    values: Optional[Tuple[str, ...]] = None  # None with auto: every distinct value
    find: str = ""
    with_: str = ""
    regex: bool = False
    delete: str = ""  # all_empty, any_empty or equals
    value: str = ""
    direct: bool = False
    source_column: bool = False
    keys: Tuple[str, ...] = ()
    keep: str = "left"  # the core's join kind
    time: bool = False
    threads: int = 1  # files worked at once

    @property
    def writes_xlsx(self) -> bool:
        return self.xlsx or self.type == "xlsx"


def _option_name(option: str) -> str:
    return "SOURCE" if option == "source" else "--" + option.rstrip("_").replace("_", "-")


def split_list(option: str, value) -> Tuple[str, ...]:
    """A list as typed ("A,B", ASCII or full-width commas, items trimmed) or a list of str."""
    if value is None:
        return ()
    if isinstance(value, str):
        items = [item.strip() for item in LIST_SEPARATOR.split(value)] if value.strip() else []
    elif isinstance(value, (list, tuple)) and all(isinstance(item, str) for item in value):
        items = list(value)
    else:
        raise _bad(option, "应填写文字（如“A,B”）或文字列表，实际是 %r" % (value,))
    for position, item in enumerate(items, 1):
        if not item:
            raise _bad(option, "“%s”中第 %d 项是空的（两个逗号之间或末尾没有内容）" % (value, position))
    return tuple(items)


def _whole_number(option: str, value, minimum: int = 1) -> int:
    if isinstance(value, bool) or not isinstance(value, (int, str)):
        raise _bad(option, "应填写整数，实际是 %r" % (value,))
    text = str(value).strip()
    if not re.fullmatch(r"[0-9]+", text) or int(text) < minimum:
        raise _bad(option, "“%s”不是不小于 %d 的整数" % (value, minimum))
    return int(text)


# The most columns one list may name, ranges expanded: as many as an XLSX sheet holds.
MAX_LISTED_COLUMNS = 16384


def parse_numbers(value) -> Tuple[int, ...]:
    """1-based column numbers, with ranges: "1,3-5" → (1, 3, 4, 5)."""
    numbers: List[int] = []
    for item in split_list("numbers", value):
        bounds = re.fullmatch(r"\s*([0-9]+)\s*(?:[-–~]\s*([0-9]+)\s*)?", item)
        if not bounds:
            raise _bad("numbers", "“%s”既不是列号，也不是 2-5 这样的范围" % _shortened(item))
        first, last = int(bounds.group(1)), int(bounds.group(2) or bounds.group(1))
        if first < 1 or last < first:
            raise _bad("numbers", "“%s”有误：列号从 1 开始，范围要从小到大" % _shortened(item))
        if len(numbers) + last - first + 1 > MAX_LISTED_COLUMNS:
            raise _bad("numbers", "列出的列超过 %s 个（到“%s”为止）；最多 %s 个，与一张 XLSX 工作表的列数相同"
                       % (format(MAX_LISTED_COLUMNS, ","), _shortened(item), format(MAX_LISTED_COLUMNS, ",")))
        numbers.extend(range(first, last + 1))
    return tuple(numbers)


def _shortened(text: str, limit: int = 60) -> str:
    """A value quoted in a message, cut in the middle when long."""
    return text if len(text) <= limit else text[:limit // 2] + "…" + text[-(limit // 2):]


def _choice(option: str, value, choices) -> str:
    text = str(value).strip().lower() if isinstance(value, str) else value
    if text not in choices:
        raise _bad(option, "“%s”不是可选值，可选：%s" % (value, ", ".join(choices)))
    return text


def check_regex(find: str, replacement: str) -> None:
    """Compiles the pattern with Python's re and checks the replacement's group references."""
    try:
        re.compile(find)
    except re.error as error:
        raise _bad("find", "正则表达式“%s”写法有误（%s）" % (find, error)) from None
    # An empty alternative makes the pattern match "", which gives a match with every group to
    # expand the replacement against; the line break ends a verbose pattern's last comment.
    match = re.compile(find + "\n|").match("")
    try:
        match.expand(replacement)
    except (re.error, IndexError) as error:
        raise _bad("with_", "替换内容“%s”与正则表达式“%s”不相符（%s）" % (replacement, find, error)) from None


def _folder(option: str, value, must_exist: bool) -> str:
    if not isinstance(value, (str, os.PathLike)) or not str(value).strip():
        raise _bad(option, "没有指定文件夹")
    path = os.path.abspath(os.path.expanduser(os.fspath(value)))
    if must_exist and not os.path.isdir(path):
        what = "不是文件夹" if os.path.exists(path) else "不存在"
        raise _bad(option, "「%s」%s" % (path, what))
    return path


def _flag(option: str, value) -> bool:
    if not isinstance(value, (bool, int)) or value not in (0, 1):
        raise _bad(option, "应为 true 或 false，实际是 %r" % (value,))
    return bool(value)


FLAGS = ("xlsx", "auto_types", "dry_run", "yes", "auto", "regex", "all_empty", "any_empty", "direct",
         "source_column", "time")
# What each function may be given besides the shared options.
FUNCTION_OPTIONS = {
    "columns": {"names", "numbers"},
    "split": {"rows"},
    "classify": {"column", "values", "auto"},
    "replace": {"find", "with_", "regex", "column"},
    "delete-rows": {"all_empty", "any_empty", "column", "value"},
    "merge": {"direct", "source_column"},
    "header": {"names"},
    "join": {"keys", "keep", "time"},
    "xls2xlsx": set(),
}
SHARED_OPTIONS = {"type", "sheet_number", "sheet_name", "out", "xlsx", "auto_types", "encoding", "out_encoding",
                  "sep", "out_sep", "dry_run", "yes", "threads"}


def default_threads() -> int:
    """As many threads as the process may run at once: its CPU affinity, not the machine's count."""
    if hasattr(os, "sched_getaffinity"):
        return max(1, len(os.sched_getaffinity(0)))
    return os.cpu_count() or 1


def build(function: str, source, **options) -> Settings:
    """Validates run()'s options for `function` into Settings."""
    if function not in FUNCTIONS:
        raise SettingsError("function", "没有“%s”这个功能，可选：%s" % (function, ", ".join(FUNCTIONS)))
    allowed = SHARED_OPTIONS | FUNCTION_OPTIONS[function]
    for option, value in options.items():
        if option not in allowed:
            raise SettingsError(option, "%s 不适用于 %s 功能" % (_option_name(option), function))
        if option in FLAGS:
            options[option] = _flag(option, value)
    given = {option: value for option, value in options.items() if value is not None and value is not False}
    fields: Dict[str, Any] = {"function": function, "source": _folder("source", source, must_exist=True)}
    fields["out"] = _folder("out", given["out"], must_exist=False) if "out" in given else fields["source"]

    fields["type"] = _choice("type", given.get("type", "csv"), FILE_TYPES)
    if "sheet_number" in given and "sheet_name" in given:
        raise SettingsError("sheet_number", "--sheet-number 和 --sheet-name 只能用其中一个")
    if fields["type"] != "xlsx" and ("sheet_number" in given or "sheet_name" in given):
        raise SettingsError("sheet_number" if "sheet_number" in given else "sheet_name",
                            "--sheet-number 和 --sheet-name 只用于 --type xlsx")
    if "sheet_number" in given:
        fields["sheet_number"] = _whole_number("sheet_number", given["sheet_number"])
    if "sheet_name" in given:
        fields["sheet_name"] = str(given["sheet_name"])
    encoding = _choice("encoding", given.get("encoding", "auto"), ("auto",) + ENCODINGS)
    out_encoding = _choice("out_encoding", given.get("out_encoding", "same"), ("same",) + ENCODINGS)
    sep = _choice("sep", given.get("sep", "auto"), ("auto",) + tuple(SEPARATORS))
    out_sep = _choice("out_sep", given.get("out_sep", "same"), ("same",) + tuple(s for s in SEPARATORS
                                                                              if s != "whitespace"))
    fields.update(encoding=encoding, out_encoding=None if out_encoding == "same" else out_encoding,
                  sep=sep if sep == "auto" else SEPARATORS[sep],
                  out_sep=None if out_sep == "same" else SEPARATORS[out_sep])
    for flag in ("xlsx", "auto_types", "dry_run", "yes"):
        fields[flag] = flag in given
    fields["threads"] = _whole_number("threads", given["threads"]) if "threads" in given else default_threads()
    fields.update(_function_fields(function, given))
    return Settings(**fields)


def _required(function: str, option: str, given) -> str:
    value = given.get(option)
    if value is None or (isinstance(value, str) and not value.strip()):
        raise SettingsError(option, "%s 功能需要填写 %s" % (function, _option_name(option)))
    return value


def _function_fields(function: str, given) -> Dict[str, Any]:
    if function == "columns":
        if ("names" in given) == ("numbers" in given):
            raise SettingsError("names", "columns 功能需要 --names 或 --numbers（二选一）")
        if "names" in given:
            return {"names": split_list("names", _required(function, "names", given))}
        return {"numbers": parse_numbers(_required(function, "numbers", given))}
    if function == "split":
        return {"rows": _whole_number("rows", _required(function, "rows", given))}
    if function == "classify":
        column = _required(function, "column", given).strip()
        if given.get("auto"):
            if "values" in given:
                raise SettingsError("values", "--values 和 --auto 只能用其中一个")
            return {"column": column, "values": None}
        if "values" not in given:
            raise SettingsError("values", "classify 功能需要 --values 或 --auto")
        return {"column": column, "values": split_list("values", _required(function, "values", given))}
    if function == "replace":
        find = given.get("find", "")
        replacement = given.get("with_", "")
        if not isinstance(find, str) or not isinstance(replacement, str):
            raise SettingsError("find", "--find 和 --with 应填写文字")
        if "find" not in given and "with_" not in given:
            raise SettingsError("find", "replace 功能需要 --find 和 --with")
        if not find and not replacement:
            raise SettingsError("find", "--find 和 --with 都是空的：没有要替换的内容（--find 为空时，"
                                        "用 --with 填充空单元格）")
        if given.get("regex") and find:
            check_regex(find, replacement)
        column = given.get("column")
        return {"find": find, "with_": replacement, "regex": bool(given.get("regex")) and find != "",
                "column": column.strip() if isinstance(column, str) and column.strip() else None}
    if function == "delete-rows":
        modes = [mode for mode in ("all_empty", "any_empty") if given.get(mode)]
        if "column" in given:
            modes.append("equals")
        if len(modes) != 1:
            raise SettingsError("all_empty", "delete-rows 功能需要且只能选一种：--all-empty、--any-empty、"
                                             "--column C --value V")
        if modes[0] != "equals":
            if "value" in given:
                raise SettingsError("value", "--value 要和 --column 一起用")
            return {"delete": modes[0]}
        value = given.get("value", "")
        if not isinstance(value, str):
            raise _bad("value", "应填写文字")
        return {"delete": "equals", "column": _required(function, "column", given).strip(), "value": value}
    if function == "merge":
        return {"direct": bool(given.get("direct")), "source_column": bool(given.get("source_column"))}
    if function == "header":
        return {"names": split_list("names", _required(function, "names", given))}
    if function == "join":
        keep = _choice("keep", _required(function, "keep", given), tuple(KEEP))
        return {"keys": split_list("keys", _required(function, "keys", given)), "keep": KEEP[keep],
                "time": bool(given.get("time"))}
    return {}


# --- the window ---------------------------------------------------------------------------------

# Which window variable each run() option comes from, to name it in errors.
WINDOW_VARIABLES = {
    "source": "sVarLblSrcFolder", "out": "sVarLblSaveFolder", "type": "sVarFilesType",
    "sheet_number": "sVarShtNumOrName", "sheet_name": "sVarShtNumOrName", "xlsx": "bVarSaveAsXlsx",
    "auto_types": "bVarAutoDataType", "encoding": "sVarSrcCsvEncoding", "out_encoding": "sVarNewCsvEncoding",
    "sep": "sVarSrcCsvSep", "out_sep": "sVarNewCsvSep",
}
FUNCTION_WINDOW_VARIABLES = {
    "columns": {"names": "sVarColFilter", "numbers": "sVarColFilter"},
    "split": {"rows": "sVarQuantity"},
    "classify": {"column": "sVarColName", "values": "sVarRowFilter", "auto": "bVarAutoRowFilter"},
    "replace": {"find": "sVarFind", "with_": "sVarReplace", "regex": "bVarRegexFind", "column": "sVarSpecifyCol"},
    "delete-rows": {"all_empty": "sVarRemoveRowsType", "any_empty": "sVarRemoveRowsType",
                    "column": "sVarSpecificValueCol", "value": "sVarSpecificValue"},
    "merge": {"source_column": "bVarAddSrcCol"},
    "header": {"names": "sVarInsertHead"},
    "join": {"keys": "sVarIntersectionMerge", "keep": "sVarRetainData", "time": "bVarSaveWithTime"},
    "xls2xlsx": {},
}


def _window_choice(value, texts: Mapping[str, str]) -> str:
    text = str(value).strip()
    return texts.get(text, text)


def window_folder(variables: Mapping[str, object], name: str) -> str:
    """The folder a folder label's variable holds; "" for none chosen (its prompt is shown)."""
    folder = str(variables.get(name, "") or "").strip()
    return "" if folder == WINDOW_FOLDER_PROMPTS[name] else folder


def options_from_window(function: str, variables: Mapping[str, object]) -> dict:
    """run() options (source included) from the window's variables, for a function given by its
    command-line name or by the window's hook name (on_btnMergeText_click is the direct merge).

    The options are validated here; a SettingsError names the window variable at fault."""
    hook = function
    function = WINDOW_HOOKS.get(hook, hook)
    if function not in FUNCTIONS:
        raise SettingsError("function", "没有“%s”这个功能" % hook)
    get = variables.get
    options: Dict[str, Any] = {"source": window_folder(variables, "sVarLblSrcFolder")}
    if not options["source"]:
        raise SettingsError("sVarLblSrcFolder", "请先选择源文件夹（点击左上方的源文件夹框）")
    if not get("bVarSaveInSrcPath"):
        out = window_folder(variables, "sVarLblSaveFolder")
        if not out:
            raise SettingsError("sVarLblSaveFolder", "请选择保存文件夹，或勾选「源路径保存」把结果存在源文件旁边")
        options["out"] = out
    file_type = str(get("sVarFilesType", "csv") or "csv").strip()
    options["type"] = file_type
    sheet = str(get("sVarShtNumOrName", "") or "").strip()
    if file_type == "xlsx" and sheet:
        options["sheet_number" if get("bVarShtNum") else "sheet_name"] = sheet
    options.update(xlsx=bool(get("bVarSaveAsXlsx")), auto_types=bool(get("bVarAutoDataType")),
                   encoding=_window_choice(get("sVarSrcCsvEncoding", "源字符编码"),
                                           WINDOW_ENCODINGS),
                   out_encoding=_window_choice(get("sVarNewCsvEncoding", "新字符编码"),
                                               WINDOW_ENCODINGS),
                   sep=_window_choice(get("sVarSrcCsvSep", "源分列符"), WINDOW_SEPARATORS),
                   out_sep=_window_choice(get("sVarNewCsvSep", "新分列符"), WINDOW_SEPARATORS))
    text = lambda name: str(get(name, "") or "")  # noqa: E731
    if function == "columns":
        options["numbers" if get("bVarUseColNum") else "names"] = text("sVarColFilter")
    elif function == "split":
        options["rows"] = text("sVarQuantity")
    elif function == "classify":
        options["column"] = text("sVarColName")
        if get("bVarAutoRowFilter"):
            options["auto"] = True
        else:
            options["values"] = text("sVarRowFilter")
    elif function == "replace":
        options.update(find=text("sVarFind"), with_=text("sVarReplace"), regex=bool(get("bVarRegexFind")))
        if get("bVarSpecifyCol"):
            options["column"] = text("sVarSpecifyCol")
    elif function == "delete-rows":
        mode = WINDOW_REMOVE_ROWS.get(text("sVarRemoveRowsType").strip())
        if mode is None:
            raise SettingsError("sVarRemoveRowsType", "请选择要删除哪种行")
        if mode == "equals":
            options.update(column=text("sVarSpecificValueCol"), value=text("sVarSpecificValue"))
        else:
            options[mode] = True
    elif function == "merge":
        options.update(direct=hook == "on_btnMergeText_click", source_column=bool(get("bVarAddSrcCol")))
    elif function == "header":
        options["names"] = text("sVarInsertHead")
    elif function == "join":
        options.update(keys=text("sVarIntersectionMerge"), time=bool(get("bVarSaveWithTime")),
                       keep=_window_choice(text("sVarRetainData"), WINDOW_KEEP))
    try:
        build(function, **options)
    except SettingsError as error:
        names = dict(WINDOW_VARIABLES, **FUNCTION_WINDOW_VARIABLES[function])
        raise SettingsError(names.get(error.option, error.option), in_window_words(str(error), function)) from None
    return options


def in_window_words(message: str, function: str) -> str:
    """The message with each option name replaced by the window's label for the same setting; the
    function's name goes too, as the window's status line leads with its button's label."""
    labels = dict(WINDOW_LABELS, **FUNCTION_WINDOW_LABELS.get(function, {}))

    def label(match):
        option = match.group(0).lstrip("-").replace("-", "_").lower()
        option = option + "_" if option == "with" else option
        return "「%s」" % labels[option] if option in labels else match.group(0)
    message = re.sub(r"^(?:%s) 功能" % "|".join(map(re.escape, FUNCTIONS)), "", message)
    return re.sub(r"--[a-z][a-z-]*|\bSOURCE\b", label, message)


# The window's own words for each option, to name it in errors as the user sees it.
WINDOW_LABELS = {
    "source": "源文件夹", "out": "保存文件夹", "type": "文件类型", "sheet_number": "第N张表",
    "sheet_name": "第N张表", "encoding": "源字符编码", "out_encoding": "新字符编码", "sep": "源分列符",
    "out_sep": "新分列符",
}
FUNCTION_WINDOW_LABELS = {
    "columns": {"names": "表头名称或列号", "numbers": "表头名称或列号"},
    "split": {"rows": "行数"},
    "classify": {"column": "表头名称", "values": "分类名称", "auto": "自动分类"},
    "replace": {"find": "查找", "with_": "替换", "column": "只查找该列(表头)"},
    "delete-rows": {"column": "该列(表头)", "value": "值为"},
    "header": {"names": "插入表头"},
    "join": {"keys": "匹配列(表头)", "keep": "保留数据"},
}


# --- the equivalent command ---------------------------------------------------------------------

# The order of options in a command: the function's own, then the shared ones.
OPTION_ORDER = ("names", "numbers", "rows", "column", "values", "auto", "find", "with_", "regex", "all_empty",
                "any_empty", "value", "direct", "source_column", "keys", "keep", "time", "type", "sheet_number",
                "sheet_name", "out", "xlsx", "auto_types", "encoding", "out_encoding", "sep", "out_sep", "dry_run",
                "yes")


def command_line(function: str, source, options: Mapping[str, object]) -> str:
    """The command that runs the same job, for the log and the guide; default options left out."""
    words = ["dataprocess", function, os.fspath(source)]
    defaults = {"type": "csv", "encoding": "auto", "out_encoding": "same", "sep": "auto", "out_sep": "same"}
    ordered = sorted(options.items(), key=lambda item: OPTION_ORDER.index(item[0]) if item[0] in OPTION_ORDER
                     else len(OPTION_ORDER))
    for option, value in ordered:
        empty = value in (None, False) or (value == "" and option not in ("find", "with_"))
        # The threads change how fast, not what: the same job on another machine takes its own.
        if option in ("source", "threads") or empty or defaults.get(option) == value:
            continue
        if option == "out" and os.path.abspath(os.fspath(value)) == os.path.abspath(os.fspath(source)):
            continue
        if value is True:
            words.append(_option_name(option))
        else:
            text = ",".join(value) if isinstance(value, (list, tuple)) else str(value)
            # "--find=-x": a value that starts with a dash must not read as an option.
            words.extend(["%s=%s" % (_option_name(option), text)] if text.startswith("-")
                         else [_option_name(option), text])
    if os.name == "nt":
        import subprocess
        return subprocess.list2cmdline(words)
    return " ".join(shlex.quote(word) for word in words)
