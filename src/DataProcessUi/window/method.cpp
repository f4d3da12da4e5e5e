/*
 * Implements the callable type behind MyFrame's methods. create_method_constants readies the type
 * and makes the shared strings, and must succeed before new_method builds an object from them. A
 * call enters method_vectorcall, which checks the arguments in the form spec->parameters asks for
 * and then runs spec->body with self alone; an event argument is required where declared but is
 * not passed on. The object takes part in garbage collection because its namespace and class cell
 * can lead back to it.
 */
#include "window/method.hpp"

#include "module/names.hpp"
#include "module/state.hpp"
#include "module/traceback.hpp"

#include <structmember.h>

namespace dpu {
namespace {

// The expected count is fixed at two, so this serves only the SelfEvent form.
int raise_positional_count(const Method* method, Py_ssize_t given) {
    PyErr_Format(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)",
                 method->spec->name, "exactly", static_cast<Py_ssize_t>(2), "s", given);
    return -1;
}

bool same_name(PyObject* keyword, const char* name) {
    return PyUnicode_CompareWithASCIIString(keyword, name) == 0;
}

// Matches (self, event) from a vectorcall's arguments, as a Python function with those two
// parameters would. Fills `self` and returns 0, or raises TypeError and returns -1.
int match_self_event(const Method* method, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                     PyObject** self) {
    // The order matches the indexes of values and consumed below.
    static const char* const parameters[] = {"self", "event"};
    const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    if (nkw == 0) {
        if (nargs != 2) return raise_positional_count(method, nargs);
        *self = args[0];
        return 0;
    }
    // 3.8 hands a ** mapping's keys to a vectorcall callee unchecked (later versions refuse them
    // first, as this does); every comparison below needs str names.
    for (Py_ssize_t k = 0; k < nkw; ++k) {
        if (!PyUnicode_Check(PyTuple_GET_ITEM(kwnames, k))) {
            PyErr_Format(PyExc_TypeError, "%.200s() keywords must be strings", method->spec->name);
            return -1;
        }
    }
    if (nargs > 2) return raise_positional_count(method, nargs);

    PyObject* values[2] = {nargs > 0 ? args[0] : nullptr, nargs > 1 ? args[1] : nullptr};
    Py_ssize_t consumed[2] = {-1, -1};  // the keyword that filled each parameter
    // Keyword values follow the positional ones in args, so keyword k has its value at args[nargs
    // + k]. For hook(w, event=e), nargs is 1, the search starts at p = 1, and values[1] takes
    // args[1].
    for (Py_ssize_t p = nargs; p < 2; ++p) {
        for (Py_ssize_t k = 0; k < nkw; ++k) {
            if (same_name(PyTuple_GET_ITEM(kwnames, k), parameters[p])) {
                values[p] = args[nargs + k];
                consumed[p] = k;
                break;
            }
        }
    }
    // A missing parameter is reported before a surplus keyword, and self before event: a call with
    // only event=e says 0 given, and (w, foo=1) says 1 given.
    if (!values[0]) return raise_positional_count(method, 0);
    if (!values[1]) return raise_positional_count(method, 1);

    // Both parameters are filled by now, so a keyword that filled neither is an error. In (w, e,
    // event=x) nothing was consumed and event names a positional parameter, hence "multiple
    // values"; any other name is "unexpected".
    for (Py_ssize_t k = 0; k < nkw; ++k) {
        if (k == consumed[0] || k == consumed[1]) continue;
        PyObject* keyword = PyTuple_GET_ITEM(kwnames, k);
        bool filled_positionally = false;
        for (Py_ssize_t p = 0; p < nargs; ++p) filled_positionally |= same_name(keyword, parameters[p]);
        PyErr_Format(PyExc_TypeError,
                     filled_positionally ? "%s() got multiple values for keyword argument '%U'"
                                         : "%s() got an unexpected keyword argument '%U'",
                     method->spec->name, keyword);
        return -1;
    }
    *self = values[0];
    return 0;
}

PyObject* method_vectorcall(PyObject* callable, PyObject* const* args, std::size_t nargsf, PyObject* kwnames) {
    auto* method = reinterpret_cast<Method*>(callable);
    // nargsf can carry a flag bit beside the count, so it must not be used as a count directly.
    const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    PyObject* self = nullptr;
    if (method->spec->parameters == MethodSpec::Parameters::Self) {
        // The interpreter's own checks for a one-argument method: no traceback entry of ours.
        if (kwnames && PyTuple_GET_SIZE(kwnames) != 0) {
            PyErr_Format(PyExc_TypeError, "%.200s() takes no keyword arguments", method->spec->name);
            return nullptr;
        }
        if (nargs != 1) {
            PyErr_Format(PyExc_TypeError, "%.200s() takes exactly one argument (%zd given)", method->spec->name,
                         nargs);
            return nullptr;
        }
        // Borrowed: the caller's argument array keeps self alive during the call.
        self = args[0];
    } else if (match_self_event(method, args, nargs, kwnames, &self) < 0) {
        add_traceback(method->globals, method->entry_name, method->spec->line);
        return nullptr;
    }
    // An error from the body passes through as it is; no traceback entry is added for it here.
    return method->spec->body(method, self);
}

// Access through the class returns the function itself as a new reference; access through an
// instance returns a bound method that puts the instance in front of the arguments.
PyObject* method_get(PyObject* function, PyObject* instance, PyObject*) {
    if (!instance || instance == Py_None) {
        Py_INCREF(function);
        return function;
    }
    return PyMethod_New(function, instance);
}

PyObject* method_repr(PyObject* function) {
    return PyUnicode_FromFormat("<function %U at %p>", reinterpret_cast<Method*>(function)->qualname, function);
}

// Visits just the two fields that can close a cycle, for example class, its namespace, this
// object, class_cell and back to the class. The other object fields hold strings or None.
int method_traverse(PyObject* function, visitproc visit, void* arg) {
    auto* method = reinterpret_cast<Method*>(function);
    Py_VISIT(method->globals);
    Py_VISIT(method->class_cell);
    return 0;
}

// Py_CLEAR nulls each field before releasing it, so the second run, from method_dealloc after the
// collector's, does nothing.
int method_clear(PyObject* function) {
    auto* method = reinterpret_cast<Method*>(function);
    Py_CLEAR(method->globals);
    Py_CLEAR(method->class_cell);
    return 0;
}

void method_dealloc(PyObject* function) {
    auto* method = reinterpret_cast<Method*>(function);
    // Untracking comes first so that the collector cannot visit a half-released object. Weak
    // references are cleared while the fields are still intact, since their callbacks can run
    // Python code.
    PyObject_GC_UnTrack(function);
    if (method->weakreflist) PyObject_ClearWeakRefs(function);
    method_clear(function);
    Py_XDECREF(method->name);
    Py_XDECREF(method->qualname);
    Py_XDECREF(method->module);
    Py_XDECREF(method->doc);
    Py_XDECREF(method->entry_name);
    Py_TYPE(function)->tp_free(function);
}

// What inspect.signature reads from a callable that is not a Python function. A hook also takes
// `self` by keyword, so only the one-parameter methods mark it positional-only ("$").
PyObject* method_text_signature(PyObject* function, void*) {
    const bool takes_event = reinterpret_cast<Method*>(function)->spec->parameters == MethodSpec::Parameters::SelfEvent;
    return PyUnicode_FromString(takes_event ? "(self, event)" : "($self)");
}

// copy and pickle treat a function as a global reached by its qualified name; pickle then checks
// that the name leads back to this very object.
PyObject* method_reduce(PyObject* function, PyObject*) {
    return Py_NewRef(reinterpret_cast<Method*>(function)->qualname);
}

// T_OBJECT reads a null field as None, so __globals__ stays readable after method_clear.
PyMemberDef method_members[] = {
    {"__name__", T_OBJECT, offsetof(Method, name), READONLY, nullptr},
    {"__qualname__", T_OBJECT, offsetof(Method, qualname), READONLY, nullptr},
    {"__module__", T_OBJECT, offsetof(Method, module), READONLY, nullptr},
    {"__doc__", T_OBJECT, offsetof(Method, doc), READONLY, nullptr},
    {"__globals__", T_OBJECT, offsetof(Method, globals), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyGetSetDef method_getset[] = {
    {"__text_signature__", method_text_signature, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef method_methods[] = {
    {"__reduce__", method_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// Filled in at static initialisation but not usable until PyType_Ready has run. It sets no tp_new,
// and a static type directly under object does not inherit one, so Python code cannot create an
// instance with unset fields.
PyTypeObject method_type = [] {
    PyTypeObject type{PyVarObject_HEAD_INIT(nullptr, 0)};
    type.tp_name = "DataProcessUi.function";
    type.tp_basicsize = sizeof(Method);
    type.tp_dealloc = method_dealloc;
    type.tp_vectorcall_offset = offsetof(Method, vectorcall);
    type.tp_repr = method_repr;
    type.tp_call = PyVectorcall_Call;
    // The method-descriptor flag lets the interpreter call obj.name(...) with obj as the first
    // argument and no bound method in between, which holds only while method_get binds in the same
    // way. The GC flag requires tp_traverse and allocation through PyObject_GC_New.
    type.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL |
                    Py_TPFLAGS_METHOD_DESCRIPTOR;
    type.tp_traverse = method_traverse;
    type.tp_clear = method_clear;
    type.tp_weaklistoffset = offsetof(Method, weakreflist);
    type.tp_methods = method_methods;
    type.tp_members = method_members;
    type.tp_getset = method_getset;
    type.tp_descr_get = method_get;
    return type;
}();

}  // namespace

int create_method_constants(const MethodSpec* specs, MethodConstants* constants, std::size_t count) {
    // Returns at once for a type that is already ready, so a repeated exec can come through here
    // again.
    if (PyType_Ready(&method_type) < 0) return -1;
    for (std::size_t i = 0; i < count; ++i) {
        MethodConstants& c = constants[i];
        const char* name = specs[i].name;
        if (!c.name && !(c.name = PyUnicode_InternFromString(name))) return -1;
        if (!c.qualname && !(c.qualname = PyUnicode_FromFormat("MyFrame.%s", name))) return -1;
        if (!c.entry_name && !(c.entry_name = PyUnicode_FromFormat("DataProcessUi.MyFrame.%s", name))) return -1;
        // A missing docstring is stored as None, not null: null here means "not yet created", and
        // new_method takes a reference to the field without a check.
        if (!c.doc && !(c.doc = specs[i].doc ? decode_text(specs[i].doc) : Py_NewRef(Py_None))) return -1;
    }
    return 0;
}

// Besides the constants, names.DataProcessUi and state.globals must be set, as Py_NewRef does not
// accept null. The object keeps a pointer to spec, which therefore has to outlive it.
Ref new_method(const MethodSpec& spec, const MethodConstants& constants) {
    auto* method = PyObject_GC_New(Method, &method_type);
    if (!method) return Ref();
    method->vectorcall = method_vectorcall;
    method->name = Py_NewRef(constants.name);
    method->qualname = Py_NewRef(constants.qualname);
    method->module = Py_NewRef(names.DataProcessUi);
    method->doc = Py_NewRef(constants.doc);
    method->globals = Py_NewRef(state.globals);
    method->entry_name = Py_NewRef(constants.entry_name);
    // Stays null unless the caller stores a cell, as create_myframe does for __init__.
    method->class_cell = nullptr;
    method->weakreflist = nullptr;
    method->spec = &spec;
    // PyObject_GC_New leaves the fields uninitialised, so tracking waits until each one is set; a
    // collection could otherwise follow garbage pointers.
    PyObject_GC_Track(method);
    return Ref(reinterpret_cast<PyObject*>(method));
}

}  // namespace dpu
