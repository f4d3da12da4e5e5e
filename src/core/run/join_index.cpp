/*
 * Stores table 2 of a join as packed byte strings and turns the join's column layout into runs of
 * fields. Records enter through either add, expect makes room part way through, and read rebuilds
 * one record on demand. whole_ decides both how a record is stored and how it is read back, so add
 * and read must change together.
 */
#include "run/join_index.hpp"

#include <cstring>

namespace core {

void Table::add(const Record& record) {
    if (whole_) return records_.add(record.raw);
    records_.start();
    for (const std::string_view text : record.values) {
        const uint32_t size = uint32_t(text.size());
        records_.append(std::string_view(reinterpret_cast<const char*>(&size), sizeof size));
        records_.append(text);
    }
}

void Table::add(std::string_view records, const std::vector<size_t>& ends) {
    size_t begin = 0;
    for (const size_t end : ends) {
        records_.add(records.substr(begin, end - begin));
        begin = end;
    }
}

void Table::expect(double share) {
    // Scales what is held so far to the whole input plus 5%: a share of 0.25 gives 4.2 times the
    // current count. The floor keeps a zero share from dividing by zero.
    const double whole = 1.0 / std::max(share, 1e-9) * 1.05;
    // A file's records were given room from its size.
    records_.reserve(size_t(double(records_.size()) * whole), whole_ ? 0 : size_t(double(records_.bytes()) * whole));
}

void Table::read(size_t r, Record& into) const {
    const std::string_view held = records_[r];
    if (whole_) {
        // Its bytes parse as they did in the file: a record ends where they end.
        const char* next;
        scanner_.parse(held.data(), held.data() + held.size(), true, into, next);
        return;
    }
    into.values.clear();
    // Fields "ab" and "" take 4+2+4 bytes, so `at` goes 0, 6, 10. The sizes lie unaligned, hence
    // memcpy.
    for (size_t at = 0; at < held.size();) {
        uint32_t size;
        std::memcpy(&size, held.data() + at, sizeof size);
        into.values.push_back(held.substr(at + sizeof size, size));
        at += sizeof size + size;
    }
    into.raw_fields = into.values;
}

std::vector<FieldRun> field_runs(const std::vector<std::pair<long, long>>& layout, char separator) {
    std::vector<FieldRun> runs;
    for (const auto& [i1, i2] : layout) {
        const bool left = i1 >= 0;
        const long field = left ? i1 : i2;
        // Columns (0,-1), (1,-1), (-1,2) give a table 1 run of fields 0 and 1, whose `empty` is
        // one separator, then a table 2 run of field 2.
        if (!runs.empty() && runs.back().left == left && field >= 0 &&
            runs.back().first + runs.back().count == size_t(field)) {
            ++runs.back().count;
            runs.back().empty.push_back(separator);
            continue;
        }
        runs.push_back(FieldRun{left, size_t(field < 0 ? 0 : field), 1, std::string()});
        if (field < 0) runs.back().count = 0;   // a column neither table fills
    }
    return runs;
}

}  // namespace core
