// Buffered output files and the CSV form of a field.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "csv/dialect.hpp"
#include "failure.hpp"

namespace core::csv {

// One output file written through a large buffer. It can be closed and reopened for appending,
// so that a run with many outputs holds few descriptors; its buffer fills while it is closed.
class OutFile {
public:
    explicit OutFile(std::string path, size_t buffer_size) : path_(std::move(path)), buffer_size_(buffer_size) {}
    ~OutFile();
    OutFile(const OutFile&) = delete;
    OutFile& operator=(const OutFile&) = delete;

    bool is_open() const { return fd_ >= 0; }
    // Creates (truncating) the first time, appends after that. Never through a link, and only
    // to the file first opened: another user who replaces its name meanwhile (in a shared
    // folder) fails it with ESTALE instead of having the rows written where the name now leads.
    bool open(Failure& failure);
    bool write(std::string_view bytes, Failure& failure) {
        if (buffer_.size() + bytes.size() > buffer_size_ && !flush(failure)) return false;
        if (bytes.size() >= buffer_size_) return write_through(bytes, failure);
        keep(bytes);
        return true;
    }
    // Whether write() of `size` bytes needs the file open; otherwise keep() may take them.
    bool spills(size_t size) const { return buffer_.size() + size > buffer_size_; }
    void keep(std::string_view bytes) {
        if (buffer_.size() + bytes.size() > buffer_.capacity()) grow(buffer_.size() + bytes.size());
        buffer_.append(bytes);
    }
    size_t buffered() const { return buffer_.size(); }
    size_t memory() const { return buffer_.capacity(); }
    bool flush(Failure& failure);
    // Flushes and frees the buffer's memory.
    bool drain(Failure& failure);
    // Drains and closes; a later open() appends.
    bool close(Failure& failure);
    // Closes without writing what is buffered (the run failed).
    void abandon();
    const std::string& path() const { return path_; }

private:
    bool write_through(std::string_view bytes, Failure& failure);
    void grow(size_t size);

    std::string path_;
    size_t buffer_size_;
    std::string buffer_;
    int fd_ = -1;
    bool created_ = false;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

// True when the field must be quoted to read back as the same text with this separator.
bool needs_quotes(std::string_view text, char separator);
// Appends the field, quoted only where needed.
void append_field(std::string& out, std::string_view text, char separator);

// True when every byte is ASCII (all offered encodings agree on those bytes).
bool is_ascii(std::string_view text);

}  // namespace core::csv
