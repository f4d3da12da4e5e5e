#include "xlsx/sheet.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "csv/writer.hpp"
#include "text/codec.hpp"
#include "threads.hpp"
#include "xlsx/failure.hpp"
#include "xlsx/format.hpp"

namespace core::xlsx {
namespace {

// "AB12" -> column 27, row 11 (0-based); false when it is no cell reference within a sheet's limits.
bool parse_reference(std::string_view text, uint32_t& row, uint32_t& column, bool need_row = true) {
    size_t at = 0;
    uint32_t letters = 0;
    while (at < text.size() && at < 3 && ((text[at] | 0x20) >= 'a' && (text[at] | 0x20) <= 'z'))
        letters = letters * 26 + static_cast<uint32_t>((text[at++] | 0x20) - 'a' + 1);
    if (at < text.size() && text[at] == '$') ++at;
    uint32_t number = 0;
    const size_t digits = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && number <= max_rows)
        number = number * 10 + static_cast<uint32_t>(text[at++] - '0');
    if (at != text.size() || letters == 0 || letters > max_columns) return false;
    if (at == digits) return !need_row && (column = letters - 1, true);
    if (number == 0 || number > max_rows) return false;
    row = number - 1;
    column = letters - 1;
    return true;
}

bool parse_row_number(std::string_view text, uint32_t& row) {
    uint32_t number = 0;
    for (const char c : text) {
        if (c < '0' || c > '9' || number > max_rows) return false;
        number = number * 10 + static_cast<uint32_t>(c - '0');
    }
    if (number == 0 || number > max_rows) return false;
    row = number - 1;
    return true;
}

// Past the rest of a cell that holds a value, where only the cell's place matters: what it holds
// is not tokenised when it is short and at hand, and plainly holds a value.
bool skip_cell_holding_value(XmlReader& reader) {
    const std::string_view inside = reader.ahead().substr(0, 256);
    const size_t close = inside.find("</c>");
    if (close == std::string_view::npos) return false;
    const std::string_view content = inside.substr(0, close);
    if (content.find("<v>") == std::string_view::npos && content.find("<is>") == std::string_view::npos) return false;
    reader.skip(close + 4);
    return true;
}

// The rest of a cell that holds its value plainly, "<v>VALUE</v></c>" or "<is><t>TEXT</t></is></c>"
// (the <t> perhaps keeping its spaces), taken in one step where it is at hand: what the tags one
// by one give, for the commonest cells, without tokenising each. Anything else (a prefix, rich
// text, a formula, bytes not yet read) is left to the tags.
bool take_plain_value(XmlReader& reader, Cell& cell) {
    static constexpr std::string_view value_open = "<v>", value_close = "</v></c>";
    static constexpr std::string_view text_open = "<is><t>", spaced_open = "<is><t xml:space=\"preserve\">",
                                      text_close = "</t></is></c>";
    const std::string_view ahead = reader.ahead();
    // (Compared with sizes known here, which the compiler turns into a load or two.)
    const auto holds = [&](size_t offset, std::string_view expected) {
        return ahead.size() >= offset + expected.size() &&
               std::memcmp(ahead.data() + offset, expected.data(), expected.size()) == 0;
    };
    const bool inline_text = !holds(0, value_open);
    size_t begin = value_open.size();
    if (inline_text) {
        begin = holds(0, text_open) ? text_open.size() : holds(0, spaced_open) ? spaced_open.size() : 0;
        if (begin == 0) return false;
        cell.kind = CellKind::text;  // as <is> makes it, whatever comes next
    }
    const size_t end = ahead.find('<', begin);
    if (end == std::string_view::npos || !(inline_text ? holds(end, text_close) : holds(end, value_close))) return false;
    cell.value.clear();
    append_decoded(ahead.substr(begin, end - begin), cell.value);
    reader.skip(end + (inline_text ? text_close.size() : value_close.size()));
    return true;
}

}  // namespace

CellReader::CellReader(const Workbook& workbook, const SheetEntry& sheet, uint64_t point_span, const AccessPoint* from)
    : workbook_(workbook),
      bytes_([&] {
          const ZipEntry* entry = sheet.part.empty() ? nullptr : workbook.archive().find(sheet.part);
          if (!entry) throw Failure(Fault::missing_part, sheet.part.empty() ? sheet.name : sheet.part);
          auto stream = std::make_unique<PartStream>(workbook.archive(), *entry, point_span, from);
          stream_ = stream.get();
          return stream;
      }()),
      reader_(*bytes_, sheet.part) {}

CellReader::CellReader(const Workbook& workbook, const SheetEntry& sheet, std::string_view bytes, uint64_t offset)
    : workbook_(workbook), bytes_(std::make_unique<HeldBytes>(bytes, offset)), reader_(*bytes_, sheet.part) {}

uint64_t CellReader::seek_row() {
    cells_done_ = !reader_.seek("row", "sheetData");
    const std::string_view ahead = reader_.ahead();
    return cells_done_ || (ahead.size() > 1 && ahead[1] == '/') ? UINT64_MAX : reader_.offset();
}

void CellReader::start_at(uint64_t offset, bool row_seen, uint32_t row) {
    reader_.skip_to(offset);
    row_seen_ = row_seen;
    row_ = row;
}

std::vector<AccessPoint> CellReader::take_points() {
    std::vector<AccessPoint> points = stream_->take_points();
    stream_ = nullptr;
    bytes_.reset();  // its thread joined
    return points;
}

void CellReader::damaged(Detail detail, std::string value) const {
    throw Failure(Fault::damaged, reader_.part(), detail, std::move(value));
}

bool CellReader::next(Cell& cell) {
    if (cells_done_) return false;
    Tag tag;
    bool in_cell = false, has_value = false, in_value = false, in_inline = false, in_text = false;
    int phonetic = 0;
    while (reader_.next(tag)) {
        if (in_value) {
            in_value = false;
            cell.value.clear();
            if (with_values) append_decoded(reader_.text(), cell.value);
            has_value = true;
        } else if (in_text) {
            in_text = false;
            if (phonetic == 0 && with_values) append_decoded(reader_.text(), cell.value);
        }
        const std::string_view name = tag.name;
        if (name == "c") {
            if (tag.closing) {
                if (in_cell && has_value) return true;
                in_cell = false;
                continue;
            }
            std::string_view reference, style, type;
            tag.each_attribute([&](std::string_view name, std::string_view value) {
                if (name.size() != 1) return;
                if (name[0] == 'r') reference = value;
                else if (name[0] == 's') style = value;
                else if (name[0] == 't') type = value;
            });
            uint32_t row = row_, column = next_column_;
            if (reference.data() && !parse_reference(reference, row, column))
                damaged(Detail::cell_reference, std::string(reference));
            if (!row_seen_ || row != row_) {  // a cell with its own row, or before any <row>
                row_ = row;
                row_seen_ = true;
            }
            if (column >= max_columns) damaged(Detail::too_many_columns);
            next_column_ = column + 1;
            cell.row = row;
            cell.column = column;
            cell.style = 0;
            for (const char c : style) cell.style = c >= '0' && c <= '9' && cell.style < 100000000 ? cell.style * 10 + static_cast<uint32_t>(c - '0') : cell.style;
            cell.kind = CellKind::number;
            if (type == "s") cell.kind = CellKind::shared;
            else if (type == "inlineStr" || type == "str") cell.kind = CellKind::text;
            else if (type == "b") cell.kind = CellKind::boolean;
            else if (type == "e") cell.kind = CellKind::error;
            else if (type == "d") cell.kind = CellKind::date;
            cell.value.clear();
            in_cell = !tag.empty;
            has_value = false;
            if (in_cell && (with_values ? take_plain_value(reader_, cell) : skip_cell_holding_value(reader_))) return true;
        } else if (!in_cell) {
            if (name == "row" && !tag.closing) {
                if (reader_.tag_offset() >= stop_at) {
                    stopped_at_ = reader_.tag_offset();
                    cells_done_ = true;
                    return false;
                }
                std::string_view value;
                uint32_t row = row_seen_ ? row_ + 1 : 0;
                if (!tag.raw_attribute("r", value)) unnumbered_ = true;
                else if (!parse_row_number(value, row)) damaged(Detail::row_number, std::string(value));
                if (!has_first_row_) {
                    has_first_row_ = true;
                    first_row_ = row;
                }
                if (row_seen_ && row < row_) damaged(Detail::rows_out_of_order);
                if (row >= max_rows) damaged(Detail::too_many_rows);
                row_ = row;
                row_seen_ = true;
                next_column_ = 0;
            } else if (name == "sheetData" && (tag.closing || tag.empty)) {
                cells_done_ = true;
                cuts_safe_ = !unnumbered_;
                sheet_data_ended_ = true;
                return false;
            }
        } else if (name == "v") {
            in_value = !tag.closing && !tag.empty;
        } else if (name == "is") {
            if (!tag.closing) {
                in_inline = !tag.empty;
                has_value = true;
                cell.kind = CellKind::text;
                cell.value.clear();
            } else {
                in_inline = false;
            }
        } else if (in_inline && name == "t") {
            in_text = !tag.closing && !tag.empty;
        } else if (in_inline && name == "rPh" && !tag.empty) {
            phonetic += tag.closing ? -1 : 1;
        }
    }
    cells_done_ = true;
    ended_in_cell_ = in_cell;
    return false;
}

std::vector<Range> CellReader::merges() {
    std::vector<Range> ranges;
    Cell ignored;
    while (next(ignored)) {
    }
    Tag tag;
    while (reader_.next(tag)) {
        std::string_view ref;
        if (tag.closing || tag.name != "mergeCell" || !tag.raw_attribute("ref", ref)) continue;
        const size_t colon = ref.find(':');
        Range range{};
        if (colon == std::string_view::npos || !parse_reference(ref.substr(0, colon), range.top, range.left) ||
            !parse_reference(ref.substr(colon + 1), range.bottom, range.right))
            continue;  // a range Excel would not write; it merges nothing
        if (range.bottom < range.top) std::swap(range.bottom, range.top);
        if (range.right < range.left) std::swap(range.right, range.left);
        ranges.push_back(range);
    }
    return ranges;
}

namespace {

bool shows_nothing(const Workbook& workbook, const Cell& cell) {
    if (cell.kind == CellKind::shared) {
        const size_t index = std::strtoul(cell.value.c_str(), nullptr, 10);
        return index < workbook.shared_count() && workbook.shared(index).empty();
    }
    return cell.kind == CellKind::text && cell.value.empty();
}

}  // namespace

namespace {

void include(Extent& extent, uint32_t row, uint32_t column) {
    if (!extent.any) {
        extent.any = true;
        extent.first_row = extent.last_row = row;
        extent.first_column = extent.last_column = column;
        return;
    }
    extent.first_row = std::min(extent.first_row, row);
    extent.last_row = std::max(extent.last_row, row);
    extent.first_column = std::min(extent.first_column, column);
    extent.last_column = std::max(extent.last_column, column);
}

// The range, not its stored cells, decides how far the sheet reaches.
void include_merges(Extent& extent, std::vector<Range> merges) {
    extent.cells_last_row = extent.last_row;
    extent.cells_last_column = extent.last_column;
    extent.merges = std::move(merges);
    for (const Range& range : extent.merges) {
        include(extent, range.top, range.left);
        include(extent, range.bottom, range.right);
    }
    std::sort(extent.merges.begin(), extent.merges.end(),
              [](const Range& a, const Range& b) { return a.top < b.top || (a.top == b.top && a.left < b.left); });
}

// Says when the scan's check is due: at most every 100 ms, the first chance counting.
class Throttle {
public:
    bool due() {
        const auto now = std::chrono::steady_clock::now();
        if (now < next_) return false;
        next_ = now + period;
        return true;
    }
    std::chrono::steady_clock::time_point next() const { return next_; }

private:
    static constexpr std::chrono::milliseconds period{100};
    std::chrono::steady_clock::time_point next_ = std::chrono::steady_clock::now();
};

// The cells of piece k of a part cut at `points` (k - 1's point to k's): `start` is where its first row starts.
std::unique_ptr<CellReader> open_piece(const Workbook& workbook, const SheetEntry& sheet,
                                       const std::vector<AccessPoint>& points, size_t k, uint64_t& start) {
    auto cells = std::make_unique<CellReader>(workbook, sheet, 0, k ? &points[k - 1] : nullptr);
    if (k) start = cells->seek_row();
    if (k < points.size()) cells->stop_at = points[k].out;
    return cells;
}

// A sheet's part scanned on several threads: inflated once on the calling thread for its access
// points alone (about a fifth of the time the scan takes on one), then the pieces between them
// scanned at once, each inflated from its point. Where a piece cannot tell what the reading from
// the start does (a failure, a row without its number, a cut the piece before does not end at,
// rows out of order across a cut, no end of the sheet data), false: the caller scans the sheet
// on one thread, which says what is wrong.
class ScanOnThreads {
public:
    ScanOnThreads(const Workbook& workbook, const SheetEntry& sheet, const ZipEntry& entry,
                  const std::function<void(double)>& check, uint64_t point_span, unsigned threads)
        : workbook_(workbook), sheet_(sheet), entry_(entry), check_(check), point_span_(point_span), threads_(threads) {}

    bool scan(Extent& extent) {
        if (!take_points()) return false;
        pieces_.resize(points_.size() + 1);
        std::vector<std::thread> pool;
        const bool started = start_every_thread(pool, std::min<size_t>(threads_, pieces_.size()), [this](size_t) { work(); });
        {
            std::lock_guard<std::mutex> lock(mutex_);
            decided_ = true;
            stopping_ = !started;  // where a thread was refused, none takes a piece
        }
        changed_.notify_all();
        try {
            std::unique_lock<std::mutex> lock(mutex_);
            while (started && scanned_ < pieces_.size()) {
                if (!checks_.due()) {
                    changed_.wait_until(lock, checks_.next());
                    continue;
                }
                const double share = double(scanned_) / double(pieces_.size());
                lock.unlock();
                report(inflating_share + (1 - inflating_share) * share);
                lock.lock();
            }
        } catch (...) {
            stopping_ = true;
            for (std::thread& thread : pool) thread.join();
            throw;
        }
        for (std::thread& thread : pool) thread.join();
        return started && combine(extent);
    }

private:
    struct Piece {
        Extent extent;  // of its cells alone
        bool failed = false, has_first = false, has_last = false, unnumbered = false, data_ended = false;
        uint32_t first = 0, last = 0;  // the number of its first row, and the row of its cell read last
        uint64_t start = 0, stop = UINT64_MAX;
        std::vector<Range> merges;
    };

    static constexpr double inflating_share = 0.2;

    void report(double fraction) {
        if (check_) check_(fraction);
    }

    bool take_points() {
        try {
            PartStream part(workbook_.archive(), entry_, point_span_, nullptr, PartStream::in_line);
            std::vector<char> block(size_t(1) << 20);
            while (part.read(block.data(), block.size()) > 0)
                if (checks_.due()) report(inflating_share * part.fraction());
            points_ = part.take_points();
        } catch (const Failure&) {
            return false;
        }
        return !points_.empty();
    }

    void work() {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [this] { return decided_; });
        }
        for (size_t k; !stopping_ && (k = next_piece_++) < pieces_.size();) {
            scan_piece(k, pieces_[k]);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                ++scanned_;
            }
            changed_.notify_all();
        }
    }

    void scan_piece(size_t k, Piece& piece) {
        try {
            const std::unique_ptr<CellReader> cells = open_piece(workbook_, sheet_, points_, k, piece.start);
            Cell cell;
            for (; cells->next(cell); ++piece.extent.cells) {
                include(piece.extent, cell.row, cell.column);
                if (!piece.extent.has_header && !shows_nothing(workbook_, cell)) {
                    piece.extent.has_header = true;
                    piece.extent.header_row = cell.row;
                    cells->with_values = false;
                }
                if ((piece.extent.cells & 4095) == 4095 && stopping_) return;
            }
            piece.has_first = cells->first_row(piece.first);
            piece.has_last = cells->last_row(piece.last);
            piece.stop = cells->stopped_at();
            piece.unnumbered = cells->unnumbered();
            piece.data_ended = cells->sheet_data_ended();
            if (piece.data_ended) piece.merges = cells->merges();  // to the part's end
        } catch (...) {
            piece.failed = true;
        }
    }

    bool combine(Extent& extent) {
        bool has_row = false;
        uint32_t row = 0;
        Piece* ended = nullptr;  // the piece where the sheet data ends; those after it hold no row
        for (size_t k = 0; k < pieces_.size(); ++k) {
            Piece& piece = pieces_[k];
            if (piece.failed || piece.unnumbered || (k && piece.start != pieces_[k - 1].stop) ||
                (has_row && piece.has_first && piece.first < row))
                return false;
            if (piece.data_ended) ended = &piece;
            if (piece.has_last) {
                has_row = true;
                row = piece.last;
            }
            const Extent& cells = piece.extent;
            if (cells.any) {
                include(extent, cells.first_row, cells.first_column);
                include(extent, cells.last_row, cells.last_column);
            }
            if (!extent.has_header && cells.has_header) {
                extent.has_header = true;
                extent.header_row = cells.header_row;
            }
            extent.cells += cells.cells;
        }
        if (!ended) return false;
        include_merges(extent, std::move(ended->merges));
        extent.cuts_safe = true;
        extent.points = std::move(points_);
        return true;
    }

    const Workbook& workbook_;
    const SheetEntry& sheet_;
    const ZipEntry& entry_;
    const std::function<void(double)>& check_;
    uint64_t point_span_;
    unsigned threads_;
    std::vector<AccessPoint> points_;
    std::vector<Piece> pieces_;
    std::atomic<size_t> next_piece_{0};
    std::atomic<bool> stopping_{false};
    Throttle checks_;
    size_t scanned_ = 0;
    bool decided_ = false;  // every thread was had (or not): they may start
    std::mutex mutex_;
    std::condition_variable changed_;
};

}  // namespace

Extent scan(const Workbook& workbook, const SheetEntry& sheet, const std::function<void(double)>& check,
            uint64_t point_span, unsigned threads) {
    const ZipEntry* entry = threads > 1 && !sheet.part.empty() ? workbook.archive().find(sheet.part) : nullptr;
    // A part of a few pieces is scanned on one thread: as fast.
    if (entry && entry->method == 8 && entry->size >= 4 * point_span) {
        Extent extent;
        if (ScanOnThreads(workbook, sheet, *entry, check, point_span, threads).scan(extent)) return extent;
    }
    Extent extent;
    CellReader cells(workbook, sheet, point_span);
    Cell cell;
    Throttle checks;
    uint64_t count = 0;
    for (; cells.next(cell); ++count) {
        include(extent, cell.row, cell.column);
        if (!extent.has_header && !shows_nothing(workbook, cell)) {
            extent.has_header = true;
            extent.header_row = cell.row;
            cells.with_values = false;  // from here on only where the cells are matters
        }
        if ((count & 0xFFFF) == 0xFFFF && check && checks.due()) check(cells.fraction());
    }
    extent.cells = count;
    include_merges(extent, cells.merges());
    extent.cuts_safe = cells.cuts_safe();
    extent.points = cells.take_points();
    return extent;
}

void cell_text(const Workbook& workbook, const Cell& cell, bool formatted, std::string& out) {
    switch (cell.kind) {
    case CellKind::shared: {
        const size_t index = std::strtoul(cell.value.c_str(), nullptr, 10);
        if (index >= workbook.shared_count()) throw Failure(Fault::damaged, "", Detail::shared_string, cell.value);
        out.append(workbook.shared(index));
        return;
    }
    case CellKind::text:
        append_unescaped(cell.value, out);
        return;
    case CellKind::boolean:
        out.append(cell.value == "1" || cell.value == "true" ? "TRUE" : "FALSE");
        return;
    case CellKind::error:
        out.append(cell.value);
        return;
    case CellKind::date:  // an ISO date as stored, shown as the General reading shows dates
        for (const char c : cell.value) out += c == 'T' ? ' ' : c;
        return;
    case CellKind::number:
        break;
    }
    double value = 0;
    const char* const begin = cell.value.data();
    const char* const stop = begin + cell.value.size();
    const char* end = begin;
    // from_chars reads a plain number as strtod does, and much faster; what it does not take whole
    // (a sign of "+", spaces, hexadecimal) goes to strtod as before.
    const auto parsed = std::from_chars(begin, stop, value);
    if (parsed.ec == std::errc() && parsed.ptr == stop) {
        end = stop;
    } else {
        char* strtod_end = nullptr;
        value = std::strtod(cell.value.c_str(), &strtod_end);
        end = strtod_end;
    }
    if (end == begin || !std::isfinite(value)) {
        out.append(cell.value);
        return;
    }
    const CellStyle& style = workbook.style(cell.style);
    if (formatted && render_number(value, workbook.format_code(style.format_id), workbook.date1904(), out)) return;
    general_number(value, style.shown, workbook.date1904(), out);
}

namespace {

// Where the first '<' opening a tag `row` (any prefix) is in `bytes` at `from` or after, searching
// the raw bytes; npos when there is none, `resume` then where to search on once more bytes follow
// (`at_end`: none will).
size_t find_row_start(std::string_view bytes, size_t from, bool at_end, size_t& resume) {
    const size_t longest = 64;  // a name with its prefix, and the byte after it
    for (size_t at = from; at < bytes.size();) {
        const void* found = std::memchr(bytes.data() + at, '<', bytes.size() - at);
        if (!found) break;
        const size_t open = static_cast<size_t>(static_cast<const char*>(found) - bytes.data());
        size_t end = open + 1, name = end;
        for (; end < bytes.size() && end - open < longest && !Tag::is_space(bytes[end]) && bytes[end] != '>' &&
               bytes[end] != '/';
             ++end)
            if (bytes[end] == ':' && name == open + 1) name = end + 1;
        if (end == bytes.size() && !at_end) {
            resume = open;
            return std::string_view::npos;
        }
        if (end < bytes.size() && bytes.substr(name, end - name) == "row") return open;
        at = open + 1;
    }
    resume = bytes.size();
    return std::string_view::npos;
}

}  // namespace

namespace {

// A row's `width` cells, the first from `begin` in `text` to ends[0], the next to ends[1], ...,
// as one CSV record.
void append_csv_line(std::string& out, std::string_view text, const size_t* ends, size_t begin, uint32_t width) {
    for (uint32_t c = 0; c < width; begin = ends[c++]) {
        if (c) out.push_back(',');
        csv::append_field(out, text.substr(begin, ends[c] - begin), ',');
    }
}

}  // namespace

bool valid_utf8_cells(std::string_view text, const std::vector<size_t>& ends) {
    for (size_t cell = 0, begin = 0; cell < ends.size(); begin = ends[cell++])
        if (begin < text.size() && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80) return false;
    return text::valid_prefix(text::Encoding::utf8, text.data(), text.size(), true) == text.size();
}

// A piece's rows as its thread laid them out: each row's number and the stored cells up to
// it, each cell's end in the piece's text (`width` a row, an empty one where none is stored),
// and the end of each row's CSV line in `lines`.
struct LaidRows {
    bool done = false;
    std::string_view text;
    uint32_t width = 0;
    std::vector<uint32_t> rows;
    std::vector<uint64_t> stored;
    std::vector<size_t> ends;
    std::string lines;
    std::vector<size_t> line_ends;
};

// A sheet's cells read on several threads, in pieces of the part, and handed on in the part's
// order. The pieces are those between the extent's access points, each inflated from its point
// (the rows starting in it); or, read in one pass, the part inflated once here and cut at a '<row'
// about every so many bytes. What the reading from the start does across a cut, this does between
// pieces: a row numbered below the one before fails, and a piece's failure is raised where its
// cells end.
// A piece starts at the first '<row' after its point in the raw bytes, and the piece before, which
// tokenised up to that point, tells where the next row really starts: where the two differ (a
// '<row' in a comment or a quoted value), the rest of the sheet is read on one thread from there.
// Read in one pass, a cut that is not between rows (the piece before ending in a cell, a comment
// or a tag, or after the sheet data), a row without its number after the first piece, or a merged
// range is Misjudged: the pieces cannot tell what reading from the start gives. The part's merged
// ranges come after its cells, so a large part is also inflated on a thread of its own that only
// looks for them, far ahead of the rows: where it finds one, the rows are Misjudged then, not
// once every row has been read and written.
class SpreadCells {
public:
    struct ThreadsRefused {};
    SpreadCells(const Workbook& workbook, const SheetEntry& sheet, const Extent& extent, bool formatted, unsigned threads)
        : SpreadCells(workbook, sheet, extent.points, formatted, threads, nullptr, 0, threads + 2, nullptr) {}
    // Read in one pass; `sampling`: no piece is read ahead of those handed on but the first.
    SpreadCells(const Workbook& workbook, const SheetEntry& sheet, bool formatted, unsigned threads, uint64_t piece_bytes,
                bool sampling)
        : SpreadCells(workbook, sheet, no_points, formatted, threads, whole_part(workbook, sheet), piece_bytes,
                      sampling ? 1 : threads + 2, sampling ? nullptr : scouted_entry(workbook, sheet)) {}
    ~SpreadCells() { stop(); }

    // False at the cells' end, or where the rest is to be read on one thread (rest()).
    bool next(PlacedCell& cell) {
        CellView view;
        if (!next(view)) return false;
        cell.row = view.row;
        cell.column = view.column;
        cell.text.assign(view.text);
        cell.failure = view.failure;
        return true;
    }
    // The same, the cell's text in its piece's (valid until the next call).
    bool next(CellView& cell) {
        for (;;) {
            if (!current_ && !take_piece()) return false;
            Piece& piece = *current_;
            if (cell_ < piece.cells.size()) {
                const Placed& placed = piece.cells[cell_];
                const size_t begin = cell_ ? piece.cells[cell_ - 1].end : 0;
                cell.row = placed.row;
                cell.column = placed.column;
                cell.text = std::string_view(piece.text).substr(begin, placed.end - begin);
                cell.failure = nullptr;
                ++cell_;
                return true;
            }
            if (piece.failure) {
                if (!piece.failure_placed) std::rethrow_exception(piece.failure);
                piece.failure_placed = false;  // given once with its cell; raised if asked again
                cell.row = piece.failed_row;
                cell.column = piece.failed_column;
                cell.text = {};
                cell.failure = piece.failure;
                return true;
            }
            hand_on();
        }
    }

    // Read in one pass: from now on, each piece's thread also lays its rows out, `first` to `last`
    // column, with their CSV lines (Batch::with_lines).
    void lay_out(uint32_t first, uint32_t last) {
        layout_first_ = first;
        layout_last_ = last;
        laying_out_.store(true, std::memory_order_release);
    }
    // Between two cells' pieces, where the next one was laid out: its rows, to be taken whole
    // (then take_laid()); null otherwise, where next() goes on.
    const LaidRows* laid_rows() {
        if (current_ && (cell_ < current_->cells.size() || current_->failure)) return nullptr;
        if (current_) hand_on();
        if (!take_piece()) return nullptr;
        return current_->laid.done ? &current_->laid : nullptr;
    }
    void take_laid() { hand_on(); }
    std::unique_ptr<CellReader> rest() { return std::move(rest_); }

    // Read in one pass: the extent the first piece's cells tell (before any is handed on). Their
    // columns are taken for the sheet's, and their first row holding a value for its header row;
    // a first piece without one (short of the sheet's end) is Misjudged, and so is one that holds
    // the sheet's end with a merged range (the two passes fill it, before any row is read twice).
    Extent guess() {
        Piece& piece = pieces_[0];
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [&] { return piece.ready; });
        }
        if (piece.failure && !piece.failure_placed) std::rethrow_exception(piece.failure);
        Extent extent;
        extent.any = !piece.cells.empty();
        extent.has_header = piece.has_header;
        extent.header_row = piece.header_row;
        extent.first_row = extent.any ? piece.cells.front().row : 0;
        extent.last_row = max_rows - 1;  // the cells' end tells
        if (extent.any) extent.first_column = extent.last_column = piece.cells.front().column;
        for (const Placed& placed : piece.cells) {
            extent.first_column = std::min(extent.first_column, placed.column);
            extent.last_column = std::max(extent.last_column, placed.column);
        }
        extent.cells = piece.cells.size();
        extent.cells_last_row = extent.any ? piece.cells.back().row : 0;
        extent.sampled_bytes = piece.bytes.size();
        std::lock_guard<std::mutex> lock(mutex_);
        extent.sampled_whole = total_ == 1;
        if (piece.merged || (!extent.has_header && (total_ != 1 || piece.failure))) throw Misjudged();
        return extent;
    }

private:
    struct Placed {
        uint32_t row, column;
        size_t end;  // of its text in the piece's
    };

    // Waits for the next piece and makes it the current one; false at the cells' end, or where
    // the rest is to be read on one thread (rest()).
    bool take_piece() {
        if (taken_ > 0 && !whole_ && next_row_ == UINT64_MAX) return false;
        Piece& piece = pieces_[taken_ % pieces_.size()];
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [&] { return piece.ready || taken_ >= total_; });
            if (taken_ >= total_) return false;
        }
        if (merges_ahead_) throw Misjudged();
        if (taken_ > 0 && !whole_ && piece.start != next_row_) {
            rest_ = std::make_unique<CellReader>(workbook_, sheet_, 0, &points_[taken_ - 1]);
            rest_->start_at(next_row_, has_row_, row_);
            return false;
        }
        if (taken_ > 0 && whole_ && (!between_rows_ || piece.unnumbered)) throw Misjudged();
        current_ = &piece;
        cell_ = 0;
        if (piece.has_first && has_row_ && piece.first < row_)
            throw Failure(Fault::damaged, sheet_.part, Detail::rows_out_of_order);
        return true;
    }
    // The current piece's cells all handed on: its slot is free for the pieces read ahead.
    void hand_on() {
        Piece& piece = *current_;
        if (piece.merged) throw Misjudged();
        if (piece.has_last) {
            has_row_ = true;
            row_ = piece.last;
        }
        next_row_ = piece.stop;
        between_rows_ = piece.between_rows;
        current_ = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            piece.ready = false;
            ++taken_;
        }
        changed_.notify_all();
    }
    struct Piece {
        std::string bytes;  // read in one pass: the piece's part of the sheet's XML
        uint64_t offset = 0;  // of `bytes` in the part
        std::string text;
        std::vector<Placed> cells;
        std::exception_ptr failure;
        bool failure_placed = false;  // the failure is a cell's text's, raised where the cell is placed
        uint32_t failed_row = 0, failed_column = 0;
        bool has_first = false, has_last = false;  // the first row's number, the last row read
        uint32_t first = 0, last = 0;
        uint64_t start = 0, stop = UINT64_MAX;  // where its first row and the next piece's start
        // Read in one pass: its first cell holding a value that shows something; whether a row
        // came without its number, whether the bytes ended between rows, whether a merged range came.
        bool has_header = false;
        uint32_t header_row = 0;
        bool unnumbered = false, between_rows = false, merged = false;
        LaidRows laid;
        bool ready = false;
    };

    static inline const std::vector<AccessPoint> no_points;

    // Below this many bytes of XML, a part read again for a merged range costs little more than
    // the scouting thread would.
    static constexpr uint64_t scouted_bytes = uint64_t(32) << 20;

    static const ZipEntry* scouted_entry(const Workbook& workbook, const SheetEntry& sheet) {
        const ZipEntry* entry = workbook.archive().find(sheet.part);
        return entry && entry->size >= scouted_bytes ? entry : nullptr;
    }

    static std::unique_ptr<PartStream> whole_part(const Workbook& workbook, const SheetEntry& sheet) {
        const ZipEntry* entry = sheet.part.empty() ? nullptr : workbook.archive().find(sheet.part);
        if (!entry) throw Failure(Fault::missing_part, sheet.part.empty() ? sheet.name : sheet.part);
        return std::make_unique<PartStream>(workbook.archive(), *entry);
    }

    SpreadCells(const Workbook& workbook, const SheetEntry& sheet, const std::vector<AccessPoint>& points, bool formatted,
                unsigned threads, std::unique_ptr<PartStream> whole, uint64_t piece_bytes, size_t ahead,
                const ZipEntry* scouted)
        : workbook_(workbook), sheet_(sheet), points_(points), formatted_(formatted), whole_(std::move(whole)),
          scouted_(scouted),
          piece_bytes_(std::max<uint64_t>(piece_bytes, 1)),
          total_(whole_ ? SIZE_MAX : points.size() + 1),
          pieces_(ahead) {  // the pieces read ahead: one a thread, two for the first to finish
        // Every thread or none (threads.hpp): where one is refused, the sheet is read on the run's thread.
        if (!start_every_thread(pool_, threads + (scouted_ ? 1 : 0), [this](size_t k) {
                k == 0 && scouted_ ? scout() : work();
            })) {
            stop();
            throw ThreadsRefused();
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            started_ = true;
        }
        changed_.notify_all();
    }

    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        for (std::thread& thread : pool_) thread.join();
    }

    void work() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] {
                return stopping_ || (started_ && (claimed_ >= total_ || claimed_ < taken_ + pieces_.size()));
            });
            if (stopping_ || claimed_ >= total_) return;
            const size_t index = claimed_++;
            Piece& piece = pieces_[index % pieces_.size()];
            lock.unlock();
            std::exception_ptr failure;
            if (whole_) {
                std::unique_lock<std::mutex> cutting(cut_mutex_);
                cut_turn_.wait(cutting, [&] { return next_cut_ == index; });  // cut in the pieces' order
                const bool last = cut(piece, failure);
                ++next_cut_;
                cutting.unlock();
                cut_turn_.notify_all();
                if (last) {
                    lock.lock();
                    total_ = std::min(total_, index + 1);
                    changed_.notify_all();
                    lock.unlock();
                }
            }
            read_piece(index, piece, failure);
            lock.lock();
            piece.ready = true;
            changed_.notify_all();
        }
    }

    // The scouting thread's work: the part inflated to its end (or until the reading stops) and
    // searched for the tag of the merged ranges, "mergeCells" after '<' or a prefix's ':'. Found
    // elsewhere (a comment), it only costs the second reading. A part that fails to inflate fails
    // where the rows' reading meets it.
    void scout() {
        constexpr std::string_view tag = "mergeCells";
        constexpr size_t block = size_t(1) << 20;
        try {
            PartStream part(workbook_.archive(), *scouted_, 0, nullptr, PartStream::in_line);
            std::string bytes(block + tag.size(), '\0');
            size_t kept = 0;  // the end of the bytes before, where a tag may begin
            while (!stopping_) {
                const size_t got = part.read(&bytes[kept], block);
                if (got == 0) return;
                const std::string_view seen(bytes.data(), kept + got);
                for (size_t at = seen.find(tag, 1); at != std::string_view::npos; at = seen.find(tag, at + 1))
                    if (seen[at - 1] == '<' || seen[at - 1] == ':') {
                        merges_ahead_ = true;
                        return;
                    }
                kept = std::min(seen.size(), tag.size());
                std::memmove(&bytes[0], seen.data() + seen.size() - kept, kept);
            }
        } catch (...) {
        }
    }

    // Read in one pass: the part's next bytes into `piece`, up to the first '<row' at least
    // piece_bytes_ into them and, in the first piece, after the first row's start (or to the
    // part's end: true then, and on a failure to inflate, its `failure` set, or when the reading
    // was dropped). A piece that would hold far more (a row of its own longer than that) is
    // Misjudged: the reading from the start holds a row no longer than its text.
    bool cut(Piece& piece, std::exception_ptr& failure) {
        constexpr size_t read_block = size_t(1) << 20;
        const uint64_t longest = piece_bytes_ * 16;
        piece.offset = carry_offset_;
        try {
            for (;;) {
                if (stopping_) return true;
                if (carry_offset_ == 0 && !first_row_found_) {
                    const size_t first = find_row_start(carry_, searched_, part_read_, searched_);
                    first_row_found_ = first != std::string_view::npos;
                    if (first_row_found_) searched_ = first + 1;
                }
                const size_t at = carry_offset_ == 0 && !first_row_found_ && !part_read_
                                      ? std::string_view::npos
                                      : find_row_start(carry_, std::max<uint64_t>(searched_, piece_bytes_), part_read_, searched_);
                if (std::min(at, carry_.size()) > longest) throw Misjudged();
                if (at != std::string_view::npos || part_read_) {
                    piece.bytes.swap(carry_);
                    carry_.assign(piece.bytes, std::min(at, piece.bytes.size()));
                    piece.bytes.resize(std::min(at, piece.bytes.size()));
                    carry_offset_ += piece.bytes.size();
                    searched_ = 0;
                    return at == std::string_view::npos;
                }
                const size_t before = carry_.size();
                carry_.resize(before + read_block);
                const size_t got = whole_->read(&carry_[before], read_block);
                carry_.resize(before + got);
                part_read_ = got == 0;
            }
        } catch (...) {
            piece.bytes.clear();
            failure = std::current_exception();
            return true;
        }
    }

    void read_piece(size_t index, Piece& piece, std::exception_ptr cut_failure) {
        piece.text.clear();
        piece.cells.clear();
        piece.laid.done = false;
        piece.failure = nullptr;
        piece.failure_placed = false;
        piece.has_header = false;
        std::unique_ptr<CellReader> cells;
        try {
            if (cut_failure) std::rethrow_exception(cut_failure);
            if (whole_) {
                cells = std::make_unique<CellReader>(workbook_, sheet_, piece.bytes, piece.offset);
            } else {
                cells = open_piece(workbook_, sheet_, points_, index, piece.start);
            }
            Cell cell;
            for (size_t count = 1; cells->next(cell); ++count) {
                if (whole_ && !piece.has_header && !shows_nothing(workbook_, cell)) {
                    piece.has_header = true;
                    piece.header_row = cell.row;
                }
                const size_t before = piece.text.size();
                try {
                    cell_text(workbook_, cell, formatted_, piece.text);
                } catch (...) {
                    piece.text.resize(before);
                    piece.failure = std::current_exception();
                    piece.failure_placed = true;
                    piece.failed_row = cell.row;
                    piece.failed_column = cell.column;
                    break;
                }
                piece.cells.push_back({cell.row, cell.column, piece.text.size()});
                if (count % 4096 == 0 && stopping_) break;  // the reading was dropped
            }
            if (whole_ && cells->sheet_data_ended()) piece.merged = !cells->merges().empty();
        } catch (...) {
            piece.failure = std::current_exception();
        }
        piece.has_first = cells && cells->first_row(piece.first);
        piece.has_last = cells && cells->last_row(piece.last);
        piece.stop = cells ? cells->stopped_at() : UINT64_MAX;
        piece.unnumbered = cells && cells->unnumbered();
        piece.between_rows = cells && !cells->ended_in_cell() && !cells->sheet_data_ended();
        if (index > 0 && laying_out_.load(std::memory_order_acquire) && !piece.failure && !piece.merged && !piece.unnumbered)
            lay_out(piece);
    }

    // Lays the piece's rows out as the run's thread would (SheetRows::read_straight). A piece
    // whose cells it would not take as they are (out of order, twice, outside the columns, text
    // that is not UTF-8) is left to that thread, which tells why.
    void lay_out(Piece& piece) const {
        LaidRows& laid = piece.laid;
        laid.rows.clear();
        laid.stored.clear();
        laid.ends.clear();
        laid.lines.clear();
        laid.line_ends.clear();
        const uint32_t width = layout_last_ - layout_first_ + 1;
        const std::vector<Placed>& cells = piece.cells;
        if (cells.empty()) return;
        for (size_t i = 0; i < cells.size();) {
            const uint32_t row = cells[i].row;
            if (!laid.rows.empty() && row <= laid.rows.back()) return;
            const size_t row_begin = i ? cells[i - 1].end : 0;
            size_t end = row_begin;
            uint32_t column = layout_first_;
            for (; i < cells.size() && cells[i].row == row; ++i) {
                if (cells[i].column < column || cells[i].column > layout_last_) return;
                for (; column < cells[i].column; ++column) laid.ends.push_back(end);
                end = cells[i].end;
                laid.ends.push_back(end);
                column = cells[i].column + 1;
            }
            for (; column <= layout_last_; ++column) laid.ends.push_back(end);
            laid.rows.push_back(row);
            laid.stored.push_back(i);
            append_csv_line(laid.lines, piece.text, laid.ends.data() + laid.ends.size() - width, row_begin, width);
            laid.line_ends.push_back(laid.lines.size());
        }
        if (!valid_utf8_cells(piece.text, laid.ends)) return;
        laid.text = piece.text;
        laid.width = width;
        laid.done = true;
    }

    const Workbook& workbook_;
    const SheetEntry& sheet_;
    const std::vector<AccessPoint>& points_;  // piece k reads from point k - 1 (the part's start) to point k
    bool formatted_;
    // Read in one pass: the part, the bytes read past the last cut (from carry_offset_ on, searched
    // for a row's start up to searched_), whether the part is read to its end.
    std::unique_ptr<PartStream> whole_;
    const ZipEntry* scouted_;  // a large part's entry, scouted for merged ranges
    std::atomic<bool> merges_ahead_{false};
    std::atomic<bool> laying_out_{false};  // layout_first_ and layout_last_ are set
    uint32_t layout_first_ = 0, layout_last_ = 0;
    uint64_t piece_bytes_;
    std::string carry_;
    uint64_t carry_offset_ = 0;
    size_t searched_ = 0;
    bool part_read_ = false, first_row_found_ = false;
    size_t next_cut_ = 0;
    std::mutex cut_mutex_;
    std::condition_variable cut_turn_;
    size_t total_;  // the pieces (read in one pass: known at the part's end)
    std::vector<Piece> pieces_;  // piece k in pieces_[k % size]
    size_t claimed_ = 0, taken_ = 0;  // pieces given to a thread, and handed on
    Piece* current_ = nullptr;
    size_t cell_ = 0;
    bool has_row_ = false;
    uint32_t row_ = 0;  // the last row of the pieces handed on
    uint64_t next_row_ = 0;  // where the row after them starts
    bool between_rows_ = false;  // read in one pass: the pieces handed on ended between rows
    std::unique_ptr<CellReader> rest_;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::thread> pool_;
    bool started_ = false;  // every thread of pool_ was had: they may work
};

SheetRows::SheetRows(const Workbook& workbook, const SheetEntry& sheet, const Extent& extent, bool formatted, unsigned threads)
    : workbook_(workbook), extent_(extent), formatted_(formatted) {
    begin();
    if (threads > 1 && extent.has_header && extent.cuts_safe && !extent.points.empty()) {
        try {
            spread_ = std::make_unique<SpreadCells>(workbook, sheet, extent, formatted, threads);
            return;
        } catch (const SpreadCells::ThreadsRefused&) {
        }
    }
    cells_ = std::make_unique<CellReader>(workbook, sheet);
}

SheetRows::SheetRows(const Workbook& workbook, const SheetEntry& sheet, bool formatted, unsigned threads, uint64_t piece_bytes,
                     bool sampling, bool lines)
    : workbook_(workbook), extent_(guessed_), formatted_(formatted), guessing_(true) {
    try {
        spread_ = std::make_unique<SpreadCells>(workbook, sheet, formatted, threads, piece_bytes, sampling);
    } catch (const SpreadCells::ThreadsRefused&) {
        throw Misjudged();  // read as the two passes read it, which can do with one thread
    }
    guessed_ = spread_->guess();
    if (lines && guessed_.any) spread_->lay_out(guessed_.first_column, guessed_.last_column);
    begin();
}

void SheetRows::begin() {
    row_ = extent_.first_row;
    row_cells_.resize(extent_.any ? extent_.last_column - extent_.first_column + 1 : 0);
    done_ = !extent_.has_header;
}

SheetRows::~SheetRows() = default;

bool SheetRows::next_cell(PlacedCell& cell) {
    if (spread_) {
        if (spread_->next(cell)) return true;
        cells_ = spread_->rest();
        spread_.reset();
    }
    if (!cells_ || !cells_->next(cell_)) return false;
    cell.row = cell_.row;
    cell.column = cell_.column;
    cell.text.clear();
    cell.failure = nullptr;
    try {
        cell_text(workbook_, cell_, formatted_, cell.text);
    } catch (...) {
        cell.failure = std::current_exception();
    }
    return true;
}

void SheetRows::assemble(uint32_t row) {
    for (const uint32_t column : touched_) row_cells_[column].clear();
    touched_.clear();
    if (has_pending_ && pending_.row < row) throw Failure(Fault::damaged, "", Detail::rows_out_of_order);
    while (has_pending_ || next_cell(pending_)) {
        has_pending_ = true;
        if (pending_.row > row) return;
        if (pending_.row < row) throw Failure(Fault::damaged, "", Detail::rows_out_of_order);
        if (pending_.failure) std::rethrow_exception(pending_.failure);
        const uint32_t column = pending_.column - extent_.first_column;
        std::swap(row_cells_[column], pending_.text);
        touched_.push_back(column);
        has_pending_ = false;
    }
}
// Read in one pass, with no merged range to fill, the cells go from their pieces straight into
// the batch's rows: a row's cells in the order of their columns (where a sheet stores them
// otherwise, or twice, the two passes tell what it shows). A piece its thread laid out goes in
// row by row, with the lines written there.
bool SheetRows::read_straight(size_t count, Batch& batch) {
    const size_t before = batch.rows();
    const uint64_t width = extent_.last_column - extent_.first_column + 1;
    while (!done_ && batch.rows() - before < count) {
        const uint32_t row = row_++;
        if (uint64_t(row - extent_.first_row + 1) * width > std::max(sparse_cells, sparse_ratio * cells_read_))
            throw Misjudged();
        const bool shown = row >= extent_.header_row;
        if (laid_) {
            const uint32_t next = laid_->rows[laid_row_];
            if (next < row) throw Misjudged();  // a row stored again after the cut: the two passes tell
            if (next > row) {
                if (shown) {
                    batch.ends.insert(batch.ends.end(), width, batch.text.size());
                    batch.add_no_line();
                }
                continue;
            }
            if (shown) add_laid_row(batch);
            cells_read_ += laid_->stored[laid_row_] - (laid_row_ ? laid_->stored[laid_row_ - 1] : 0);
            if (++laid_row_ < laid_->rows.size()) continue;
            spread_->take_laid();
            // The cells may end here: a row is only begun for cells that follow.
            if (!(laid_ = spread_->laid_rows()) && !(has_view_ = spread_->next(view_))) done_ = cells_ended_ = true;
            laid_row_ = 0;
            continue;
        }
        uint32_t column = extent_.first_column;  // the next to lay out
        for (;;) {
            if (!has_view_ && batch.with_lines && (laid_ = spread_->laid_rows())) {
                laid_row_ = 0;
                break;
            }
            if (!has_view_ && !(has_view_ = spread_->next(view_))) {
                cells_ended_ = true;
                break;
            }
            if (view_.failure) std::rethrow_exception(view_.failure);
            if (view_.row > row) break;
            if (view_.row < row || view_.column < column || view_.column > extent_.last_column) throw Misjudged();
            if (shown) {
                for (; column < view_.column; ++column) batch.ends.push_back(batch.text.size());
                batch.text.append(view_.text);
                batch.ends.push_back(batch.text.size());
            }
            column = view_.column + 1;
            has_view_ = false;
            ++cells_read_;
        }
        if (shown) {
            for (; column <= extent_.last_column; ++column) batch.ends.push_back(batch.text.size());
            batch.add_no_line();
        }
        done_ = cells_ended_;
    }
    return batch.rows() > before;
}

// Row laid_row_ of the laid out piece, its text and its line, into the batch.
void SheetRows::add_laid_row(Batch& batch) {
    const LaidRows& laid = *laid_;
    const size_t width = laid.width, first = laid_row_ * width;
    const size_t begin = first ? laid.ends[first - 1] : 0, end = laid.ends[first + width - 1];
    const size_t moved = batch.text.size();
    batch.text.append(laid.text.data() + begin, end - begin);
    for (size_t c = first; c < first + width; ++c) batch.ends.push_back(laid.ends[c] - begin + moved);
    const size_t line_begin = laid_row_ ? laid.line_ends[laid_row_ - 1] : 0;
    batch.lines.append(laid.lines, line_begin, laid.line_ends[laid_row_] - line_begin);
    batch.line_ends.push_back(batch.lines.size());
}

bool SheetRows::read(size_t count, Batch& batch) {
    batch.width = static_cast<uint32_t>(row_cells_.size());
    if (guessing_) return read_straight(count, batch);
    const size_t before = batch.rows();
    while (!done_ && batch.rows() - before < count) {
        const uint32_t row = row_++;
        assemble(row);
        const auto& merges = extent_.merges;
        for (; next_merge_ < merges.size() && merges[next_merge_].top <= row; ++next_merge_) {
            const Range& range = merges[next_merge_];
            if (range.top != row) continue;
            const uint32_t left = range.left - extent_.first_column, right = range.right - extent_.first_column;
            fills_.push_back({range.bottom, left, right, row_cells_[left]});
        }
        for (const Fill& fill : fills_)
            for (uint32_t column = fill.left; column <= fill.right; ++column) {
                row_cells_[column] = fill.value;
                touched_.push_back(column);
            }
        fills_.erase(std::remove_if(fills_.begin(), fills_.end(), [&](const Fill& fill) { return fill.bottom <= row; }),
                     fills_.end());
        if (row >= extent_.header_row) {
            for (const std::string& text : row_cells_) {
                batch.text.append(text);
                batch.ends.push_back(batch.text.size());
            }
            batch.add_no_line();
        }
        done_ = row >= extent_.last_row;
    }
    return batch.rows() > before;
}

}  // namespace core::xlsx
