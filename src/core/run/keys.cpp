#include "run/keys.hpp"

#include "text/codec.hpp"

namespace core {

namespace {

// Appends the exact comparison form of a decimal number as "auto data types" reads one (sign,
// digits, a fraction, an exponent): its sign, the power of ten of its first significant digit
// and those digits, so that "1" = "1.0" = "10e-1" while long IDs that a double would round
// together stay apart. False when the text is no such number, or has a leading zero ("007",
// not "0" or "0.5"): that marks an ID, text as the XLSX writer keeps it.
bool append_number(std::string& key, std::string_view s) {
    size_t i = 0;
    const bool negative = i < s.size() && s[i] == '-';
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::string_view whole, fraction;
    const size_t whole_at = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    whole = s.substr(whole_at, i - whole_at);
    if (whole.size() > 1 && whole[0] == '0') return false;
    if (i < s.size() && s[i] == '.') {
        const size_t fraction_at = ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        fraction = s.substr(fraction_at, i - fraction_at);
    }
    if (whole.empty() && fraction.empty()) return false;
    long exponent = 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        const bool down = i < s.size() && s[i] == '-';
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        const size_t exponent_at = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            if (i - exponent_at >= 9) return false;   // beyond any number a person types
            exponent = exponent * 10 + (s[i++] - '0');
        }
        if (i == exponent_at) return false;
        if (down) exponent = -exponent;
    }
    if (i != s.size()) return false;
    // The significant digits, without leading and trailing zeros, across whole and fraction.
    auto digit = [&](size_t k) { return k < whole.size() ? whole[k] : fraction[k - whole.size()]; };
    const size_t digits = whole.size() + fraction.size();
    size_t first = 0, last = digits;
    while (first < digits && digit(first) == '0') ++first;
    key.push_back('\1');
    if (first == digits) {   // zero, whatever its sign
        key.push_back('0');
        return true;
    }
    while (digit(last - 1) == '0') --last;
    key.push_back(negative ? '-' : '+');
    key.append(std::to_string(long(whole.size()) - long(first) + exponent));
    key.push_back(':');
    for (size_t k = first; k < last; ++k) key.push_back(digit(k));
    return true;
}

}  // namespace

bool encode_for(csv::Encoding encoding, const std::string& utf8, std::string& out) {
    out.clear();
    if (utf8_family(encoding)) {
        out = utf8;
        return true;
    }
    return text::encode_utf8(encoding, utf8, out) == std::string::npos;
}

void append_key(std::string& key, std::string_view value, bool numeric) {
    if (numeric && append_number(key, value)) return;
    key.push_back('\0');
    const uint32_t size = static_cast<uint32_t>(value.size());
    key.append(reinterpret_cast<const char*>(&size), sizeof size);
    key.append(value);
}

}  // namespace core
