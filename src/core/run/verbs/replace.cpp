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
    if (!run.open_one_to_one(found, output)) return false;
    if (!found) return true;
    run.keep_header();
    if (!run.write_record(*output, run.record)) return false;   // the header is never changed

    const csv::Encoding encoding = run.source->dialect().encoding;
    const bool raw = run.raw_ok();
    std::unique_ptr<text::Regex> regex;
    PyObject* python_replacement = nullptr;
    std::string find;
    bool find_encodable = false;
    if (replace.regex) {
        std::string why_not;
        regex = text::Regex::compile(replace.find, replace.replacement, why_not);
        WithGil held(run.gil);
        dpu::Ref text(PyUnicode_DecodeUTF8(replace.replacement.data(), Py_ssize_t(replace.replacement.size()), "strict"));
        if (!text) return run.failure.python(), false;
        python_replacement = run.keep(std::move(text));
    } else {
        // A find equal to its replacement changes no cell: none is counted as replaced.
        find_encodable = replace.find != replace.replacement && encode_for(encoding, replace.find, find);
    }
    std::string changed;                                  // replaced cells' text, UTF-8
    std::vector<std::pair<size_t, size_t>> replacements;  // per field: offset, size in changed
    std::vector<bool> is_replaced;
    std::string subject;
    return run.for_each_row([&] {
        const Record& record = run.record;
        changed.clear();
        replacements.assign(record.size(), {0, 0});
        is_replaced.assign(record.size(), false);
        bool any = false;
        const size_t first = replace.column < 0 ? 0 : size_t(replace.column);
        const size_t last = replace.column < 0 ? record.size() : std::min(record.size(), first + 1);
        for (size_t i = first; i < last; ++i) {
            const std::string_view value = record.values[i];
            const size_t at = changed.size();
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
                    if (count == text::Regex::failed) return run.too_complex(i), false;
                    if (count == 0) continue;   // the cell stays as written
                    if (changed.compare(at, std::string::npos, utf8) == 0) {
                        changed.resize(at);     // the substitution gave the same text: nothing changed
                        continue;
                    }
                } else {
                    switch (python_subn(run, replace.pattern.get(), python_replacement, utf8, changed)) {
                    case Subn::changed: break;
                    case Subn::unchanged: continue;
                    case Subn::too_complex: return run.too_complex(i), false;
                    case Subn::failed: return run.failure.python(), false;
                    }
                }
            }
            replacements[i] = {at, changed.size() - at};
            is_replaced[i] = true;
            any = true;
            ++run.replaced;
        }
        // A record's cells may take a regex up to its limit each: cancel is checked by time.
        if (replace.regex && !run.tick_now()) return false;
        if (!any) {
            if (!run.write_record(*output, record)) return false;
        } else {
            run.cells.clear();
            for (size_t i = 0; i < record.size(); ++i) {
                Cell cell = field_cell(record, i, encoding, raw);
                if (is_replaced[i]) {
                    cell = Cell();
                    cell.text = std::string_view(changed.data() + replacements[i].first, replacements[i].second);
                }
                run.cells.push_back(cell);
            }
            if (!run.write_row(*output, run.cells)) return false;
        }
        ++output->rows;
        return true;
    });
}

}  // namespace core
