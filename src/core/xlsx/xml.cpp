/*
 * Splits a part's XML into tags and the text before each, reading through one sliding buffer, and
 * decodes the raw text and attribute values on request. The unread bytes are those from begin_ to
 * end_; when they hold no complete token, next and seek call fill and scan again. fill moves or
 * reallocates the buffer, so tags and texts that view it hold only until the reader is advanced.
 * append_decoded resolves XML entities, and append_unescaped then handles the _xHHHH_ form that
 * spreadsheets use inside texts.
 */
#include "xlsx/xml.hpp"

#include <algorithm>
#include <cstring>

#include "xlsx/failure.hpp"

namespace core::xlsx {
namespace {

// Doubling from here reaches largest_token exactly, after eight steps.
constexpr size_t first_buffer = 1 << 20;
constexpr size_t largest_token = 256u << 20;  // one text and tag; a longer one is not a workbook's


// Expects a code below 0x110000 that is no surrogate; the callers check that. U+20AC takes the
// three-byte branch and becomes E2 82 AC.
void append_utf8(unsigned long code, std::string& out) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | code >> 6);
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | code >> 12);
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | code >> 18);
        out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// The -1 must be tested before the digit is used in a sum.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

void append_decoded(std::string_view raw, std::string& out) {
    size_t at = 0;
    while (at < raw.size()) {
        const size_t amp = raw.find('&', at);
        if (amp == std::string_view::npos) {
            out.append(raw.substr(at));
            return;
        }
        out.append(raw.substr(at, amp - at));
        const size_t semicolon = raw.find(';', amp);
        // The longest reference worth decoding, such as &#x10FFFF;, has its semicolon 9 bytes on.
        // A stray ampersand is kept as a plain character and reading goes on right behind it.
        if (semicolon == std::string_view::npos || semicolon - amp > 10) {
            out += '&';
            at = amp + 1;
            continue;
        }
        const std::string_view entity = raw.substr(amp + 1, semicolon - amp - 1);
        if (entity == "lt") out += '<';
        else if (entity == "gt") out += '>';
        else if (entity == "amp") out += '&';
        else if (entity == "quot") out += '"';
        else if (entity == "apos") out += '\'';
        else if (entity.size() > 1 && entity[0] == '#') {
            unsigned long code = 0;
            const bool hex = entity[1] == 'x' || entity[1] == 'X';
            // Requires at least one digit, so "&#;" and "&#x;" stay as written.
            bool valid = entity.size() > (hex ? 2u : 1u);
            for (size_t i = hex ? 2 : 1; i < entity.size() && valid; ++i) {
                const int digit = hex ? hex_digit(entity[i]) : (entity[i] >= '0' && entity[i] <= '9' ? entity[i] - '0' : -1);
                // Testing the code before each further digit keeps it from overflowing, however
                // many digits follow.
                valid = digit >= 0 && code < 0x110000;
                code = code * (hex ? 16 : 10) + static_cast<unsigned long>(digit);
            }
            // Surrogates and codes beyond Unicode have no UTF-8 form, so such a reference is
            // copied unchanged.
            if (valid && code < 0x110000 && !(code >= 0xD800 && code < 0xE000)) append_utf8(code, out);
            else out.append(raw.substr(amp, semicolon - amp + 1));
        } else {
            out.append(raw.substr(amp, semicolon - amp + 1));
        }
        at = semicolon + 1;
    }
}

void append_unescaped(std::string_view text, std::string& out) {
    size_t at = 0;
    for (size_t found; (found = text.find("_x", at)) != std::string_view::npos;) {
        unsigned long code = 0;
        // The length is tested first, so the digit loop cannot run past the text.
        bool escape = found + 7 <= text.size() && text[found + 6] == '_';
        for (size_t i = 2; escape && i < 6; ++i) {
            const int digit = hex_digit(text[found + i]);
            escape = digit >= 0;
            code = code * 16 + static_cast<unsigned long>(digit);
        }
        if (!escape || (code >= 0xD800 && code < 0xE000)) {  // a lone surrogate is no character: kept as written
            out.append(text.substr(at, found + 2 - at));
            // Only the two characters "_x" are passed over, as a real escape may begin right after
            // them.
            at = found + 2;
            continue;
        }
        out.append(text.substr(at, found - at));
        append_utf8(code, out);
        // Goes on behind the escape without looking at its result again: _x005F_x000A_ gives the
        // literal text _x000A_, not a line feed.
        at = found + 7;
    }
    out.append(text.substr(at));
}

// When the attribute is absent, scratch keeps its old content, so the result must be checked.
bool Tag::attribute(std::string_view local, std::string& scratch) const {
    std::string_view raw;
    if (!raw_attribute(local, raw)) return false;
    scratch.clear();
    append_decoded(raw, scratch);
    return true;
}

// buffer_offset_ is the part offset of the buffer's first byte, so a position in the buffer plus
// buffer_offset_ is a position in the part.
XmlReader::XmlReader(PartBytes& stream, std::string part)
    : stream_(stream), part_(std::move(part)), buffer_offset_(stream.start()) {
    buffer_.resize(first_buffer);
}

// Makes room by dropping the bytes before begin_, then reads more; false means the part has ended.
// Positions relative to the buffer change here, so callers work them out anew.
bool XmlReader::fill() {
    if (at_end_) return false;
    if (begin_ > 0) {
        std::memmove(&buffer_[0], &buffer_[begin_], end_ - begin_);
        end_ -= begin_;
        buffer_offset_ += begin_;
        begin_ = 0;
    }
    // Still full after the move means that a single token fills the whole buffer, so it must grow.
    if (end_ == buffer_.size()) {
        if (buffer_.size() >= largest_token) throw Failure(Fault::damaged, part_, Detail::element_too_long);
        buffer_.resize(buffer_.size() * 2);
    }
    const size_t got = stream_.read(&buffer_[end_], buffer_.size() - end_);
    if (got == 0) {
        at_end_ = true;
        return false;
    }
    end_ += got;
    return true;
}

namespace {

// The first '<' in [at, end): a sheet's texts between tags are mostly a few bytes or none, where
// a loop beats memchr's call; longer ones go to memchr.
const char* find_open(const char* at, const char* end) {
    for (const char* const near = at + 16 < end ? at + 16 : end; at < near; ++at)
        if (*at == '<') return at;
    return at < end ? static_cast<const char*>(std::memchr(at, '<', static_cast<size_t>(end - at))) : nullptr;
}

}  // namespace

// Usually the text is a plain view of the buffer. If a comment or CDATA section split it, the
// pieces gathered so far get this last one, and the view is of joined_, which is therefore not
// cleared until the next join starts.
void XmlReader::take_text(size_t end) {
    text_ = std::string_view(buffer_.data() + begin_, end - begin_);
    if (!joining_) return;
    joined_.append(text_);
    text_ = joined_;
    joining_ = false;
}

bool XmlReader::next(Tag& tag) {
    for (;;) {
        const char* base = buffer_.data();
        const char* lt = find_open(base + begin_, base + end_);
        if (!lt) {
            if (!fill()) {
                // What follows the last tag is still handed out as text, although no tag comes
                // with it.
                take_text(end_);
                begin_ = end_;
                return false;
            }
            continue;
        }
        const size_t open = static_cast<size_t>(lt - base);
        std::string_view rest(base + open, end_ - open);
        // Declarations, comments and processing instructions carry nothing a workbook needs; a
        // CDATA section is text, taken as it stands. The text around them is one text.
        static constexpr std::string_view cdata_open = "<![CDATA[";
        std::string_view closer;
        if (rest.size() < cdata_open.size() && !at_end_) {
            if (!fill()) return false;
            continue;
        }
        if (rest.size() >= 2 && (rest[1] == '?' || rest[1] == '!')) {
            const bool cdata = rest.substr(0, cdata_open.size()) == cdata_open;
            if (rest[1] == '?') closer = "?>";
            else closer = cdata ? "]]>" : rest.substr(0, 4) == "<!--" ? "-->" : ">";
            // The search starts behind the opening, so its own characters cannot be taken for the
            // end.
            const size_t close = rest.find(closer, cdata ? cdata_open.size() : 2);
            if (close == std::string_view::npos) {
                if (!fill()) throw Failure(Fault::damaged, part_, Detail::unclosed);
                continue;
            }
            // Only the first interruption clears: in "a<!--x-->b" this keeps "a", and take_text
            // later adds "b" to give "ab".
            if (!joining_) joined_.clear();
            joining_ = true;
            joined_.append(base + begin_, open - begin_);
            if (cdata) {
                // Kept raw like the text around it: its '&' escaped, so that decoding gives it back.
                const std::string_view inside = rest.substr(cdata_open.size(), close - cdata_open.size());
                for (size_t at = 0; at < inside.size();) {
                    // Without a further ampersand amp becomes the size, so the rest is copied and
                    // the loop ends: "a&b" is stored as "a&amp;b".
                    const size_t amp = std::min(inside.find('&', at), inside.size());
                    joined_.append(inside.substr(at, amp - at));
                    if (amp < inside.size()) joined_.append("&amp;");
                    at = amp + 1;
                }
            }
            begin_ = open + close + closer.size();
            continue;
        }
        // The closing '>', skipping quoted values (which may hold one).
        const char* const rest_end = rest.data() + rest.size();
        const char* p = rest.data() + 1;
        for (; p < rest_end; ++p) {
            const char c = *p;
            if (c == '>') break;
            if (c == '"' || c == '\'') {
                while (++p < rest_end && *p != c) {
                }
                if (p == rest_end) break;
            }
        }
        const size_t at = static_cast<size_t>(p - rest.data());
        // The tag is not complete yet. After a refill it is scanned again from its '<', so no
        // quote state needs to be kept.
        if (at == rest.size()) {
            if (!fill()) throw Failure(Fault::damaged, part_, Detail::unclosed);
            continue;
        }
        // Must come before begin_ moves, since the text starts there.
        take_text(open);
        std::string_view inside = rest.substr(1, at - 1);
        tag.closing = !inside.empty() && inside.front() == '/';
        if (tag.closing) inside.remove_prefix(1);
        // The slash is removed so that it ends up in neither the name nor the attributes.
        tag.empty = !inside.empty() && inside.back() == '/';
        if (tag.empty) inside.remove_suffix(1);
        size_t name_end = 0, name_start = 0;
        for (; name_end < inside.size() && !Tag::is_space(inside[name_end]); ++name_end)
            if (inside[name_end] == ':' && name_start == 0) name_start = name_end + 1;  // the prefix dropped
        // For <x:row r="1"> the name is "row" and the attributes are ` r="1"`, leading space
        // included.
        tag.name = inside.substr(name_start, name_end - name_start);
        tag.attributes = inside.substr(name_end);
        tag_offset_ = buffer_offset_ + open;
        begin_ = open + at + 1;
        return true;
    }
}

// Drops whole buffers until the offset lies inside one: with a buffer covering 1000 to 1499 and
// offset 1600, the next covers 1500 on and begin_ becomes 100. Bytes already dropped cannot be
// reached again, so the offset must not lie before buffer_offset_. If the part ends first, nothing
// is left unread.
void XmlReader::skip_to(uint64_t offset) {
    while (offset >= buffer_offset_ + end_) {
        begin_ = end_;
        if (!fill()) return;
    }
    begin_ = static_cast<size_t>(offset - buffer_offset_);
}

// Goes from '<' to '<' comparing names only, with no attributes parsed and no text gathered. On
// success begin_ stays at the '<', so the following next() returns that very tag.
bool XmlReader::seek(std::string_view local, std::string_view closing) {
    // Enough bytes after a '<' to hold either name with a prefix, and the byte after it.
    const size_t longest = 64;
    for (;;) {
        const char* base = buffer_.data();
        const char* lt = static_cast<const char*>(std::memchr(base + begin_, '<', end_ - begin_));
        if (!lt) {
            begin_ = end_;
            if (!fill()) return false;
            continue;
        }
        begin_ = static_cast<size_t>(lt - base);
        if (end_ - begin_ < longest && !at_end_) {
            // The result can be ignored: a failed fill sets at_end_, and the next round then works
            // with the bytes there are.
            fill();
            continue;
        }
        std::string_view rest(lt + 1, std::min(end_ - begin_ - 1, longest));
        const bool close = !rest.empty() && rest.front() == '/';
        if (close) rest.remove_prefix(1);
        size_t name_end = 0, name_start = 0;
        for (; name_end < rest.size() && !Tag::is_space(rest[name_end]) && rest[name_end] != '>' && rest[name_end] != '/';
             ++name_end)
            if (rest[name_end] == ':' && name_start == 0) name_start = name_end + 1;
        const std::string_view name = rest.substr(name_start, name_end - name_start);
        // A name that runs to the end of the window may be cut off, so it counts only when a
        // delimiter follows it.
        if (name_end < rest.size() && (close ? name == closing : name == local)) return true;
        ++begin_;
    }
}

}  // namespace core::xlsx
