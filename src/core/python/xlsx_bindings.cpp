/*
 * Exposes a workbook to Python as an object that is read in stages, and carries workbook errors
 * over as Python exceptions. A Book is opened by path, scanned for one sheet's extent, started on
 * that sheet and then read batch by batch; guess looks at a sheet's first piece instead. Rows are
 * built from the extent and the workbook, so they are dropped before either of those goes. File
 * reading runs without the GIL through released, which also translates C++ exceptions. For C++
 * callers, take_book moves the open workbook, and the extent if it fits the sheet, out of a Book.
 */
#include "python/xlsx_bindings.hpp"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <system_error>
#include <utility>

#include "common/ref.hpp"
#include "csv/scanner.hpp"
#include "python/read_plan.hpp"
#include "xlsx/failure.hpp"
#include "xlsx/sheet.hpp"
#include "xlsx/workbook.hpp"

namespace core::xlsx {
namespace {

// Filled once per process by add_exception and kept, so the faults raised here stay of one class
// even when the module is set up again.
PyObject* fault_type = nullptr;
PyObject* read_again_type = nullptr;
PyObject* book_type = nullptr;

struct PythonRaised {};  // a callback raised: its exception is set

// XlsxFault(kind, part, detail, value), or null with an exception set. The value is quoted from
// the file: bytes that are not UTF-8 are replaced.
PyObject* new_fault(const char* kind, const std::string& part, const char* detail, const std::string& value) {
    // N hands the new str's reference to the call. If decoding returned null, the call fails too
    // and leaves that exception set.
    return PyObject_CallFunction(fault_type, "ss#sN", kind, part.data(), Py_ssize_t(part.size()), detail,
                                 PyUnicode_DecodeUTF8(value.data(), Py_ssize_t(value.size()), "replace"));
}

// Runs `work` without the GIL; false with the Python exception set when it failed. `saved` is the
// thread state while it runs, for callbacks that take the GIL back.
template <class Work>
bool released(Work work, PyThreadState*& saved) {
    // Python errors can be set only with the GIL held, so whatever work throws is parked here and
    // rethrown after the thread state is restored.
    std::exception_ptr failure;
    saved = PyEval_SaveThread();
    try {
        work();
    } catch (...) {
        failure = std::current_exception();
    }
    PyEval_RestoreThread(saved);
    if (!failure) return true;
    try {
        // The handlers run from special to general: system_error and bad_alloc are themselves
        // std::exception and would otherwise end as RuntimeError. PythonRaised needs no handling,
        // as the callback's exception is already set on this thread.
        std::rethrow_exception(failure);
    } catch (const PythonRaised&) {
    } catch (const Failure& error) {
        dpu::Ref instance(new_fault(fault_name(error.fault), error.part, detail_name(error.detail), error.value));
        if (instance) PyErr_SetObject(fault_type, instance.get());
    } catch (const std::system_error& error) {
        // PyErr_SetFromErrno takes its code from errno, so the caught code is put there first.
        // Python also picks the OSError subclass by it, such as FileNotFoundError for ENOENT.
        errno = error.code().value();
        PyErr_SetFromErrno(PyExc_OSError);
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& error) {
        PyErr_Format(PyExc_RuntimeError, "the XLSX reader failed: %s", error.what());
    }
    return false;
}

// Python zeroes the object before book_init runs, so the pointers start out null. Null has a
// meaning for each: without a workbook the book is closed, without an extent no sheet has been
// scanned, and without rows no reading has been started. The Book owns what they point to.
struct Book {
    PyObject_HEAD
    Workbook* workbook;
    // Tells which sheet extent belongs to. It is consulted only after extent was found to be set.
    int sheet;
    Extent* extent;
    SheetRows* rows;
};

void drop_rows(Book* self) {
    delete self->rows;
    self->rows = nullptr;
}

// Lets go in the reverse of the order in which the parts are built. Each pointer is nulled after
// its delete, so a second close, or a dealloc after a close, finds nothing left to free.
void close_book(Book* self) {
    drop_rows(self);
    delete self->extent;
    self->extent = nullptr;
    delete self->workbook;
    self->workbook = nullptr;
}

bool open_book(Book* self) {
    if (self->workbook) return true;
    PyErr_SetString(PyExc_ValueError, "the workbook is closed");
    return false;
}

// Python code may call __init__ again on a live object, so an earlier workbook has to be closed
// before a new one is stored. This happens only after the path was accepted: a path of the wrong
// type leaves the open book as it was, while a failed open leaves the book closed.
int book_init(Book* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"path", nullptr};
    PyObject* path;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:XlsxBook", const_cast<char**>(keywords), &path)) return -1;
    std::string file;
    if (!core::read_path(path, file)) return -1;
    close_book(self);
    PyThreadState* saved;
    Workbook* opened = nullptr;
    if (!released([&] { opened = new Workbook(file); }, saved)) {
        // The OSError from released names no file. It is replaced by one that carries the caller's
        // path, built from the errno that released set, so calls that may change errno must not be
        // put in between. XlsxFault and MemoryError go through unchanged.
        if (PyErr_ExceptionMatches(PyExc_OSError)) {
            PyObject *type, *value, *traceback;
            PyErr_Fetch(&type, &value, &traceback);
            Py_XDECREF(traceback);
            Py_XDECREF(value);
            Py_XDECREF(type);
            PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path);
        }
        return -1;
    }
    self->workbook = opened;
    return 0;
}

void book_dealloc(Book* self) {
    close_book(self);
    // An instance of a heap type holds a reference to its type. It is dropped last, because
    // tp_free is read from the type.
    PyTypeObject* type = Py_TYPE(self);
    type->tp_free(self);
    Py_DECREF(type);
}

PyObject* book_sheet_names(Book* self, PyObject*) {
    if (!open_book(self)) return nullptr;
    const auto& sheets = self->workbook->sheets();
    dpu::Ref names(PyList_New(static_cast<Py_ssize_t>(sheets.size())));
    if (!names) return nullptr;
    for (size_t i = 0; i < sheets.size(); ++i) {
        PyObject* name = PyUnicode_DecodeUTF8(sheets[i].name.data(), static_cast<Py_ssize_t>(sheets[i].name.size()), "replace");
        if (!name) return nullptr;
        // Hands the name's reference to the list. If a later name fails, the list is freed with
        // its remaining slots still null, which list deallocation allows.
        PyList_SET_ITEM(names.get(), static_cast<Py_ssize_t>(i), name);
    }
    return names.release();
}

// Before sheet `index` is read for its extent: false with an exception set where the book is
// closed or has no such sheet; what was read of another sheet is let go.
bool begin_sheet(Book* self, int index) {
    if (!open_book(self)) return false;
    if (index < 0 || static_cast<size_t>(index) >= self->workbook->sheets().size()) {
        PyErr_Format(PyExc_IndexError, "no sheet %d", index);
        return false;
    }
    // Done only once the index has been checked, so asking for a sheet that does not exist loses
    // nothing already scanned or started.
    drop_rows(self);
    delete self->extent;
    self->extent = nullptr;
    return true;
}

// The extent is stored even where it has no header and the answer is None, so start is accepted
// after either answer. A scan that fails leaves no extent at all, since begin_sheet dropped the
// old one beforehand.
PyObject* book_scan(Book* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"index", "check", "threads", nullptr};
    int index;
    PyObject* check = Py_None;
    unsigned int threads = 1;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "i|OI:scan", const_cast<char**>(keywords), &index, &check, &threads))
        return nullptr;
    if (!begin_sheet(self, index)) return nullptr;
    PyThreadState* saved = nullptr;
    std::function<void(double)> call_check;
    if (check != Py_None)
        call_check = [&](double fraction) {
            // Takes the GIL back for the Python call through the thread state that released stored
            // in saved, then stores the new one there for released to restore at the end. The GIL
            // is given up again before the throw, because released expects to be without it
            // whether work returns or throws. The callback's return value is ignored; only an
            // exception stops the scan.
            PyEval_RestoreThread(saved);
            PyObject* result = PyObject_CallFunction(check, "d", fraction);
            Py_XDECREF(result);
            saved = PyEval_SaveThread();
            if (!result) throw PythonRaised();
        };
    Workbook& workbook = *self->workbook;
    const SheetEntry& sheet = workbook.sheets()[static_cast<size_t>(index)];
    std::unique_ptr<Extent> extent;
    if (!released([&] {
            workbook.load_cell_parts();
            extent = std::make_unique<Extent>(
                scan(workbook, sheet, call_check, default_point_span, threads ? threads : unsigned(core::csv::usable_cpus())));
        }, saved))
        return nullptr;
    self->sheet = index;
    self->extent = extent.release();
    const Extent& found = *self->extent;
    if (!found.has_header) Py_RETURN_NONE;
    return Py_BuildValue("{sIsIsIsIsIsKsIsI}", "first_row", found.first_row, "last_row", found.last_row,
                         "first_column", found.first_column, "last_column", found.last_column, "header_row",
                         found.header_row, "cells", static_cast<unsigned long long>(found.cells), "cells_last_row",
                         found.cells_last_row, "cells_last_column", found.cells_last_column);
}

// Calling it again begins anew with the extent already scanned. The old rows go first, so after a
// failed start read answers with an empty list. A thread count of 0 means 1 here, whereas scan
// takes it as the usable CPUs.
PyObject* book_start(Book* self, PyObject* args) {
    int formatted;
    unsigned int threads = 1;
    if (!PyArg_ParseTuple(args, "p|I:start", &formatted, &threads)) return nullptr;
    if (!open_book(self)) return nullptr;
    if (!self->extent) return PyErr_Format(PyExc_ValueError, "scan a sheet first");
    drop_rows(self);
    PyThreadState* saved;
    Workbook& workbook = *self->workbook;
    // Needs no range check: extent is stored only for an index that begin_sheet accepted, and
    // close_book drops it together with the workbook.
    const SheetEntry& sheet = workbook.sheets()[static_cast<size_t>(self->sheet)];
    SheetRows* rows = nullptr;
    if (!released([&] { rows = new SheetRows(workbook, sheet, *self->extent, formatted, std::max(threads, 1u)); }, saved)) return nullptr;
    self->rows = rows;
    Py_RETURN_NONE;
}

// The batch's rows as lists of str.
PyObject* row_lists(const Batch& batch) {
    const size_t row_count = batch.rows();
    dpu::Ref list(PyList_New(static_cast<Py_ssize_t>(row_count)));
    if (!list) return nullptr;
    // The batch keeps all its text in one string, and ends holds where each cell stops, row by
    // row. A cell starts where the one before it ended: the cells "ab", "" and "c" have the ends
    // 2, 2 and 3, so the second has length 0. Both counters therefore run on across rows.
    size_t cell = 0, start = 0;
    for (size_t r = 0; r < row_count; ++r) {
        PyObject* row = PyList_New(batch.width);
        if (!row) return nullptr;
        // A list holding only str cannot be part of a cycle: the collector need not visit a
        // million of them (CPython untracks its own tuples of atoms the same way).
        PyObject_GC_UnTrack(row);
        // The list takes over the row before its cells are filled, so that a failed cell frees the
        // row along with the list.
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(r), row);
        for (uint32_t c = 0; c < batch.width; ++c, ++cell) {
            const size_t end = batch.ends[cell];
            PyObject* text = PyUnicode_DecodeUTF8(batch.text.data() + start, static_cast<Py_ssize_t>(end - start), "replace");
            if (!text) return nullptr;
            PyList_SET_ITEM(row, c, text);
            start = end;
        }
    }
    return list.release();
}

PyObject* book_read(Book* self, PyObject* args) {
    Py_ssize_t count;
    if (!PyArg_ParseTuple(args, "n:read", &count)) return nullptr;
    if (!open_book(self)) return nullptr;
    // Reading before start, or after guess or scan dropped the rows, gives an empty list rather
    // than an error. A count of 0 or less is read as 1.
    if (!self->rows) return PyList_New(0);
    Batch batch;
    PyThreadState* saved;
    SheetRows& rows = *self->rows;
    if (!released([&] { rows.read(static_cast<size_t>(count > 0 ? count : 1), batch); }, saved)) return nullptr;
    return row_lists(batch);
}

// The sheet's first piece read as a run reading it in one pass reads it: its header row and the
// extent it tells, or None where the first piece cannot tell them (the sheet is to be scanned).
PyObject* book_guess(Book* self, PyObject* args) {
    int index, formatted;
    if (!PyArg_ParseTuple(args, "ip:guess", &index, &formatted)) return nullptr;
    if (!begin_sheet(self, index)) return nullptr;
    Workbook& workbook = *self->workbook;
    const SheetEntry& sheet = workbook.sheets()[static_cast<size_t>(index)];
    Extent guessed;
    Batch header;
    bool told = false;
    uint64_t part_bytes = 0;
    PyThreadState* saved;
    if (!released([&] {
            // Stands outside the inner try, so a Failure here is raised as an XlsxFault. One met
            // while reading the sheet's first piece only leaves told false, and the answer is
            // None.
            workbook.load_cell_parts();
            try {
                SheetRows rows(workbook, sheet, formatted, 1, default_chunk_bytes, true);
                guessed = rows.extent();
                told = guessed.has_header && rows.read(1, header);
            } catch (const Misjudged&) {
            } catch (const Failure&) {  // perhaps one of the cut alone: the scan tells
            }
            if (const ZipEntry* entry = workbook.archive().find(sheet.part)) part_bytes = entry->size;
        }, saved))
        return nullptr;
    // The extent stays null after a guess, so start still demands a scan.
    self->sheet = index;
    if (!told) Py_RETURN_NONE;
    dpu::Ref rows(row_lists(header));
    if (!rows) return nullptr;
    // The header is a borrowed reference out of rows. The O format takes one of its own before
    // rows frees the list.
    return Py_BuildValue("{sOsIsIsIsIsKsIsKsOsK}", "header", PyList_GET_ITEM(rows.get(), 0), "first_row",
                         guessed.first_row, "header_row", guessed.header_row, "first_column", guessed.first_column,
                         "last_column", guessed.last_column, "sampled_cells",
                         static_cast<unsigned long long>(guessed.cells), "sampled_last_row", guessed.cells_last_row,
                         "sampled_bytes", static_cast<unsigned long long>(guessed.sampled_bytes), "sampled_whole",
                         guessed.sampled_whole ? Py_True : Py_False, "part_bytes",
                         static_cast<unsigned long long>(part_bytes));
}

PyObject* book_close(Book* self, PyObject*) {
    close_book(self);
    Py_RETURN_NONE;
}

PyMethodDef book_methods[] = {
    {"sheet_names", reinterpret_cast<PyCFunction>(book_sheet_names), METH_NOARGS, "The sheets' names, in order."},
    {"scan", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(book_scan)), METH_VARARGS | METH_KEYWORDS,
     "scan(index, check=None, threads=1) -> dict | None: reads one sheet for its extent (a large one on `threads`, 0: the usable CPUs)."},
    {"start", reinterpret_cast<PyCFunction>(book_start), METH_VARARGS, "start(formatted, threads=1): rows from the header row on (a large sheet's read on `threads`)."},
    {"read", reinterpret_cast<PyCFunction>(book_read), METH_VARARGS, "read(count) -> list of rows of str."},
    {"guess", reinterpret_cast<PyCFunction>(book_guess), METH_VARARGS,
     "guess(index, formatted) -> dict | None: a sheet's header and columns as its first piece tells them."},
    {"close", reinterpret_cast<PyCFunction>(book_close), METH_NOARGS, "Gives back the file and the shared strings."},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot book_slots[] = {
    {Py_tp_init, reinterpret_cast<void*>(book_init)},
    {Py_tp_dealloc, reinterpret_cast<void*>(book_dealloc)},
    {Py_tp_methods, book_methods},
    {Py_tp_doc, const_cast<char*>("A workbook read as a stream: its sheet names, one sheet's extent and rows.")},
    {0, nullptr},
};

// The flags leave out Py_TPFLAGS_BASETYPE, so Python code cannot derive from this class.
PyType_Spec book_spec = {"dataprocess._core.XlsxBook", sizeof(Book), 0, Py_TPFLAGS_DEFAULT, book_slots};

// Makes `type` (once per process) and adds it to the module under its name's last part.
int add_exception(PyObject* module, PyObject*& type, const char* name, const char* doc, PyObject* base) {
    if (!type) {
        type = PyErr_NewExceptionWithDoc(name, doc, base, nullptr);
        if (!type) return -1;
    }
    // PyModule_AddObject takes over a reference only when it succeeds. This extra one is for the
    // module, is given back on failure, and leaves the static pointer with its own.
    Py_INCREF(type);
    // The name must contain a dot: "dataprocess._core.XlsxFault" is added as "XlsxFault".
    if (PyModule_AddObject(module, std::strrchr(name, '.') + 1, type) < 0) {
        Py_DECREF(type);
        return -1;
    }
    return 0;
}

}  // namespace

// Returns false only for an object of the wrong type. A closed book gives true with workbook and
// extent left as the caller passed them, so the caller has to look at workbook. After a successful
// take the Book itself is closed, and its later use raises ValueError.
bool take_book(PyObject* object, size_t sheet, std::shared_ptr<Workbook>& workbook, std::shared_ptr<Extent>& extent) {
    if (!book_type || !PyObject_TypeCheck(object, reinterpret_cast<PyTypeObject*>(book_type))) {
        PyErr_Format(PyExc_TypeError, "plan: \"book\" must be an XlsxBook, not %.100s", Py_TYPE(object)->tp_name);
        return false;
    }
    Book* book = reinterpret_cast<Book*>(object);
    if (!book->workbook) return true;
    drop_rows(book);
    // An extent scanned for another sheet is not handed over; close_book deletes it below.
    const bool scanned = book->extent && static_cast<size_t>(book->sheet) == sheet;
    // The exchange nulls the Book's pointer as ownership moves, so close_book cannot delete a
    // workbook that the caller now holds.
    workbook.reset(std::exchange(book->workbook, nullptr));
    if (scanned) extent.reset(std::exchange(book->extent, nullptr));
    close_book(book);
    return true;
}

void raise_fault(const std::string& kind, const std::string& part, const std::string& detail, const std::string& value,
                 const std::string& path, int64_t row) {
    dpu::Ref instance(new_fault(kind.c_str(), part, detail.c_str(), value));
    if (!instance) return;
    dpu::Ref file(PyUnicode_DecodeFSDefaultAndSize(path.data(), Py_ssize_t(path.size())));
    // A negative row stands for a fault tied to no row and becomes None.
    dpu::Ref number = row < 0 ? dpu::Ref::borrow(Py_None) : dpu::Ref(PyLong_FromLongLong(row));
    // If an attribute cannot be made or set, that error stays set in place of the fault.
    if (!file || !number || PyObject_SetAttrString(instance.get(), "path", file.get()) < 0 ||
        PyObject_SetAttrString(instance.get(), "row", number.get()) < 0)
        return;
    PyErr_SetObject(fault_type, instance.get());
}

void raise_read_again(const std::string& path) {
    dpu::Ref file(PyUnicode_DecodeFSDefaultAndSize(path.data(), Py_ssize_t(path.size())));
    // With a plain str as the value, Python makes the instance when needed and args becomes
    // (path,).
    if (file) PyErr_SetObject(read_again_type, file.get());
}

PyObject* core_part_bytes_read(PyObject*, PyObject*) { return PyLong_FromUnsignedLongLong(core::xlsx::part_bytes_read()); }

PyMethodDef xlsx_methods[] = {
    {"xlsx_part_bytes_read", core_part_bytes_read, METH_NOARGS,
     "xlsx_part_bytes_read() -> int\n--\n\n"
     "The bytes of workbook parts inflated and read in this process so far (for tests: how often a sheet was read)."},
    {nullptr, nullptr, 0, nullptr},
};

int add_to_module(PyObject* module) {
    if (add_exception(module, read_again_type, "dataprocess._core.ReadAgain",
                      "A run given `one_pass` found a sheet other than its first rows told: its outputs are to be "
                      "discarded and the run made again without `one_pass`. args: (path,).",
                      PyExc_Exception) < 0)
        return -1;
    if (PyModule_AddFunctions(module, xlsx_methods) < 0 ||
        PyModule_AddIntConstant(module, "XLSX_SPARSE_CELLS", long(sparse_cells)) < 0 ||
        PyModule_AddIntConstant(module, "XLSX_SPARSE_RATIO", long(sparse_ratio)) < 0)
        return -1;
    if (add_exception(module, fault_type, "dataprocess._core.XlsxFault",
                      "A workbook that cannot be read: args are (kind, part, detail, value).", PyExc_ValueError) < 0)
        return -1;
    // Unlike the exception types, which are kept from an earlier call, this type is made anew each
    // time the module is set up.
    PyObject* type = PyType_FromSpec(&book_spec);
    if (!type) return -1;
    book_type = type;
    if (PyModule_AddObject(module, "XlsxBook", type) < 0) {
        Py_DECREF(type);
        return -1;
    }
    return 0;
}

}  // namespace core::xlsx
