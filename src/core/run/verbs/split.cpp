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
    while (found && run.source->next(run.record, run.failure)) {
        if (!run.data_row(run.record)) return false;
        if ((!part || part->rows == split.rows) && !next_part()) return false;
        if (!run.write_record(*part, run.record)) return false;
        ++part->rows;
    }
    if (run.failure) return false;
    return part || next_part();
}

}  // namespace core
