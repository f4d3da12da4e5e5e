// What can be wrong with a workbook, as a kind the Python layer turns into words, plus the part,
// what exactly is wrong and a value it quotes (a cell reference, zlib's message).
#pragma once
#include <stdexcept>
#include <string>

namespace core::xlsx {

enum class Fault {
    not_zip,       // not a zip archive at all (or cut before its directory)
    ole2,          // an OLE2 compound file: Excel 97-2003, or an encrypted workbook
    encrypted,     // password-protected: Excel's EncryptedPackage, or zip entry encryption
    missing_part,  // a part the workbook needs is absent
    damaged,       // a part that does not inflate or parse
    unsupported,   // a compression method other than stored or deflate
};

enum class Detail {
    none,
    cell_reference,     // value: the reference
    row_number,         // value: the number as written
    shared_string,      // value: the index past the shared strings
    method,             // value: the compression method's number
    rows_out_of_order,
    too_many_columns,
    too_many_rows,
    element_too_long,
    unclosed,
    cut_short,
    no_local_header,
    no_zip_directory,
    damaged_zip_directory,
    inflate,            // value: zlib's message, if it gave one
};

inline const char* detail_name(Detail detail) {
    switch (detail) {
    case Detail::none: return "";
    case Detail::cell_reference: return "cell_reference";
    case Detail::row_number: return "row_number";
    case Detail::shared_string: return "shared_string";
    case Detail::method: return "method";
    case Detail::rows_out_of_order: return "rows_out_of_order";
    case Detail::too_many_columns: return "too_many_columns";
    case Detail::too_many_rows: return "too_many_rows";
    case Detail::element_too_long: return "element_too_long";
    case Detail::unclosed: return "unclosed";
    case Detail::cut_short: return "cut_short";
    case Detail::no_local_header: return "no_local_header";
    case Detail::no_zip_directory: return "no_zip_directory";
    case Detail::damaged_zip_directory: return "damaged_zip_directory";
    case Detail::inflate: return "inflate";
    }
    return "";
}

// The fault's name, as the Python layer knows it.
inline const char* fault_name(Fault fault) {
    switch (fault) {
    case Fault::not_zip: return "not_zip";
    case Fault::ole2: return "ole2";
    case Fault::encrypted: return "encrypted";
    case Fault::missing_part: return "missing_part";
    case Fault::damaged: return "damaged";
    case Fault::unsupported: return "unsupported";
    }
    return "damaged";
}

struct Failure : std::runtime_error {
    Failure(Fault fault, std::string part, Detail detail = Detail::none, std::string value = {})
        : std::runtime_error(std::string(detail_name(detail)) + (value.empty() ? "" : ": " + value)),
          fault(fault), part(std::move(part)), detail(detail), value(std::move(value)) {}
    Fault fault;
    std::string part;
    Detail detail;
    std::string value;
};

}  // namespace core::xlsx
