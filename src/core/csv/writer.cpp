/*
 * Gathers output bytes in memory, passes them to the descriptor once the next ones would not fit,
 * and gives a field its bare or quoted CSV form. The first successful open() records the file's
 * device and inode, and a later one must find the same pair before it appends. A system call that
 * fails leaves its errno and the path in the caller's Failure.
 */
#include "csv/writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace core::csv {

OutFile::~OutFile() { abandon(); }

bool OutFile::open(Failure& failure) {
    // No O_TRUNC on the first open, because the file's contents may go only after the checks
    // below. Reopening leaves out O_CREAT, so a file deleted meanwhile fails with ENOENT instead
    // of starting again without its first rows.
    const int flags = O_WRONLY | O_CLOEXEC | O_NOFOLLOW | (created_ ? O_APPEND : O_CREAT);
    do fd_ = ::open(path_.c_str(), flags, 0666);
    while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) {
        failure.os(errno == ELOOP ? ESTALE : errno, path_);   // a link where the file was
        return false;
    }
    struct stat info;
    if (::fstat(fd_, &info) != 0) {
        failure.os(errno, path_);
        abandon();
        return false;
    }
    // First a regular file must be this user's own, linked nowhere else (as a file just
    // created is); later the same one.
    const bool own = created_ ? info.st_dev == device_ && info.st_ino == inode_
                              : !S_ISREG(info.st_mode) || (info.st_uid == ::geteuid() && info.st_nlink == 1);
    if (!own) {
        failure.os(ESTALE, path_);
        abandon();
        return false;
    }
    if (!created_ && S_ISREG(info.st_mode) && info.st_size > 0 && ::ftruncate(fd_, 0) != 0) {
        failure.os(errno, path_);
        abandon();
        return false;
    }
    created_ = true;
    device_ = info.st_dev;
    inode_ = info.st_ino;
    return true;
}

// The buffer's room doubles as it fills, up to the buffer's size and no further: std::string's
// own doubling would take it to twice that, in each of a classify's outputs.
void OutFile::grow(size_t size) {
    std::string roomier;
    // With a buffer size of 100, a capacity of 40 and 50 bytes needed, this reserves 80; the next
    // growth stops at 100.
    roomier.reserve(std::max(size, std::min(2 * buffer_.capacity(), buffer_size_)));
    roomier.append(buffer_);
    buffer_.swap(roomier);
}

bool OutFile::write_through(std::string_view bytes, Failure& failure) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            failure.os(errno, path_);
            return false;
        }
        // write() may take fewer bytes than offered: if it takes 4 of 10, the loop offers the
        // other 6.
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

bool OutFile::flush(Failure& failure) {
    if (buffer_.empty()) return true;
    const bool written = write_through(buffer_, failure);
    // Emptied after a failure too, so the same bytes are not offered twice.
    buffer_.clear();
    return written;
}

bool OutFile::drain(Failure& failure) {
    const bool written = flush(failure);
    std::string().swap(buffer_);
    return written;
}

bool OutFile::close(Failure& failure) {
    if (fd_ < 0) return true;
    bool ok = drain(failure);
    // An error from drain() came first and is the one kept.
    if (::close(fd_) != 0 && ok && errno != EINTR) {
        failure.os(errno, path_);
        ok = false;
    }
    fd_ = -1;
    return ok;
}

void OutFile::abandon() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    std::string().swap(buffer_);
}

bool needs_quotes(std::string_view text, char separator) {
    for (char c : text)
        if (c == separator || c == '"' || c == '\n' || c == '\r') return true;
    return false;
}

void append_field(std::string& out, std::string_view text, char separator) {
    if (!needs_quotes(text, separator)) {
        out.append(text);
        return;
    }
    out.push_back('"');
    for (;;) {
        const size_t quote = text.find('"');
        if (quote == std::string_view::npos) break;
        // Copies up to and including the quote, then adds a second: a"b becomes "a""b".
        out.append(text.substr(0, quote + 1));
        out.push_back('"');
        text.remove_prefix(quote + 1);
    }
    out.append(text);
    out.push_back('"');
}

bool is_ascii(std::string_view text) {
    const char* p = text.data();
    size_t n = text.size();
    uint64_t high = 0;
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t word;
        // Copied because p need not be aligned for a 64-bit load.
        std::memcpy(&word, p, 8);
        high |= word;
    }
    for (; n; --n, ++p) high |= static_cast<unsigned char>(*p);
    return (high & 0x8080808080808080ull) == 0;
}

}  // namespace core::csv
