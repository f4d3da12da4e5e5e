// replace: cells equal to a text, or every match of a regex inside a cell (the core's engine, or
// the pattern's own subn where that engine cannot run it with Python's meaning).
#include <memory>

#include "csv/writer.hpp"
#include "run/keys.hpp"
#include "run/verbs/verbs.hpp"
#include "text/codec.hpp"
#include "text/regex.hpp"

namespace core {

namespace {

enum class Subn : unsigned char { changed, unchanged, too_complex, failed };

// The pattern's subn on one cell (UTF-8), its result appended to `changed`.
Subn python_subn(Run& run, PyObject* pattern, PyObject* replacement, std::string_view utf8, std::string& changed) {
    WithGil held(run.gil);
    dpu::Ref cell(PyUnicode_DecodeUTF8(utf8.data(), Py_ssize_t(utf8.size()), "strict"));
    if (!cell) return Subn::failed;
    dpu::Ref answer(PyObject_CallMethod(pattern, "subn", "OO", replacement, cell.get()));
    if (!answer) return Subn::failed;
    if (answer.get() == Py_None) return Subn::too_complex;
    PyObject* result_text;
    Py_ssize_t count;
    if (!PyArg_ParseTuple(answer.get(), "Un", &result_text, &count)) return Subn::failed;
    if (count == 0) return Subn::unchanged;
    Py_ssize_t size;
    const char* bytes = PyUnicode_AsUTF8AndSize(result_text, &size);
    if (!bytes) return Subn::failed;
    if (std::string_view(bytes, size_t(size)) == utf8) return Subn::unchanged;
    changed.append(bytes, size_t(size));
    return Subn::changed;
}

}  // namespace

bool run_verb(Run& run, const Replace& replace) {
    bool found;
    Output* output;
    if (!run.open_one_to_one_with_header(found, output)) return false;   // the header is never changed
    if (!found) return true;

    const csv::Encoding encoding = run.source->dialect().encoding;
    const bool raw = run.raw_ok();
    std::string why_not;
    // The core's engine where it can run the pattern with Python's meaning, else the pattern's subn.
    const bool engine = !replace.regex || text::Regex::compile(replace.find, replace.replacement, why_not) != nullptr;
    PyObject* python_replacement = nullptr;
    std::string find;
    bool find_encodable = false;
    if (!engine) {
        WithGil held(run.gil);
        dpu::Ref text(PyUnicode_DecodeUTF8(replace.replacement.data(), Py_ssize_t(replace.replacement.size()), "strict"));
        if (!text) return run.failure.python(), false;
        python_replacement = run.keep(std::move(text));
    } else if (!replace.regex) {
        // A find equal to its replacement changes no cell: none is counted as replaced.
        find_encodable = replace.find != replace.replacement && encode_for(encoding, replace.find, find);
    }
    auto make = [&]() -> Run::RowWork {
        // Each thread its own regex, which keeps its match data.
        std::shared_ptr<text::Regex> regex;
        if (replace.regex && engine) regex = text::Regex::compile(replace.find, replace.replacement, why_not);
        return [&, regex, changed = std::string(),           // replaced cells' text, UTF-8
                replacements = std::vector<std::pair<size_t, size_t>>(),   // per field: offset, size in changed
                is_replaced = std::vector<bool>(), subject = std::string()](Run& at, Output& into) mutable {
            const Record& record = at.record;
            changed.clear();
            replacements.assign(record.size(), {0, 0});
            is_replaced.assign(record.size(), false);
            bool any = false;
            const size_t first = replace.column < 0 ? 0 : size_t(replace.column);
            const size_t last = replace.column < 0 ? record.size() : std::min(record.size(), first + 1);
            for (size_t i = first; i < last; ++i) {
                const std::string_view value = record.values[i];
                const size_t before = changed.size();
                if (!replace.regex) {
                    if (!find_encodable || value != find) continue;
                    changed.append(replace.replacement);
                } else {
                    std::string_view utf8 = value;
                    if (!utf8_family(encoding) && !csv::is_ascii(value)) {
                        subject.clear();
                        text::decode_utf8(encoding, value, subject);
                        utf8 = subject;
                    }
                    // The reader let through only valid text, and decoding gives valid UTF-8.
                    if (regex) {
                        const size_t count = regex->replace_all_valid(utf8, changed);
                        if (count == text::Regex::failed) return at.too_complex(i), false;
                        if (count == 0) continue;   // the cell stays as written
                        if (changed.compare(before, std::string::npos, utf8) == 0) {
                            changed.resize(before);   // the substitution gave the same text: nothing changed
                            continue;
                        }
                    } else {
                        switch (python_subn(at, replace.pattern.get(), python_replacement, utf8, changed)) {
                        case Subn::changed: break;
                        case Subn::unchanged: continue;
                        case Subn::too_complex: return at.too_complex(i), false;
                        case Subn::failed: return at.failure.python(), false;
                        }
                    }
                }
                replacements[i] = {before, changed.size() - before};
                is_replaced[i] = true;
                any = true;
                ++at.replaced;
            }
            // A record's cells may take a regex up to its limit each: cancel is checked by time.
            if (replace.regex && !at.tick_now()) return false;
            if (!any) {
                if (!at.write_record(into, record)) return false;
            } else {
                at.cells.clear();
                for (size_t i = 0; i < record.size(); ++i) {
                    Cell cell = field_cell(record, i, encoding, raw);
                    if (is_replaced[i]) {
                        cell = Cell();
                        cell.text = std::string_view(changed.data() + replacements[i].first, replacements[i].second);
                    }
                    at.cells.push_back(cell);
                }
                if (!at.write_row(into, at.cells)) return false;
            }
            ++into.rows;
            return true;
        };
    };
    // Python's re runs with the GIL, on this thread only.
    return run.each_row(*output, make, engine);
}

}  // namespace core
