// Records and fields found on the raw bytes of a CSV file, block by block, in bounded memory.
#pragma once
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "csv/dialect.hpp"
#include "failure.hpp"

namespace core::csv {

// A source opened for reading, or -1 with `failure` set. Without O_NONBLOCK a FIFO's open would
// wait for a writer for ever; anything but a regular file is refused.
int open_source(const std::string& path, Failure& failure);

// One record. Its views point into the reader's buffer (or its own scratch) and stay valid until
// the next record is read.
struct Record {
    std::string_view raw;          // the record as written, without its terminator
    std::string_view terminator;   // "\r\n", "\n", "\r", or "" for a last line without one
    std::vector<std::string_view> raw_fields;   // each field as written, quotes included
    std::vector<std::string_view> values;       // each field's text
    uint64_t number = 0;   // 1-based among records (blank lines are not records)
    uint64_t offset = 0;   // of its first byte in the file

    size_t size() const { return values.size(); }
    std::string_view value(size_t i) const { return i < values.size() ? values[i] : std::string_view(); }

    std::string scratch;   // unescaped text of quoted fields with doubled quotes
    std::vector<uint32_t> escaped;   // indices of the fields whose text is in scratch
};

enum class Scan : unsigned char { record, end_of_data, need_more, unclosed_quote };

class Scanner {
public:
    explicit Scanner(const Dialect& dialect);
    // Parses the record that starts at `p` after any blank lines. `at_eof` says no bytes follow
    // `end`; otherwise a record reaching `end` asks for more. On `record`, `next` is past its
    // terminator; on `unclosed_quote`, `next` is at the opening quote.
    Scan parse(const char* p, const char* end, bool at_eof, Record& record, const char*& next) const;

private:
    const char* field_end(const char* p, const char* end) const;
    bool ends_field(char c) const {
        return c == dialect_.separator || c == '\r' || c == '\n' || (dialect_.whitespace && c == '\t');
    }
    bool stops_[256];
    Dialect dialect_;
};

// Reads one file through a Scanner, checking every byte against the dialect's encoding.
class Reader {
public:
    static constexpr size_t block_size = size_t(4) << 20;
    static constexpr size_t max_record = size_t(1) << 30;

    Reader(std::string path, const Dialect& dialect);
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    bool open(Failure& failure);
    // true with a record, false at the end (failure unset) or on failure.
    bool next(Record& record, Failure& failure);
    uint64_t done() const { return base_offset_ + start_; }
    // Reads on from `offset`, a record's start, as if `records` records came before it.
    bool resume_at(uint64_t offset, uint64_t records, Failure& failure);
    // Lets the buffer go while the rest of the file is read elsewhere (in pieces, on threads),
    // until resume_at: a block of the file held for nothing.
    void set_aside();
    uint64_t size() const { return size_; }
    bool has_bom() const { return bom_; }
    // Whether the file is known to be valid text already (csv/checked.hpp): not checked again.
    bool checked() const { return checked_; }
    // Bytes invalid in the encoding are reported as a fault in a file that auto detection found to
    // be in it, rather than as the wrong encoding chosen.
    void advise_as_detected() { detected_ = true; }
    // At most this many threads check a block's bytes (the run's own count: one means one).
    void use_threads(size_t threads) { threads_ = threads; }

private:
    bool refill(Failure& failure);
    void validate();
    size_t field_at(size_t offset) const;

    std::string path_;
    Dialect dialect_;
    Scanner scanner_;
    int fd_ = -1;
    std::unique_ptr<char[]> buffer_;
    size_t capacity_ = 0;
    size_t start_ = 0, end_ = 0;   // unparsed bytes
    size_t validated_ = 0;         // bytes of the buffer known to be whole valid characters
    bool invalid_ = false;         // the byte at validated_ cannot be decoded
    bool eof_ = false;
    bool bom_ = false;
    bool checked_ = false;         // known to be valid already (csv/checked.hpp)
    bool detected_ = false;
    struct stat stat_ = {};
    uint64_t base_offset_ = 0;     // file offset of buffer_[0]
    uint64_t size_ = 0;
    uint64_t records_ = 0;
    size_t threads_ = 1;
};

// The CPUs this thread may run on now: its affinity, which taskset or a host may narrow.
size_t usable_cpus();

// text::text_prefix (valid text without NUL bytes) over a large block, checked in pieces on up to
// `threads` threads (no more than the CPUs usable); `cut` as there (always false with at_end).
size_t valid_prefix_parallel(Encoding encoding, const char* data, size_t size, bool at_end, bool& cut, size_t threads);

}  // namespace core::csv
