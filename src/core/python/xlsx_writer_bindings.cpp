/*
 * Wraps ZipWriter and RowsXml as the Python types XlsxZip and XlsxRows. Zip calls that create or
 * drive the writer go through `released`, which drops the GIL for the work and turns a C++
 * exception into a Python one after taking it back. Row calls keep the GIL and go through
 * `batch_xml`, which runs a batch into the RowsXml's buffer, copies it out as bytes and empties
 * it. The two types share no state here: whoever calls them carries the bytes from one to the
 * other. A zip is usable from `__init__` until `finish` or `abandon`, after which its methods for
 * parts raise ValueError.
 */
#include "python/xlsx_writer_bindings.hpp"

#include <exception>
#include <new>
#include <system_error>

#include "common/ref.hpp"
#include "xlsx/writer.hpp"

namespace core::xlsx {
namespace {

// Created by the first `add_writer_to_module` and kept for the life of the process; `batch_xml`
// raises it, so it has to exist before a batch is built.
PyObject* write_fault_type = nullptr;

// Runs `work` without the GIL; false with the Python exception set when it failed.
template <class Work>
bool released(Work work) {
    // The exception is carried out of the block by hand: one that left it directly would skip
    // Py_END_ALLOW_THREADS, and the thread would go on without the GIL. The Python error can be
    // set only once the GIL is held again.
    std::exception_ptr failure;
    Py_BEGIN_ALLOW_THREADS
    try {
        work();
    } catch (...) {
        failure = std::current_exception();
    }
    Py_END_ALLOW_THREADS
    if (!failure) return true;
    try {
        std::rethrow_exception(failure);
    } catch (const std::system_error& error) {
        // PyErr_SetFromErrno reads errno, which may have changed since the throw, so the code is
        // put back from the exception. Python picks the subclass from it: ENOENT, for one, becomes
        // FileNotFoundError.
        errno = error.code().value();
        PyErr_SetFromErrno(PyExc_OSError);
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& error) {
        PyErr_Format(PyExc_RuntimeError, "the XLSX writer failed: %s", error.what());
    }
    return false;
}

// Owns `writer`, which is null before `__init__` succeeds and again once the zip is finished or
// abandoned; null is what "closed" means to `open_zip`.
struct Zip {
    PyObject_HEAD
    ZipWriter* writer;
};

// Borrowed pointer, or null with ValueError set, so a caller that gets null has only to return its
// own failure.
ZipWriter* open_zip(Zip* self) {
    if (!self->writer) PyErr_SetString(PyExc_ValueError, "the workbook is closed");
    return self->writer;
}

void close_zip(Zip* self) {
    delete self->writer;  // closes the file without a directory where it was not finished
    self->writer = nullptr;
}

int zip_init(Zip* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"fd", nullptr};
    int fd;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "i:XlsxZip", const_cast<char**>(keywords), &fd)) return -1;
    // A second `__init__` on the same object drops the first writer here rather than leaking it.
    // The pointer is then null, so if the constructor throws, the object is left closed.
    close_zip(self);
    return released([&] { self->writer = new ZipWriter(fd); }) ? 0 : -1;
}

void zip_dealloc(Zip* self) {
    close_zip(self);
    // Instances of a type made by PyType_FromSpec hold a reference to it. The type is read before
    // the object is freed and released last, since `tp_free` is still reached through it.
    PyTypeObject* type = Py_TYPE(self);
    type->tp_free(self);
    Py_DECREF(type);
}

PyObject* zip_begin(Zip* self, PyObject* args) {
    const char* name;
    Py_ssize_t size;
    if (!PyArg_ParseTuple(args, "s#:begin", &name, &size)) return nullptr;
    ZipWriter* writer = open_zip(self);
    if (!writer) return nullptr;
    // `name` points into the argument's own memory; the part gets a string of its own, which can
    // be moved into the writer.
    std::string part(name, size_t(size));
    if (!released([&] { writer->begin(std::move(part)); })) return nullptr;
    Py_RETURN_NONE;
}

PyObject* zip_write(Zip* self, PyObject* args) {
    Py_buffer data;
    if (!PyArg_ParseTuple(args, "y*:write", &data)) return nullptr;
    ZipWriter* writer = open_zip(self);
    // The buffer stays held while the GIL is away, which keeps a bytearray from being resized
    // under the write. A closed zip only makes `ok` false, so the release below is reached on that
    // path too.
    const bool ok = writer && released([&] { writer->write({static_cast<const char*>(data.buf), size_t(data.len)}); });
    PyBuffer_Release(&data);
    if (!ok) return nullptr;
    Py_RETURN_NONE;
}

PyObject* zip_end(Zip* self, PyObject*) {
    ZipWriter* writer = open_zip(self);
    if (!writer || !released([&] { writer->end(); })) return nullptr;
    Py_RETURN_NONE;
}

PyObject* zip_finish(Zip* self, PyObject*) {
    ZipWriter* writer = open_zip(self);
    if (!writer) return nullptr;
    const bool ok = released([&] { writer->finish(); });
    // Closed whether or not `finish` succeeded: a failed one cannot be tried again, and the next
    // call gets the ValueError for a closed workbook.
    close_zip(self);
    if (!ok) return nullptr;
    Py_RETURN_NONE;
}

PyObject* zip_abandon(Zip* self, PyObject*) {
    close_zip(self);
    Py_RETURN_NONE;
}

PyMethodDef zip_methods[] = {
    {"begin", reinterpret_cast<PyCFunction>(zip_begin), METH_VARARGS, "begin(name): starts the next part."},
    {"write", reinterpret_cast<PyCFunction>(zip_write), METH_VARARGS, "write(data): adds bytes to the part."},
    {"end", reinterpret_cast<PyCFunction>(zip_end), METH_NOARGS, "Ends the part."},
    {"finish", reinterpret_cast<PyCFunction>(zip_finish), METH_NOARGS, "Writes the directory and closes the file."},
    {"abandon", reinterpret_cast<PyCFunction>(zip_abandon), METH_NOARGS, "Closes the file without a directory."},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot zip_slots[] = {
    {Py_tp_init, reinterpret_cast<void*>(zip_init)},
    {Py_tp_dealloc, reinterpret_cast<void*>(zip_dealloc)},
    {Py_tp_methods, zip_methods},
    {Py_tp_doc, const_cast<char*>("A zip written to a descriptor as a stream, one deflated part after another.")},
    {0, nullptr},
};

PyType_Spec zip_spec = {"dataprocess._core.XlsxZip", sizeof(Zip), 0, Py_TPFLAGS_DEFAULT, zip_slots};

struct Rows {
    PyObject_HEAD
    RowsXml* xml;
    // Strong reference to the callable that `add_cell` asks about each nonempty cell that is not a
    // str.
    PyObject* typed;
};

int rows_init(Rows* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"auto_types", "max_rows", "typed", nullptr};
    int auto_types;
    unsigned long long max_rows;
    PyObject* typed;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "pKO:XlsxRows", const_cast<char**>(keywords), &auto_types, &max_rows,
                                     &typed))
        return -1;
    // The pointer is cleared before the new object is made, so that a failed allocation leaves
    // null and not a deleted RowsXml for `rows_dealloc` to delete again.
    delete self->xml;
    self->xml = nullptr;
    try {
        self->xml = new RowsXml(auto_types, max_rows);
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
        return -1;
    }
    Py_INCREF(typed);
    // The new reference is taken first and stored before the old one is dropped, as dropping it
    // can run Python code that sees this object.
    Py_XSETREF(self->typed, typed);
    return 0;
}

void rows_dealloc(Rows* self) {
    delete self->xml;
    Py_CLEAR(self->typed);
    PyTypeObject* type = Py_TYPE(self);
    type->tp_free(self);
    Py_DECREF(type);
}

// Only None and "" count as empty; 0 and False do not, and go on to `typed`.
bool empty_cell(PyObject* cell) { return cell == Py_None || (PyUnicode_Check(cell) && PyUnicode_GET_LENGTH(cell) == 0); }

// One cell that is not empty; false with the exception set.
bool add_cell(Rows* self, size_t column, PyObject* cell) {
    RowsXml& xml = *self->xml;
    dpu::Ref made;
    if (!PyUnicode_Check(cell)) {
        // `made` owns the result until the function returns, which keeps `cell` and the UTF-8
        // pointers taken from it valid below.
        made = dpu::Ref(PyObject_CallFunctionObjArgs(self->typed, cell, nullptr));
        if (!made) return false;
        cell = made.get();
        if (PyTuple_Check(cell) && PyTuple_GET_SIZE(cell) == 2) {
            Py_ssize_t attributes_size, value_size;
            const char* attributes = PyUnicode_AsUTF8AndSize(PyTuple_GET_ITEM(cell, 0), &attributes_size);
            if (!attributes) return false;
            const char* value = PyUnicode_AsUTF8AndSize(PyTuple_GET_ITEM(cell, 1), &value_size);
            if (!value) return false;
            xml.value(column, {attributes, size_t(attributes_size)}, {value, size_t(value_size)});
            return true;
        }
        if (!PyUnicode_Check(cell)) {
            PyErr_Format(PyExc_TypeError, "typed() must return str or (attributes, value), not %.100s", Py_TYPE(cell)->tp_name);
            return false;
        }
        // `typed` may answer with empty text, and then nothing is written for the column.
        if (PyUnicode_GET_LENGTH(cell) == 0) return true;
    }
    Py_ssize_t size;
    // Fails with UnicodeEncodeError where the str holds a lone surrogate, which UTF-8 cannot
    // express.
    const char* text = PyUnicode_AsUTF8AndSize(cell, &size);
    if (!text) return false;
    xml.text(column, {text, size_t(size)});
    return true;
}

bool add_row(Rows* self, PyObject* row) {
    dpu::Ref cells(PySequence_Fast(row, "a row must be a sequence of cells"));
    if (!cells) return false;
    const size_t width = size_t(PySequence_Fast_GET_SIZE(cells.get()));
    PyObject** items = PySequence_Fast_ITEMS(cells.get());
    // The width counts empty cells too. For ["a", None, "b", ""] it is 4, `add_cell` is called for
    // columns 0 and 2, and `end_row` gets true and 4.
    self->xml->begin_row(width);
    for (size_t column = 0; column < width; ++column)
        if (!empty_cell(items[column]) && !add_cell(self, column, items[column])) return false;
    // `width &&` keeps a row without cells from reading the item before the first.
    self->xml->end_row(width && empty_cell(items[width - 1]), width);
    return true;
}

// The batch's XML as bytes, from `add(xml)` (false with the exception set), which may throw RowFault.
template <class Add>
PyObject* batch_xml(Rows* self, Add add) {
    std::string& xml = self->xml->xml();
    // A batch that failed returns early and leaves its partial XML in the buffer, so each batch
    // starts by clearing it.
    xml.clear();
    try {
        if (!add()) return nullptr;
    } catch (const RowFault& fault) {
        // Indexed by the numeric value of `fault.kind`, so the order here has to follow that
        // enumeration's.
        static const char* const kinds[] = {"rows", "columns", "cell_chars"};
        dpu::Ref instance(PyObject_CallFunction(write_fault_type, "sKKK", kinds[int(fault.kind)], fault.row, fault.column,
                                                fault.count));
        // If the instance could not be made, the error from making it is already set and is the
        // one raised.
        if (instance) PyErr_SetObject(write_fault_type, instance.get());
        return nullptr;
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    }
    PyObject* bytes = PyBytes_FromStringAndSize(xml.data(), Py_ssize_t(xml.size()));
    std::string().swap(xml);  // between batches a writer keeps nothing: classify may have thousands
    return bytes;
}

PyObject* rows_xml(Rows* self, PyObject* rows) {
    return batch_xml(self, [&] {
        dpu::Ref iterator(PyObject_GetIter(rows));
        if (!iterator) return false;
        while (dpu::Ref row{PyIter_Next(iterator.get())})
            if (!add_row(self, row.get())) return false;
        // PyIter_Next returns null both at the end and on an error; only the pending exception
        // tells them apart.
        return !PyErr_Occurred();
    });
}

// The core's own batch: UTF-8 text, where each cell ends in it, where each row ends among the cells.
PyObject* rows_xml_utf8(Rows* self, PyObject* args) {
    Py_buffer text, cell_ends, row_ends;
    if (!PyArg_ParseTuple(args, "y*y*y*:xml_utf8", &text, &cell_ends, &row_ends)) return nullptr;
    PyObject* result = batch_xml(self, [&] {
        // Both arrays hold running ends, not lengths. With text "abc", cell ends 1, 1, 3 and row
        // ends 2, 3, the first row is "a" and an empty cell, the second the single cell "bc".
        const std::string_view bytes(static_cast<const char*>(text.buf), size_t(text.len));
        const size_t* cells = static_cast<const size_t*>(cell_ends.buf);
        const size_t* rows = static_cast<const size_t*>(row_ends.buf);
        const size_t cell_count = size_t(cell_ends.len) / sizeof(size_t), row_count = size_t(row_ends.len) / sizeof(size_t);
        RowsXml& xml = *self->xml;
        size_t cell = 0, at = 0;
        for (size_t r = 0; r < row_count; ++r) {
            const size_t first = cell, end = rows[r];
            // `first` is where the previous row ended, so ends may repeat (a row without cells)
            // but not go back, nor pass the cells given. This is checked before `cells` is
            // indexed.
            if (end < first || end > cell_count) {
                PyErr_SetString(PyExc_ValueError, "row ends out of order");
                return false;
            }
            xml.begin_row(end - first);
            bool last_empty = false;
            for (; cell < end; ++cell) {
                // Keeps each cell's slice inside the text: `at` is the previous cell's end, and an
                // end below it would make the length wrap around.
                if (cells[cell] < at || cells[cell] > bytes.size()) {
                    PyErr_SetString(PyExc_ValueError, "cell ends out of order");
                    return false;
                }
                last_empty = cells[cell] == at;
                if (!last_empty) xml.text(cell - first, bytes.substr(at, cells[cell] - at));
                at = cells[cell];
            }
            xml.end_row(last_empty, end - first);
        }
        return true;
    });
    // The lambda reports failure by returning false, so all three buffers are released on success
    // and failure alike.
    PyBuffer_Release(&text);
    PyBuffer_Release(&cell_ends);
    PyBuffer_Release(&row_ends);
    return result;
}

PyObject* rows_count(Rows* self, void*) { return PyLong_FromUnsignedLongLong(self->xml ? self->xml->rows() : 0); }

PyMethodDef rows_methods[] = {
    {"xml", reinterpret_cast<PyCFunction>(rows_xml), METH_O, "xml(rows) -> bytes: the XML of the sheet's next rows."},
    {"xml_utf8", reinterpret_cast<PyCFunction>(rows_xml_utf8), METH_VARARGS,
     "xml_utf8(text, cell_ends, row_ends) -> bytes: the same for a batch as the core holds it."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef rows_getset[] = {
    {"rows", reinterpret_cast<getter>(rows_count), nullptr, "The rows so far, the header included.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot rows_slots[] = {
    {Py_tp_init, reinterpret_cast<void*>(rows_init)},
    {Py_tp_dealloc, reinterpret_cast<void*>(rows_dealloc)},
    {Py_tp_methods, rows_methods},
    {Py_tp_getset, rows_getset},
    {Py_tp_doc, const_cast<char*>("The XML of one sheet's rows, built as they come.")},
    {0, nullptr},
};

PyType_Spec rows_spec = {"dataprocess._core.XlsxRows", sizeof(Rows), 0, Py_TPFLAGS_DEFAULT, rows_slots};

int add_type(PyObject* module, const char* name, PyType_Spec* spec) {
    PyObject* type = PyType_FromSpec(spec);
    if (!type) return -1;
    // PyModule_AddObject takes over the reference only when it succeeds; on failure it is still
    // ours to drop.
    if (PyModule_AddObject(module, name, type) < 0) {
        Py_DECREF(type);
        return -1;
    }
    return 0;
}

}  // namespace

int add_writer_to_module(PyObject* module) {
    if (!write_fault_type) {
        write_fault_type = PyErr_NewExceptionWithDoc(
            "dataprocess._core.XlsxWriteFault",
            "A row a sheet cannot hold: args are (kind, row, column, count).", PyExc_ValueError, nullptr);
        if (!write_fault_type) return -1;
    }
    // One reference goes to the module and one stays with the static pointer, so the class
    // outlives the module, and a later call adds the same class again.
    Py_INCREF(write_fault_type);
    if (PyModule_AddObject(module, "XlsxWriteFault", write_fault_type) < 0) {
        Py_DECREF(write_fault_type);
        return -1;
    }
    if (add_type(module, "XlsxZip", &zip_spec) < 0) return -1;
    return add_type(module, "XlsxRows", &rows_spec);
}

}  // namespace core::xlsx
