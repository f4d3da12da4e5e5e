// Reading a file at an offset, whatever signals and short reads come between.
#pragma once
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace core {

// Up to `size` bytes of `fd` from `offset` into `into`: the count read, short of `size` only at
// the file's end, or -1 with errno set.
inline ssize_t read_at(int fd, char* into, size_t size, uint64_t offset) {
    size_t done = 0;
    while (done < size) {
        const ssize_t got = ::pread(fd, into + done, size - done, off_t(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        done += size_t(got);
    }
    return ssize_t(done);
}

}  // namespace core
