/*
 * Cuts a delimited text file into records whose fields are views into a sliding buffer, so a file
 * of any length needs little more memory than its longest record. Reader owns the descriptor and
 * the buffer: open() loads the first block, next() has Scanner::parse read one record from start_,
 * and each need_more leads to refill(), which moves the unread bytes to the front, reads on and
 * has the new bytes validated. The parser keeps no state between calls, so an unfinished record is
 * parsed again from its start. open() must succeed before next(), and after set_aside() the buffer
 * is gone until resume_at().
 */
#include "csv/scanner.hpp"

#include "csv/checked.hpp"
#include "threads.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace core::csv {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// A quoted field's text: doubled quotes become one; text after the closing quote is kept as is.
void unescape(std::string_view raw, std::string& out) {
    // Index 0 is the opening quote. For "a""b"c the loop copies a, turns the pair into one quote,
    // copies b, steps over the closing quote and leaves c to the final append, giving a"bc.
    size_t i = 1;
    while (i < raw.size()) {
        if (raw[i] == '"') {
            if (i + 1 < raw.size() && raw[i + 1] == '"') {
                out.push_back('"');
                i += 2;
                continue;
            }
            ++i;
            break;
        }
        out.push_back(raw[i++]);
    }
    // At the end of raw this is an empty substring, so a field that ends with its closing quote
    // adds nothing.
    out.append(raw.substr(i));
}

}  // namespace

size_t usable_cpus() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    // hardware_concurrency() may return 0 when the count is unknown; callers rely on at least 1.
    return std::max(1u, std::thread::hardware_concurrency());
}

Scanner::Scanner(const Dialect& dialect) : dialect_(dialect) {
    std::memset(stops_, 0, sizeof stops_);
    // Indexes go through unsigned char because plain char may be signed, and a byte above 0x7F
    // would then index before the table.
    stops_[static_cast<unsigned char>('\r')] = true;
    stops_[static_cast<unsigned char>('\n')] = true;
    stops_[static_cast<unsigned char>(dialect.separator)] = true;
    if (dialect.whitespace) stops_[static_cast<unsigned char>('\t')] = true;
    // Lead bytes are stops too, so that field_end halts on them and skips the whole character
    // instead of finding a pipe in its second byte.
    if (dialect.multibyte_aware)
        for (int c = 0x81; c <= 0xFE; ++c) stops_[c] = true;
}

// The end of an unquoted run: the next separator or line break, or `end` (nullptr when a
// character is cut by `end`, in multibyte-aware mode).
const char* Scanner::field_end(const char* p, const char* end) const {
    if (!dialect_.multibyte_aware) {
#ifdef __SSE2__
        // Sixteen bytes at a time: most fields end within the first step.
        const __m128i separator = _mm_set1_epi8(dialect_.separator);
        // Without whitespace mode this repeats the separator, so the loop makes the same four
        // comparisons in both modes.
        const __m128i tab = _mm_set1_epi8(dialect_.whitespace ? '\t' : dialect_.separator);
        const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
        while (end - p >= 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i stops = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, separator), _mm_cmpeq_epi8(bytes, tab)),
                                               _mm_or_si128(_mm_cmpeq_epi8(bytes, cr), _mm_cmpeq_epi8(bytes, lf)));
            // The mask has one bit per byte, lowest first: for "abc,de" the lowest set bit is 3,
            // so the result is p + 3. The test for zero is needed because __builtin_ctz is
            // undefined there.
            if (const int found = _mm_movemask_epi8(stops)) return p + __builtin_ctz(static_cast<unsigned>(found));
            p += 16;
        }
#endif
        while (p < end && !stops_[static_cast<unsigned char>(*p)]) ++p;
        return p;
    }
    for (;;) {
        while (p < end && !stops_[static_cast<unsigned char>(*p)]) ++p;
        if (p == end) return p;
        const unsigned char c = static_cast<unsigned char>(*p);
        // Below 0x80 the stop is a real separator or line break; above it, it can only be a lead
        // byte.
        if (c < 0x80) return p;
        // A GB lead byte: step over its character (four bytes when the second is a digit).
        if (end - p < 2) return nullptr;
        size_t width = 2;
        if (dialect_.encoding == Encoding::gb18030 && p[1] >= '0' && p[1] <= '9') width = 4;
        // Checked before the step, so p never passes `end`. parse() takes the nullptr as a request
        // for more bytes.
        if (static_cast<size_t>(end - p) < width) return nullptr;
        p += width;
    }
}

// On need_more the record is half filled and `next` is untouched: the caller must call again from
// the same start with more bytes.
Scan Scanner::parse(const char* p, const char* end, bool at_eof, Record& record, const char*& next) const {
    // Blank lines (in whitespace mode, lines of blanks too) are not records.
    for (;;) {
        const char* q = p;
        if (dialect_.whitespace)
            while (q < end && is_blank(*q)) ++q;
        if (q == end) {
            if (!at_eof) return Scan::need_more;
            next = q;
            return Scan::end_of_data;
        }
        if (*q == '\n') {
            p = q + 1;
        } else if (*q == '\r') {
            if (q + 1 == end && !at_eof) return Scan::need_more;
            p = q + (q + 1 < end && q[1] == '\n' ? 2 : 1);
        } else {
            break;
        }
    }

    // Taken before leading blanks are skipped, so in whitespace mode raw and the record's offset
    // include them, though no field does.
    const char* const begin = p;
    record.raw_fields.clear();
    record.values.clear();
    record.escaped.clear();
    const char sep = dialect_.separator;
    const char* record_end;
    for (;;) {
        if (dialect_.whitespace)
            while (p < end && is_blank(*p)) ++p;
        const char* const field = p;
        const char* value_begin = p;
        const char* value_end;
        bool escaped = false;
        // A quote opens a quoted field only as its first byte; in a"b it is ordinary text.
        if (p < end && *p == '"') {
            ++p;
            for (;;) {
                // The search passes over separators and line breaks, which is how a quoted field
                // can hold them.
                const char* quote = static_cast<const char*>(std::memchr(p, '"', end - p));
                if (!quote) {
                    if (!at_eof) return Scan::need_more;
                    next = field;
                    return Scan::unclosed_quote;
                }
                // A quote in the last byte could be half of a doubled pair, so the choice waits
                // for the next byte. At the end of the file it closes the field.
                if (quote + 1 == end && !at_eof) return Scan::need_more;
                if (quote + 1 < end && quote[1] == '"') {
                    escaped = true;
                    p = quote + 2;
                    continue;
                }
                p = quote + 1;
                break;
            }
            value_begin = field + 1;
            value_end = p - 1;
            if (p < end && !ends_field(*p)) {
                // Text after the closing quote belongs to the field, as Python's csv reads it.
                escaped = true;
            }
            // Finds where text after the closing quote ends. A field escaped only for its doubled
            // quotes already stands at a stop, and p does not move.
            if (escaped) {
                p = field_end(p, end);
                if (!p || (p == end && !at_eof)) return Scan::need_more;
            }
        } else {
            p = field_end(p, end);
            if (!p || (p == end && !at_eof)) return Scan::need_more;
            value_end = p;
        }
        // Stored before the field is added, so the size is this field's own index. The value added
        // below is a placeholder that the scratch text replaces once the record is complete.
        if (escaped) record.escaped.push_back(static_cast<uint32_t>(record.values.size()));
        record.raw_fields.emplace_back(field, p - field);
        record.values.emplace_back(value_begin, value_end - value_begin);

        if (p == end) {   // the file ends without a line break
            record_end = p;
            record.terminator = {};
            next = p;
            break;
        }
        if (dialect_.whitespace && is_blank(*p)) {
            const char* q = p;
            while (q < end && is_blank(*q)) ++q;
            // What follows the blanks decides whether another field begins or the line ends, so
            // that byte must be seen first.
            if (q == end && !at_eof) return Scan::need_more;
            if (q == end || *q == '\r' || *q == '\n') {
                p = q;   // blanks at the end of a line make no field
                if (p == end) {
                    record_end = p;
                    record.terminator = {};
                    next = p;
                    break;
                }
            } else {
                p = q;
                continue;
            }
        } else if (*p == sep) {
            // The next round always adds a field, so "a," gives two, the second empty, even at the
            // end of the file.
            ++p;
            continue;
        }
        record_end = p;
        if (*p == '\n') {
            record.terminator = std::string_view(p, 1);
            next = p + 1;
        } else {
            // Without this wait a CRLF split between two reads would give the terminator "\r", and
            // its line feed would then pass as a blank line.
            if (p + 1 == end && !at_eof) return Scan::need_more;
            const size_t width = p + 1 < end && p[1] == '\n' ? 2 : 1;
            record.terminator = std::string_view(p, width);
            next = p + width;
        }
        break;
    }
    record.raw = std::string_view(begin, record_end - begin);
    if (!record.escaped.empty()) {
        record.scratch.clear();
        // raw.size() is enough because each unescaped field is shorter than its raw form by at
        // least the opening quote.
        record.scratch.reserve(record.raw.size());   // no reallocation below: the views stay valid
        for (uint32_t i : record.escaped) {
            const size_t at = record.scratch.size();
            unescape(record.raw_fields[i], record.scratch);
            record.values[i] = std::string_view(record.scratch.data() + at, record.scratch.size() - at);
        }
    }
    return Scan::record;
}

Reader::Reader(std::string path, const Dialect& dialect)
    : path_(std::move(path)), dialect_(dialect), scanner_(dialect) {}

Reader::~Reader() {
    if (fd_ >= 0) ::close(fd_);
}

int open_source(const std::string& path, Failure& failure) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return failure.os(errno, path), -1;
    struct stat status;
    if (::fstat(fd, &status) != 0) {
        // Recorded before close(), which may change errno.
        failure.os(errno, path);
        ::close(fd);
        return -1;
    }
    // Needed even after a successful open: a directory, for one, can be opened read-only.
    if (!S_ISREG(status.st_mode)) {
        failure.csv(Failure::Reason::not_a_file, path, "not a regular file");
        ::close(fd);
        return -1;
    }
    return fd;
}

bool Reader::open(Failure& failure) {
    fd_ = open_source(path_, failure);
    if (fd_ < 0) return false;
    // If this fails, reading still goes on, with size_ at 0 and the text checked as usual.
    if (::fstat(fd_, &stat_) == 0) {
        size_ = static_cast<uint64_t>(stat_.st_size);
        checked_ = known_valid(stat_, dialect_.encoding);
    }
    buffer_.reset(new char[block_size]);
    capacity_ = block_size;
    if (!refill(failure)) return false;
    // The BOM belongs to the file: a utf-8-sig reader skips it, a utf-8 one reads U+FEFF, as Python.
    if (dialect_.encoding == Encoding::utf8_sig && end_ >= 3 && std::memcmp(buffer_.get(), "\xEF\xBB\xBF", 3) == 0) {
        bom_ = true;
        // Offsets still count the BOM: the first record of such a file starts at byte 3 or later.
        start_ = 3;
    }
    return true;
}

size_t valid_prefix_parallel(Encoding encoding, const char* data, size_t size, bool at_end, bool& cut, size_t threads) {
    cut = false;
    // Pieces that end just after a line feed hold whole characters (no encoding here has that byte
    // inside a character), so they can be checked at once on several threads.
    constexpr size_t piece_size = size_t(1) << 19;
    constexpr size_t max_pieces = 8;
    const size_t cores = std::min(usable_cpus(), std::max<size_t>(threads, 1));
    // A block under 512 KiB gives 0 here, so the loop below makes no cuts and one piece covers it
    // all. 4 MiB with four threads and CPUs gives min(4, 8, 8) = 4 pieces, cut near each MiB.
    const size_t wanted = std::min({cores, size / piece_size, max_pieces});
    size_t bounds[max_pieces + 1] = {0};
    size_t pieces = 0;
    for (size_t k = 1; k < wanted; ++k) {
        // A long line can push a cut past the next planned one; starting from the last bound keeps
        // the pieces in order and apart.
        const size_t from = std::max(bounds[pieces], k * size / wanted);
        const void* lf = std::memchr(data + from, '\n', size - from);
        if (!lf) break;
        bounds[++pieces] = static_cast<const char*>(lf) - data + 1;
    }
    bounds[++pieces] = size;
    size_t valid[max_pieces];
    auto check = [&](size_t k) {
        const size_t length = bounds[k + 1] - bounds[k];
        bool piece_cut;
        valid[k] = text::text_prefix(encoding, data + bounds[k], length, piece_cut);
        // Each call writes only its own slot of `valid`, and only the last piece writes `cut`, so
        // the threads need no lock.
        if (k + 1 == pieces && !at_end) cut = piece_cut;
    };
    run_parts(pieces, check);
    size_t total = 0;
    for (size_t k = 0; k < pieces; ++k) {
        total += valid[k];
        // The prefix ends at the first short piece, whatever later ones hold: 1000 of 1000, 400 of
        // 1000 and 1000 of 1000 valid bytes make 1400.
        if (valid[k] < bounds[k + 1] - bounds[k]) {
            if (k + 1 < pieces) cut = false;   // only the last piece can end inside a character
            return total;
        }
    }
    return total;
}

void Reader::validate() {
    if (checked_) {
        validated_ = end_;
        return;
    }
    if (invalid_ || validated_ == end_) return;
    bool cut;   // a character the next block completes
    // Starts where the last check stopped, so a character split between blocks is checked again
    // from its first byte and no earlier byte is checked twice.
    validated_ += valid_prefix_parallel(dialect_.encoding, buffer_.get() + validated_, end_ - validated_, eof_, cut, threads_);
    // Bytes left over that are not merely a cut character are invalid. The flag then holds until
    // resume_at().
    invalid_ = validated_ < end_ && !cut;
    struct stat after;
    if (eof_ && !invalid_ && ::fstat(fd_, &after) == 0) remember_valid(stat_, after, dialect_.encoding);
}

// Moves or replaces the buffer, so views from an earlier record are dead after this call.
bool Reader::refill(Failure& failure) {
    if (start_ > 0) {
        std::memmove(buffer_.get(), buffer_.get() + start_, end_ - start_);
        // base_offset_ grows by what start_ loses, so done() and reported file offsets do not
        // change.
        base_offset_ += start_;
        end_ -= start_;
        validated_ -= start_;
        start_ = 0;
    }
    // Parsed bytes are already gone, so a full buffer holds a single unfinished record. It must
    // grow before the read: asking for zero bytes would return 0, which is taken below as the end
    // of the file. From 4 MiB, eight doublings reach the 1 GiB limit.
    if (end_ == capacity_) {
        if (capacity_ >= max_record) {
            failure.csv(Failure::Reason::record_too_long, path_, "a record longer than 1 GiB (a quote left open?)",
                        int64_t(records_ + 1), -1, int64_t(base_offset_));
            return false;
        }
        // Only a record longer than the buffer grows it; refill shrinks it again afterwards.
        std::unique_ptr<char[]> bigger(new char[capacity_ * 2]);
        std::memcpy(bigger.get(), buffer_.get(), end_);
        buffer_ = std::move(bigger);
        capacity_ *= 2;
    } else if (capacity_ > block_size && end_ < block_size / 2) {
        // Shrinks only when under 2 MiB is waiting, which leaves at least half the block free for
        // the read.
        std::unique_ptr<char[]> smaller(new char[block_size]);
        std::memcpy(smaller.get(), buffer_.get(), end_);
        buffer_ = std::move(smaller);
        capacity_ = block_size;
    }
    ssize_t n;
    do n = ::read(fd_, buffer_.get() + end_, capacity_ - end_);
    while (n < 0 && errno == EINTR);
    if (n < 0) {
        failure.os(errno, path_);
        return false;
    }
    if (n == 0) eof_ = true;
    end_ += static_cast<size_t>(n);
    validate();
    return true;
}

void Reader::set_aside() {
    // Keeps done() at the next unparsed byte. Bytes read but not parsed are dropped, so reading on
    // needs the seek in resume_at().
    base_offset_ += start_;
    start_ = end_ = validated_ = 0;
    buffer_.reset();
    capacity_ = 0;
}

bool Reader::resume_at(uint64_t offset, uint64_t records, Failure& failure) {
    if (::lseek(fd_, off_t(offset), SEEK_SET) < 0) return failure.os(errno, path_), false;
    if (!buffer_) {
        // Only needed after set_aside(); otherwise the present buffer is reused at its current
        // capacity.
        buffer_.reset(new char[block_size]);
        capacity_ = block_size;
    }
    base_offset_ = offset;
    start_ = end_ = validated_ = 0;
    // Both flags described the old position. No BOM is skipped here, so `offset` must lie past it.
    invalid_ = eof_ = false;
    records_ = records;
    return refill(failure);
}

bool Reader::next(Record& record, Failure& failure) {
    for (;;) {
        const char* const base = buffer_.get();
        // Records that end before an invalid byte are still handed out. With the bad byte at 500,
        // a record ending at 480 is returned, and the error comes only when a record reaches 500.
        const size_t limit = invalid_ ? validated_ : end_;
        const char* next = nullptr;
        // With invalid bytes ahead, the limit is not the file's end. Passing false makes parse
        // answer need_more there, rather than return a truncated record or blame an open quote.
        const Scan scan = scanner_.parse(base + start_, base + limit, eof_ && !invalid_, record, next);
        if (scan == Scan::record) {
            record.number = ++records_;
            // Measured from the record itself, not from start_, because parse may have skipped
            // blank lines first.
            record.offset = base_offset_ + (record.raw.data() - base);
            start_ = next - base;
            return true;
        }
        if (scan == Scan::end_of_data) {
            // Takes in trailing blank lines, so done() counts them as read.
            start_ = next - base;
            return false;
        }
        if (scan == Scan::unclosed_quote) {
            const uint64_t at = base_offset_ + (next - base);
            failure.csv(Failure::Reason::unclosed_quote, path_, "a quote not closed by the end of the file",
                        int64_t(records_ + 1), -1, int64_t(at));
            return false;
        }
        // Must precede the general invalid_ case, which would report the NUL as a wrong encoding.
        // While invalid_ is set, validated_ is below end_, so the index is in range.
        if (invalid_ && buffer_[validated_] == '\0') {
            const uint64_t at = base_offset_ + validated_;
            failure.csv(Failure::Reason::nul_byte, path_, "a NUL byte at byte " + std::to_string(at) + ": not a text file",
                        int64_t(records_ + 1), -1, int64_t(at));
            return false;
        }
        if (invalid_) {
            // The record reaches bytes that are not text in this encoding.
            const uint64_t at = base_offset_ + validated_;
            // Where the file starts with a BOM, or is UTF-8 everywhere else, the advice differs.
            const Failure::Reason why = bom_        ? Failure::Reason::invalid_text_after_bom
                                        : detected_ ? Failure::Reason::damaged_utf8
                                                    : Failure::Reason::invalid_text;
            const std::string encoding = text::encoding_name(dialect_.encoding);
            failure.csv(why, path_, "bytes at " + std::to_string(at) + " that are not " + encoding + " text",
                        int64_t(records_ + 1), int64_t(field_at(validated_)), int64_t(at));
            failure.encoding = encoding;
            return false;
        }
        // At the end of the file this sets eof_, and the next round can then accept a last line
        // without a line break.
        if (!refill(failure)) return false;
    }
}

// The 1-based field of the unparsed record that the byte at `offset` of the buffer falls in.
size_t Reader::field_at(size_t offset) const {
    Record record;
    const char* next = nullptr;
    const char* const base = buffer_.get();
    // Parses the bytes before the fault as if the file ended there. With the fault after a,b this
    // gives a record of two fields, so 2. After a,"b the quote is open and only one field is
    // complete, so the line below adds one and also gives 2.
    const Scan scan = scanner_.parse(base + start_, base + offset, true, record, next);
    if (scan == Scan::record) return std::max<size_t>(record.size(), 1);
    return record.size() + 1;   // in a field not yet closed, or at a record's start
}

}  // namespace core::csv
