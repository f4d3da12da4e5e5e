// The module definition and its multi-phase initialisation: create, then exec.
#include "layout/engine.hpp"
#include "module/names.hpp"
#include "module/state.hpp"
#include "module/traceback.hpp"
#include "window/myframe.hpp"

#include <cstdio>

namespace dpu {
namespace {

// Source lines of the module's top-level statements, as its traceback entries name them.
constexpr int kLineImportTk = 1;
constexpr int kLineImportMessagebox = 2;
constexpr int kLineImportTtk = 3;

// Copies spec.<attribute> to the module namespace; a missing attribute is skipped.
int copy_from_spec(PyObject* spec, PyObject* module_dict, const char* attribute, const char* key,
                   bool copy_none) {
    Ref value(PyObject_GetAttrString(spec, attribute));
    if (!value) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
        PyErr_Clear();
        return 0;
    }
    if (value.get() == Py_None && !copy_none) return 0;
    return PyDict_SetItemString(module_dict, key, value.get());
}

// Run by Py_FinalizeEx once the interpreter is gone (so it may not touch Python objects).
void note_interpreter_finalized() { state.interpreter_finalized = true; }

PyObject* create(PyObject* spec, PyModuleDef*) {
    // An embedding may initialise the interpreter again after finalizing it, and the new one has
    // the same id: the objects this module made belong to the old one and cannot serve it.
    if (state.interpreter_finalized) {
        PyErr_SetString(PyExc_ImportError,
                        "DataProcessUi cannot be imported again in this process: the interpreter that first "
                        "imported it has been finalized, and the module can only be loaded into one interpreter "
                        "per process.");
        return nullptr;
    }
    // One interpreter per process: the state below is shared by the whole process.
    const std::int64_t current = PyInterpreterState_GetID(PyThreadState_Get()->interp);
    if (current == -1) return nullptr;
    if (state.interpreter == -1) {
        if (Py_AtExit(note_interpreter_finalized) < 0) {
            PyErr_SetString(PyExc_ImportError,
                            "DataProcessUi cannot be imported: no room is left for its finalization handler (Py_AtExit).");
            return nullptr;
        }
        state.interpreter = current;
    } else if (state.interpreter != current) {
        PyErr_SetString(PyExc_ImportError,
                        "Interpreter change detected - this module can only be loaded into one interpreter per process.");
        return nullptr;
    }
    if (state.module) {
        // The import system resets the state pointer of the module that create returns, and exec
        // then allocates another (a marker: this module's state has size 0). Free the one it drops.
        PyMem_Free(PyModule_GetState(state.module));
        return Py_NewRef(state.module);
    }

    Ref name(PyObject_GetAttrString(spec, "name"));
    Ref module = name ? Ref(PyModule_NewObject(name.get())) : Ref();
    if (!module) return nullptr;
    PyObject* module_dict = PyModule_GetDict(module.get());
    if (copy_from_spec(spec, module_dict, "loader", "__loader__", true) < 0 ||
        copy_from_spec(spec, module_dict, "origin", "__file__", true) < 0 ||
        copy_from_spec(spec, module_dict, "parent", "__package__", true) < 0 ||
        copy_from_spec(spec, module_dict, "submodule_search_locations", "__path__", false) < 0) {
        return nullptr;
    }
    return module.release();
}

// Warns when the interpreter's major.minor differs from the build's, comparing "X.Y" by its
// first and third characters as the check always has (so 3.10 and later read as "3.1").
int check_version() {
    char build[4];
    PyOS_snprintf(build, sizeof(build), "%d.%d", DPU_BUILD_MAJOR, DPU_BUILD_MINOR);
    char running[4];
    PyOS_snprintf(running, sizeof(running), "%.3s", Py_GetVersion());
    if (build[0] == running[0] && build[2] == running[2]) return 0;
    char message[200];
    PyOS_snprintf(message, sizeof(message), "compiletime version %s of module '%.100s' does not match runtime version %s",
                  build, "DataProcessUi", running);
    return PyErr_WarnEx(nullptr, message, 1);
}

Ref import(PyObject* name, PyObject* from) {
    Ref locals(PyDict_New());
    Ref fromlist(from ? PyList_New(1) : PyList_New(0));
    if (!locals || !fromlist) return Ref();
    if (from) PyList_SET_ITEM(fromlist.get(), 0, Py_NewRef(from));
    return Ref(PyImport_ImportModuleLevelObject(name, state.globals, locals.get(), fromlist.get(), 0));
}

// Steps 4 to 13 of exec, on the held module. Returns 0, or -1 with `line` set to the failing
// statement's line.
int initialise(int& line) {
    line = kLineImportTk;
    if (!state.builtins) {
        PyObject* builtins = PyImport_AddModule("builtins");
        if (!builtins) return -1;
        state.builtins = Py_NewRef(builtins);
    }
    if (PyDict_SetItemString(state.globals, "__builtins__", state.builtins) < 0) return -1;
    if (create_names() < 0 || create_myframe_constants() < 0 || layout::compile_window() < 0) return -1;

    PyObject* modules = PyImport_GetModuleDict();
    const int registered = PySequence_Contains(modules, names.DataProcessUi);
    if (registered < 0) return -1;
    if (!registered) {
        if (PyObject_SetItem(modules, names.DataProcessUi, state.module) < 0) return -1;
        state.registered_by_exec = true;
    }

    if (!state.super) {
        state.super = PyObject_GetAttr(state.builtins, names.super);
        if (!state.super) {
            if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
                PyErr_Format(PyExc_NameError, "name '%U' is not defined", names.super);
            }
            return -1;
        }
    }

    Ref tk = import(names.tkinter, nullptr);
    if (!tk || PyDict_SetItem(state.globals, names.tk, tk.get()) < 0) return -1;

    line = kLineImportMessagebox;
    Ref package = import(names.tkinter, names.messagebox);
    if (!package) return -1;
    Ref messagebox(PyObject_GetAttr(package.get(), names.messagebox));
    if (!messagebox) {
        if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
            PyErr_Format(PyExc_ImportError, "cannot import name %S", names.messagebox);
        }
        return -1;
    }
    if (PyDict_SetItem(state.globals, names.messagebox, messagebox.get()) < 0) return -1;

    line = kLineImportTtk;
    Ref ttk = import(names.tkinter_ttk, names.star);
    if (!ttk || PyDict_SetItem(state.globals, names.ttk, ttk.get()) < 0) return -1;

    Ref myframe = create_myframe(line);
    if (!myframe || PyDict_SetItem(state.globals, names.MyFrame, myframe.get()) < 0) return -1;

    line = kLineImportTk;
    Ref test_table(PyDict_New());
    return test_table ? PyDict_SetItem(state.globals, names.dunder_test, test_table.get()) : -1;
}

void forget_failed_module() {
    // The import system removes only the name it loaded the module under; an entry that this exec
    // added under "DataProcessUi" would otherwise hand the broken module to the next import.
    if (state.registered_by_exec) {
        PyObject *type, *value, *traceback;
        PyErr_Fetch(&type, &value, &traceback);
        PyObject* modules = PyImport_GetModuleDict();
        Ref entry(PyObject_GetItem(modules, names.DataProcessUi));
        if (entry.get() == state.module) PyObject_DelItem(modules, names.DataProcessUi);
        PyErr_Clear();
        PyErr_Restore(type, value, traceback);
    }
    state.registered_by_exec = false;
    state.globals = nullptr;
    Py_CLEAR(state.module);
}


int exec(PyObject* module) {
    if (state.module) {
        if (state.module == module) return 0;
        PyErr_SetString(PyExc_RuntimeError,
                        "Module 'DataProcessUi' has already been imported. Re-initialisation is not supported.");
        return -1;
    }
    if (check_version() < 0) return -1;

    state.module = Py_NewRef(module);
    state.globals = PyModule_GetDict(module);
    state.registered_by_exec = false;
    int line = kLineImportTk;
    if (initialise(line) == 0) return 0;

    add_traceback(state.globals, names.entry_exec, line);
    forget_failed_module();
    return -1;
}

}  // namespace
}  // namespace dpu

namespace {

PyModuleDef_Slot module_slots[] = {
    {Py_mod_create, reinterpret_cast<void*>(dpu::create)},
    {Py_mod_exec, reinterpret_cast<void*>(dpu::exec)},
#ifdef DPU_HAS_MULTIPLE_INTERPRETERS_SLOT
    // The process-wide state allows one interpreter only.
    {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
#endif
    {0, nullptr},
};

PyMethodDef module_functions[] = {{nullptr, nullptr, 0, nullptr}};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "DataProcessUi",  // m_name
    nullptr,          // m_doc: the module's __doc__ is None
    0,                // m_size: the state is process-wide, not per module
    module_functions, // m_methods: none
    module_slots,     // m_slots: create, then exec
    nullptr,          // m_traverse
    nullptr,          // m_clear
    nullptr,          // m_free
};

}  // namespace

// The module's only exported symbol: all initialisation is multi-phase.
extern "C" __attribute__((visibility("default"))) PyObject* PyInit_DataProcessUi() {
    return PyModuleDef_Init(&module_def);
}
