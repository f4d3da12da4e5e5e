// The module's own traceback entries, in the file "DataProcessUi.py".
#pragma once
#include "module/compat.hpp"

namespace dpu {

// Adds one entry (function name, line) to the pending exception's traceback, leaving the
// exception itself unchanged. The entry's frame has `globals`, the namespace of the code that
// failed. Making the entry can fail only for lack of memory; the exception then goes on without it.
void add_traceback(PyObject* globals, PyObject* function_name, int line);

}  // namespace dpu
