// Files already found to be whole valid text in an encoding, so that reading one again (a run
// after sniff's detection, table 2 of a join for every table 1) does not check every byte again.
// A file counts as the same while its device, inode, size and modification time are; only files
// not modified in the last seconds are remembered.
#pragma once
#include <sys/stat.h>

#include "csv/dialect.hpp"

namespace core::csv {

bool known_valid(const struct stat& file, Encoding encoding);
// `before` and `after` are the file's state when its reading began and ended: a file changed
// meanwhile is not remembered.
void remember_valid(const struct stat& before, const struct stat& after, Encoding encoding);

}  // namespace core::csv
