"""Settings: one immutable, validated value per run, built from run()'s keyword options (the
command line's long options) or from the window's variables. Every bad value raises SettingsError
naming the option, before any file is read."""
import os
import re
import shlex
import string
from typing import Any, Callable, Dict, List, Mapping, NamedTuple, Optional, Tuple

from dataprocess import formats, functions, messages, shorten
from dataprocess.functions import (ENCODINGS, FILE_TYPES, FUNCTIONS, SEPARATORS, WINDOW_ENCODINGS, WINDOW_HOOKS,
                                   WINDOW_SEPARATORS, command_line_name)

LIST_SEPARATOR = re.compile("[,，]")
# What the folder labels show until a folder is chosen: a prompt, never a folder.
WINDOW_FOLDER_PROMPTS = {"sVarLblSrcFolder": "点击选择源文件夹…", "sVarLblSaveFolder": "点击选择保存文件夹…"}


class _Spelling:
    """The names a settings error's template asks for, in one front end's words."""

    def __init__(self, spell: Callable[[str], str], option: str, function_word: str):
        self.spell, self.option, self.function_word = spell, option, function_word

    def __getitem__(self, key: str) -> str:
        if key == "function":
            return self.function_word
        return self.spell(self.option if key == "option" else key)


class SettingsError(ValueError):
    """A bad option value. `option` names the option: a run() keyword (options_from_window: the
    window variable); `keyword` is always the run() keyword. The message is one of
    messages.SETTINGS, its options spelt as the command line spells them unless `spell` says
    otherwise; `in_words` spells them in another front end's words. The user's own texts
    (`values`) are put in as they are."""

    def __init__(self, option: str, message: str, *values: Any, function: str = "",
                 spell: Optional[Callable[[str], str]] = None, keyword: Optional[str] = None,
                 function_word: Optional[str] = None):
        self.option, self.keyword = option, keyword or option
        self.message, self.values, self.function = message, values, function
        if function_word is None:
            function_word = messages.FUNCTION_WORD % function if function else ""
        super().__init__(self.in_words(spell or command_line_name, function_word))

    def in_words(self, spell: Callable[[str], str], function_word: str = "") -> str:
        template = messages.SETTINGS[self.message]
        return string.Formatter().vformat(template, self.values, _Spelling(spell, self.keyword, function_word))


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
    threads: int = 1  # files worked at once; in a job, the threads of one file's core

    @property
    def writes_xlsx(self) -> bool:
        return self.xlsx or self.type == "xlsx"

    @property
    def source_format(self) -> formats.SourceFormat:
        return formats.SourceFormat(self.type, self.encoding, self.sep, self.sheet_number, self.sheet_name,
                                    self.auto_types)

    @property
    def result_format(self) -> formats.ResultFormat:
        return formats.ResultFormat(self.writes_xlsx, self.auto_types)


def split_list(option: str, value) -> Tuple[str, ...]:
    """A list as typed ("A,B", ASCII or full-width commas, items trimmed) or a list of str."""
    if value is None:
        return ()
    if isinstance(value, str):
        items = [item.strip() for item in LIST_SEPARATOR.split(value)] if value.strip() else []
    elif isinstance(value, (list, tuple)) and all(isinstance(item, str) for item in value):
        items = list(value)
    else:
        raise SettingsError(option, "not_a_list", value)
    for position, item in enumerate(items, 1):
        if not item:
            raise SettingsError(option, "empty_item", value, position)
    return tuple(items)


def _whole_number(option: str, value, minimum: int = 1) -> int:
    if isinstance(value, bool) or not isinstance(value, (int, str)):
        raise SettingsError(option, "not_an_integer", value)
    text = str(value).strip()
    if not re.fullmatch(r"[0-9]+", text) or int(text) < minimum:
        raise SettingsError(option, "too_small", value, minimum)
    return int(text)


# The most columns one list may name, ranges expanded: as many as an XLSX sheet holds.
MAX_LISTED_COLUMNS = 16384


def parse_numbers(value, option: str = "numbers") -> Tuple[int, ...]:
    """1-based column numbers, with ranges: "1,3-5" → (1, 3, 4, 5)."""
    numbers: List[int] = []
    for item in split_list(option, value):
        bounds = re.fullmatch(r"\s*([0-9]+)\s*(?:[-–~]\s*([0-9]+)\s*)?", item)
        if not bounds:
            raise SettingsError(option, "not_a_number_or_range", _shortened(item))
        first, last = int(bounds.group(1)), int(bounds.group(2) or bounds.group(1))
        if first < 1 or last < first:
            raise SettingsError(option, "backwards_range", _shortened(item))
        if len(numbers) + last - first + 1 > MAX_LISTED_COLUMNS:
            raise SettingsError(option, "too_many_columns", format(MAX_LISTED_COLUMNS, ","), _shortened(item))
        numbers.extend(range(first, last + 1))
    return tuple(numbers)


# A value quoted in a message keeps this many characters at most, the ellipsis included.
QUOTED_WIDTH = 61


def _shortened(text: str) -> str:
    """A value quoted in a message, cut in the middle when long."""
    return shorten.middle(text, QUOTED_WIDTH)


def _choice(option: str, value, choices) -> str:
    text = str(value).strip().lower() if isinstance(value, str) else value
    if text not in choices:
        raise SettingsError(option, "not_a_choice", value, ", ".join(choices))
    return text


def check_regex(find: str, replacement: str) -> None:
    """Compiles the pattern with Python's re and checks the replacement's group references."""
    try:
        re.compile(find)
    except re.error as error:
        raise SettingsError("find", "bad_regex", find, error) from None
    # An empty alternative makes the pattern match "", which gives a match with every group to
    # expand the replacement against; the line break ends a verbose pattern's last comment.
    match = re.compile(find + "\n|").match("")
    try:
        match.expand(replacement)
    except (re.error, IndexError) as error:
        raise SettingsError("with_", "replacement_mismatch", replacement, find, error) from None


def _folder(option: str, value, must_exist: bool) -> str:
    if not isinstance(value, (str, os.PathLike)) or not str(value).strip():
        raise SettingsError(option, "no_folder")
    path = os.path.abspath(os.path.expanduser(os.fspath(value)))
    if must_exist and not os.path.isdir(path):
        raise SettingsError(option, "not_a_folder" if os.path.exists(path) else "folder_missing", path)
    return path


def _flag(option: str, value) -> bool:
    if not isinstance(value, (bool, int)) or value not in (0, 1):
        raise SettingsError(option, "not_a_flag", value)
    return bool(value)


def _text(option: str, value) -> str:
    if not isinstance(value, str):
        raise SettingsError(option, "not_text")
    return value


def _required(function: str, option: str, given) -> Any:
    value = given.get(option)
    if value is None or (isinstance(value, str) and not value.strip()):
        raise SettingsError(option, "required", function=function)
    return value


def _check_find_and_replacement(function: str, given) -> Dict[str, Any]:
    find = given.get("find", "")
    replacement = given.get("with_", "")
    if not isinstance(find, str) or not isinstance(replacement, str):
        raise SettingsError("find", "find_with_text")
    if "find" not in given and "with_" not in given:
        raise SettingsError("find", "find_and_with", function=function)
    if not find and not replacement:
        raise SettingsError("find", "nothing_to_replace")
    if given.get("regex") and find:
        check_regex(find, replacement)
    return {"regex": bool(given.get("regex")) and find != ""}


# Checks across a function's options, named by the function's `check`: made first, they give the
# fields they decide.
CHECKS = {"find_and_replacement": _check_find_and_replacement}


def _value(option: functions.Option, value) -> Any:
    """One given option's value as Settings holds it."""
    if option.kind == "list":
        return split_list(option.name, value)
    if option.kind == "numbers":
        return parse_numbers(value, option.name)
    if option.kind == "count":
        return _whole_number(option.name, value)
    if option.kind == "column":
        return value.strip() if isinstance(value, str) and value.strip() else None
    if option.kind == "choice":
        typed = _choice(option.name, value, tuple(option.choices))
        return option.choices[typed] if isinstance(option.choices, dict) else typed
    if option.kind == "text":
        return _text(option.name, value)
    return str(value)


def _check_choices(function: str, choices, given, fields: Dict[str, Any]) -> None:
    """Exactly one (or at most one) of each set of options; `fields` gets which one where the
    set has a field."""
    for choice in choices:
        chosen = [name for name in choice.options if name in given]
        if len(chosen) > 1 or (choice.required and not chosen):
            raise SettingsError(choice.options[0], choice.several if chosen else choice.none, function=function)
        if chosen and choice.field:
            fields[choice.field] = choice.values[choice.options.index(chosen[0])]


def _function_fields(function: functions.Function, given) -> Dict[str, Any]:
    fields: Dict[str, Any] = CHECKS[function.check](function.name, given) if function.check else {}
    in_choice = {name: choice for choice in function.choices for name in choice.options}
    checked = set()
    for option in function.options:
        choice = in_choice.get(option.name)
        if choice is not None and choice not in checked:
            checked.add(choice)
            _check_choices(function.name, [choice], given, fields)
        if option.kind == "flag":
            fields.setdefault(option.name, option.name in given)
            continue
        if option.name in given and option.needs and option.needs not in given:
            raise SettingsError(option.name, "value_needs_column")
        if option.name not in given:
            if option.required and not option.keeps_empty:
                _required(function.name, option.name, given)
            continue
        if (option.required or choice is not None) and not option.keeps_empty:
            _required(function.name, option.name, given)
        fields.setdefault(option.name, _value(option, given[option.name]))
    return {name: value for name, value in fields.items() if name in Settings._fields}


def default_threads() -> int:
    """As many threads as the process may run at once: its CPU affinity, not the machine's count."""
    if hasattr(os, "sched_getaffinity"):
        return max(1, len(os.sched_getaffinity(0)))
    return os.cpu_count() or 1


def build(function: str, source, **options) -> Settings:
    """Validates run()'s options for `function` into Settings."""
    if function not in functions.BY_NAME:
        raise SettingsError("function", "no_function", function, ", ".join(FUNCTIONS))
    row = functions.BY_NAME[function]
    kinds = {option.name: option.kind for option in functions.SHARED + row.options}
    for option, value in options.items():
        if option not in kinds:
            raise SettingsError(option, "not_for_function", function)
        if kinds[option] == "flag":
            options[option] = _flag(option, value)
    given = {option: value for option, value in options.items() if value is not None and value is not False}
    fields: Dict[str, Any] = {"function": function, "source": _folder("source", source, must_exist=True)}
    fields.update(_shared_fields(given, fields["source"]))
    fields.update(_function_fields(row, given))
    return Settings(**fields)


def _shared_fields(given, source: str) -> Dict[str, Any]:
    fields: Dict[str, Any] = {}
    fields["out"] = _folder("out", given["out"], must_exist=False) if "out" in given else source
    fields["type"] = _choice("type", given.get("type", "csv"), FILE_TYPES)
    _check_choices("", functions.SHARED_CHOICES, given, fields)
    if fields["type"] != "xlsx" and ("sheet_number" in given or "sheet_name" in given):
        raise SettingsError("sheet_number" if "sheet_number" in given else "sheet_name", "sheet_for_xlsx")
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
    for option in functions.SHARED:
        if option.kind == "flag":
            fields[option.name] = option.name in given
    fields["threads"] = _whole_number("threads", given["threads"]) if "threads" in given else default_threads()
    return fields


# --- the window ---------------------------------------------------------------------------------

def window_spelling(function: str) -> Callable[[str], str]:
    """How the window names an option of `function` (a run() keyword): its label, else as the
    command line does."""
    row = functions.BY_NAME.get(function)
    labels = {option.name: option.label for option in functions.SHARED + (functions.SOURCE,) if option.label}
    labels.update((option.name, option.label) for option in (row.options if row else ()) if option.label)
    return lambda option: "「%s」" % labels[option] if option in labels else command_line_name(option)


def window_words(error: SettingsError, function: str) -> str:
    """A settings error's message as the window says it: its labels for the options named."""
    return error.in_words(window_spelling(function))


def _window_variable(function: str, option: str) -> str:
    row = functions.BY_NAME.get(function)
    for candidate in (row.options if row else ()) + functions.SHARED + (functions.SOURCE,):
        if candidate.name == option and candidate.window:
            return candidate.window
    return option


def _window_choice(value, texts: Mapping[str, str]) -> str:
    text = str(value).strip()
    return texts.get(text, text)


def window_folder(variables: Mapping[str, object], name: str) -> str:
    """The folder a folder label's variable holds; "" for none chosen (its prompt is shown)."""
    folder = str(variables.get(name, "") or "").strip()
    return "" if folder == WINDOW_FOLDER_PROMPTS[name] else folder


def _held(variables: Mapping[str, object], when) -> bool:
    variable, value = when
    held = variables.get(variable)
    return str(held or "").strip() == value if isinstance(value, str) else bool(held) == value


def _shared_from_window(variables: Mapping[str, object]) -> Dict[str, Any]:
    get = variables.get
    options: Dict[str, Any] = {}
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
    return options


def _function_from_window(row: functions.Function, variables: Mapping[str, object]) -> Dict[str, Any]:
    options: Dict[str, Any] = {}
    for option in row.options:
        if option.window is None or (option.when is not None and not _held(variables, option.when)):
            continue
        value = variables.get(option.window)
        if option.kind == "flag":
            options[option.name] = option.when is not None or bool(value)
        else:
            text = str(value or "")
            options[option.name] = _window_choice(text, option.window_choices) if option.window_choices else text
    for choice in row.choices:
        if choice.window_none and not any(name in options for name in choice.options):
            variable, message = choice.window_none
            raise SettingsError(variable, message)
    return options


def _spelt_for_window(error: SettingsError, function: str) -> SettingsError:
    return SettingsError(_window_variable(function, error.keyword), error.message, *error.values,
                         spell=window_spelling(function), keyword=error.keyword, function_word="")


def options_from_window(function: str, variables: Mapping[str, object]) -> dict:
    """run() options (source included) from the window's variables, for a function given by its
    command-line name or by the window's hook name (whose button may stand for options itself:
    on_btnMergeText_click is the direct merge).

    The options are validated here; a SettingsError names the window variable at fault, and its
    message the window's labels."""
    hook = functions.HOOKS.get(function)
    function = WINDOW_HOOKS.get(function, function)
    if function not in functions.BY_NAME:
        raise SettingsError("function", "no_window_function", function)
    get = variables.get
    options: Dict[str, Any] = {"source": window_folder(variables, "sVarLblSrcFolder")}
    if not options["source"]:
        raise SettingsError("sVarLblSrcFolder", "choose_source")
    if not get("bVarSaveInSrcPath"):
        out = window_folder(variables, "sVarLblSaveFolder")
        if not out:
            raise SettingsError("sVarLblSaveFolder", "choose_save_folder")
        options["out"] = out
    options.update(_shared_from_window(variables))
    options.update(_function_from_window(functions.BY_NAME[function], variables))
    options.update(hook.implied if hook else ())
    try:
        build(function, **options)
    except SettingsError as error:
        raise _spelt_for_window(error, function) from None
    return options


def check_shared_window_settings(variables: Mapping[str, object]) -> None:
    """Checks the window's shared settings only (the sheet entry, while it is typed in); a
    SettingsError as options_from_window raises it."""
    try:
        given = {name: value for name, value in _shared_from_window(variables).items()
                 if value is not None and value is not False}
        _shared_fields(given, "")
    except SettingsError as error:
        raise _spelt_for_window(error, "") from None


# --- the equivalent command ---------------------------------------------------------------------

OPTION_ORDER = functions.OPTION_ORDER


def command_line(function: str, source, options: Mapping[str, object]) -> str:
    """The command that runs the same job, for the log and the guide; default options left out."""
    words = ["dataprocess", function, os.fspath(source)]
    defaults = {option.name: option.default for option in functions.SHARED if option.default is not None}
    keeps_empty = {option.name for row in functions.TABLE for option in row.options if option.keeps_empty}
    ordered = sorted(options.items(), key=lambda item: OPTION_ORDER.index(item[0]) if item[0] in OPTION_ORDER
                     else len(OPTION_ORDER))
    for option, value in ordered:
        empty = value in (None, False) or (value == "" and option not in keeps_empty)
        # The threads change how fast, not what: the same job on another machine takes its own.
        if option in ("source", "threads") or empty or defaults.get(option) == value:
            continue
        if option == "out" and os.path.abspath(os.fspath(value)) == os.path.abspath(os.fspath(source)):
            continue
        if value is True:
            words.append(command_line_name(option))
        else:
            text = ",".join(value) if isinstance(value, (list, tuple)) else str(value)
            # "--find=-x": a value that starts with a dash must not read as an option.
            words.extend(["%s=%s" % (command_line_name(option), text)] if text.startswith("-")
                         else [command_line_name(option), text])
    if os.name == "nt":
        import subprocess
        return subprocess.list2cmdline(words)
    return " ".join(shlex.quote(word) for word in words)
