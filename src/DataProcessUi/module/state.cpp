/*
 * Holds the single copy of the process state and the name table, fills the names and resolves
 * globals; lookup_global relies on state.builtins having been fetched beforehand.
 */
#include "module/state.hpp"

#include "module/names.hpp"

namespace dpu {

ProcessState state;
Names names;

int create_names() {
#define DPU_INTERN(field, text) \
    if (!names.field && !(names.field = PyUnicode_InternFromString(text))) return -1;
#define DPU_DECODE(field, text) \
    if (!names.field && !(names.field = decode_text(text))) return -1;
    DPU_NAMES(DPU_INTERN)
    DPU_TEXTS(DPU_DECODE)
#undef DPU_INTERN
#undef DPU_DECODE
    return 0;
}

Ref lookup_global(PyObject* globals, PyObject* name) {
    if (PyObject* value = PyDict_GetItemWithError(globals, name)) return Ref::borrow(value);
    // Null with no error pending means the name is absent; a lookup that failed must not fall
    // through to builtins.
    if (PyErr_Occurred()) return Ref();
    Ref value(PyObject_GetAttr(state.builtins, name));
    if (!value && PyErr_ExceptionMatches(PyExc_AttributeError)) {
        PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
    }
    return value;
}

}  // namespace dpu
