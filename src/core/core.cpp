// dataprocess._core: the module definition. The verbs and their primitives live in the folders
// below this one.
#include "common/ref.hpp"

namespace {

int exec_core(PyObject* module) {
    dpu::Ref error(PyErr_NewExceptionWithDoc(
        "dataprocess._core.CsvError",
        "A file that cannot be read or written as asked: path, row, column and offset say where.",
        PyExc_ValueError, nullptr));
    if (!error) return -1;
    return PyModule_AddObject(module, "CsvError", error.release()) < 0 ? -1 : 0;
}

PyModuleDef_Slot core_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_core)},
    {0, nullptr},
};

PyModuleDef core_module = {
    PyModuleDef_HEAD_INIT, "dataprocess._core", "The streaming CSV core of dataprocess.", 0,
    nullptr, core_slots, nullptr, nullptr, nullptr,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) PyObject* PyInit__core() { return PyModuleDef_Init(&core_module); }
