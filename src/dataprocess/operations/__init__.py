"""The eight functions as transformations of input tables into outputs, through the core.

Each operation is given the Settings, its inputs (Source: path and table), an output opener
(`open(key) -> sink`, key None for a single output, a part number for split, a value for
classify) and a progress callable (done, total). It resolves names to column indices, builds the
core's plan, runs it and returns the core's counts. It knows nothing of folders or windows."""
import difflib
import os
from typing import Any, Callable, Dict, List, NamedTuple, Optional, Sequence

from dataprocess import _core, formats, messages
from dataprocess.operations import python_re
from dataprocess.settings import Settings

# The merge's column holding each row's source file name.
SOURCE_COLUMN = messages.SOURCE_COLUMN
TABLE_SUFFIXES = messages.TABLE_SUFFIXES


class OperationError(ValueError):
    """A file the operation cannot process as asked; the message names the file."""


class Source(NamedTuple):
    path: str
    table: Any  # formats.csv.CsvTable or an XLSX sheet

    @property
    def name(self) -> str:
        return os.path.basename(self.path)

    @property
    def header(self) -> List[str]:
        return list(self.table.header)


Opener = Callable[[Any], Any]
Progress = Callable[[int, int], None]


def column_index(source: Source, name: str) -> int:
    """The 0-based index of the column named `name` (the first one, if the header repeats it; a
    header cell with spaces around the name matches when no cell matches exactly)."""
    header = source.header
    if name in header:
        return header.index(name)
    trimmed = [cell.strip() for cell in header]
    if trimmed.count(name) == 1:
        return trimmed.index(name)
    raise OperationError(messages.NO_SUCH_COLUMN % (source.name, name, columns_clause(header, name)))


# A message lists a header of up to this many columns whole; of a longer one, this many columns.
LISTED_COLUMNS = 10
LISTED_NAME_LENGTH = 30   # a longer header name is cut short in a message


def columns_clause(header: Sequence[str], typed: Optional[str] = None) -> str:
    """What a message says of a file's columns: all of them, or for a long header its count, the
    names closest to what the user typed and the first few (a file may have thousands)."""
    def listed(numbers) -> str:
        return "，".join("%d “%s”" % (number + 1, _clipped(header[number])) for number in numbers)

    if len(header) <= LISTED_COLUMNS:
        return messages.ITS_COLUMNS % (listed(range(len(header))) or messages.NO_COLUMNS)
    first = {}  # a repeated name is known by its first column
    for number, cell in enumerate(header):
        first.setdefault(cell, number)
    closest = [first[cell] for cell in difflib.get_close_matches(typed, list(first), LISTED_COLUMNS // 2, 0.5)] \
        if typed else []
    leading = [number for number in range(LISTED_COLUMNS) if number not in closest][:LISTED_COLUMNS - len(closest)]
    text = messages.COLUMN_COUNT.format(len(header))
    if closest:
        text += messages.CLOSEST_COLUMNS % (_clipped(typed), listed(closest))
    return text + messages.FIRST_COLUMNS % listed(leading)


def _clipped(name: str) -> str:
    return name if len(name) <= LISTED_NAME_LENGTH else name[:LISTED_NAME_LENGTH - 1] + "…"


def _check_not_empty(source: Source) -> None:
    if source.header:
        return
    sheets = getattr(source.table, "sheets_text", None)
    if sheets is None:
        raise OperationError(messages.EMPTY_FILE % source.name)
    # The workbook may well hold its data on another sheet.
    raise OperationError(messages.EMPTY_SHEET % (source.name, source.table.sheet_name, sheets()))


def _only(sources: Sequence[Source]) -> Source:
    """The one input of a function that works file by file."""
    (source,) = sources
    _check_not_empty(source)
    return source


def _run(settings: Settings, inputs: Sequence[Source], opener: Opener, progress: Optional[Progress],
         verb: str, **parameters) -> Dict[str, Any]:
    plan = {
        "inputs": [formats.plan_input(source.table) for source in inputs],
        "output": {"open": opener, "encoding": formats.result_encoding(settings.out_encoding, [source.table for source in inputs]),
                   "separator": settings.out_sep},
        "verb": verb,
        "threads": settings.threads,
        # Sheets whose header was guessed from their first piece are read in one pass.
        "one_pass": any(getattr(source.table, "guess", None) is not None for source in inputs),
    }
    plan.update(parameters)
    try:
        return _core.run(plan, progress)
    except _core.XlsxFault as fault:
        from dataprocess.formats import xlsx  # only a run on sheets raises it
        raise xlsx.source_error(fault, [source.table for source in inputs]) from None


def columns(settings: Settings, sources, opener, progress):
    source = _only(sources)
    if settings.names:
        indices = [column_index(source, name) for name in settings.names]
    else:
        count = len(source.header)
        missing = [number for number in settings.numbers if number > count]
        if missing:
            named = "、".join(map(str, missing[:LISTED_COLUMNS]))
            if len(missing) > LISTED_COLUMNS:
                named += messages.MISSING_COUNT.format(len(missing))
            raise OperationError(messages.NO_SUCH_NUMBER % (source.name, "{:,}".format(count), named,
                                                            columns_clause(source.header)))
        indices = [number - 1 for number in settings.numbers]
    return _run(settings, sources, opener, progress, "select", columns=indices)


def split(settings: Settings, sources, opener, progress):
    _only(sources)
    return _run(settings, sources, opener, progress, "split", rows=settings.rows)


def classify(settings: Settings, sources, opener, progress):
    source = _only(sources)
    values = list(settings.values) if settings.values is not None else None
    return _run(settings, sources, opener, progress, "classify", column=column_index(source, settings.column),
                values=values, numeric=settings.auto_types)


def replace(settings: Settings, sources, opener, progress):
    source = _only(sources)
    column = column_index(source, settings.column) if settings.column else None
    if not settings.regex:
        return _run(settings, sources, opener, progress, "replace", find=settings.find,
                    replacement=settings.with_, regex=False, pattern=None, column=column)
    # The core falls back on the pattern's subn where its engine cannot give Python's meaning;
    # while the child works on a cell, the last progress is reported again, which is where a
    # cancel is raised.
    last = [0, 1]

    def reported(done: int, total: int) -> None:
        last[:] = done, total
        if progress is not None:
            progress(done, total)

    pattern = python_re.PatternInChild(settings.find, lambda: reported(*last))
    try:
        return _run(settings, sources, opener, reported, "replace", find=settings.find,
                    replacement=settings.with_, regex=True, pattern=pattern, column=column)
    finally:
        pattern.close()


def delete_rows(settings: Settings, sources, opener, progress):
    source = _only(sources)
    column = column_index(source, settings.column) if settings.delete == "equals" else None
    return _run(settings, sources, opener, progress, "delete", mode=settings.delete, column=column,
                value=settings.value, numeric=settings.auto_types)


def _occurrences(header: Sequence[str]) -> List[tuple]:
    """(name, n) for each column: a name the header repeats is matched occurrence by occurrence."""
    seen: Dict[str, int] = {}
    keys = []
    for name in header:
        seen[name] = seen.get(name, 0) + 1
        keys.append((name, seen[name]))
    return keys


def merge_layout(sources: Sequence[Source]):
    """The aligned merge's columns (every header name, in order of first appearance) and, per
    input, each of its fields' position in the output."""
    columns: Dict[tuple, int] = {}
    for source in sources:
        for key in _occurrences(source.header):
            columns.setdefault(key, len(columns))
    mapping = [[columns[key] for key in _occurrences(source.header)] for source in sources]
    return [name for name, _ in columns], mapping


def _unused(name: str, taken: Sequence[str]) -> str:
    candidate, number = name, 2
    while candidate in taken:
        candidate, number = "%s_%d" % (name, number), number + 1
    return candidate


def merge(settings: Settings, sources, opener, progress):
    """Merges the sources; the counts' "ragged_by_input" has an entry for every source given,
    0 for an empty one (which the core is not given)."""
    given = sources
    sources = [source for source in sources if source.header]
    if not sources:
        raise OperationError(messages.ALL_EMPTY)
    if settings.direct:
        header, mapping = sources[0].header, None
    else:
        header, mapping = merge_layout(sources)
    def run() -> Dict[str, Any]:
        return _run(settings, sources, opener, progress, "merge", aligned=not settings.direct, header=header,
                    mapping=mapping, source_column=_unused(SOURCE_COLUMN, header) if settings.source_column else None,
                    sources=[source.name for source in sources])

    if not settings.writes_xlsx:
        counts = run()
    else:
        from dataprocess.formats import xlsx
        try:
            counts = run()
        except xlsx.RowLimitError:  # the merged result is too long, not any one source
            raise OperationError(xlsx.merged_row_limit_message(csv_sources=settings.type != "xlsx")) from None
    ragged = iter(counts["ragged_by_input"])
    counts["ragged_by_input"] = [next(ragged) if source.header else 0 for source in given]
    return counts


def insert_header(settings: Settings, sources, opener, progress):
    source = _only(sources)
    if len(settings.names) != len(source.header):
        raise OperationError(messages.HEADER_MISMATCH % (source.name, len(source.header), len(settings.names),
                                                         ",".join(settings.names)))
    return _run(settings, sources, opener, progress, "header", names=list(settings.names))


def join_layout(table1: Source, table2: Source, keys1: Sequence[int], keys2: Sequence[int]):
    """The join's header and, per output column, its field in table 1 and in table 2: table 1's
    columns (its keys in place, filled from table 2 where a row has only table 2's record), then
    table 2's other columns; a name in both tables' other columns gets the suffix of its table."""
    others2 = [index for index in range(len(table2.header)) if index not in keys2]
    names1 = {name for index, name in enumerate(table1.header) if index not in keys1}
    shared = names1 & {table2.header[index] for index in others2}
    header: List[str] = []
    layout: List[List[Optional[int]]] = []
    for index, name in enumerate(table1.header):
        if index in keys1:
            header.append(name)
            layout.append([index, keys2[keys1.index(index)]])
        else:
            header.append(name + TABLE_SUFFIXES[0] if name in shared else name)
            layout.append([index, None])
    for index in others2:
        name = table2.header[index]
        header.append(name + TABLE_SUFFIXES[1] if name in shared else name)
        layout.append([None, index])
    return header, layout


def join(settings: Settings, sources, opener, progress):
    table1, table2 = sources
    for source in sources:
        _check_not_empty(source)
    keys1 = [column_index(table1, key) for key in settings.keys]
    keys2 = [column_index(table2, key) for key in settings.keys]
    header, layout = join_layout(table1, table2, keys1, keys2)
    return _run(settings, sources, opener, progress, "join", keys=[list(pair) for pair in zip(keys1, keys2)],
                how=settings.keep, header=header, layout=layout, numeric=settings.auto_types)


OPERATIONS = {
    "columns": columns, "split": split, "classify": classify, "replace": replace, "delete-rows": delete_rows,
    "merge": merge, "header": insert_header, "join": join,
}
