// The module's own traceback entries, in the file "DataProcessUi.py".
#pragma once
#include "module/compat.hpp"

namespace dpu {

// Adds one entry (function name, line) to the pending exception's traceback, leaving the
// exception itself unchanged. The function name is a constant string object.
void add_traceback(PyObject* function_name, int line);

}  // namespace dpu
