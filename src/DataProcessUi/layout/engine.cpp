#include "layout/engine.hpp"

#include "layout/regions.hpp"
#include "module/names.hpp"
#include "common/ref.hpp"
#include "module/state.hpp"
#include "module/traceback.hpp"

#include <string_view>
#include <unordered_map>
#include <vector>

namespace dpu::layout {
namespace {

const Region* const kWindow[] = {
    &header_bar,     &explanation_panel, &settings_source_row, &settings_output_row,
    &function_row_1, &function_row_3,    &function_row_4,      &function_row_5,
    &function_row_6, &function_row_8,    &status_line,
};

// A Value with its constants made: objects are borrowed from Program::constants.
struct CompiledValue {
    Kind kind = Kind::None;
    PyObject* object = nullptr;  // Text, Int, True, Tuple: the constant; Global*: the global's name
    PyObject* attr = nullptr;
    PyObject* attr2 = nullptr;
    const char* local_name = nullptr;
    std::size_t slot = 0;        // Local, Item
    Py_ssize_t index = 0;        // Item
    int line = 0;
};

struct CompiledStatement {
    int line = 0;
    CompiledValue target;
    CompiledValue receiver;
    PyObject* method = nullptr;
    std::vector<CompiledValue> values;  // the positional arguments, then the keyword values
    Py_ssize_t positional = 0;
    PyObject* keyword_names = nullptr;  // tuple, or nullptr when there are no keywords
};

constexpr std::size_t kMaxValues = Arguments::capacity + Keywords::capacity;

struct Program {
    std::vector<CompiledStatement> statements;
    std::size_t local_count = 0;
    std::vector<Ref> constants;  // owns every object the statements borrow
};

// Built once, never freed: its objects are the module's constants for the life of the process.
Program* program = nullptr;

class Compiler {
public:
    explicit Compiler(Program& out) : out_(out) {}

    int statement(const Statement& source) {
        CompiledStatement compiled;
        compiled.line = source.line;
        if (value(source.target, compiled.target) < 0 || value(source.receiver, compiled.receiver) < 0) return -1;
        if (source.method && !(compiled.method = name(source.method))) return -1;
        for (const Value& argument : source.arguments) {
            if (value(argument, compiled.values.emplace_back()) < 0) return -1;
        }
        compiled.positional = static_cast<Py_ssize_t>(source.arguments.count);
        if (source.keywords.count) {
            Ref keyword_names(PyTuple_New(static_cast<Py_ssize_t>(source.keywords.count)));
            if (!keyword_names) return -1;
            Py_ssize_t i = 0;
            for (const Keyword& keyword : source.keywords) {
                PyObject* keyword_name = name(keyword.name);
                if (!keyword_name || value(keyword.value, compiled.values.emplace_back()) < 0) return -1;
                PyTuple_SET_ITEM(keyword_names.get(), i++, Py_NewRef(keyword_name));
            }
            compiled.keyword_names = keep(std::move(keyword_names));
        }
        out_.statements.push_back(std::move(compiled));
        return 0;
    }

private:
    PyObject* keep(Ref object) {
        PyObject* borrowed = object.get();
        if (borrowed) out_.constants.push_back(std::move(object));
        return borrowed;
    }

    PyObject* name(const char* identifier) {
        PyObject*& slot = names_[identifier];
        if (!slot) slot = keep(Ref(PyUnicode_InternFromString(identifier)));
        return slot;
    }

    PyObject* text(const char* utf8) {
        PyObject*& slot = texts_[utf8];
        if (!slot) slot = keep(Ref(decode_text(utf8)));
        return slot;
    }

    PyObject* integer(long number) {
        PyObject*& slot = integers_[number];
        if (!slot) slot = keep(Ref(PyLong_FromLong(number)));
        return slot;
    }

    PyObject* tuple(const Value& source) {
        Ref items(PyTuple_New(source.number));
        if (!items) return nullptr;
        for (long i = 0; i < source.number; ++i) {
            CompiledValue element;
            if (value(source.items[i], element) < 0) return nullptr;
            PyTuple_SET_ITEM(items.get(), i, Py_NewRef(element.object));
        }
        return keep(std::move(items));
    }

    std::size_t slot_of(const char* local_name) {
        auto [entry, added] = locals_.try_emplace(local_name, out_.local_count);
        if (added) ++out_.local_count;
        return entry->second;
    }

    int value(const Value& source, CompiledValue& out) {
        out.kind = source.kind;
        out.line = source.line;
        switch (source.kind) {
            case Kind::None:
            case Kind::Self:
                return 0;
            case Kind::Text:
                return (out.object = text(source.name)) ? 0 : -1;
            case Kind::Int:
                return (out.object = integer(source.number)) ? 0 : -1;
            case Kind::True:
                out.object = Py_True;
                return 0;
            case Kind::Tuple:
                return (out.object = tuple(source)) ? 0 : -1;
            case Kind::GlobalSum:
                if (!(out.attr2 = name(source.attr2))) return -1;
                [[fallthrough]];
            case Kind::GlobalAttr:
                if (!(out.attr = name(source.attr))) return -1;
                [[fallthrough]];
            case Kind::Global:
                return (out.object = name(source.name)) ? 0 : -1;
            case Kind::Attr:
                return (out.attr = name(source.attr)) ? 0 : -1;
            case Kind::Item:
                out.index = source.number;
                [[fallthrough]];
            case Kind::Local:
                out.local_name = source.name;
                out.slot = slot_of(source.name);
                return 0;
        }
        return 0;
    }

    Program& out_;
    // Keyed by views of the tables' literals, which live as long as the module.
    std::unordered_map<std::string_view, PyObject*> names_, texts_;
    std::unordered_map<long, PyObject*> integers_;
    std::unordered_map<std::string_view, std::size_t> locals_;
};

// ---- Running ----

struct Frame {
    PyObject* self;
    std::vector<Ref> locals;
};

Ref read_local(const CompiledValue& value, Frame& frame) {
    const Ref& bound = frame.locals[value.slot];
    if (!bound) {
        PyErr_Format(PyExc_UnboundLocalError, "local variable '%s' referenced before assignment", value.local_name);
    }
    return bound;
}

Ref evaluate(const CompiledValue& value, Frame& frame) {
    switch (value.kind) {
        case Kind::None:  // only targets are None
            break;
        case Kind::Text:
        case Kind::Int:
        case Kind::True:
        case Kind::Tuple:
            return Ref::borrow(value.object);
        case Kind::Global:
            return lookup_global(value.object);
        case Kind::GlobalAttr: {
            Ref module = lookup_global(value.object);
            return module ? Ref(PyObject_GetAttr(module.get(), value.attr)) : Ref();
        }
        case Kind::GlobalSum: {
            Ref module = lookup_global(value.object);
            Ref left = module ? Ref(PyObject_GetAttr(module.get(), value.attr)) : Ref();
            Ref right = left ? Ref(PyObject_GetAttr(module.get(), value.attr2)) : Ref();
            return right ? Ref(PyNumber_Add(left.get(), right.get())) : Ref();
        }
        case Kind::Self:
            return Ref::borrow(frame.self);
        case Kind::Attr:
            return Ref(PyObject_GetAttr(frame.self, value.attr));
        case Kind::Local:
            return read_local(value, frame);
        case Kind::Item: {
            Ref sequence = read_local(value, frame);
            return sequence ? Ref(PySequence_GetItem(sequence.get(), value.index)) : Ref();
        }
    }
    return Ref();
}

int line_of(const CompiledValue& value, const CompiledStatement& statement) {
    return value.line ? value.line : statement.line;
}

// Runs one statement; on failure returns -1 with `line` naming it.
int run(const CompiledStatement& statement, Frame& frame, int& line) {
    line = line_of(statement.receiver, statement);
    Ref result = evaluate(statement.receiver, frame);
    if (!result) return -1;
    if (statement.method) {
        line = statement.line;
        Ref callable(PyObject_GetAttr(result.get(), statement.method));
        if (!callable) return -1;
        // One spare slot in front lets a bound method prepend its instance without copying.
        PyObject* arguments[1 + kMaxValues];
        Ref held[kMaxValues];
        for (std::size_t i = 0; i < statement.values.size(); ++i) {
            line = line_of(statement.values[i], statement);
            if (!(held[i] = evaluate(statement.values[i], frame))) return -1;
            arguments[1 + i] = held[i].get();
        }
        line = statement.line;
        result = Ref(PyObject_Vectorcall(callable.get(), arguments + 1,
                                         static_cast<std::size_t>(statement.positional) | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                         statement.keyword_names));
        if (!result) return -1;
    }
    switch (statement.target.kind) {
        case Kind::Local:
            frame.locals[statement.target.slot] = std::move(result);
            return 0;
        case Kind::Attr:
            return PyObject_SetAttr(frame.self, statement.target.attr, result.get());
        default:
            return 0;
    }
}

}  // namespace

int compile_window() {
    if (program) return 0;
    auto* compiled = new Program;
    Compiler compiler(*compiled);
    for (const Region* region : kWindow) {
        for (std::size_t i = 0; i < region->count; ++i) {
            if (compiler.statement(region->statements[i]) < 0) {
                delete compiled;
                return -1;
            }
        }
    }
    program = compiled;
    return 0;
}

int build_window(PyObject* self) {
    Frame frame{self, std::vector<Ref>(program->local_count)};
    for (const CompiledStatement& statement : program->statements) {
        int line = 0;
        if (run(statement, frame, line) < 0) {
            add_traceback(names.entry_createUI, line);
            return -1;
        }
    }
    return 0;
}

}  // namespace dpu::layout
