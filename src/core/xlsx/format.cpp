/*
 * Turns a cell's number into text, either in the General manner or by a number format code, and
 * appends it to the caller's string. A code is parsed into sections of tokens, kept in a cache per
 * thread; for a value, one section is chosen and handed to the date, fraction or decimal renderer,
 * or its General token to general_number. NotApplied is thrown wherever a code or value cannot be
 * rendered exactly, and it is caught inside: render_number then returns false with the string cut
 * back to its former length, so that a caller can fall back on general_number.
 */
#include "xlsx/format.hpp"

#include <cfenv>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>
#include <algorithm>
#include <cstdlib>

namespace core::xlsx {
namespace {

struct Civil {
    int64_t year;
    unsigned month, day;
};

// The proleptic Gregorian date `days` after 1970-01-01 (H. Hinnant's algorithm).
Civil civil_from_days(int64_t days) {
    // Moves day 0 to 0000-03-01. With years that begin in March the leap day comes last, so month
    // lengths before it do not depend on the year.
    days += 719468;
    // An era is 400 years, or 146097 days. Integer division truncates towards zero, so negative
    // days are shifted first to get the floor: -1 gives era -1, not 0.
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(days - era * 146097);
    // Takes the leap days out before dividing by 365. The last term matters on one day: at doe
    // 146096 it gives 145999 / 365 = 399, where 146000 / 365 would give year 400 of the era.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months counted from March, 0 to 11; five of them from March on have 153 days. For doy 31, mp
    // is 157 / 153 = 1 and day is 31 - 155 / 5 + 1 = 1, which is 1 April.
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned day = doy - (153 * mp + 2) / 5 + 1;
    const unsigned month = mp < 10 ? mp + 3 : mp - 9;
    // January and February close a year that began in March, so they belong to the next calendar
    // year.
    return {static_cast<int64_t>(yoe) + era * 400 + (month <= 2), month, day};
}

constexpr int64_t serial_epoch = -25569;  // 1899-12-30, in days from 1970-01-01
constexpr int64_t ms_per_day = 86400000;

// `n` in at least `width` characters, zeros after its sign, as printf's "%0*lld" (without its cost:
// a cell's text is built millions of times).
void append_padded(std::string& out, long long n, int width) {
    char digits[24];
    // Negated as unsigned, because the smallest long long has no positive counterpart and negating
    // it signed would overflow.
    const auto magnitude = n < 0 ? 0ull - static_cast<unsigned long long>(n) : static_cast<unsigned long long>(n);
    const size_t count = static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, magnitude).ptr - digits);
    if (n < 0) {
        out += '-';
        // The sign takes one place of the width: -5 in width 4 is "-005".
        --width;
    }
    // Compared before subtracting, since the difference is unsigned and would wrap. A number wider
    // than `width` is written whole.
    if (width > static_cast<int>(count)) out.append(static_cast<size_t>(width) - count, '0');
    out.append(digits, count);
}

// hh:mm:ss of a count of seconds, the hours as wide as `hour_width` at least.
void append_clock(std::string& out, long long hours, long long minutes, long long seconds, int hour_width) {
    append_padded(out, hours, hour_width);
    out += ':';
    append_padded(out, minutes, 2);
    out += ':';
    append_padded(out, seconds, 2);
}

// As calamine turns a serial into a date and time: the 1900 system's day 60 is taken as
// 1900-02-28 (Excel's 1900-02-29 does not exist), then to the millisecond.
bool general_datetime(double value, bool date1904, std::string& out) {
    // The 1904 system starts 1462 days later, so the shift brings both systems to one epoch.
    // `value` stays unshifted because the test for a bare time below needs it.
    double serial = date1904 ? value + 1462 : value;
    // Serial 1 becomes 2, which from 1899-12-30 is 1900-01-01; 59 becomes 60, which is 1900-02-28,
    // the same date as an unshifted 60. From 61 on no shift is needed.
    if (serial < 60) serial += 1;
    const double ms_float = std::round(serial * static_cast<double>(ms_per_day));
    // Written as a negated "less than" so that NaN is refused too. The bound lies below 2^53,
    // where a double still holds whole milliseconds exactly and the cast to int64_t is defined.
    if (!(std::fabs(ms_float) < 9e15)) return false;
    const int64_t ms = static_cast<int64_t>(ms_float);
    int64_t days = ms / ms_per_day, rest = ms % ms_per_day;
    // The remainder of a negative count is negative; a day is borrowed to keep `rest` in [0,
    // ms_per_day), which the clock arithmetic below relies on.
    if (rest < 0) {
        rest += ms_per_day;
        --days;
    }
    int64_t second = rest / 1000;
    const bool round_up = rest % 1000 >= 500;  // shown to the second, half up
    // Below one day the time is shown alone. There is no date to carry into, so rounding stops at
    // 23:59:59 instead of giving 24:00:00.
    if (value < 1.0) {
        if (round_up && second < 86399) ++second;
        append_clock(out, second / 3600, second / 60 % 60, second % 60, 2);
        return true;
    }
    // Decided before rounding: 200 ms past midnight is not a bare date and shows as 00:00:00 after
    // the date.
    const bool date_only = rest == 0;
    // The increment runs only where round_up holds. From 23:59:59.5 on, the second reaches 86400
    // and the date moves on to the next midnight.
    if (round_up && ++second == 86400) {
        second = 0;
        ++days;
    }
    const Civil date = civil_from_days(days + serial_epoch);
    // Tested before anything is appended, so on false the caller can go on to write the plain
    // number into an untouched `out`.
    if (date.year < 1 || date.year > 9999) return false;
    append_padded(out, date.year, 4);
    out += '-';
    append_padded(out, date.month, 2);
    out += '-';
    append_padded(out, date.day, 2);
    if (!date_only) {
        out += ' ';
        append_clock(out, second / 3600, second / 60 % 60, second % 60, 2);
    }
    return true;
}

// A length of time as h:mm:ss. The hours do not wrap at a day: 1.5 gives 36:00:00.
void general_duration(double value, std::string& out) {
    // Rounding to the millisecond first removes the binary noise of the product, so that an exact
    // half second is seen as one: 2500 ms then rounds to 2 seconds.
    const double ms = std::round(value * static_cast<double>(ms_per_day));
    const double seconds = std::nearbyint(ms / 1000.0);  // Python's round(): half to even
    const double whole = std::fabs(seconds);
    const long long hours = static_cast<long long>(whole / 3600), rest = static_cast<long long>(std::fmod(whole, 3600));
    // The sign comes from the rounded seconds, so a tiny negative value that rounds to zero shows
    // 0:00:00 without a minus.
    if (seconds < 0) out += '-';
    append_clock(out, hours, rest / 60, rest % 60, 1);
}

}  // namespace

void general_number(double value, Shown shown, bool date1904, std::string& out) {
    // A serial with no date to show, such as one past the year 9999, falls through and is written
    // as a number. So does a duration of 1e11 days or more; below that the count of seconds stays
    // under 2^53.
    if (shown == Shown::datetime && general_datetime(value, date1904, out)) return;
    if (shown == Shown::duration && std::fabs(value) < 1e11) {
        general_duration(value, out);
        return;
    }
    // Excel shows 15 significant digits; a whole number in full up to 1e21 (1E+15 as 1000000000000000).
    if (value == 0) {
        // Negative zero compares equal to 0 as well and so loses its sign here.
        out += '0';
        return;
    }
    // Below 1e15 a whole double has at most 15 digits and converts to long long exactly, so the
    // costlier formatting below is not needed.
    if (value == std::floor(value) && std::fabs(value) < 1e15) {  // a whole number: its digits (the common case)
        append_padded(out, static_cast<long long>(value), 1);
        return;
    }
    char text[40];
    // Fifteen significant digits drop the noise of binary fractions: 0.1 + 0.2 comes out as 0.3.
    // One byte of the buffer is held back for the terminator.
    const int length = static_cast<int>(std::to_chars(text, text + sizeof text - 1, value, std::chars_format::general, 15).ptr - text);
    text[length] = '\0';   // for atoi below
    const char* e = static_cast<const char*>(std::memchr(text, 'e', static_cast<size_t>(length)));
    // Text without an exponent is final. Fractions such as 1e-07 and numbers from 1e21 up keep
    // theirs; what goes on is a whole number in [1e15, 1e21) in magnitude.
    if (!e || value != std::floor(value) || std::fabs(value) >= 1e21) {
        out.append(text, static_cast<size_t>(length));
        return;
    }
    // Spells the exponent out as zeros. 1.5e+17 has two digits and needs 17 + 1, so 16 zeros
    // follow. The count cannot go below zero: this notation starts at exponent 15 here, and there
    // are at most 15 digits.
    const int exponent = std::atoi(e + 1);
    int digits = 0;
    for (const char* p = text; p < e; ++p) {
        if (*p == '-') out += '-';
        else if (*p != '.') {
            out += *p;
            ++digits;
        }
    }
    out.append(static_cast<size_t>(exponent + 1 - digits), '0');
}


// ---------------------------------------------------------------------------------------------
// Number format codes

namespace {

// The parser settles what it can without context, and two kinds stay open. `month` may turn out to
// be minutes, which render_date decides from its neighbours, and `slash` is a separator in a date
// but a fraction bar elsewhere.
enum class Kind : uint8_t {
    literal, zero, hash, question, point, comma, percent, exponent, slash, general, text,
    year, month, day, weekday, hour, second, ampm, elapsed_hours, elapsed_minutes, elapsed_seconds,
};

// Kinds with nothing of their own to print, such as digit placeholders and commas, leave `text`
// empty. render_decimal relies on this when it writes out a section without digits by joining the
// texts of its tokens.
struct Token {
    Kind kind;
    std::string text;  // a literal's text; the letters of a date part or an AM/PM marker
    int count = 1;     // letters of a date part; digits of subsecond; sign of an exponent (1: E+)
};

// One of the parts a code has between semicolons. `date` sends the section to render_date ahead of
// the other renderers; `op` and `operand` mean something only with has_condition; `chinese` comes
// from a locale tag and changes month and weekday names.
struct Section {
    std::vector<Token> tokens;
    bool has_condition = false, date = false, chinese = false;
    std::string op;
    double operand = 0;
};

struct NotApplied {};  // a code this renderer does not apply exactly

// Keeps the bytes of a character together when it is copied as a literal. At a cut-off end the
// length may reach past the code: substr clamps it, and the parser's loop ends once `at` is beyond
// the size.
size_t utf8_length(unsigned char lead) { return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4; }

bool starts_with_folded(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if ((text[i] | 0x20) != (prefix[i] | 0x20)) return false;
    return true;
}

// Neighbouring literals merge into one token. This also joins text to a fixed denominator: ?/8"
// in" ends in the single literal "8 in", from which render_fraction takes the leading digits.
void add_literal(Section& section, std::string_view text) {
    if (!section.tokens.empty() && section.tokens.back().kind == Kind::literal) section.tokens.back().text.append(text);
    else section.tokens.push_back({Kind::literal, std::string(text)});
}

// Interprets what stands between [ and ]: a currency or locale tag, a condition, an elapsed time
// unit or a colour. Colours are accepted and dropped, as plain text has none; what is not
// recognised makes the whole code unusable.
void bracket(Section& section, std::string_view inside) {
    if (inside.empty()) throw NotApplied();
    if (inside[0] == '$') {  // [$text-locale]: a currency symbol or nothing, and the locale
        const size_t dash = inside.find('-');
        // The text starts after the '$', so its length is one less than the dash's position: in
        // $US-409 the dash is at 3 and "US" has 2 characters. [$-804] adds an empty literal.
        add_literal(section, inside.substr(1, dash == std::string_view::npos ? std::string_view::npos : dash - 1));
        if (dash != std::string_view::npos) {
            const std::string_view locale = inside.substr(dash + 1);
            section.chinese = locale == "804" || locale == "404" || locale == "0804" || locale == "0404" ||
                              starts_with_folded(locale, "zh");
        }
        return;
    }
    if (inside[0] == '<' || inside[0] == '>' || inside[0] == '=') {
        // The second character decides between <=, >=, <> and the one-character operators.
        size_t length = inside.size() > 1 && (inside[1] == '=' || inside[1] == '>') ? 2 : 1;
        section.has_condition = true;
        section.op = std::string(inside.substr(0, length));
        const std::string number(inside.substr(length));
        char* end = nullptr;
        section.operand = std::strtod(number.c_str(), &end);
        // The number must be present and be used up entirely, so [>] and [>1x] are refused and not
        // read as some other condition.
        if (end == number.c_str() || *end) throw NotApplied();
        return;
    }
    const char first = static_cast<char>(inside[0] | 0x20);
    if (first == 'h' || first == 'm' || first == 's') {
        // One letter repeated, as in [hh]; a mixture such as [hm] is refused. The number of
        // letters becomes the minimum width of the count.
        for (const char c : inside)
            if ((c | 0x20) != first) throw NotApplied();
        section.tokens.push_back({first == 'h' ? Kind::elapsed_hours : first == 'm' ? Kind::elapsed_minutes : Kind::elapsed_seconds,
                                  "", static_cast<int>(inside.size())});
        section.date = true;
        return;
    }
    static const char* colours[] = {"black", "blue", "cyan", "green", "magenta", "red", "white", "yellow"};
    // The lengths are compared too, because a prefix match alone would take a longer word that
    // begins with a colour's name.
    for (const char* colour : colours)
        if (inside.size() == std::strlen(colour) && starts_with_folded(inside, colour)) return;
    if (starts_with_folded(inside, "color")) return;
    throw NotApplied();  // [DBNum1] and other numeral systems
}

// One pass from left to right, in which the order of the branches matters. E+ and E- come before e
// as a year; General, aaa and AM/PM come before the refusal of g and a. The result has at least
// one section, which `choose` relies on, and a section may be empty and show nothing.
std::vector<Section> parse(std::string_view code) {
    std::vector<Section> sections(1);
    size_t at = 0;
    while (at < code.size()) {
        // Taken anew in each round: adding a section can move the vector's elements, which would
        // leave an older reference dangling.
        Section& section = sections.back();
        const char c = code[at];
        const std::string_view rest = code.substr(at);
        if (c == ';') {
            sections.emplace_back();
            ++at;
        } else if (c == '"') {
            const size_t close = code.find('"', at + 1);
            // A quote that is not closed runs to the end of the code.
            add_literal(section, code.substr(at + 1, close == std::string_view::npos ? std::string_view::npos : close - at - 1));
            at = close == std::string_view::npos ? code.size() : close + 1;
        } else if (c == '\\' || c == '_' || c == '*') {
            // \x shows x; _x leaves the width of x (a space in a CSV); *x fills the cell's width
            // with x, which a CSV has none of (as LibreOffice's "as shown" export writes it).
            const size_t length = at + 1 < code.size() ? utf8_length(static_cast<unsigned char>(code[at + 1])) : 0;
            // At the end of the code there is no character to take, and `length` is 0: a backslash
            // then adds nothing, while an underscore still adds its space.
            add_literal(section, c == '\\' ? code.substr(at + 1, length) : c == '_' ? " " : "");
            at += 1 + length;
        } else if (c == '[') {
            const size_t close = code.find(']', at);
            if (close == std::string_view::npos) throw NotApplied();
            bracket(section, code.substr(at + 1, close - at - 1));
            at = close + 1;
        } else if (c == '0' || c == '#' || c == '?') {
            section.tokens.push_back({c == '0' ? Kind::zero : c == '#' ? Kind::hash : Kind::question});
            ++at;
        } else if (c == '.') {
            section.tokens.push_back({Kind::point});
            ++at;
        } else if (c == ',') {
            section.tokens.push_back({Kind::comma});
            ++at;
        } else if (c == '%') {
            section.tokens.push_back({Kind::percent, "%"});
            ++at;
        } else if ((c == 'E' || c == 'e') && at + 1 < code.size() && (code[at + 1] == '+' || code[at + 1] == '-')) {
            // E+ asks for a sign on positive powers too; E- shows one on negative powers alone.
            section.tokens.push_back({Kind::exponent, "", code[at + 1] == '+' ? 1 : 0});
            at += 2;
        } else if (c == '/') {
            section.tokens.push_back({Kind::slash, "/"});
            ++at;
            // The number is taken whole because the zeros of /100 would otherwise become digit
            // placeholders. It starts at 1 to 9, so the 0 in ?/0 stays a placeholder.
            if (at < code.size() && code[at] >= '1' && code[at] <= '9') {  // a fixed denominator: /8, /100
                size_t end = at;
                while (end < code.size() && code[end] >= '0' && code[end] <= '9') ++end;
                section.tokens.push_back({Kind::literal, std::string(code.substr(at, end - at))});
                at = end;
            }
        } else if (starts_with_folded(rest, "general")) {
            section.tokens.push_back({Kind::general});
            at += 7;
        } else if (starts_with_folded(rest, "aaa")) {  // the weekday in Chinese: aaa 二, aaaa 星期二
            size_t count = 0;
            while (at + count < code.size() && (code[at + count] | 0x20) == 'a') ++count;
            section.tokens.push_back({Kind::weekday, "", static_cast<int>(count)});
            section.date = true;
            at += count;
        } else if (starts_with_folded(rest, "am/pm") || starts_with_folded(rest, "a/p")) {
            const size_t length = starts_with_folded(rest, "am/pm") ? 5 : 3;
            // The marker is kept as written, so that am/pm gives "am" and AM/PM gives "AM".
            section.tokens.push_back({Kind::ampm, std::string(rest.substr(0, length))});
            section.date = true;
            at += length;
        } else if (rest.substr(0, 13) == "上午/下午") {
            section.tokens.push_back({Kind::ampm, "上午/下午"});
            section.date = true;
            // Thirteen bytes in UTF-8: four characters of three bytes and the slash.
            at += 13;
        } else if (std::strchr("yYmMdDhHsSeE", c)) {
            // A run of one letter is one token and its length selects the form, as in d, dd, ddd.
            // Upper and lower case count as the same letter.
            const char letter = static_cast<char>(c | 0x20);
            size_t count = 0;
            while (at + count < code.size() && (code[at + count] | 0x20) == letter) ++count;
            const Kind kind = letter == 'y' || letter == 'e' ? Kind::year : letter == 'm' ? Kind::month : letter == 'd' ? Kind::day
                              : letter == 'h' ? Kind::hour : Kind::second;
            section.tokens.push_back({kind, std::string(rest.substr(0, count)), static_cast<int>(count)});
            section.date = true;
            at += count;
        } else if (c == '@') {
            section.tokens.push_back({Kind::text});
            ++at;
        } else if (c == 'g' || c == 'G' || c == 'b' || c == 'B' || c == 'a' || c == 'A') {
            throw NotApplied();  // eras, Buddhist years
        } else {
            const size_t length = utf8_length(static_cast<unsigned char>(c));
            add_literal(section, code.substr(at, length));
            at += length;
        }
    }
    return sections;
}

bool holds(const Section& section, double value) {
    const std::string& op = section.op;
    const double x = section.operand;
    if (op == "<") return value < x;
    if (op == "<=") return value <= x;
    if (op == ">") return value > x;
    if (op == ">=") return value >= x;
    if (op == "=") return value == x;
    return value != x;  // <>
}

// The section that shows `value`, and whether it shows the value's sign itself (so that the
// number is shown without its minus).
const Section* choose(const std::vector<Section>& sections, double value, bool& signless) {
    // Without conditions the sections are for positive, negative and zero values. A single section
    // takes them all, and with two the first also takes zero.
    signless = false;
    std::vector<const Section*> numeric;
    for (const Section& section : sections) numeric.push_back(&section);
    if (numeric.size() > 3) numeric.resize(3);  // the fourth is for text
    if (numeric[0]->has_condition || (numeric.size() > 1 && numeric[1]->has_condition)) {
        if (holds(*numeric[0], value)) return numeric[0];
        if (numeric.size() > 1 && numeric[1]->has_condition && holds(*numeric[1], value)) return numeric[1];
        if (value < 0) throw NotApplied();  // which sign Excel then shows depends on the conditions
        // Neither condition held: the third section is for the rest, or an unconditional second
        // one. With [<100]0;[<1000]0.0 the value 5000 has no section, and the null makes
        // render_number refuse.
        return numeric.size() > 2 ? numeric[2] : numeric.size() > 1 && !numeric[1]->has_condition ? numeric[1] : nullptr;
    }
    if (value > 0 || numeric.size() == 1 || (value == 0 && numeric.size() == 2)) return numeric[0];
    if (value < 0) {
        // The negative section brings its own sign or brackets: -5 under 0;(0) is shown as (5).
        signless = true;
        return numeric[1];
    }
    return numeric[2];
}

// Decimal digits of |value| at 15 significant digits (as Excel holds it), rounded half away from
// zero to `decimals` places: the integer part (no leading zeros, "" for 0) and the fraction.
void round_decimal(double value, int decimals, std::string& whole, std::string& fraction) {
    // Rounding is done on decimal digits and not on the double. 1.005 is stored slightly below its
    // name, but its digits are 100500000000000; for two places the fourth, a 5, rounds up and
    // gives 1.01.
    char text[40];
    *std::to_chars(text, text + sizeof text - 1, std::fabs(value), std::chars_format::scientific, 14).ptr = 0;
    std::string digits;
    for (const char* p = text; *p && *p != 'e'; ++p)
        if (*p != '.') digits += *p;
    const int exponent = std::atoi(std::strchr(text, 'e') + 1);
    // It is zero or negative for small values: 0.05 has exponent -2 and so point -1, meaning one
    // zero stands between the point and its first digit.
    int point = exponent + 1;  // digits before the decimal point
    if (std::fabs(value) == 0) {
        digits.assign(1, '0');
        point = 1;
    }
    const int keep = point + decimals;
    // The first digit lies beyond the place that decides the rounding, so the result is zero:
    // 0.001 to one place has point -2 and keep -1.
    if (keep < 0) {
        digits.assign(1, '0');
        point = 1;
    } else if (keep < static_cast<int>(digits.size())) {
        // With keep 0 the first digit itself decides: 0.06 to one place drops its digits, rounds
        // up and becomes 0.1.
        const bool up = digits[static_cast<size_t>(keep)] >= '5';
        digits.resize(static_cast<size_t>(keep));
        if (up) {
            int i = keep - 1;
            // Carries through the nines. 9.99 to one place keeps 99, which turns to 00; no digit
            // is left to raise, so a 1 goes in front and the point moves right, giving 10.0.
            for (; i >= 0 && digits[static_cast<size_t>(i)] == '9'; --i) digits[static_cast<size_t>(i)] = '0';
            if (i >= 0) ++digits[static_cast<size_t>(i)];
            else {
                digits.insert(digits.begin(), '1');
                ++point;
            }
        }
        if (digits.empty()) {
            // Everything was cut without rounding up. The point is set so that the padding below
            // ends with exactly `decimals` zeros after it.
            digits.assign(1, '0');
            point = 1 - decimals;
        }
    }
    // Puts zeros in front until a digit stands before the point. With the zeros appended next,
    // this makes both substr calls below stay within `digits`.
    while (point <= 0) {
        digits.insert(digits.begin(), '0');
        ++point;
    }
    if (static_cast<int>(digits.size()) < point + decimals) digits.append(static_cast<size_t>(point + decimals) - digits.size(), '0');
    whole = digits.substr(0, static_cast<size_t>(point));
    fraction = digits.substr(static_cast<size_t>(point), static_cast<size_t>(decimals));
    const size_t nonzero = whole.find_first_not_of('0');
    // An empty whole part lets the placeholders decide about a leading zero: 0.5 is 0.5 under 0.0
    // but .5 under #.0.
    whole = nonzero == std::string::npos ? "" : whole.substr(nonzero);
}

bool is_digit_kind(Kind kind) { return kind == Kind::zero || kind == Kind::hash || kind == Kind::question; }

// Fills digit placeholders [first, last) of `tokens` with `digits` aligned to the right (the
// first placeholder takes any excess); literals between them stay in place. `group`: thousands.
void fill_integer(const std::vector<Token>& tokens, size_t first, size_t last, const std::string& digits, bool group,
                  std::string& out) {
    int placeholders = 0;
    for (size_t i = first; i < last; ++i) placeholders += is_digit_kind(tokens[i].kind);
    const int length = static_cast<int>(digits.size());
    // Both the digits and the thousands separators are placed by this count from the right, so it
    // starts at the longer of the placeholders and the digits.
    int position = std::max(placeholders, length) - 1;  // digit position from the right
    bool first_placeholder = true;
    for (size_t i = first; i < last; ++i) {
        const Token& token = tokens[i];
        if (!is_digit_kind(token.kind)) {
            // Comma tokens print nothing here; separators come from `group` and the position.
            if (token.kind == Kind::literal || token.kind == Kind::percent) out += token.text;
            continue;
        }
        // The excess goes to the first placeholder. 12345 under 00-00 has five digits for four
        // places, so the first 0 takes "12" and the result is 123-45.
        const int own = first_placeholder ? std::max(placeholders, length) - placeholders + 1 : 1;
        first_placeholder = false;
        for (int n = 0; n < own; ++n, --position) {
            if (position < length) {
                out += digits[static_cast<size_t>(length - 1 - position)];
            } else if (token.kind == Kind::zero) {
                out += '0';
            } else {
                if (token.kind == Kind::question) out += ' ';
                // Goes on to the next position without a separator, so 5 under #,##0 is just 5.
                // Zeros put in by a 0 do get separators: 5 under 0,000 is 0,005.
                continue;
            }
            if (group && position > 0 && position % 3 == 0) out += ',';
        }
    }
}

void fill_fraction(const std::vector<Token>& tokens, size_t first, size_t last, const std::string& digits, std::string& out) {
    // Trailing zeros under # are left out and under ? shown as spaces.
    std::vector<size_t> places;
    // `digits` must hold at least one character for each placeholder in the range; callers pass a
    // fraction rounded to just that many.
    for (size_t i = first; i < last; ++i)
        if (is_digit_kind(tokens[i].kind)) places.push_back(i);
    // Cut from the right and stopped by a 0 placeholder or a digit other than zero. Under 0.0##
    // the fraction 500 shrinks to 5, and 000 to a single 0.
    size_t shown = places.size();
    while (shown > 0 && tokens[places[shown - 1]].kind != Kind::zero && digits[shown - 1] == '0') --shown;
    size_t digit = 0;
    for (size_t i = first; i < last; ++i) {
        const Token& token = tokens[i];
        if (!is_digit_kind(token.kind)) {
            if (token.kind == Kind::literal || token.kind == Kind::percent) out += token.text;
            continue;
        }
        if (digit < shown) out += digits[digit];
        else if (token.kind == Kind::question) out += ' ';
        ++digit;
    }
}

// Zero becomes no digits, the form fill_integer expects, so that # shows nothing and 0 shows a
// zero.
std::string digits_of(uint64_t value) { return value ? std::to_string(value) : std::string(); }

// Takes the magnitude; the minus is render_number's work. A first pass finds the point, the
// exponent and the digits, from which grouping, scaling and decimal places are worked out before
// anything is written.
void render_decimal(const Section& section, double value, std::string& out) {
    const std::vector<Token>& tokens = section.tokens;
    size_t point = tokens.size(), exponent = tokens.size(), last_digit = 0, first_digit = tokens.size();
    int percent = 0;
    for (size_t i = 0; i < tokens.size(); ++i) {
        const Kind kind = tokens[i].kind;
        // The first point ahead of the exponent separates the fraction; later ones are not treated
        // as a decimal point.
        if (kind == Kind::point && point == tokens.size() && exponent == tokens.size()) point = i;
        if (kind == Kind::exponent && exponent == tokens.size()) exponent = i;
        if (kind == Kind::percent) ++percent;
        if (kind == Kind::slash || kind == Kind::general) throw NotApplied();
        if (is_digit_kind(kind) && exponent == tokens.size()) {
            // Digits after the point count too, so that the commas in 0.0,, are found to follow
            // the last digit.
            last_digit = i;
            first_digit = std::min(first_digit, i);
        }
    }
    if (first_digit == tokens.size()) {  // no digits at all: the literals alone
        for (const Token& token : tokens) out += token.text;
        return;
    }
    // A comma between integer digits groups thousands; commas right after the last digit scale by 1,000 each.
    const size_t integer_end = std::min(point, exponent);
    bool group = false;
    for (size_t i = first_digit; i < integer_end; ++i) {
        if (tokens[i].kind != Kind::comma) continue;
        // A comma groups if a digit placeholder comes after it in the integer part: #,##0 groups,
        // while the comma in 0, scales.
        for (size_t j = i + 1; j < integer_end; ++j) group |= is_digit_kind(tokens[j].kind);
    }
    int scaling = 0;
    for (size_t i = last_digit + 1; i < exponent && tokens[i].kind == Kind::comma; ++i) ++scaling;
    int decimals = 0;
    for (size_t i = point; i < exponent; ++i) decimals += i > point && is_digit_kind(tokens[i].kind);
    // Each percent sign multiplies by 100 and each trailing comma divides by 1,000: 1234567 under
    // 0.0,, is 1.2, and 0.25 under 0% is 25%.
    double scaled = value * std::pow(100.0, percent) / std::pow(1000.0, scaling);
    if (exponent < tokens.size()) {
        int integer_places = 0;
        bool all_zero = true;
        for (size_t i = 0; i < integer_end; ++i)
            if (is_digit_kind(tokens[i].kind)) {
                ++integer_places;
                all_zero &= tokens[i].kind == Kind::zero;
            }
        if (integer_places > 1 && all_zero) throw NotApplied();
        // The number of integer places is the step between powers, so ##0.0E+0 uses multiples of
        // three: 12345 has power 4, taken down to 3, and a mantissa of 12.3.
        const int step = std::max(integer_places, 1);
        int power = 0;
        if (scaled != 0) {
            power = static_cast<int>(std::floor(std::log10(std::fabs(scaled))));
            // Rounds down to a multiple of the step for negative powers as well. 0.00012 has power
            // -4, and with step 3 this gives -(6 / 3) * 3 = -6 and a mantissa of 120.
            power = (power >= 0 ? power / step : -((-power + step - 1) / step)) * step;
        }
        std::string whole, fraction;
        round_decimal(scaled / std::pow(10.0, power), decimals, whole, fraction);
        // 9.99 under 0.0E+00 rounds to 10.0, one digit too many. The power goes up by a step and
        // the mantissa is rounded anew from the unrounded value, giving 1.0E+01.
        if (static_cast<int>(whole.size()) > step) {  // rounded up into the next power
            power += step;
            round_decimal(scaled / std::pow(10.0, power), decimals, whole, fraction);
        }
        fill_integer(tokens, 0, integer_end, whole, group, out);
        if (point < exponent) {
            out += '.';
            fill_fraction(tokens, point + 1, exponent, fraction, out);
        }
        out += 'E';
        out += power < 0 ? "-" : tokens[exponent].count ? "+" : "";
        fill_integer(tokens, exponent + 1, tokens.size(), digits_of(static_cast<uint64_t>(std::abs(power))), false, out);
        return;
    }
    std::string whole, fraction;
    round_decimal(scaled, decimals, whole, fraction);
    fill_integer(tokens, 0, integer_end, whole, group, out);
    // The point is written even where no fraction digit follows: 5 under 0.# gives "5.".
    if (point < tokens.size()) {
        out += '.';
        fill_fraction(tokens, point + 1, tokens.size(), fraction, out);
    }
}

const char* const month_names[] = {"January", "February", "March", "April", "May", "June", "July",
                                   "August", "September", "October", "November", "December"};
const char* const day_names[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const chinese_days[] = {"日", "一", "二", "三", "四", "五", "六"};
const char* const chinese_months[] = {"一", "二", "三", "四", "五", "六", "七", "八", "九", "十", "十一", "十二"};

// Works on a value rounded once to the finest unit shown, then splits it into a date and a clock,
// decides which m tokens are minutes, and writes the tokens in order. What it has written before a
// refusal is cut off by render_number.
void render_date(const Section& section, double value, bool date1904, std::string& out) {
    const std::vector<Token>& tokens = section.tokens;
    int subsecond_digits = 0;
    bool twelve_hour = false;
    for (size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i].kind == Kind::ampm) twelve_hour = true;
        // Zeros after a point are fractions of a second. The longest run in the section sets the
        // rounding for the whole value.
        if (tokens[i].kind == Kind::point && i + 1 < tokens.size() && tokens[i + 1].kind == Kind::zero) {
            size_t j = i + 1;
            while (j < tokens.size() && tokens[j].kind == Kind::zero) ++j;
            subsecond_digits = std::max(subsecond_digits, static_cast<int>(j - i - 1));
        }
    }
    if (value < 0 || value >= 2958466) throw NotApplied();  // Excel shows ####
    // Rounded to what is shown: the second, or its tenths to thousandths.
    const double unit = std::pow(10.0, std::min(subsecond_digits, 3));
    // Rounded before it is split, so that a carry from the seconds reaches the minute, hour and
    // day. The minute itself is not rounded: 10:30:45 under hh:mm shows 10:30.
    const double steps = std::floor(value * 86400.0 * unit + 0.5);
    const int64_t total_units = static_cast<int64_t>(steps);
    const int64_t units_per_day = static_cast<int64_t>(86400 * unit);
    int64_t serial_day = total_units / units_per_day;
    const int64_t in_day = total_units % units_per_day;
    const int64_t seconds = in_day / static_cast<int64_t>(unit), fraction = in_day % static_cast<int64_t>(unit);
    // Taken before the 1904 shift of serial_day, which would otherwise add 1462 days of hours to
    // an elapsed time.
    const double elapsed_seconds = static_cast<double>(total_units) / unit;
    int64_t year = 1900;
    // These stand for serial 0, which has no calendar date and is shown as day 0 of January 1900.
    unsigned month = 1, day = 0;
    int weekday;
    if (date1904) serial_day += 1462;
    // Set by hand, because civil_from_days would give 28 February for this serial.
    if (serial_day == 60) {  // Excel's 1900-02-29
        month = 2;
        day = 29;
        weekday = 3;
    } else if (serial_day == 0) {
        weekday = 6;
    } else {
        // Below 60 a day is added, as the nonexistent 29 February has not been counted yet: serial
        // 1 gives 1900-01-01.
        const int64_t days = serial_day + (serial_day < 60 ? 1 : 0) + serial_epoch;
        const Civil civil = civil_from_days(days);
        year = civil.year;
        month = civil.month;
        day = civil.day;
        // The remainder can be negative before 1970. Of the 11, 4 is Thursday's index in day_names
        // and 7 keeps the sum positive: day 0 gives 11 % 7 = 4.
        weekday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
    }
    const int64_t hour = seconds / 3600, minute = seconds / 60 % 60, second = seconds % 60;
    // m is the minute after an hour or before a second, else the month.
    std::vector<bool> minute_at(tokens.size());
    for (size_t i = 0; i < tokens.size(); ++i) {
        // From three letters on, the token is the name of a month and cannot be a minute.
        if (tokens[i].kind != Kind::month || tokens[i].count > 2) continue;
        // Looks past literals to the nearest other token, which is tested before the loop stops.
        // In hh:mm that is the hour, so mm is the minute; in yyyy-mm it is the year.
        for (size_t j = i; j-- > 0;) {
            const Kind kind = tokens[j].kind;
            if (kind == Kind::hour || kind == Kind::elapsed_hours) minute_at[i] = true;
            if (kind != Kind::literal) break;
        }
        for (size_t j = i + 1; j < tokens.size(); ++j) {
            const Kind kind = tokens[j].kind;
            if (kind == Kind::second || kind == Kind::elapsed_seconds) minute_at[i] = true;
            if (kind != Kind::literal) break;
        }
    }
    auto number = [&](int64_t n, int width) { append_padded(out, static_cast<long long>(n), width); };
    for (size_t i = 0; i < tokens.size(); ++i) {
        const Token& token = tokens[i];
        switch (token.kind) {
        case Kind::literal: case Kind::slash: case Kind::percent: out += token.text; break;
        case Kind::comma: out += ','; break;
        case Kind::weekday:
            if (token.count == 3) out += chinese_days[weekday];
            else { out += "星期"; out += chinese_days[weekday]; }
            break;
        case Kind::year: number(token.count <= 2 ? year % 100 : year, token.count <= 2 ? 2 : 4); break;
        case Kind::month:
            if (minute_at[i]) number(minute, token.count >= 2 ? 2 : 1);
            else if (token.count <= 2) number(month, token.count);
            else if (month == 0) throw NotApplied();
            else if (section.chinese) {
                // With a Chinese locale mmm is the number before 月 and longer forms use the
                // Chinese numeral, so March is 3月 or 三月.
                if (token.count == 3) { number(month, 1); out += "月"; }
                else { out += chinese_months[month - 1]; out += "月"; }
            } else out += token.count == 3 ? std::string(month_names[month - 1], 3)
                          : token.count == 5 ? std::string(month_names[month - 1], 1) : month_names[month - 1];
            break;
        case Kind::day:
            if (token.count <= 2) number(day, token.count);
            else if (section.chinese) { out += token.count == 3 ? "周" : "星期"; out += chinese_days[weekday]; }
            else out += token.count == 3 ? std::string(day_names[weekday], 3) : day_names[weekday];
            break;
        case Kind::hour: {
            int64_t shown = hour;
            // An AM/PM marker anywhere in the section switches all its hours to twelve: 0 and 12
            // show as 12, and 13 as 1.
            if (twelve_hour) shown = hour % 12 == 0 ? 12 : hour % 12;
            number(shown, token.count >= 2 ? 2 : 1);
            break;
        }
        case Kind::second: number(second, token.count >= 2 ? 2 : 1); break;
        case Kind::point:
            if (subsecond_digits && i + 1 < tokens.size() && tokens[i + 1].kind == Kind::zero) {
                size_t j = i + 1;
                while (j < tokens.size() && tokens[j].kind == Kind::zero) ++j;
                const int digits = static_cast<int>(j - i - 1);
                out += '.';
                // `fraction` is in units of the longest run, so a shorter run drops digits: 456
                // thousandths under one zero is 456 / 100 = 4. Runs beyond three zeros still print
                // three digits.
                number(fraction / static_cast<int64_t>(std::pow(10.0, std::min(subsecond_digits, 3) - std::min(digits, 3))),
                       std::min(digits, 3));
                // The zeros were used up here; the loop's own increment then steps to the token
                // after them.
                i = j - 1;
            } else {
                // A point without zeros behind it is plain text, as in d.m.yyyy.
                out += '.';
            }
            break;
        case Kind::ampm: {
            const bool pm = hour >= 12;
            const std::string& marker = token.text;
            if (marker == "上午/下午") out += pm ? "下午" : "上午";
            else if (marker.size() == 5) out += pm ? marker.substr(3, 2) : marker.substr(0, 2);
            else out += pm ? marker.substr(2, 1) : marker.substr(0, 1);
            break;
        }
        // Elapsed units count from the start of the value and do not wrap: 1.5 under [h]:mm is
        // 36:00. Parts of a unit are cut off, not rounded.
        case Kind::elapsed_hours: number(static_cast<int64_t>(elapsed_seconds / 3600), token.count); break;
        case Kind::elapsed_minutes: number(static_cast<int64_t>(elapsed_seconds / 60), token.count); break;
        case Kind::elapsed_seconds: number(static_cast<int64_t>(elapsed_seconds), token.count); break;
        default: throw NotApplied();  // digits or an exponent beside a date
        }
    }
}

// A fraction: [whole ]numerator/denominator, the denominator fixed or at most as many digits
// as its placeholders; the best approximation, as Excel finds it.
void render_fraction(const Section& section, double value, std::string& out) {
    const std::vector<Token>& tokens = section.tokens;
    // The search has no bound of its own: the section must contain a slash, which render_number
    // checks before it calls.
    size_t slash = 0;
    while (tokens[slash].kind != Kind::slash) ++slash;
    // The placeholders right before the slash are the numerator, and those further left, past a
    // gap, the whole number. Without such a gap there is no whole part: 1.5 is 1 1/2 under # ?/?
    // but 3/2 under ?/?.
    size_t numerator_start = slash;
    while (numerator_start > 0 && is_digit_kind(tokens[numerator_start - 1].kind)) --numerator_start;
    size_t whole_end = numerator_start;
    while (whole_end > 0 && !is_digit_kind(tokens[whole_end - 1].kind)) --whole_end;
    const bool has_whole = whole_end > 0;
    size_t denominator_end = slash + 1;
    std::string fixed;
    while (denominator_end < tokens.size() && is_digit_kind(tokens[denominator_end].kind)) ++denominator_end;
    if (denominator_end == slash + 1) {  // a fixed denominator: digits written as a literal
        if (slash + 1 >= tokens.size() || tokens[slash + 1].kind != Kind::literal) throw NotApplied();
        const std::string& literal = tokens[slash + 1].text;
        size_t n = 0;
        while (n < literal.size() && literal[n] >= '0' && literal[n] <= '9') fixed += literal[n++];
        if (fixed.empty()) throw NotApplied();
    }
    if (numerator_start == slash) throw NotApplied();
    const double magnitude = std::fabs(value);
    double whole = has_whole ? std::floor(magnitude) : 0;
    double rest = magnitude - whole;
    int64_t numerator = 0, denominator = 1;
    if (!fixed.empty()) {
        denominator = std::stoll(fixed);
        if (denominator <= 0) throw NotApplied();
        // A fixed denominator is kept and the fraction not reduced: 0.5 under ?/8 is 4/8.
        numerator = static_cast<int64_t>(std::floor(rest * static_cast<double>(denominator) + 0.5));
    } else {
        const int places = static_cast<int>(denominator_end - slash - 1);
        // One place allows denominators to 9, two to 99. The limit of four places keeps the search
        // to 9999 steps.
        const int64_t largest = static_cast<int64_t>(std::pow(10.0, std::min(places, 4))) - 1;
        double best = 2;
        for (int64_t d = 1; d <= largest; ++d) {
            const int64_t n = static_cast<int64_t>(std::floor(rest * static_cast<double>(d) + 0.5));
            const double error = std::fabs(rest - static_cast<double>(n) / static_cast<double>(d));
            // The margin keeps the smallest denominator among equally good ones: 0.5 stays 1/2, as
            // 2/4 is no closer. The starting error of 2 is above what a nearest numerator can
            // give, so denominator 1 is accepted first.
            if (error < best - 1e-12) {
                best = error;
                numerator = n;
                denominator = d;
            }
        }
    }
    // The fraction rounded up to one: 2.99 under # ?/? finds 1/1 and is shown as 3.
    if (has_whole && numerator == denominator) {
        whole += 1;
        numerator = 0;
    }
    if (whole >= 1e15) throw NotApplied();
    if (value < 0) out += '-';
    const std::string whole_digits = digits_of(static_cast<uint64_t>(whole));
    // Marks where the whole number starts, so that digits already in the caller's string are not
    // taken for it.
    const size_t whole_at = out.size();
    if (has_whole) fill_integer(tokens, 0, whole_end, whole_digits, false, out);
    const bool whole_shown = out.find_first_of("0123456789", whole_at) != std::string::npos;
    // Between the whole number and the fraction: the literal (a space), unless there is no fraction.
    std::string between;
    for (size_t i = whole_end; i < numerator_start; ++i) between += tokens[i].text;
    // Built apart from `out`, because a zero fraction is replaced by as many spaces as it would
    // have taken.
    std::string fraction;
    fill_integer(tokens, numerator_start, slash, digits_of(static_cast<uint64_t>(numerator)), false, fraction);
    fraction += '/';
    if (fixed.empty()) {
        std::string digits = digits_of(static_cast<uint64_t>(denominator));
        const size_t places = denominator_end - slash - 1;
        fraction += digits;
        if (digits.size() < places) fraction.append(places - digits.size(), ' ');  // left-aligned
        for (size_t i = denominator_end; i < tokens.size(); ++i) fraction += tokens[i].text;
    } else {
        for (size_t i = slash + 1; i < tokens.size(); ++i) fraction += tokens[i].text;
    }
    // Spaces of the same width keep whole numbers lined up with fractions in a column. A 0 is
    // written if the whole part's placeholders showed no digit, so that zero is not blank.
    if (has_whole && numerator == 0) {
        if (!whole_shown) out += '0';
        out += between;
        out.append(fraction.size(), ' ');
        return;
    }
    // With no whole number to separate, the text between gives way to spaces: 0.5 under # ?/? is "
    // 1/2".
    if (!has_whole || !whole_digits.empty()) out += between;
    else out.append(between.size(), ' ');
    out += fraction;
}

// A refused code is remembered as well, with `applicable` false, so that it is not parsed and
// refused again for the next cell.
struct Parsed {
    bool applicable = true;
    std::vector<Section> sections;
};

// A workbook has few codes and a sheet repeats them on every row: each is parsed once per thread.
const Parsed& parsed_code(std::string_view code) {
    // Being per thread, the cache needs no lock. The reference handed out stays valid while
    // entries are added, since the map does not move its elements, but not past a clear().
    thread_local std::unordered_map<std::string, Parsed> parsed;
    const std::string key(code);
    const auto found = parsed.find(key);
    if (found != parsed.end()) return found->second;
    // Limits the memory used where codes keep changing. It clears before the new entry goes in, so
    // the reference returned below is to a live element.
    if (parsed.size() >= 4096) parsed.clear();
    Parsed entry;
    try {
        entry.sections = parse(code);
    } catch (const NotApplied&) {
        entry.applicable = false;
    }
    return parsed.emplace(key, std::move(entry)).first->second;
}

}  // namespace

// Appends `value` as `code` shows it. False means the code is empty, General or not applicable,
// and `out` is then as it was before the call.
bool render_number(double value, std::string_view code, bool date1904, std::string& out) {
    if (code.empty() || (starts_with_folded(code, "general") && code.size() == 7)) return false;
    // The renderers append straight to `out` and may throw halfway, so the old length is kept to
    // undo their work.
    const size_t mark = out.size();
    const Parsed& parsed = parsed_code(code);
    if (!parsed.applicable) return false;
    const std::vector<Section>& sections = parsed.sections;
    try {
        bool signless = false;
        const Section* section = choose(sections, value, signless);
        if (!section) throw NotApplied();
        bool has_slash = false, has_general = false;
        for (const Token& token : section->tokens) {
            if (token.kind == Kind::text) throw NotApplied();  // a number in a text format: General
            has_slash |= token.kind == Kind::slash;
            has_general |= token.kind == Kind::general;
        }
        // Tested before the slash, because in a date such as d/m/yyyy the slash is a separator and
        // not a fraction bar.
        if (section->date) {
            render_date(*section, value, date1904, out);
            return true;
        }
        if (has_general) {  // General inside a section: its General text, with the literals around
            for (const Token& token : section->tokens) {
                if (token.kind == Kind::general) general_number(signless ? std::fabs(value) : value, Shown::number, false, out);
                else if (token.kind == Kind::literal) out += token.text;
                else throw NotApplied();
            }
            return true;
        }
        // Sections after the first show the magnitude and leave the sign to their own literals;
        // the first one keeps the value's sign.
        const double shown = signless || section != &sections[0] ? std::fabs(value) : value;
        if (has_slash) {
            render_fraction(*section, shown, out);
            return true;
        }
        // The minus is put in once the digits are known, ahead of the section's literals: -5 under
        // "$"0 is -$5, while -0.001 under 0.00 stays 0.00.
        const size_t sign_at = out.size();
        render_decimal(*section, std::fabs(shown), out);
        if (shown < 0) {
            // A minus only where something but zero is shown.
            if (out.find_first_of("123456789", sign_at) != std::string::npos) out.insert(sign_at, 1, '-');
        }
        return true;
    } catch (const NotApplied&) {
        out.resize(mark);
        return false;
    }
}

}  // namespace core::xlsx
