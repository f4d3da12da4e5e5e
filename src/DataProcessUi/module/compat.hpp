// The few C API spellings that differ between CPython 3.8 and 3.13.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <frameobject.h>  // PyFrame_New

// 3.8 ships vectorcall under provisional names.
#if PY_VERSION_HEX < 0x03090000
#define PyObject_Vectorcall _PyObject_Vectorcall
#define Py_TPFLAGS_HAVE_VECTORCALL _Py_TPFLAGS_HAVE_VECTORCALL
#endif

// From 3.12 an interpreter created with its own GIL refuses a module that says it is not
// isolated, before create runs; older versions have no such slot and rely on create's own check.
#if PY_VERSION_HEX >= 0x030C0000
#define DPU_HAS_MULTIPLE_INTERPRETERS_SLOT 1
#endif

// The version the module claims to be built for, compared with the running one at import.
#ifndef DPU_BUILD_MAJOR
#define DPU_BUILD_MAJOR PY_MAJOR_VERSION
#endif
#ifndef DPU_BUILD_MINOR
#define DPU_BUILD_MINOR PY_MINOR_VERSION
#endif

#if PY_VERSION_HEX < 0x030A0000
static inline PyObject* Py_NewRef(PyObject* object) {
    Py_INCREF(object);
    return object;
}
#endif
