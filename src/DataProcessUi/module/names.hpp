// Interned identifiers and fixed texts of the module and class set-up, created once by exec.
#pragma once
#include "module/compat.hpp"

#include <string_view>

namespace dpu {

#define DPU_NAMES(X)                                                   \
    X(tkinter, "tkinter")                                              \
    X(tkinter_ttk, "tkinter.ttk")                                      \
    X(messagebox, "messagebox")                                        \
    X(star, "*")                                                       \
    X(tk, "tk")                                                        \
    X(ttk, "ttk")                                                      \
    X(Tk, "Tk")                                                        \
    X(MyFrame, "MyFrame")                                              \
    X(DataProcessUi, "DataProcessUi")                                  \
    X(super, "super")                                                  \
    X(builtins_module, "builtins")                                     \
    X(dunder_builtins, "__builtins__")                                 \
    X(dunder_module, "__module__")                                     \
    X(dunder_qualname, "__qualname__")                                 \
    X(dunder_classcell, "__classcell__")                               \
    X(dunder_prepare, "__prepare__")                                   \
    X(dunder_init, "__init__")                                         \
    X(dunder_test, "__test__")                                         \
    X(createUI, "createUI")

// Function names of the module's own traceback entries (texts, not identifiers).
#define DPU_TEXTS(X)                                                   \
    X(entry_exec, "init DataProcessUi")                                \
    X(entry_init, "DataProcessUi.MyFrame.__init__")                    \
    X(entry_createUI, "DataProcessUi.MyFrame.createUI")

struct Names {
#define DPU_FIELD(field, text) PyObject* field;
    DPU_NAMES(DPU_FIELD)
    DPU_TEXTS(DPU_FIELD)
#undef DPU_FIELD
};

extern Names names;

// A new str of a fixed UTF-8 text, as every text constant of the module is made.
inline PyObject* decode_text(std::string_view utf8) {
    return PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(utf8.size()), nullptr);
}

// Creates every name that is not yet created (a failed exec keeps those it made). 0 or -1.
int create_names();

}  // namespace dpu
