// delete: drops the records that are empty (all or any of their fields) or whose column equals a value.
#include <algorithm>

#include "run/keys.hpp"
#include "run/verbs/verbs.hpp"

namespace core {

bool run_verb(Run& run, const Remove& remove) {
    bool found;
    Output* output;
    if (!run.open_one_to_one_with_header(found, output)) return false;
    if (!found) return true;
    std::string value, wanted;
    // Encoded once into the file's encoding, so that rows compare without decoding each field.
    if (encode_for(run.source->dialect().encoding, remove.value, value))
        append_key(wanted, value, remove.numeric);   // else no row equals it
    return run.each_row(*output, [&]() -> Run::RowWork {
        // Each worker gets its own `key` buffer to reuse; `wanted` is shared and only read.
        return [&, key = std::string()](Run& at, Output& into) mutable {
            const Record& record = at.record;
            bool drop;
            if (remove.mode == RemoveMode::equals) {
                key.clear();
                append_key(key, record.value(remove.column), remove.numeric);
                // An empty `wanted` drops nothing, even where the row's key is empty too.
                drop = !wanted.empty() && key == wanted;
            } else {
                const size_t header_fields = at.header.size();
                // Fields missing from a short record count as empty: 3 fields under a 5-column
                // header start at 2.
                size_t empty = header_fields > record.size() ? header_fields - record.size() : 0;
                for (std::string_view v : record.values) empty += v.empty();
                // A record longer than the header must be empty in its extra fields too: with 5
                // fields under 3 columns, all 5.
                drop = remove.mode == RemoveMode::any_empty ? empty > 0 : empty >= std::max(record.size(), header_fields);
            }
            // True goes on to the next record; the dropped one is not counted in `rows`.
            if (drop) return true;
            if (!at.write_record(into, record)) return false;
            ++into.rows;
            return true;
        };
    });
}

}  // namespace core
