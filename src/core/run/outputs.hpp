// A run's outputs: files through buffers (few descriptors open at once, the least recently
// written closed first), sinks fed in batches, or outputs only counted.
#pragma once
#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/ref.hpp"
#include "csv/writer.hpp"
#include "failure.hpp"
#include "run/gil.hpp"
#include "run/plan.hpp"

namespace core {

// How many output files one run may hold open at once: the soft limit on open files, raised to
// the hard one, less a margin for what else the process opens. Read per run: the host may change it.
size_t open_files_budget();

// What a worker thread made of a piece of a file, for the run's thread to write (run/chunks.cpp).
struct Piece {
    std::string out;
    uint64_t rows = 0;              // in `out`
    std::vector<size_t> row_ends;   // where the verb asks for them: the end of each row in `out`
    std::vector<uint32_t> marks;    // a join's: table 2's records its rows met
    // A verb that picks each row's output itself (classify) keeps the piece's rows by group, each
    // named by the verb's key and the value of its first row in the piece; `order` lists this
    // piece's groups in the order of their first row.
    struct Group {
        std::string key, value, out;
        uint64_t rows = 0;
        bool in_piece = false;
    };
    std::vector<Group> groups;
    std::vector<size_t> order;
    std::unordered_map<std::string, size_t> group_of;   // key → group
    // Reserved for each group added: grown as it fills, a group's buffer doubles, and each room
    // it leaves stays in the worker's arena.
    size_t group_room = 0;

    Group& group(const std::string& key, std::string_view value) {
        const auto [at, added] = group_of.try_emplace(key, groups.size());
        if (added) {
            groups.push_back({key, {}, {}, 0, false});
            groups.back().out.reserve(group_room);
        }
        Group& found = groups[at->second];
        if (!found.in_piece) {
            found.in_piece = true;
            found.value.assign(value);
            order.push_back(at->second);
        }
        return found;
    }
    // The bytes of its rows.
    size_t written() const {
        size_t bytes = out.size();
        for (const size_t in_order : order) bytes += groups[in_order].out.size();
        return bytes;
    }
    // Empty for the next piece. The groups stay, for the next piece has mostly the same ones: each
    // keeps a buffer of its own class's size (made afresh piece after piece, or passed from class
    // to class, they grew and left their smaller rooms behind in the allocator), unless they are
    // over twice this piece's groups: values that come once would pile up.
    void clear() {
        out.clear();
        rows = 0;
        row_ends.clear();
        marks.clear();
        if (groups.size() > 2 * order.size() + 64) {
            groups.clear();
            group_of.clear();
        }
        for (Group& emptied : groups) {
            emptied.out.clear();
            emptied.rows = 0;
            emptied.in_piece = false;
        }
        order.clear();
    }
};

struct Output {
    dpu::Ref key;
    uint64_t rows = 0;
    std::unique_ptr<csv::OutFile> file;
    dpu::Ref sink;
    // A sink's pending batch, as UTF-8.
    std::string batch_text;
    // The sink takes a batch as it is held here (the XLSX writer), without a str per cell.
    bool sink_takes_utf8 = false;
    std::vector<size_t> batch_cell_ends, batch_row_ends;
    // The list of open files, newest first.
    Output* newer = nullptr;
    Output* older = nullptr;
    bool finished = false;
    // A piece of a file's output made on a worker thread, into a buffer the run's thread writes.
    std::string* captured = nullptr;
    Piece* piece = nullptr;   // the piece being made, `captured` its `out` or one of its groups'
    // Neither file nor sink: its rows are counted and written nowhere.
    bool counted_only() const { return !file && !sink && !captured; }
};

class OutputSet {
public:
    static constexpr size_t single_output_buffer = size_t(1) << 20;
    static constexpr size_t many_output_buffer = size_t(64) << 10;
    static constexpr size_t sink_batch_rows = 4096;

    OutputSet(Gil& gil, Failure& failure, const dpu::Ref& opener, const PythonHooks& hooks);

    // Each output file's buffer: a verb writing many outputs at once keeps them small.
    void set_file_buffer(size_t bytes) { file_buffer_ = bytes; }
    // A file the outputs must never truncate (an input).
    void protect(dev_t device, ino_t inode) { protected_.emplace_back(device, inode); }

    // Opens the next output. `make_key()` gives its key (a new reference, empty when it failed);
    // it is called with the GIL held, and every reference of a failed opening dies with it held.
    template <class MakeKey>
    Output* open(MakeKey make_key, bool bom) {
        Output* opened;
        {
            WithGil held(gil_);
            auto output = std::make_unique<Output>();
            output->key = make_key();
            if (!output->key) return failure_.python(), nullptr;
            if (!connect(*output)) return nullptr;
            opened = output.get();
            outputs_.push_back(std::move(output));
        }
        return prepared(*opened, bom) ? opened : nullptr;
    }
    // Bytes go to the output's buffer, open or not: its file is opened only to write the buffer
    // out, so that classify's many outputs, taking turns, rarely reopen a file.
    bool put(Output& output, std::string_view bytes);
    // Adds a row (UTF-8 cells) to a sink's batch, passing it on when full.
    void add_cell(Output& output, std::string_view utf8) {
        output.batch_text.append(utf8);
        output.batch_cell_ends.push_back(output.batch_text.size());
    }
    bool end_sink_row(Output& output) {
        output.batch_row_ends.push_back(output.batch_cell_ends.size());
        return output.batch_row_ends.size() < sink_batch_rows || flush_batch(output);
    }
    bool finish(Output& output);
    // With the GIL held. After a failure, closes what is left without writing more (sinks are
    // still closed, keeping the pending exception).
    bool close_all();
    const std::vector<std::unique_ptr<Output>>& all() const { return outputs_; }

private:
    // With the GIL held: calls the opener and takes what it returns as the output's file or sink;
    // false with the failure set.
    bool connect(Output& output);
    // Refuses an input as output, opens the file and writes its BOM.
    bool prepared(Output& output, bool bom);
    bool touch(Output& output);
    template <class Change>
    bool accounted(csv::OutFile& file, Change change) {
        const size_t before = file.memory();
        const bool ok = change();
        buffers_memory_ = buffers_memory_ - before + file.memory();
        return ok;
    }
    bool drain_all();
    bool flush_batch(Output& output);
    bool flush_utf8_batch(Output& output);

    Gil& gil_;
    Failure& failure_;
    const dpu::Ref& opener_;
    const PythonHooks& hooks_;
    size_t file_buffer_ = single_output_buffer;
    std::vector<std::pair<dev_t, ino_t>> protected_;
    std::vector<std::unique_ptr<Output>> outputs_;
    Output* newest_ = nullptr;
    Output* oldest_ = nullptr;
    size_t open_files_ = 0, open_files_budget_;
    size_t buffers_memory_ = 0;   // what the output files' buffers take
};

}  // namespace core
