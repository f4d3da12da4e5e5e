// classify: one output per listed value, or per distinct value, opened when its first row comes.
// On threads, each piece keeps its rows by class; the run's thread appends each class's rows to
// its output piece after piece, so that every output holds its rows in the file's order.
#include <unordered_map>

#include "run/keys.hpp"
#include "run/verbs/verbs.hpp"
#include "text/codec.hpp"

namespace core {

bool run_verb(Run& run, const Classify& classify) {
    bool found;
    if (!run.open_input(0) || !run.first_record(found)) return false;
    run.set_output_dialect(found ? &run.record : nullptr);
    if (!found) return true;
    run.keep_header();
    // Many outputs fill their buffers at once: each keeps a small one.
    run.outputs.set_file_buffer(OutputSet::many_output_buffer);
    const csv::Encoding encoding = run.source->dialect().encoding;
    // Each class: the text its output is named by, its output once opened.
    struct Class {
        std::string name;
        Output* output = nullptr;
    };
    std::vector<Class> classes;
    std::unordered_map<std::string, size_t> by_key;   // comparison form → class
    std::string key, encoded;
    for (const std::string& value : classify.values) {
        key.clear();
        if (!encode_for(encoding, value, encoded)) continue;   // the file's encoding cannot hold it: no row has it
        append_key(key, encoded, classify.numeric);
        if (by_key.emplace(key, classes.size()).second) classes.push_back({value, nullptr});
    }
    // Read by the workers while the run's thread adds classes to `by_key`.
    const std::unordered_map<std::string, size_t> listed = by_key;

    // The class of `key` (its first row's value `value`), its output opened with the header
    // written; nullptr when the run must stop.
    auto class_output = [&](const std::string& key, std::string_view value) -> Output* {
        auto found_class = by_key.find(key);
        if (found_class == by_key.end()) {
            std::string name;
            if (utf8_family(encoding)) name.assign(value);
            else text::decode_utf8(encoding, value, name);
            found_class = by_key.emplace(key, classes.size()).first;
            classes.push_back({std::move(name), nullptr});
        }
        Class& target = classes[found_class->second];
        if (!target.output) {
            target.output = run.open_output([&] {
                return dpu::Ref(PyUnicode_DecodeUTF8(target.name.data(), Py_ssize_t(target.name.size()), "strict"));
            });
            if (!target.output || !run.write_header(*target.output)) return nullptr;
        }
        return target.output;
    };
    // Whether the record's value is a class of its own; otherwise it is counted as unlisted.
    auto keyed = [&](Run& at, std::string& key) {
        key.clear();
        append_key(key, at.record.value(size_t(classify.column)), classify.numeric);
        if (classify.every_value || listed.count(key)) return true;
        ++at.unlisted;
        return false;
    };
    Output* first = nullptr;   // the first class opened
    auto write_here = [&] {
        if (!keyed(run, key)) return true;
        Output* output = class_output(key, run.record.value(size_t(classify.column)));
        if (!output || !run.write_record(*output, run.record)) return false;
        ++output->rows;
        if (!first) first = output;
        return true;
    };
    // Here until a class is opened: its output says whether they are files, for threads to write.
    while (!first && run.source->next(run.record, run.failure))
        if (!run.data_row(run.record) || !write_here()) return false;
    if (run.failure) return false;
    if (!first) return true;

    const Run::Deliver deliver = [&](const Piece& piece) {
        for (const size_t in_order : piece.order) {
            const Piece::Group& group = piece.groups[in_order];
            Output* output = class_output(group.key, group.value);
            if (!output) return false;
            if (output->sink)   // the rows were made as a file's bytes
                return run.failure.wrong_type("classify on threads needs every output to be a file or None"), false;
            if (output->file && !run.outputs.put(*output, group.out)) return false;
            output->rows += group.rows;
        }
        return true;
    };
    return run.each_row(*first, [&]() -> Run::RowWork {
        return [&, key = std::string()](Run& at, Output& into) mutable {
            if (!into.piece) return write_here();
            if (!keyed(at, key)) return true;
            Piece::Group& group = into.piece->group(key, at.record.value(size_t(classify.column)));
            std::string* const own = into.captured;
            into.captured = &group.out;
            const bool ok = at.write_record(into, at.record);
            into.captured = own;
            if (ok) ++group.rows;
            return ok;
        };
    }, true, &deliver);
}

}  // namespace core
