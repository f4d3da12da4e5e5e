// A run's plan as the core reads it from Python's dict (docs/internals.md, "The core").
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/ref.hpp"
#include "csv/dialect.hpp"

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
    uint64_t total = 0;
};

enum class Verb : unsigned char { copy, select, split, classify, replace, remove, merge, header, join };
enum class RemoveMode : unsigned char { all_empty, any_empty, equals };
enum class JoinHow : unsigned char { left, right, outer, inner };

struct Plan {
    std::vector<InputSpec> inputs;
    dpu::Ref opener;
    bool output_encoding_given = false;
    csv::Encoding output_encoding = csv::Encoding::utf8;
    bool output_separator_given = false;
    char output_separator = ',';
    dpu::Ref progress;

    Verb verb = Verb::copy;
    std::vector<long> columns;      // select
    uint64_t part_rows = 0;         // split
    long column = -1;               // classify, replace (-1: every column), delete
    bool every_value = false;       // classify without a list
    std::vector<std::string> values;   // classify's listed values (UTF-8)
    bool numeric = false;           // classify, delete, join
    std::string find, replacement;  // replace (UTF-8)
    bool regex = false;
    dpu::Ref pattern;               // replace: Python's compiled pattern
    RemoveMode remove_mode = RemoveMode::all_empty;
    std::string value;              // delete equals
    bool aligned = false;           // merge
    std::vector<std::string> names;   // merge's or join's output header, header's new row
    std::vector<std::vector<long>> mapping;   // merge aligned: output position per input field
    bool source_column = false;
    std::string source_name;
    std::vector<std::string> sources;
    std::vector<std::pair<long, long>> keys;     // join
    JoinHow how = JoinHow::left;
    std::vector<std::pair<long, long>> layout;   // join: table 1 / table 2 field per output column, -1 none
};

// Reads the plan; on failure sets a Python exception (TypeError / ValueError naming the key).
bool read_plan(PyObject* dict, PyObject* progress, Plan& plan);
// A path (str, bytes or path-like) as the file system's bytes, as open() would take it.
bool read_path(PyObject* value, std::string& out);

}  // namespace core
