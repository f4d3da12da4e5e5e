// How the verbs that compare values (classify, delete, join) compare them: a key of bytes.
#pragma once
#include <string>
#include <string_view>

#include "csv/dialect.hpp"

namespace core {

inline bool utf8_family(csv::Encoding e) { return csv::same_bytes(e, csv::Encoding::utf8); }

// The user's text in a file's encoding; false when that encoding cannot hold it (it then
// matches nothing there).
bool encode_for(csv::Encoding encoding, const std::string& utf8, std::string& out);

// Appends the comparison form of a value: numbers as numbers when asked ("1" = "1.0"), text as
// its bytes. A tag byte keeps the two kinds apart.
void append_key(std::string& key, std::string_view value, bool numeric);

}  // namespace core
