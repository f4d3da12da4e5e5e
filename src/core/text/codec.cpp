#include "text/codec.hpp"

#include <cstdint>
#include <cstring>

#include "text/utf8_blocks.hpp"

namespace core::text {
namespace {

struct NamedEncoding {
    const char* name;
    Encoding encoding;
};

#include "text/codec_tables.inc"

using Byte = unsigned char;

// gb18030's four-byte sequences: 81..FE 30..39 81..FE 30..39, numbered linearly. Those below
// 0x84 0x31 0xA4 0x39 are BMP characters (table); from 0x90 0x30 0x81 0x30 on, U+10000 upwards.
constexpr uint32_t gb18030_supplementary_base = 15 * 12600;
constexpr size_t gb18030_bmp_sequences = (sizeof gb18030_decode4 - 1) / 4;

// Bytes of the run of ASCII at p, 8 at a time.
// ASCII bytes from p; with NoNul, up to a NUL byte too (which no text file holds), found in the
// same pass at the cost of two operations per word.
template <bool NoNul = false>
size_t ascii_run(const Byte* p, size_t size) {
    constexpr uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        uint64_t word;
        std::memcpy(&word, p + i, 8);
        const uint64_t stops = NoNul ? word | ((word - ones) & ~word) : word;
        if (stops & highs) break;
    }
    while (i < size && p[i] < 0x80 && !(NoNul && p[i] == 0)) ++i;
    return i;
}

// The UTF-8 character at p (size > 0 bytes available) as Python's strict decoder reads it: its
// length, 0 when invalid (overlong, surrogate, beyond U+10FFFF, stray byte), -1 when every byte
// present is right but the end comes first.
inline int utf8_char(const Byte* p, size_t size, char32_t& code) {
    unsigned lead = p[0];
    if (lead < 0x80) {
        code = lead;
        return 1;
    }
    // CJK text first: a three-byte character whose lead needs no check of the second byte's range.
    if (lead - 0xE1 < 0x0F && lead != 0xED && size >= 3 && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80) {
        code = ((lead & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F);
        return 3;
    }
    int length;
    unsigned low = 0x80, high = 0xBF;  // the second byte's range, narrower after some leads
    if (lead < 0xC2) {
        return 0;
    } else if (lead < 0xE0) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead < 0xF0) {
        length = 3;
        code = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead < 0xF5) {
        length = 4;
        code = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    for (int k = 1; k < length; ++k) {
        if (static_cast<size_t>(k) >= size) return -1;
        unsigned next = p[k];
        if (next < low || next > high) return 0;
        low = 0x80;
        high = 0xBF;
        code = (code << 6) | (next & 0x3F);
    }
    return length;
}

char* put_utf8(char32_t code, char* out) {
    if (code < 0x80) {
        *out++ = static_cast<char>(code);
    } else if (code < 0x800) {
        *out++ = static_cast<char>(0xC0 | (code >> 6));
        *out++ = static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (code >> 12));
        *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (code & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (code >> 18));
        *out++ = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (code & 0x3F));
    }
    return out;
}

// Where the scan of a block stopped.
struct Stop {
    size_t offset;
    bool cut;  // a character cut by the end of the block, not an invalid one
};

// Walks UTF-8 from the start (after what the block check vouches for) up to the first character that is not whole and valid (with NoNul,
// or a NUL byte).
template <bool NoNul = false>
Stop scan_utf8(const Byte* p, size_t size) {
    size_t i = utf8_checked_prefix(p, size, NoNul);
    while (i < size) {
        if (p[i] < 0x80) {
            const size_t run = ascii_run<NoNul>(p + i, size - i);
            if (run == 0) return {i, false};   // a NUL
            i += run;
            continue;
        }
        char32_t code;
        int length = utf8_char(p + i, size - i, code);
        if (length <= 0) return {i, length < 0};
        i += length;
    }
    return {i, false};
}

// The same for the GB encodings; with Write, appends their UTF-8 form to out. table2 is the encoding's two-byte
// table; four_byte says whether the encoding has gb18030's four-byte sequences. The stops on a
// short block follow Python's decoders: any byte from 0x80 with nothing after it, and gb18030's
// first two bytes of a four-byte form, wait for more input whatever they are.
template <bool Write, bool NoNul = false>
Stop scan_gb(const char* table2, bool four_byte, const Byte* p, size_t size, char*& out) {
    size_t i = 0;
    while (i < size) {
        if (p[i] < 0x80) {
            size_t run = ascii_run<NoNul>(p + i, size - i);
            if (run == 0) return {i, false};   // a NUL
            if constexpr (Write) {
                std::memcpy(out, p + i, run);
                out += run;
            }
            i += run;
            continue;
        }
        unsigned first = p[i];
        if (size - i < 2) return {i, true};
        unsigned second = p[i + 1];
        const char* entry;
        size_t length;
        if (four_byte && second - 0x30 < 10) {
            if (size - i < 4) return {i, true};
            unsigned third = p[i + 2], fourth = p[i + 3];
            if (first - 0x81 > 0x7D || third - 0x81 > 0x7D || fourth - 0x30 > 9) return {i, false};
            uint32_t number = ((first - 0x81) * 10 + (second - 0x30)) * 1260 + (third - 0x81) * 10 + (fourth - 0x30);
            if (number >= gb18030_supplementary_base) {
                char32_t code = 0x10000 + (number - gb18030_supplementary_base);
                if (code > 0x10FFFF) return {i, false};
                if constexpr (Write) out = put_utf8(code, out);
                i += 4;
                continue;
            }
            if (number >= gb18030_bmp_sequences) return {i, false};
            entry = gb18030_decode4 + number * 4;
            length = 4;
        } else {
            entry = table2 + ((first - 0x80) * 256 + second) * 4;
            length = 2;
        }
        if (entry[3] == 0) return {i, false};
        if constexpr (Write) {
            std::memcpy(out, entry, 4);  // the UTF-8 bytes and a byte of padding, overwritten next
            out += static_cast<Byte>(entry[3]);
        }
        i += length;
    }
    return {i, false};
}

const char* decode_table(Encoding encoding) {
    switch (encoding) {
        case Encoding::gbk: return gbk_decode2;
        case Encoding::gb2312: return gb2312_decode2;
        case Encoding::gb18030: return gb18030_decode2;
        default: return nullptr;
    }
}

const char* encode_table(Encoding encoding) {
    switch (encoding) {
        case Encoding::gbk: return gbk_encode;
        case Encoding::gb2312: return gb2312_encode;
        case Encoding::gb18030: return gb18030_encode;
        default: return nullptr;
    }
}

template <bool Write, bool NoNul = false>
Stop scan(Encoding encoding, const char* data, size_t size, char*& out) {
    auto bytes = reinterpret_cast<const Byte*>(data);
    if (encoding == Encoding::utf8 || encoding == Encoding::utf8_sig) {
        Stop stop = scan_utf8<NoNul>(bytes, size);
        if constexpr (Write) {
            std::memcpy(out, data, stop.offset);
            out += stop.offset;
        }
        return stop;
    }
    return scan_gb<Write, NoNul>(decode_table(encoding), encoding == Encoding::gb18030, bytes, size, out);
}

// Grows out by at most `bound` bytes for `write` (which returns the end of what it wrote) and
// trims it to what was written.
template <class Write>
void append_bounded(std::string& out, size_t bound, Write write) {
    size_t old_size = out.size();
    out.resize(old_size + bound);
    char* end = write(out.data() + old_size);
    out.resize(end - out.data());
}

}  // namespace

bool encoding_named(std::string_view name, Encoding& out) {
    // Normalized as Python's codec lookup does: lower case, a run of other characters than ASCII
    // letters, digits and dots as one underscore, none at either end. Python's codec names are
    // ASCII; a name with other characters is refused (Python 3.13 drops some of them, 3.8 not).
    std::string normal;
    bool separator = false;
    for (char c : name) {
        auto byte = static_cast<Byte>(c);
        if (byte >= 0x80) return false;
        bool kept = (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || byte == '.';
        if (!kept) {
            separator = true;
            continue;
        }
        if (separator && !normal.empty()) normal += '_';
        separator = false;
        normal += (byte >= 'A' && byte <= 'Z') ? static_cast<char>(byte - 'A' + 'a') : c;
    }
    for (const NamedEncoding& known : encoding_names) {
        if (normal == known.name) {
            out = known.encoding;
            return true;
        }
    }
    return false;
}

const char* encoding_name(Encoding encoding) {
    switch (encoding) {
        case Encoding::utf8: return "utf-8";
        case Encoding::utf8_sig: return "utf-8-sig";
        case Encoding::gbk: return "gbk";
        case Encoding::gb2312: return "gb2312";
        case Encoding::gb18030: return "gb18030";
    }
    return "";
}

void replace_invalid_utf8(std::string_view text, std::string& out) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    for (size_t i = 0; i < text.size();) {
        const unsigned char lead = byte(i);
        size_t need = 0;
        unsigned char low = 0x80, high = 0xBF;   // the second byte's range
        if (lead < 0x80) need = 0;
        else if (lead >= 0xC2 && lead <= 0xDF) need = 1;
        else if (lead >= 0xE0 && lead <= 0xEF) need = 2, low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
        else if (lead >= 0xF0 && lead <= 0xF4) need = 3, low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
        else {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        size_t length = 1;
        while (length <= need && i + length < text.size()) {
            const unsigned char next = byte(i + length);
            if (length == 1 ? next < low || next > high : next < 0x80 || next > 0xBF) break;
            ++length;
        }
        if (length == need + 1) out.append(text.substr(i, length));
        else out += "\xEF\xBF\xBD";
        i += length;
    }
}

size_t valid_prefix(Encoding encoding, const char* data, size_t size, bool& cut) {
    char* unused = nullptr;
    Stop stop = scan<false>(encoding, data, size, unused);
    cut = stop.cut;
    return stop.offset;
}

size_t text_prefix(Encoding encoding, const char* data, size_t size, bool& cut) {
    char* unused = nullptr;
    Stop stop = scan<false, true>(encoding, data, size, unused);
    cut = stop.cut;
    return stop.offset;
}

size_t decode_utf8(Encoding encoding, std::string_view in, std::string& out) {
    Stop stop{};
    // A character of 2 bytes becomes at most 3, of 4 at most 4; 4 bytes of room for the last copy.
    append_bounded(out, in.size() + in.size() / 2 + 4, [&](char* end) {
        stop = scan<true>(encoding, in.data(), in.size(), end);
        return end;
    });
    return stop.offset == in.size() ? std::string::npos : stop.offset;
}

size_t encode_utf8(Encoding encoding, std::string_view utf8, std::string& out) {
    auto p = reinterpret_cast<const Byte*>(utf8.data());
    size_t size = utf8.size();
    if (encoding == Encoding::utf8 || encoding == Encoding::utf8_sig) {
        size_t valid = scan_utf8(p, size).offset;
        out.append(utf8.data(), valid);
        return valid == size ? std::string::npos : valid;
    }
    const char* table = encode_table(encoding);
    bool supplementary = encoding == Encoding::gb18030;
    size_t i = 0;
    // A 2-byte UTF-8 character becomes at most 4 bytes (gb18030); 4 bytes of room for the last copy.
    append_bounded(out, 2 * size + 4, [&](char* end) {
        while (i < size) {
            if (p[i] < 0x80) {
                size_t run = ascii_run(p + i, size - i);
                std::memcpy(end, p + i, run);
                end += run;
                i += run;
                continue;
            }
            char32_t code;
            int length = utf8_char(p + i, size - i, code);
            if (length <= 0) break;
            if (code < 0x10000) {
                const char* entry = table + code * 4;
                if (entry[0] == 0) break;
                std::memcpy(end, entry, 4);
                end += static_cast<Byte>(entry[1]) - 0x30u < 10 ? 4 : 2;  // four-byte forms have a digit second
            } else if (supplementary) {
                uint32_t number = code - 0x10000 + gb18030_supplementary_base;
                end[3] = static_cast<char>(0x30 + number % 10);
                end[2] = static_cast<char>(0x81 + number / 10 % 126);
                end[1] = static_cast<char>(0x30 + number / 1260 % 10);
                end[0] = static_cast<char>(0x81 + number / 12600);
                end += 4;
            } else {
                break;
            }
            i += length;
        }
        return end;
    });
    return i == size ? std::string::npos : i;
}

void append_utf8(char32_t code, std::string& out) {
    char bytes[4];
    out.append(bytes, put_utf8(code, bytes) - bytes);
}

}  // namespace core::text
