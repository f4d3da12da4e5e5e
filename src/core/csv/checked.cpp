#include "csv/checked.hpp"

#include <time.h>

#include <mutex>

namespace core::csv {

namespace {

struct Checked {
    dev_t device;
    ino_t inode;
    off_t size;
    struct timespec modified;
    Encoding encoding;

    bool same(const struct stat& file, Encoding other) const {
        return device == file.st_dev && inode == file.st_ino && size == file.st_size &&
               modified.tv_sec == file.st_mtim.tv_sec && modified.tv_nsec == file.st_mtim.tv_nsec &&
               same_bytes(encoding, other);
    }
};

// The most recent files, in a ring: a batch job reads a folder's files once or twice each.
constexpr size_t kept = 64;
constexpr time_t settled_seconds = 2;
Checked checked[kept];
size_t used = 0, next = 0;
std::mutex lock;

}  // namespace

bool known_valid(const struct stat& file, Encoding encoding) {
    std::lock_guard<std::mutex> held(lock);
    for (size_t i = 0; i < used; ++i)
        if (checked[i].same(file, encoding)) return true;
    return false;
}

void remember_valid(const struct stat& file, const struct stat& after, Encoding encoding) {
    if (!Checked{after.st_dev, after.st_ino, after.st_size, after.st_mtim, encoding}.same(file, encoding)) return;
    // File times tick coarsely (milliseconds): a file written within the last seconds could be
    // written again, unseen, with the same time and size. Only settled files are remembered.
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    if (file.st_mtim.tv_sec > now.tv_sec - settled_seconds) return;
    std::lock_guard<std::mutex> held(lock);
    for (size_t i = 0; i < used; ++i)
        if (checked[i].same(file, encoding)) return;
    checked[next] = Checked{file.st_dev, file.st_ino, file.st_size, file.st_mtim, encoding};
    next = (next + 1) % kept;
    if (used < kept) ++used;
}

}  // namespace core::csv
