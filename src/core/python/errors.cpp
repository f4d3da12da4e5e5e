/*
 * Turns a Failure recorded during a run into a pending Python exception whose attributes carry the
 * details. raise_failure() chooses the exception by kind: some kinds need one call, while memory
 * and CSV failures get an instance built first, filled by the set_ helpers and then raised. The
 * two hooks at the end let a run step through a Python iterator and close an object without losing
 * an exception. All of it calls the interpreter, so the GIL must be held.
 */
#include "python/errors.hpp"

#include <cerrno>
#include <string>
#include <string_view>

#include "common/ref.hpp"
#include "python/xlsx_bindings.hpp"

namespace core {

PyObject* csv_error_type = nullptr;

namespace {

// Sets error.name to the number, or to None when it is unknown (negative).
bool set_number(PyObject* error, const char* name, int64_t value) {
    // Zero stays a number: 0 gives 0, while -1 gives None. If the int cannot be made, the Ref is
    // empty and false is returned with the exception pending.
    dpu::Ref number = value < 0 ? dpu::Ref::borrow(Py_None) : dpu::Ref(PyLong_FromLongLong(value));
    return number && PyObject_SetAttrString(error, name, number.get()) == 0;
}

bool set_path(PyObject* error, const std::string& path) {
    // Decoded with the file system's encoding, the reverse of what read_path() does, so a name
    // that is not UTF-8 can still be shown and opened again.
    dpu::Ref text = path.empty() ? dpu::Ref::borrow(Py_None) : dpu::Ref(PyUnicode_DecodeFSDefault(path.c_str()));
    return text && PyObject_SetAttrString(error, "path", text.get()) == 0;
}

// Sets error.name to the UTF-8 text, or to None when it is empty.
bool set_text(PyObject* error, const char* name, std::string_view text) {
    // With "replace", malformed bytes turn into U+FFFD instead of raising a second exception that
    // would hide the failure being reported.
    dpu::Ref value = text.empty() ? dpu::Ref::borrow(Py_None)
                                  : dpu::Ref(PyUnicode_DecodeUTF8(text.data(), Py_ssize_t(text.size()), "replace"));
    return value && PyObject_SetAttrString(error, name, value.get()) == 0;
}

std::string_view reason_name(Failure::Reason reason) {
    switch (reason) {
    // Leaves the switch for the empty view below, which set_text() stores as None.
    case Failure::Reason::none: break;
    case Failure::Reason::nul_byte: return "nul_byte";
    case Failure::Reason::regex_too_complex: return "regex_too_complex";
    case Failure::Reason::not_a_file: return "not_a_file";
    case Failure::Reason::record_too_long: return "record_too_long";
    case Failure::Reason::unclosed_quote: return "unclosed_quote";
    case Failure::Reason::invalid_text: return "invalid_text";
    case Failure::Reason::invalid_text_after_bom: return "invalid_text_after_bom";
    case Failure::Reason::damaged_utf8: return "damaged_utf8";
    case Failure::Reason::overwrites_source: return "overwrites_source";
    case Failure::Reason::undecodable_cell: return "undecodable_cell";
    case Failure::Reason::unencodable_character: return "unencodable_character";
    }
    return {};
}

// A MemoryError saying where: the file and row being read, and what the run held then.
void raise_memory(const Failure& failure) {
    dpu::Ref error(PyObject_CallFunctionObjArgs(PyExc_MemoryError, nullptr));
    if (!error || !set_path(error.get(), failure.path) || !set_number(error.get(), "row", failure.row) ||
        !set_number(error.get(), "held_rows", failure.held_rows) ||
        !set_number(error.get(), "held_bytes", failure.held_bytes)) {
        // Replaces whatever exception the failed step left, so the caller still sees a
        // MemoryError, though without the attributes.
        PyErr_NoMemory();
        return;
    }
    PyErr_SetObject(PyExc_MemoryError, error.get());
}

}  // namespace

void raise_failure(const Failure& failure) {
    switch (failure.kind) {
    case Failure::Kind::none:
    case Failure::Kind::python:
        // An exception raised by a callback is left as it is. One is made up only when none is
        // pending, because returning null to the interpreter with no exception set is itself an
        // error.
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_RuntimeError, "the run failed without saying why");
        return;
    case Failure::Kind::memory: raise_memory(failure); return;
    case Failure::Kind::wrong_type: PyErr_SetString(PyExc_TypeError, failure.message.c_str()); return;
    case Failure::Kind::internal: PyErr_Format(PyExc_RuntimeError, "the CSV core failed: %s", failure.message.c_str()); return;
    case Failure::Kind::os: {
        // The call below reads the global errno, which later calls may have changed since the
        // failure. OSError picks its subclass from it: ENOENT gives FileNotFoundError.
        errno = failure.error_number;
        PyErr_SetFromErrnoWithFilename(PyExc_OSError, failure.path.c_str());
        return;
    }
    case Failure::Kind::read_again: xlsx::raise_read_again(failure.path); return;
    case Failure::Kind::xlsx: xlsx::raise_fault(failure.fault, failure.part, failure.message, failure.value, failure.path, failure.row);
        return;
    case Failure::Kind::csv: break;
    }
    // The words are the caller's (dataprocess.jobs, by reason, from these attributes); the
    // message says the same plainly for a programmer: the place first, then what.
    std::string message = failure.path;
    // Unknown parts are left out: row 3, column 2 with the header "city" gives "a.csv, row 3,
    // column 2 (city): ...", and without any of them "a.csv: ...".
    if (failure.row >= 0) message += ", row " + std::to_string(failure.row);
    if (failure.column >= 0) message += ", column " + std::to_string(failure.column);
    if (!failure.column_name.empty()) message += " (" + failure.column_name + ")";
    message += ": " + failure.message;
    dpu::Ref error(PyObject_CallFunction(csv_error_type, "s#", message.data(), Py_ssize_t(message.size())));
    if (!error || !set_path(error.get(), failure.path) || !set_number(error.get(), "row", failure.row) ||
        !set_number(error.get(), "column", failure.column) || !set_number(error.get(), "offset", failure.offset) ||
        !set_text(error.get(), "column_name", failure.column_name) ||
        !set_text(error.get(), "reason", reason_name(failure.reason)) ||
        !set_text(error.get(), "encoding", failure.encoding) || !set_text(error.get(), "character", failure.character))
        return;
    PyErr_SetObject(csv_error_type, error.get());
}

dpu::Ref next_item(PyObject* iterator, bool& raised) {
    dpu::Ref item(PyIter_Next(iterator));
    // PyIter_Next returns null both at the end and on an exception; only the pending exception
    // tells the two apart.
    raised = !item && PyErr_Occurred();
    return item;
}

void close_keeping_error(PyObject* object) {
    PyObject *type, *value, *traceback;
    // Fetching also clears the pending exception, so close() runs with none set. An exception from
    // close() itself is dropped, and the first one is put back.
    PyErr_Fetch(&type, &value, &traceback);
    dpu::Ref closed(PyObject_CallMethod(object, "close", nullptr));
    if (!closed) PyErr_Clear();
    PyErr_Restore(type, value, traceback);
}

}  // namespace core
