// dataprocess._core: the module definition and its entry points: sniff, run and the open-files budget. The verbs
// and their primitives live in the folders beside this one (run/, csv/, text/, xlsx/).
#include <exception>
#include <new>

#include "common/ref.hpp"
#include "csv/scanner.hpp"
#include "python/errors.hpp"
#include "python/read_plan.hpp"
#include "python/sniff.hpp"
#include "python/text_bindings.hpp"
#include "python/xlsx_bindings.hpp"
#include "python/xlsx_writer_bindings.hpp"
#include "run/outputs.hpp"
#include "run/run.hpp"

namespace {

// Checks the arguments, fills an InputSpec and hands it to core::sniff. Each early return of null
// leaves a Python exception pending, as the interpreter expects.
PyObject* core_sniff(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"path", "encoding", "separator", "threads", nullptr};
    PyObject* path;
    const char* encoding = "auto";
    const char* separator = "auto";
    Py_ssize_t threads = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|ssn:sniff", const_cast<char**>(keywords), &path, &encoding, &separator,
                                     &threads))
        return nullptr;
    if (threads < 0) return PyErr_Format(PyExc_ValueError, "threads must be 0 (the usable CPUs) or more, not %zd", threads);
    try {
        core::InputSpec input;
        if (!core::read_path(path, input.path)) return nullptr;
        const std::string_view encoding_name(encoding), separator_name(separator);
        // With "auto" only the flag is set and input.encoding keeps its default; otherwise the
        // name must be a known one. The separator below follows the same pattern, so a wrong name
        // is refused before core::sniff is called.
        input.auto_encoding = encoding_name == "auto";
        if (!input.auto_encoding && !core::text::encoding_named(encoding_name, input.encoding))
            return PyErr_Format(PyExc_ValueError, "unknown encoding %s (utf-8, utf-8-sig, gbk, gb2312, gb18030 or auto)", encoding);
        input.auto_separator = separator_name == "auto";
        if (!input.auto_separator && !core::csv::separator_named(separator_name, input.separator, input.whitespace))
            return PyErr_Format(PyExc_ValueError, "unknown separator %R (\",\", \";\", \"\\t\", \"|\", \" \", \"whitespace\" or \"auto\")",
                                PyTuple_GET_ITEM(args, PyTuple_GET_SIZE(args) > 2 ? 2 : 0));
        return core::sniff(input, threads ? size_t(threads) : core::csv::usable_cpus());
    } catch (const std::bad_alloc&) {
        // A C++ exception must not unwind into the interpreter's C frames, so both handlers turn
        // it into a Python one.
        return PyErr_NoMemory();
    } catch (const std::exception& error) {
        return PyErr_Format(PyExc_RuntimeError, "the CSV core failed: %s", error.what());
    }
}

// Reads the whole plan before running any of it, so a bad key stops the call before run_plan()
// starts. The Plan is local and lives until the result or the exception is ready.
PyObject* core_run(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"plan", "progress", nullptr};
    PyObject* plan_dict;
    PyObject* progress = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|O:run", const_cast<char**>(keywords), &plan_dict, &progress))
        return nullptr;
    try {
        core::Plan plan;
        // read_plan() has already set the exception here, whereas run_plan() below reports through
        // `failure`, which still has to be raised.
        if (!core::read_plan(plan_dict, progress, plan)) return nullptr;
        core::Failure failure;
        PyObject* result = core::run_plan(plan, failure);
        if (!result) core::raise_failure(failure);
        return result;
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    } catch (const std::exception& error) {
        return PyErr_Format(PyExc_RuntimeError, "the CSV core failed: %s", error.what());
    }
}

PyObject* core_open_files_budget(PyObject*, PyObject*) {
    return PyLong_FromSize_t(core::open_files_budget());
}

// Functions with keywords take three arguments and PyCFunction two, hence the casts; METH_KEYWORDS
// tells the interpreter to pass the third. The part of each text before "--" is the signature that
// inspect shows, and the null entry ends the table.
PyMethodDef core_methods[] = {
    {"sniff", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(core_sniff)), METH_VARARGS | METH_KEYWORDS,
     "sniff(path, encoding=\"auto\", separator=\"auto\", threads=0) -> dict\n--\n\n"
     "The file's encoding, separator, header (decoded), whether it starts with a BOM, and its size; "
     "its bytes checked on up to `threads` threads (0: the usable CPUs)."},
    {"run", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(core_run)), METH_VARARGS | METH_KEYWORDS,
     "run(plan, progress=None) -> dict\n--\n\n"
     "Streams one plan (inputs, output, verb) to completion and returns its counts."},
    {"open_files_budget", core_open_files_budget, METH_NOARGS,
     "open_files_budget() -> int\n--\n\n"
     "How many output files one run may hold open at once (the limit on open files, raised to the hard one, less a margin)."},
    {nullptr, nullptr, 0, nullptr},
};

// Runs for each module object created, after the interpreter has made it from core_module. A
// return of -1 must come with an exception set, and makes the import fail.
int exec_core(PyObject* module) {
    if (!core::csv_error_type) {   // one class for the process: run() raises it from any module object
        // Derived from ValueError, so code that catches ValueError catches this too.
        core::csv_error_type = PyErr_NewExceptionWithDoc(
            "dataprocess._core.CsvError",
            "A file that cannot be read or written as asked: path, row, column and offset say where.",
            PyExc_ValueError, nullptr);
        if (!core::csv_error_type) return -1;
    }
    if (PyModule_AddFunctions(module, text_methods) < 0) return -1;
    if (core::xlsx::add_to_module(module) < 0) return -1;
    if (core::xlsx::add_writer_to_module(module) < 0) return -1;
    // PyModule_AddObject takes over a reference only when it succeeds. The extra one is for the
    // module, so that the global pointer keeps its own; on failure it is given back.
    Py_INCREF(core::csv_error_type);
    if (PyModule_AddObject(module, "CsvError", core::csv_error_type) < 0) {
        Py_DECREF(core::csv_error_type);
        return -1;
    }
    return 0;
}

// The zero entry ends the list.
PyModuleDef_Slot core_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_core)},
    {0, nullptr},
};

// The size of 0 says that the module keeps no state of its own; a definition with slots must not
// have a negative size there.
PyModuleDef core_module = {
    PyModuleDef_HEAD_INIT, "dataprocess._core", "The streaming CSV core of dataprocess.", 0,
    core_methods, core_slots, nullptr, nullptr, nullptr,
};

}  // namespace

// Returns the definition rather than a finished module: the interpreter creates the module and
// then runs exec_core on it. The name must be PyInit_ plus the module's last name, unmangled and
// exported, or the import does not find it.
extern "C" __attribute__((visibility("default"))) PyObject* PyInit__core() { return PyModuleDef_Init(&core_module); }
