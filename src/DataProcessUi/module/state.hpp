// Process-wide state: one copy per process, not per module object.
#pragma once
#include "common/ref.hpp"

#include <cstdint>

namespace dpu {

struct ProcessState {
    // The module that exec initialised, held until the process ends (cleared only by a failed exec),
    // and its namespace, owned by the module.
    PyObject* module = nullptr;
    PyObject* globals = nullptr;
    // Whether the exec in progress added sys.modules["DataProcessUi"] itself.
    bool registered_by_exec = false;
    // The interpreter that first ran create; the module refuses every other one.
    std::int64_t interpreter = -1;
    // Fetched once by the first exec and kept for the process.
    PyObject* builtins = nullptr;
    PyObject* super = nullptr;
    // Set when the interpreter that imported the module is finalized: everything above belongs to
    // it, so a later interpreter of the same process (an embedding's second Py_Initialize) is refused.
    bool interpreter_finalized = false;
};

extern ProcessState state;

// Looks `name` up as the window code does: the namespace `globals` (the one a method was made
// in), then the builtins module; NameError when it is in neither. Returns a new reference, or an
// empty Ref with the error set.
Ref lookup_global(PyObject* globals, PyObject* name);

}  // namespace dpu
