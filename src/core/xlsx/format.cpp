#include "xlsx/format.hpp"

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace core::xlsx {
namespace {

struct Civil {
    int64_t year;
    unsigned month, day;
};

// The proleptic Gregorian date `days` after 1970-01-01 (H. Hinnant's algorithm).
Civil civil_from_days(int64_t days) {
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(days - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned day = doy - (153 * mp + 2) / 5 + 1;
    const unsigned month = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<int64_t>(yoe) + era * 400 + (month <= 2), month, day};
}

constexpr int64_t serial_epoch = -25569;  // 1899-12-30, in days from 1970-01-01
constexpr int64_t ms_per_day = 86400000;

void append_format(std::string& out, const char* format, long long a, long long b, long long c) {
    char text[64];
    const int length = std::snprintf(text, sizeof text, format, a, b, c);
    out.append(text, static_cast<size_t>(length));
}

// As calamine turns a serial into a date and time: the 1900 system's day 60 is taken as
// 1900-02-28 (Excel's 1900-02-29 does not exist), then to the millisecond.
bool general_datetime(double value, bool date1904, std::string& out) {
    double serial = date1904 ? value + 1462 : value;
    if (serial < 60) serial += 1;
    const double ms_float = std::round(serial * static_cast<double>(ms_per_day));
    if (!(std::fabs(ms_float) < 9e15)) return false;
    const int64_t ms = static_cast<int64_t>(ms_float);
    int64_t days = ms / ms_per_day, rest = ms % ms_per_day;
    if (rest < 0) {
        rest += ms_per_day;
        --days;
    }
    int64_t second = rest / 1000;
    const bool round_up = rest % 1000 >= 500;  // shown to the second, half up
    if (value < 1.0) {
        if (round_up && second < 86399) ++second;
        append_format(out, "%02lld:%02lld:%02lld", second / 3600, second / 60 % 60, second % 60);
        return true;
    }
    const bool date_only = rest == 0;
    if (round_up && ++second == 86400) {
        second = 0;
        ++days;
    }
    const Civil date = civil_from_days(days + serial_epoch);
    if (date.year < 1 || date.year > 9999) return false;
    append_format(out, "%04lld-%02lld-%02lld", date.year, date.month, date.day);
    if (!date_only) append_format(out, " %02lld:%02lld:%02lld", second / 3600, second / 60 % 60, second % 60);
    return true;
}

void general_duration(double value, std::string& out) {
    const double ms = std::round(value * static_cast<double>(ms_per_day));
    const double seconds = std::nearbyint(ms / 1000.0);  // Python's round(): half to even
    const double whole = std::fabs(seconds);
    const long long hours = static_cast<long long>(whole / 3600), rest = static_cast<long long>(std::fmod(whole, 3600));
    if (seconds < 0) out += '-';
    append_format(out, "%lld:%02lld:%02lld", hours, rest / 60, rest % 60);
}

}  // namespace

void general_number(double value, Shown shown, bool date1904, std::string& out) {
    if (shown == Shown::datetime && general_datetime(value, date1904, out)) return;
    if (shown == Shown::duration && std::fabs(value) < 1e11) {
        general_duration(value, out);
        return;
    }
    // Excel shows 15 significant digits; a whole number in full up to 1e21 (1E+15 as 1000000000000000).
    if (value == 0) {
        out += '0';
        return;
    }
    char text[40];
    const int length = std::snprintf(text, sizeof text, "%.15g", value);
    const char* e = static_cast<const char*>(std::memchr(text, 'e', static_cast<size_t>(length)));
    if (!e || value != std::floor(value) || std::fabs(value) >= 1e21) {
        out.append(text, static_cast<size_t>(length));
        return;
    }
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

}  // namespace core::xlsx
