// What can be wrong with a workbook, as a kind the Python layer turns into words, plus the part
// and a detail (a library's message, a cell reference) that it quotes.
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
    Failure(Fault fault, std::string part, const std::string& detail = {})
        : std::runtime_error(detail), fault(fault), part(std::move(part)) {}
    Fault fault;
    std::string part;
};

}  // namespace core::xlsx
