#include "window/myframe.hpp"

#include "layout/engine.hpp"
#include "module/names.hpp"
#include "module/state.hpp"
#include "module/traceback.hpp"
#include "window/method.hpp"

#include <iterator>

namespace dpu {
namespace {

constexpr int kClassLine = 5;
constexpr int kBaseConstructorLine = 7;
constexpr int kCreateUILine = 8;

Ref call0(PyObject* callable) { return Ref(PyObject_Vectorcall(callable, nullptr, 0, nullptr)); }

// Runs a method's body inside the interpreter's recursion check: a host can make __init__ or
// createUI re-enter itself through C callables alone (createUI = MyFrame.__init__ above a C-level
// base __init__, a functools.partial), which no Python frame would count.
template <int (*body)(Method*, PyObject*)>
PyObject* guarded(Method* method, PyObject* self) {
    if (Py_EnterRecursiveCall(" while calling a Python object")) {
        add_traceback(method->globals, method->entry_name, method->spec->line);
        return nullptr;
    }
    const int status = body(method, self);
    Py_LeaveRecursiveCall();
    if (status < 0) return nullptr;
    Py_RETURN_NONE;
}

// super(MyFrame, self).__init__(), then self.createUI(). MyFrame is the class its class statement
// made, read from the cell that creating the class filled, like a Python method's __class__.
int init_body(Method* method, PyObject* self) {
    int line = kBaseConstructorLine;
    Ref base_init;
    PyObject* defining_class = PyCell_GET(method->class_cell);
    if (!defining_class) {
        PyErr_SetString(PyExc_RuntimeError, "super(): empty __class__ cell");
    } else {
        PyObject* super_args[] = {defining_class, self};
        Ref bound_super(PyObject_Vectorcall(state.super, super_args, 2, nullptr));
        base_init = bound_super ? Ref(PyObject_GetAttr(bound_super.get(), names.dunder_init)) : Ref();
    }
    bool ok = base_init && call0(base_init.get());
    if (ok) {
        line = kCreateUILine;
        Ref create_ui(PyObject_GetAttr(self, names.createUI));
        ok = create_ui && call0(create_ui.get());
    }
    if (!ok) {
        add_traceback(method->globals, names.entry_init, line);
        return -1;
    }
    return 0;
}

int createUI_body(Method* method, PyObject* self) { return layout::build_window(method->globals, self); }

// Hooks do nothing: the host overrides them.
PyObject* hook_body(Method*, PyObject*) { Py_RETURN_NONE; }

using P = MethodSpec::Parameters;
constexpr const char kCreateUIDoc[] =
    "================================================== Frame ==================================================";

// The class namespace, in order.
const MethodSpec kMethods[] = {
    {"__init__", 6, P::Self, nullptr, guarded<init_body>},
    {"createUI", 11, P::Self, kCreateUIDoc, guarded<createUI_body>},
    {"on_labExplain_click", 540, P::SelfEvent, nullptr, hook_body},
    {"on_lblSrcFolder_click", 544, P::SelfEvent, nullptr, hook_body},
    {"on_lblSaveFolder_click", 547, P::SelfEvent, nullptr, hook_body},
    {"on_selFilesType_click", 550, P::SelfEvent, nullptr, hook_body},
    {"on_cbtnShtNum_click", 553, P::SelfEvent, nullptr, hook_body},
    {"on_entryShtNumOrName_FocusOut", 556, P::SelfEvent, nullptr, hook_body},
    {"on_btnXlsToXlsx_click", 559, P::Self, nullptr, hook_body},
    {"on_btnColFilter_click", 562, P::SelfEvent, nullptr, hook_body},
    {"on_btnQuantity_click", 565, P::SelfEvent, nullptr, hook_body},
    {"on_btnRowFilter_click", 568, P::SelfEvent, nullptr, hook_body},
    {"on_btnFindReplace_click", 571, P::SelfEvent, nullptr, hook_body},
    {"on_removeRowsType_click", 574, P::SelfEvent, nullptr, hook_body},
    {"on_btnRemoveRows_click", 577, P::SelfEvent, nullptr, hook_body},
    {"on_btnMerge_click", 580, P::SelfEvent, nullptr, hook_body},
    {"on_btnMergeText_click", 583, P::SelfEvent, nullptr, hook_body},
    {"on_btnInsertHead_click", 586, P::SelfEvent, nullptr, hook_body},
    {"on_btnIntersectionMerge_click", 589, P::SelfEvent, nullptr, hook_body},
};
constexpr std::size_t kInitIndex = 0;
MethodConstants method_constants[std::size(kMethods)];

// The namespace the metaclass is handed: metaclass.__prepare__(name, bases), or a new dict.
Ref prepare_namespace(PyObject* metaclass, PyObject* bases) {
    Ref prepare(PyObject_GetAttr(metaclass, names.dunder_prepare));
    if (!prepare) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return Ref();
        PyErr_Clear();
        return Ref(PyDict_New());
    }
    PyObject* args[] = {names.MyFrame, bases};
    return Ref(PyObject_Vectorcall(prepare.get(), args, 2, nullptr));
}

}  // namespace

int create_myframe_constants() { return create_method_constants(kMethods, method_constants, std::size(kMethods)); }

Ref create_myframe(int& line) {
    line = kClassLine;
    Ref tk = lookup_global(state.globals, names.tk);
    Ref base = tk ? Ref(PyObject_GetAttr(tk.get(), names.Tk)) : Ref();
    Ref bases = base ? Ref(PyTuple_Pack(1, base.get())) : Ref();
    if (!bases) return Ref();
    // With a single base the most derived metaclass is the base's type; a metaclass that
    // disagrees with it is refused when it is called below.
    PyObject* metaclass = reinterpret_cast<PyObject*>(Py_TYPE(base.get()));
    Ref namespace_ = prepare_namespace(metaclass, bases.get());
    if (!namespace_ || PyObject_SetItem(namespace_.get(), names.dunder_module, names.DataProcessUi) < 0 ||
        PyObject_SetItem(namespace_.get(), names.dunder_qualname, names.MyFrame) < 0) {
        return Ref();
    }

    // The cell a Python class statement passes as __classcell__: type() fills it with the class
    // as soon as it exists, before __init_subclass__ runs, so that __init__ names the class even
    // when the import fails afterwards and the class escapes.
    Ref class_cell(PyCell_New(nullptr));
    if (!class_cell) return Ref();
    for (std::size_t i = 0; i < std::size(kMethods); ++i) {
        line = kMethods[i].line;
        Ref method = new_method(kMethods[i], method_constants[i]);
        if (!method) return Ref();
        if (i == kInitIndex) reinterpret_cast<Method*>(method.get())->class_cell = Py_NewRef(class_cell.get());
        if (PyObject_SetItem(namespace_.get(), method_constants[i].name, method.get()) < 0) return Ref();
    }

    line = kClassLine;
    if (PyObject_SetItem(namespace_.get(), names.dunder_classcell, class_cell.get()) < 0) return Ref();
    PyObject* args[] = {names.MyFrame, bases.get(), namespace_.get()};
    Ref cls(PyObject_Vectorcall(metaclass, args, 3, nullptr));
    // A metaclass that builds the class without handing the namespace on to type() leaves the
    // cell empty: the class it returned is the one __init__ names.
    if (cls && !PyCell_GET(class_cell.get()) && PyCell_Set(class_cell.get(), cls.get()) < 0) return Ref();
    return cls;
}

}  // namespace dpu
