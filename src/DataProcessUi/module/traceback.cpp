#include "module/traceback.hpp"

#include "common/ref.hpp"

namespace dpu {
namespace {

constexpr const char kSourceFile[] = "DataProcessUi.py";

// One code object per (function, line), kept for the process: an entry's line is the code
// object's first line, which every supported version reports as the frame's line. A dict keyed by
// (function name, line) holds them, so that a failure to grow it is an ordinary MemoryError.
PyCodeObject* code_for(PyObject* function_name, int line) {
    static PyObject* cache = nullptr;
    if (!cache && !(cache = PyDict_New())) return nullptr;
    Ref key(Py_BuildValue("(Oi)", function_name, line));
    if (!key) return nullptr;
    if (PyObject* code = PyDict_GetItemWithError(cache, key.get())) return reinterpret_cast<PyCodeObject*>(code);
    if (PyErr_Occurred()) return nullptr;
    const char* name = PyUnicode_AsUTF8(function_name);
    Ref code(name ? reinterpret_cast<PyObject*>(PyCode_NewEmpty(kSourceFile, name, line)) : nullptr);
    if (!code || PyDict_SetItem(cache, key.get(), code.get()) < 0) return nullptr;
    return reinterpret_cast<PyCodeObject*>(code.get());  // the cache holds it
}

}  // namespace

void add_traceback(PyObject* globals, PyObject* function_name, int line) {
    // The code object and frame are made with no exception pending, so that neither sees it.
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyCodeObject* code = globals && function_name ? code_for(function_name, line) : nullptr;
    Ref frame(code ? reinterpret_cast<PyObject*>(PyFrame_New(PyThreadState_Get(), code, globals, nullptr))
                   : nullptr);
    // Failing to make the entry must not replace the exception being reported.
    PyErr_Clear();
    PyErr_Restore(type, value, traceback);
    if (frame) PyTraceBack_Here(reinterpret_cast<PyFrameObject*>(frame.get()));
}

}  // namespace dpu
