// The row model: a cell as the writer takes it, rows kept past the reader's record, and text
// converted between encodings.
#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "csv/scanner.hpp"

namespace core {

using csv::Record;

struct Cell {
    std::string_view text;
    csv::Encoding encoding = csv::Encoding::utf8;
    std::string_view raw;   // the field as written, when it can be copied as is
    bool has_raw = false;
    // A written span may hold several adjacent fields with their separators (a join copies
    // runs of a record's fields that way): the output columns it fills.
    size_t columns = 1;
};

// Field i of a record (empty where the record is short); `raw` when its written form may be copied.
Cell field_cell(const Record& record, size_t i, csv::Encoding encoding, bool raw);

// A header or other row kept beyond the reader's next record.
struct OwnedRow {
    std::string storage;
    std::vector<std::pair<size_t, size_t>> values, raws;   // offsets into storage
    csv::Encoding encoding = csv::Encoding::utf8;
    bool has_raw = false;

    void assign(const Record& record, csv::Encoding file_encoding, bool raw_usable) {
        storage.clear();
        values.clear();
        raws.clear();
        encoding = file_encoding;
        has_raw = raw_usable;
        for (size_t i = 0; i < record.size(); ++i) {
            values.emplace_back(storage.size(), record.values[i].size());
            storage.append(record.values[i]);
            raws.emplace_back(storage.size(), record.raw_fields[i].size());
            storage.append(record.raw_fields[i]);
        }
    }
    void assign(const std::vector<std::string>& names) {
        storage.clear();
        values.clear();
        raws.clear();
        encoding = csv::Encoding::utf8;
        has_raw = false;
        for (const std::string& name : names) {
            values.emplace_back(storage.size(), name.size());
            storage.append(name);
        }
    }
    size_t size() const { return values.size(); }
    std::string_view value(size_t i) const { return std::string_view(storage.data() + values[i].first, values[i].second); }
    void cells(std::vector<Cell>& out) const {
        out.clear();
        for (size_t i = 0; i < values.size(); ++i) {
            Cell cell;
            cell.text = value(i);
            cell.encoding = encoding;
            if (has_raw) {
                cell.raw = std::string_view(storage.data() + raws[i].first, raws[i].second);
                cell.has_raw = true;
            }
            out.push_back(cell);
        }
    }
};

// Text in another encoding, converted in buffers of its own.
class Converter {
public:
    struct Conversion {
        enum Problem : unsigned char { none, undecodable, unencodable } problem = none;
        std::string character;   // the one the target encoding lacks
    };
    // Text in the target encoding: as it is where both encodings agree on its bytes, converted
    // otherwise (`out` then points into this converter). The conversion's failure, if any.
    Conversion convert(std::string_view text, csv::Encoding from, csv::Encoding target, std::string_view& out);

private:
    std::string utf8_, encoded_;
};

}  // namespace core
