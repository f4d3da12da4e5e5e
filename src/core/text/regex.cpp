#include "text/regex.hpp"

#include <pcre2.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>
#include <unordered_map>

#include "text/codec.hpp"

namespace core::text {

struct Regex::Code {
    pcre2_code* code = nullptr;
    bool jit = false;
    ~Code() { pcre2_code_free(code); }
};

struct Regex::Scratch {
    pcre2_match_data* match = nullptr;
    pcre2_match_context* context = nullptr;
    pcre2_jit_stack* stack = nullptr;
    ~Scratch() {
        pcre2_match_data_free(match);
        pcre2_match_context_free(context);
        pcre2_jit_stack_free(stack);
    }
};

Regex::~Regex() = default;

namespace {

constexpr unsigned max_repeat = 65535;  // PCRE2's limit; Python's is higher
constexpr const char* dotted_and_dotless_i = "\\x{130}\\x{131}";

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_octal(char c) { return c >= '0' && c <= '7'; }
bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Blocks in which Python's IGNORECASE and PCRE2's caseless matching agree for every character:
// ASCII (but for i, handled apart), and blocks with no cased letters or, for the full-width forms,
// letters that only pair with each other.
constexpr char32_t caseless_blocks[][2] = {
    {0x0000, 0x007F}, {0x2000, 0x206F}, {0x2E80, 0x9FFF}, {0xAC00, 0xD7A3},
    {0xF900, 0xFAFF}, {0xFE30, 0xFE4F}, {0xFF00, 0xFFEF}, {0x20000, 0x3FFFF},
};

int caseless_block(char32_t code) {
    for (int k = 0; k < static_cast<int>(std::size(caseless_blocks)); ++k)
        if (code >= caseless_blocks[k][0] && code <= caseless_blocks[k][1]) return k;
    return -1;
}

// Reads valid UTF-8 (checked by the caller) one character at a time.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}
    bool done() const { return at_ >= text_.size(); }
    // The next byte without taking it, or 0 at the end.
    char peek(size_t ahead = 0) const { return at_ + ahead < text_.size() ? text_[at_ + ahead] : '\0'; }
    bool take(char c) {
        if (peek() != c || done()) return false;
        ++at_;
        return true;
    }
    char32_t next() {
        auto lead = static_cast<unsigned char>(text_[at_++]);
        if (lead < 0x80) return lead;
        int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
        char32_t code = lead & (0x3F >> extra);
        while (extra-- > 0) code = (code << 6) | (static_cast<unsigned char>(text_[at_++]) & 0x3F);
        return code;
    }
    // Up to `most` characters from `allowed`.
    std::string take_while(size_t most, bool (*allowed)(char)) {
        std::string taken;
        while (taken.size() < most && !done() && allowed(peek())) taken += text_[at_++];
        return taken;
    }
    // The text up to `end` (taken, with `end`), or false at the end of the text.
    bool take_until(char end, std::string& taken) {
        size_t found = text_.find(end, at_);
        if (found == std::string_view::npos) return false;
        taken.assign(text_.substr(at_, found - at_));
        at_ = found + 1;
        return true;
    }

private:
    std::string_view text_;
    size_t at_ = 0;
};

bool is_hex_char(char c) { return is_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }

bool parse_hex(const std::string& digits, size_t count, char32_t& code) {
    if (digits.size() != count) return false;
    code = 0;
    for (char c : digits) {
        if (!is_hex_char(c)) return false;
        code = code * 16 + (is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    return true;
}

// Python's identifiers, outside ASCII taken on trust (Python's re has checked the pattern).
bool identifier(std::string_view name) {
    if (name.empty() || is_digit(name[0])) return false;
    for (char c : name)
        if (!is_ascii_letter(static_cast<unsigned char>(c)) && !is_digit(c) && c != '_' && static_cast<unsigned char>(c) < 0x80)
            return false;
    return true;
}

struct CodeRange {
    char32_t low, high;
};

// python_digit, python_word, python_space: the characters of Python's \d, \w and \s.
#include "text/regex_tables.inc"

using Ranges = std::vector<CodeRange>;

Ranges normalized(Ranges ranges) {
    std::sort(ranges.begin(), ranges.end(), [](CodeRange a, CodeRange b) { return a.low < b.low; });
    Ranges merged;
    for (CodeRange range : ranges) {
        if (!merged.empty() && range.low <= merged.back().high + 1) {
            merged.back().high = std::max(merged.back().high, range.high);
        } else {
            merged.push_back(range);
        }
    }
    return merged;
}

Ranges united(Ranges a, const Ranges& b) {
    a.insert(a.end(), b.begin(), b.end());
    return normalized(std::move(a));
}

Ranges complement(const Ranges& ranges) {  // of normalized ranges, within U+0000..U+10FFFF
    Ranges out;
    char32_t next = 0;
    for (CodeRange range : ranges) {
        if (range.low > next) out.push_back({next, range.low - 1});
        next = range.high + 1;
    }
    if (next <= 0x10FFFF) out.push_back({next, 0x10FFFF});
    return out;
}

Ranges without(const Ranges& ranges, const Ranges& removed) {  // both normalized
    Ranges kept = complement(removed), out;
    for (CodeRange a : ranges)
        for (CodeRange b : kept)
            if (std::max(a.low, b.low) <= std::min(a.high, b.high))
                out.push_back({std::max(a.low, b.low), std::min(a.high, b.high)});
    return out;
}

template <size_t N>
Ranges table_ranges(const CodeRange (&table)[N]) {
    return Ranges(table, table + N);
}

// One of Python's classes \d or \w beside PCRE2's (Unicode mode), whose Unicode version differs:
// the characters only Python's holds, and those only PCRE2's holds.
struct UnicodeClass {
    Ranges python, only_python, only_pcre2;
};

// The characters PCRE2 matches with `pattern` (a class and "+"), found by matching it over every
// character once.
Ranges pcre2_class(std::string_view pattern, const std::string& every_character) {
    int error;
    PCRE2_SIZE error_offset;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), PCRE2_UTF | PCRE2_UCP,
                                     &error, &error_offset, nullptr);
    pcre2_match_data* match = code ? pcre2_match_data_create_from_pattern(code, nullptr) : nullptr;
    if (!match) {
        pcre2_code_free(code);
        throw std::bad_alloc();  // the pattern is fixed: only memory can fail
    }
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    auto decode_at = [&](size_t at) {  // the character that starts at or before `at`
        while ((static_cast<unsigned char>(every_character[at]) & 0xC0) == 0x80) --at;
        return Reader(std::string_view(every_character).substr(at)).next();
    };
    Ranges found;
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match);
    for (PCRE2_SIZE start = 0;
         pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(every_character.data()), every_character.size(), start,
                     PCRE2_NO_UTF_CHECK, match, nullptr) > 0;
         start = ovector[1])
        found.push_back({decode_at(ovector[0]), decode_at(ovector[1] - 1)});
    pcre2_match_data_free(match);
    pcre2_code_free(code);
    return normalized(std::move(found));
}

const UnicodeClass& unicode_class(char letter) {  // 'd' or 'w'
    static const std::vector<UnicodeClass> classes = [] {
        std::string every_character;
        for (char32_t code = 0; code <= 0x10FFFF; code = code == 0xD7FF ? 0xE000 : code + 1) append_utf8(code, every_character);
        std::vector<UnicodeClass> made;
        for (auto [pattern, python] : {std::pair{"\\d+", table_ranges(python_digit)}, std::pair{"\\w+", table_ranges(python_word)}}) {
            Ranges pcre2 = pcre2_class(pattern, every_character);
            made.push_back({python, without(python, pcre2), without(pcre2, python)});
        }
        return made;
    }();
    return classes[letter == 'd' ? 0 : 1];
}

// Ranges as members of a PCRE2 set (surrogates, which UTF mode refuses as ends, left out).
std::string set_members(const Ranges& ranges) {
    std::string out;
    auto hex = [&](char32_t code) {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "\\x{%x}", static_cast<unsigned>(code));
        out += buffer;
    };
    for (CodeRange range : ranges) {
        char32_t low = range.low >= 0xD800 && range.low <= 0xDFFF ? 0xE000 : range.low;
        char32_t high = range.high >= 0xD800 && range.high <= 0xDFFF ? 0xD7FF : range.high;
        if (low > high) continue;
        hex(low);
        if (high != low) {
            out += '-';
            hex(high);
        }
    }
    return out;
}

// A set being translated: PCRE2's members, and what it takes to give Python's meaning.
struct SetBuilder {
    std::string members;
    Ranges named;        // characters listed one by one or by range
    Ranges python;       // what the set's classes (\d, \W...) hold to Python
    Ranges only_python;  // ... and PCRE2's classes miss: listed too
    Ranges only_pcre2;   // what PCRE2's classes hold beyond Python's
};

// The set as a PCRE2 expression of one character; where PCRE2's classes hold characters that
// Python's set does not, a lookahead keeps them out.
std::string finish_set(SetBuilder& set, bool negated) {
    std::string members = set.members + set_members(normalized(set.only_python));
    Ranges excess = without(normalized(set.only_pcre2), united(normalized(set.named), normalized(set.python)));
    if (excess.empty()) return std::string(negated ? "[^" : "[") + members + "]";
    if (negated) return "(?:[^" + members + "]|[" + set_members(excess) + "])";
    return "(?:(?![" + set_members(excess) + "])[" + members + "])";
}

// A Python pattern rewritten in PCRE2's syntax with the same meaning, or why not.
class Translator {
public:
    explicit Translator(std::string_view pattern) : in_(pattern) {}

    bool translate() {
        if (!global_flags()) return false;
        while (!in_.done()) {
            if (!item()) return false;
        }
        if (!scopes_.empty()) return refuse("an unbalanced parenthesis");
        if (ascii_ && caseless_seen_) return refuse("IGNORECASE with ASCII");
        if (caseless_seen_ && backreference_) return refuse("a backreference with IGNORECASE");
        return true;
    }

    std::string out;
    std::string why_not;
    uint32_t options = 0;
    int groups = 0;
    std::unordered_map<std::string, int> names;

private:
    bool refuse(std::string why) {
        why_not = std::move(why);
        return false;
    }

    // Flags for the whole pattern, Python's (?aiLmsux) at its very start.
    bool global_flags() {
        if (in_.peek() != '(' || in_.peek(1) != '?') return true;
        size_t k = 2;
        while (std::string_view("aiLmsux").find(in_.peek(k)) != std::string_view::npos && in_.peek(k)) ++k;
        if (k == 2 || in_.peek(k) != ')') return true;  // a group of another kind
        in_.take('(');
        in_.take('?');
        for (char flag = in_.peek(); flag != ')'; in_.take(flag), flag = in_.peek()) {
            switch (flag) {
                case 'i': caseless_ = caseless_seen_ = true; options |= PCRE2_CASELESS; break;
                case 'm': options |= PCRE2_MULTILINE; break;
                case 's': options |= PCRE2_DOTALL; break;
                case 'x': verbose_ = true; break;
                case 'a': ascii_ = true; break;
                case 'u': break;
                default: return refuse("the LOCALE flag");
            }
        }
        in_.take(')');
        return true;
    }

    bool item() {
        char c = in_.peek();
        if (verbose_ && (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f')) {
            in_.next();
            return true;
        }
        if (verbose_ && c == '#') {
            std::string comment;
            if (!in_.take_until('\n', comment)) while (!in_.done()) in_.next();
            return true;
        }
        switch (c) {
            case '(': in_.next(); return group();
            case ')':
                in_.next();
                if (scopes_.empty()) return refuse("an unbalanced parenthesis");
                verbose_ = scopes_.back().verbose;
                caseless_ = scopes_.back().caseless;
                negative_depth_ -= scopes_.back().negative;
                scopes_.pop_back();
                out += ')';
                return true;
            case '[': in_.next(); return set();
            case '\\': in_.next(); return escape();
            case '.': case '^': case '$': case '|':
                out += in_.next();
                return true;
            case '*': case '+': case '?':
                out += in_.next();
                return repeat_suffix();
            case '{': in_.next(); return brace();
            default: return literal(in_.next());
        }
    }

    // A lazy or possessive mark right after a repeat.
    bool repeat_suffix() {
        if (in_.take('?')) out += '?';
        else if (in_.take('+')) out += '+';
        return true;
    }

    // After "{": a repeat {m}, {m,}, {,n}, {m,n} or, as Python reads anything else, a literal brace.
    bool brace() {
        size_t k = 0;
        std::string low, high;
        while (is_digit(in_.peek(k))) low += in_.peek(k++);
        bool comma = in_.peek(k) == ',';
        if (comma) {
            ++k;
            while (is_digit(in_.peek(k))) high += in_.peek(k++);
        }
        if (in_.peek(k) != '}' || (low.empty() && !comma)) return literal(U'{');
        while (k-- > 0) in_.next();
        in_.take('}');
        if (low.size() > 5 || high.size() > 5 || (!low.empty() && std::stoul(low) > max_repeat) ||
            (!high.empty() && std::stoul(high) > max_repeat))
            return refuse("a repeat count above 65535");
        out += '{';
        out += low.empty() ? "0" : low;
        if (comma) out += ',' + high;
        out += '}';
        return repeat_suffix();
    }

    bool caseless_allowed(char32_t code) {
        if (!caseless_ || caseless_block(code) >= 0) return true;
        return refuse("IGNORECASE with letters beyond ASCII and full-width Latin");
    }

    bool literal(char32_t code) {
        if (!caseless_allowed(code)) return false;
        if (caseless_ && (code == 'i' || code == 'I')) {
            // Python's IGNORECASE also pairs i with ı and İ; PCRE2's does not.
            out += std::string("[iI") + dotted_and_dotless_i + "]";
        } else {
            append_literal(code, out);
        }
        return true;
    }

    // A character as itself, safe both in and out of a set.
    static void append_literal(char32_t code, std::string& out) {
        if (code < 0x80 && !is_ascii_letter(code) && !is_digit(static_cast<char>(code))) {
            static const char hex[] = "0123456789abcdef";
            out += "\\x{";
            out += hex[code >> 4];
            out += hex[code & 15];
            out += '}';
        } else {
            append_utf8(code, out);
        }
    }

    // A \x, \u or \U escape's code point, after its letter.
    bool hex_escape(char letter, char32_t& code) {
        size_t count = letter == 'x' ? 2 : letter == 'u' ? 4 : 8;
        if (!parse_hex(in_.take_while(count, is_hex_char), count, code)) return refuse("a bad \\x, \\u or \\U escape");
        if (code > 0x10FFFF || (code >= 0xD800 && code < 0xE000)) return refuse("a surrogate or too large a code point");
        return true;
    }

    // Adds one of the classes \d \D \w \W \s \S to a set, with Python's meaning.
    void add_class(char letter, SetBuilder& set) const {
        if (ascii_) {  // PCRE2's ASCII classes are Python's
            set.members += std::string("\\") + letter;
            return;
        }
        bool negated = letter == 'D' || letter == 'W' || letter == 'S';
        char lower = static_cast<char>(letter | 0x20);
        if (lower == 's') {  // listed in full: Python's \s is small
            Ranges spaces = table_ranges(python_space);
            Ranges members = negated ? complement(spaces) : spaces;
            set.members += set_members(members);
            set.python = united(set.python, members);
            return;
        }
        const UnicodeClass& unicode = unicode_class(lower);
        set.members += std::string("\\") + letter;
        set.python = united(set.python, negated ? complement(unicode.python) : unicode.python);
        set.only_python = united(set.only_python, negated ? unicode.only_pcre2 : unicode.only_python);
        set.only_pcre2 = united(set.only_pcre2, negated ? unicode.only_python : unicode.only_pcre2);
    }

    std::string class_expression(char letter) const {
        SetBuilder set;
        add_class(letter, set);
        return finish_set(set, false);
    }

    // Python's \b, or with `inverse` its \B (which does not match in an empty string).
    std::string boundary(bool inverse) const {
        const UnicodeClass& word = unicode_class('w');
        if (ascii_ || (word.only_python.empty() && word.only_pcre2.empty())) return inverse ? "(?:(?!\\A\\z)\\B)" : "\\b";
        std::string w = class_expression('w');
        if (inverse) return "(?:(?!\\A\\z)(?:(?<=" + w + ")(?=" + w + ")|(?<!" + w + ")(?!" + w + ")))";
        return "(?:(?<=" + w + ")(?!" + w + ")|(?<!" + w + ")(?=" + w + "))";
    }

    bool escape() {
        if (in_.done()) return refuse("a bad escape at the end");
        char c = in_.peek();
        char32_t code;
        switch (c) {
            case 'A': case 'n': case 't': case 'r': case 'f':
                in_.next();
                out += '\\';
                out += c;
                return true;
            case 'Z': in_.next(); out += "\\z"; return true;
            case 'b': case 'B': in_.next(); out += boundary(c == 'B'); return true;
            case 'd': case 'D': case 'w': case 'W': case 's': case 'S':
                in_.next();
                out += class_expression(c);
                return true;
            case 'a': in_.next(); return literal(0x07);
            case 'v': in_.next(); return literal(0x0B);
            case 'x': case 'u': case 'U':
                in_.next();
                return hex_escape(c, code) && literal(code);
            case '0': {
                in_.next();
                std::string digits = in_.take_while(2, is_octal);
                return literal(digits.empty() ? 0 : std::stoul(digits, nullptr, 8));
            }
            default: break;
        }
        if (is_digit(c)) {
            std::string digits(1, static_cast<char>(in_.next()));
            if (is_digit(in_.peek())) {
                digits += static_cast<char>(in_.next());
                if (is_octal(digits[0]) && is_octal(digits[1]) && is_octal(in_.peek())) {
                    digits += static_cast<char>(in_.next());
                    unsigned long value = std::stoul(digits, nullptr, 8);
                    if (value > 0377) return refuse("an octal escape above \\377");
                    return literal(value);
                }
            }
            return backreference(std::stoi(digits));
        }
        code = in_.next();
        if (code < 0x80 && is_ascii_letter(code)) return refuse("an unknown escape");  // \N{...} included
        return literal(code);
    }

    bool backreference(int group) {
        if (group < 1 || group > groups) return refuse("a reference to a group not yet defined");
        backreference_ = true;
        out += "\\g{" + std::to_string(group) + "}";
        return true;
    }

    // One member of a set: a character, or a class such as \d (its letter in class_letter).
    bool set_member(char32_t& code, char& class_letter) {
        class_letter = 0;
        code = in_.next();
        if (code != '\\') return caseless_allowed(code);
        if (in_.done()) return refuse("a bad escape at the end");
        char c = in_.peek();
        switch (c) {
            case 'd': case 'D': case 'w': case 'W': case 's': case 'S':
                in_.next();
                class_letter = c;
                return true;
            case 'a': in_.next(); code = 0x07; return true;
            case 'b': in_.next(); code = 0x08; return true;
            case 'f': in_.next(); code = 0x0C; return true;
            case 'n': in_.next(); code = 0x0A; return true;
            case 'r': in_.next(); code = 0x0D; return true;
            case 't': in_.next(); code = 0x09; return true;
            case 'v': in_.next(); code = 0x0B; return true;
            case 'x': case 'u': case 'U': in_.next(); return hex_escape(c, code) && caseless_allowed(code);
            default: break;
        }
        if (is_octal(c)) {
            unsigned long value = std::stoul(in_.take_while(3, is_octal), nullptr, 8);
            if (value > 0377) return refuse("an octal escape above \\377");
            code = value;
            return true;
        }
        code = in_.next();
        if (code < 0x80 && (is_ascii_letter(code) || is_digit(static_cast<char>(code)))) return refuse("an unknown escape");
        return caseless_allowed(code);
    }

    // After "[": a set, as Python reads it ("]" first is a member; "[" is always literal).
    bool set() {
        SetBuilder set;
        bool negated = in_.take('^');
        bool first = true, holds_i = false;
        for (;;) {
            if (in_.done()) return refuse("an unterminated set");
            if (!first && in_.take(']')) break;
            first = false;
            char32_t low;
            char low_class;
            if (!set_member(low, low_class)) return false;
            if (in_.peek() == '-' && in_.peek(1) != ']' && in_.peek(1) != '\0') {
                in_.next();
                char32_t high;
                char high_class;
                if (!set_member(high, high_class)) return false;
                if (low_class || high_class || high < low) return refuse("a bad range");
                if (caseless_ && caseless_block(low) != caseless_block(high))
                    return refuse("IGNORECASE with a range beyond ASCII and full-width Latin");
                holds_i = holds_i || (low <= 'i' && high >= 'i') || (low <= 'I' && high >= 'I');
                append_literal(low, set.members);
                set.members += '-';
                append_literal(high, set.members);
                set.named.push_back({low, high});
            } else if (low_class) {
                add_class(low_class, set);
            } else {
                holds_i = holds_i || low == 'i' || low == 'I';
                append_literal(low, set.members);
                set.named.push_back({low, low});
            }
        }
        if (caseless_ && holds_i) set.members += dotted_and_dotless_i;
        out += finish_set(set, negated);
        return true;
    }

    int group_named(const std::string& name) const {
        auto found = names.find(name);
        return found == names.end() ? 0 : found->second;
    }

    void open_scope(bool negative = false) {
        scopes_.push_back({verbose_, caseless_, negative});
        negative_depth_ += negative;
    }

    bool capture() {
        // Python keeps what a group captured inside an assertion that failed ((?!(?!(.))) sets
        // group 1); PCRE2 forgets it.
        if (negative_depth_ > 0) return refuse("a group captured inside a negative lookaround");
        ++groups;
        return true;
    }

    // After "(".
    bool group() {
        if (!in_.take('?')) {
            if (!capture()) return false;
            open_scope();
            out += '(';
            return true;
        }
        std::string text;
        char c = in_.peek();
        if (c == ':' || c == '=' || c == '!' || c == '>') {
            in_.next();
            open_scope(c == '!');
            out += "(?";
            out += c;
            return true;
        }
        if (c == '<' && (in_.peek(1) == '=' || in_.peek(1) == '!')) {
            in_.next();
            open_scope(in_.peek() == '!');
            out += "(?<";
            out += static_cast<char>(in_.next());
            return true;
        }
        if (c == '#') {
            if (!in_.take_until(')', text)) return refuse("an unterminated comment");
            return true;
        }
        if (c == 'P' && in_.peek(1) == '<') {
            in_.next();
            in_.next();
            if (!in_.take_until('>', text) || !identifier(text) || group_named(text)) return refuse("a bad group name");
            if (!capture()) return false;
            names[text] = groups;  // numbered as Python numbers it: PCRE2 need not know the name
            open_scope();
            out += '(';
            return true;
        }
        if (c == 'P' && in_.peek(1) == '=') {
            in_.next();
            in_.next();
            if (!in_.take_until(')', text) || !group_named(text)) return refuse("a reference to an unknown group");
            return backreference(group_named(text));
        }
        if (c == '(') {
            in_.next();
            if (!in_.take_until(')', text) || text.empty()) return refuse("a bad condition");
            int group = group_named(text);
            if (!group) {
                if (text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return refuse("a bad condition");
                group = std::stoi(text);
            }
            if (group < 1 || group > groups) return refuse("a condition on an unknown group");
            open_scope();
            out += "(?(" + std::to_string(group) + ")";
            return true;
        }
        return scoped_flags();
    }

    // After "(?": Python's (?imsx-imsx:...).
    bool scoped_flags() {
        std::string on, off;
        bool verbose = verbose_, caseless = caseless_;
        bool removing = false;
        for (;;) {
            if (in_.done()) return refuse("an unterminated group");
            char flag = static_cast<char>(in_.next());
            if (flag == ':') break;
            if (flag == '-' && !removing) {
                removing = true;
                continue;
            }
            if (flag == 'x') {
                verbose = !removing;
            } else if (flag == 'i' || flag == 'm' || flag == 's') {
                (removing ? off : on) += flag;
                if (flag == 'i') caseless = !removing;
            } else {
                return refuse("a group of a kind this engine does not take");
            }
        }
        open_scope();
        verbose_ = verbose;
        caseless_ = caseless;
        caseless_seen_ = caseless_seen_ || caseless;
        out += "(?" + on + (off.empty() ? "" : "-" + off) + ":";
        return true;
    }

    struct Scope {
        bool verbose, caseless;  // the flags outside the group
        bool negative;           // the group is a negative lookaround
    };

    Reader in_;
    std::vector<Scope> scopes_;
    bool verbose_ = false, caseless_ = false, caseless_seen_ = false, ascii_ = false, backreference_ = false;
    int negative_depth_ = 0;  // open negative lookarounds

public:
    bool ascii() const { return ascii_; }
};

// Python's replacement template (re's parse_template): literal text, \1..\99 and \g<...> group
// references, the escapes \a \b \f \n \r \t \v \\ and octal; other escapes of a non-letter stay
// as they are, of a letter are errors.
bool parse_template(std::string_view replacement, int groups, const std::unordered_map<std::string, int>& names,
                    std::vector<Regex::Piece>& pieces, std::string& why_not) {
    Reader in(replacement);
    std::string literal;
    auto add_group = [&](int group) {
        pieces.push_back({std::move(literal), group});
        literal.clear();
    };
    while (!in.done()) {
        char32_t code = in.next();
        if (code != '\\') {
            append_utf8(code, literal);
            continue;
        }
        if (in.done()) return why_not = "a bad escape at the end of the replacement", false;
        char c = in.peek();
        if (c == 'g') {
            in.next();
            std::string name;
            if (!in.take('<') || !in.take_until('>', name)) return why_not = "a bad \\g<...> in the replacement", false;
            int group;
            if (!name.empty() && name.size() <= 5 && name.find_first_not_of("0123456789") == std::string::npos) {
                group = std::stoi(name);
            } else {
                auto found = names.find(name);
                if (found == names.end()) return why_not = "an unknown group name in the replacement", false;
                group = found->second;
            }
            if (group > groups) return why_not = "a reference to a missing group in the replacement", false;
            add_group(group);
        } else if (c == '0') {
            in.next();
            literal += static_cast<char>(std::stoul("0" + in.take_while(2, is_octal), nullptr, 8));
        } else if (is_digit(c)) {
            std::string digits(1, static_cast<char>(in.next()));
            if (is_digit(in.peek())) {
                digits += static_cast<char>(in.next());
                if (is_octal(digits[0]) && is_octal(digits[1]) && is_octal(in.peek())) {
                    digits += static_cast<char>(in.next());
                    unsigned long value = std::stoul(digits, nullptr, 8);
                    if (value > 0377) return why_not = "an octal escape above \\377 in the replacement", false;
                    append_utf8(value, literal);
                    continue;
                }
            }
            int group = std::stoi(digits);
            if (group > groups) return why_not = "a reference to a missing group in the replacement", false;
            add_group(group);
        } else {
            static constexpr std::string_view escaped = "abfnrtv\\", meant = "\a\b\f\n\r\t\v\\";
            size_t known = escaped.find(c);
            if (known != std::string_view::npos) {
                in.next();
                literal += meant[known];
            } else if (is_ascii_letter(static_cast<unsigned char>(c))) {
                return why_not = "a bad escape in the replacement", false;
            } else {
                literal += '\\';  // kept, with the character after it
            }
        }
    }
    if (!literal.empty()) pieces.push_back({std::move(literal), -1});
    return true;
}

bool valid_utf8(std::string_view text) {
    return valid_prefix(Encoding::utf8, text.data(), text.size(), true) == text.size();
}

std::string pcre2_message(int code) {
    PCRE2_UCHAR buffer[256];
    if (pcre2_get_error_message(code, buffer, sizeof buffer) < 0) return "PCRE2 error " + std::to_string(code);
    return reinterpret_cast<const char*>(buffer);
}

}  // namespace

std::unique_ptr<Regex> Regex::compile(std::string_view pattern, std::string_view replacement, std::string& why_not) {
    if (!valid_utf8(pattern) || !valid_utf8(replacement)) {
        why_not = "the pattern or replacement is not valid UTF-8";
        return nullptr;
    }
    Translator translator(pattern);
    if (!translator.translate()) {
        why_not = "the pattern has " + translator.why_not;
        return nullptr;
    }
    std::unique_ptr<Regex> regex(new Regex);
    regex->code_ = std::make_unique<Code>();
    regex->scratch_ = std::make_unique<Scratch>();

    pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
    if (!context) throw std::bad_alloc();
    pcre2_set_newline(context, PCRE2_NEWLINE_LF);  // Python's only line break
    uint32_t options = translator.options | PCRE2_UTF | PCRE2_NO_UTF_CHECK | PCRE2_ALT_CIRCUMFLEX;
    if (!translator.ascii()) options |= PCRE2_UCP;
    int error;
    PCRE2_SIZE error_offset;
    regex->code_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translator.out.data()), translator.out.size(),
                                       options, &error, &error_offset, context);
    pcre2_compile_context_free(context);
    if (!regex->code_->code) {
        if (error == PCRE2_ERROR_HEAPLIMIT || error == PCRE2_ERROR_NOMEMORY) throw std::bad_alloc();
        why_not = "PCRE2 does not take the pattern: " + pcre2_message(error);
        return nullptr;
    }
    uint32_t groups = 0;
    pcre2_pattern_info(regex->code_->code, PCRE2_INFO_CAPTURECOUNT, &groups);
    if (!parse_template(replacement, static_cast<int>(groups), translator.names, regex->template_, why_not)) return nullptr;

    // What every match needs, to pass over cells without one. The code units are used only where
    // no other character matches them under IGNORECASE (PCRE2 reports the first unit of a caseless
    // pattern without saying so, and folds k with the Kelvin sign): ASCII other than letters.
    const pcre2_code* code = regex->code_->code;
    auto caseless_safe = [](uint32_t unit) { return unit < 0x80 && !is_ascii_letter(unit); };
    uint32_t info = 0;
    if (pcre2_pattern_info(code, PCRE2_INFO_MINLENGTH, &info) == 0) regex->min_length_ = info;
    if (pcre2_pattern_info(code, PCRE2_INFO_FIRSTCODETYPE, &info) == 0 && info == 1 &&
        pcre2_pattern_info(code, PCRE2_INFO_FIRSTCODEUNIT, &info) == 0 && caseless_safe(info))
        regex->first_unit_ = int(info);
    if (pcre2_pattern_info(code, PCRE2_INFO_LASTCODETYPE, &info) == 0 && info == 1 &&
        pcre2_pattern_info(code, PCRE2_INFO_LASTCODEUNIT, &info) == 0 && caseless_safe(info))
        regex->required_unit_ = int(info);

    // Without the JIT (e.g. no executable memory), PCRE2 interprets: slower, same result.
    regex->code_->jit = pcre2_jit_compile(regex->code_->code, PCRE2_JIT_COMPLETE) == 0;
    Scratch& scratch = *regex->scratch_;
    scratch.match = pcre2_match_data_create_from_pattern(regex->code_->code, nullptr);
    scratch.context = pcre2_match_context_create(nullptr);
    // A deep backtracking pattern on a long cell needs more than the JIT's default 32 KiB.
    scratch.stack = pcre2_jit_stack_create(32 * 1024, 16 * 1024 * 1024, nullptr);
    if (!scratch.match || !scratch.context || !scratch.stack) throw std::bad_alloc();
    pcre2_jit_stack_assign(scratch.context, nullptr, scratch.stack);
    // Every match is bounded: PCRE2's default match limit (about 50 ms of backtracking, measured on
    // catastrophic patterns) and at most 256 MiB of the interpreter's backtracking memory.
    pcre2_set_heap_limit(scratch.context, 256 * 1024);
    return regex;
}

bool Regex::may_match(std::string_view subject) const {
    if (subject.size() < min_length_) return false;
    if (first_unit_ >= 0 && !std::memchr(subject.data(), first_unit_, subject.size())) return false;
    if (required_unit_ >= 0 && !std::memchr(subject.data(), required_unit_, subject.size())) return false;
    return true;
}

size_t Regex::replace_all(std::string_view subject, std::string& out) const {
    if (!valid_utf8(subject)) {
        failure_ = "the text is not valid UTF-8";
        return failed;
    }
    const size_t count = replace_all_valid(subject, out);
    if (count == 0) out.append(subject);
    return count;
}

size_t Regex::replace_all_valid(std::string_view subject, std::string& out) const {
    if (!may_match(subject)) return 0;
    auto text = reinterpret_cast<PCRE2_SPTR>(subject.data());
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(scratch_->match);
    size_t copied = 0, count = 0;
    PCRE2_SIZE start = 0;
    uint32_t options = PCRE2_NO_UTF_CHECK;
    for (;;) {
        // pcre2_jit_match skips pcre2_match's checks, a good part of the time on short cells.
        int found = (code_->jit ? pcre2_jit_match : pcre2_match)(code_->code, text, subject.size(), start, options,
                                                                  scratch_->match, scratch_->context);
        // The JIT's stack is bounded by size, the interpreter's backtracking by the heap limit:
        // a deep but finite match (a long cell) that the first cannot hold, the second can.
        if (found == PCRE2_ERROR_JIT_STACKLIMIT)
            found = pcre2_match(code_->code, text, subject.size(), start, options | PCRE2_NO_JIT, scratch_->match,
                                scratch_->context);
        if (found == PCRE2_ERROR_NOMATCH) break;
        if (found < 0) {
            if (found == PCRE2_ERROR_NOMEMORY) throw std::bad_alloc();
            failure_ = "the pattern is too complex for this text (" + pcre2_message(found) + ")";
            return failed;
        }
        PCRE2_SIZE begin = ovector[0], end = ovector[1];
        out.append(subject.data() + copied, begin - copied);
        for (const Piece& piece : template_) {
            out += piece.literal;
            if (piece.group < 0 || piece.group >= found) continue;  // an unmatched group gives ""
            PCRE2_SIZE from = ovector[2 * piece.group], to = ovector[2 * piece.group + 1];
            if (from != PCRE2_UNSET) out.append(subject.data() + from, to - from);
        }
        copied = end;
        ++count;
        // As Python since 3.7: a match may be empty right after a non-empty one, but the match
        // after an empty one may not be empty at the same place.
        options = PCRE2_NO_UTF_CHECK | (begin == end ? PCRE2_NOTEMPTY_ATSTART : 0);
        start = end;
    }
    if (count > 0) out.append(subject.data() + copied, subject.size() - copied);
    return count;
}

}  // namespace core::text
