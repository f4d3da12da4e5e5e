/*
 * Turns cells into a sheet's row XML and packs named parts into a zip on a file descriptor.
 * RowsXml appends to one string: begin_row checks and numbers a row, text and value add its cells,
 * end_row closes it. ZipWriter gathers written bytes in pending_ and swaps full batches over to
 * its thread, which checksums and deflates them into output_; end() completes the stream on the
 * caller's own thread. Caller-side code may touch output_, entries_ and the deflater only after
 * wait_idle, which also rethrows what the thread threw. The offsets and sizes noted on the way
 * become the directory in finish().
 */
#include "xlsx/writer.hpp"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <new>
#include <system_error>

namespace core::xlsx {
namespace {

// zlib-ng's level 2: faster than zlib's level 1 and smaller; its level 1 writes sheets about 23 %
// larger (benchmarks/xlsx.md).
constexpr int compress_level = 2;
// Upper bound of output_: deflate_into fills it exactly this far, so output_ must not be longer
// when that is called.
constexpr size_t output_buffer = 1 << 18;
constexpr size_t handed_over = 1 << 20;  // what the caller gathers before the thread compresses it
// In a 32-bit zip field this value says that the real figure stands in a ZIP64 field, so a figure
// equal to it needs ZIP64 too.
constexpr uint32_t all_ones = 0xFFFFFFFFu;
// Every part carries zip's earliest time (1980-01-01 00:00), so that the same rows always give
// the same bytes; read and write for its owner, as made on Unix.
constexpr uint16_t dos_time = 0, dos_date = (1 << 5) | 1;
// The upper half of an entry's external attributes holds the Unix mode.
constexpr uint32_t owner_only = 0600u << 16;
// Flag bit 3: CRC and sizes come after the data, being unknown when the header is written.
constexpr uint16_t with_descriptor = 0x0008;

// Zip fields are little-endian whatever the machine: 0x0403 goes out as 03 04. The wider writers
// build on this, low half first.
void le16(std::string& out, uint16_t value) {
    out.push_back(char(value & 0xFF));
    out.push_back(char(value >> 8));
}
void le32(std::string& out, uint32_t value) {
    le16(out, uint16_t(value & 0xFFFF));
    le16(out, uint16_t(value >> 16));
}
void le64(std::string& out, uint64_t value) {
    le32(out, uint32_t(value & all_ones));
    le32(out, uint32_t(value >> 32));
}
// Whoever writes a clamped figure must also write the full one in a ZIP64 field or record.
uint32_t narrow(uint64_t value) { return value >= all_ones ? all_ones : uint32_t(value); }

[[noreturn]] void os_failure(int error) { throw std::system_error(error, std::generic_category()); }

}  // namespace

// Owns fd from the start: if zlib or the thread cannot start, it is closed here, since no
// destructor runs for an object whose constructor threw.
ZipWriter::ZipWriter(int fd) : fd_(fd) {
    // Negative window bits give raw deflate, without zlib's own header and trailer, as a zip entry
    // requires.
    if (deflateInit2(&deflater_, compress_level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        ::close(fd_);
        fd_ = -1;
        throw std::bad_alloc();
    }
    deflater_ready_ = true;
    output_.reserve(output_buffer);
    try {
        worker_ = std::thread([this] { work(); });
    } catch (...) {
        deflateEnd(&deflater_);
        ::close(fd_);
        throw;
    }
}

// abandon() waits for the batch in hand, so the thread is idle when told to stop. It must be
// joined before the deflater it uses is freed.
ZipWriter::~ZipWriter() {
    abandon();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    worker_.join();
    if (deflater_ready_) deflateEnd(&deflater_);
}

void ZipWriter::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return has_work_ || stopping_; });
        // Work is tested before stopping, so a batch already handed over is still compressed.
        if (!has_work_) return;
        // Unlocked so that the caller can gather the next batch meanwhile. has_work_ stays true
        // until the end, which is what keeps the caller away from the deflater and output_.
        lock.unlock();
        std::exception_ptr failure;
        try {
            compress(working_);
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        // An exception leaving the thread would end the process, so the first one is kept for
        // wait_idle to throw on the caller's side.
        if (failure && !failed_) failed_ = failure;
        has_work_ = false;
        changed_.notify_all();
    }
}

// failed_ is not cleared, so after a failed batch each later call throws the same error and no
// further batch is handed over.
void ZipWriter::wait_idle() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !has_work_; });
    if (failed_) std::rethrow_exception(failed_);
}

void ZipWriter::hand_over() {
    wait_idle();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        working_.swap(pending_);
        has_work_ = true;
    }
    changed_.notify_all();
    // The swap left the previous batch's bytes here. They must go, or they would be compressed
    // twice; the capacity remains for reuse.
    pending_.clear();
}

// Waits by itself instead of through wait_idle, because that may throw and the destructor calls
// this. With fd_ at -1 a second call closes nothing and later writing calls fail with EBADF.
void ZipWriter::abandon() {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return !has_work_; });
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    std::string().swap(output_);
    std::string().swap(pending_);
    std::string().swap(working_);
}

// A write may take fewer bytes than offered, so each round goes on where the last one stopped; one
// interrupted by a signal is repeated.
void ZipWriter::flush_output() {
    const char* at = output_.data();
    size_t left = output_.size();
    while (left) {
        const ssize_t n = ::write(fd_, at, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            os_failure(errno);
        }
        at += n;
        left -= size_t(n);
    }
    output_.clear();
}

// Flushes first when the data would not fit, so output_ stays within its bound as long as one
// piece is no larger than the bound itself.
void ZipWriter::put(const void* data, size_t size) {
    if (output_.size() + size > output_buffer) flush_output();
    output_.append(static_cast<const char*>(data), size);
    written_ += size;
}

void ZipWriter::begin(std::string name) {
    if (fd_ < 0) os_failure(EBADF);
    // The thread writes to output_ and holds a reference into entries_, which push_back may move,
    // so it must be idle here.
    wait_idle();
    Entry entry;
    entry.name = std::move(name);
    // Taken before the header goes out, since the directory must point at the header's first byte.
    entry.offset = written_;
    std::string header;
    le32(header, 0x04034b50u);
    le16(header, 20);  // version needed: deflate
    le16(header, with_descriptor);
    le16(header, Z_DEFLATED);
    le16(header, dos_time);
    le16(header, dos_date);
    le32(header, 0);  // CRC and sizes follow the data
    le32(header, 0);
    le32(header, 0);
    le16(header, uint16_t(entry.name.size()));
    le16(header, 0);
    header += entry.name;
    put(header.data(), header.size());
    entries_.push_back(std::move(entry));
    // Each part is a deflate stream of its own; nothing of the previous one may carry over.
    deflateReset(&deflater_);
    in_part_ = true;
}

// Runs deflate until the input is used up (Z_NO_FLUSH) or the stream is closed (Z_FINISH),
// flushing output_ whenever it is full. It uses entries_.back(), so a part must have begun.
void ZipWriter::deflate_into(int flush) {
    for (;;) {
        if (output_.size() == output_buffer) flush_output();
        const size_t before = output_.size();
        // Grown to expose the free space to zlib, then cut back to what was produced: with 1000
        // bytes waiting, zlib is offered 261144, and if it makes 200 the string ends at 1200.
        output_.resize(output_buffer);
        deflater_.next_out = reinterpret_cast<Bytef*>(output_.data() + before);
        deflater_.avail_out = uInt(output_buffer - before);
        const int status = deflate(&deflater_, flush);
        const size_t produced = output_buffer - before - deflater_.avail_out;
        output_.resize(before + produced);
        written_ += produced;
        entries_.back().compressed += produced;
        if (status == Z_STREAM_END) return;
        // Z_BUF_ERROR only means that no progress was possible in this call, for instance when the
        // last one used up the input just as the output filled.
        if (status != Z_OK && status != Z_BUF_ERROR) throw std::bad_alloc();
        if (flush == Z_NO_FLUSH && deflater_.avail_in == 0) return;
    }
}

void ZipWriter::write(std::string_view data) {
    if (fd_ < 0) os_failure(EBADF);
    pending_.append(data);
    // Tested after appending, so a batch is at least this long but has no upper limit: one write
    // of 5 MiB is one batch.
    if (pending_.size() >= handed_over) hand_over();
}

// Runs on the thread. The CRC and size are of the bytes before compression; the compressed size is
// counted in deflate_into.
void ZipWriter::compress(std::string_view data) {
    Entry& entry = entries_.back();
    while (!data.empty()) {
        // zlib counts its input in an unsigned int, so a longer batch is fed in pieces of at most
        // 1 GiB.
        const size_t piece = std::min<size_t>(data.size(), 1u << 30);
        entry.crc = uint32_t(crc32(entry.crc, reinterpret_cast<const Bytef*>(data.data()), uInt(piece)));
        entry.size += piece;
        deflater_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        deflater_.avail_in = uInt(piece);
        deflate_into(Z_NO_FLUSH);
        data.remove_prefix(piece);
    }
}

void ZipWriter::end() {
    if (fd_ < 0) os_failure(EBADF);
    // The last batch is usually below the threshold and still waits here; closing the stream
    // before it is compressed would lose it.
    if (!pending_.empty()) hand_over();
    wait_idle();
    deflater_.next_in = nullptr;
    deflater_.avail_in = 0;
    deflate_into(Z_FINISH);
    in_part_ = false;
    const Entry& entry = entries_.back();
    std::string descriptor;
    le32(descriptor, 0x08074b50u);
    le32(descriptor, entry.crc);
    // Both sizes widen together when either needs it, making the descriptor 24 bytes instead of
    // 16.
    if (entry.compressed >= all_ones || entry.size >= all_ones) {
        le64(descriptor, entry.compressed);
        le64(descriptor, entry.size);
    } else {
        le32(descriptor, uint32_t(entry.compressed));
        le32(descriptor, uint32_t(entry.size));
    }
    put(descriptor.data(), descriptor.size());
}

void ZipWriter::finish() {
    if (fd_ < 0) os_failure(EBADF);
    wait_idle();
    const uint64_t directory_offset = written_;
    std::string record;
    for (const Entry& entry : entries_) {
        record.clear();
        std::string extra;
        // ZIP64 requires this order, and just the figures whose 32-bit field is all ones; a reader
        // matches them by position.
        if (entry.size >= all_ones) le64(extra, entry.size);
        if (entry.compressed >= all_ones) le64(extra, entry.compressed);
        if (entry.offset >= all_ones) le64(extra, entry.offset);
        if (!extra.empty()) {
            std::string field;
            le16(field, 0x0001);
            le16(field, uint16_t(extra.size()));
            extra = field + extra;
        }
        // 45 is the zip version that brought ZIP64, 20 the one for deflate.
        const uint16_t needed = extra.empty() ? 20 : 45;
        le32(record, 0x02014b50u);
        le16(record, uint16_t(3 << 8 | needed));  // made on Unix
        le16(record, needed);
        le16(record, with_descriptor);
        le16(record, Z_DEFLATED);
        le16(record, dos_time);
        le16(record, dos_date);
        le32(record, entry.crc);
        le32(record, narrow(entry.compressed));
        le32(record, narrow(entry.size));
        le16(record, uint16_t(entry.name.size()));
        le16(record, uint16_t(extra.size()));
        le16(record, 0);  // comment
        le16(record, 0);  // disk
        le16(record, 0);  // internal attributes
        le32(record, owner_only);
        le32(record, narrow(entry.offset));
        record += entry.name;
        record += extra;
        put(record.data(), record.size());
    }
    const uint64_t directory_size = written_ - directory_offset;
    const uint64_t count = entries_.size();
    record.clear();
    // The old end record has 16 bits for the count and 32 for size and offset. If one is too
    // small, a ZIP64 end record and its locator go in front of it.
    if (count >= 0xFFFF || directory_offset >= all_ones || directory_size >= all_ones) {
        const uint64_t zip64_end = written_;
        le32(record, 0x06064b50u);
        // Length of the record after this field: 2 + 2 + 4 + 4 + 4 * 8 = 44.
        le64(record, 44);
        le16(record, 45);
        le16(record, 45);
        le32(record, 0);
        le32(record, 0);
        le64(record, count);
        le64(record, count);
        le64(record, directory_size);
        le64(record, directory_offset);
        le32(record, 0x07064b50u);
        le32(record, 0);
        le64(record, zip64_end);
        le32(record, 1);
    }
    le32(record, 0x06054b50u);
    le16(record, 0);
    le16(record, 0);
    le16(record, uint16_t(count >= 0xFFFF ? 0xFFFF : count));
    le16(record, uint16_t(count >= 0xFFFF ? 0xFFFF : count));
    le32(record, narrow(directory_size));
    le32(record, narrow(directory_offset));
    le16(record, 0);
    put(record.data(), record.size());
    flush_output();
    const int fd = fd_;
    // Given up before closing, so that the destructor does not close the same number again even
    // when close fails.
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) os_failure(errno);
}

// ------------------------------------------------------------------------------------------------

namespace {

// Letters have no zero digit, hence the minus one at each step, and come out last first. Column 26
// starts at index 27: A, then index 1: A, so AA. Column 16383 gives XFD, within the four letters.
void append_column(std::string& out, size_t column) {  // 0-based: 0 is A
    char letters[4];
    size_t n = 0;
    for (size_t index = column + 1; index; index = (index - 1) / 26) letters[n++] = char('A' + (index - 1) % 26);
    while (n) out.push_back(letters[--n]);
}

// What a text's bytes need: 1 markup or a character XML cannot hold, 2 the start of an escape
// look-alike ("_x"), 3 the lead byte of U+FFFE or U+FFFF; 0 for the rest.
struct ByteClasses {
    // Carriage return stays in class 1: an XML parser would turn a literal one into a line feed,
    // so it is written as _x000D_.
    unsigned char of[256] = {};
    constexpr ByteClasses() {
        for (int c = 0; c < 0x20; ++c) of[c] = 1;
        of[int('\t')] = of[int('\n')] = 0;
        of[int('&')] = of[int('<')] = of[int('>')] = 1;
        of[int('_')] = 2;
        of[0xEF] = 3;
    }
};
constexpr ByteClasses byte_classes;

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Callers have already seen the underscore at `at`; all seven characters must lie within the text.
bool escape_lookalike(std::string_view text, size_t at) {  // "_xHHHH_" at `at`
    return at + 7 <= text.size() && text[at + 1] == 'x' && is_hex(text[at + 2]) && is_hex(text[at + 3]) &&
           is_hex(text[at + 4]) && is_hex(text[at + 5]) && text[at + 6] == '_';
}

// Four digits, so codes up to 0xFFFF: 0x1F becomes _x001F_.
void append_escape(std::string& out, unsigned code) {
    static const char digits[] = "0123456789ABCDEF";
    out += "_x";
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(digits[(code >> shift) & 0xF]);
    out.push_back('_');
}

// Counts the bytes that are not continuation bytes: a two-byte letter such as C3 A9 counts once.
size_t code_points(std::string_view utf8) {
    size_t count = 0;
    for (char c : utf8) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

bool digits(std::string_view text, size_t from, size_t count) {
    if (from + count > text.size()) return false;
    for (size_t i = from; i < from + count; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

// Expects that digits() has accepted the same range; it checks neither bounds nor characters.
int number_at(std::string_view text, size_t from, size_t count) {
    int value = 0;
    for (size_t i = from; i < from + count; ++i) value = value * 10 + (text[i] - '0');
    return value;
}

// Days from 1899-12-30 (Excel's serial 0) to a day of the proleptic Gregorian calendar.
int64_t serial_days(int year, int month, int day) {
    // Years are counted from March, which puts the leap day at the end of the year and out of the
    // month formula's way.
    year -= month <= 2;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t of_era = year - era * 400;
    const int64_t of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t of_cycle = of_era * 365 + of_era / 4 - of_era / 100 + of_year;
    // For 1900-03-01: era 4, 300 years into it, day 0 of the year, so 584388 + 109572 - 719468 +
    // 25569 = 61.
    return era * 146097 + of_cycle - 719468 + 25569;  // 25569: 1970-01-01's serial
}

bool real_date(int year, int month, int day) {
    static const int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1 || month < 1 || month > 12 || day < 1) return false;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return day <= lengths[month - 1] + (month == 2 && leap);
}

void append_double(std::string& out, double value) {
    char buffer[32];
    // The shortest digits that read back as the same double, independent of the locale.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

}  // namespace

void RowsXml::begin_row(size_t width) {
    ++row_;
    // Both limits are tested before anything is appended, so a refused row leaves no half-open tag
    // in xml_.
    if (row_ > max_rows_) throw RowFault{RowFault::Kind::rows, row_, 0, row_};
    if (width > max_columns) throw RowFault{RowFault::Kind::columns, row_, 0, width};
    row_digits_size_ = size_t(std::to_chars(row_digits_, row_digits_ + sizeof row_digits_, row_).ptr - row_digits_);
    xml_ += "<row r=\"";
    xml_.append(row_digits_, row_digits_size_);
    xml_ += "\">";
}

void RowsXml::end_row(bool last_empty, size_t width) {
    if (last_empty) {
        // Needs a width of at least 1 when last_empty is set.
        reference(width - 1);
        xml_ += " t=\"inlineStr\"><is><t></t></is></c>";
    }
    xml_ += "</row>";
}

// Leaves the tag open so that the caller can add attributes. The row's digits were made once in
// begin_row.
void RowsXml::reference(size_t column) {
    xml_ += "<c r=\"";
    append_column(xml_, column);
    xml_.append(row_digits_, row_digits_size_);
    xml_.push_back('"');
}

void RowsXml::text(size_t column, std::string_view utf8) {
    // auto_cell appends nothing when it returns false, so the text cell can follow directly.
    if (auto_types_ && row_ > 1 && auto_cell(column, utf8)) return;
    text_cell(column, utf8);
}

// Both strings are copied without escaping, and attributes must bring its own leading space.
void RowsXml::value(size_t column, std::string_view attributes, std::string_view number) {
    reference(column);
    xml_ += attributes;
    xml_ += "><v>";
    xml_ += number;
    xml_ += "</v></c>";
}

void RowsXml::text_cell(size_t column, std::string_view text) {
    // Characters never outnumber bytes, so the count is needed only for texts with more bytes than
    // the limit.
    if (text.size() > max_cell_chars) {
        const size_t chars = code_points(text);
        if (chars > max_cell_chars) throw RowFault{RowFault::Kind::cell_chars, row_, column + 1, chars};
    }
    reference(column);
    const auto at_end = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
    // Without xml:space, readers may drop white space at the ends of the text.
    xml_ += at_end(text.front()) || at_end(text.back()) ? " t=\"inlineStr\"><is><t xml:space=\"preserve\">"
                                                        : " t=\"inlineStr\"><is><t>";
    size_t plain = 0;  // start of the bytes not yet copied
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        const unsigned char kind = byte_classes.of[byte];
        if (!kind) continue;
        if (kind == 2 && !escape_lookalike(text, i)) continue;
        if (kind == 3 && !(i + 2 < text.size() && text[i + 1] == '\xBF' && (text[i + 2] == '\xBE' || text[i + 2] == '\xBF')))
            continue;
        // Copies the untouched stretch up to this byte: for "a&b" that is "a", then the entity,
        // and "b" follows after the loop.
        xml_.append(text.data() + plain, i - plain);
        plain = i + 1;
        if (byte == '&') xml_ += "&amp;";
        else if (byte == '<') xml_ += "&lt;";
        else if (byte == '>') xml_ += "&gt;";
        else if (kind == 2) append_escape(xml_, byte);  // the "_" of a literal "_xHHHH_"
        else if (kind == 3) {
            append_escape(xml_, text[i + 2] == '\xBE' ? 0xFFFE : 0xFFFF);
            plain = i + 3;
            i += 2;
        } else
            append_escape(xml_, byte);
    }
    xml_.append(text.data() + plain, text.size() - plain);
    xml_ += "</t></is></c>";
}

// A plain decimal number (no leading zero, which marks an ID; at most 15 significant digits, all
// Excel keeps), an ISO date, date and time, or time, written as a value; false for other text.
bool RowsXml::auto_cell(size_t column, std::string_view text) {
    const size_t n = text.size();
    size_t i = text[0] == '-' ? 1 : 0;
    const size_t whole_start = i;
    while (i < n && text[i] >= '0' && text[i] <= '9') ++i;
    const size_t whole = i - whole_start;
    // A single zero may lead, as in 0.5, but 007 stays text.
    if (whole && whole <= 15 && (whole == 1 || text[whole_start] != '0')) {
        bool number = i == n;
        if (!number && text[i] == '.') {
            size_t j = i + 1;
            while (j < n && text[j] >= '0' && text[j] <= '9') ++j;
            // At least one digit must follow the point, so "1." is no number.
            number = j == n && j > i + 1;
        }
        if (number) {
            // 0.00120 keeps 12, two digits; 123456789012.3456 has sixteen and stays text, as a
            // double would not keep them all in Excel.
            size_t first = whole_start, last = n;  // the significant digits: zeros stripped at both ends
            while (first < n && (text[first] == '0' || text[first] == '.')) ++first;
            while (last > first && (text[last - 1] == '0' || text[last - 1] == '.')) --last;
            size_t significant = 0;
            for (size_t k = first; k < last; ++k) significant += text[k] != '.';
            if (significant > 15) return false;
            value(column, {}, text);
            return true;
        }
    }
    int style;
    double serial;
    if (n == 8 && digits(text, 0, 2) && text[2] == ':' && digits(text, 3, 2) && text[5] == ':' && digits(text, 6, 2)) {
        const int hour = number_at(text, 0, 2), minute = number_at(text, 3, 2), second = number_at(text, 6, 2);
        if (hour > 23 || minute > 59 || second > 59) return false;
        style = time;
        // The time as a fraction of a day: 12:00:00 gives 43200 / 86400 = 0.5.
        serial = double(hour * 3600 + minute * 60 + second) / 86400;
    } else if ((n == 10 || n == 19) && digits(text, 0, 4) && text[4] == '-' && digits(text, 5, 2) && text[7] == '-' &&
               digits(text, 8, 2)) {
        const int year = number_at(text, 0, 4), month = number_at(text, 5, 2), day = number_at(text, 8, 2);
        if (!real_date(year, month, day)) return false;
        int seconds = 0;
        if (n == 19) {
            if (!(text[10] == ' ' && digits(text, 11, 2) && text[13] == ':' && digits(text, 14, 2) && text[16] == ':' &&
                  digits(text, 17, 2)))
                return false;
            const int hour = number_at(text, 11, 2), minute = number_at(text, 14, 2), second = number_at(text, 17, 2);
            if (hour > 23 || minute > 59 || second > 59) return false;
            seconds = hour * 3600 + minute * 60 + second;
        }
        const int64_t days = serial_days(year, month, day);
        if (days < 61) return false;  // before 1900-03-01 Excel's serials are off by its 1900 leap day
        style = n == 10 ? date : date_time;
        // 2024-01-15 06:00:00 gives 45306 + 21600 / 86400 = 45306.25.
        serial = double(days) + double(seconds) / 86400;
    } else {
        return false;
    }
    reference(column);
    xml_ += " s=\"";
    // One character is enough because the styles chosen here are 1 to 3.
    xml_.push_back(char('0' + style));
    xml_ += "\"><v>";
    append_double(xml_, serial);
    xml_ += "</v></c>";
    return true;
}

}  // namespace core::xlsx
