/*
 * Turns a workbook's zip file into a list of entries, then serves one entry's bytes in order as a
 * reader asks for them. Opening the archive reads the whole central directory, so lookups
 * afterwards need no file access. A part stream checks the entry's local header, then copies
 * stored bytes or inflates deflated ones through a single routine that runs either on the reader's
 * thread or on a second thread filling a ring of blocks. The mutex guards the ring's count and its
 * end, stop and failure state, while block contents are touched outside it. A stream keeps
 * references to its archive and entry, so both must outlive it.
 */
#include "xlsx/zip.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "read_at.hpp"
#include "xlsx/failure.hpp"

namespace core::xlsx {
namespace {

// Also the threshold for the second thread: a part whose deflated bytes fit in one such read is
// inflated in line.
constexpr size_t input_block = 256 * 1024;
// A part larger than one read of the file is inflated ahead, this many blocks of this size.
constexpr size_t ahead_blocks = 4, ahead_block = 1 << 20;

// Zip fields are little-endian and may lie at any address, so they are built byte by byte: 50 4B
// 03 04 reads as 0x04034B50. The upper half is widened before the shift, so it cannot overflow a
// signed int.
uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t le32(const unsigned char* p) { return le16(p) | static_cast<uint32_t>(le16(p + 2)) << 16; }
uint64_t le64(const unsigned char* p) { return le32(p) | static_cast<uint64_t>(le32(p + 4)) << 32; }

// Folds only ASCII letters; other bytes must match exactly. Sizes are compared first because
// std::equal would otherwise run past a shorter `b`.
bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return (x >= 'A' && x <= 'Z' ? x + 32 : x) == (y >= 'A' && y <= 'Z' ? y + 32 : y);
           });
}

}  // namespace

ZipArchive::ZipArchive(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), path);
    struct stat info;
    if (::fstat(fd_, &info) != 0) {
        // Saved first, because close may overwrite errno.
        const int error = errno;
        ::close(fd_);
        throw std::system_error(error, std::generic_category(), path);
    }
    size_ = static_cast<uint64_t>(info.st_size);
    // A constructor that throws gets no destructor call, so the descriptor has to be closed here.
    try {
        read_directory();
    } catch (...) {
        ::close(fd_);
        throw;
    }
}

ZipArchive::~ZipArchive() { ::close(fd_); }

// A short count is returned rather than thrown, so callers that need every byte compare it with
// what they asked for. Only a failed read throws.
size_t ZipArchive::read_at(uint64_t offset, char* into, size_t length) const {
    const ssize_t done = core::read_at(fd_, into, length, offset);
    if (done < 0) throw std::system_error(errno, std::generic_category(), "read");
    return size_t(done);
}

void ZipArchive::read_directory() {
    unsigned char head[8] = {};
    read_at(0, reinterpret_cast<char*>(head), sizeof head);
    // The first eight bytes of a compound file. `head` starts as zeros, so a file shorter than
    // this simply does not match.
    if (le32(head) == 0xE011CFD0u && le32(head + 4) == 0xE11AB1A1u) {
        // Excel keeps a password-protected workbook in a compound file as an EncryptedPackage
        // stream, whose name stands in the directory near the start in UTF-16.
        std::vector<char> start(std::min<uint64_t>(size_, 1 << 20));
        start.resize(read_at(0, start.data(), start.size()));
        // The zero bytes between the letters are the upper halves of the UTF-16 units, so the
        // length must come from sizeof, less the terminator, and not from strlen.
        static const char name[] = "E\0n\0c\0r\0y\0p\0t\0e\0d\0P\0a\0c\0k\0a\0g\0e";
        const bool encrypted = std::search(start.begin(), start.end(), name, name + sizeof name - 1) != start.end();
        throw Failure(encrypted ? Fault::encrypted : Fault::ole2, "");
    }
    // The end-of-directory record is in the last 64 KiB + 22 bytes (its comment is at most 64 KiB).
    const uint64_t tail_size = std::min<uint64_t>(size_, 65536 + 22);
    std::vector<unsigned char> tail(tail_size);
    read_at(size_ - tail_size, reinterpret_cast<char*>(tail.data()), tail_size);
    size_t end = std::string::npos;
    // Searches backwards from the last place where a 22-byte record fits, so the one nearest the
    // end of the file wins. With a 100-byte tail the first `i` tested is 78. With fewer than 22
    // bytes the loop does not run and `end` stays npos.
    for (size_t i = tail_size >= 22 ? tail_size - 22 + 1 : 0; i-- > 0;)
        if (le32(&tail[i]) == 0x06054b50u) {
            end = i;
            break;
        }
    if (end == std::string::npos) throw Failure(Fault::not_zip, "", Detail::no_zip_directory);
    uint64_t count = le16(&tail[end + 10]), directory_size = le32(&tail[end + 12]), directory_offset = le32(&tail[end + 16]);
    // The zip64 locator is 20 bytes long and stands directly before the end record; the offset of
    // the zip64 end record is 8 bytes into it.
    if (end >= 20 && le32(&tail[end - 20]) == 0x07064b50u) {  // zip64: its own end record holds the real figures
        unsigned char record[56];
        if (read_at(le64(&tail[end - 20 + 8]), reinterpret_cast<char*>(record), sizeof record) != sizeof record ||
            le32(record) != 0x06064b50u)
            throw Failure(Fault::not_zip, "", Detail::damaged_zip_directory);
        count = le64(record + 32);
        directory_size = le64(record + 40);
        directory_offset = le64(record + 48);
    }
    // The offset is tested first so that the subtraction cannot wrap. An entry takes at least 46
    // bytes, so a 460-byte directory can hold at most 10; this also bounds the reserve below by
    // the file's size.
    if (directory_offset > size_ || directory_size > size_ - directory_offset || count > directory_size / 46)
        throw Failure(Fault::not_zip, "", Detail::damaged_zip_directory);
    std::vector<unsigned char> directory(directory_size);
    read_at(directory_offset, reinterpret_cast<char*>(directory.data()), directory_size);
    size_t at = 0;
    entries_.reserve(count);
    for (uint64_t n = 0; n < count; ++n) {
        // The fixed 46 bytes are checked before any field is read, and the variable lengths again
        // before the name and extra data are touched.
        if (at + 46 > directory_size || le32(&directory[at]) != 0x02014b50u)
            throw Failure(Fault::not_zip, "", Detail::damaged_zip_directory);
        const unsigned char* record = &directory[at];
        ZipEntry entry;
        entry.flags = le16(record + 8);
        entry.method = le16(record + 10);
        entry.compressed = le32(record + 20);
        entry.size = le32(record + 24);
        const size_t name_length = le16(record + 28), extra_length = le16(record + 30), comment_length = le16(record + 32);
        entry.header_offset = le32(record + 42);
        if (at + 46 + name_length + extra_length + comment_length > directory_size)
            throw Failure(Fault::not_zip, "", Detail::damaged_zip_directory);
        entry.name.assign(reinterpret_cast<const char*>(record + 46), name_length);
        // Zip64 sizes and offset, in that order, for the fields that hold all ones.
        const unsigned char* extra = record + 46 + name_length;
        // Each extra block is a 2-byte id, a 2-byte length and its data. A value that is not all
        // ones takes no bytes from the zip64 block: if only `size` and `header_offset` are all
        // ones, the second eight bytes are the header offset. The length is clamped to the extra
        // area, so a block claiming more is not read past it.
        for (size_t e = 0; e + 4 <= extra_length;) {
            const size_t id = le16(extra + e), length = le16(extra + e + 2);
            if (id == 1) {
                const unsigned char* field = extra + e + 4;
                const unsigned char* field_end = field + std::min(length, extra_length - e - 4);
                for (uint64_t* value : {&entry.size, &entry.compressed, &entry.header_offset})
                    if (*value == 0xFFFFFFFFu && field + 8 <= field_end) {
                        *value = le64(field);
                        field += 8;
                    }
            }
            e += 4 + length;
        }
        entries_.push_back(std::move(entry));
        at += 46 + name_length + extra_length + comment_length;
    }
}

// One leading slash is dropped, so "/xl/workbook.xml" finds "xl/workbook.xml". The first match
// wins when names repeat. The pointer leads into `entries_`, which is not changed after
// construction, so it holds as long as the archive does.
const ZipEntry* ZipArchive::find(std::string_view name) const {
    if (!name.empty() && name.front() == '/') name.remove_prefix(1);
    for (const ZipEntry& entry : entries_)
        if (same_name(entry.name, name)) return &entry;
    return nullptr;
}

PartStream::PartStream(const ZipArchive& archive, const ZipEntry& entry, uint64_t point_span, const AccessPoint* from,
                       Inflating inflating)
    : archive_(archive), entry_(entry), point_span_(entry.method == 8 ? point_span : 0) {
    // Bit 0 of the flags marks an encrypted entry.
    if (entry.flags & 1) throw Failure(Fault::encrypted, entry.name);
    if (entry.method != 0 && entry.method != 8) throw Failure(Fault::unsupported, entry.name, Detail::method, std::to_string(entry.method));
    unsigned char header[30];
    if (archive.read_at(entry.header_offset, reinterpret_cast<char*>(header), sizeof header) != sizeof header ||
        le32(header) != 0x04034b50u)
        throw Failure(Fault::damaged, entry.name, Detail::no_local_header);
    // The name and extra lengths come from the local header because its extra field can differ in
    // length from the central directory's.
    data_offset_ = entry.header_offset + 30 + le16(header + 26) + le16(header + 28);
    if (data_offset_ > archive.file_size() || entry.compressed > archive.file_size() - data_offset_)
        throw Failure(Fault::damaged, entry.name, Detail::cut_short);
    if (entry.method == 8) {
        // Negative window bits select raw deflate, since zip data has no zlib header or trailer.
        if (inflateInit2(&inflater_, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
        inflating_ = true;
        try {
            input_.resize(input_block);
            // `in` counts the byte that is only partly used, so resuming steps back one to fetch
            // it. With `in` 1000 and `bits` 3, byte 999 is read and its top three bits (byte >> 5)
            // are fed in, then reading goes on from 1000.
            if (from) {
                start_ = from->out;
                consumed_ = from->in - (from->bits ? 1 : 0);
                if (from->bits) {
                    unsigned char byte = 0;
                    if (archive.read_at(data_offset_ + consumed_, reinterpret_cast<char*>(&byte), 1) != 1)
                        throw Failure(Fault::damaged, entry.name, Detail::cut_short);
                    ++consumed_;
                    inflatePrime(&inflater_, from->bits, byte >> (8 - from->bits));
                }
                // Data after the point may refer back up to 32 KiB, so the window has to be in
                // place before the first inflate call.
                inflateSetDictionary(&inflater_, reinterpret_cast<const Bytef*>(from->window.data()),
                                     static_cast<uInt>(from->window.size()));
            } else if (inflating == ahead && entry.compressed > input_block) {
                blocks_.resize(ahead_blocks);
                for (Block& block : blocks_) block.bytes.resize(ahead_block);
                // Started last: the thread uses the inflater, input buffer and blocks at once, and
                // nothing after it in the constructor can throw while it runs.
                ahead_ = std::thread([this] { inflate_ahead(); });
            }
        } catch (...) {
            inflateEnd(&inflater_);
            throw;
        }
    }
}

PartStream::~PartStream() {
    if (ahead_.joinable()) {
        {
            // Set under the mutex so that the thread cannot miss it between testing its condition
            // and going to sleep. The join must come before inflateEnd, as the thread may still be
            // inflating.
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        ahead_.join();
    }
    if (inflating_) inflateEnd(&inflater_);
}

// Fills the ring in order, waiting while every block is full. Inflating happens with the mutex
// released, so the reader can drain finished blocks meanwhile.
void PartStream::inflate_ahead() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (size_t next_fill = 0;; next_fill = (next_fill + 1) % blocks_.size()) {
        changed_.wait(lock, [this] { return filled_ < blocks_.size() || stopping_; });
        if (stopping_) return;
        lock.unlock();
        // The reader does not touch a block past the filled ones: this one is the thread's alone.
        Block& block = blocks_[next_fill];
        std::exception_ptr failure;
        try {
            block.size = inflate_into(block.bytes.data(), block.bytes.size());
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        // An empty block means the end of the part. Neither it nor a failed block is added to
        // `filled_`; the exception is kept for the reader to rethrow on its own thread.
        if (failure || block.size == 0) {
            failed_ = failure;
            ahead_ended_ = true;
            changed_.notify_all();
            return;
        }
        ++filled_;
        changed_.notify_all();
    }
}

namespace {
std::atomic<uint64_t> bytes_read{0};
}

uint64_t part_bytes_read() { return bytes_read.load(); }

size_t HeldBytes::read(char* into, size_t length) {
    const size_t count = std::min(length, bytes_.size());
    std::memcpy(into, bytes_.data(), count);
    bytes_.remove_prefix(count);
    return count;
}

// Counts bytes delivered to the caller, not those inflated ahead and never read.
size_t PartStream::read(char* into, size_t length) {
    const size_t count = read_part(into, length);
    bytes_read += count;
    return count;
}

size_t PartStream::read_part(char* into, size_t length) {
    if (!ahead_.joinable()) return inflate_into(into, length);
    if (length == 0) return 0;
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return filled_ > 0 || ahead_ended_; });
    // Filled blocks are handed out before the end or a failure is reported, because `filled_` is
    // looked at first.
    if (filled_ == 0) {
        if (failed_) std::rethrow_exception(failed_);
        return 0;
    }
    lock.unlock();
    // Read without the mutex: the block belongs to the reader until `filled_` drops. One call
    // stays within one block, so it may return less than `length` before the end of the part.
    const Block& block = blocks_[next_read_];
    const size_t count = std::min(length, block.size - read_at_);
    std::memcpy(into, block.bytes.data() + read_at_, count);
    read_at_ += count;
    if (read_at_ == block.size) {
        read_at_ = 0;
        next_read_ = (next_read_ + 1) % blocks_.size();
        lock.lock();
        // Gives the block back to the thread, which may overwrite it at once, so the copy and the
        // position updates come before this.
        --filled_;
        changed_.notify_all();
    }
    return count;
}

// Fills `into` as far as it can and returns 0 once the part has ended. It is called by one thread
// per stream: the second thread if there is one, otherwise the reader.
size_t PartStream::inflate_into(char* into, size_t length) {
    if (ended_ || length == 0) return 0;
    if (!inflating_) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(length, entry_.compressed - consumed_));
        const size_t got = archive_.read_at(data_offset_ + consumed_, into, want);
        if (got < want) throw Failure(Fault::damaged, entry_.name, Detail::cut_short);
        consumed_ += got;
        ended_ = consumed_ == entry_.compressed;
        return got;
    }
    inflater_.next_out = reinterpret_cast<Bytef*>(into);
    // zlib counts room in a uInt, so a larger request is capped at 1 GiB per call.
    const uInt room = static_cast<uInt>(std::min<size_t>(length, 1u << 30));
    inflater_.avail_out = room;
    while (inflater_.avail_out > 0) {
        // New input is read only when zlib has used up the last block, since the buffer is
        // overwritten. `consumed_` therefore runs ahead of what has been inflated by `avail_in`
        // bytes.
        if (inflater_.avail_in == 0 && consumed_ < entry_.compressed) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(input_.size(), entry_.compressed - consumed_));
            const size_t got = archive_.read_at(data_offset_ + consumed_, input_.data(), want);
            if (got < want) throw Failure(Fault::damaged, entry_.name, Detail::cut_short);
            consumed_ += got;
            inflater_.next_in = reinterpret_cast<Bytef*>(input_.data());
            inflater_.avail_in = static_cast<uInt>(got);
        }
        // Z_BLOCK stops at each deflate block's end, where a point may be kept.
        const int status = inflate(&inflater_, point_span_ ? Z_BLOCK : Z_NO_FLUSH);
        // Bit 128 of data_type says inflate stopped at a block boundary and bit 64 that it is in
        // the last block, after which there is nothing to resume.
        if (point_span_ && status == Z_OK && (inflater_.data_type & 128) && !(inflater_.data_type & 64)) keep_point();
        if (status == Z_STREAM_END) {
            ended_ = true;
            break;
        }
        if (status == Z_MEM_ERROR) throw std::bad_alloc();
        if (status != Z_OK && status != Z_BUF_ERROR)
            throw Failure(Fault::damaged, entry_.name, Detail::inflate, inflater_.msg ? inflater_.msg : "");
        // Z_BUF_ERROR alone only means no progress was possible. With no input left in the buffer
        // or the part, the deflate stream stopped before its end marker.
        if (status == Z_BUF_ERROR && inflater_.avail_in == 0 && consumed_ == entry_.compressed)
            throw Failure(Fault::damaged, entry_.name, Detail::cut_short);
    }
    return room - inflater_.avail_out;
}

void PartStream::keep_point() {
    const uint64_t out = inflater_.total_out;
    if (out - (points_.empty() ? 0 : points_.back().out) < point_span_) return;
    if (points_.size() == max_points) {  // every other point dropped: the memory stays a few MB
        // Entries 1, 3, ... 127 move to 0 to 63, so the newest point stays last. Spacing is then
        // measured from it again with the doubled span, and the current boundary may now come too
        // soon.
        for (size_t i = 0; i < max_points / 2; ++i) points_[i] = std::move(points_[2 * i + 1]);
        points_.resize(max_points / 2);
        point_span_ *= 2;
        if (out - points_.back().out < point_span_) return;
    }
    AccessPoint point;
    // Takes off the input zlib has not used yet: with 262144 bytes read and 62144 still waiting,
    // `in` is 200000.
    point.in = consumed_ - inflater_.avail_in;
    point.out = out;
    // The low three bits of data_type are the number of unused bits in the last byte taken.
    point.bits = inflater_.data_type & 7;
    point.window.resize(32768);
    uInt length = 0;
    inflateGetDictionary(&inflater_, reinterpret_cast<Bytef*>(&point.window[0]), &length);
    // Early in a part less than 32 KiB has been inflated, so the window is cut to the length zlib
    // reports.
    point.window.resize(length);
    points_.push_back(std::move(point));
}

}  // namespace core::xlsx
