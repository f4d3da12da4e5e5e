// Why a run stopped, kept without the GIL and raised as the interpreter's exception once it is held.
#pragma once
#include <cstdint>
#include <exception>
#include <new>
#include <string>

namespace core {

struct Failure {
    enum class Kind : unsigned char { none, python, csv, os, memory, internal, wrong_type, xlsx, read_again };
    Kind kind = Kind::none;
    std::string message;
    std::string path;
    int64_t row = -1;     // 1-based record number, -1 when unknown
    int64_t column = -1;  // 1-based
    std::string column_name;   // UTF-8, where the column's header is known
    int64_t offset = -1;  // byte offset in the file
    int error_number = 0;
    // A CSV failure's kind, which the caller words itself (message is plain English), with the
    // details its words need: the encoding it names, the character at fault.
    enum class Reason : unsigned char {
        none,
        nul_byte,
        regex_too_complex,
        not_a_file,
        record_too_long,
        unclosed_quote,
        invalid_text,              // bytes that are not text in `encoding`
        invalid_text_after_bom,    // ... in a file that starts with UTF-8's byte order mark
        damaged_utf8,              // ... in a file that is UTF-8 everywhere else
        overwrites_source,         // an output that is one of the inputs
        undecodable_cell,          // a cell whose bytes are not text in `encoding`
        unencodable_character,     // `character`, which the output's `encoding` cannot hold
    } reason = Reason::none;
    std::string encoding, character;
    // A workbook that cannot be read (Kind::xlsx): the fault's name, the part, what exactly is
    // wrong (`message`: the detail's name) and the value its words quote.
    std::string fault, part, value;
    // Out of memory while holding records in memory (a join's table 2): how many, in how many bytes.
    int64_t held_rows = -1, held_bytes = -1;

    explicit operator bool() const { return kind != Kind::none; }
    // A callback raised: its exception is pending in the thread state.
    void python() { kind = Kind::python; }
    void memory() { kind = Kind::memory; }
    void memory_holding(std::string file, int64_t at_row, int64_t rows, int64_t bytes) {
        kind = Kind::memory;
        path = std::move(file);
        row = at_row;
        held_rows = rows;
        held_bytes = bytes;
    }
    // A callback gave a value of the wrong type (a caller's fault: a TypeError saying so).
    void wrong_type(std::string what) {
        kind = Kind::wrong_type;
        message = std::move(what);
    }
    // Any other C++ exception (none is expected): a RuntimeError rather than a crash.
    void internal(const char* what) {
        kind = Kind::internal;
        message = what;
    }
    // A sheet read in one pass proved other than its first rows told (Kind::read_again): the run
    // is to be made again without `one_pass`, its outputs discarded.
    void read_again(std::string file) {
        kind = Kind::read_again;
        path = std::move(file);
    }
    void os(int err, std::string file) {
        kind = Kind::os;
        error_number = err;
        path = std::move(file);
    }
    void xlsx(std::string fault_name, std::string file, std::string in_part, std::string detail, std::string quoted,
              int64_t at_row) {
        kind = Kind::xlsx;
        fault = std::move(fault_name);
        path = std::move(file);
        part = std::move(in_part);
        message = std::move(detail);
        value = std::move(quoted);
        row = at_row;
    }
    void csv(Reason why, std::string file, std::string text, int64_t at_row = -1, int64_t at_column = -1,
             int64_t at_offset = -1) {
        kind = Kind::csv;
        reason = why;
        path = std::move(file);
        message = std::move(text);
        row = at_row;
        column = at_column;
        column_name.clear();
        offset = at_offset;
        encoding.clear();
        character.clear();
    }
};

// Runs `work` (which returns false with `failure` set), turning a C++ exception it lets out into
// the failure it stands for, so that none reaches the interpreter.
template <class Work>
bool guarded(Failure& failure, Work&& work) noexcept {
    try {
        return work();
    } catch (const std::bad_alloc&) {
        failure.memory();
    } catch (const std::exception& error) {
        failure.internal(error.what());
    }
    return false;
}

}  // namespace core
