// A pull tokeniser for the XML that workbooks hold: elements, attributes and text, in UTF-8.
//
// Measured against expat on a 1,000,000 x 12 sheet written by xlsxwriter (benchmarks/xlsx.md):
// this subset (no DTD, no namespaces beyond dropping prefixes) needs no callbacks and no copy of
// each name and attribute, and the reader stops and resumes between rows, which expat's push
// interface makes awkward.
#pragma once
#include <string>
#include <string_view>

#include "xlsx/zip.hpp"

namespace core::xlsx {

struct Tag {
    std::string_view name;        // without a namespace prefix
    std::string_view attributes;  // raw, after the name
    bool closing = false;         // </name>
    bool empty = false;           // <name/>
    // The value of an attribute (matched by local name), entities decoded into `scratch`;
    // false when absent.
    bool attribute(std::string_view local, std::string& scratch) const;
    // The same, raw (for values with no entities: numbers, references).
    bool raw_attribute(std::string_view local, std::string_view& value) const;
};

class XmlReader {
public:
    XmlReader(PartStream& stream, std::string part);
    // The next tag, or false at the end of the part. The text between the previous tag and this
    // one is `text()` (raw: entities not decoded), valid until the next call.
    bool next(Tag& tag);
    std::string_view text() const { return text_; }
    const std::string& part() const { return part_; }
    double fraction() const { return stream_.fraction(); }

private:
    bool fill();  // more bytes after those kept; false at the end
    PartStream& stream_;
    std::string part_;
    std::string buffer_;
    size_t begin_ = 0, end_ = 0;
    bool at_end_ = false;
    std::string_view text_;
};

// Appends `raw` with its entity and character references decoded.
void append_decoded(std::string_view raw, std::string& out);
// Appends text with Excel's _xHHHH_ escapes (characters XML cannot hold) turned back into characters.
void append_unescaped(std::string_view text, std::string& out);

}  // namespace core::xlsx
