// join: table 1's records with table 2's (held in memory) of the same key, left, right, outer or inner.
#include <optional>

#include "csv/writer.hpp"
#include "run/join_index.hpp"
#include "run/keys.hpp"
#include "run/verbs/verbs.hpp"
#include "text/codec.hpp"

namespace core {

bool run_verb(Run& run, const Join& join) {
    // Its output columns are gathered from two tables.
    run.place_cells({nullptr, true});
    // Table 2 first, into memory.
    bool found;
    if (!run.open_input(1) || !run.first_record(found)) return false;
    const std::string table2_name = run.source->name();
    Table table2;
    KeyedRows keyed;
    bool reading = true;   // table 2's records (then its keys)
    // Running out of memory while table 2 is held says how much of it was held.
    auto holding_table2 = [&](auto work) {
        try {
            return work();
        } catch (const std::bad_alloc&) {
            run.failure.memory_holding(table2_name, reading ? run.row() : -1, int64_t(table2.records()),
                                       int64_t(table2.memory() + keyed.memory()));
            return false;
        }
    };
    const size_t table2_fields = found ? run.record.size() : 0;
    const csv::Encoding encoding2 = run.source->dialect().encoding;
    const bool loaded = holding_table2([&] {
        // Its room reserved once the first records show how much the file takes.
        constexpr size_t sample = 4096;
        while (found && run.source->next(run.record, run.failure)) {
            if (!run.data_row(run.record, table2_fields)) return false;
            table2.add(run.record, run.source->has_raw());
            if (table2.records() == sample && run.source->total() > 0)
                table2.expect(double(run.source->done()) / double(run.source->total()));
        }
        return !run.failure;
    });
    if (!loaded) return false;
    const std::unique_ptr<Source> table2_source = run.take_source();

    run.source = open_source(run.plan, 0, run.gil, run.failure);
    if (!run.source || !run.first_record(found)) return false;
    run.set_output_dialect(found ? &run.record : nullptr);
    const csv::Encoding encoding1 = run.source->dialect().encoding;
    const bool raw1 = run.raw_ok(*run.source), raw2 = run.raw_ok(*table2_source);
    // Keys compare as bytes where both tables share an encoding, as UTF-8 otherwise.
    const bool decode_keys = !csv::same_bytes(encoding1, encoding2);
    auto make_key = [&](auto field_of, csv::Encoding encoding, bool left, std::string& key, std::string& decoded) {
        key.clear();
        for (const auto& pair : join.keys) {
            std::string_view value = field_of(size_t(left ? pair.first : pair.second));
            if (decode_keys && !utf8_family(encoding) && !csv::is_ascii(value)) {
                decoded.clear();
                text::decode_utf8(encoding, value, decoded);
                value = decoded;
            }
            append_key(key, value, join.numeric);
        }
    };
    const size_t table1_fields = found ? run.record.size() : 0;
    run.record_fields = table1_fields;
    const std::vector<FieldRun> runs = field_runs(join.layout, run.out_separator());
    bool runs_apply = raw1;
    for (const FieldRun& field_run : runs)
        runs_apply = runs_apply && field_run.count > 0 && field_run.first + field_run.count <= (field_run.left ? table1_fields : table2_fields);
    auto table2_key = [&](uint32_t r) { return keyed.key(r); };
    std::vector<uint32_t> next_same;
    std::optional<KeyIndex> index;
    std::vector<bool> matched;
    reading = false;
    const bool keyed_all = holding_table2([&] {
        std::string key2, decoded;
        for (size_t r = 0; r < table2.records(); ++r) {
            const Table::View right = table2.view(r);
            make_key([&](size_t i) { return right.text(i); }, encoding2, false, key2, decoded);
            if (r == 0) keyed.reserve(table2.records(), key2.size());
            keyed.add(key2);
        }
        index.emplace(keyed.records(), table2_key, next_same);
        matched.resize(join.how == JoinHow::right || join.how == JoinHow::outer ? table2.records() : 0);
        return true;
    });
    if (!keyed_all) return false;

    Output* output = run.open_single_output();
    if (!output) return false;
    run.header.assign(join.header);
    if (!run.write_header(*output)) return false;
    runs_apply = runs_apply && output->file != nullptr;

    // One output row into `into` from a table-1 record (or none) and a table-2 record (or SIZE_MAX).
    auto emit = [&](Run& at, Output& into, const Record* left, size_t right) {
        at.cells.clear();
        ++into.rows;
        const Table::View right_view = right == SIZE_MAX ? Table::View() : table2.view(right);
        if (runs_apply && left && left->size() == table1_fields && (right == SIZE_MAX || (raw2 && right_view.size == table2_fields))) {
            for (const FieldRun& field_run : runs) {
                Cell cell;
                cell.has_raw = true;
                cell.columns = field_run.count;
                const size_t last = field_run.first + field_run.count - 1;
                if (field_run.left) {
                    const char* begin = left->raw_fields[field_run.first].data();
                    const std::string_view end = left->raw_fields[last];
                    cell.raw = std::string_view(begin, end.data() + end.size() - begin);
                } else {
                    cell.raw = right == SIZE_MAX ? std::string_view(field_run.empty) : right_view.span(field_run.first, last);
                }
                at.cells.push_back(cell);
            }
            return at.write_row(into, at.cells);
        }
        for (const auto& [i1, i2] : join.layout) {
            Cell cell;
            if (left && i1 >= 0) {
                cell = field_cell(*left, size_t(i1), encoding1, raw1);
            } else if (right != SIZE_MAX && i2 >= 0) {
                cell.encoding = encoding2;
                cell.text = right_view.text(size_t(i2));
                cell.raw = right_view.raw(size_t(i2));
                cell.has_raw = raw2 && size_t(i2) < right_view.size;
            }
            at.cells.push_back(cell);
        }
        return at.write_row(into, at.cells);
    };
    // Table 2's records met are marked here, or, on threads, listed by the piece and marked when
    // it is written: a piece written by no one (cut where the file's reader goes on) marks nothing.
    const Run::Deliver deliver = [&](const Piece& piece) {
        for (uint32_t r : piece.marks) matched[r] = true;
        output->rows += piece.rows;
        return run.outputs.put(*output, piece.out);
    };
    if (found && !run.each_row(*output, [&]() -> Run::RowWork {
            return [&, key = std::string(), decoded = std::string()](Run& at, Output& into) mutable {
                make_key([&](size_t i) { return at.record.value(i); }, encoding1, true, key, decoded);
                bool repeated = false;
                const uint32_t first = index->find(key, table2_key, repeated);
                if (first == KeyIndex::none)
                    return !(join.how == JoinHow::left || join.how == JoinHow::outer) || emit(at, into, &at.record, SIZE_MAX);
                if (repeated) ++at.repeated_keys;
                for (uint32_t r = first; r != KeyIndex::none; r = next_same[r]) {
                    if (!matched.empty()) {
                        if (into.piece) into.piece->marks.push_back(r);
                        else matched[r] = true;
                    }
                    if (!emit(at, into, &at.record, r)) return false;
                }
                return true;
            };
        }, true, &deliver))
        return false;
    for (size_t r = 0; r < matched.size(); ++r)
        if (!matched[r] && !emit(run, *output, nullptr, r)) return false;
    return true;
}

}  // namespace core
