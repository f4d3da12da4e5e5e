/*
 * Carries records from an opened input to the outputs, rewriting separators, encoding and line
 * ends where they differ, and counts rows and progress on the way. A run begins with start() and
 * finishes with end(); between them an input is opened, its first record read, the output dialect
 * fixed from that record, and then outputs are opened and written. Writing copies bytes as they
 * stand where the dialects agree and otherwise rebuilds a row from `cells`. The current source,
 * record and row number are shared state, which error messages also rely on.
 */
#include "run/context.hpp"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>

#include "csv/writer.hpp"
#include "run/keys.hpp"
#include "text/codec.hpp"

namespace core {

namespace {

constexpr uint64_t progress_interval_ns = 100'000'000;

// Monotonic, so a change of the wall clock cannot upset the interval between reports: 2 s and 5 ns
// give 2'000'000'005.
uint64_t now_ns() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec) * 1'000'000'000u + uint64_t(t.tv_nsec);
}

}  // namespace

// One ragged counter per input, so data_row() can index by `input_` without a bounds check.
Run::Run(Plan& plan_, Gil& gil_) : plan(plan_), gil(gil_), ragged_by_input(plan_.inputs.size()) {}

bool Run::start() {
    for (InputSpec& input : plan.inputs) {
        struct stat info;
        if (input.xlsx) input.check = [this] { return report_progress(); };
        // Progress is measured in the input's own unit: rows and XLSX inputs bring their total
        // with them, other files count their size in bytes.
        if (input.rows || input.xlsx) total_ += input.total;
        if (!input.rows && ::stat(input.path.c_str(), &info) == 0) {
            if (!input.xlsx) total_ += static_cast<uint64_t>(info.st_size);
            // Device and inode identify a file whatever path leads to it. An input that cannot be
            // stat'ed is passed over here without failing the run.
            outputs.protect(info.st_dev, info.st_ino);
        }
    }
    last_report_ = now_ns();
    return true;
}

bool Run::end() {
    // The total must be added before the reset, or the last report would fall back by the size of
    // this source.
    if (source) done_before_ += source->total(), source.reset();
    return report_progress();
}

// Closes the previous source first, crediting it with its full total even if it was not read to
// its end. On failure `source` is null.
bool Run::open_input(size_t index) {
    if (source) done_before_ += source->total();
    source.reset();
    input_ = index;
    source = open_source(plan, index, gil, failure);
    return source != nullptr;
}

// Needs a current source. The move leaves `source` null, so a later open_input() or end() does not
// count the same total twice.
std::unique_ptr<Source> Run::take_source() {
    done_before_ += source->total();
    return std::move(source);
}

// An empty source is no failure: the result is true with `found` false, and `row_` keeps its
// earlier value.
bool Run::first_record(bool& found) {
    found = source->next(record, failure);
    if (found) row_ = record.number;
    return !failure;
}

void Run::set_output_dialect(const Record* first) {
    const csv::Dialect& in = source->dialect();
    out_encoding_ = plan.output_encoding_given ? plan.output_encoding : in.encoding;
    // Without a given separator, a source with raw text keeps its own, a whitespace-separated one
    // becomes tabs, and a source without raw text gets commas.
    if (plan.output_separator_given) out_separator_ = plan.output_separator;
    else out_separator_ = source->has_raw() && !in.whitespace ? in.separator : source->has_raw() ? '\t' : ',';
    // Every line of an output ends as the first record does: a CR-only or CRLF file's rebuilt
    // lines get no other line end. (A literal: the record's view points into the reader's buffer.)
    const std::string_view own = first ? first->terminator : std::string_view();
    terminator_ = own == "\r\n" ? "\r\n" : own == "\r" ? "\r" : "\n";
}

// All conditions are needed: a raw field carries quoting that suits its own separator and bytes in
// its own encoding, so a mismatch in either would corrupt the copied field.
bool Run::raw_ok(const csv::Dialect& dialect, bool has_raw) const {
    return has_raw && !dialect.whitespace && dialect.separator == out_separator_ &&
           csv::same_bytes(dialect.encoding, out_encoding_);
}

Output* Run::open_single_output() {
    return open_output([] { return dpu::Ref::borrow(Py_None); });
}

bool Run::open_one_to_one(bool& found, Output*& output) {
    if (!open_input(0) || !first_record(found)) return false;
    // Must come before the output is opened, since open_output() looks at the output encoding to
    // decide on the UTF-8 signature.
    set_output_dialect(found ? &record : nullptr);
    output = open_single_output();
    return output != nullptr;
}

bool Run::open_one_to_one_with_header(bool& found, Output*& output) {
    if (!open_one_to_one(found, output)) return false;
    if (!found) return true;
    // Kept before writing, because cell_failure() takes column names from `header`, also when the
    // header itself cannot be written.
    keep_header();
    return write_record(*output, record);
}

bool Run::encode_cell(const Cell& cell, csv::Encoding target, size_t column, std::string_view& out) {
    const Converter::Conversion conversion = converter_.convert(cell.text, cell.encoding, target, out);
    if (conversion.problem == Converter::Conversion::none) return true;
    if (conversion.problem == Converter::Conversion::undecodable) {
        const std::string encoding = text::encoding_name(cell.encoding);
        cell_failure(Failure::Reason::undecodable_cell, "a cell that is not " + encoding + " text", column);
        failure.encoding = encoding;
    } else {
        cell_failure(Failure::Reason::unencodable_character,
                     "the character " + conversion.character + " cannot be written in " + text::encoding_name(target), column);
        failure.encoding = text::encoding_name(target);
        failure.character = conversion.character;
    }
    return false;
}

// A cell of the source's current record that cannot be written, placed as the user looks for it
// in that file: its column there and its header.
void Run::cell_failure(Failure::Reason reason, std::string message, size_t output_column) {
    // Output columns count from 1, header fields from 0. With `selected` = {4, 0}, a failure in
    // output column 1 gives header index 4 and source column 5.
    size_t header_index = output_column - 1;
    int64_t source_column = int64_t(output_column);
    if (placement_.selected) {
        header_index = size_t((*placement_.selected)[header_index]);
        source_column = int64_t(header_index) + 1;
    } else if (placement_.gathered) {
        // Gathered columns have no single position in the source, so the number is given as
        // unknown and the header name alone places the cell.
        source_column = -1;
    }
    failure.csv(reason, source->name(), std::move(message), int64_t(row_), source_column);
    // A record longer than its header has cells with no name; the failure then goes without one.
    if (header_index < header.size()) {
        std::string utf8;
        if (text::decode_utf8(header.encoding, header.value(header_index), utf8) == std::string::npos)
            failure.column_name = std::move(utf8);
    }
}

void Run::too_complex(size_t i) {
    cell_failure(Failure::Reason::regex_too_complex, "the regular expression is too complex for this cell", i + 1);
}

// The cell holds a view, so the caller's text must outlive the writing of `cells`.
void Run::add_text_cell(std::string_view utf8) {
    Cell cell;
    cell.text = utf8;
    cell.encoding = csv::Encoding::utf8;
    cells.push_back(cell);
}

bool Run::write_header(Output& output, std::optional<std::string_view> last_column) {
    header.cells(cells);
    if (last_column) add_text_cell(*last_column);
    return write_row(output, cells);
}

bool Run::write_row(Output& output, const std::vector<Cell>& row) {
    if (output.counted_only()) return true;
    if (output.sink) {
        // A sink takes UTF-8 text, so raw forms are ignored and cells go over without quotes or
        // separators.
        for (size_t i = 0; i < row.size(); ++i) {
            std::string_view utf8;
            if (!encode_cell(row[i], csv::Encoding::utf8, i + 1, utf8)) return false;
            outputs.add_cell(output, utf8);
        }
        return outputs.end_sink_row(output);
    }
    line_.clear();
    size_t column = 1;
    // A raw cell may span several fields, so the column moves on by its width: cells of widths 1,
    // 3 and 1 start at columns 1, 2 and 5. Counting cells instead would misplace errors.
    for (size_t i = 0; i < row.size(); column += row[i++].columns) {
        if (i) line_.push_back(out_separator_);
        const Cell& cell = row[i];
        if (cell.has_raw) {
            line_.append(cell.raw);
            continue;
        }
        std::string_view bytes;
        if (!encode_cell(cell, out_encoding_, column, bytes)) return false;
        csv::append_field(line_, bytes, out_separator_);
    }
    if (line_.empty()) line_ = "\"\"";   // a lone empty field, which would otherwise be a blank line
    line_.append(terminator_);
    return outputs.put(output, line_);
}

// `from` must belong to the current source, whose dialect decides the encoding and whether raw
// forms may be copied.
void Run::record_cells(const Record& from) {
    const bool raw = raw_ok();
    cells.clear();
    for (size_t i = 0; i < from.size(); ++i) cells.push_back(field_cell(from, i, source->dialect().encoding, raw));
}

bool Run::write_record(Output& output, const Record& from) {
    if (output.counted_only()) return true;
    std::string_view bytes;
    const csv::Dialect& in = source->dialect();
    // Where only the encoding changes, the record converts whole: separators, quotes and line
    // breaks are the same bytes in every offered encoding (save a GB output with the pipe, where
    // fields holding a character with that byte get quotes when rebuilt).
    const bool same_form = source->whole_records() && !in.whitespace && in.separator == out_separator_;
    const bool converts_whole = same_form && !(csv::gb_family(out_encoding_) && out_separator_ == '|');
    const bool as_written = raw_ok(in, source->whole_records());
    // The test order matters: bytes that fit as written skip the conversion, and a failed
    // conversion is not reported here but falls through to the field-by-field path, which can name
    // the column.
    if ((output.file || output.captured) && converts_whole && !from.raw.empty() &&
        (as_written || converter_.convert(from.raw, in.encoding, out_encoding_, bytes).problem == Converter::Conversion::none)) {
        if (as_written) bytes = from.raw;
        // The record's raw text goes out without its line end, so the output's own is added.
        return outputs.put(output, bytes) && outputs.put(output, terminator_);
    }
    // Otherwise field by field, which also says which field holds a character that fails.
    record_cells(from);
    return write_row(output, cells);
}

bool Run::report_progress() {
    // Set before the callback runs, so the time spent in it counts towards the next interval.
    last_report_ = now_ns();
    if (!plan.progress) return true;
    // While pieces are worked on by threads, the source's own position is not used; otherwise
    // finished sources plus the current one's position make up the figure.
    const uint64_t done = done_before_ + (chunking_ ? chunked_done_ : source ? source->done() : 0);
    WithGil held(gil);
    dpu::Ref answer(PyObject_CallFunction(plan.progress.get(), "KK", static_cast<unsigned long long>(done),
                                          static_cast<unsigned long long>(std::max(total_, done))));
    // An exception raised by the callback stops the run, which lets the host cancel it.
    if (!answer) return failure.python(), false;
    return true;
}

// Called for every record: reports progress at most every 100 ms of work.
bool Run::tick() {
    // Reading the clock for every record would be costly, so 1023 calls out of 1024 end here.
    if (++since_check_ < 1024) return true;
    since_check_ = 0;
    return tick_now();
}

// Evaluated left to right: a worker never reaches the callback, and nobody does before the
// interval is over.
bool Run::tick_now() { return is_worker_ || now_ns() - last_report_ < progress_interval_ns || report_progress(); }

bool Run::data_row(const Record& from, size_t header_fields) {
    row_ = from.number;
    ++rows_in;
    // Both shorter and longer records count as ragged; they are counted, not rejected.
    if (from.size() != header_fields) ++ragged, ++ragged_by_input[input_];
    return tick();
}

// Calls Python, so it needs the GIL. A null return leaves the Python exception set for the caller.
PyObject* Run::result() const {
    dpu::Ref list(PyList_New(0));
    if (!list) return nullptr;
    uint64_t rows_out = 0;
    for (const auto& output : outputs.all()) {
        rows_out += output->rows;
        dpu::Ref pair(Py_BuildValue("[OK]", output->key.get(), static_cast<unsigned long long>(output->rows)));
        if (!pair || PyList_Append(list.get(), pair.get()) < 0) return nullptr;
    }
    dpu::Ref by_input(PyList_New(0));
    if (!by_input) return nullptr;
    for (uint64_t count : ragged_by_input) {
        dpu::Ref number(PyLong_FromUnsignedLongLong(count));
        if (!number || PyList_Append(by_input.get(), number.get()) < 0) return nullptr;
    }
    // "O" takes references of its own, so the two lists survive when the local ones are released
    // on return.
    return Py_BuildValue("{sKsKsKsOsKsKsKsO}", "rows_in", static_cast<unsigned long long>(rows_in), "rows_out",
                         static_cast<unsigned long long>(rows_out), "ragged", static_cast<unsigned long long>(ragged),
                         "ragged_by_input", by_input.get(), "replaced", static_cast<unsigned long long>(replaced),
                         "unlisted", static_cast<unsigned long long>(unlisted), "repeated_keys",
                         static_cast<unsigned long long>(repeated_keys), "outputs", list.get());
}

}  // namespace core
