// Writing a workbook as a stream: a zip written part by part (deflated through zlib, sizes in
// data descriptors, ZIP64 where a part or the file outgrows 4 GiB), and the XML of a sheet's rows
// built from their cells as they come, so that memory is the same whatever the sheet's size.
#pragma once
#include <zlib.h>

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <string_view>
#include <vector>

namespace core::xlsx {

// Deflating runs on a thread of its own, a batch behind the caller, so that building the next
// rows' XML and compressing the last ones overlap (each takes about half of a sheet's time).
class ZipWriter {
public:
    explicit ZipWriter(int fd);  // takes the descriptor: closed by finish(), abandon() or destruction
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // One part after the other: begin(name), write() its bytes, end(). Throws std::system_error.
    void begin(std::string name);
    void write(std::string_view data);
    void end();
    // Writes the central directory and closes the file.
    void finish();
    // Closes the file as it is, without a directory, so that nothing takes it for a workbook.
    void abandon();

private:
    struct Entry {
        std::string name;
        uint64_t offset = 0, compressed = 0, size = 0;
        uint32_t crc = 0;
    };
    void deflate_into(int flush);
    void compress(std::string_view data);
    void put(const void* data, size_t size);
    void flush_output();
    void work();
    void hand_over();
    void wait_idle();

    int fd_;
    uint64_t written_ = 0;  // bytes in the file so far, the buffer's included
    std::vector<Entry> entries_;
    bool in_part_ = false;
    z_stream deflater_{};
    bool deflater_ready_ = false;
    std::string output_;
    // The caller fills pending_; the thread compresses working_ while has_work_. Between the
    // parts only the caller touches the rest, once the thread is idle.
    std::string pending_, working_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool has_work_ = false, stopping_ = false;
    std::exception_ptr failed_;
    std::thread worker_;
};

// What a row cannot be in a sheet: past its last row, wider than its columns, a cell longer than
// a cell holds. `row` and `column` are 1-based (0 where they do not apply), `count` the figure found.
struct RowFault {
    enum class Kind { rows, columns, cell_chars } kind;
    uint64_t row = 0, column = 0, count = 0;
};

inline constexpr uint64_t max_columns = 16384;
inline constexpr uint64_t max_cell_chars = 32767;

// The XML of one sheet's rows, numbered from 1 (the header, always text). With auto types the
// cells of later rows that read as plain decimal numbers, ISO dates or times are written as
// values in the styles below; all else is an inline string. Throws RowFault.
class RowsXml {
public:
    // The cellXfs of the workbook's styles that these cells refer to.
    enum Style { date = 1, date_time = 2, time = 3, duration = 4 };

    RowsXml(bool auto_types, uint64_t max_rows) : auto_types_(auto_types), max_rows_(max_rows) {}

    void begin_row(size_t width);
    void text(size_t column, std::string_view utf8);  // a cell that is not empty
    // A value already in the form of a cell's value: `attributes` such as ` t="b"` or ` s="2"`.
    void value(size_t column, std::string_view attributes, std::string_view number);
    // `last_empty`: the row's last cell is empty, and is written as an empty text all the same
    // (readers end a row at its last cell, and the columns would be lost otherwise).
    void end_row(bool last_empty, size_t width);

    uint64_t rows() const { return row_; }
    std::string& xml() { return xml_; }

private:
    void reference(size_t column);
    void text_cell(size_t column, std::string_view utf8);
    bool auto_cell(size_t column, std::string_view text);

    bool auto_types_;
    uint64_t max_rows_;
    uint64_t row_ = 0;
    char row_digits_[24];
    size_t row_digits_size_ = 0;
    std::string xml_;
};

}  // namespace core::xlsx
