// merge: every input into one output; aligned (columns matched by the plan's mapping) or direct
// (records copied whole, the first header kept), with an optional column naming each row's source.
#include "run/join_index.hpp"
#include "run/verbs/verbs.hpp"

namespace core {

bool run_verb(Run& run, const Merge& merge) {
    // An aligned merge's output columns are gathered from several files.
    run.place_cells({nullptr, merge.aligned});
    const std::optional<std::string_view> source_header =
        merge.source_column ? std::optional<std::string_view>(merge.source_name) : std::nullopt;
    Output* output = nullptr;
    bool header_written = false;
    for (size_t i = 0; i < run.plan.inputs.size(); ++i) {
        bool found;
        if (!run.open_input(i) || !run.first_record(found)) return false;
        if (i == 0) {
            run.set_output_dialect(found ? &run.record : nullptr);
            output = run.open_single_output();
            if (!output) return false;
        }
        // Aligned: the given header; direct: the first header there is (an empty file has none).
        if (!header_written && (merge.aligned || found)) {
            if (merge.aligned) run.header.assign(merge.header);
            else run.keep_header();
            if (!run.write_header(*output, source_header)) return false;
            header_written = true;
        }
        if (!found) continue;
        const size_t header_fields = run.record.size();
        const bool raw = run.raw_ok();
        const csv::Encoding encoding = run.source->dialect().encoding;
        const std::string_view source_value = merge.source_column ? std::string_view(merge.sources[i]) : std::string_view();
        // Aligned, a record with every field copies as runs of adjacent fields in the merged
        // order (the whole record where the file's columns are the merged ones).
        std::vector<FieldRun> runs;
        if (merge.aligned && raw && output->file) {
            std::vector<std::pair<long, long>> layout(merge.header.size(), {-1, -1});
            const std::vector<long>& positions = merge.mapping[i];
            for (size_t k = 0; k < header_fields && k < positions.size(); ++k)
                if (positions[k] >= 0) layout[size_t(positions[k])].first = long(k);
            runs = field_runs(layout, run.out_separator());
        }
        run.record_fields = header_fields;
        const bool each_written = run.each_row(*output, [&]() -> Run::RowWork {
            return [&](Run& at, Output& into) {
                const Record& record = at.record;
                std::vector<Cell>& cells = at.cells;
                if (!runs.empty() && record.size() == header_fields) {
                    cells.clear();
                    for (const FieldRun& field_run : runs) {
                        Cell cell;
                        cell.has_raw = true;
                        if (field_run.count > 0) {
                            const char* begin = record.raw_fields[field_run.first].data();
                            const std::string_view end = record.raw_fields[field_run.first + field_run.count - 1];
                            cell.raw = std::string_view(begin, end.data() + end.size() - begin);
                            cell.columns = field_run.count;
                        }
                        cells.push_back(cell);
                    }
                    if (merge.source_column) at.add_text_cell(source_value);
                    if (!at.write_row(into, cells)) return false;
                } else if (merge.aligned) {
                    cells.assign(merge.header.size(), Cell());
                    const std::vector<long>& positions = merge.mapping[i];
                    for (size_t k = 0; k < record.size() && k < positions.size(); ++k)
                        if (positions[k] >= 0) cells[size_t(positions[k])] = field_cell(record, k, encoding, raw);
                    if (merge.source_column) at.add_text_cell(source_value);
                    if (!at.write_row(into, cells)) return false;
                } else if (merge.source_column) {
                    at.record_cells(record);
                    at.add_text_cell(source_value);
                    if (!at.write_row(into, cells)) return false;
                } else if (!at.write_record(into, record)) {
                    return false;
                }
                ++into.rows;
                return true;
            };
        });
        if (!each_written) return false;
    }
    return true;
}

}  // namespace core
