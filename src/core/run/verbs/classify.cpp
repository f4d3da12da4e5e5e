// classify: one output per listed value, or per distinct value, opened when its first row comes.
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
    return run.for_each_row([&] {
        const std::string_view value = run.record.value(size_t(classify.column));
        key.clear();
        append_key(key, value, classify.numeric);
        auto found_class = by_key.find(key);
        if (found_class == by_key.end()) {
            if (!classify.every_value) {
                ++run.unlisted;
                return true;
            }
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
            if (!target.output || !run.write_header(*target.output)) return false;
        }
        if (!run.write_record(*target.output, run.record)) return false;
        ++target.output->rows;
        return true;
    });
}

}  // namespace core
