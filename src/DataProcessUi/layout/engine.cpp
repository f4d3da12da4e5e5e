#include "layout/engine.hpp"

#include "layout/regions.hpp"
#include "module/names.hpp"
#include "common/ref.hpp"
#include "module/state.hpp"
#include "module/traceback.hpp"

#include <memory>
#include <new>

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
    const CompiledValue* values = nullptr;  // in Program::values: the positional arguments, then the keyword values
    std::size_t value_count = 0;
    Py_ssize_t positional = 0;
    PyObject* keyword_names = nullptr;  // tuple, or nullptr when there are no keywords
};

constexpr std::size_t kMaxValues = Arguments::capacity + Keywords::capacity;

// Its arrays are sized from the tables before compiling starts and allocated without exceptions;
// the constants live in Python containers, whose failures are ordinary MemoryErrors.
struct Program {
    std::unique_ptr<CompiledStatement[]> statements;
    std::size_t statement_count = 0;
    std::unique_ptr<CompiledValue[]> values;
    std::size_t local_count = 0;
    Ref constants;  // a list: owns every object the statements borrow
};

// Built once, never freed: its objects are the module's constants for the life of the process.
Program* program = nullptr;

class Compiler {
public:
    explicit Compiler(Program& out) : out_(out) {}

    // Allocates the program's arrays for `statement_count` statements passing `value_count`
    // values in all, and the containers of the constants. 0, or -1 with the error set.
    int start(std::size_t statement_count, std::size_t value_count) {
        out_.statements.reset(new (std::nothrow) CompiledStatement[statement_count]);
        out_.values.reset(new (std::nothrow) CompiledValue[value_count]);
        if (!out_.statements || !out_.values) {
            PyErr_NoMemory();
            return -1;
        }
        out_.constants = Ref(PyList_New(0));
        names_ = Ref(PyDict_New());
        texts_ = Ref(PyDict_New());
        integers_ = Ref(PyDict_New());
        locals_ = Ref(PyDict_New());
        if (!out_.constants || !names_ || !texts_ || !integers_ || !locals_) return -1;
        // The dicts of distinct names, texts and integers own those constants.
        for (const Ref* table : {&names_, &texts_, &integers_}) {
            if (PyList_Append(out_.constants.get(), table->get()) < 0) return -1;
        }
        return 0;
    }

    int statement(const Statement& source) {
        CompiledStatement& compiled = out_.statements[out_.statement_count++];
        compiled.line = source.line;
        if (value(source.target, compiled.target) < 0 || value(source.receiver, compiled.receiver) < 0) return -1;
        if (source.method && !(compiled.method = name(source.method))) return -1;
        CompiledValue* values = &out_.values[values_used_];
        compiled.values = values;
        compiled.value_count = source.arguments.count + source.keywords.count;
        values_used_ += compiled.value_count;
        for (const Value& argument : source.arguments) {
            if (value(argument, *values++) < 0) return -1;
        }
        compiled.positional = static_cast<Py_ssize_t>(source.arguments.count);
        if (source.keywords.count) {
            Ref keyword_names(PyTuple_New(static_cast<Py_ssize_t>(source.keywords.count)));
            if (!keyword_names) return -1;
            Py_ssize_t i = 0;
            for (const Keyword& keyword : source.keywords) {
                PyObject* keyword_name = name(keyword.name);
                if (!keyword_name || value(keyword.value, *values++) < 0) return -1;
                PyTuple_SET_ITEM(keyword_names.get(), i++, Py_NewRef(keyword_name));
            }
            compiled.keyword_names = keep(std::move(keyword_names));
        }
        return 0;
    }

private:
    PyObject* keep(Ref object) {
        if (!object || PyList_Append(out_.constants.get(), object.get()) < 0) return nullptr;
        return object.get();  // the list holds it
    }

    // The one object of `table` equal to `made`, which becomes it when it is the first.
    static PyObject* distinct(PyObject* table, Ref made) {
        return made ? PyDict_SetDefault(table, made.get(), made.get()) : nullptr;
    }

    PyObject* name(const char* identifier) { return distinct(names_.get(), Ref(PyUnicode_InternFromString(identifier))); }
    PyObject* text(const char* utf8) { return distinct(texts_.get(), Ref(decode_text(utf8))); }
    PyObject* integer(long number) { return distinct(integers_.get(), Ref(PyLong_FromLong(number))); }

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

    // The slot of a local, numbered in order of first use. 0, or -1 with the error set.
    int slot_of(const char* local_name, std::size_t& slot) {
        PyObject* key = name(local_name);
        Ref next = key ? Ref(PyLong_FromSize_t(out_.local_count)) : Ref();
        PyObject* number = next ? PyDict_SetDefault(locals_.get(), key, next.get()) : nullptr;
        if (!number) return -1;
        slot = PyLong_AsSize_t(number);
        if (slot == out_.local_count) ++out_.local_count;  // first use
        return 0;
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
                return slot_of(source.name, out.slot);
        }
        return 0;
    }

    Program& out_;
    std::size_t values_used_ = 0;
    // Dicts of the distinct constants made so far, each object its own value; and local name -> slot.
    Ref names_, texts_, integers_, locals_;
};

// ---- Running ----

struct Frame {
    PyObject* globals;
    PyObject* self;
    Ref* locals;  // Program::local_count of them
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
            return lookup_global(frame.globals, value.object);
        case Kind::GlobalAttr: {
            Ref module = lookup_global(frame.globals, value.object);
            return module ? Ref(PyObject_GetAttr(module.get(), value.attr)) : Ref();
        }
        case Kind::GlobalSum: {
            Ref module = lookup_global(frame.globals, value.object);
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
        for (std::size_t i = 0; i < statement.value_count; ++i) {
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
    std::size_t statement_count = 0, value_count = 0;
    for (const Region* region : kWindow) {
        statement_count += region->count;
        for (std::size_t i = 0; i < region->count; ++i) {
            value_count += region->statements[i].arguments.count + region->statements[i].keywords.count;
        }
    }
    std::unique_ptr<Program> compiled(new (std::nothrow) Program);
    if (!compiled) {
        PyErr_NoMemory();
        return -1;
    }
    Compiler compiler(*compiled);
    if (compiler.start(statement_count, value_count) < 0) return -1;
    for (const Region* region : kWindow) {
        for (std::size_t i = 0; i < region->count; ++i) {
            if (compiler.statement(region->statements[i]) < 0) return -1;
        }
    }
    program = compiled.release();
    return 0;
}

int build_window(PyObject* globals, PyObject* self) {
    // The one allocation of a window's build, sized when the tables were compiled.
    std::unique_ptr<Ref[]> locals(new (std::nothrow) Ref[program->local_count]);
    int line = program->statements[0].line;
    if (locals) {
        Frame frame{globals, self, locals.get()};
        std::size_t done = 0;
        while (done < program->statement_count && run(program->statements[done], frame, line) == 0) ++done;
        if (done == program->statement_count) return 0;
    } else {
        PyErr_NoMemory();
    }
    add_traceback(globals, names.entry_createUI, line);
    return -1;
}

}  // namespace dpu::layout
