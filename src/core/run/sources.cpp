#include "run/sources.hpp"

#include <sys/stat.h>

#include "csv/checked.hpp"
#include "read_at.hpp"
#include "text/codec.hpp"
#include "threads.hpp"
#include "xlsx/failure.hpp"
#include "xlsx/sheet.hpp"
#include "xlsx/workbook.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <new>
#include <system_error>
#include <utility>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace core {

namespace {

// Record `number`: the cells [first, last) of a batch held as one text and each cell's end in it.
// Such rows have no written form: their raw fields are their values.
void batch_record(csv::Record& record, const char* text, const std::vector<size_t>& ends, size_t first, size_t last,
                  uint64_t number) {
    record.values.clear();
    for (size_t cell = first; cell < last; ++cell) {
        const size_t begin = cell == 0 ? 0 : ends[cell - 1];
        record.values.emplace_back(text + begin, ends[cell] - begin);
    }
    record.raw_fields = record.values;
    record.raw = {};
    record.terminator = {};
    record.number = number;
    record.offset = 0;
}

class CsvSource final : public Source {
public:
    CsvSource(const std::string& path, const csv::Dialect& dialect, size_t threads) : reader_(path, dialect) {
        reader_.use_threads(threads);
        dialect_ = dialect;
        name_ = path;
    }
    bool open(Failure& failure) { return reader_.open(failure); }
    bool next(csv::Record& record, Failure& failure) override { return reader_.next(record, failure); }
    uint64_t done() const override { return reader_.done(); }
    uint64_t total() const override { return reader_.size(); }
    csv::Reader* reader() override { return &reader_; }

private:
    csv::Reader reader_;
};

// Row batches from a Python iterator (a table of a kind the core does not read): each batch is
// copied into one buffer as UTF-8, so that the run reads it without the GIL.
class RowsSource final : public Source {
public:
    RowsSource(InputSpec& input, const PythonHooks& python, Gil& gil)
        : rows_(std::move(input.rows)), total_(input.total), python_(python), gil_(gil) {
        has_raw_ = whole_records_ = false;
        name_ = "<rows>";
    }
    ~RowsSource() override {
        WithGil held(gil_);
        rows_ = dpu::Ref();
    }
    bool next(csv::Record& record, Failure& failure) override {
        if (row_ == row_ends_.size() && !fetch(failure)) return false;
        const size_t first = row_ == 0 ? 0 : row_ends_[row_ - 1];
        batch_record(record, text_.data(), cell_ends_, first, row_ends_[row_], ++done_);
        ++row_;
        return true;
    }
    uint64_t done() const override { return done_; }
    uint64_t total() const override { return std::max(total_, done_); }

private:
    // Reads batches until one has rows; false at the end (failure unset) or on failure.
    bool fetch(Failure& failure) {
        WithGil held(gil_);
        for (;;) {
            text_.clear();
            cell_ends_.clear();
            row_ends_.clear();
            row_ = 0;
            bool raised = false;
            dpu::Ref batch = python_.next(rows_.get(), raised);
            if (!batch) {
                if (raised) failure.python();
                return false;
            }
            // Lists or tuples only: a str is a sequence too, and would read as one cell per character.
            auto listed = [](PyObject* object) { return PyList_Check(object) || PyTuple_Check(object); };
            if (!listed(batch.get())) {
                failure.wrong_type(std::string("a batch of rows must be a list of lists of str, not ") +
                                   Py_TYPE(batch.get())->tp_name);
                return false;
            }
            dpu::Ref rows(PySequence_Fast(batch.get(), ""));
            if (!rows) return failure.python(), false;
            const Py_ssize_t n = PySequence_Fast_GET_SIZE(rows.get());
            for (Py_ssize_t r = 0; r < n; ++r) {
                PyObject* item = PySequence_Fast_ITEMS(rows.get())[r];
                if (!listed(item)) {
                    failure.wrong_type("row " + std::to_string(done_ + row_ends_.size() + 1) +
                                       ": a row must be a list of str, not " + Py_TYPE(item)->tp_name);
                    return false;
                }
                dpu::Ref row(PySequence_Fast(item, ""));
                if (!row) return failure.python(), false;
                const Py_ssize_t cells = PySequence_Fast_GET_SIZE(row.get());
                for (Py_ssize_t c = 0; c < cells; ++c) {
                    PyObject* cell = PySequence_Fast_ITEMS(row.get())[c];
                    if (PyUnicode_Check(cell)) {
                        Py_ssize_t size;
                        const char* utf8 = PyUnicode_AsUTF8AndSize(cell, &size);
                        if (!utf8) return failure.python(), false;
                        text_.append(utf8, static_cast<size_t>(size));
                    } else if (cell != Py_None) {
                        failure.wrong_type("row " + std::to_string(done_ + row_ends_.size() + 1) + ", column " +
                                           std::to_string(c + 1) + ": a cell must be a str or None, not " +
                                           Py_TYPE(cell)->tp_name);
                        return false;
                    }
                    cell_ends_.push_back(text_.size());
                }
                if (cells == 0) continue;   // an empty row is a blank line
                row_ends_.push_back(cell_ends_.size());
            }
            if (!row_ends_.empty()) return true;
        }
    }

    dpu::Ref rows_;
    uint64_t total_;
    const PythonHooks& python_;
    Gil& gil_;
    uint64_t done_ = 0;
    std::string text_;
    std::vector<size_t> cell_ends_;   // end of each cell in text_
    std::vector<size_t> row_ends_;    // end of each row in cell_ends_
    size_t row_ = 0;
};

// A sheet of an XLSX workbook, read by the core's own reader block by block of rows.
class XlsxSource final : public Source {
public:
    XlsxSource(InputSpec& input, unsigned threads, uint64_t piece_bytes, bool one_pass)
        : input_(input), threads_(std::max(threads, 1u)), piece_bytes_(piece_bytes), one_pass_(one_pass) {
        has_raw_ = false;
        batch_.with_lines = true;  // rows read on threads come written as CSV: whole_records
        name_ = input.path;
    }
    bool open(Failure& failure) {
        return reading(failure, [&] {
            if (!input_.workbook) {
                input_.workbook = std::make_shared<xlsx::Workbook>(input_.path);
                input_.extent.reset();
            }
            if (input_.sheet >= input_.workbook->sheets().size())
                throw xlsx::Failure(xlsx::Fault::missing_part, "sheet " + std::to_string(input_.sheet + 1));
            if (!input_.extent) {
                input_.workbook->load_cell_parts();
                if (one_pass_) return guess();
                scan();
            }
            open_rows();
        });
    }
    bool next(csv::Record& record, Failure& failure) override {
        if (row_ == batch_.rows()) {
            batch_.clear();
            row_ = 0;
            bool more = false;
            if (!reading(failure, [&] { more = read_rows(); }) || !more) return false;
            repair_text();
        }
        const size_t first = row_ * batch_.width;
        batch_record(record, batch_.text.data(), batch_.ends, first, first + batch_.width, ++done_);
        const size_t line_begin = row_ ? batch_.line_ends[row_ - 1] : 0;
        record.raw = std::string_view(batch_.lines).substr(line_begin, batch_.line_ends[row_] - line_begin);
        ++row_;
        return true;
    }
    uint64_t done() const override { return done_; }
    uint64_t total() const override { return std::max(input_.total, done_); }
    ~XlsxSource() override {
        rows_.reset();   // before the workbook it reads
        input_.workbook.reset();
        input_.extent.reset();
    }

private:
    static constexpr size_t block_rows = 1024;
    struct Stopped {};   // the run's check said stop: its failure is set
    struct ReadAgain {};  // read in one pass, the sheet proved other than guessed

    // Reads the rows in one pass, their extent guessed from the first piece as the caller's was.
    // Where the sheet proves other than guessed, its caller reads it again (ReadAgain), scanning
    // it first: the scan is what refuses a sheet reaching absurdly far, so it is never skipped.
    void guess() {
        try {
            rows_ = std::make_unique<xlsx::SheetRows>(*input_.workbook, sheet(), input_.formatted, threads_, piece_bytes_,
                                                      /*sampling=*/false, /*lines=*/true);
            const xlsx::Extent& guessed = rows_->extent();
            if (!input_.guess || *input_.guess == InputSpec::Guess{guessed.first_row, guessed.header_row,
                                                                    guessed.first_column, guessed.last_column}) {
                guessing_ = true;
                return;
            }
        } catch (const xlsx::Misjudged&) {
        } catch (const xlsx::Failure&) {   // raised, if it is one, by the two passes
        }
        rows_.reset();
        throw ReadAgain();
    }
    void scan() {
        const auto check = [&](double) {
            if (input_.check && !input_.check()) throw Stopped();
        };
        input_.extent = std::make_shared<xlsx::Extent>(xlsx::scan(*input_.workbook, sheet(), check, piece_bytes_, threads_));
    }
    void open_rows() {
        rows_ = std::make_unique<xlsx::SheetRows>(*input_.workbook, sheet(), *input_.extent, input_.formatted, threads_);
    }
    const xlsx::SheetEntry& sheet() const { return input_.workbook->sheets()[input_.sheet]; }

    // The next block of rows into batch_. Read in one pass, a failure or the sheet proving other
    // than guessed has the run made again (ReadAgain), the sheet scanned first.
    bool read_rows() {
        if (!guessing_) return rows_->read(block_rows, batch_);
        try {
            return rows_->read(block_rows, batch_);
        } catch (const xlsx::Misjudged&) {
        } catch (const xlsx::Failure&) {
        }
        rows_.reset();
        throw ReadAgain();
    }

    // Runs `work`, a failure of the workbook becoming the run's, placed at the row being read.
    template <class Work>
    bool reading(Failure& failure, Work work) {
        try {
            work();
            return true;
        } catch (const Stopped&) {
            if (!failure) failure.python();
        } catch (const ReadAgain&) {
            failure.read_again(input_.path);
        } catch (const xlsx::Failure& fault) {
            failure.xlsx(xlsx::fault_name(fault.fault), input_.path, fault.part, xlsx::detail_name(fault.detail), fault.value,
                         rows_ ? int64_t(rows_->last_row_number()) : -1);
        } catch (const std::system_error& error) {
            failure.os(error.code().value(), input_.path);
        }
        return false;
    }

    // Cells whose bytes are not all UTF-8 (a workbook may hold stray bytes) read as Python
    // would have decoded them, cell by cell. Rows with their lines were found UTF-8 where the
    // lines were written: repairing leaves them as they are.
    void repair_text() {
        if (xlsx::valid_utf8_cells(batch_.text, batch_.ends)) return;
        std::string repaired;
        std::vector<size_t> ends;
        ends.reserve(batch_.ends.size());
        for (size_t cell = 0, begin = 0; cell < batch_.ends.size(); begin = batch_.ends[cell++]) {
            text::replace_invalid_utf8(std::string_view(batch_.text).substr(begin, batch_.ends[cell] - begin), repaired);
            ends.push_back(repaired.size());
        }
        batch_.text = std::move(repaired);
        batch_.ends = std::move(ends);
    }

    InputSpec& input_;
    unsigned threads_;
    uint64_t piece_bytes_;
    bool one_pass_;
    bool guessing_ = false;   // rows_ read in one pass
    std::unique_ptr<xlsx::SheetRows> rows_;
    xlsx::Batch batch_;
    size_t row_ = 0;   // the next row of the batch
    uint64_t done_ = 0;
};

constexpr size_t sample_size = size_t(1) << 20;

// A field as written has its quotes in place: none, or around it with only doubled ones inside.
bool quotes_in_place(std::string_view raw) {
    if (raw.empty() || raw.front() != '"') return raw.find('"') == std::string_view::npos;
    for (size_t i = 1; i < raw.size(); ++i) {
        if (raw[i] != '"') continue;
        if (i + 1 == raw.size()) return true;   // the closing quote ends the field
        if (raw[i + 1] != '"') return false;     // text after the closing quote
        ++i;
    }
    return false;   // never closed
}

// Reads up to `size` bytes from the start of the file.
bool read_start(const std::string& path, std::string& out, size_t size, bool& whole, Failure& failure) {
    const int fd = csv::open_source(path, failure);
    if (fd < 0) return false;
    out.resize(size);
    const ssize_t got = read_at(fd, out.data(), size, 0);
    const int error = errno;  // before close() may set it
    ::close(fd);
    if (got < 0) return failure.os(error, path), false;
    out.resize(size_t(got));
    whole = size_t(got) < size;
    return true;
}

// What a file's bytes say about it being UTF-8: its characters of three or four bytes (Chinese
// text is made of them; the two-byte characters that GBK's bytes often form by chance are Latin,
// Greek or Cyrillic letters), and its faults (bytes where no valid character starts). GBK and
// GB18030 text has faults at most of its characters, where a UTF-8 file with a cut last character
// or a stray byte has a fault or two among thousands of characters.
struct Utf8Evidence {
    static constexpr uint64_t characters_per_fault = 8;
    static constexpr uint64_t faults_to_judge_early = 16;
    size_t threads;   // that may check a block
    uint64_t characters = 0, faults = 0;

    // Counts a block's characters and faults; returns the length of its whole characters, short
    // of a character cut by the block's end when `at_end` is false.
    size_t add(const char* data, size_t size, bool at_end) {
        size_t at = 0;
        for (;;) {
            bool cut = false;
            const size_t valid = csv::valid_prefix_parallel(csv::Encoding::utf8, data + at, size - at, at_end, cut, threads);
            characters += count_leads(data + at, valid);
            at += valid;
            if (at == size || (cut && !at_end)) return at;
            // One fault for the faulty byte and the continuation bytes after it (the rest of a
            // cut character, say).
            ++faults;
            do ++at;
            while (at < size && (static_cast<unsigned char>(data[at]) & 0xC0) == 0x80);
            if (surely_not_utf8()) return size;
        }
    }
    // Enough faults, and too few characters between them, for text that is UTF-8 at all.
    bool surely_not_utf8() const { return faults >= faults_to_judge_early && !faulty_utf8(); }
    bool faulty_utf8() const { return characters >= characters_per_fault * faults; }

private:
    // The lead bytes of the characters of three or four bytes in valid UTF-8: 0xE0 to 0xF4.
    static uint64_t count_leads(const char* data, size_t size) {
        uint64_t leads = 0;
        size_t i = 0;
#ifdef __SSE2__
        // Sixteen bytes at a time, into sixteen byte-wide counters summed every 255 steps (a
        // match is -1).
        const __m128i lead_bits = _mm_set1_epi8(static_cast<char>(0xE0));
        while (i + 16 <= size) {
            __m128i counters = _mm_setzero_si128();
            for (size_t step = 0; step < 255 && i + 16 <= size; ++step, i += 16) {
                const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
                counters = _mm_sub_epi8(counters, _mm_cmpeq_epi8(_mm_and_si128(bytes, lead_bits), lead_bits));
            }
            const __m128i sums = _mm_sad_epu8(counters, _mm_setzero_si128());
            leads += static_cast<uint64_t>(_mm_cvtsi128_si32(sums)) + static_cast<uint64_t>(_mm_extract_epi16(sums, 4));
        }
#endif
        for (; i < size; ++i) leads += static_cast<unsigned char>(data[i]) >= 0xE0;
        return leads;
    }
};

// Whether the file's `size` bytes are all UTF-8 text, read and checked in regions on several
// threads at once: a valid file, the usual case, needs no evidence counted, and the kernel's copy
// of it is shared out too. A fault (or a file that changes meanwhile) leaves it to the evidence.
bool wholly_utf8(int fd, uint64_t size, size_t threads) {
    constexpr size_t block = size_t(1) << 20;
    const size_t parts = size_t(std::clamp<uint64_t>(size / block, 1, std::min(csv::usable_cpus(), std::max<size_t>(threads, 1))));
    std::atomic<bool> fault{false};
    // A read that fails counts as one cut short: the evidence then judges the file.
    auto read_or_none = [&](char* into, size_t want, uint64_t at) {
        return size_t(std::max<ssize_t>(read_at(fd, into, want, at), 0));
    };
    // Where a region starts: the first character at or after its share of the file, found alike by
    // the region before it, which ends there.
    auto region_start = [&](size_t k) -> uint64_t {
        const uint64_t at = size * k / parts;
        if (k == 0 || k == parts) return at;
        char bytes[4];
        const size_t got = read_or_none(bytes, sizeof bytes, at);
        size_t skip = 0;
        // The region before checks the bytes passed over: a stray continuation byte fails there.
        while (skip < got && (static_cast<unsigned char>(bytes[skip]) & 0xC0) == 0x80) ++skip;
        return at + skip;
    };
    auto check = [&](size_t k) {
        const uint64_t end = region_start(k + 1);
        uint64_t at = region_start(k);
        // Without room for a buffer, the evidence judges the file.
        std::unique_ptr<char[]> buffer(new (std::nothrow) char[block]);
        if (!buffer) return void(fault = true);
        size_t kept = 0;   // the start of a character the next block completes
        while (at < end && !fault) {
            const size_t want = size_t(std::min<uint64_t>(block - kept, end - at));
            const size_t got = read_or_none(buffer.get() + kept, want, at);
            if (got < want) return void(fault = true);   // shorter than it was
            at += got;
            const size_t length = kept + got;
            bool cut;
            const size_t valid = text::text_prefix(csv::Encoding::utf8, buffer.get(), length, cut);
            kept = length - valid;
            if (kept > 0 && (!cut || at == end)) return void(fault = true);
            std::memmove(buffer.get(), buffer.get() + valid, kept);
        }
    };
    run_parts(parts, check);
    char more;
    return !fault && read_or_none(&more, 1, size) == 0;
}

// The file's encoding: utf-8-sig with a BOM, utf-8 when it is valid or nearly so (`faulty` then),
// gb18030 otherwise.
bool detect_encoding(const std::string& path, size_t threads, csv::Encoding& encoding, bool& faulty, Failure& failure) {
    faulty = false;
    const int fd = csv::open_source(path, failure);
    if (fd < 0) return false;
    encoding = csv::Encoding::utf8;
    struct stat before;
    const bool known = ::fstat(fd, &before) == 0;
    char start[3];
    const bool started = read_at(fd, start, 3, 0) == 3;
    if (started && std::memcmp(start, "\xEF\xBB\xBF", 3) == 0) {
        encoding = csv::Encoding::utf8_sig;
        ::close(fd);
        return true;
    }
    if (known && csv::known_valid(before, csv::Encoding::utf8)) {
        ::close(fd);
        return true;
    }
    if (known && started && wholly_utf8(fd, uint64_t(before.st_size), threads)) {
        struct stat after;
        if (::fstat(fd, &after) == 0) csv::remember_valid(before, after, csv::Encoding::utf8);
        ::close(fd);
        return true;
    }
    std::unique_ptr<char[]> block(new char[csv::Reader::block_size]);
    size_t kept = 0;   // the start of a character cut by the previous block
    Utf8Evidence evidence{threads};
    for (;;) {
        ssize_t n = ::read(fd, block.get() + kept, csv::Reader::block_size - kept);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            failure.os(errno, path);
            ::close(fd);
            return false;
        }
        const size_t size = kept + static_cast<size_t>(n);
        const size_t valid = evidence.add(block.get(), size, n == 0);
        if (evidence.surely_not_utf8()) {
            encoding = csv::Encoding::gb18030;
            break;
        }
        if (n == 0) {
            struct stat after;
            if (evidence.faults == 0 && known && ::fstat(fd, &after) == 0)
                csv::remember_valid(before, after, csv::Encoding::utf8);
            if (evidence.faults > 0 && !evidence.faulty_utf8()) encoding = csv::Encoding::gb18030;
            faulty = evidence.faults > 0 && evidence.faulty_utf8();
            break;
        }
        kept = size - valid;
        std::memmove(block.get(), block.get() + valid, kept);
    }
    ::close(fd);
    return true;
}

bool detect_separator(const std::string& path, csv::Encoding encoding, char& separator, bool& whitespace,
                      Failure& failure) {
    std::string sample;
    bool whole = false;
    if (!read_start(path, sample, sample_size, whole, failure)) return false;
    const char* begin = sample.data();
    const char* const end = begin + sample.size();
    if (encoding == csv::Encoding::utf8_sig && sample.compare(0, 3, "\xEF\xBB\xBF") == 0) begin += 3;

    // The candidate that leaves the fewest quotes out of place wins (a quote inside an unquoted
    // field, text after a closing quote: signs of splitting at the wrong byte); then the one whose
    // first records most often have the same field count; then the one with more fields; then the
    // earlier in this list. A candidate that splits the rows but not the header is no evidence of
    // a table: the header and its rows agree as one column (values holding semicolons, say).
    // Without any candidate, one that splits the header (ragged rows under a real header), else the
    // one that splits the fewest records, which keeps the rows whole.
    constexpr char candidates[] = {',', ';', '\t', '|'};
    constexpr size_t max_records = 50;
    separator = ',';
    whitespace = false;
    bool found = false;
    size_t best_misplaced = SIZE_MAX;
    double best_share = 0;
    size_t best_fields = 1;
    std::pair<bool, size_t> fallback{true, SIZE_MAX};   // (header left whole, records split): least wins
    csv::Record record;
    for (char candidate : candidates) {
        const csv::Scanner scanner(csv::make_dialect(encoding, candidate, false));
        std::map<size_t, size_t> counts;
        size_t records = 0, misplaced = 0, header_fields = 0, split = 0;
        const char* p = begin;
        while (records < max_records) {
            const char* next = nullptr;
            if (scanner.parse(p, end, whole, record, next) != csv::Scan::record) break;
            if (records == 0) header_fields = record.size();
            ++counts[record.size()];
            split += record.size() > 1;
            ++records;
            for (std::string_view raw : record.raw_fields) misplaced += !quotes_in_place(raw);
            p = next;
        }
        if (records == 0) continue;
        if (!found && std::pair(header_fields < 2, split) < fallback) {
            fallback = {header_fields < 2, split};
            separator = candidate;
        }
        size_t fields = 1, most = 0;
        for (const auto& [count, times] : counts)
            if (times > most || (times == most && count > fields)) fields = count, most = times;
        if (fields < 2 || header_fields < 2) continue;
        const double share = static_cast<double>(most) / static_cast<double>(records);
        const bool better = !found                        ? true
                            : misplaced != best_misplaced ? misplaced < best_misplaced
                            : share != best_share         ? share > best_share
                                                          : fields > best_fields;
        if (better) {
            found = true;
            best_misplaced = misplaced;
            best_share = share;
            best_fields = fields;
            separator = candidate;
        }
    }
    return true;
}

}  // namespace

bool detect_dialect(InputSpec& input, size_t threads, Failure& failure) {
    bool faulty = false;
    if (input.auto_encoding && !detect_encoding(input.path, threads, input.encoding, faulty, failure)) return false;
    if (input.auto_separator && !detect_separator(input.path, input.encoding, input.separator, input.whitespace, failure))
        return false;
    if (!faulty) return true;
    // UTF-8 with a fault: read as such, it fails there, saying where.
    csv::Reader reader(input.path, csv::make_dialect(input.encoding, input.separator, input.whitespace));
    reader.advise_as_detected();
    reader.use_threads(threads);
    csv::Record record;
    if (!reader.open(failure)) return false;
    while (reader.next(record, failure)) {
    }
    return !failure;
}

std::unique_ptr<Source> open_source(Plan& plan, size_t index, Gil& gil, Failure& failure) {
    InputSpec& input = plan.inputs[index];
    if (input.rows) return std::make_unique<RowsSource>(input, plan.python, gil);
    if (input.xlsx) {
        auto source = std::make_unique<XlsxSource>(input, plan.threads, plan.chunk_bytes, plan.one_pass);
        if (!source->open(failure)) return nullptr;
        return source;
    }
    if (!detect_dialect(input, plan.threads, failure)) return nullptr;
    auto source = std::make_unique<CsvSource>(input.path, csv::make_dialect(input.encoding, input.separator, input.whitespace),
                                              plan.threads);
    if (!source->open(failure)) return nullptr;
    return source;
}

}  // namespace core
