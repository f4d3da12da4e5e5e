// The language the window's regions are written in: each region is a table of statements of
// createUI, one row per source statement, run in order by the engine (engine.hpp).
#pragma once

#include <cstddef>
#include <initializer_list>

namespace dpu::layout {

enum class Kind : unsigned char {
    None,       // no value (a statement whose result is discarded)
    Text,       // a string constant
    Int,        // an integer constant
    True,       // the constant True
    Tuple,      // a tuple constant of `items`
    Global,     // the module global `name` (tk or ttk)
    GlobalAttr, // name.attr, e.g. tk.LEFT
    GlobalSum,  // name.attr + name.attr2, e.g. tk.W + tk.E
    Self,       // the window
    Attr,       // self.attr: a window attribute, or a hook as a bound method
    Local,      // a local of createUI
    Item,       // local[index]
};

struct Value {
    Kind kind = Kind::None;
    const char* name = nullptr;   // Text: the text; Global*: the global; Local, Item: the local
    const char* attr = nullptr;   // GlobalAttr, GlobalSum, Attr: the attribute
    const char* attr2 = nullptr;  // GlobalSum: the second attribute
    long number = 0;              // Int: the value; Item: the index; Tuple: the item count
    const Value* items = nullptr; // Tuple: the items
    int line = 0;                 // the line naming a failure to prepare this value; 0: its statement's
};

// Fixed-capacity lists, so that a region's table is one constant array.
template <typename T, std::size_t Capacity>
struct List {
    static constexpr std::size_t capacity = Capacity;
    T items[Capacity] = {};
    std::size_t count = 0;
    constexpr List() = default;
    constexpr List(std::initializer_list<T> values) {
        for (const T& value : values) items[count++] = value;
    }
    constexpr const T* begin() const { return items; }
    constexpr const T* end() const { return items + count; }
};

struct Keyword {
    const char* name = nullptr;
    Value value;
};

using Arguments = List<Value, 2>;
using Keywords = List<Keyword, 7>;

// One statement: target = receiver.method(*arguments, **keywords), or target = receiver when
// `method` is null. Evaluated as Python would: receiver, method, arguments, keywords, call, store.
struct Statement {
    int line;        // source line named by a failure; 0 for a statement that cannot fail
    Value target;    // None, Local or Attr
    Value receiver;
    const char* method;
    Arguments arguments;
    Keywords keywords;
};

struct Region {
    const Statement* statements;
    std::size_t count;
    template <std::size_t N>
    constexpr Region(const Statement (&table)[N]) : statements(table), count(N) {}
};

// ---- Values, as a region's table writes them ----
constexpr Value text(const char* t) { return {Kind::Text, t}; }
// A text whose preparation is its own source line.
constexpr Value text_at(int line, const char* t) { return {Kind::Text, t, nullptr, nullptr, 0, nullptr, line}; }
constexpr Value num(long n) { return {Kind::Int, nullptr, nullptr, nullptr, n}; }
inline constexpr Value yes{Kind::True};
template <std::size_t N>
constexpr Value tuple(const Value (&items)[N]) {
    return {Kind::Tuple, nullptr, nullptr, nullptr, static_cast<long>(N), items};
}
constexpr Value tk(const char* attr) { return {Kind::GlobalAttr, "tk", attr}; }
constexpr Value ttk(const char* attr) { return {Kind::GlobalAttr, "ttk", attr}; }
constexpr Value tk_sum(const char* attr, const char* attr2) { return {Kind::GlobalSum, "tk", attr, attr2}; }
inline constexpr Value self{Kind::Self};
constexpr Value attr(const char* name) { return {Kind::Attr, nullptr, name}; }
constexpr Value local(const char* name) { return {Kind::Local, name}; }
constexpr Value item(const char* local_name, long index) { return {Kind::Item, local_name, nullptr, nullptr, index}; }
inline constexpr Value nothing{};

// ---- Statements ----
// target = tk.Class(parent, **options) or ttk.Class(...): `widget_class` is tk("Label") or ttk("Frame").
constexpr Statement create(int line, Value target, Value widget_class, Value parent, Keywords options = {}) {
    return {line, target, {Kind::Global, widget_class.name}, widget_class.attr, {parent}, options};
}
// target = tk.Class(*arguments, **options), for objects that have no parent (variables, styles).
constexpr Statement make(int line, Value target, Value object_class) {
    return {line, target, {Kind::Global, object_class.name}, object_class.attr, {}, {}};
}
// receiver.method(*arguments, **keywords), its result discarded.
constexpr Statement call(int line, Value receiver, const char* method, Arguments arguments, Keywords keywords = {}) {
    return {line, nothing, receiver, method, arguments, keywords};
}
constexpr Statement pack(int line, Value widget, Keywords options) { return call(line, widget, "pack", {}, options); }
constexpr Statement grid(int line, Value widget, Keywords options) { return call(line, widget, "grid", {}, options); }
// widget.bind(sequence, self.<hook>): the hook is fetched from the window now, so a host's override is bound.
constexpr Statement bind(int line, Value widget, const char* sequence, const char* hook) {
    return call(line, widget, "bind", {text(sequence), attr(hook)});
}
constexpr Statement set(int line, Value variable, Value value) { return call(line, variable, "set", {value}); }
// target = value, a binding that cannot fail.
constexpr Statement assign(Value target, Value value) { return {0, target, value, nullptr, {}, {}}; }

}  // namespace dpu::layout
