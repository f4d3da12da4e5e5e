// copy, select and header: one input to one output, record by record.
#include "run/verbs/verbs.hpp"

namespace core {

namespace {

bool copy_record(Run& at, Output& into) {
    if (!at.write_record(into, at.record)) return false;
    ++into.rows;
    return true;
}

}  // namespace

bool run_verb(Run& run, const Copy&) {
    bool found;
    Output* output;
    if (!run.open_one_to_one_with_header(found, output)) return false;
    if (!found) return true;
    return run.each_row(*output, [] { return copy_record; });
}

bool run_verb(Run& run, const Select& select) {
    bool found;
    Output* output;
    if (!run.open_one_to_one(found, output)) return false;
    if (!found) return true;
    run.place_cells({&select.columns, false});
    run.keep_header();
    run.header.cells(run.cells);
    const std::vector<Cell> header_cells = run.cells;
    run.cells.clear();
    for (long c : select.columns) run.cells.push_back(size_t(c) < header_cells.size() ? header_cells[c] : Cell());
    if (!run.write_row(*output, run.cells)) return false;
    const bool raw = run.raw_ok();
    const csv::Encoding encoding = run.source->dialect().encoding;
    // Every column in its place: a record as wide as the selection is written as it is.
    bool every_column = true;
    for (size_t c = 0; c < select.columns.size(); ++c) every_column = every_column && select.columns[c] == long(c);
    return run.each_row(*output, [&]() -> Run::RowWork {
        return [&](Run& at, Output& into) {
            if (every_column && at.record.size() == select.columns.size()) return copy_record(at, into);
            at.cells.clear();
            for (long c : select.columns) at.cells.push_back(field_cell(at.record, size_t(c), encoding, raw));
            if (!at.write_row(into, at.cells)) return false;
            ++into.rows;
            return true;
        };
    });
}

// The new header first, then every record, the source's first one included.
bool run_verb(Run& run, const Header& header) {
    bool found;
    Output* output;
    if (!run.open_one_to_one(found, output)) return false;
    run.header.assign(header.names);
    if (!run.write_header(*output)) return false;
    if (!found) return true;
    if (!run.data_row(run.record) || !copy_record(run, *output)) return false;
    return run.each_row(*output, [] { return copy_record; });
}

}  // namespace core
