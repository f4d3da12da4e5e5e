#include "run/engine.hpp"

#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "csv/writer.hpp"
#include "failure.hpp"
#include "run/sources.hpp"
#include "text/regex.hpp"

namespace core {

PyObject* csv_error_type = nullptr;

namespace {

using csv::Encoding;
using csv::Record;

constexpr size_t sink_batch_rows = 4096;
constexpr size_t single_output_buffer = size_t(1) << 20;
constexpr size_t many_output_buffer = size_t(64) << 10;
// What the output files' buffers may take together before all of them are written out.
constexpr size_t buffers_budget = size_t(64) << 20;
constexpr uint64_t progress_interval_ns = 100'000'000;

uint64_t now_ns() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec) * 1'000'000'000u + uint64_t(t.tv_nsec);
}

// How many output files may be open at once: the soft limit on open files, raised to the hard
// one, less a margin for what else the process opens. Read per run: the host may change it.
size_t open_files_budget() {
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 64;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    const size_t soft = limit.rlim_cur == RLIM_INFINITY ? size_t(1) << 20 : size_t(limit.rlim_cur);
    return std::max<size_t>(2, soft - std::min(soft / 2, std::max<size_t>(64, soft / 4)));
}

bool utf8_family(Encoding e) { return csv::same_bytes(e, Encoding::utf8); }

// The user's text in a file's encoding; false when that encoding cannot hold it (it then
// matches nothing there).
bool encode_for(Encoding encoding, const std::string& utf8, std::string& out) {
    out.clear();
    if (utf8_family(encoding)) {
        out = utf8;
        return true;
    }
    return text::encode_utf8(encoding, utf8, out) == std::string::npos;
}

// Appends the exact comparison form of a decimal number as "auto data types" reads one (sign,
// digits, a fraction, an exponent): its sign, the power of ten of its first significant digit
// and those digits, so that "1" = "1.0" = "10e-1" while long IDs that a double would round
// together stay apart. False when the text is no such number, or has a leading zero ("007",
// not "0" or "0.5"): that marks an ID, text as the XLSX writer keeps it.
bool append_number(std::string& key, std::string_view s) {
    size_t i = 0;
    const bool negative = i < s.size() && s[i] == '-';
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::string_view whole, fraction;
    const size_t whole_at = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    whole = s.substr(whole_at, i - whole_at);
    if (whole.size() > 1 && whole[0] == '0') return false;
    if (i < s.size() && s[i] == '.') {
        const size_t fraction_at = ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        fraction = s.substr(fraction_at, i - fraction_at);
    }
    if (whole.empty() && fraction.empty()) return false;
    long exponent = 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        const bool down = i < s.size() && s[i] == '-';
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        const size_t exponent_at = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            if (i - exponent_at >= 9) return false;   // beyond any number a person types
            exponent = exponent * 10 + (s[i++] - '0');
        }
        if (i == exponent_at) return false;
        if (down) exponent = -exponent;
    }
    if (i != s.size()) return false;
    // The significant digits, without leading and trailing zeros, across whole and fraction.
    auto digit = [&](size_t k) { return k < whole.size() ? whole[k] : fraction[k - whole.size()]; };
    const size_t digits = whole.size() + fraction.size();
    size_t first = 0, last = digits;
    while (first < digits && digit(first) == '0') ++first;
    key.push_back('\1');
    if (first == digits) {   // zero, whatever its sign
        key.push_back('0');
        return true;
    }
    while (digit(last - 1) == '0') --last;
    key.push_back(negative ? '-' : '+');
    key.append(std::to_string(long(whole.size()) - long(first) + exponent));
    key.push_back(':');
    for (size_t k = first; k < last; ++k) key.push_back(digit(k));
    return true;
}

// Appends the comparison form of a value: numbers as numbers when asked ("1" = "1.0"), text as
// its bytes. A tag byte keeps the two kinds apart.
void append_key(std::string& key, std::string_view value, bool numeric) {
    if (numeric && append_number(key, value)) return;
    key.push_back('\0');
    const uint32_t size = static_cast<uint32_t>(value.size());
    key.append(reinterpret_cast<const char*>(&size), sizeof size);
    key.append(value);
}

struct Cell {
    std::string_view text;
    Encoding encoding = Encoding::utf8;
    std::string_view raw;   // the field as written, when it can be copied as is
    bool has_raw = false;
    // A written span may hold several adjacent fields with their separators (a join copies
    // runs of a record's fields that way): the output columns it fills.
    size_t columns = 1;
};

// Field i of a record (empty where the record is short); `raw` when its written form may be copied.
Cell field_cell(const Record& record, size_t i, Encoding encoding, bool raw) {
    Cell cell;
    cell.encoding = encoding;
    if (i < record.size()) {
        cell.text = record.values[i];
        cell.raw = record.raw_fields[i];
        cell.has_raw = raw;
    }
    return cell;
}

// A header or other row kept beyond the reader's next record.
struct OwnedRow {
    std::string storage;
    std::vector<std::pair<size_t, size_t>> values, raws;   // offsets into storage
    Encoding encoding = Encoding::utf8;
    bool has_raw = false;

    void assign(const Record& record, Encoding file_encoding, bool raw_usable) {
        storage.clear();
        values.clear();
        raws.clear();
        encoding = file_encoding;
        has_raw = raw_usable;
        for (size_t i = 0; i < record.size(); ++i) {
            values.emplace_back(storage.size(), record.values[i].size());
            storage.append(record.values[i]);
            raws.emplace_back(storage.size(), record.raw_fields[i].size());
            storage.append(record.raw_fields[i]);
        }
    }
    void assign(const std::vector<std::string>& names) {
        storage.clear();
        values.clear();
        raws.clear();
        encoding = Encoding::utf8;
        has_raw = false;
        for (const std::string& name : names) {
            values.emplace_back(storage.size(), name.size());
            storage.append(name);
        }
    }
    size_t size() const { return values.size(); }
    std::string_view value(size_t i) const { return std::string_view(storage.data() + values[i].first, values[i].second); }
    void cells(std::vector<Cell>& out) const {
        out.clear();
        for (size_t i = 0; i < values.size(); ++i) {
            Cell cell;
            cell.text = value(i);
            cell.encoding = encoding;
            if (has_raw) {
                cell.raw = std::string_view(storage.data() + raws[i].first, raws[i].second);
                cell.has_raw = true;
            }
            out.push_back(cell);
        }
    }
};

struct Output {
    dpu::Ref key;
    uint64_t rows = 0;
    std::unique_ptr<csv::OutFile> file;
    dpu::Ref sink;
    // A sink's pending batch, as UTF-8.
    std::string batch_text;
    // The sink takes a batch as it is held here (the XLSX writer), without a str per cell.
    bool sink_takes_utf8 = false;
    std::vector<size_t> batch_cell_ends, batch_row_ends;
    // The list of open files, newest first.
    Output* newer = nullptr;
    Output* older = nullptr;
    bool finished = false;
    // Neither file nor sink: its rows are counted and written nowhere.
    bool counted_only() const { return !file && !sink; }
};

// Table 2 of a join, held in memory. Each record is one piece of a single buffer: its field
// count, where each field lies, then the record as written (its fields are spans of it) and the
// text of its quoted fields; so reading a record found by its key touches few cache lines.
class Table {
public:
    struct Field {
        uint32_t raw_at, text_at, raw_size, text_size;   // from the piece's start
    };
    class View {
    public:
        View() = default;
        explicit View(const char* piece) : piece_(piece) { std::memcpy(&size, piece, sizeof size); }
        uint32_t size = 0;
        std::string_view text(size_t i) const {
            if (i >= size) return {};
            const Field f = field(i);
            return std::string_view(piece_ + f.text_at, f.text_size);
        }
        std::string_view raw(size_t i) const {
            if (i >= size) return {};
            const Field f = field(i);
            return std::string_view(piece_ + f.raw_at, f.raw_size);
        }
        // Fields first..last (which the record has) as written, with the separators between them.
        std::string_view span(size_t first, size_t last) const {
            const Field a = field(first), b = field(last);
            return std::string_view(piece_ + a.raw_at, b.raw_at + b.raw_size - a.raw_at);
        }

    private:
        Field field(size_t i) const {
            Field f;
            std::memcpy(&f, piece_ + sizeof(uint32_t) + i * sizeof(Field), sizeof f);
            return f;
        }
        const char* piece_ = nullptr;
    };

    // `whole`: the record's fields are spans of record.raw (a CSV file's record).
    void add(const Record& record, bool whole) {
        const size_t start = bytes_.size();
        starts_.push_back(start);
        const uint32_t count = static_cast<uint32_t>(record.size());
        const size_t table_size = sizeof count + count * sizeof(Field);
        bytes_.append(reinterpret_cast<const char*>(&count), sizeof count);
        bytes_.resize(start + table_size);
        if (whole) bytes_.append(record.raw);
        for (size_t i = 0; i < count; ++i) {
            const std::string_view raw = record.raw_fields[i], text = record.values[i];
            Field field;
            if (whole) {
                field.raw_at = uint32_t(table_size + (raw.data() - record.raw.data()));
            } else {
                field.raw_at = uint32_t(bytes_.size() - start);
                bytes_.append(raw);
            }
            field.raw_size = uint32_t(raw.size());
            field.text_size = uint32_t(text.size());
            if (text == raw) {
                field.text_at = field.raw_at;
            } else {
                field.text_at = uint32_t(bytes_.size() - start);
                bytes_.append(text);
            }
            std::memcpy(&bytes_[start + sizeof count + i * sizeof(Field)], &field, sizeof field);
        }
    }
    size_t records() const { return starts_.size(); }
    View view(size_t record) const { return View(bytes_.data() + starts_[record]); }
    size_t memory() const { return bytes_.capacity() + starts_.capacity() * sizeof(size_t); }

private:
    std::string bytes_;
    std::vector<size_t> starts_;
};

// Table 2's records as the join's rows read them, each in one piece: its key, then (where the
// record can be copied in runs) the spans of its fields that fill table 2's runs of output
// columns, ready to write. A row's lookup and its output so read the same few cache lines, and
// no key is rebuilt from fields per lookup.
class KeyedRows {
public:
    // `in_runs` false: the record is written field by field (and `spans` is empty).
    void add(std::string_view key, bool in_runs, const std::vector<std::string_view>& spans) {
        starts_.push_back(bytes_.size());
        put(key);
        bytes_.push_back(in_runs ? 1 : 0);
        for (std::string_view span : spans) put(span);
    }
    size_t records() const { return starts_.size(); }
    size_t memory() const { return bytes_.capacity() + starts_.capacity() * sizeof(size_t); }
    std::string_view key(size_t r) const {
        const char* at = bytes_.data() + starts_[r];
        return take(at);
    }
    // Where record r's spans start (nullptr when it has none), for take().
    const char* spans(size_t r) const {
        const char* at = bytes_.data() + starts_[r];
        take(at);
        return *at ? at + 1 : nullptr;
    }
    static std::string_view take(const char*& at) {
        uint32_t size;
        std::memcpy(&size, at, sizeof size);
        const std::string_view part(at + sizeof size, size);
        at += sizeof size + size;
        return part;
    }

private:
    void put(std::string_view part) {
        const uint32_t size = static_cast<uint32_t>(part.size());
        bytes_.append(reinterpret_cast<const char*>(&size), sizeof size);
        bytes_.append(part);
    }
    std::string bytes_;
    std::vector<size_t> starts_;
};

// Table 2's records by key: open addressing over small slots holding part of the key's hash and
// the first record with that key. A lookup compares the hash, then the key stored with that
// record, which the output reads next anyway, so that a row costs few cache misses (a node-based
// map costs several, and dominated the join's time). Records with the same key are chained in
// order through `next_same`.
class KeyIndex {
public:
    static constexpr uint32_t none = UINT32_MAX;
    // `key_of(r)` gives record r's key.
    template <class KeyOf>
    KeyIndex(size_t records, KeyOf key_of, std::vector<uint32_t>& next_same) {
        size_t slots = 16;
        while (slots < records * 2) slots *= 2;   // half the slots stay free
        slots_.assign(slots, Slot{0, none});
        std::vector<uint32_t> last(records);
        next_same.assign(records, none);
        for (uint32_t r = 0; r < records; ++r) {
            const std::string_view key = key_of(r);
            const uint32_t hash = hash_of(key);
            size_t i = hash & (slots_.size() - 1);
            for (;; i = (i + 1) & (slots_.size() - 1)) {
                Slot& slot = slots_[i];
                if (slot.first == none) {
                    slot = Slot{hash, r};
                    last[r] = r;
                    break;
                }
                if ((slot.hash & hash_bits) == hash && key_of(slot.first) == key) {
                    next_same[last[slot.first]] = r;
                    last[slot.first] = r;
                    slot.hash |= repeated_bit;
                    break;
                }
            }
        }
    }
    // The first record with this key, or none; `repeated` when more than one has it.
    template <class KeyOf>
    uint32_t find(std::string_view key, KeyOf key_of, bool& repeated) const {
        const uint32_t hash = hash_of(key);
        for (size_t i = hash & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
            const Slot& slot = slots_[i];
            if (slot.first == none) return none;
            if ((slot.hash & hash_bits) == hash && key_of(slot.first) == key) {
                repeated = (slot.hash & repeated_bit) != 0;
                return slot.first;
            }
        }
    }

private:
    static constexpr uint32_t repeated_bit = 1u << 31, hash_bits = repeated_bit - 1;
    struct Slot {
        uint32_t hash;   // the key's hash (31 bits), and repeated_bit
        uint32_t first;
    };
    static uint32_t hash_of(std::string_view key) {
        return static_cast<uint32_t>(std::hash<std::string_view>()(key)) & hash_bits;
    }
    std::vector<Slot> slots_;
};

// The join's output columns as runs of adjacent fields of one table: on rows where a table's
// record has every field and may be copied as written, a run is one span of it.
struct FieldRun {
    bool left;                 // of table 1 (else table 2)
    size_t first, count;       // its fields
    std::string empty;         // the run when the row has no record of that table
};

std::vector<FieldRun> field_runs(const std::vector<std::pair<long, long>>& layout, char separator) {
    std::vector<FieldRun> runs;
    for (const auto& [i1, i2] : layout) {
        const bool left = i1 >= 0;
        const long field = left ? i1 : i2;
        if (!runs.empty() && runs.back().left == left && field >= 0 &&
            runs.back().first + runs.back().count == size_t(field)) {
            ++runs.back().count;
            runs.back().empty.push_back(separator);
            continue;
        }
        runs.push_back(FieldRun{left, size_t(field < 0 ? 0 : field), 1, std::string()});
        if (field < 0) runs.back().count = 0;   // a column neither table fills
    }
    return runs;
}

class Engine {
public:
    Engine(Plan& plan, Gil& gil) : plan_(plan), gil_(gil) {}

    // Runs with the GIL released; false with `failure` set.
    bool run() {
        gil_.release();
        bool ok = guarded(failure, [this] { return dispatch(); });
        if (failure.kind == Failure::Kind::memory && failure.path.empty() && source_ && source_->has_raw()) {
            failure.path = source_->name();   // where it ran out: the file being read
            failure.row = int64_t(row_);
        }
        gil_.acquire();
        if (ok) ok = close_outputs();
        else close_outputs();
        return ok;
    }
    PyObject* result() const;

    Failure failure;

private:
    bool dispatch();
    bool open_input(size_t index);
    bool first_record(bool& found);
    void set_output_dialect(const Source& source, const Record* first);
    bool raw_ok(const Source& source) const {
        return source.has_raw() && !source.dialect().whitespace && source.dialect().separator == out_separator_ &&
               csv::same_bytes(source.dialect().encoding, out_encoding_);
    }
    // `make_key()` gives the output's key (a new reference, empty when it failed); it is called
    // with the GIL held, and every reference of a failed opening dies with it held.
    template <class MakeKey>
    Output* open_output(MakeKey make_key);
    bool finish(Output& output);
    bool close_outputs();
    bool touch(Output& output);
    template <class Change>
    bool accounted(csv::OutFile& file, Change change);
    bool drain_all();
    bool put(Output& output, std::string_view bytes);
    struct Conversion {
        enum Problem : unsigned char { none, undecodable, unencodable } problem = none;
        std::string character;   // the one the target encoding lacks
    };
    Conversion convert(std::string_view text, Encoding from, Encoding target, std::string_view& out);
    bool encode_cell(const Cell& cell, Encoding target, size_t column, std::string_view& out);
    void cell_failure(std::string message, size_t output_column);
    bool write_row(Output& output, const std::vector<Cell>& cells);
    bool write_record(Output& output, const Record& record);
    bool write_header(Output& output) {
        header_.cells(cells_);
        if (plan_.source_column && plan_.verb == Verb::merge) add_text_cell(plan_.source_name);
        return write_row(output, cells_);
    }
    bool flush_batch(Output& output);
    bool flush_utf8_batch(Output& output);
    void record_cells(const Record& record, const Source& source);
    void add_text_cell(std::string_view utf8) {
        Cell cell;
        cell.text = utf8;
        cell.encoding = Encoding::utf8;
        cells_.push_back(cell);
    }
    // Counts a data record against its header's field count; false when the run must stop.
    bool data_row(const Record& record, size_t header_fields);
    bool data_row(const Record& record) { return data_row(record, header_.size()); }
    bool tick();
    bool tick_now();   // reports progress when it is due, however few records went by
    bool report_progress();
    // The cell in field i of the current record is too complex for the regex to finish.
    void too_complex(size_t i) {
        cell_failure("the regular expression is too complex for this cell", i + 1);
        failure.reason = Failure::Reason::regex_too_complex;
    }
    Output* row_output(bool& ok);   // opens the single output

    bool run_single();
    bool run_split();
    bool run_classify();
    bool run_replace(Output& output);
    bool run_merge();
    bool run_join();

    Plan& plan_;
    Gil& gil_;
    std::unique_ptr<Source> source_;
    Record record_;
    OwnedRow header_;
    std::vector<Cell> cells_;
    std::string line_, utf8_, encoded_;
    uint64_t row_ = 0;   // the current record's number, for messages

    Encoding out_encoding_ = Encoding::utf8;
    char out_separator_ = ',';
    std::string_view terminator_ = "\n";

    std::vector<std::unique_ptr<Output>> outputs_;
    Output* newest_ = nullptr;
    Output* oldest_ = nullptr;
    size_t open_files_ = 0, open_files_budget_ = open_files_budget();
    size_t buffers_memory_ = 0;   // what the output files' buffers take

    std::vector<std::pair<dev_t, ino_t>> input_files_;
    uint64_t total_ = 0, done_before_ = 0;
    uint64_t last_report_ = 0;
    unsigned since_check_ = 0;

    dpu::Ref python_replacement_;   // for Python's re; released with the GIL held, as the engine is

    uint64_t rows_in_ = 0, ragged_ = 0, replaced_ = 0, unlisted_ = 0, repeated_keys_ = 0;
    // A merge reports its ragged rows per input: each file's report names its own.
    std::vector<uint64_t> ragged_by_input_ = std::vector<uint64_t>(plan_.inputs.size());
    size_t input_ = 0;
};

bool Engine::open_input(size_t index) {
    if (source_) done_before_ += source_->total();
    source_.reset();
    input_ = index;
    source_ = open_source(plan_.inputs[index], gil_, failure);
    return source_ != nullptr;
}

bool Engine::first_record(bool& found) {
    found = source_->next(record_, failure);
    if (found) row_ = record_.number;
    return !failure;
}

void Engine::set_output_dialect(const Source& source, const Record* first) {
    const csv::Dialect& in = source.dialect();
    out_encoding_ = plan_.output_encoding_given ? plan_.output_encoding : in.encoding;
    if (plan_.output_separator_given) out_separator_ = plan_.output_separator;
    else out_separator_ = source.has_raw() && !in.whitespace ? in.separator : source.has_raw() ? '\t' : ',';
    // Every line of an output ends as the first record does: a CR-only or CRLF file's rebuilt
    // lines get no other line end. (A literal: the record's view points into the reader's buffer.)
    const std::string_view own = first ? first->terminator : std::string_view();
    terminator_ = own == "\r\n" ? "\r\n" : own == "\r" ? "\r" : "\n";
}

template <class MakeKey>
Output* Engine::open_output(MakeKey make_key) {
    Output* opened;
    {
        WithGil held(gil_);
        auto output = std::make_unique<Output>();
        output->key = make_key();
        if (!output->key) return failure.python(), nullptr;
        dpu::Ref target(PyObject_CallFunctionObjArgs(plan_.opener.get(), output->key.get(), nullptr));
        if (!target) return failure.python(), nullptr;
        if (PyUnicode_Check(target.get()) || PyBytes_Check(target.get()) || PyObject_HasAttrString(target.get(), "__fspath__")) {
            PyObject* encoded = nullptr;
            if (!PyUnicode_FSConverter(target.get(), &encoded)) return failure.python(), nullptr;
            dpu::Ref path(encoded);
            const size_t buffer = plan_.verb == Verb::classify ? many_output_buffer : single_output_buffer;
            output->file = std::make_unique<csv::OutFile>(PyBytes_AS_STRING(encoded), buffer);
        } else if (PyObject_HasAttrString(target.get(), "write")) {
            output->sink_takes_utf8 = PyObject_HasAttrString(target.get(), "write_utf8");
            output->sink = std::move(target);
        } else if (target.get() != Py_None) {
            PyErr_Format(PyExc_TypeError, "the output opener must return a path or an object with write(rows), not %.100s",
                         Py_TYPE(target.get())->tp_name);
            return failure.python(), nullptr;
        }
        opened = output.get();
        outputs_.push_back(std::move(output));
    }
    if (opened->file) {
        // Truncating an input would destroy it: refuse an output that is one of them.
        struct stat info;
        if (::stat(opened->file->path().c_str(), &info) == 0)
            for (const auto& [device, inode] : input_files_)
                if (info.st_dev == device && info.st_ino == inode) {
                    failure.csv(opened->file->path(), "输出文件会覆盖一个源文件，未写出");
                    return nullptr;
                }
        if (!touch(*opened)) return nullptr;
        if (out_encoding_ == Encoding::utf8_sig && !put(*opened, "\xEF\xBB\xBF")) return nullptr;
    }
    return opened;
}

// Keeps at most open_files_budget_ descriptors: the least recently written file is closed and
// reopened for appending when its buffer is written out again.
bool Engine::touch(Output& output) {
    if (&output == newest_) return true;
    if (output.file->is_open()) {
        output.newer->older = output.older;
        if (output.older) output.older->newer = output.newer;
        else oldest_ = output.newer;
    } else {
        if (open_files_ == open_files_budget_) {
            Output* evicted = oldest_;
            oldest_ = evicted->newer;
            if (oldest_) oldest_->older = nullptr;
            else newest_ = nullptr;
            evicted->newer = nullptr;
            --open_files_;
            csv::OutFile& file = *evicted->file;
            if (!accounted(file, [&] { return file.close(failure); })) return false;
        }
        if (!output.file->open(failure)) return false;
        ++open_files_;
    }
    output.older = newest_;
    output.newer = nullptr;
    if (newest_) newest_->newer = &output;
    newest_ = &output;
    if (!oldest_) oldest_ = &output;
    return true;
}

template <class Change>
bool Engine::accounted(csv::OutFile& file, Change change) {
    const size_t before = file.memory();
    const bool ok = change();
    buffers_memory_ = buffers_memory_ - before + file.memory();
    return ok;
}

// Bytes go to the output's buffer, open or not: its file is opened only to write the buffer out,
// so that classify's many outputs, taking turns, rarely reopen a file.
bool Engine::put(Output& output, std::string_view bytes) {
    csv::OutFile& file = *output.file;
    if (file.spills(bytes.size()))
        return touch(output) && accounted(file, [&] { return file.write(bytes, failure); });
    accounted(file, [&] { return file.keep(bytes), true; });
    return buffers_memory_ <= buffers_budget || drain_all();
}

bool Engine::drain_all() {
    for (auto& output : outputs_) {
        if (!output->file || output->finished || !output->file->buffered()) continue;
        csv::OutFile& file = *output->file;
        if (!touch(*output) || !accounted(file, [&] { return file.drain(failure); })) return false;
    }
    return true;
}

bool Engine::finish(Output& output) {
    if (output.finished) return true;
    output.finished = true;
    if (output.file) {
        csv::OutFile& file = *output.file;
        if (file.buffered() && !touch(output)) return false;   // rows kept while it was closed
        if (file.is_open()) {
            if (newest_ == &output) newest_ = output.older;
            if (oldest_ == &output) oldest_ = output.newer;
            if (output.newer) output.newer->older = output.older;
            if (output.older) output.older->newer = output.newer;
            output.newer = output.older = nullptr;
            --open_files_;
        }
        return accounted(file, [&] { return file.close(failure); });
    }
    if (output.counted_only()) return true;
    if (!flush_batch(output)) return false;
    // A finished output keeps nothing: split may write thousands of parts.
    std::string().swap(output.batch_text);
    std::vector<size_t>().swap(output.batch_cell_ends);
    std::vector<size_t>().swap(output.batch_row_ends);
    WithGil held(gil_);
    dpu::Ref closed(PyObject_CallMethod(output.sink.get(), "close", nullptr));
    if (!closed) return failure.python(), false;
    output.sink = dpu::Ref();
    return true;
}

// With the GIL held. After a failure, closes what is left without writing more (sinks are
// still closed, keeping the pending exception).
bool Engine::close_outputs() {
    if (!failure) {
        gil_.release();
        bool ok = guarded(failure, [this] {
            for (auto& output : outputs_)
                if (!finish(*output)) return false;
            return true;
        });
        gil_.acquire();
        if (ok) return true;
    }
    for (auto& output : outputs_) {
        if (output->finished) continue;
        output->finished = true;
        if (output->file) {
            output->file->abandon();
            continue;
        }
        if (output->counted_only()) continue;
        PyObject *type, *value, *traceback;
        PyErr_Fetch(&type, &value, &traceback);
        dpu::Ref closed(PyObject_CallMethod(output->sink.get(), "close", nullptr));
        if (!closed) PyErr_Clear();
        PyErr_Restore(type, value, traceback);
    }
    newest_ = oldest_ = nullptr;
    open_files_ = 0;
    return false;
}

// Text in the target encoding: as it is where both encodings agree on its bytes, converted
// otherwise (into utf8_ and encoded_). The conversion's failure, if any.
Engine::Conversion Engine::convert(std::string_view text, Encoding from, Encoding target, std::string_view& out) {
    if (csv::same_bytes(from, target) || csv::is_ascii(text)) {
        out = text;
        return {};
    }
    std::string_view utf8 = text;
    if (!utf8_family(from)) {
        utf8_.clear();
        if (text::decode_utf8(from, text, utf8_) != std::string::npos) return {Conversion::undecodable, {}};
        utf8 = utf8_;
    }
    if (utf8_family(target)) {
        out = utf8;
        return {};
    }
    encoded_.clear();
    const size_t bad = text::encode_utf8(target, utf8, encoded_);
    if (bad != std::string::npos) {
        size_t width = 1;
        const unsigned char lead = static_cast<unsigned char>(utf8[bad]);
        if (lead >= 0xF0) width = 4;
        else if (lead >= 0xE0) width = 3;
        else if (lead >= 0xC0) width = 2;
        return {Conversion::unencodable, std::string(utf8.substr(bad, width))};
    }
    out = encoded_;
    return {};
}

bool Engine::encode_cell(const Cell& cell, Encoding target, size_t column, std::string_view& out) {
    const Conversion conversion = convert(cell.text, cell.encoding, target, out);
    if (conversion.problem == Conversion::none) return true;
    std::string message;
    if (conversion.problem == Conversion::undecodable)
        message = std::string("含有不是有效 ") + text::encoding_name(cell.encoding) + " 文本的字节";
    else
        message = "字符“" + conversion.character + "”无法用 " + text::encoding_name(target) +
                  " 编码写出；请把新字符编码改为 utf-8 或 gb18030";
    cell_failure(std::move(message), column);
    return false;
}

// A cell of the source's current record that cannot be written, placed as the user looks for it
// in that file: its column there and its header. A selection's output columns are the source's
// chosen ones; a join's and an aligned merge's are gathered from several tables, so there only
// the header (the output's, which names each column apart) places it.
void Engine::cell_failure(std::string message, size_t output_column) {
    size_t header_index = output_column - 1;
    int64_t source_column = int64_t(output_column);
    if (plan_.verb == Verb::select) {
        header_index = size_t(plan_.columns[header_index]);
        source_column = int64_t(header_index) + 1;
    } else if (plan_.verb == Verb::join || (plan_.verb == Verb::merge && plan_.aligned)) {
        source_column = -1;
    }
    failure.csv(source_->name(), std::move(message), int64_t(row_), source_column);
    if (header_index < header_.size()) {
        std::string utf8;
        if (text::decode_utf8(header_.encoding, header_.value(header_index), utf8) == std::string::npos)
            failure.column_name = std::move(utf8);
    }
}

bool Engine::write_row(Output& output, const std::vector<Cell>& cells) {
    if (output.counted_only()) return true;
    if (output.sink) {
        for (size_t i = 0; i < cells.size(); ++i) {
            std::string_view utf8;
            if (!encode_cell(cells[i], Encoding::utf8, i + 1, utf8)) return false;
            output.batch_text.append(utf8);
            output.batch_cell_ends.push_back(output.batch_text.size());
        }
        output.batch_row_ends.push_back(output.batch_cell_ends.size());
        return output.batch_row_ends.size() < sink_batch_rows || flush_batch(output);
    }
    line_.clear();
    size_t column = 1;
    for (size_t i = 0; i < cells.size(); column += cells[i++].columns) {
        if (i) line_.push_back(out_separator_);
        const Cell& cell = cells[i];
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
    return put(output, line_);
}

void Engine::record_cells(const Record& record, const Source& source) {
    const bool raw = raw_ok(source);
    cells_.clear();
    for (size_t i = 0; i < record.size(); ++i) {
        cells_.push_back(field_cell(record, i, source.dialect().encoding, raw));
    }
}

// A record unchanged: its bytes as they are where the output's dialect is the input's.
bool Engine::write_record(Output& output, const Record& record) {
    if (output.counted_only()) return true;
    std::string_view bytes;
    const csv::Dialect& in = source_->dialect();
    // Where only the encoding changes, the record converts whole: separators, quotes and line
    // breaks are the same bytes in every offered encoding (save a GB output with the pipe, where
    // fields holding a character with that byte get quotes when rebuilt).
    const bool converts_whole = source_->has_raw() && !in.whitespace && in.separator == out_separator_ &&
                                !(csv::gb_family(out_encoding_) && out_separator_ == '|');
    if (output.file && converts_whole && !record.raw.empty() &&
        (raw_ok(*source_) || convert(record.raw, in.encoding, out_encoding_, bytes).problem == Conversion::none)) {
        if (raw_ok(*source_)) bytes = record.raw;
        return put(output, bytes) && put(output, terminator_);
    }
    // Otherwise field by field, which also says which field holds a character that fails.
    record_cells(record, *source_);
    return write_row(output, cells_);
}

bool Engine::flush_batch(Output& output) {
    if (output.batch_row_ends.empty()) return true;
    WithGil held(gil_);
    if (output.sink_takes_utf8) return flush_utf8_batch(output);
    dpu::Ref rows(PyList_New(static_cast<Py_ssize_t>(output.batch_row_ends.size())));
    if (!rows) return failure.python(), false;
    size_t cell = 0, text_at = 0;
    for (size_t r = 0; r < output.batch_row_ends.size(); ++r) {
        const size_t end = output.batch_row_ends[r];
        PyObject* row = PyList_New(static_cast<Py_ssize_t>(end - cell));
        if (!row) return failure.python(), false;
        PyList_SET_ITEM(rows.get(), r, row);
        for (Py_ssize_t c = 0; cell < end; ++cell, ++c) {
            const size_t text_end = output.batch_cell_ends[cell];
            PyObject* text = PyUnicode_DecodeUTF8(output.batch_text.data() + text_at, Py_ssize_t(text_end - text_at), "strict");
            if (!text) return failure.python(), false;
            PyList_SET_ITEM(row, c, text);
            text_at = text_end;
        }
    }
    output.batch_text.clear();
    output.batch_cell_ends.clear();
    output.batch_row_ends.clear();
    dpu::Ref written(PyObject_CallMethod(output.sink.get(), "write", "O", rows.get()));
    if (!written) return failure.python(), false;
    return true;
}

// With the GIL held: write_utf8(text, cell_ends, row_ends), the ends as native size_t.
bool Engine::flush_utf8_batch(Output& output) {
    const auto bytes = [](const auto& held, size_t size) {
        return dpu::Ref(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(held.data()), Py_ssize_t(size)));
    };
    dpu::Ref text = bytes(output.batch_text, output.batch_text.size());
    dpu::Ref cell_ends = bytes(output.batch_cell_ends, output.batch_cell_ends.size() * sizeof(size_t));
    dpu::Ref row_ends = bytes(output.batch_row_ends, output.batch_row_ends.size() * sizeof(size_t));
    if (!text || !cell_ends || !row_ends) return failure.python(), false;
    output.batch_text.clear();
    output.batch_cell_ends.clear();
    output.batch_row_ends.clear();
    dpu::Ref written(PyObject_CallMethod(output.sink.get(), "write_utf8", "OOO", text.get(), cell_ends.get(), row_ends.get()));
    if (!written) return failure.python(), false;
    return true;
}

bool Engine::report_progress() {
    last_report_ = now_ns();
    if (!plan_.progress) return true;
    const uint64_t done = done_before_ + (source_ ? source_->done() : 0);
    WithGil held(gil_);
    dpu::Ref answer(PyObject_CallFunction(plan_.progress.get(), "KK", static_cast<unsigned long long>(done),
                                          static_cast<unsigned long long>(std::max(total_, done))));
    if (!answer) return failure.python(), false;
    return true;
}

// Called for every record: reports progress at most every 100 ms of work.
bool Engine::tick() {
    if (++since_check_ < 1024) return true;
    since_check_ = 0;
    return tick_now();
}

bool Engine::tick_now() { return now_ns() - last_report_ < progress_interval_ns || report_progress(); }

bool Engine::data_row(const Record& record, size_t header_fields) {
    row_ = record.number;
    ++rows_in_;
    if (record.size() != header_fields) ++ragged_, ++ragged_by_input_[input_];
    return tick();
}

Output* Engine::row_output(bool& ok) {
    Output* output = open_output([] { return dpu::Ref::borrow(Py_None); });
    ok = output != nullptr;
    return output;
}

bool Engine::dispatch() {
    for (const InputSpec& input : plan_.inputs) {
        struct stat info;
        if (input.rows) {
            total_ += input.total;
        } else if (::stat(input.path.c_str(), &info) == 0) {
            total_ += static_cast<uint64_t>(info.st_size);
            input_files_.emplace_back(info.st_dev, info.st_ino);
        }
    }
    last_report_ = now_ns();
    bool ok;
    switch (plan_.verb) {
    case Verb::split: ok = run_split(); break;
    case Verb::classify: ok = run_classify(); break;
    case Verb::merge: ok = run_merge(); break;
    case Verb::join: ok = run_join(); break;
    default: ok = run_single(); break;
    }
    if (!ok) return false;
    if (source_) done_before_ += source_->total(), source_.reset();
    return report_progress();
}

// copy, select, replace, delete, header: one input, one output.
bool Engine::run_single() {
    bool found;
    if (!open_input(0) || !first_record(found)) return false;
    set_output_dialect(*source_, found ? &record_ : nullptr);
    bool ok;
    Output* output = row_output(ok);
    if (!ok) return false;
    if (plan_.verb == Verb::header) {
        header_.assign(plan_.names);
        if (!write_header(*output)) return false;
        for (bool more = found; more; more = source_->next(record_, failure)) {
            if (!data_row(record_) || !write_record(*output, record_)) return false;
            ++output->rows;
        }
        return !failure;
    }
    if (!found) return true;
    header_.assign(record_, source_->dialect().encoding, raw_ok(*source_));
    if (plan_.verb == Verb::select) {
        header_.cells(cells_);
        std::vector<Cell> header_cells = cells_;
        cells_.clear();
        for (long c : plan_.columns) cells_.push_back(size_t(c) < header_cells.size() ? header_cells[c] : Cell());
        if (!write_row(*output, cells_)) return false;
    } else if (!write_record(*output, record_)) {
        return false;
    }
    if (plan_.verb == Verb::replace) return run_replace(*output);

    const bool raw = raw_ok(*source_);
    const Encoding encoding = source_->dialect().encoding;
    std::string value;
    const bool value_encodable = plan_.verb == Verb::remove && encode_for(encoding, plan_.value, value);
    std::string wanted, key;
    if (value_encodable) append_key(wanted, value, plan_.numeric);   // else no row equals it
    while (source_->next(record_, failure)) {
        if (!data_row(record_)) return false;
        if (plan_.verb == Verb::select) {
            cells_.clear();
            for (long c : plan_.columns) cells_.push_back(field_cell(record_, size_t(c), encoding, raw));
            if (!write_row(*output, cells_)) return false;
        } else {
            if (plan_.verb == Verb::remove) {
                bool drop = false;
                if (plan_.remove_mode == RemoveMode::equals) {
                    key.clear();
                    append_key(key, record_.value(plan_.column), plan_.numeric);
                    drop = !wanted.empty() && key == wanted;
                } else {
                    size_t empty = header_.size() > record_.size() ? header_.size() - record_.size() : 0;
                    for (std::string_view v : record_.values) empty += v.empty();
                    drop = plan_.remove_mode == RemoveMode::any_empty ? empty > 0
                                                                      : empty >= std::max(record_.size(), header_.size());
                }
                if (drop) continue;
            }
            if (!write_record(*output, record_)) return false;
        }
        ++output->rows;
    }
    return !failure;
}

bool Engine::run_replace(Output& output) {
    const Encoding encoding = source_->dialect().encoding;
    const bool raw = raw_ok(*source_);
    std::unique_ptr<text::Regex> regex;
    std::string find;
    bool find_encodable = false;
    if (plan_.regex) {
        std::string why_not;
        regex = text::Regex::compile(plan_.find, plan_.replacement, why_not);
        WithGil held(gil_);
        python_replacement_ = dpu::Ref(
            PyUnicode_DecodeUTF8(plan_.replacement.data(), Py_ssize_t(plan_.replacement.size()), "strict"));
        if (!python_replacement_) return failure.python(), false;
    } else {
        // A find equal to its replacement changes no cell: none is counted as replaced.
        find_encodable = plan_.find != plan_.replacement && encode_for(encoding, plan_.find, find);
    }
    std::string changed;                                  // replaced cells' text, UTF-8
    std::vector<std::pair<size_t, size_t>> replacements;  // per field: offset, size in changed
    std::vector<bool> is_replaced;
    std::string subject;
    while (source_->next(record_, failure)) {
        if (!data_row(record_)) return false;
        changed.clear();
        replacements.assign(record_.size(), {0, 0});
        is_replaced.assign(record_.size(), false);
        bool any = false;
        const size_t first = plan_.column < 0 ? 0 : size_t(plan_.column);
        const size_t last = plan_.column < 0 ? record_.size() : std::min(record_.size(), first + 1);
        for (size_t i = first; i < last; ++i) {
            const std::string_view value = record_.values[i];
            const size_t at = changed.size();
            if (!plan_.regex) {
                if (!find_encodable || value != find) continue;
                changed.append(plan_.replacement);
            } else {
                std::string_view utf8 = value;
                if (!utf8_family(encoding) && !csv::is_ascii(value)) {
                    subject.clear();
                    text::decode_utf8(encoding, value, subject);
                    utf8 = subject;
                }
                // The reader let through only valid text, and decoding gives valid UTF-8.
                if (regex) {
                    const size_t count = regex->replace_all_valid(utf8, changed);
                    if (count == text::Regex::failed) return too_complex(i), false;
                    if (count == 0) continue;   // the cell stays as written
                    if (changed.compare(at, std::string::npos, utf8) == 0) {
                        changed.resize(at);     // the substitution gave the same text: nothing changed
                        continue;
                    }
                } else {
                    // The pattern's own subn, for what the core's engine cannot run with Python's meaning.
                    WithGil held(gil_);
                    dpu::Ref cell(PyUnicode_DecodeUTF8(utf8.data(), Py_ssize_t(utf8.size()), "strict"));
                    if (!cell) return failure.python(), false;
                    dpu::Ref answer(PyObject_CallMethod(plan_.pattern.get(), "subn", "OO", python_replacement_.get(), cell.get()));
                    if (!answer) return failure.python(), false;
                    if (answer.get() == Py_None) return too_complex(i), false;
                    PyObject* result_text;
                    Py_ssize_t python_count;
                    if (!PyArg_ParseTuple(answer.get(), "Un", &result_text, &python_count)) return failure.python(), false;
                    if (python_count == 0) continue;
                    Py_ssize_t size;
                    const char* bytes = PyUnicode_AsUTF8AndSize(result_text, &size);
                    if (!bytes) return failure.python(), false;
                    if (std::string_view(bytes, size_t(size)) == utf8) continue;
                    changed.append(bytes, size_t(size));
                }
            }
            replacements[i] = {at, changed.size() - at};
            is_replaced[i] = true;
            any = true;
            ++replaced_;
        }
        // A record's cells may take a regex up to its limit each: cancel is checked by time.
        if (plan_.regex && !tick_now()) return false;
        if (!any) {
            if (!write_record(output, record_)) return false;
        } else {
            cells_.clear();
            for (size_t i = 0; i < record_.size(); ++i) {
                Cell cell = field_cell(record_, i, encoding, raw);
                if (is_replaced[i]) {
                    cell = Cell();
                    cell.text = std::string_view(changed.data() + replacements[i].first, replacements[i].second);
                }
                cells_.push_back(cell);
            }
            if (!write_row(output, cells_)) return false;
        }
        ++output.rows;
    }
    return !failure;
}

bool Engine::run_split() {
    bool found;
    if (!open_input(0) || !first_record(found)) return false;
    set_output_dialect(*source_, found ? &record_ : nullptr);
    if (found) header_.assign(record_, source_->dialect().encoding, raw_ok(*source_));
    Output* part = nullptr;
    long number = 0;
    auto next_part = [&]() {
        if (part && !finish(*part)) return false;
        part = open_output([&] { return dpu::Ref(PyLong_FromLong(++number)); });
        return part && (!found || write_header(*part));
    };
    while (found && source_->next(record_, failure)) {
        if (!data_row(record_)) return false;
        if ((!part || part->rows == plan_.part_rows) && !next_part()) return false;
        if (!write_record(*part, record_)) return false;
        ++part->rows;
    }
    if (failure) return false;
    return part || next_part();
}

bool Engine::run_classify() {
    bool found;
    if (!open_input(0) || !first_record(found)) return false;
    set_output_dialect(*source_, found ? &record_ : nullptr);
    if (!found) return true;
    header_.assign(record_, source_->dialect().encoding, raw_ok(*source_));
    const Encoding encoding = source_->dialect().encoding;
    // Each class: its comparison form, the text its output is named by, its output once opened.
    struct Class {
        std::string name;
        Output* output = nullptr;
    };
    std::vector<Class> classes;
    std::unordered_map<std::string, size_t> by_key;
    std::string key, encoded;
    for (const std::string& value : plan_.values) {
        key.clear();
        if (!encode_for(encoding, value, encoded)) continue;   // the file's encoding cannot hold it: no row has it
        append_key(key, encoded, plan_.numeric);
        if (by_key.emplace(key, classes.size()).second) classes.push_back({value, nullptr});
    }
    while (source_->next(record_, failure)) {
        if (!data_row(record_)) return false;
        const std::string_view value = record_.value(size_t(plan_.column));
        key.clear();
        append_key(key, value, plan_.numeric);
        auto found_class = by_key.find(key);
        if (found_class == by_key.end()) {
            if (!plan_.every_value) {
                ++unlisted_;
                continue;
            }
            std::string name;
            if (utf8_family(encoding)) name.assign(value);
            else text::decode_utf8(encoding, value, name);
            found_class = by_key.emplace(key, classes.size()).first;
            classes.push_back({std::move(name), nullptr});
        }
        Class& target = classes[found_class->second];
        if (!target.output) {
            target.output = open_output([&] {
                return dpu::Ref(PyUnicode_DecodeUTF8(target.name.data(), Py_ssize_t(target.name.size()), "strict"));
            });
            if (!target.output || !write_header(*target.output)) return false;
        }
        if (!write_record(*target.output, record_)) return false;
        ++target.output->rows;
    }
    return !failure;
}

bool Engine::run_merge() {
    Output* output = nullptr;
    bool header_written = false;
    for (size_t i = 0; i < plan_.inputs.size(); ++i) {
        bool found;
        if (!open_input(i) || !first_record(found)) return false;
        if (i == 0) {
            set_output_dialect(*source_, found ? &record_ : nullptr);
            bool ok;
            output = row_output(ok);
            if (!ok) return false;
        }
        // Aligned: the given header; direct: the first header there is (an empty file has none).
        if (!header_written && (plan_.aligned || found)) {
            if (plan_.aligned) header_.assign(plan_.names);
            else header_.assign(record_, source_->dialect().encoding, raw_ok(*source_));
            if (!write_header(*output)) return false;
            header_written = true;
        }
        if (!found) continue;
        const size_t header_fields = record_.size();
        const bool raw = raw_ok(*source_);
        const Encoding encoding = source_->dialect().encoding;
        const std::string_view source_value = plan_.source_column ? std::string_view(plan_.sources[i]) : std::string_view();
        // Aligned, a record with every field copies as runs of adjacent fields in the merged
        // order (the whole record where the file's columns are the merged ones).
        std::vector<FieldRun> runs;
        if (plan_.aligned && raw && output->file) {
            std::vector<std::pair<long, long>> layout(plan_.names.size(), {-1, -1});
            const std::vector<long>& positions = plan_.mapping[i];
            for (size_t k = 0; k < header_fields && k < positions.size(); ++k)
                if (positions[k] >= 0) layout[size_t(positions[k])].first = long(k);
            runs = field_runs(layout, out_separator_);
        }
        while (source_->next(record_, failure)) {
            if (!data_row(record_, header_fields)) return false;
            if (!runs.empty() && record_.size() == header_fields) {
                cells_.clear();
                for (const FieldRun& run : runs) {
                    Cell cell;
                    cell.has_raw = true;
                    if (run.count > 0) {
                        const char* begin = record_.raw_fields[run.first].data();
                        const std::string_view end = record_.raw_fields[run.first + run.count - 1];
                        cell.raw = std::string_view(begin, end.data() + end.size() - begin);
                        cell.columns = run.count;
                    }
                    cells_.push_back(cell);
                }
                if (plan_.source_column) add_text_cell(source_value);
                if (!write_row(*output, cells_)) return false;
            } else if (plan_.aligned) {
                cells_.assign(plan_.names.size(), Cell());
                const std::vector<long>& positions = plan_.mapping[i];
                for (size_t k = 0; k < record_.size() && k < positions.size(); ++k)
                    if (positions[k] >= 0) cells_[size_t(positions[k])] = field_cell(record_, k, encoding, raw);
                if (plan_.source_column) add_text_cell(source_value);
                if (!write_row(*output, cells_)) return false;
            } else if (plan_.source_column) {
                record_cells(record_, *source_);
                add_text_cell(source_value);
                if (!write_row(*output, cells_)) return false;
            } else if (!write_record(*output, record_)) {
                return false;
            }
            ++output->rows;
        }
        if (failure) return false;
    }
    return true;
}

bool Engine::run_join() {
    // Table 2 first, into memory.
    bool found;
    if (!open_input(1) || !first_record(found)) return false;
    const std::string table2_name = source_->name();
    std::unique_ptr<Source> table2_source;
    Table table2;
    KeyedRows keyed;
    bool reading = true;   // table 2's records (then its keys)
    // Running out of memory while table 2 is held says how much of it was held.
    auto holding_table2 = [&](auto work) {
        try {
            return work();
        } catch (const std::bad_alloc&) {
            failure.memory_holding(table2_name, reading ? int64_t(row_) : -1, int64_t(table2.records()),
                                   int64_t(table2.memory() + keyed.memory()));
            return false;
        }
    };
    const size_t table2_fields = found ? record_.size() : 0;
    const Encoding encoding2 = source_->dialect().encoding;
    const bool loaded = holding_table2([&] {
        while (found && source_->next(record_, failure)) {
            if (!data_row(record_, table2_fields)) return false;
            table2.add(record_, source_->has_raw());
        }
        return !failure;
    });
    if (!loaded) return false;
    table2_source = std::move(source_);
    done_before_ += table2_source->total();

    source_ = open_source(plan_.inputs[0], gil_, failure);
    if (!source_ || !first_record(found)) return false;
    set_output_dialect(*source_, found ? &record_ : nullptr);
    const Encoding encoding1 = source_->dialect().encoding;
    const bool raw1 = raw_ok(*source_), raw2 = raw_ok(*table2_source);
    // Keys compare as bytes where both tables share an encoding, as UTF-8 otherwise.
    const bool decode_keys = !csv::same_bytes(encoding1, encoding2);
    std::string key, decoded;
    auto make_key = [&](auto field_of, Encoding encoding, bool left, std::string& key) {
        key.clear();
        for (const auto& pair : plan_.keys) {
            std::string_view value = field_of(size_t(left ? pair.first : pair.second));
            if (decode_keys && !utf8_family(encoding) && !csv::is_ascii(value)) {
                decoded.clear();
                text::decode_utf8(encoding, value, decoded);
                value = decoded;
            }
            append_key(key, value, plan_.numeric);
        }
    };
    const size_t table1_fields = found ? record_.size() : 0;
    const std::vector<FieldRun> runs = field_runs(plan_.layout, out_separator_);
    bool runs_apply = raw1;
    for (const FieldRun& run : runs)
        runs_apply = runs_apply && run.count > 0 && run.first + run.count <= (run.left ? table1_fields : table2_fields);
    auto table2_key = [&](uint32_t r) { return keyed.key(r); };
    std::vector<uint32_t> next_same;
    std::optional<KeyIndex> index;
    std::vector<bool> matched;
    reading = false;
    const bool keyed_all = holding_table2([&] {
        std::string key2;
        std::vector<std::string_view> spans;
        for (size_t r = 0; r < table2.records(); ++r) {
            const Table::View right = table2.view(r);
            make_key([&](size_t i) { return right.text(i); }, encoding2, false, key2);
            spans.clear();
            const bool in_runs = runs_apply && raw2 && right.size == table2_fields;
            if (in_runs)
                for (const FieldRun& run : runs)
                    if (!run.left) spans.push_back(right.span(run.first, run.first + run.count - 1));
            keyed.add(key2, in_runs, spans);
        }
        index.emplace(keyed.records(), table2_key, next_same);
        matched.resize(plan_.how == JoinHow::right || plan_.how == JoinHow::outer ? table2.records() : 0);
        return true;
    });
    if (!keyed_all) return false;

    bool ok;
    Output* output = row_output(ok);
    if (!ok) return false;
    header_.assign(plan_.names);
    if (!write_header(*output)) return false;
    runs_apply = runs_apply && output->file != nullptr;

    // One output row from a table-1 record (or none) and a table-2 record (or SIZE_MAX).
    auto emit = [&](const Record* left, size_t right) {
        cells_.clear();
        ++output->rows;
        const char* right_spans = right == SIZE_MAX ? nullptr : keyed.spans(right);
        if (runs_apply && left && left->size() == table1_fields && (right == SIZE_MAX || right_spans)) {
            for (const FieldRun& run : runs) {
                Cell cell;
                cell.has_raw = true;
                cell.columns = run.count;
                const size_t last = run.first + run.count - 1;
                if (run.left) {
                    const char* begin = left->raw_fields[run.first].data();
                    const std::string_view end = left->raw_fields[last];
                    cell.raw = std::string_view(begin, end.data() + end.size() - begin);
                } else {
                    cell.raw = right == SIZE_MAX ? std::string_view(run.empty) : KeyedRows::take(right_spans);
                }
                cells_.push_back(cell);
            }
            return write_row(*output, cells_);
        }
        const Table::View right_view = right == SIZE_MAX ? Table::View() : table2.view(right);
        for (const auto& [i1, i2] : plan_.layout) {
            Cell cell;
            if (left && i1 >= 0) {
                cell = field_cell(*left, size_t(i1), encoding1, raw1);
            } else if (right != SIZE_MAX && i2 >= 0) {
                cell.encoding = encoding2;
                cell.text = right_view.text(size_t(i2));
                cell.raw = right_view.raw(size_t(i2));
                cell.has_raw = raw2 && size_t(i2) < right_view.size;
            }
            cells_.push_back(cell);
        }
        return write_row(*output, cells_);
    };
    while (found && source_->next(record_, failure)) {
        if (!data_row(record_, table1_fields)) return false;
        make_key([&](size_t i) { return record_.value(i); }, encoding1, true, key);
        bool repeated = false;
        const uint32_t first = index->find(key, table2_key, repeated);
        if (first == KeyIndex::none) {
            if ((plan_.how == JoinHow::left || plan_.how == JoinHow::outer) && !emit(&record_, SIZE_MAX)) return false;
            continue;
        }
        if (repeated) ++repeated_keys_;
        for (size_t r = first; r != KeyIndex::none; r = next_same[r]) {
            if (!matched.empty()) matched[r] = true;
            if (!emit(&record_, r)) return false;
        }
    }
    if (failure) return false;
    for (size_t r = 0; r < matched.size(); ++r)
        if (!matched[r] && !emit(nullptr, r)) return false;
    return true;
}

PyObject* Engine::result() const {
    dpu::Ref outputs(PyList_New(0));
    if (!outputs) return nullptr;
    uint64_t rows_out = 0;
    for (const auto& output : outputs_) {
        rows_out += output->rows;
        dpu::Ref pair(Py_BuildValue("[OK]", output->key.get(), static_cast<unsigned long long>(output->rows)));
        if (!pair || PyList_Append(outputs.get(), pair.get()) < 0) return nullptr;
    }
    dpu::Ref ragged_by_input(PyList_New(0));
    if (!ragged_by_input) return nullptr;
    for (uint64_t count : ragged_by_input_) {
        dpu::Ref number(PyLong_FromUnsignedLongLong(count));
        if (!number || PyList_Append(ragged_by_input.get(), number.get()) < 0) return nullptr;
    }
    return Py_BuildValue("{sKsKsKsOsKsKsKsO}", "rows_in", static_cast<unsigned long long>(rows_in_), "rows_out",
                         static_cast<unsigned long long>(rows_out), "ragged", static_cast<unsigned long long>(ragged_),
                         "ragged_by_input", ragged_by_input.get(),
                         "replaced", static_cast<unsigned long long>(replaced_), "unlisted",
                         static_cast<unsigned long long>(unlisted_), "repeated_keys",
                         static_cast<unsigned long long>(repeated_keys_), "outputs", outputs.get());
}

}  // namespace

namespace {

// Sets error.name to the number, or to None when it is unknown (negative).
bool set_number(PyObject* error, const char* name, int64_t value) {
    dpu::Ref number = value < 0 ? dpu::Ref::borrow(Py_None) : dpu::Ref(PyLong_FromLongLong(value));
    return number && PyObject_SetAttrString(error, name, number.get()) == 0;
}

bool set_path(PyObject* error, const std::string& path) {
    dpu::Ref text = path.empty() ? dpu::Ref::borrow(Py_None) : dpu::Ref(PyUnicode_DecodeFSDefault(path.c_str()));
    return text && PyObject_SetAttrString(error, "path", text.get()) == 0;
}

// Sets error.name to the UTF-8 text, or to None when it is empty.
bool set_text(PyObject* error, const char* name, std::string_view text) {
    dpu::Ref value = text.empty() ? dpu::Ref::borrow(Py_None)
                                  : dpu::Ref(PyUnicode_DecodeUTF8(text.data(), Py_ssize_t(text.size()), "replace"));
    return value && PyObject_SetAttrString(error, name, value.get()) == 0;
}

std::string_view reason_name(Failure::Reason reason) {
    switch (reason) {
    case Failure::Reason::none: break;
    case Failure::Reason::nul_byte: return "nul_byte";
    case Failure::Reason::regex_too_complex: return "regex_too_complex";
    case Failure::Reason::not_a_file: return "not_a_file";
    }
    return {};
}

// A MemoryError saying where: the file and row being read, and what the run held then.
void raise_memory(const Failure& failure) {
    dpu::Ref error(PyObject_CallFunctionObjArgs(PyExc_MemoryError, nullptr));
    if (!error || !set_path(error.get(), failure.path) || !set_number(error.get(), "row", failure.row) ||
        !set_number(error.get(), "held_rows", failure.held_rows) ||
        !set_number(error.get(), "held_bytes", failure.held_bytes)) {
        PyErr_NoMemory();
        return;
    }
    PyErr_SetObject(PyExc_MemoryError, error.get());
}

}  // namespace

void raise_failure(const Failure& failure) {
    switch (failure.kind) {
    case Failure::Kind::none:
    case Failure::Kind::python:
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_RuntimeError, "the run failed without saying why");
        return;
    case Failure::Kind::memory: raise_memory(failure); return;
    case Failure::Kind::internal: PyErr_Format(PyExc_RuntimeError, "the CSV core failed: %s", failure.message.c_str()); return;
    case Failure::Kind::os: {
        errno = failure.error_number;
        PyErr_SetFromErrnoWithFilename(PyExc_OSError, failure.path.c_str());
        return;
    }
    case Failure::Kind::csv: break;
    }
    // 「file」第 N 行第 M 列（header）：what — the place first, as the user looks for it.
    std::string message = "「" + failure.path + "」";
    if (failure.row >= 0) message += "第 " + std::to_string(failure.row) + " 行";
    if (failure.column >= 0) message += "第 " + std::to_string(failure.column) + " 列";
    if (!failure.column_name.empty())
        message += failure.column >= 0 ? "（" + failure.column_name + "）" : "“" + failure.column_name + "”列";
    message += "：" + failure.message;
    dpu::Ref error(PyObject_CallFunction(csv_error_type, "s#", message.data(), Py_ssize_t(message.size())));
    if (!error || !set_path(error.get(), failure.path) || !set_number(error.get(), "row", failure.row) ||
        !set_number(error.get(), "column", failure.column) || !set_number(error.get(), "offset", failure.offset) ||
        !set_text(error.get(), "column_name", failure.column_name) ||
        !set_text(error.get(), "reason", reason_name(failure.reason)))
        return;
    PyErr_SetObject(csv_error_type, error.get());
}

PyObject* run_plan(Plan& plan) {
    Gil gil;
    Engine engine(plan, gil);
    if (!engine.run()) {
        raise_failure(engine.failure);
        return nullptr;
    }
    return engine.result();
}

}  // namespace core
