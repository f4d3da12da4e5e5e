// How a CSV file is written: its encoding, separator and record terminator.
#pragma once
#include <string_view>

#include "text/codec.hpp"

namespace core::csv {

using text::Encoding;

struct Dialect {
    Encoding encoding = Encoding::utf8;
    char separator = ',';
    bool whitespace = false;   // runs of spaces and tabs separate fields
    // In the GB encodings the pipe byte can be a character's second byte: the scanner then steps
    // over whole characters.
    bool multibyte_aware = false;
    std::string_view terminator = "\n";   // written after every record that lacks its own
};

inline bool gb_family(Encoding e) {
    return e == Encoding::gbk || e == Encoding::gb2312 || e == Encoding::gb18030;
}

// utf-8 and utf-8-sig share their bytes; the BOM is the file's, not the records'.
inline bool same_bytes(Encoding a, Encoding b) {
    auto family = [](Encoding e) { return e == Encoding::utf8_sig ? Encoding::utf8 : e; };
    return family(a) == family(b);
}

inline Dialect make_dialect(Encoding encoding, char separator, bool whitespace) {
    Dialect d;
    d.encoding = encoding;
    d.separator = whitespace ? ' ' : separator;
    d.whitespace = whitespace;
    d.multibyte_aware = !whitespace && separator == '|' && gb_family(encoding);
    return d;
}

// Parses a separator's name as the plan and sniff spell it: ",", ";", "\t", "|", " ", "whitespace".
inline bool separator_named(std::string_view name, char& separator, bool& whitespace) {
    whitespace = name == "whitespace";
    if (whitespace) {
        separator = ' ';
        return true;
    }
    if (name.size() != 1) return false;
    separator = name[0];
    return separator == ',' || separator == ';' || separator == '\t' || separator == '|' || separator == ' ';
}

}  // namespace core::csv
