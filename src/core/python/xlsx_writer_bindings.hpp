// dataprocess._core's XLSX writing, added to the module by its exec slot.
//
//   XlsxZip(fd)                          a zip written to the descriptor, which it takes (and closes)
//     .begin(name) .write(data) .end()   one deflated part after the other (GIL released)
//     .finish()                          the central directory; the file is closed
//     .abandon()                         closes the file without a directory
//   XlsxRows(auto_types, max_rows, typed)
//     .xml(rows) -> bytes                the XML of the sheet's next rows (sequences of cells:
//         str, None; any other value goes to typed(value), which returns the text to write, or
//         (attributes, value) for a value cell such as (' s="1"', "43652"))
//     .xml_utf8(text, cell_ends, row_ends) -> bytes   the same for rows of text as the run engine
//         holds them: UTF-8 bytes, and native size_t arrays of where each cell ends in them and
//         where each row ends among the cells
//     .rows                              the rows so far, the header included
//
// A row a sheet cannot hold raises XlsxWriteFault (a ValueError) with `kind` ("rows", "columns",
// "cell_chars"), `row`, `column` (1-based, 0 where it does not apply) and `count` (the figure
// found); the Python layer words it.
#pragma once
#ifndef PY_SSIZE_T_CLEAN
#define PY_SSIZE_T_CLEAN
#endif
#include <Python.h>

namespace core::xlsx {
// Adds XlsxZip, XlsxRows and XlsxWriteFault to the module; -1 with an exception set on failure.
int add_writer_to_module(PyObject* module);
}  // namespace core::xlsx
