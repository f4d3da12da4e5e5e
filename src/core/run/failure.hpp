// Why a run stopped, kept without the GIL and raised as the interpreter's exception once it is held.
#pragma once
#include <cstdint>
#include <string>

namespace core {

struct Failure {
    enum class Kind : unsigned char { none, python, csv, os, memory, internal };
    Kind kind = Kind::none;
    std::string message;
    std::string path;
    int64_t row = -1;     // 1-based record number, -1 when unknown
    int64_t column = -1;  // 1-based
    int64_t offset = -1;  // byte offset in the file
    int error_number = 0;

    explicit operator bool() const { return kind != Kind::none; }
    // A callback raised: its exception is pending in the thread state.
    void python() { kind = Kind::python; }
    void memory() { kind = Kind::memory; }
    // Any other C++ exception (none is expected): a RuntimeError rather than a crash.
    void internal(const char* what) {
        kind = Kind::internal;
        message = what;
    }
    void os(int err, std::string file) {
        kind = Kind::os;
        error_number = err;
        path = std::move(file);
    }
    void csv(std::string file, std::string text, int64_t at_row = -1, int64_t at_column = -1, int64_t at_offset = -1) {
        kind = Kind::csv;
        path = std::move(file);
        message = std::move(text);
        row = at_row;
        column = at_column;
        offset = at_offset;
    }
};

}  // namespace core
