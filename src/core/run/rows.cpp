/*
 * Makes cells that view a record's fields, and converts text between encodings through UTF-8, in
 * buffers reused from one conversion to the next.
 */
#include "run/rows.hpp"

#include "csv/writer.hpp"
#include "run/keys.hpp"
#include "text/codec.hpp"

namespace core {

Cell field_cell(const Record& record, size_t i, csv::Encoding encoding, bool raw) {
    Cell cell;
    cell.encoding = encoding;
    // Past the record's end the cell stays empty and has_raw stays false, even when `raw` is true.
    if (i < record.size()) {
        cell.text = record.values[i];
        cell.raw = record.raw_fields[i];
        cell.has_raw = raw;
    }
    return cell;
}

Converter::Conversion Converter::convert(std::string_view text, csv::Encoding from, csv::Encoding target, std::string_view& out) {
    if (csv::same_bytes(from, target) || csv::is_ascii(text)) {
        out = text;
        return {};
    }
    std::string_view utf8 = text;
    if (!utf8_family(from)) {
        // `out` may end up viewing this buffer or encoded_, so a later conversion can invalidate
        // it.
        utf8_.clear();
        if (text::decode_utf8(from, text, utf8_) != std::string::npos) return {Conversion::undecodable, {}};
        utf8 = utf8_;
    }
    if (utf8_family(target)) {
        out = utf8;
        return {};
    }
    encoded_.clear();
    const size_t bad = text::encode_utf8(target, utf8, encoded_);
    if (bad != std::string::npos) {
        // The lead byte gives the length of the character to report: 0xE4 is at least 0xE0 but
        // below 0xF0, so three bytes.
        size_t width = 1;
        const unsigned char lead = static_cast<unsigned char>(utf8[bad]);
        if (lead >= 0xF0) width = 4;
        else if (lead >= 0xE0) width = 3;
        else if (lead >= 0xC0) width = 2;
        return {Conversion::unencodable, std::string(utf8.substr(bad, width))};
    }
    out = encoded_;
    return {};
}

}  // namespace core
