// dataprocess._core.XlsxBook: one workbook read as a stream, added to the module by its exec slot.
//
//   XlsxBook(path)                     opens the zip and reads the sheet list (GIL released)
//   .sheet_names() -> list[str]
//   .scan(index, check=None) -> dict   reads sheet `index` (0-based) once for its extent:
//       {"first_row", "last_row", "first_column", "last_column", "header_row"} (0-based; merged
//       ranges included), "cells" (how many cells are stored) and "cells_last_row",
//       "cells_last_column" (the stored cells' bounds), or None when no cell holds a value that
//       is not empty; `check(fraction)` is called every 100 ms or so with the share of the
//       sheet's part read so far, and may raise to stop.
//   .start(formatted)                  begins reading the scanned sheet's rows from its header row
//   .read(count) -> list[list[str]]    up to `count` more rows ([] at the end), each as wide as the
//       extent; the text as Excel's General format shows it, or with `formatted` as the cell's
//       number format does.
//   .guess(index, formatted) -> dict   reads sheet `index`'s first piece as a run in one pass
//       does (`one_pass`): "header" (its cells), "first_row", "header_row", "first_column",
//       "last_column" as it tells them (a run given them as its input's "guess" reads again
//       where its own differ), and what it sampled: "sampled_cells", "sampled_last_row",
//       "sampled_bytes" of the part's "part_bytes" ("sampled_whole": all of them); None where
//       the first piece cannot tell (the sheet is to be scanned)
//   .close()                           gives back the file and the shared strings
//
// A workbook that cannot be read raises XlsxFault (a ValueError) with args `kind` ("not_zip",
// "ole2", "encrypted", "missing_part", "damaged", "unsupported"), `part`, `detail` (what exactly
// is wrong: "cell_reference", "cut_short", ... or "") and `value` (what its words quote, or "");
// the Python layer words it.
#pragma once
#ifndef PY_SSIZE_T_CLEAN
#define PY_SSIZE_T_CLEAN
#endif
#include <Python.h>

#include <cstdint>
#include <memory>
#include <string>

namespace core::xlsx {
class Workbook;
struct Extent;

// Takes over an XlsxBook's workbook, and its extent where it holds sheet `sheet` scanned (the
// book is closed then); leaves them null where the book is closed. False with a TypeError when `book` is no XlsxBook.
bool take_book(PyObject* book, size_t sheet, std::shared_ptr<Workbook>& workbook, std::shared_ptr<Extent>& extent);
// Sets XlsxFault(kind, part, detail, value), its `path` and `row` (1-based, None when unknown) set too.
// Raises ReadAgain for the sheet at `path` (a run of `one_pass` to be made again without it).
void raise_read_again(const std::string& path);
void raise_fault(const std::string& kind, const std::string& part, const std::string& detail, const std::string& value,
                 const std::string& path, int64_t row);

// Adds XlsxBook and XlsxFault to the module; -1 with an exception set on failure.
int add_to_module(PyObject* module);
}  // namespace core::xlsx
