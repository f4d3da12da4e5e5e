// Where a run's records come from: a CSV file, an XLSX sheet, or row batches from Python.
#pragma once
#include <memory>
#include <string>

#include "csv/scanner.hpp"
#include "run/gil.hpp"
#include "run/plan.hpp"

namespace core {

class Source {
public:
    virtual ~Source() = default;
    // true with a record; false at the end (failure unset) or on failure.
    virtual bool next(csv::Record& record, Failure& failure) = 0;
    virtual uint64_t done() const = 0;
    virtual uint64_t total() const = 0;
    const csv::Dialect& dialect() const { return dialect_; }
    // Whether records carry each field's written form (CSV files do; sheets and rows from Python do not).
    bool has_raw() const { return has_raw_; }
    // Whether a record's `raw`, where not empty, is the whole record as written in the dialect:
    // a CSV file's always, a sheet's where it was read on a thread that wrote it as CSV.
    bool whole_records() const { return whole_records_; }
    const std::string& name() const { return name_; }
    // The CSV file's reader, if the records come from one.
    virtual csv::Reader* reader() { return nullptr; }

protected:
    csv::Dialect dialect_;
    bool has_raw_ = true, whole_records_ = true;
    std::string name_;
};

// Opens the plan's input `index`, detecting what the plan left to "auto" (an XLSX sheet is read on
// the plan's threads, in pieces of its chunk size at least). Returns nullptr on failure.
std::unique_ptr<Source> open_source(Plan& plan, size_t index, Gil& gil, Failure& failure);

// Detects the encoding and separator the input leaves to "auto" (shared with sniff), its bytes
// checked on up to `threads` threads. A file detected as UTF-8 with a fault fails there.
bool detect_dialect(InputSpec& input, size_t threads, Failure& failure);

}  // namespace core
