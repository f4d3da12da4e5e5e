// A workbook's parts other than its sheets: the sheet list, the date system, the shared strings
// (held compactly: one buffer of text and one offset per string) and each cell style's number format.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "xlsx/zip.hpp"

namespace core::xlsx {

// How a cell style's number format shows a number, so far as the General reading needs it.
enum class Shown : uint8_t { number, datetime, duration };

struct CellStyle {
    uint32_t format_id = 0;
    Shown shown = Shown::number;
};

struct SheetEntry {
    std::string name, part;
};

class Workbook {
public:
    explicit Workbook(const std::string& path);  // reads the sheet list only; throws Failure
    const std::vector<SheetEntry>& sheets() const { return sheets_; }
    bool date1904() const { return date1904_; }
    const ZipArchive& archive() const { return archive_; }

    // Loads the shared strings and the styles (once): what reading a sheet's cells needs.
    void load_cell_parts();
    size_t shared_count() const { return shared_ends_.size(); }
    std::string_view shared(size_t index) const {
        const size_t start = index ? shared_ends_[index - 1] : 0;
        return std::string_view(shared_text_).substr(start, shared_ends_[index] - start);
    }
    const CellStyle& style(size_t index) const { return index < styles_.size() ? styles_[index] : styles_.front(); }
    // The format code of a number format id: a workbook's own, or a built-in one ("" when unknown).
    std::string_view format_code(uint32_t id) const;

private:
    void read_shared_strings(const std::string& part);
    void read_styles(const std::string& part);
    ZipArchive archive_;
    std::vector<SheetEntry> sheets_;
    std::string shared_part_, styles_part_;
    bool date1904_ = false, loaded_ = false;
    std::string shared_text_;
    std::vector<uint64_t> shared_ends_;
    std::vector<CellStyle> styles_;
    std::vector<std::pair<uint32_t, std::string>> formats_;
};

// The built-in format code of an id (Excel's en-US and zh-CN ones), or "" for an id with none.
std::string_view builtin_format(uint32_t id);
// How a format code shows numbers, as python-calamine decides it (a date, a duration, a number).
Shown shown_by(uint32_t id, std::string_view code);

}  // namespace core::xlsx
