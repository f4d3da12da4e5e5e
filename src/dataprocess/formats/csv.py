"""CSV files through the core: sniffing a file's encoding, separator and header."""
import os
from typing import List, NamedTuple

from dataprocess import _core, messages

CsvError = _core.CsvError

# Bytes read to tell a text file from a binary one before the core scans it.
PROBE_BYTES = 8192


class CsvTable(NamedTuple):
    path: str
    encoding: str  # utf-8-sig, utf-8, gb18030, gbk or gb2312
    separator: str  # ",", ";", "\t", "|", " " or "whitespace"
    header: List[str]  # the first record, decoded; empty for an empty file
    size: int

    @property
    def name(self) -> str:
        return os.path.basename(self.path)

    def plan_input(self) -> dict:
        return {"path": self.path, "encoding": self.encoding, "separator": self.separator}


def read_table(path: str, encoding: str = "auto", separator: str = "auto", threads: int = 0) -> CsvTable:
    """Sniffs `path`, its bytes checked on up to `threads` threads (0: the usable CPUs); a file holding NUL bytes is refused here, as no offered encoding has them
    (a UTF-16 export or a binary file renamed .csv)."""
    with open(path, "rb") as stream:
        probe = stream.read(PROBE_BYTES)
    if b"\0" in probe:
        error = CsvError(messages.BINARY_FILE)
        error.path, error.row, error.column, error.offset = path, None, None, probe.index(b"\0")
        raise error
    found = _core.sniff(path, encoding=encoding, separator=separator, threads=threads)
    return CsvTable(path, found["encoding"], found["separator"], list(found["header"]), found["size"])
