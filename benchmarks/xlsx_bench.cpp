// The XLSX reader's tokeniser against expat, without Python: the first sheet of a workbook
// inflated (zlib) and tokenised, each way, three times; then the core's whole read of that sheet
// (its extent, then every row as text, in text mode and with auto types), three times each.
// benchmarks/xlsx.md has the figures.
//   xlsx_bench WORKBOOK.xlsx [read [THREADS]]     (read: the core's whole read only, its rows read
//                                                  on THREADS, default 1)
#include <expat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "xlsx/sheet.hpp"
#include "xlsx/workbook.hpp"
#include "xlsx/xml.hpp"
#include "xlsx/zip.hpp"

namespace {

using core::xlsx::PartStream;

// The clock is monotonic, so a change of the system time during a run cannot distort the result.
double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Counts what a cell reader needs from each: elements and their text.
struct Counts {
    // The meaning depends on the pass: inflate_only leaves tags at 0 and counts raw XML bytes as
    // text, while whole_read counts cells as tags.
    size_t tags = 0, text = 0;
    uint64_t checksum = 1469598103934665603u;  // FNV-1a of the rows' text: two builds read the same
};

// The baseline: the other two candidates do this same inflating as well, so the difference in time
// is roughly what their tokenising costs.
Counts inflate_only(const core::xlsx::ZipArchive& archive, const core::xlsx::ZipEntry& entry) {
    PartStream stream(archive, entry);
    std::vector<char> buffer(1 << 20);
    Counts counts;
    for (size_t got; (got = stream.read(buffer.data(), buffer.size())) > 0;) counts.text += got;
    return counts;
}

// Pulls one tag at a time until next returns false, adding the text the reader holds at each. The
// r attribute is looked up on c elements only, the same work the expat handler does.
Counts own_tokeniser(const core::xlsx::ZipArchive& archive, const core::xlsx::ZipEntry& entry) {
    PartStream stream(archive, entry);
    core::xlsx::XmlReader reader(stream, entry.name);
    core::xlsx::Tag tag;
    Counts counts;
    std::string_view value;
    while (reader.next(tag)) {
        ++counts.tags;
        counts.text += reader.text().size();
        if (tag.name == "c" && tag.raw_attribute("r", value)) counts.text += value.size();
    }
    return counts;
}

Counts expat(const core::xlsx::ZipArchive& archive, const core::xlsx::ZipEntry& entry) {
    PartStream stream(archive, entry);
    XML_Parser parser = XML_ParserCreate("UTF-8");
    Counts counts;
    XML_SetUserData(parser, &counts);
    // The handlers are captureless lambdas, which convert to C function pointers, so they reach
    // the counts through the user data pointer. Start and end each add one tag, so an empty
    // element adds two.
    XML_SetElementHandler(
        parser,
        [](void* data, const XML_Char* name, const XML_Char** attributes) {
            auto& counts = *static_cast<Counts*>(data);
            ++counts.tags;
            if (name[0] == 'c' && name[1] == 0)
                for (const XML_Char** a = attributes; *a; a += 2)
                    if (a[0][0] == 'r' && a[0][1] == 0) counts.text += std::char_traits<char>::length(a[1]);
        },
        [](void* data, const XML_Char*) { ++static_cast<Counts*>(data)->tags; });
    // expat may deliver one run of text in several calls, so the lengths are summed.
    XML_SetCharacterDataHandler(parser, [](void* data, const XML_Char*, int length) {
        static_cast<Counts*>(data)->text += static_cast<size_t>(length);
    });
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const size_t got = stream.read(buffer.data(), buffer.size());
        // The read that returns 0 is still passed on, as the final call: only then can expat
        // report a document that ends too early. After an error the counts so far are returned.
        // The cast is in range, as the buffer holds 1 << 20 bytes.
        if (XML_Parse(parser, buffer.data(), static_cast<int>(got), got == 0) == XML_STATUS_ERROR) {
            std::fprintf(stderr, "expat: %s\n", XML_ErrorString(XML_GetErrorCode(parser)));
            break;
        }
        if (got == 0) break;
    }
    XML_ParserFree(parser);
    return counts;
}

// The sheet as the reader hands it on: the extent's pass, then the rows in batches of 4096.
Counts whole_read(const char* path, bool formatted, unsigned threads, double& scan_seconds) {
    // The clock starts before the workbook is opened, so scan_seconds covers opening and loading
    // the cell parts as well as the extent's pass.
    const auto start = std::chrono::steady_clock::now();
    core::xlsx::Workbook workbook(path);
    workbook.load_cell_parts();
    const core::xlsx::SheetEntry& sheet = workbook.sheets().front();
    const core::xlsx::Extent extent = core::xlsx::scan(workbook, sheet, nullptr);
    scan_seconds = seconds_since(start);
    core::xlsx::SheetRows rows(workbook, sheet, extent, formatted, threads);
    core::xlsx::Batch batch;
    Counts counts;
    for (;;) {
        // Emptied before each read, so nothing from the previous batch can be counted or hashed
        // twice.
        batch.text.clear();
        batch.ends.clear();
        if (!rows.read(4096, batch)) break;
        counts.tags += batch.ends.size();
        counts.text += batch.text.size();
        // Without the cast, a byte above 127 would be sign-extended where char is signed and
        // change the upper bits of the hash too.
        for (const char c : batch.text) counts.checksum = (counts.checksum ^ static_cast<unsigned char>(c)) * 1099511628211u;
        // Hashing the ends as well tells apart batches with equal text but different ends. They
        // follow each batch's text, so checksums are comparable only between runs with the same
        // batch size.
        for (const size_t end : batch.ends) counts.checksum = (counts.checksum ^ end) * 1099511628211u;
    }
    return counts;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: xlsx_bench WORKBOOK.xlsx [read [THREADS]]\n");
        return 2;
    }
    // Any second argument selects this mode; its spelling is not checked.
    const bool read_only = argc >= 3;
    // atoi gives 0 for text that is not a number, and max raises that and negative counts to 1.
    const unsigned threads = argc == 4 ? static_cast<unsigned>(std::max(1, std::atoi(argv[3]))) : 1;
    core::xlsx::ZipArchive archive(argv[1]);
    const core::xlsx::ZipEntry* entry = archive.find("xl/worksheets/sheet1.xml");
    if (!entry) return 1;
    std::printf("sheet1.xml: %.1f MB deflated, %.1f MB of XML\n", entry->compressed / 1e6, entry->size / 1e6);
    const struct {
        const char* name;
        Counts (*run)(const core::xlsx::ZipArchive&, const core::xlsx::ZipEntry&);
    } candidates[] = {{"inflate only", inflate_only}, {"inflate + own tokeniser", own_tokeniser}, {"inflate + expat", expat}};
    for (const auto& candidate : candidates) {
        if (read_only) break;
        // The candidates report their fastest run, the whole reads below their median.
        double best = 1e9;
        Counts counts;
        for (int run = 0; run < 3; ++run) {
            const auto start = std::chrono::steady_clock::now();
            counts = candidate.run(archive, *entry);
            best = std::min(best, seconds_since(start));
        }
        std::printf("%-26s %6.2f s  (%zu tags, %zu bytes of text)\n", candidate.name, best, counts.tags, counts.text);
    }
    for (const bool formatted : {true, false}) {
        double times[3], scans[3];
        Counts counts;
        for (int run = 0; run < 3; ++run) {
            const auto start = std::chrono::steady_clock::now();
            counts = whole_read(argv[1], formatted, threads, scans[run]);
            times[run] = seconds_since(start);
        }
        // Each array is sorted on its own, so the two medians may come from different runs: 2.4,
        // 1.9 and 2.1 sort to 1.9, 2.1, 2.4, and index 1 gives 2.1.
        std::sort(times, times + 3);
        std::sort(scans, scans + 3);
        std::printf("whole read, %-10s %6.2f s median (extent %.2f s; %zu cells, %zu bytes of text, checksum %016llx)\n",
                    formatted ? "text" : "auto types", times[1], scans[1], counts.tags, counts.text,
                    static_cast<unsigned long long>(counts.checksum));
    }
}
