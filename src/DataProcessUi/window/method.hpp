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

// A method function: a plain function when fetched through the class, bound to the instance when
// fetched through one, with a function's __name__, __qualname__, __module__, __doc__, __globals__.
struct Method {
    PyObject_HEAD
    vectorcallfunc vectorcall;
    PyObject* name;
    PyObject* qualname;
    PyObject* module;
    PyObject* doc;
    PyObject* globals;
    PyObject* entry_name;     // function name of its traceback entries
    PyObject* defining_class; // set on __init__ once the class exists; super() names it
    const MethodSpec* spec;
};

// Creates the constant strings of every method in `specs`; idempotent. 0, or -1 with the error set.
int create_method_constants(const MethodSpec* specs, std::size_t count);

// A new method object for specs[index], whose constants exist.
Ref new_method(const MethodSpec* specs, std::size_t index);

}  // namespace dpu
