// split: parts of N data rows, the header first in each; at least one part.
#include "run/verbs/verbs.hpp"

namespace core {

bool run_verb(Run& run, const Split& split) {
    bool found;
    if (!run.open_input(0) || !run.first_record(found)) return false;
    run.set_output_dialect(found ? &run.record : nullptr);
    if (found) run.keep_header();
    Output* part = nullptr;
    long number = 0;
    auto next_part = [&]() {
        if (part && !run.outputs.finish(*part)) return false;
        part = run.open_output([&] { return dpu::Ref(PyLong_FromLong(++number)); });
        return part && (!found || run.write_header(*part));
    };
    // A record into `piece` (a worker's), or into the parts, a new one when the last is full.
    auto write = [&](Run& at, Output* piece) {
        if (!piece && (!part || part->rows == split.rows) && !next_part()) return false;
        Output& target = piece ? *piece : *part;
        if (!at.write_record(target, at.record)) return false;
        ++target.rows;
        return true;
    };
    if (found && run.plan.threads > 1) {
        // The first part opened before its rows: whether parts are files decides if threads help.
        if (!next_part()) return false;
        const Run::Deliver deliver = [&](const Piece& piece) {
            const std::string_view bytes = piece.out;
            size_t from = 0;
            for (size_t end : piece.row_ends) {
                if (part->rows == split.rows && !next_part()) return false;
                if (!run.outputs.put(*part, bytes.substr(from, end - from))) return false;
                ++part->rows;
                from = end;
            }
            return true;
        };
        return run.each_row(*part, [&]() -> Run::RowWork {
            return [&](Run& at, Output& into) { return write(at, into.captured ? &into : nullptr); };
        }, true, &deliver);
    }
    if (found && !run.for_each_row([&] { return write(run, nullptr); })) return false;
    return part || next_part();
}

}  // namespace core
