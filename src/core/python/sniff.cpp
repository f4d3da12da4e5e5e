/*
 * Opens a CSV file, settles its dialect, reads its header record and returns what it learned as a
 * Python dict. The file work runs with the GIL released and reports through one Failure, which
 * becomes a Python exception only once the GIL is held again. Dialect detection comes first,
 * because the reader is built from the encoding and separator that input holds afterwards.
 */
#include "python/sniff.hpp"

#include "python/errors.hpp"
#include "run/sources.hpp"

namespace core {

namespace {

const char* separator_name(char separator, bool whitespace) {
    // Whitespace wins over the separator, which is then not looked at. A separator outside the
    // cases is named as a comma.
    if (whitespace) return "whitespace";
    switch (separator) {
    case ';': return ";";
    case '\t': return "\t";
    case '|': return "|";
    case ' ': return " ";
    default: return ",";
    }
}

}  // namespace

PyObject* sniff(InputSpec& input, size_t threads) {
    Gil gil;
    Failure failure;
    csv::Record header;
    bool found = false;
    uint64_t size = 0;
    bool bom = false;
    std::unique_ptr<csv::Reader> reader;   // the header's text points into its buffer
    gil.release();
    guarded(failure, [&] {
        if (!detect_dialect(input, threads, failure)) return false;
        reader = std::make_unique<csv::Reader>(
            input.path, csv::make_dialect(input.encoding, input.separator, input.whitespace));
        if (!reader->open(failure)) return false;
        found = reader->next(header, failure);
        size = reader->size();
        bom = reader->has_bom();
        return true;
    });
    gil.acquire();
    // The result of guarded is not used: failure alone tells whether the work succeeded. A file
    // without a first record is not a failure in itself: found stays false and the header list is
    // empty.
    if (failure) {
        raise_failure(failure);
        return nullptr;
    }
    dpu::Ref names(PyList_New(0));
    if (!names) return nullptr;
    std::string utf8;
    for (size_t i = 0; found && i < header.size(); ++i) {
        utf8.clear();
        std::string_view text = header.values[i];
        if (!csv::same_bytes(input.encoding, csv::Encoding::utf8)) {
            text::decode_utf8(input.encoding, text, utf8);   // valid: the reader checked every byte
            text = utf8;
        }
        dpu::Ref name(PyUnicode_DecodeUTF8(text.data(), Py_ssize_t(text.size()), "strict"));
        if (!name || PyList_Append(names.get(), name.get()) < 0) return nullptr;
    }
    return Py_BuildValue("{sssssOsOsK}", "encoding", text::encoding_name(input.encoding), "separator",
                         separator_name(input.separator, input.whitespace), "header", names.get(), "bom",
                         bom ? Py_True : Py_False, "size", static_cast<unsigned long long>(size));
}

}  // namespace core
