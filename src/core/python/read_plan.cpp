/*
 * Translates the plan, a Python dict, into the C++ Plan that a run works from, checking types,
 * ranges and matching lengths on the way. Small readers for texts, numbers, flags and lists are
 * combined into readers for inputs and for each verb's parameters. All share one convention: false
 * means that a Python exception is pending, and the caller passes it straight up. read_plan()
 * takes the inputs first and the verb last, because the verb's checks compare against the number
 * of inputs. A Plan left by a failed read is only partly filled.
 */
#include "python/read_plan.hpp"

#include "python/errors.hpp"
#include "python/xlsx_bindings.hpp"

#include <cstring>
#include <utility>

namespace core {

namespace {

// Each reader sets a TypeError or ValueError naming the plan's key when the value is unfit.
bool fail(const char* key, const char* what) {
    PyErr_Format(PyExc_ValueError, "plan: \"%s\" %s", key, what);
    // Constant, so that a reader can end with `return fail(...)`.
    return false;
}

// The reference is borrowed from the dict, and null means that the key is absent; callers must not
// release it.
PyObject* item(PyObject* dict, const char* key) { return PyDict_GetItemString(dict, key); }

bool read_text(PyObject* value, const char* key, std::string& out) {
    if (!PyUnicode_Check(value)) {
        PyErr_Format(PyExc_TypeError, "plan: \"%s\" must be a str, not %.100s", key, Py_TYPE(value)->tp_name);
        return false;
    }
    Py_ssize_t size;
    // The UTF-8 bytes belong to the str object, so they are copied out. The size is passed along
    // to keep any NUL inside the text, and a str with a lone surrogate fails here with a
    // UnicodeEncodeError.
    const char* utf8 = PyUnicode_AsUTF8AndSize(value, &size);
    if (!utf8) return false;
    out.assign(utf8, static_cast<size_t>(size));
    return true;
}

// None counts as absent. For a key that is not required both return true and leave `out` as it
// was; an empty str is a value like any other.
bool read_text_key(PyObject* dict, const char* key, std::string& out, bool required = true) {
    PyObject* value = item(dict, key);
    if (!value || value == Py_None) return required ? fail(key, "is required") : true;
    return read_text(value, key, out);
}

// Reads an int from 0 up, or with `none_allowed` also None, which is stored as -1. That makes -1
// the mark for "no column" wherever such a position is kept.
bool read_index(PyObject* value, const char* key, long& out, bool none_allowed = false) {
    if (none_allowed && value == Py_None) {
        out = -1;
        return true;
    }
    // bool is a subclass of int in Python, so True passes and reads as 1.
    if (!PyLong_Check(value)) {
        PyErr_Format(PyExc_TypeError, "plan: \"%s\" must be an int, not %.100s", key, Py_TYPE(value)->tp_name);
        return false;
    }
    out = PyLong_AsLong(value);
    // -1 is both a possible value and PyLong_AsLong's sign of failure; only the pending exception,
    // an OverflowError for a number too large for long, tells them apart.
    if (out == -1 && PyErr_Occurred()) return false;
    if (out < (none_allowed ? -1 : 0)) return fail(key, "must not be negative");
    return true;
}

// An optional count of at least one; the default stays where the key is absent or None.
template <class Count>
bool read_count(PyObject* dict, const char* key, Count& out) {
    PyObject* value = item(dict, key);
    if (!value || value == Py_None) return true;
    long count;
    if (!read_index(value, key, count)) return false;
    // read_index() lets 0 through, so it is refused here.
    if (count < 1) return fail(key, "must be at least 1");
    out = Count(count);
    return true;
}

// Takes Python's truth of the object, not just a bool: None, 0 and "" read as false. An absent key
// keeps the default already in `out`.
bool read_flag(PyObject* dict, const char* key, bool& out) {
    PyObject* value = item(dict, key);
    if (!value) return true;
    const int truth = PyObject_IsTrue(value);
    // The object's own __bool__ or __len__ may raise, which gives -1.
    if (truth < 0) return false;
    out = truth != 0;
    return true;
}

// Calls `each(element)` for every element of the list or tuple at `key`.
template <typename Each>
bool read_list(PyObject* value, const char* key, Each each) {
    if (!value) return fail(key, "is required");
    // A list or tuple comes back as it is, and another iterable is copied into a new list. What
    // cannot be iterated, None included, raises a TypeError with this text. `items` holds the
    // reference that keeps the elements alive during the loop.
    dpu::Ref items(PySequence_Fast(value, "plan: a list is required"));
    if (!items) return false;
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(items.get());
    PyObject** elements = PySequence_Fast_ITEMS(items.get());
    for (Py_ssize_t i = 0; i < n; ++i)
        if (!each(elements[i])) return false;
    return true;
}

bool read_texts(PyObject* dict, const char* key, std::vector<std::string>& out) {
    return read_list(item(dict, key), key, [&](PyObject* element) {
        // The slot is added first and filled in place, so after a failure the vector ends with an
        // unfinished element.
        out.emplace_back();
        return read_text(element, key, out.back());
    });
}

bool read_indices(PyObject* value, const char* key, std::vector<long>& out, bool none_allowed = false) {
    return read_list(value, key, [&](PyObject* element) {
        long index;
        if (!read_index(element, key, index, none_allowed)) return false;
        out.push_back(index);
        return true;
    });
}

// Each element is itself read as a list of indices and must have exactly two. With `none_allowed`,
// [[0, 1], [2, None]] becomes (0, 1) and (2, -1).
bool read_pairs(PyObject* dict, const char* key, std::vector<std::pair<long, long>>& out, bool none_allowed) {
    return read_list(item(dict, key), key, [&](PyObject* element) {
        std::vector<long> pair;
        if (!read_indices(element, key, pair, none_allowed)) return false;
        if (pair.size() != 2) return fail(key, "must hold pairs");
        out.emplace_back(pair[0], pair[1]);
        return true;
    });
}

// `automatic` is null where a definite encoding is needed. "auto" is then looked up like any other
// name, and the error text does not offer it. Where "auto" is accepted, `out` keeps its default
// and only the flag is set.
bool read_encoding(PyObject* value, const char* key, csv::Encoding& out, bool* automatic) {
    std::string name;
    if (!read_text(value, key, name)) return false;
    if (automatic && name == "auto") {
        *automatic = true;
        return true;
    }
    if (!text::encoding_named(name, out)) {
        PyErr_Format(PyExc_ValueError, "plan: unknown encoding %R (utf-8, utf-8-sig, gbk, gb2312, gb18030%s)", value,
                     automatic ? " or auto" : "");
        return false;
    }
    return true;
}

// Works as read_encoding() does, with `whitespace` as a second result filled by separator_named().
bool read_separator(PyObject* value, const char* key, char& out, bool& whitespace, bool* automatic) {
    std::string name;
    if (!read_text(value, key, name)) return false;
    if (automatic && name == "auto") {
        *automatic = true;
        return true;
    }
    if (!csv::separator_named(name, out, whitespace)) {
        PyErr_Format(PyExc_ValueError, "plan: unknown separator %R (\",\", \";\", \"\\t\", \"|\", \" \", \"whitespace\"%s)",
                     value, automatic ? " or \"auto\"" : "");
        return false;
    }
    return true;
}

// A sheet's guessed header row and columns: {"first_row", "header_row", "first_column", "last_column"}.
bool read_guess(PyObject* value, InputSpec& input) {
    if (!PyDict_Check(value)) {
        PyErr_Format(PyExc_TypeError, "plan: \"guess\" must be a dict, not %.100s", Py_TYPE(value)->tp_name);
        return false;
    }
    // Filled apart and assigned only once all four numbers are read, so input.guess is never half
    // set.
    InputSpec::Guess guess;
    // Pairs each key with the address of its field, so that one loop applies the same checks to
    // all four. The keys must be present and None is refused, as read_index() is called without
    // `none_allowed`.
    for (auto [key, field] : {std::pair{"first_row", &guess.first_row}, {"header_row", &guess.header_row},
                              {"first_column", &guess.first_column}, {"last_column", &guess.last_column}}) {
        PyObject* number = item(value, key);
        long index;
        if (!number) return fail(key, "is required in a guess");
        if (!read_index(number, key, index)) return false;
        *field = static_cast<uint32_t>(index);
    }
    input.guess = guess;
    return true;
}

// Tells three kinds of input apart by the keys present, in this order: "rows" is a Python
// iterable, "sheet" a worksheet in a workbook, and anything else a CSV file. A dict with "rows"
// returns before its path is looked at.
bool read_input(PyObject* value, InputSpec& input) {
    if (!PyDict_Check(value)) return fail("inputs", "must hold dicts");
    if (PyObject* rows = item(value, "rows")) {
        // Accepts any iterable. The iterator is made now, so an object that cannot be iterated
        // fails while the plan is read and not in mid-run.
        input.rows = dpu::Ref(PyObject_GetIter(rows));
        if (!input.rows) return false;
        long total = 0;
        // The total may be absent or None, and then stays 0.
        if (PyObject* t = item(value, "total"); t && t != Py_None && !read_index(t, "total", total)) return false;
        input.total = static_cast<uint64_t>(total);
        return true;
    }
    PyObject* path = item(value, "path");
    if (!path) return fail("path", "is required");
    if (!read_path(path, input.path)) return false;
    if (PyObject* sheet = item(value, "sheet")) {
        long index = 0, total = 0;
        bool auto_types = false;
        if (!read_index(sheet, "sheet", index) || !read_flag(value, "auto_types", auto_types)) return false;
        if (PyObject* t = item(value, "total"); t && t != Py_None && !read_index(t, "total", total)) return false;
        input.xlsx = true;
        input.sheet = static_cast<size_t>(index);
        // The plan's flag is turned round: without "auto_types" the sheet is read as formatted.
        input.formatted = !auto_types;
        input.total = static_cast<uint64_t>(total);
        if (PyObject* guess = item(value, "guess"); guess && guess != Py_None && !read_guess(guess, input)) return false;
        PyObject* book = item(value, "book");
        // A book is optional. When given, take_book() receives the sheet's index with the workbook
        // and extent to fill, which is why the index is stored before this line.
        return !book || book == Py_None || xlsx::take_book(book, input.sheet, input.workbook, input.extent);
    }
    // Both keys must be present even when they say "auto": the choice to detect is made by the
    // caller, not assumed here.
    PyObject* encoding = item(value, "encoding");
    if (!encoding) return fail("encoding", "is required for each CSV input");
    PyObject* separator = item(value, "separator");
    if (!separator) return fail("separator", "is required for each CSV input");
    return read_encoding(encoding, "encoding", input.encoding, &input.auto_encoding) &&
           read_separator(separator, "separator", input.separator, input.whitespace, &input.auto_separator);
}

// Each verb's parameters from the plan's keys; `inputs` is how many the plan has.
bool read_params(PyObject*, size_t, Copy&) { return true; }

// Order and repeats are kept as given: [2, 0, 2] is stored as those three columns. Whether a
// column exists in the file is not checked here.
bool read_params(PyObject* dict, size_t, Select& select) {
    return read_indices(item(dict, "columns"), "columns", select.columns);
}

bool read_params(PyObject* dict, size_t, Split& split) {
    long rows = 0;
    PyObject* value = item(dict, "rows");
    if (!value) return fail("rows", "is required");
    if (!read_index(value, "rows", rows)) return false;
    if (rows < 1) return fail("rows", "must be at least 1");
    split.rows = static_cast<uint64_t>(rows);
    return true;
}

bool read_params(PyObject* dict, size_t, Classify& classify) {
    PyObject* column = item(dict, "column");
    if (!column) return fail("column", "is required");
    if (!read_index(column, "column", classify.column) || !read_flag(dict, "numeric", classify.numeric)) return false;
    PyObject* values = item(dict, "values");
    // No list means every value, but an empty list does not: it is read as a list of no values.
    classify.every_value = !values || values == Py_None;
    return classify.every_value || read_texts(dict, "values", classify.values);
}

bool read_params(PyObject* dict, size_t, Replace& replace) {
    if (!read_text_key(dict, "find", replace.find) || !read_text_key(dict, "replacement", replace.replacement) ||
        !read_flag(dict, "regex", replace.regex))
        return false;
    PyObject* column = item(dict, "column");
    // An absent column keeps the default from Replace, while an explicit None stores -1.
    if (column && !read_index(column, "column", replace.column, true)) return false;
    PyObject* pattern = item(dict, "pattern");
    // The pattern is demanded only with regex; a plain replacement uses the text in `find`.
    if (replace.regex && (!pattern || pattern == Py_None)) return fail("pattern", "is required with regex (the compiled find)");
    replace.pattern = dpu::Ref::borrow(pattern);
    return true;
}

bool read_params(PyObject* dict, size_t, Remove& remove) {
    std::string mode;
    if (!read_text_key(dict, "mode", mode) || !read_flag(dict, "numeric", remove.numeric)) return false;
    if (mode == "all_empty") remove.mode = RemoveMode::all_empty;
    else if (mode == "any_empty") remove.mode = RemoveMode::any_empty;
    else if (mode == "equals") remove.mode = RemoveMode::equals;
    else return fail("mode", "is none of all_empty, any_empty, equals");
    // The two modes about empty cells are complete here; only "equals" goes on to need a column
    // and a value.
    if (remove.mode != RemoveMode::equals) return true;
    PyObject* column = item(dict, "column");
    if (!column) return fail("column", "is required");
    return read_index(column, "column", remove.column) && read_text_key(dict, "value", remove.value);
}

bool read_params(PyObject* dict, size_t inputs, Merge& merge) {
    if (!read_flag(dict, "aligned", merge.aligned)) return false;
    // Only an aligned merge has a header and a mapping; without the flag those keys are not read.
    if (merge.aligned) {
        if (!read_texts(dict, "header", merge.header)) return false;
        if (!read_list(item(dict, "mapping"), "mapping", [&](PyObject* element) {
                merge.mapping.emplace_back();
                // One list for each input, with None stored as -1 where a column has no position
                // in the merged header.
                return read_indices(element, "mapping", merge.mapping.back(), true);
            }))
            return false;
        if (merge.mapping.size() != inputs) return fail("mapping", "must hold one list per input");
        // The header's size is cast to long so that the comparison is signed. With 3 names, 0 to 2
        // and -1 pass and 3 is refused; compared as unsigned, -1 would be a huge number and be
        // refused too.
        for (const auto& positions : merge.mapping)
            for (long position : positions)
                if (position >= static_cast<long>(merge.header.size())) return fail("mapping", "names a position past the header");
    }
    if (!read_text_key(dict, "source_column", merge.source_name, false)) return false;
    // Kept apart from the name, so that an empty str still asks for the column while None or an
    // absent key does not.
    merge.source_column = item(dict, "source_column") && item(dict, "source_column") != Py_None;
    if (!merge.source_column) return true;
    if (!read_texts(dict, "sources", merge.sources)) return false;
    // When the sizes differ, fail() sets the exception and its false becomes the result.
    return merge.sources.size() == inputs || fail("sources", "must hold one value per input");
}

bool read_params(PyObject* dict, size_t, Header& header) { return read_texts(dict, "names", header.names); }

bool read_params(PyObject* dict, size_t, Join& join) {
    std::string how;
    // Key pairs must name a column on both sides, so None is refused there; a layout pair may hold
    // None, stored as -1, on either side.
    if (!read_pairs(dict, "keys", join.keys, false) || !read_text_key(dict, "how", how) ||
        !read_texts(dict, "header", join.header) || !read_pairs(dict, "layout", join.layout, true) ||
        !read_flag(dict, "numeric", join.numeric))
        return false;
    if (join.keys.empty()) return fail("keys", "must name at least one pair of key columns");
    if (how == "left") join.how = JoinHow::left;
    else if (how == "right") join.how = JoinHow::right;
    else if (how == "outer") join.how = JoinHow::outer;
    else if (how == "inner") join.how = JoinHow::inner;
    else return fail("how", "is none of left, right, outer, inner");
    // The layout runs parallel to the header, so a header of 5 names needs 5 pairs.
    return join.layout.size() == join.header.size() || fail("layout", "must give one pair per header name");
}

template <class Params>
bool read_verb_as(PyObject* dict, Plan& plan) {
    const size_t inputs = plan.inputs.size();
    // Exactly two inputs for a verb that declares Inputs::two, at least one for
    // Inputs::one_or_more, and exactly one for the rest. This comes before read_params(), whose
    // checks for a merge rely on the count.
    if (Params::inputs == Inputs::two ? inputs != 2 : Params::inputs == Inputs::one_or_more ? inputs < 1 : inputs != 1)
        return fail("inputs", Params::inputs == Inputs::two ? "must be table 1 and table 2"
                                                            : "must hold one input (merge: one or more)");
    Params params;
    // The type of `params` selects the overload. The plan receives the parameters only after all
    // of them have been read.
    if (!read_params(dict, inputs, params)) return false;
    plan.verb = std::move(params);
    return true;
}

// The plan's verb names and their parameters.
struct VerbReader {
    const char* name;
    bool (*read)(PyObject* dict, Plan& plan);
};
// Maps each verb's name to the instantiation that reads it. A new verb needs a parameter type with
// its `inputs`, a read_params() overload, a row here and its name in read_verb()'s message. Note
// that "delete" is held by the type Remove.
constexpr VerbReader verb_readers[] = {
    {"copy", read_verb_as<Copy>},       {"select", read_verb_as<Select>},   {"split", read_verb_as<Split>},
    {"classify", read_verb_as<Classify>}, {"replace", read_verb_as<Replace>}, {"delete", read_verb_as<Remove>},
    {"merge", read_verb_as<Merge>},     {"header", read_verb_as<Header>},   {"join", read_verb_as<Join>},
};

bool read_verb(PyObject* dict, Plan& plan) {
    std::string name;
    if (!read_text_key(dict, "verb", name)) return false;
    for (const VerbReader& verb : verb_readers)
        if (name == verb.name) return verb.read(dict, plan);
    return fail("verb", "is none of copy, select, split, classify, replace, delete, merge, header, join");
}

}  // namespace

// Accepts str, bytes or an os.PathLike object and gives the bytes the system calls use; a path
// with a NUL inside is refused with a ValueError. The converter returns a new bytes object, which
// `bytes` releases after the copy.
bool read_path(PyObject* value, std::string& out) {
    PyObject* encoded = nullptr;
    if (!PyUnicode_FSConverter(value, &encoded)) return false;
    dpu::Ref bytes(encoded);
    out.assign(PyBytes_AS_STRING(encoded), static_cast<size_t>(PyBytes_GET_SIZE(encoded)));
    return true;
}

// Expects a Plan with its defaults still in place, since optional keys that are absent leave their
// fields untouched. On false an exception is pending and the plan must not be run.
bool read_plan(PyObject* dict, PyObject* progress, Plan& plan) {
    if (!PyDict_Check(dict)) {
        PyErr_SetString(PyExc_TypeError, "plan must be a dict");
        return false;
    }
    if (progress && progress != Py_None) {
        if (!PyCallable_Check(progress)) {
            PyErr_SetString(PyExc_TypeError, "progress must be callable");
            return false;
        }
        plan.progress = dpu::Ref::borrow(progress);
    }
    if (!read_list(item(dict, "inputs"), "inputs", [&](PyObject* element) {
            plan.inputs.emplace_back();
            return read_input(element, plan.inputs.back());
        }))
        return false;

    // Function pointers let the run call back into Python code through the plan.
    plan.python.next = next_item;
    plan.python.close_keeping_error = close_keeping_error;
    PyObject* output = item(dict, "output");
    if (!output || !PyDict_Check(output)) return fail("output", "must be a dict");
    PyObject* opener = item(output, "open");
    if (!opener || !PyCallable_Check(opener)) return fail("open", "must be a callable");
    plan.opener = dpu::Ref::borrow(opener);
    if (PyObject* encoding = item(output, "encoding"); encoding && encoding != Py_None) {
        // Records that the caller chose an encoding, since the value alone cannot tell a chosen
        // one from the default. The separator below has a flag for the same reason.
        plan.output_encoding_given = true;
        if (!read_encoding(encoding, "encoding", plan.output_encoding, nullptr)) return false;
    }
    if (PyObject* separator = item(output, "separator"); separator && separator != Py_None) {
        bool whitespace = false;
        plan.output_separator_given = true;
        if (!read_separator(separator, "separator", plan.output_separator, whitespace, nullptr)) return false;
        // "whitespace" is a known name for reading, but the writer puts one given character
        // between fields, so it is refused for the output.
        if (whitespace) return fail("separator", "of the output must be one character");
    }
    if (!read_count(dict, "threads", plan.threads) || !read_count(dict, "chunk_bytes", plan.chunk_bytes) ||
        !read_flag(dict, "one_pass", plan.one_pass))
        return false;
    // Last, when plan.inputs is complete and can be counted.
    return read_verb(dict, plan);
}

}  // namespace core
