// The zip container of a workbook: its central directory, and one part inflated as a stream.
#pragma once
#include <zlib.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace core::xlsx {

struct ZipEntry {
    std::string name;
    uint64_t compressed = 0, size = 0, header_offset = 0;
    uint16_t method = 0, flags = 0;
};

class ZipArchive {
public:
    explicit ZipArchive(const std::string& path);  // throws Failure
    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    // The entry of that name (zip names are compared case-insensitively, as Excel does), or null.
    const ZipEntry* find(std::string_view name) const;
    // Reads `length` bytes at `offset`; fewer only at the end of the file.
    size_t read_at(uint64_t offset, char* into, size_t length) const;
    uint64_t file_size() const { return size_; }

private:
    void read_directory();
    int fd_ = -1;
    uint64_t size_ = 0;
    std::vector<ZipEntry> entries_;
};

// A place in a deflated part where inflating can begin again (as zlib's examples/zran.c keeps):
// a deflate block's start, `bits` into the stored byte before `in`, with the last 32 KiB inflated.
struct AccessPoint {
    uint64_t in = 0, out = 0;  // stored bytes read and part bytes inflated before it
    int bits = 0;
    std::string window;
};

// Bytes of a part, read in order from `start()` on.
class PartBytes {
public:
    virtual ~PartBytes() = default;
    // Up to `length` bytes; 0 at the end.
    virtual size_t read(char* into, size_t length) = 0;
    // The offset in the part of the first byte read.
    uint64_t start() const { return start_; }

protected:
    uint64_t start_ = 0;
};

// A stretch of a part already inflated, held by someone else.
class HeldBytes final : public PartBytes {
public:
    HeldBytes(std::string_view bytes, uint64_t offset) : bytes_(bytes) { start_ = offset; }
    size_t read(char* into, size_t length) override;

private:
    std::string_view bytes_;
};

// Part bytes handed out by every PartStream since the process started (a count for tests: how
// many times a sheet was inflated).
uint64_t part_bytes_read();

// One part's bytes, inflated block by block: memory is a few buffers whatever the part's size.
// A large deflated part (a sheet) is inflated on a thread of its own, a few blocks ahead of the
// reader, so that inflating and tokenising overlap.
class PartStream final : public PartBytes {
public:
    enum Inflating { ahead, in_line };
    // `point_span`: an access point is kept about every so many bytes inflated (0: none), at most
    // `max_points` of them (the span doubles when more would be). `from`: inflating begins at that
    // point, in line. `in_line`: a large part too is inflated as it is read, on the reader's thread.
    PartStream(const ZipArchive& archive, const ZipEntry& entry, uint64_t point_span = 0,
               const AccessPoint* from = nullptr, Inflating inflating = ahead);  // throws Failure
    ~PartStream();
    PartStream(const PartStream&) = delete;
    PartStream& operator=(const PartStream&) = delete;

    // Up to `length` bytes of the part; 0 at its end. Throws Failure when the data is damaged
    // (after the bytes before the damage have been read, as inflating in line would).
    size_t read(char* into, size_t length) override;
    // The share of the part's stored bytes read so far (0 to 1).
    double fraction() const { return entry_.compressed ? double(consumed_.load()) / double(entry_.compressed) : 1.0; }
    // The access points kept, once the part has been read to its end (its thread is done then).
    std::vector<AccessPoint> take_points() { return std::move(points_); }
    static constexpr size_t max_points = 128;

private:
    size_t read_part(char* into, size_t length);
    size_t inflate_into(char* into, size_t length);  // the part's next bytes, in line
    void inflate_ahead();                            // the thread's work
    void keep_point();                               // at a block's end: a point, if it is time
    const ZipArchive& archive_;
    const ZipEntry& entry_;
    uint64_t data_offset_ = 0;
    uint64_t point_span_ = 0;
    std::vector<AccessPoint> points_;
    // Written where the part is inflated (the thread, for a large part), read by fraction().
    std::atomic<uint64_t> consumed_{0};
    z_stream inflater_{};
    bool inflating_ = false, ended_ = false;
    std::vector<char> input_;

    // The blocks inflated ahead: a ring of which `filled_` from `next_read_` on are ready; the
    // reader takes bytes from the first at `read_at_`, and gives it back once it is read.
    struct Block {
        std::vector<char> bytes;
        size_t size = 0;
    };
    std::vector<Block> blocks_;
    size_t filled_ = 0, next_read_ = 0, read_at_ = 0;
    bool ahead_ended_ = false, stopping_ = false;
    std::exception_ptr failed_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::thread ahead_;
};

}  // namespace core::xlsx
