// The function objects that make up MyFrame's methods.
#pragma once
#include "common/ref.hpp"

namespace dpu {

struct Method;

struct MethodSpec {
    enum class Parameters { Self, SelfEvent };
    const char* name;
    int line;  // source line; a hook's argument errors name it
    Parameters parameters;
    const char* doc;  // nullptr: __doc__ is None
    // Runs once the arguments are accepted; returns a new reference or nullptr with the error set.
    PyObject* (*body)(Method* method, PyObject* self);
};

// The constant strings of one method, made once by create_method_constants and shared by every
// method object made from the same spec.
struct MethodConstants {
    PyObject* name = nullptr;        // interned
    PyObject* qualname = nullptr;    // "MyFrame.<name>"
    PyObject* entry_name = nullptr;  // "DataProcessUi.MyFrame.<name>"
    PyObject* doc = nullptr;         // the docstring, or None
};

// A method function: a plain function when fetched through the class, bound to the instance when
// fetched through one, with a function's __name__, __qualname__, __module__, __doc__, __globals__.
struct Method {
    PyObject_HEAD
    vectorcallfunc vectorcall;
    PyObject* name;
    PyObject* qualname;
    PyObject* module;
    PyObject* doc;
    PyObject* globals;        // the namespace it was made in, which its body reads
    PyObject* entry_name;     // function name of its traceback entries
    PyObject* class_cell;     // __init__ only: the cell the class statement fills with the class
    PyObject* weakreflist;
    const MethodSpec* spec;
};

// Creates the constant strings of specs[0..count) into constants[0..count); creates only those
// still missing, so a failed exec's retry completes them. 0, or -1 with the error set.
int create_method_constants(const MethodSpec* specs, MethodConstants* constants, std::size_t count);

// A new method object for `spec`, whose constants exist, with the current module namespace as
// its globals.
Ref new_method(const MethodSpec& spec, const MethodConstants& constants);

}  // namespace dpu
