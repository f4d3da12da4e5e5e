// A run's plan as the core reads it from Python's dict (docs/internals.md, "The core").
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/ref.hpp"
#include "csv/dialect.hpp"

namespace core::xlsx {
class Workbook;
struct Extent;
}  // namespace core::xlsx

namespace core {

struct InputSpec {
    // CSV input
    std::string path;
    bool auto_encoding = false, auto_separator = false;
    csv::Encoding encoding = csv::Encoding::utf8;
    char separator = ',';
    bool whitespace = false;
    // rows from Python
    dpu::Ref rows;   // an iterator of row batches
    uint64_t total = 0;   // rows from Python or an XLSX sheet: how many (for progress)
    // an XLSX sheet (at `path`)
    bool xlsx = false;
    size_t sheet = 0;
    bool formatted = true;   // cells as their number format shows them (else as General does)
    // The workbook and the sheet's extent as Python's scan left them; null: the source opens and
    // scans the sheet itself, calling `check` now and then (false: the run stops).
    std::shared_ptr<xlsx::Workbook> workbook;
    std::shared_ptr<xlsx::Extent> extent;
    std::function<bool()> check;
    // Read in one pass: where its caller guessed the sheet's header and columns from its first
    // piece (XlsxBook.guess), the run's own guess must be the same, else it reads again.
    struct Guess {
        uint32_t first_row = 0, header_row = 0, first_column = 0, last_column = 0;
        bool operator==(const Guess& other) const {
            return first_row == other.first_row && header_row == other.header_row &&
                   first_column == other.first_column && last_column == other.last_column;
        }
    };
    std::optional<Guess> guess;
};

// The bytes of the pieces one file or sheet is cut into, unless a plan says otherwise.
constexpr size_t default_chunk_bytes = size_t(2) << 20;

enum class RemoveMode : unsigned char { all_empty, any_empty, equals };
enum class JoinHow : unsigned char { left, right, outer, inner };

// How many inputs a verb takes.
enum class Inputs : unsigned char { one, one_or_more, two };

// One struct of parameters per verb, holding only its own (indices 0-based, text UTF-8).
struct Copy {
    static constexpr Inputs inputs = Inputs::one;
};
struct Select {
    static constexpr Inputs inputs = Inputs::one;
    std::vector<long> columns;
};
struct Split {
    static constexpr Inputs inputs = Inputs::one;
    uint64_t rows = 0;   // data rows per part
};
struct Classify {
    static constexpr Inputs inputs = Inputs::one;
    long column = 0;
    bool every_value = false;          // no list: one class per distinct value
    std::vector<std::string> values;   // the listed values
    bool numeric = false;
};
struct Replace {
    static constexpr Inputs inputs = Inputs::one;
    std::string find, replacement;
    bool regex = false;
    dpu::Ref pattern;   // Python's compiled find
    long column = -1;   // -1: every column
};
struct Remove {
    static constexpr Inputs inputs = Inputs::one;
    RemoveMode mode = RemoveMode::all_empty;
    long column = 0;     // equals
    std::string value;   // equals
    bool numeric = false;
};
struct Merge {
    static constexpr Inputs inputs = Inputs::one_or_more;
    bool aligned = false;
    std::vector<std::string> header;          // aligned
    std::vector<std::vector<long>> mapping;   // aligned: output position per input field, -1 none
    bool source_column = false;
    std::string source_name;
    std::vector<std::string> sources;   // the source column's value per input
};
struct Header {
    static constexpr Inputs inputs = Inputs::one;
    std::vector<std::string> names;   // the new first record
};
struct Join {
    static constexpr Inputs inputs = Inputs::two;
    std::vector<std::pair<long, long>> keys;     // table 1 / table 2 key columns
    JoinHow how = JoinHow::left;
    std::vector<std::string> header;
    std::vector<std::pair<long, long>> layout;   // table 1 / table 2 field per output column, -1 none
    bool numeric = false;
};
using Verb = std::variant<Copy, Select, Split, Classify, Replace, Remove, Merge, Header, Join>;

// What a run asks of the Python boundary (python/), the only code that touches the
// interpreter's error state. Called with the GIL held.
struct PythonHooks {
    // The iterator's next item; empty at its end, or with `raised` set when it raised.
    dpu::Ref (*next)(PyObject* iterator, bool& raised) = nullptr;
    // Calls object.close(), keeping the exception already pending (the run's failure).
    void (*close_keeping_error)(PyObject* object) = nullptr;
};

struct Plan {
    std::vector<InputSpec> inputs;
    dpu::Ref opener;
    bool output_encoding_given = false;
    csv::Encoding output_encoding = csv::Encoding::utf8;
    bool output_separator_given = false;
    char output_separator = ',';
    dpu::Ref progress;
    // Threads that parse one CSV file at once (1: the file is read on the run's own thread), and
    // the size of the pieces they take, which tests make tiny to cut records everywhere.
    unsigned threads = 1;
    size_t chunk_bytes = default_chunk_bytes;
    // A sheet the run scans itself is read in one pass on the threads, its extent taken from its
    // first piece's cells; where the sheet proves otherwise, the run fails as read_again (its
    // caller scans the sheet and runs again).
    bool one_pass = false;
    PythonHooks python;
    Verb verb;
};

}  // namespace core
