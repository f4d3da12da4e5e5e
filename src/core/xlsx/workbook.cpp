/*
 * Opens the workbook's main part and gathers the sheets with the part each one's cells are stored
 * in, the date system, and where the shared strings and styles lie. The constructor does this
 * much; load_cell_parts() reads the strings and styles later, from the two paths the constructor
 * kept. Parts are read as a stream of tags, and a part's links come from its relationships file,
 * with targets resolved to paths in the archive. Each cell style ends as a number format id and
 * the kind of value that format shows, judged from the format's code.
 */
#include "xlsx/workbook.hpp"

#include <charconv>
#include <map>

#include "xlsx/failure.hpp"
#include "xlsx/xml.hpp"

namespace core::xlsx {
namespace {

// A part's path from a relationship's target, relative to the folder of the part holding it.
std::string resolve(std::string_view folder, std::string_view target) {
    std::string path;
    // A leading slash counts from the archive's root, so `folder` is dropped then. Otherwise
    // `folder` is empty or ends in a slash, which the steps below rely on.
    if (!target.empty() && target.front() == '/') target.remove_prefix(1);
    else path = folder;
    // Empty steps and "." add nothing. From "xl/", the target "../docProps/app.xml" first empties
    // the path, then gives "docProps/" and at last "docProps/app.xml".
    while (!target.empty()) {
        const size_t slash = target.find('/');
        const std::string_view step = target.substr(0, slash);
        if (step == "..") {
            // The path ends in a slash here, so the search starts before it: "xl/worksheets/" is
            // cut to "xl/". With no earlier slash the path becomes empty, so a ".." too many stays
            // at the root.
            const size_t cut = path.rfind('/', path.size() >= 2 ? path.size() - 2 : 0);
            path.erase(cut == std::string::npos ? 0 : cut + 1);
        } else if (step != "." && !step.empty()) {
            path.append(step);
            if (slash != std::string_view::npos) path += '/';
        }
        if (slash == std::string_view::npos) break;
        target.remove_prefix(slash + 1);
    }
    return path;
}

struct Relationship {
    std::string id, type, target;
};

// The relationships of `part` (its _rels/<name>.rels); none when that part is missing.
std::vector<Relationship> relationships(const ZipArchive& archive, const std::string& part) {
    const size_t slash = part.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : part.substr(0, slash + 1);
    // For "xl/workbook.xml" this is "xl/_rels/workbook.xml.rels"; `folder` keeps its slash, so the
    // rest of the part's path is its bare name.
    const std::string rels = folder + "_rels/" + part.substr(folder.size()) + ".rels";
    std::vector<Relationship> found;
    const ZipEntry* entry = archive.find(rels);
    if (!entry) return found;
    PartStream stream(archive, *entry);
    XmlReader reader(stream, rels);
    Tag tag;
    std::string target;
    while (reader.next(tag)) {
        if (tag.closing || tag.name != "Relationship") continue;
        Relationship relation;
        tag.attribute("Id", relation.id);
        tag.attribute("Type", relation.type);
        tag.attribute("Target", target);
        relation.target = resolve(folder, target);
        found.push_back(std::move(relation));
    }
    return found;
}

// Relationship types are compared by their ending, because the transitional and strict forms of
// the standard begin differently but end alike, as in "/styles".
bool ends_with(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// Reads the leading digits: "12x" gives 12. Empty text, text not starting with a digit, and a
// number past 32 bits give 0, as from_chars leaves the value alone on failure.
uint32_t number_of(std::string_view text) {
    uint32_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

}  // namespace

// The views point at literals, so they stay valid for the whole run. In the codes, `?\?` stands
// for two question marks, written so that no trigraph can form. An id outside the table, such as
// 23, gives an empty view.
std::string_view builtin_format(uint32_t id) {
    // ids 0-49 as ECMA-376 and Excel define them; 5-8, 14, 22, 27-36, 41-44 and 50-58 as a Chinese
    // (zh-CN) Excel shows them, since those depend on the locale.
    static const std::map<uint32_t, std::string_view> formats = {
        {0, "General"}, {1, "0"}, {2, "0.00"}, {3, "#,##0"}, {4, "#,##0.00"},
        {5, "\"\xC2\xA5\"#,##0;\"\xC2\xA5\"\\-#,##0"}, {6, "\"\xC2\xA5\"#,##0;[Red]\"\xC2\xA5\"\\-#,##0"},
        {7, "\"\xC2\xA5\"#,##0.00;\"\xC2\xA5\"\\-#,##0.00"}, {8, "\"\xC2\xA5\"#,##0.00;[Red]\"\xC2\xA5\"\\-#,##0.00"},
        {9, "0%"}, {10, "0.00%"}, {11, "0.00E+00"}, {12, "# ?/?"}, {13, "# ?\?/?\?"},
        {14, "yyyy/m/d"}, {15, "d-mmm-yy"}, {16, "d-mmm"}, {17, "mmm-yy"}, {18, "h:mm AM/PM"},
        {19, "h:mm:ss AM/PM"}, {20, "h:mm"}, {21, "h:mm:ss"}, {22, "yyyy/m/d h:mm"},
        {27, "yyyy\"年\"m\"月\""}, {28, "m\"月\"d\"日\""}, {29, "m\"月\"d\"日\""}, {30, "m-d-yy"},
        {31, "yyyy\"年\"m\"月\"d\"日\""}, {32, "h\"时\"mm\"分\""}, {33, "h\"时\"mm\"分\"ss\"秒\""},
        {34, "上午/下午h\"时\"mm\"分\""}, {35, "上午/下午h\"时\"mm\"分\"ss\"秒\""}, {36, "yyyy\"年\"m\"月\""},
        {37, "#,##0 ;(#,##0)"}, {38, "#,##0 ;[Red](#,##0)"}, {39, "#,##0.00;(#,##0.00)"},
        {40, "#,##0.00;[Red](#,##0.00)"},
        {41, "_ * #,##0_ ;_ * \\-#,##0_ ;_ * \"-\"_ ;_ @_ "},
        {42, "_ \"\xC2\xA5\"* #,##0_ ;_ \"\xC2\xA5\"* \\-#,##0_ ;_ \"\xC2\xA5\"* \"-\"_ ;_ @_ "},
        {43, "_ * #,##0.00_ ;_ * \\-#,##0.00_ ;_ * \"-\"?\?_ ;_ @_ "},
        {44, "_ \"\xC2\xA5\"* #,##0.00_ ;_ \"\xC2\xA5\"* \\-#,##0.00_ ;_ \"\xC2\xA5\"* \"-\"?\?_ ;_ @_ "},
        {45, "mm:ss"}, {46, "[h]:mm:ss"}, {47, "mm:ss.0"}, {48, "##0.0E+0"}, {49, "@"},
        {50, "yyyy\"年\"m\"月\""}, {51, "m\"月\"d\"日\""}, {52, "yyyy\"年\"m\"月\""}, {53, "m\"月\"d\"日\""},
        {54, "m\"月\"d\"日\""}, {55, "上午/下午h\"时\"mm\"分\""}, {56, "上午/下午h\"时\"mm\"分\"ss\"秒\""},
        {57, "yyyy\"年\"m\"月\""}, {58, "m\"月\"d\"日\""},
    };
    const auto found = formats.find(id);
    return found == formats.end() ? std::string_view() : found->second;
}

Shown shown_by(uint32_t id, std::string_view code) {
    if (code.empty() || code == builtin_format(id)) {
        if ((id >= 14 && id <= 22) || id == 45 || id == 47) return Shown::datetime;
        return id == 46 ? Shown::duration : Shown::number;
    }
    // A workbook's own code: its first section decides, quoted text, escaped characters and
    // bracketed colours and conditions aside; an elapsed [h], [m] or [s] makes it a duration.
    bool escaped = false, quoted = false, after_a = false, elapsed = false;
    // Letters inside brackets do not make a date: the d of [Red] is passed over because the depth
    // is 1 there.
    int brackets = 0;
    char previous = ' ';
    for (const char c : code) {
        if (escaped) {
            escaped = false;
        } else if (c == '_' || c == '\\') {
            escaped = true;
        } else if (quoted) {
            quoted = c != '"';
        } else if (c == '"') {
            quoted = true;
        } else if (c == ';') {
            // The first section ended without a date or time letter, so `0;[Red]-0` is a number
            // whatever follows.
            return Shown::number;
        } else if (c == '[') {
            ++brackets;
        } else if (c == ']' && brackets == 1 && elapsed) {
            // Decided at the bracket's end, before the letters after it are seen: in `[h]:mm` the
            // mm would otherwise make it a datetime.
            return Shown::duration;
        } else if (c == ']') {
            brackets = brackets > 0 ? brackets - 1 : 0;
        } else if ((c == 'a' || c == 'A') && !after_a && brackets == 0) {
            // May begin AM/PM or A/P, which the next branch confirms. The a of "General" comes
            // here too, but the l after it confirms nothing, and the code ends as a number.
            after_a = true;
        } else if (after_a && brackets == 0 && (c == 'p' || c == 'm' || c == '/' || c == 'P' || c == 'M')) {
            return Shown::datetime;
        } else if (!after_a && brackets == 0 && std::string_view("dmhysDMHYS").find(c) != std::string_view::npos) {
            return Shown::datetime;
        } else if (!(elapsed && (c | 0x20) == (previous | 0x20))) {
            elapsed = brackets > 0 && std::string_view("hmsHMS").find(c) != std::string_view::npos;
        }
        previous = c;
    }
    return Shown::number;
}

Workbook::Workbook(const std::string& path) : archive_(path) {
    std::string main_part = "xl/workbook.xml";
    for (const Relationship& relation : relationships(archive_, "_rels/.rels"))
        if (ends_with(relation.type, "/officeDocument")) main_part = relation.target;
    const ZipEntry* entry = archive_.find(main_part);
    // Nothing can be read without the main part, whereas missing strings or styles are let pass
    // when they are loaded.
    if (!entry) throw Failure(Fault::missing_part, main_part);
    std::map<std::string, std::string> targets;
    for (Relationship& relation : relationships(archive_, main_part)) {
        if (ends_with(relation.type, "/sharedStrings")) shared_part_ = relation.target;
        else if (ends_with(relation.type, "/styles")) styles_part_ = relation.target;
        // The move comes last, since the two paths above are copied from the same target. On a
        // repeated id the later target wins.
        targets[relation.id] = std::move(relation.target);
    }
    PartStream stream(archive_, *entry);
    XmlReader reader(stream, main_part);
    Tag tag;
    std::string value;
    while (reader.next(tag)) {
        if (tag.closing) continue;
        if (tag.name == "workbookPr") {
            date1904_ = tag.attribute("date1904", value) && (value == "1" || value == "true");
        } else if (tag.name == "sheet") {
            SheetEntry sheet;
            tag.attribute("name", sheet.name);
            if (tag.attribute("id", value)) {
                const auto target = targets.find(value);
                // A sheet whose id has no relationship is still listed, with an empty part, so the
                // sheets after it keep their positions.
                if (target != targets.end()) sheet.part = target->second;
            }
            sheets_.push_back(std::move(sheet));
        }
    }
}

void Workbook::load_cell_parts() {
    // Later calls return at once. The usual paths stand in where the main part names no such
    // relationship.
    if (loaded_) return;
    read_shared_strings(shared_part_.empty() ? "xl/sharedStrings.xml" : shared_part_);
    read_styles(styles_part_.empty() ? "xl/styles.xml" : styles_part_);
    loaded_ = true;
}

void Workbook::read_shared_strings(const std::string& part) {
    const ZipEntry* entry = archive_.find(part);
    if (!entry) return;
    PartStream stream(archive_, *entry);
    XmlReader reader(stream, part);
    Tag tag;
    std::string item;
    bool in_text = false;
    int phonetic = 0;  // inside <rPh>: the reading of East Asian text, not shown in the cell
    while (reader.next(tag)) {
        // text() is what came before the tag just read, so the text of a `t` element is taken at
        // the tag after it. A string in several formatted runs has several such elements, all
        // gathered in `item`.
        if (in_text && phonetic == 0) append_decoded(reader.text(), item);
        in_text = false;
        if (tag.name == "t") {
            in_text = !tag.closing && !tag.empty;
        } else if (tag.name == "rPh") {
            if (!tag.empty) phonetic += tag.closing ? -1 : 1;
        } else if (tag.name == "si") {
            // An empty `si` is stored as well, because cells refer to strings by index. The
            // strings lie end to end: "ab", "" and "c" give the ends 2, 2 and 3.
            if (tag.closing || tag.empty) {
                append_unescaped(item, shared_text_);
                shared_ends_.push_back(shared_text_.size());
                item.clear();
            } else {
                item.clear();
            }
        } else if (tag.name == "sst" && !tag.closing) {
            std::string_view count;
            // The declared count is just a hint, capped at 1,048,576 entries so that a wrong one
            // cannot reserve huge memory; the vector grows past it if needed.
            if (tag.raw_attribute("uniqueCount", count)) shared_ends_.reserve(std::min<uint32_t>(number_of(count), 1u << 20));
        }
    }
    shared_text_.shrink_to_fit();
    shared_ends_.shrink_to_fit();
}

void Workbook::read_styles(const std::string& part) {
    // Without a styles part, index 0 still finds a default style.
    styles_.assign(1, CellStyle{});
    const ZipEntry* entry = archive_.find(part);
    if (!entry) return;
    styles_.clear();
    PartStream stream(archive_, *entry);
    XmlReader reader(stream, part);
    Tag tag;
    std::string code;
    std::vector<uint32_t> xf_formats;
    bool in_cell_xfs = false;
    while (reader.next(tag)) {
        if (tag.name == "cellXfs") {
            // `xf` elements also occur in cellStyleXfs, which cells do not index; counting those
            // would shift the styles.
            in_cell_xfs = !tag.closing && !tag.empty;
        } else if (tag.name == "numFmt" && !tag.closing) {
            std::string_view id;
            if (tag.raw_attribute("numFmtId", id) && tag.attribute("formatCode", code)) formats_.emplace_back(number_of(id), code);
        } else if (tag.name == "xf" && in_cell_xfs && !tag.closing) {
            std::string_view id;
            xf_formats.push_back(tag.raw_attribute("numFmtId", id) ? number_of(id) : 0);
        }
    }
    // Done after the whole part is read, so that the workbook's own codes are all known. The order
    // of the `xf` elements is kept, as a cell's style number is an index into it.
    for (const uint32_t id : xf_formats) styles_.push_back({id, shown_by(id, format_code(id))});
    if (styles_.empty()) styles_.push_back(CellStyle{});
}

std::string_view Workbook::format_code(uint32_t id) const {
    // The workbook's own code goes before the built-in one of the same id, and the first wins if
    // an id is defined twice.
    for (const auto& [own_id, code] : formats_)
        if (own_id == id) return code;
    return builtin_format(id);
}

}  // namespace core::xlsx
