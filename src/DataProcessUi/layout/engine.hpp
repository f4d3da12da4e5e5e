// Runs the window's tables: compiled once at import, executed by each createUI.
#pragma once
#include "module/compat.hpp"

namespace dpu::layout {

// Creates every constant the window's statements pass (interned names, texts, integers, tuples,
// keyword-name tuples). Idempotent. 0, or -1 with the error set.
int compile_window();

// createUI's body: runs every statement of every region, top of the window to bottom, reading
// the globals tk and ttk from `globals`. On failure adds createUI's traceback entry at the failing
// statement's line (the first one's, when the window's locals cannot be allocated) and returns -1.
int build_window(PyObject* globals, PyObject* self);

}  // namespace dpu::layout
