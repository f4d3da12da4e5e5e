// A join's table 2 held in memory, its index by key, and its output columns as runs of fields.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "csv/scanner.hpp"

namespace core {

using csv::Record;

// Table 2 of a join, held in memory. Each record is one piece of a single buffer: its field
// count, where each field lies, then the record as written (its fields are spans of it) and the
// text of its quoted fields; so reading a record found by its key touches few cache lines.
class Table {
public:
    struct Field {
        uint32_t raw_at, text_at, raw_size, text_size;   // from the piece's start
    };
    class View {
    public:
        View() = default;
        explicit View(const char* piece) : piece_(piece) {
            std::memcpy(&size, piece, sizeof size);
            narrow_ = (size & narrow_bit) != 0;
            size &= ~narrow_bit;
        }
        uint32_t size = 0;
        std::string_view text(size_t i) const {
            if (i >= size) return {};
            const Field f = field(i);
            return std::string_view(piece_ + f.text_at, f.text_size);
        }
        std::string_view raw(size_t i) const {
            if (i >= size) return {};
            const Field f = field(i);
            return std::string_view(piece_ + f.raw_at, f.raw_size);
        }
        // Fields first..last (which the record has) as written, with the separators between them.
        std::string_view span(size_t first, size_t last) const {
            const Field a = field(first), b = field(last);
            return std::string_view(piece_ + a.raw_at, b.raw_at + b.raw_size - a.raw_at);
        }

    private:
        Field field(size_t i) const {
            if (narrow_) {
                uint16_t n[4];
                std::memcpy(n, piece_ + sizeof(uint32_t) + i * sizeof n, sizeof n);
                return Field{n[0], n[1], n[2], n[3]};
            }
            Field f;
            std::memcpy(&f, piece_ + sizeof(uint32_t) + i * sizeof(Field), sizeof f);
            return f;
        }
        const char* piece_ = nullptr;
        bool narrow_ = false;
    };

    // `whole`: the record's fields are spans of record.raw (a CSV file's record).
    void add(const Record& record, bool whole) {
        const size_t start = bytes_.size();
        starts_.push_back(start);
        const uint32_t count = static_cast<uint32_t>(record.size());
        size_t held = whole ? record.raw.size() : 0;   // the piece's bytes after its field table
        for (size_t i = 0; i < count; ++i) {
            const std::string_view raw = record.raw_fields[i], text = record.values[i];
            held += (whole ? 0 : raw.size()) + (text == raw ? 0 : text.size());
        }
        const bool narrow = sizeof count + count * narrow_field + held <= UINT16_MAX;
        const size_t entry = narrow ? narrow_field : sizeof(Field), table_size = sizeof count + count * entry;
        const uint32_t tagged = count | (narrow ? narrow_bit : 0);
        bytes_.append(reinterpret_cast<const char*>(&tagged), sizeof tagged);
        bytes_.resize(start + table_size);
        if (whole) bytes_.append(record.raw);
        for (size_t i = 0; i < count; ++i) {
            const std::string_view raw = record.raw_fields[i], text = record.values[i];
            Field field;
            if (whole) {
                field.raw_at = uint32_t(table_size + (raw.data() - record.raw.data()));
            } else {
                field.raw_at = uint32_t(bytes_.size() - start);
                bytes_.append(raw);
            }
            field.raw_size = uint32_t(raw.size());
            field.text_size = uint32_t(text.size());
            if (text == raw) {
                field.text_at = field.raw_at;
            } else {
                field.text_at = uint32_t(bytes_.size() - start);
                bytes_.append(text);
            }
            char* at = &bytes_[start + sizeof count + i * entry];
            if (narrow) {
                const uint16_t n[4] = {uint16_t(field.raw_at), uint16_t(field.text_at), uint16_t(field.raw_size),
                                       uint16_t(field.text_size)};
                std::memcpy(at, n, sizeof n);
            } else {
                std::memcpy(at, &field, sizeof field);
            }
        }
    }
    // Room for as much again as `share` (0..1] of the input gave: the buffer is then not copied,
    // twice its size, as it grows.
    void expect(double share) {
        const double whole = 1.0 / std::max(share, 1e-9);
        bytes_.reserve(size_t(double(bytes_.size()) * whole * 1.05));
        starts_.reserve(size_t(double(starts_.size()) * whole * 1.05));
    }
    size_t records() const { return starts_.size(); }
    View view(size_t record) const { return View(bytes_.data() + starts_[record]); }
    size_t memory() const { return bytes_.capacity() + starts_.capacity() * sizeof(size_t); }

private:
    // A piece of under 64 KiB (nearly every record) keeps each field's four numbers in 16 bits,
    // said by the top bit of its field count.
    static constexpr uint32_t narrow_bit = 1u << 31;
    static constexpr size_t narrow_field = 4 * sizeof(uint16_t);
    std::string bytes_;
    std::vector<size_t> starts_;
};

// Table 2's keys, each record's in one buffer, so that no key is rebuilt from fields per lookup.
class KeyedRows {
public:
    // Room for `records` keys of about `key_size` bytes, so that the buffer is not copied as it grows.
    void reserve(size_t records, size_t key_size) {
        starts_.reserve(records);
        bytes_.reserve(records * (sizeof(uint32_t) + key_size));
    }
    void add(std::string_view key) {
        starts_.push_back(bytes_.size());
        const uint32_t size = static_cast<uint32_t>(key.size());
        bytes_.append(reinterpret_cast<const char*>(&size), sizeof size);
        bytes_.append(key);
    }
    size_t records() const { return starts_.size(); }
    size_t memory() const { return bytes_.capacity() + starts_.capacity() * sizeof(size_t); }
    std::string_view key(size_t r) const {
        const char* at = bytes_.data() + starts_[r];
        uint32_t size;
        std::memcpy(&size, at, sizeof size);
        return std::string_view(at + sizeof size, size);
    }

private:
    std::string bytes_;
    std::vector<size_t> starts_;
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
