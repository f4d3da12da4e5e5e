/*
 * Sends a run's output bytes and rows to files or Python sinks while bounding open descriptors and
 * buffered memory. An output is connected through the opener, checked against the inputs, then fed
 * by put for files or by batches for sinks, and ended by finish or close_all. Open files form a
 * list from newest_ to oldest_, which touch keeps in order of writing; a file must be touched
 * before its buffer is written out. Python is called only with the GIL held, and errors end up in
 * the shared failure_.
 */
#include "run/outputs.hpp"

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>

namespace core {

namespace {

// What the output files' buffers may take together before all of them are written out.
constexpr size_t buffers_budget = size_t(64) << 20;

}  // namespace

// The margin is a quarter of the limit, at least 64 but at most half: 1024 leaves 768, 100 leaves
// 50. The result is never below 2. When the limit cannot be raised, the current soft one is used.
size_t open_files_budget() {
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 64;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    const size_t soft = limit.rlim_cur == RLIM_INFINITY ? size_t(1) << 20 : size_t(limit.rlim_cur);
    return std::max<size_t>(2, soft - std::min(soft / 2, std::max<size_t>(64, soft / 4)));
}

// The GIL, failure, opener and hooks are kept by reference, so they must outlive the set.
OutputSet::OutputSet(Gil& gil, Failure& failure, const dpu::Ref& opener, const PythonHooks& hooks)
    : gil_(gil), failure_(failure), opener_(opener), hooks_(hooks), open_files_budget_(open_files_budget()) {}

// A path is only recorded here; touch opens the file later. None leaves both file and sink empty,
// which makes the output counted only.
bool OutputSet::connect(Output& output) {
    dpu::Ref target(PyObject_CallFunctionObjArgs(opener_.get(), output.key.get(), nullptr));
    if (!target) return failure_.python(), false;
    if (PyUnicode_Check(target.get()) || PyBytes_Check(target.get()) || PyObject_HasAttrString(target.get(), "__fspath__")) {
        PyObject* encoded = nullptr;
        if (!PyUnicode_FSConverter(target.get(), &encoded)) return failure_.python(), false;
        dpu::Ref path(encoded);
        output.file = std::make_unique<csv::OutFile>(PyBytes_AS_STRING(encoded), file_buffer_);
    } else if (PyObject_HasAttrString(target.get(), "write")) {
        output.sink_takes_utf8 = PyObject_HasAttrString(target.get(), "write_utf8");
        output.sink = std::move(target);
    } else if (target.get() != Py_None) {
        failure_.wrong_type(std::string("the output opener must return a path or an object with write(rows), not ") +
                            Py_TYPE(target.get())->tp_name);
        return false;
    }
    return true;
}

bool OutputSet::prepared(Output& output, bool bom) {
    if (!output.file) return true;
    // Truncating an input would destroy it: refuse an output that is one of them.
    struct stat info;
    // Compared by device and inode, so a link or another spelling of an input's path is caught
    // too. This has to come before touch opens the file. A failing stat leaves nothing to compare.
    if (::stat(output.file->path().c_str(), &info) == 0)
        for (const auto& [device, inode] : protected_)
            if (info.st_dev == device && info.st_ino == inode) {
                failure_.csv(Failure::Reason::overwrites_source, output.file->path(),
                             "the output would overwrite an input: nothing written");
                return false;
            }
    return touch(output) && (!bom || put(output, "\xEF\xBB\xBF"));
}

// Keeps at most open_files_budget_ descriptors: the least recently written file is closed and
// reopened for appending when its buffer is written out again.
bool OutputSet::touch(Output& output) {
    if (&output == newest_) return true;
    if (output.file->is_open()) {
        // The output is open but not the newest, so `newer` is set here; only `older` can be null.
        output.newer->older = output.older;
        if (output.older) output.older->newer = output.newer;
        else oldest_ = output.newer;
    } else {
        if (open_files_ == open_files_budget_) {
            // With a budget of 2 and A, B open, B the newest, touching C closes A and leaves C, B.
            // The evicted file leaves the list and the count before its close, which may write its
            // buffer and fail.
            Output* evicted = oldest_;
            oldest_ = evicted->newer;
            if (oldest_) oldest_->older = nullptr;
            else newest_ = nullptr;
            evicted->newer = nullptr;
            --open_files_;
            csv::OutFile& file = *evicted->file;
            if (!accounted(file, [&] { return file.close(failure_); })) return false;
        }
        if (!output.file->open(failure_)) return false;
        ++open_files_;
    }
    output.older = newest_;
    output.newer = nullptr;
    if (newest_) newest_->newer = &output;
    newest_ = &output;
    if (!oldest_) oldest_ = &output;
    return true;
}

bool OutputSet::put(Output& output, std::string_view bytes) {
    // Captured bytes bypass the open-file list and the memory count, which belong to the run's
    // thread.
    if (output.captured) return output.captured->append(bytes), true;
    csv::OutFile& file = *output.file;
    // Bytes that would spill the buffer need an open descriptor, hence the touch; others are just
    // kept, even while the file is closed.
    if (file.spills(bytes.size()))
        return touch(output) && accounted(file, [&] { return file.write(bytes, failure_); });
    accounted(file, [&] { return file.keep(bytes), true; });
    // The budget covers all files together: 64 MiB equals 1024 buffers of 64 KiB. Going over it
    // drains every buffer, not just this one.
    return buffers_memory_ <= buffers_budget || drain_all();
}

bool OutputSet::drain_all() {
    for (auto& output : outputs_) {
        // Walks outputs_ rather than the open list, because touch reorders that list. An empty
        // buffer is skipped so that its file is not reopened for nothing.
        if (!output->file || output->finished || !output->file->buffered()) continue;
        csv::OutFile& file = *output->file;
        if (!touch(*output) || !accounted(file, [&] { return file.drain(failure_); })) return false;
    }
    return true;
}

bool OutputSet::finish(Output& output) {
    if (output.finished) return true;
    output.finished = true;
    if (output.file) {
        csv::OutFile& file = *output.file;
        if (file.buffered() && !touch(output)) return false;   // rows kept while it was closed
        // A file evicted earlier with nothing buffered is already out of the list and the count,
        // so only an open one is unlinked.
        if (file.is_open()) {
            if (newest_ == &output) newest_ = output.older;
            if (oldest_ == &output) oldest_ = output.newer;
            if (output.newer) output.newer->older = output.older;
            if (output.older) output.older->newer = output.newer;
            output.newer = output.older = nullptr;
            --open_files_;
        }
        return accounted(file, [&] { return file.close(failure_); });
    }
    if (output.counted_only()) return true;
    if (!flush_batch(output)) return false;
    // A finished output keeps nothing: split may write thousands of parts.
    std::string().swap(output.batch_text);
    // Swapping with a temporary gives the memory back, where clear would keep the capacity.
    std::vector<size_t>().swap(output.batch_cell_ends);
    std::vector<size_t>().swap(output.batch_row_ends);
    // Declared before `closed`, so that reference dies while the GIL is still held; the sink is
    // dropped in the same scope for the same reason.
    WithGil held(gil_);
    dpu::Ref closed(PyObject_CallMethod(output.sink.get(), "close", nullptr));
    if (!closed) return failure_.python(), false;
    output.sink = dpu::Ref();
    return true;
}

bool OutputSet::close_all() {
    if (!failure_) {
        gil_.release();
        // A C++ exception from finishing must become a failure here, so that the GIL is taken back
        // below and the remaining outputs are still closed.
        bool ok = guarded(failure_, [this] {
            for (auto& output : outputs_)
                if (!finish(*output)) return false;
            return true;
        });
        gil_.acquire();
        if (ok) return true;
    }
    for (auto& output : outputs_) {
        if (output->finished) continue;
        output->finished = true;
        if (output->file) {
            output->file->abandon();
            continue;
        }
        if (output->counted_only()) continue;
        hooks_.close_keeping_error(output->sink.get());
    }
    // Abandoned files were not unlinked one by one, so the list and the count are reset together.
    newest_ = oldest_ = nullptr;
    open_files_ = 0;
    return false;
}

// Rows [a, bc] and [d] are held as text "abcd", cell ends 1, 3, 4 and row ends 2, 3. Cell ends
// count bytes, row ends count cells, and both run on across the whole batch.
bool OutputSet::flush_batch(Output& output) {
    if (output.batch_row_ends.empty()) return true;
    WithGil held(gil_);
    if (output.sink_takes_utf8) return flush_utf8_batch(output);
    dpu::Ref rows(PyList_New(static_cast<Py_ssize_t>(output.batch_row_ends.size())));
    if (!rows) return failure_.python(), false;
    size_t cell = 0, text_at = 0;
    for (size_t r = 0; r < output.batch_row_ends.size(); ++r) {
        const size_t end = output.batch_row_ends[r];
        PyObject* row = PyList_New(static_cast<Py_ssize_t>(end - cell));
        if (!row) return failure_.python(), false;
        // The list takes over the row at once, so a later failure frees it along with `rows`.
        PyList_SET_ITEM(rows.get(), r, row);
        for (Py_ssize_t c = 0; cell < end; ++cell, ++c) {
            const size_t text_end = output.batch_cell_ends[cell];
            // Strict decoding makes invalid UTF-8 raise, which ends the run as a Python failure.
            PyObject* text = PyUnicode_DecodeUTF8(output.batch_text.data() + text_at, Py_ssize_t(text_end - text_at), "strict");
            if (!text) return failure_.python(), false;
            PyList_SET_ITEM(row, c, text);
            text_at = text_end;
        }
    }
    // Emptied before the call, since the lists hold their own copies; a write that raises does not
    // see these rows again. The buffers keep their capacity for the next batch.
    output.batch_text.clear();
    output.batch_cell_ends.clear();
    output.batch_row_ends.clear();
    dpu::Ref written(PyObject_CallMethod(output.sink.get(), "write", "O", rows.get()));
    if (!written) return failure_.python(), false;
    return true;
}

// With the GIL held: write_utf8(text, cell_ends, row_ends), the ends as native size_t.
bool OutputSet::flush_utf8_batch(Output& output) {
    // Copies the buffer into a bytes object, so the batch can be cleared before the sink sees it.
    // `size` is in bytes, hence the sizeof for the ends.
    const auto bytes = [](const auto& held, size_t size) {
        return dpu::Ref(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(held.data()), Py_ssize_t(size)));
    };
    dpu::Ref text = bytes(output.batch_text, output.batch_text.size());
    dpu::Ref cell_ends = bytes(output.batch_cell_ends, output.batch_cell_ends.size() * sizeof(size_t));
    dpu::Ref row_ends = bytes(output.batch_row_ends, output.batch_row_ends.size() * sizeof(size_t));
    if (!text || !cell_ends || !row_ends) return failure_.python(), false;
    output.batch_text.clear();
    output.batch_cell_ends.clear();
    output.batch_row_ends.clear();
    dpu::Ref written(PyObject_CallMethod(output.sink.get(), "write_utf8", "OOO", text.get(), cell_ends.get(), row_ends.get()));
    if (!written) return failure_.python(), false;
    return true;
}

}  // namespace core
