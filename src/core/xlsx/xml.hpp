// A pull tokeniser for the XML that workbooks hold: elements, attributes and text, in UTF-8.
//
// Chosen over expat by measurement (benchmarks/xlsx_bench.cpp, benchmarks/xlsx.md): on a
// 1,000,000 x 12 sheet written by xlsxwriter (537 MB of XML), inflating alone takes 0.64 s,
// inflating and tokenising 1.91 s with this tokeniser and 4.84 s with expat. A workbook's XML is a
// small subset (no DTD, entities or namespaces that matter), which this reads in place without
// copying names and attributes or calling back, and it stops and resumes between rows.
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
    bool raw_attribute(std::string_view local, std::string_view& value) const {
        bool found = false;
        each_attribute([&](std::string_view name, std::string_view raw) {
            if (found || name != local) return;
            value = raw;
            found = true;
        });
        return found;
    }
    // Calls found(local name, raw value) for each attribute, in one pass over them.
    template <class Found>
    void each_attribute(Found found) const {
        const char* at = attributes.data();
        const char* const end = at + attributes.size();
        for (;;) {
            while (at < end && is_space(*at)) ++at;
            const char* name_start = at;
            while (at < end && *at != '=' && !is_space(*at)) {
                if (*at == ':') name_start = at + 1;  // the prefix dropped
                ++at;
            }
            const std::string_view name(name_start, static_cast<size_t>(at - name_start));
            while (at < end && is_space(*at)) ++at;
            if (at + 1 >= end || *at != '=') return;
            ++at;
            while (at < end && is_space(*at)) ++at;
            if (at >= end || (*at != '"' && *at != '\'')) return;
            const char quote = *at++;
            const char* const value_start = at;
            while (at < end && *at != quote) ++at;
            if (at >= end) return;
            found(name, std::string_view(value_start, static_cast<size_t>(at - value_start)));
            ++at;
        }
    }
    static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
};

class XmlReader {
public:
    XmlReader(PartBytes& stream, std::string part);
    // The next tag, or false at the end of the part. The text between the previous tag and this
    // one is `text()` (raw: entities not decoded), valid until the next call.
    bool next(Tag& tag);
    std::string_view text() const { return text_; }
    // The bytes read after the last tag and not yet tokenised (as many as are at hand), and
    // passing over `count` of them.
    std::string_view ahead() const { return std::string_view(buffer_.data() + begin_, end_ - begin_); }
    void skip(size_t count) { begin_ += count; }
    const std::string& part() const { return part_; }
    // Where in the part the last tag's '<' is.
    uint64_t tag_offset() const { return tag_offset_; }
    // Where in the part the next byte to tokenise is.
    uint64_t offset() const { return buffer_offset_ + begin_; }
    // Passes over bytes to the next '<' opening a tag `local` (any prefix) or closing `closing`,
    // searching the raw bytes (the reader may start anywhere in the part, and a '<' in a comment
    // or a quoted value looks the same); false at the end.
    bool seek(std::string_view local, std::string_view closing);
    // Passes over bytes up to `offset` in the part.
    void skip_to(uint64_t offset);

private:
    bool fill();  // more bytes after those kept; false at the end
    void take_text(size_t end);  // text_: the bytes from begin_ to `end`, after what joined_ holds
    PartBytes& stream_;
    std::string part_;
    std::string buffer_;
    size_t begin_ = 0, end_ = 0;
    uint64_t buffer_offset_;  // where in the part buffer_[0] is
    uint64_t tag_offset_ = 0;
    bool at_end_ = false;
    std::string_view text_;
    // The text before a comment, a CDATA section (escaped) or the like, joined to the text after it.
    std::string joined_;
    bool joining_ = false;
};

// Appends `raw` with its entity and character references decoded.
void append_decoded(std::string_view raw, std::string& out);
// Appends text with Excel's _xHHHH_ escapes (characters XML cannot hold) turned back into characters.
void append_unescaped(std::string_view text, std::string& out);

}  // namespace core::xlsx
