// A worksheet's cells as a stream, its extent from one pass, and its rows as text from a second
// (or both from one, the extent guessed and checked): memory is one row and one batch, or a few
// pieces of the part, whatever the sheet's size or declared dimension.
#pragma once
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "xlsx/failure.hpp"
#include "xlsx/workbook.hpp"
#include "xlsx/xml.hpp"
#include "xlsx/zip.hpp"

namespace core::xlsx {

constexpr uint32_t max_rows = 1048576, max_columns = 16384;

enum class CellKind : uint8_t { number, shared, text, boolean, error, date };

struct Cell {
    uint32_t row = 0, column = 0, style = 0;
    CellKind kind = CellKind::number;
    std::string value;  // the stored value, entities decoded (a shared string's index for `shared`)
};

struct Range {
    uint32_t top, left, bottom, right;
};

class CellReader {
public:
    // `point_span`: the part's access points are kept about that far apart (for take_points()).
    // `from`: the part read from that point on (then seek_row() or start_at()).
    CellReader(const Workbook& workbook, const SheetEntry& sheet, uint64_t point_span = 0,
               const AccessPoint* from = nullptr);
    // The cells of a stretch of the sheet's part already inflated, starting at `offset` (a row's start).
    CellReader(const Workbook& workbook, const SheetEntry& sheet, std::string_view bytes, uint64_t offset);
    // The next cell that holds a value, in the order stored; false after the last.
    bool next(Cell& cell);
    // The merged ranges (after the cells: the part holds them there).
    std::vector<Range> merges();
    // The share of the sheet's part read so far (0 to 1).
    double fraction() const { return stream_ ? stream_->fraction() : 1.0; }
    // False: cells come without their values (which a pass for the extent alone does not need).
    bool with_values = true;
    // The cells end before the first row that starts at this offset in the part or past it, and
    // stopped_at() is then where that row starts (else UINT64_MAX).
    uint64_t stop_at = UINT64_MAX;
    uint64_t stopped_at() const { return stopped_at_; }
    // Read from an access point: the cells from the next '<row' in the raw bytes on; where it
    // starts (UINT64_MAX: none before the cells' end). Each row may be read from there as from the
    // part's start only if that '<' opens a tag, which the reading before it tells (stopped_at()).
    uint64_t seek_row();
    // Read from an access point: the cells from `offset` on (a row's start), the row before being `row`.
    void start_at(uint64_t offset, bool row_seen, uint32_t row);
    // After the cells: whether every row carried its number (so that each can be read alone).
    bool cuts_safe() const { return cuts_safe_; }
    // Whether a row came without its number; whether the cells ended at the sheet data's end
    // (not at the bytes' end); whether the bytes ended inside a cell.
    bool unnumbered() const { return unnumbered_; }
    bool sheet_data_ended() const { return sheet_data_ended_; }
    bool ended_in_cell() const { return ended_in_cell_; }
    // The number of the first row read (when one was), and of the row of the cell read last.
    bool first_row(uint32_t& row) const { return has_first_row_ && (row = first_row_, true); }
    bool last_row(uint32_t& row) const { return row_seen_ && (row = row_, true); }
    std::vector<AccessPoint> take_points();  // once the part is read to its end

private:
    [[noreturn]] void damaged(Detail detail, std::string value = {}) const;
    const Workbook& workbook_;
    PartStream* stream_ = nullptr;  // bytes_, when they are inflated here (set as bytes_ is made)
    std::unique_ptr<PartBytes> bytes_;
    XmlReader reader_;
    uint32_t row_ = 0, next_column_ = 0, first_row_ = 0;
    uint64_t stopped_at_ = UINT64_MAX;
    bool row_seen_ = false, cells_done_ = false, has_first_row_ = false;
    bool cuts_safe_ = false, unnumbered_ = false, sheet_data_ended_ = false, ended_in_cell_ = false;
};

// The stored cells' and the merged ranges' bounds, and the first row holding a value that is not empty.
struct Extent {
    bool any = false, has_header = false;
    uint32_t first_row = 0, last_row = 0, first_column = 0, last_column = 0, header_row = 0;
    uint64_t cells = 0;                         // stored cells
    uint32_t cells_last_row = 0, cells_last_column = 0;   // their bounds, before the merged ranges
    std::vector<Range> merges;  // sorted by top row
    // Where the rows' reading can start again: pieces of the part, read on several threads at once.
    std::vector<AccessPoint> points;
    bool cuts_safe = false;
    // Guessed in one pass: the bytes of XML the first piece held (`cells` and `cells_last_row`
    // then count its cells alone), and whether that was the whole part.
    uint64_t sampled_bytes = 0;
    bool sampled_whole = false;
};

constexpr uint64_t default_point_span = 2u << 20;

// A sheet whose extent holds over max(sparse_cells, sparse_ratio × its stored cells) cells is
// mostly empty and reaches absurdly far (one stray cell at XFD1048576): the Python layer refuses
// it after the scan, saying where it reaches. Read in one pass, the rows reaching that far are
// Misjudged, for the scan to tell.
constexpr uint64_t sparse_cells = uint64_t(1) << 24;
constexpr uint64_t sparse_ratio = 8;

// `check(fraction)` is called now and then (at least 100 ms apart, on the calling thread) with the
// share of the sheet's part read so far; it may throw to stop.
// Access points are kept about `point_span` bytes of XML apart (farther on a very large sheet).
// With `threads` above 1, a large part is inflated once for its access points alone, and the
// pieces between them are then read on as many threads; the extent is the same.
Extent scan(const Workbook& workbook, const SheetEntry& sheet, const std::function<void(double)>& check,
            uint64_t point_span = default_point_span, unsigned threads = 1);

// Rows of text, each as many cells as the extent is wide, in one buffer: what one read() gives.
struct Batch {
    std::string text;
    std::vector<size_t> ends;  // end of each cell in `text`, row after row
    uint32_t width = 0;
    // Asked for: rows that were read on a thread of their own (SheetRows read in one pass) also
    // written as a CSV record there (the cells separated by commas and quoted where the CSV writer
    // quotes them, without a line end), which a run copies whole; the others' lines are empty.
    bool with_lines = false;
    std::string lines;
    std::vector<size_t> line_ends;  // end of each row's line in `lines`
    size_t rows() const { return width ? ends.size() / width : 0; }
    // The row added last goes without its line (its cells are written one by one).
    void add_no_line() {
        if (with_lines) line_ends.push_back(lines.size());
    }
    void clear() {
        text.clear();
        ends.clear();
        lines.clear();
        line_ends.clear();
    }
};

// Whether every cell of `text`, cut at `ends`, is UTF-8 text on its own.
bool valid_utf8_cells(std::string_view text, const std::vector<size_t>& ends);

// The text of a cell as Excel's General format shows it (`formatted`: as its number format does).
void cell_text(const Workbook& workbook, const Cell& cell, bool formatted, std::string& out);

// A cell's place and its text, or the failure that making its text met (raised where it is placed).
struct PlacedCell {
    uint32_t row = 0, column = 0;
    std::string text;
    std::exception_ptr failure;
};

// The same, its text in the text of the piece it was read in.
struct CellView {
    uint32_t row = 0, column = 0;
    std::string_view text;
    std::exception_ptr failure;
};

class SpreadCells;
struct LaidRows;

// Rows read in one pass (SheetRows without an extent) that are not those the sheet's extent
// gives: the sheet is to be read again, its extent scanned first.
struct Misjudged {};

class SheetRows {
public:
    // The rows from the header row to the last, every merged range's cells given its top-left value.
    // With `threads` above 1, a large sheet's pieces between access points are read on as many
    // threads; the rows are the same.
    SheetRows(const Workbook& workbook, const SheetEntry& sheet, const Extent& extent, bool formatted,
              unsigned threads = 1);
    // The same rows read in one pass on `threads` (above 1), the part inflated once and cut about
    // every `piece_bytes`, without the extent: the first piece's cells are taken to tell it (their
    // columns and header row; no merged range), and reading throws Misjudged (perhaps after rows
    // were given) where the sheet proves otherwise. A Failure it throws may be one the reading
    // from the start does not meet (a cut inside a comment): the caller reads again then too.
    // `sampling` (a guess from the first rows alone): no piece is read ahead but the first.
    // `lines` (batches will be read with_lines): the threads also write the rows' lines.
    SheetRows(const Workbook& workbook, const SheetEntry& sheet, bool formatted, unsigned threads, uint64_t piece_bytes,
              bool sampling = false, bool lines = false);
    ~SheetRows();
    // Appends up to `count` rows; false when none was left.
    bool read(size_t count, Batch& batch);
    // The 1-based number of the sheet row read last (where a failing read stopped).
    uint32_t last_row_number() const { return row_; }
    // The extent the rows are read in: read in one pass, the one guessed.
    const Extent& extent() const { return extent_; }

private:
    void begin();
    void assemble(uint32_t row);
    bool read_straight(size_t count, Batch& batch);
    void add_laid_row(Batch& batch);
    bool next_cell(PlacedCell& cell);
    const Workbook& workbook_;
    Extent guessed_;  // read in one pass: what the first piece tells
    const Extent& extent_;
    bool formatted_;
    bool guessing_ = false;
    std::unique_ptr<SpreadCells> spread_;
    std::unique_ptr<CellReader> cells_;  // without spread_
    Cell cell_;
    PlacedCell pending_;
    bool has_pending_ = false;
    uint32_t row_ = 0;  // the next row to assemble
    bool done_ = false, cells_ended_ = false;
    uint64_t cells_read_ = 0;  // read in one pass: the stored cells placed so far
    CellView view_;  // read in one pass: the next cell, when has_view_
    bool has_view_ = false;
    const LaidRows* laid_ = nullptr;  // read in one pass: the rows of a piece laid out, from laid_row_ on
    size_t laid_row_ = 0;
    std::vector<std::string> row_cells_;
    std::vector<uint32_t> touched_;
    size_t next_merge_ = 0;
    struct Fill {
        uint32_t bottom, left, right;
        std::string value;
    };
    std::vector<Fill> fills_;
};

}  // namespace core::xlsx
