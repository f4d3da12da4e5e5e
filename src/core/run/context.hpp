// What every verb works with: the current source and record, the output dialect, the outputs,
// the counts and progress. The verbs (run/verbs/) are free functions over it; nothing here asks
// which verb is running: a verb passes its differences as parameters.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "failure.hpp"
#include "run/outputs.hpp"
#include "run/plan.hpp"
#include "run/rows.hpp"
#include "run/sources.hpp"

namespace core {

class Run {
public:
    Run(Plan& plan, Gil& gil);

    Plan& plan;
    Gil& gil;
    Failure failure;
    OutputSet outputs{gil, failure, plan.opener, plan.python};

    std::unique_ptr<Source> source;
    Record record;
    OwnedRow header;
    std::vector<Cell> cells;
    uint64_t rows_in = 0, ragged = 0, replaced = 0, unlisted = 0, repeated_keys = 0;
    // A merge reports its ragged rows per input: each file's report names its own.
    std::vector<uint64_t> ragged_by_input;

    // Opens input `index` as the current source.
    bool open_input(size_t index);
    // Hands the current source over (a join keeps table 2's), its bytes counted as done.
    std::unique_ptr<Source> take_source();
    // Reads the current source's first record; false on failure.
    bool first_record(bool& found);
    // The output's encoding, separator and line end, from the plan and the first input.
    void set_output_dialect(const Record* first);
    // Whether the fields of a source in `dialect` (with their written form: `has_raw`) may be
    // copied as written into the output.
    bool raw_ok(const csv::Dialect& dialect, bool has_raw) const;
    bool raw_ok() const { return raw_ok(source->dialect(), source->has_raw()); }
    char out_separator() const { return out_separator_; }
    // The header from the current record, with its written form where it may be copied.
    void keep_header() { header.assign(record, source->dialect().encoding, raw_ok()); }

    // Opens the next output; `make_key` as OutputSet::open takes it.
    template <class MakeKey>
    Output* open_output(MakeKey make_key) {
        return outputs.open(make_key, out_encoding_ == csv::Encoding::utf8_sig);
    }
    // The single output, keyed None.
    Output* open_single_output();
    // Opens the one input, reads its first record and opens the single output.
    bool open_one_to_one(bool& found, Output*& output);
    // The same, then the source's header kept and written as it is; `found` false: the source is
    // empty and nothing more is written.
    bool open_one_to_one_with_header(bool& found, Output*& output);
    // Calls `each()` for every further record of the source, counted as a data row; false when
    // the run must stop.
    template <class Each>
    bool for_each_row(Each each) {
        while (source->next(record, failure))
            if (!data_row(record) || !each()) return false;
        return !failure;
    }

    // The work a verb does for one data record: `at` holds the record (the run itself, or a
    // worker's copy of it), `into` is the output to write it to.
    using RowWork = std::function<bool(Run& at, Output& into)>;
    // Gives the work for one thread, with state of its own (called on the run's thread).
    using MakeWork = std::function<RowWork()>;
    // Calls the work for every further record of the source, as for_each_row does. With the
    // plan's threads (and `threads_allowed`), pieces of a CSV file are parsed and worked on
    // several threads at once, their outputs written here in the file's order (run/chunks.cpp):
    // the work must then only touch `at` and `into`, never call Python, and count in `at`.
    // Where rows made on threads go: by default to `output`; a verb that spreads them over
    // outputs (split, classify) takes each piece as its worker made it, with the end of every row.
    using Deliver = std::function<bool(const Piece& piece)>;
    bool each_row(Output& output, const MakeWork& make, bool threads_allowed = true, const Deliver* deliver = nullptr) {
        if (threads_allowed && chunks_possible(&output)) return chunked(output, make, deliver);
        const RowWork each = make();
        return for_each_row([&] { return each(*this, output); });
    }
    // The same for records that are written nowhere (a join's table 2, held in memory): on
    // threads, `deliver` takes every piece.
    bool each_record(const MakeWork& make, const Deliver& deliver) {
        Output none;
        if (chunks_possible(nullptr)) return chunked(none, make, &deliver);
        const RowWork each = make();
        return for_each_row([&] { return each(*this, none); });
    }

    // Where a failing cell of the current record is placed: its output column is the source's
    // (as is), a selected one (`selected[column]`), or gathered from several tables (the
    // output's header alone then places it).
    struct Placement {
        const std::vector<long>* selected = nullptr;
        bool gathered = false;
    };
    void place_cells(Placement placement) { placement_ = placement; }

    // The header, then `last_column` (if any) as one more column.
    bool write_header(Output& output, std::optional<std::string_view> last_column = std::nullopt);
    bool write_row(Output& output, const std::vector<Cell>& cells);
    // A record unchanged: its bytes as they are where the output's dialect is the input's.
    bool write_record(Output& output, const Record& record);
    // `cells` := the record's fields.
    void record_cells(const Record& record);
    void add_text_cell(std::string_view utf8);

    // Counts a data record against its header's field count; false when the run must stop.
    bool data_row(const Record& record, size_t header_fields);
    bool data_row(const Record& record) { return data_row(record, record_fields.value_or(header.size())); }
    // What a data record's fields are counted against where it is not the header (a join's table 1).
    std::optional<size_t> record_fields;
    bool tick_now();   // reports progress when it is due, however few records went by
    bool report_progress();
    // The cell in field i of the current record is too complex for the regex to finish.
    void too_complex(size_t i);
    // The current record's number.
    int64_t row() const { return int64_t(row_); }

    // Keeps a Python object a verb needs for the whole run (with the GIL held): it is released
    // with the GIL held, as the run is.
    PyObject* keep(dpu::Ref object) {
        kept_.push_back(std::move(object));
        return kept_.back().get();
    }

    // Runs the verb with the GIL released, then closes the outputs; false with `failure` set.
    template <class Verb>
    bool run(Verb verb) {
        gil.release();
        bool ok = guarded(failure, [&] { return start() && verb(*this) && end(); });
        if (failure.kind == Failure::Kind::memory && failure.path.empty() && source && source->has_raw()) {
            failure.path = source->name();   // where it ran out: the file being read
            failure.row = int64_t(row_);
        }
        gil.acquire();
        if (ok) ok = outputs.close_all();
        else outputs.close_all();
        return ok;
    }
    PyObject* result() const;

private:
    bool chunks_possible(const Output* output) const;   // null: for records written nowhere
    bool chunked(Output& output, const MakeWork& make, const Deliver* deliver);
    // A copy of this run for a worker thread: the same dialects, header and placement, reading
    // the pieces of the current file it is given, counting and writing only for itself.
    std::unique_ptr<Run> worker() const;
    bool start();
    bool end();
    bool tick();
    bool encode_cell(const Cell& cell, csv::Encoding target, size_t column, std::string_view& out);
    void cell_failure(Failure::Reason reason, std::string message, size_t output_column);

    std::vector<dpu::Ref> kept_;
    Converter converter_;
    std::string line_;
    uint64_t row_ = 0;   // the current record's number, for messages
    csv::Encoding out_encoding_ = csv::Encoding::utf8;
    char out_separator_ = ',';
    std::string_view terminator_ = "\n";
    Placement placement_;
    uint64_t total_ = 0, done_before_ = 0;
    uint64_t last_report_ = 0;
    unsigned since_check_ = 0;
    size_t input_ = 0;
    bool is_worker_ = false;   // a worker never reports progress: its run's thread does
    bool chunking_ = false;    // progress is then the end of the pieces written
    uint64_t chunked_done_ = 0;
};

}  // namespace core
