// join: table 1's records with table 2's (held in memory) of the same key, left, right, outer or inner.
#include <optional>

#include "csv/writer.hpp"
#include "run/join_index.hpp"
#include "run/keys.hpp"
#include "run/verbs/verbs.hpp"
#include "text/codec.hpp"
#include "threads.hpp"

namespace core {

bool run_verb(Run& run, const Join& join) {
    // Its output columns are gathered from two tables.
    run.place_cells({nullptr, true});
    // Table 2 first, into memory.
    bool found;
    if (!run.open_input(1) || !run.first_record(found)) return false;
    const std::string table2_name = run.source->name();
    const csv::Dialect dialect2 = run.source->dialect();
    const bool has_raw2 = run.source->has_raw();
    Table table2(dialect2, has_raw2);
    Strings keyed;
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
    const csv::Encoding encoding2 = dialect2.encoding;
    const bool loaded = holding_table2([&] {
        // Its room reserved from the file's size where there is memory for it (otherwise it grows
        // as it is read, and the row at which memory runs out is reported), and once the first
        // records show how much of the input they take.
        if (has_raw2) {
            try {
                table2.reserve(run.source->total() - run.source->done());
            } catch (const std::bad_alloc&) {
            }
        }
        constexpr size_t sample = 4096;
        // On threads, each piece's records as written, appended in the file's order as it is delivered.
        const Run::Deliver deliver = [&](const Piece& piece) {
            table2.add(piece.out, piece.row_ends);
            return true;
        };
        run.record_fields = table2_fields;
        return !found || run.each_record([&]() -> Run::RowWork {
            return [&](Run& at, Output& into) {
                if (into.piece) {
                    into.captured->append(at.record.raw);
                    ++into.rows;
                    return true;
                }
                table2.add(at.record);
                if (table2.records() == sample && at.source->total() > 0)
                    table2.expect(double(at.source->done()) / double(at.source->total()));
                return true;
            };
        }, deliver);
    });
    if (!loaded) return false;
    run.take_source();   // its reader's buffer freed

    run.source = open_source(run.plan, 0, run.gil, run.failure);
    if (!run.source || !run.first_record(found)) return false;
    run.set_output_dialect(found ? &run.record : nullptr);
    const csv::Encoding encoding1 = run.source->dialect().encoding;
    const bool raw1 = run.raw_ok(), raw2 = run.raw_ok(dialect2, has_raw2);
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
    auto table2_key = [&](uint32_t r) { return keyed[r]; };
    std::vector<uint32_t> next_same;
    std::optional<KeyIndex> index;
    std::vector<bool> matched;
    reading = false;
    const bool keyed_all = holding_table2([&] {
        // The keys of records [begin, end) into `into`, with room for `room` keys like the first.
        auto key_records = [&](size_t begin, size_t end, size_t room, Strings& into) {
            std::string key2, decoded;
            Record right;
            for (size_t r = begin; r < end; ++r) {
                table2.read(r, right);
                make_key([&](size_t i) { return right.value(i); }, encoding2, false, key2, decoded);
                if (r == begin) into.reserve(room, room * key2.size());
                into.add(key2);
            }
        };
        // On the run's threads, a range of records each, the first range's keys straight into
        // `keyed` and the others' appended to them in order.
        const size_t records = table2.records();
        const size_t parts = std::clamp<size_t>(records / 16384, 1, run.plan.threads);
        auto bound = [&](size_t k) { return records * k / parts; };
        std::vector<Strings> later(parts - 1);
        run_parts(parts, [&](size_t k) {
            key_records(bound(k), bound(k + 1), k ? bound(k + 1) - bound(k) : records, k ? later[k - 1] : keyed);
        });
        for (const Strings& part : later) keyed.add_all(part);
        later.clear();
        index.emplace(keyed.size(), table2_key, next_same);
        matched.resize(join.how == JoinHow::right || join.how == JoinHow::outer ? table2.records() : 0);
        return true;
    });
    if (!keyed_all) return false;

    Output* output = run.open_single_output();
    if (!output) return false;
    run.header.assign(join.header);
    if (!run.write_header(*output)) return false;
    runs_apply = runs_apply && output->file != nullptr;

    // One output row into `into` from a table-1 record and a table-2 record (either may be none).
    auto emit = [&](Run& at, Output& into, const Record* left, const Record* right) {
        at.cells.clear();
        ++into.rows;
        if (runs_apply && left && left->size() == table1_fields && (!right || (raw2 && right->size() == table2_fields))) {
            for (const FieldRun& field_run : runs) {
                Cell cell;
                cell.has_raw = true;
                cell.columns = field_run.count;
                const Record* of = field_run.left ? left : right;
                if (of) {
                    // Its fields first..last as written, with the separators between them.
                    const char* begin = of->raw_fields[field_run.first].data();
                    const std::string_view end = of->raw_fields[field_run.first + field_run.count - 1];
                    cell.raw = std::string_view(begin, end.data() + end.size() - begin);
                } else {
                    cell.raw = field_run.empty;
                }
                at.cells.push_back(cell);
            }
            return at.write_row(into, at.cells);
        }
        for (const auto& [i1, i2] : join.layout) {
            Cell cell;
            if (left && i1 >= 0) {
                cell = field_cell(*left, size_t(i1), encoding1, raw1);
            } else if (right && i2 >= 0) {
                cell = field_cell(*right, size_t(i2), encoding2, raw2);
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
            return [&, key = std::string(), decoded = std::string(), right = Record()](Run& at, Output& into) mutable {
                make_key([&](size_t i) { return at.record.value(i); }, encoding1, true, key, decoded);
                bool repeated = false;
                const uint32_t first = index->find(key, table2_key, repeated);
                if (first == KeyIndex::none)
                    return !(join.how == JoinHow::left || join.how == JoinHow::outer) || emit(at, into, &at.record, nullptr);
                if (repeated) ++at.repeated_keys;
                for (uint32_t r = first; r != KeyIndex::none; r = next_same[r]) {
                    if (!matched.empty()) {
                        if (into.piece) into.piece->marks.push_back(r);
                        else matched[r] = true;
                    }
                    table2.read(r, right);
                    if (!emit(at, into, &at.record, &right)) return false;
                }
                return true;
            };
        }, true, &deliver))
        return false;
    Record right;
    for (size_t r = 0; r < matched.size(); ++r) {
        if (matched[r]) continue;
        table2.read(r, right);
        if (!emit(run, *output, nullptr, &right)) return false;
    }
    return true;
}

}  // namespace core
