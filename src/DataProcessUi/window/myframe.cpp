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

// super(MyFrame, self).__init__(), then self.createUI().
PyObject* init_body(Method* method, PyObject* self) {
    int line = kBaseConstructorLine;
    Ref base_init;
    if (!method->defining_class) {
        PyErr_SetString(PyExc_RuntimeError, "super(): __class__ cell not found");
    } else {
        PyObject* super_args[] = {method->defining_class, self};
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
        add_traceback(names.entry_init, line);
        return nullptr;
    }
    Py_RETURN_NONE;
}

PyObject* createUI_body(Method*, PyObject* self) {
    if (layout::build_window(self) < 0) return nullptr;
    Py_RETURN_NONE;
}

// Hooks do nothing: the host overrides them.
PyObject* hook_body(Method*, PyObject*) { Py_RETURN_NONE; }

using P = MethodSpec::Parameters;
constexpr const char kCreateUIDoc[] =
    "================================================== Frame ==================================================";

// The class namespace, in order.
const MethodSpec kMethods[] = {
    {"__init__", 6, P::Self, nullptr, init_body},
    {"createUI", 11, P::Self, kCreateUIDoc, createUI_body},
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

int create_myframe_constants() { return create_method_constants(kMethods, std::size(kMethods)); }

Ref create_myframe(int& line) {
    line = kClassLine;
    Ref tk = lookup_global(names.tk);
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

    Ref init;
    for (std::size_t i = 0; i < std::size(kMethods); ++i) {
        line = kMethods[i].line;
        Ref method = new_method(kMethods, i);
        if (!method || PyObject_SetItem(namespace_.get(), reinterpret_cast<Method*>(method.get())->name, method.get()) < 0) {
            return Ref();
        }
        if (i == kInitIndex) init = method;
    }

    line = kClassLine;
    PyObject* args[] = {names.MyFrame, bases.get(), namespace_.get()};
    Ref cls(PyObject_Vectorcall(metaclass, args, 3, nullptr));
    if (cls) reinterpret_cast<Method*>(init.get())->defining_class = Py_NewRef(cls.get());
    return cls;
}

}  // namespace dpu
