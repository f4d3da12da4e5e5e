// Failures raised as the interpreter's exceptions: the only room that sets them.
#pragma once
#ifndef PY_SSIZE_T_CLEAN
#define PY_SSIZE_T_CLEAN
#endif
#include <Python.h>

#include "common/ref.hpp"
#include "failure.hpp"

namespace core {

// Raises `failure` as the interpreter's exception (CsvError, OSError, MemoryError) unless a
// callback's exception is already pending.
void raise_failure(const Failure& failure);

// The hooks a run's plan carries (PythonHooks).
dpu::Ref next_item(PyObject* iterator, bool& raised);
void close_keeping_error(PyObject* object);

// CsvError, set when the module is executed.
extern PyObject* csv_error_type;

}  // namespace core
