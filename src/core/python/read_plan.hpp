// A run's plan from Python's dict (docs/internals.md, "The core").
#pragma once
#include <string>

#include "run/plan.hpp"

namespace core {

// Reads the plan; on failure sets a Python exception (TypeError / ValueError naming the key).
bool read_plan(PyObject* dict, PyObject* progress, Plan& plan);
// A path (str, bytes or path-like) as the file system's bytes, as open() would take it.
bool read_path(PyObject* value, std::string& out);

}  // namespace core
