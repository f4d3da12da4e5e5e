// The file encodings the core reads and writes, validated and converted to and from UTF-8 on raw
// blocks, exactly as Python's codecs do with strict errors.
//
// Written by hand rather than with iconv: this runs on raw blocks without the GIL at memory speed,
// and glibc's tables are not Python's. Measured on this system (glibc 2.36) over every two-byte
// sequence and every BMP code point: iconv's GBK decodes 0x80 as U+20AC and encodes U+20AC as
// 0x80 (Python rejects both); its GB18030 decodes 25 two-byte sequences differently (A6D9..A6F3,
// A8BC, FE51.. map to U+FE10.., U+1E3F, U+20087.. where Python keeps the PUA code points) and
// encodes 44 code points differently. The tables are therefore generated at build time from the
// build's own Python (generate_tables.py), so both always agree.
//
// utf-8-sig converts as utf-8: a byte order mark at the start of a file is the scanner's business.
//
// Every function is safe to call without the GIL and from any number of threads at once. None
// throws except std::bad_alloc, when growing `out` fails; the binding catches it (MemoryError).
#pragma once

#include <concepts>
#include <cstddef>
#include <string>
#include <string_view>

namespace core::text {

enum class Encoding : unsigned char { utf8, utf8_sig, gbk, gb2312, gb18030 };

// Python's codec names and aliases for the five encodings, in any case and with any punctuation
// Python's codec lookup accepts ("gbk", "GB2312", "utf-8", "utf8", "UTF_8_SIG", "cp936", ...);
// names with non-ASCII characters are refused.
bool encoding_named(std::string_view name, Encoding& out);

// The canonical name: "utf-8", "utf-8-sig", "gbk", "gb2312", "gb18030".
const char* encoding_name(Encoding);

// Bytes from the start that form whole valid characters; stops at the first invalid byte. With a
// bool variable as last argument, it also tells why it stopped short of `size`: `cut` is true when
// the bytes after the prefix are only the start of a character that the next block may complete
// (exactly when Python's incremental decoder would keep them for its next call; at most 3 bytes),
// false when they are invalid whatever follows.
size_t valid_prefix(Encoding, const char* data, size_t size, bool& cut);

// The same given a bool value: with at_end false, a character cut by the end of the block is not
// an error: the length stops before it. (The length is the same either way; only whether the stop
// is an error differs, which the overload above tells. A template, so that a bool variable as
// last argument selects that overload rather than being ambiguous.)
template <class AtEnd>
    requires std::same_as<AtEnd, bool>
size_t valid_prefix(Encoding encoding, const char* data, size_t size, AtEnd /*at_end*/) {
    bool cut;
    return valid_prefix(encoding, data, size, cut);
}

// Appends `text` as Python's UTF-8 decoder with errors="replace" reads it: each maximal invalid
// subsequence becomes one U+FFFD (rows from Python came so; a sheet's rows must read the same).
void replace_invalid_utf8(std::string_view text, std::string& out);

// valid_prefix for a text file's bytes: it also stops at a NUL byte, valid in every encoding here
// but in no text file (the byte at the returned offset tells which stop it is).
size_t text_prefix(Encoding, const char* data, size_t size, bool& cut);

// Append the UTF-8 form / the encoded form; return std::string::npos, or the offset of the first
// byte (decode) or UTF-8 character (encode) that cannot be converted. On failure `out` holds the
// conversion of everything before that offset. encode_utf8 also fails on input that is not valid
// UTF-8 (at the first invalid byte), surrogates included.
size_t decode_utf8(Encoding, std::string_view in, std::string& out);
size_t encode_utf8(Encoding, std::string_view utf8, std::string& out);

// Appends the UTF-8 form of a code point up to U+10FFFF.
void append_utf8(char32_t code, std::string& out);

}  // namespace core::text
