// The text layer's Python-visible helpers, added to dataprocess._core by its exec slot:
//
//   decode(data: bytes, encoding: str) -> str
//   encode(text: str, encoding: str) -> bytes
//       As bytes.decode / str.encode with strict errors, through the core's codecs. Failures raise
//       UnicodeDecodeError / UnicodeEncodeError (ValueError subclasses) whose `start` is the
//       offset of the first byte / character that cannot be converted. utf-8-sig neither strips
//       nor writes a byte order mark here (the CSV scanner handles it), unlike Python's codec.
//       An unknown encoding raises LookupError.
//   valid_prefix(data: bytes, encoding: str, at_end: bool = True) -> int
//       Bytes from the start that form whole valid characters.
//   block_prefix(data: bytes, encoding: str) -> tuple[int, bool]
//       For a block that more bytes may follow: the valid length, and whether what stops it is a
//       character cut by the end of the block (True) rather than invalid bytes.
//   regex_sub(pattern: str, replacement: str, text: str) -> tuple[str, int] | None
//       re.subn(pattern, replacement, text) through the core's regex engine, or None when the
//       engine cannot give Python's meaning, an invalid replacement included (re then reports
//       its error). The pattern must pass re.compile first. ValueError when the engine gives up
//       on the text (its backtracking limit, where Python would run on).
#pragma once
#ifndef PY_SSIZE_T_CLEAN
#define PY_SSIZE_T_CLEAN
#endif
#include <Python.h>

extern PyMethodDef text_methods[];  // null-terminated
