// Python's re.subn over UTF-8 text, run by PCRE2 with its JIT.
//
// compile() translates a Python pattern into PCRE2's syntax where the two differ (\Z, \v, {,n},
// named groups, global and scoped flags, octal and \u escapes, \B in an empty string...) and
// refuses, with why_not, whatever this engine cannot give Python's meaning for; the caller then
// uses Python's re. Patterns are meant to have passed re.compile first: one that Python rejects
// is mostly refused too, but not always (possessive repeats before Python 3.11 take PCRE2's
// meaning). Replacements are checked as Python checks them: an invalid one is refused, and re
// then reports its own error. Also refused: \N{...}; the ASCII flag with IGNORECASE or scoped;
// LOCALE; a global flag group anywhere but at the very start; groups captured inside a negative
// lookaround (Python keeps what they captured, PCRE2 does not); and, with IGNORECASE, cased
// letters outside ASCII and full-width Latin (Python folds some of them differently from PCRE2)
// and backreferences (which Python compares by its lower-case mapping).
//
// \d \w \s (and so \b) mean exactly Python's, whose Unicode version is not PCRE2's: Python's
// sets are generated from the build's interpreter (generate_tables.py), PCRE2's are measured once
// per process (about 50 ms, at the first compile), and the characters where they differ are
// added or excluded explicitly. Under IGNORECASE, Python's pairing of i with ı and İ is written out.
//
// Errors: compile() and replace_all() throw nothing but std::bad_alloc (the binding catches it).
// A Regex is immutable once compiled except for its match scratch space: replace_all() may run on
// one thread at a time per object, without the GIL; use one object per thread.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace core::text {

class Regex {  // a Python-syntax pattern and replacement template over UTF-8 text
public:
    // nullptr with why_not set when this engine cannot give Python's meaning (the caller uses Python's re then)
    static std::unique_ptr<Regex> compile(std::string_view pattern, std::string_view replacement, std::string& why_not);

    // Returned by replace_all when every match is not bounded (PCRE2's match or memory limit, hit
    // by a catastrophic pattern, where Python's re would run for hours) or the subject is not
    // valid UTF-8; failure() says which.
    static constexpr size_t failed = static_cast<size_t>(-1);

    // Appends subject with every match replaced (exactly as Python's re.subn(pattern, replacement,
    // subject)) to out; returns the number replaced, or `failed` (then out holds an unfinished
    // result: discard it).
    size_t replace_all(std::string_view subject, std::string& out) const;
    // The same for a subject the caller has already checked to be valid UTF-8 (a reader that
    // validated its whole input): the check per call is a good part of the time on short cells.
    // Appends nothing where nothing matched (returns 0): the caller keeps the subject as it is.
    size_t replace_all_valid(std::string_view subject, std::string& out) const;

    // Why the last replace_all failed, in plain words.
    const std::string& failure() const { return failure_; }

    ~Regex();
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    // The replacement: literal text between group references.
    struct Piece {
        std::string literal;
        int group;  // the group whose match follows the literal, or -1
    };

private:
    Regex() = default;
    // False where no match can lie in the subject, by what PCRE2 reports of every match: its
    // minimum length and a code unit it starts with and one it must contain.
    bool may_match(std::string_view subject) const;

    struct Code;
    struct Scratch;
    std::unique_ptr<Code> code_;
    std::unique_ptr<Scratch> scratch_;
    std::vector<Piece> template_;
    size_t min_length_ = 0;   // in characters, so never more than a match's bytes
    int first_unit_ = -1, required_unit_ = -1;   // -1: none known (or known only up to case)
    mutable std::string failure_;
};

}  // namespace core::text
