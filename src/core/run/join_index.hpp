// A join's table 2 held in memory, its index by key, and its output columns as runs of fields.
#pragma once
#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "csv/scanner.hpp"

namespace core {

using csv::Record;

// Byte strings one after another in one buffer, each found by its number. Where each starts
// takes 32 bits: past 4 GiB, `wraps_` lists the strings at which each further 4 GiB begins.
class Strings {
public:
    // Room for `count` strings of `bytes` in all, so that nothing is copied, twice its size, as it grows.
    void reserve(size_t count, size_t bytes) {
        starts_.reserve(count);
        if (bytes > bytes_.capacity()) bytes_.reserve(bytes);
    }
    // A new string, of the bytes appended until the next.
    void start() {
        const uint64_t at = bytes_.size();
        while ((at >> 32) > wraps_.size()) wraps_.push_back(starts_.size());
        starts_.push_back(uint32_t(at));
    }
    void append(std::string_view bytes) { bytes_.append(bytes); }
    void add(std::string_view string) {
        start();
        append(string);
    }
    void add_all(const Strings& strings) {
        for (size_t i = 0; i < strings.size(); ++i) add(strings[i]);
    }
    size_t size() const { return starts_.size(); }
    size_t capacity() const { return starts_.capacity(); }
    size_t bytes() const { return bytes_.size(); }
    size_t bytes_capacity() const { return bytes_.capacity(); }
    std::string_view operator[](size_t i) const {
        const size_t begin = start_of(i), end = i + 1 < starts_.size() ? start_of(i + 1) : bytes_.size();
        return std::string_view(bytes_.data() + begin, end - begin);
    }
    size_t memory() const {
        return bytes_.capacity() + starts_.capacity() * sizeof(uint32_t) + wraps_.capacity() * sizeof(size_t);
    }

private:
    size_t start_of(size_t i) const {
        if (wraps_.empty()) return starts_[i];
        const uint64_t high = uint64_t(std::upper_bound(wraps_.begin(), wraps_.end(), i) - wraps_.begin());
        return size_t(high << 32 | starts_[i]);
    }
    std::string bytes_;
    std::vector<uint32_t> starts_;
    std::vector<size_t> wraps_;
};

// Table 2 of a join, held in memory: each record as written, parsed again when a row meets it
// (a table of where each field lies would take about as much room as the text). Records of a
// source without their written form (a sheet) keep each field's text, its size first.
class Table {
public:
    // `whole`: records come with their written form (a CSV file's records) in `dialect`.
    Table(const csv::Dialect& dialect, bool whole) : scanner_(dialect), whole_(whole) {}
    void add(const Record& record);
    // A file's records as written one after another in `records`, each ending at `ends[i]`.
    void add(std::string_view records, const std::vector<size_t>& ends);
    // Room for `bytes` of records: a file's records take at most the rest of it.
    void reserve(size_t bytes) { records_.reserve(0, bytes); }
    // Room for as many records again as `share` (0..1] of the input gave, and for their bytes
    // where they are not a file's.
    void expect(double share);
    size_t records() const { return records_.size(); }
    // Record r's fields into `into`, as the source gave them.
    void read(size_t r, Record& into) const;
    size_t memory() const { return records_.memory(); }

private:
    csv::Scanner scanner_;
    bool whole_;
    Strings records_;
};

// Table 2's records by key: open addressing over small slots holding part of the key's hash and
// the first record with that key. A lookup compares the hash, then the key stored with that
// record, which the output reads next anyway, so that a row costs few cache misses (a node-based
// map costs several, and dominated the join's time). Records with the same key are chained in
// order through `next_same`.
class KeyIndex {
public:
    static constexpr uint32_t none = UINT32_MAX;
    // `key_of(r)` gives record r's key.
    template <class KeyOf>
    KeyIndex(size_t records, KeyOf key_of, std::vector<uint32_t>& next_same) {
        size_t slots = 16;
        while (slots < records * 2) slots *= 2;   // half the slots stay free
        slots_.assign(slots, Slot{0, none});
        std::vector<uint32_t> last(records);
        next_same.assign(records, none);
        for (uint32_t r = 0; r < records; ++r) {
            const std::string_view key = key_of(r);
            const uint32_t hash = hash_of(key);
            size_t i = hash & (slots_.size() - 1);
            for (;; i = (i + 1) & (slots_.size() - 1)) {
                Slot& slot = slots_[i];
                if (slot.first == none) {
                    slot = Slot{hash, r};
                    last[r] = r;
                    break;
                }
                if ((slot.hash & hash_bits) == hash && key_of(slot.first) == key) {
                    next_same[last[slot.first]] = r;
                    last[slot.first] = r;
                    slot.hash |= repeated_bit;
                    break;
                }
            }
        }
    }
    // The first record with this key, or none; `repeated` when more than one has it.
    template <class KeyOf>
    uint32_t find(std::string_view key, KeyOf key_of, bool& repeated) const {
        const uint32_t hash = hash_of(key);
        for (size_t i = hash & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
            const Slot& slot = slots_[i];
            if (slot.first == none) return none;
            if ((slot.hash & hash_bits) == hash && key_of(slot.first) == key) {
                repeated = (slot.hash & repeated_bit) != 0;
                return slot.first;
            }
        }
    }

private:
    static constexpr uint32_t repeated_bit = 1u << 31, hash_bits = repeated_bit - 1;
    struct Slot {
        uint32_t hash;   // the key's hash (31 bits), and repeated_bit
        uint32_t first;
    };
    static uint32_t hash_of(std::string_view key) {
        return static_cast<uint32_t>(std::hash<std::string_view>()(key)) & hash_bits;
    }
    std::vector<Slot> slots_;
};

// The join's output columns as runs of adjacent fields of one table: on rows where a table's
// record has every field and may be copied as written, a run is one span of it.
struct FieldRun {
    bool left;                 // of table 1 (else table 2)
    size_t first, count;       // its fields
    std::string empty;         // the run when the row has no record of that table
};

std::vector<FieldRun> field_runs(const std::vector<std::pair<long, long>>& layout, char separator);

}  // namespace core
