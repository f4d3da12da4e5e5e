#include "module/traceback.hpp"

#include "common/ref.hpp"
#include "module/state.hpp"

#include <map>
#include <utility>

namespace dpu {
namespace {

constexpr const char kSourceFile[] = "DataProcessUi.py";

// One code object per (function, line), kept for the process: an entry's line is the code
// object's first line, which every supported version reports as the frame's line.
PyCodeObject* code_for(PyObject* function_name, int line) {
    // Never destroyed: the code objects are kept to the end of the process.
    static auto& cache = *new std::map<std::pair<PyObject*, int>, PyCodeObject*>;
    auto [slot, added] = cache.try_emplace({function_name, line}, nullptr);
    if (added) {
        const char* name = PyUnicode_AsUTF8(function_name);
        slot->second = name ? PyCode_NewEmpty(kSourceFile, name, line) : nullptr;
        if (!slot->second) {
            cache.erase(slot);
            return nullptr;
        }
    }
    return slot->second;
}

}  // namespace

void add_traceback(PyObject* function_name, int line) {
    // The code object and frame are made with no exception pending, so that neither sees it.
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyCodeObject* code = state.globals && function_name ? code_for(function_name, line) : nullptr;
    Ref frame(code ? reinterpret_cast<PyObject*>(PyFrame_New(PyThreadState_Get(), code, state.globals, nullptr))
                   : nullptr);
    // Failing to make the entry must not replace the exception being reported.
    PyErr_Clear();
    PyErr_Restore(type, value, traceback);
    if (frame) PyTraceBack_Here(reinterpret_cast<PyFrameObject*>(frame.get()));
}

}  // namespace dpu
