// One CSV file on several threads. A thread of its own reads the file in pieces cut at record
// boundaries, workers parse them and do the verb's work into a buffer per piece, and the run's
// thread writes the buffers in the file's order through the outputs (descriptors, the opener and
// the GIL stay there).
//
// A piece ends after a line break outside quotes, found by counting quotes from the piece's start
// (a record's start): in every offered encoding '"' and '\n' are never part of a multi-byte
// character. A stray quote inside an unquoted field fools the count; the worker then finds that
// its piece does not end between records. Whatever a piece's worker cannot finish (such a cut, a
// failure, bytes that are not text) is handed back at the start of the record concerned, and the
// file's own reader goes on from there alone, so that every failure and every byte written is the
// one-thread engine's.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "read_at.hpp"
#include "run/context.hpp"
#include "text/codec.hpp"
#include "threads.hpp"

namespace core {

namespace {

// The quotes among `size` bytes, sixteen at a time: the cut's only pass over a piece.
size_t count_quotes(const char* p, size_t size) {
    size_t count = 0;
#ifdef __SSE2__
    const __m128i quote = _mm_set1_epi8('"');
    while (size >= 16) {
        // Per byte lane, up to 255 steps before the lanes are summed.
        __m128i lanes = _mm_setzero_si128();
        const size_t steps = std::min<size_t>(size / 16, 255);
        for (size_t k = 0; k < steps; ++k, p += 16)
            lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), quote));
        size -= steps * 16;
        const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
        count += size_t(_mm_cvtsi128_si32(sums)) + size_t(_mm_extract_epi16(sums, 4));
    }
#endif
    return count + size_t(std::count(p, p + size, '"'));
}

// A piece's bytes as read: growing keeps them, but nothing is zero-filled first (pread fills it),
// and the room stays with the piece for the next one it is reused for.
class Bytes {
public:
    char* data() { return data_.get(); }
    const char* data() const { return data_.get(); }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    size_t room() const { return room_; }
    char operator[](size_t i) const { return data_[i]; }
    void resize(size_t size) {
        if (size > room_) {
            std::unique_ptr<char[]> grown(new char[size]);
            std::copy(data_.get(), data_.get() + size_, grown.get());
            data_ = std::move(grown);
            room_ = size;
        }
        size_ = size;
    }
    void assign(std::string_view bytes) {
        size_ = 0;
        resize(bytes.size());
        std::copy(bytes.begin(), bytes.end(), data_.get());
    }

private:
    std::unique_ptr<char[]> data_;
    size_t size_ = 0, room_ = 0;
};

struct Chunk {
    uint64_t offset = 0, end = 0;   // of its first byte and past its last in the file (its bytes go before it is written)
    Bytes bytes;   // let go once worked on: only its rows wait to be written
    Piece made;   // by its worker
    uint64_t records = 0, rows_in = 0, ragged = 0, replaced = 0, unlisted = 0, repeated_keys = 0;
    bool whole = false;    // every record done; otherwise the file's reader resumes at `resume`
    uint64_t resume = 0;
    bool ready = false;

    // For the next piece, keeping the buffers' room unless a long record grew it far past a
    // piece of `piece` bytes: that room would stay held, unused, to the file's end.
    void reuse(size_t piece) {
        ready = false;
        if (made.out.capacity() > 8 * piece) std::string().swap(made.out);
        made.clear();
    }
};

// The records of one piece at a time, for a worker.
class ChunkSource final : public Source {
public:
    ChunkSource(const Source& file, bool known_valid) : scanner_(file.dialect()), known_valid_(known_valid) {
        dialect_ = file.dialect();
        name_ = file.name();
    }
    void start(const Chunk& chunk) {
        begin_ = at_ = p_ = chunk.bytes.data();
        bool cut;
        const size_t valid =
            known_valid_ ? chunk.bytes.size() : text::text_prefix(dialect_.encoding, begin_, chunk.bytes.size(), cut);
        end_ = begin_ + valid;
        // A piece ends after a line break, so nothing it holds waits on bytes after it: parsed as a
        // file's end, a record still open there is a quote left open across the cut.
        whole_text_ = valid == chunk.bytes.size();
        offset_ = chunk.offset;
        records_ = 0;
        finished_ = false;
    }
    bool next(csv::Record& record, Failure&) override {
        const char* next = nullptr;
        at_ = p_;
        const csv::Scan scan = scanner_.parse(p_, end_, whole_text_, record, next);
        if (scan != csv::Scan::record) {
            finished_ = scan == csv::Scan::end_of_data;
            return false;
        }
        record.number = ++records_;
        record.offset = offset_ + uint64_t(record.raw.data() - begin_);
        p_ = next;
        return true;
    }
    uint64_t done() const override { return uint64_t(p_ - begin_); }
    uint64_t total() const override { return uint64_t(end_ - begin_); }
    bool finished() const { return finished_; }
    uint64_t records() const { return records_; }
    // Where the record last asked for starts in the file (blank lines before it included).
    uint64_t record_start() const { return offset_ + uint64_t(at_ - begin_); }

private:
    csv::Scanner scanner_;
    const char *begin_ = nullptr, *end_ = nullptr, *p_ = nullptr, *at_ = nullptr;
    bool known_valid_, whole_text_ = false, finished_ = false;
    uint64_t offset_ = 0, records_ = 0;
};

// Pieces of the file from `offset` on, read through a descriptor of their own.
class Cutter {
public:
    Cutter(const std::string& path, int fd, uint64_t offset, size_t piece, unsigned threads)
        : path_(path), fd_(fd), at_(offset), piece_(piece), threads_(threads) {
        struct stat info;
        if (::fstat(fd_, &info) == 0) size_ = uint64_t(info.st_size);
    }
    ~Cutter() { ::close(fd_); }

    // false at the end of the file, or with `failure` set. The bytes are read into the piece
    // itself: only the part after its cut (a record or so) is copied, to start the next.
    bool next(Chunk& chunk, Failure& failure) {
        Bytes& bytes = chunk.bytes;
        bytes.assign(carry_);
        carry_.clear();
        // Towards the file's end pieces shrink to a share of what is left, so that the threads
        // finish together rather than one working through a whole piece while the others wait
        // (most of a small file's time, as in a merge of many).
        const uint64_t left = size_ > at_ ? size_ - at_ : 0;
        const size_t least = std::min(piece_, smallest_piece);
        const size_t share = size_t(std::min<uint64_t>(piece_, std::max<uint64_t>(least, left / (2 * uint64_t(threads_)))));
        for (size_t want = share;; want *= 2) {   // twice as much while no line feed qualifies
            while (bytes.size() < want && !eof_)
                if (!read(bytes, want - bytes.size(), failure)) return false;
            if (bytes.size() < want) break;   // the rest of the file
            // The last line feed with an even count of quotes before it.
            size_t quotes = count_quotes(bytes.data(), bytes.size());
            size_t cut = 0;
            for (size_t i = bytes.size(); i-- > 0;) {
                if (bytes[i] == '"') --quotes;
                else if (bytes[i] == '\n' && quotes % 2 == 0) {
                    cut = i + 1;
                    break;
                }
            }
            if (cut) {
                carry_.assign(bytes.data() + cut, bytes.size() - cut);
                bytes.resize(cut);
                break;
            }
        }
        if (bytes.empty()) return false;
        chunk.offset = at_;
        at_ += bytes.size();
        chunk.end = at_;
        return true;
    }

private:
    bool read(Bytes& bytes, size_t size, Failure& failure) {
        const size_t have = bytes.size();
        bytes.resize(have + size);
        const ssize_t n = read_at(fd_, bytes.data() + have, size, at_ + have);
        if (n < 0) return failure.os(errno, path_), false;
        bytes.resize(have + size_t(n));
        eof_ = size_t(n) < size;
        return true;
    }

    static constexpr size_t smallest_piece = size_t(256) << 10;
    const std::string& path_;
    int fd_;
    uint64_t at_, size_ = 0;
    size_t piece_;
    unsigned threads_;
    std::string carry_;
    bool eof_ = false;
};

// A worker's piece: the verb's work on every record, into the piece's buffer.
// Stops early (the piece then unfinished) once `abandoned` is set: the run has stopped.
void work(Chunk& chunk, Run& at, Output& into, const Run::RowWork& each, bool row_ends, const std::atomic<bool>& abandoned) {
    auto& source = static_cast<ChunkSource&>(*at.source);
    at.rows_in = at.ragged = at.replaced = at.unlisted = at.repeated_keys = 0;
    into.rows = 0;
    into.piece = &chunk.made;
    into.captured = &chunk.made.out;
    source.start(chunk);
    chunk.whole = false;
    for (;;) {
        const size_t written = chunk.made.out.size();
        const uint64_t rows_in = at.rows_in, ragged = at.ragged, replaced = at.replaced, unlisted = at.unlisted,
                       repeated_keys = at.repeated_keys, rows = into.rows;
        const size_t marks = chunk.made.marks.size();
        if (abandoned.load(std::memory_order_relaxed) || !source.next(at.record, at.failure)) {
            chunk.whole = source.finished();
            chunk.records = source.records();
            chunk.resume = source.record_start();
            break;
        }
        if (!at.data_row(at.record) || !each(at, into)) {
            // Left to the file's reader, which fails on this record as the one-thread engine does.
            chunk.made.out.resize(written);
            chunk.made.marks.resize(marks);
            at.rows_in = rows_in, at.ragged = ragged, at.replaced = replaced, at.unlisted = unlisted;
            at.repeated_keys = repeated_keys, into.rows = rows;
            at.failure = Failure();
            chunk.records = source.records() - 1;
            chunk.resume = source.record_start();
            break;
        }
        if (row_ends && into.rows != rows) chunk.made.row_ends.push_back(chunk.made.out.size());
    }
    chunk.rows_in = at.rows_in, chunk.ragged = at.ragged, chunk.replaced = at.replaced, chunk.unlisted = at.unlisted;
    chunk.repeated_keys = at.repeated_keys;
    chunk.made.rows = into.rows;
}

}  // namespace

bool Run::chunks_possible(const Output* output) const {
    // A file whose lines end in CR alone has no line feed to cut at.
    return plan.threads > 1 && (!output || output->file) && !is_worker_ && source && source->reader() && terminator_ != "\r";
}

std::unique_ptr<Run> Run::worker() const {
    auto copy = std::make_unique<Run>(plan, gil);
    copy->is_worker_ = true;
    copy->source = std::make_unique<ChunkSource>(*source, source->reader()->checked());
    copy->header = header;
    copy->record_fields = record_fields;
    copy->out_encoding_ = out_encoding_;
    copy->out_separator_ = out_separator_;
    copy->terminator_ = terminator_;
    copy->placement_ = placement_;
    copy->input_ = input_;
    return copy;
}

bool Run::chunked(Output& output, const MakeWork& make, const Deliver* deliver) {
    csv::Reader& reader = *source->reader();
    const int fd = csv::open_source(source->name(), failure);
    if (fd < 0) return false;
    const size_t piece = std::max<size_t>(plan.chunk_bytes, 1);
    Cutter cutter(source->name(), fd, reader.done(), piece, plan.threads);
    uint64_t records = record.number;

    const unsigned threads = plan.threads;
    std::vector<std::unique_ptr<Run>> workers;
    std::vector<Output> into(threads);
    std::vector<RowWork> works;
    for (unsigned k = 0; k < threads; ++k) workers.push_back(worker()), works.push_back(make());

    std::mutex lock;
    std::condition_variable wanted, finished, room;
    std::deque<Chunk*> queue;
    // A piece's bytes are let go once it is worked on, so that pieces waiting to be written hold
    // only their rows, and kept to be read into again (room neither allocated nor faulted in
    // afresh, nor left behind in the allocator), unless a long record grew one far past a piece's
    // size. No more are ever in use at once than pieces in memory.
    std::vector<Bytes> spare_bytes;
    spare_bytes.reserve(threads + 2);   // a worker keeps one without allocating
    bool stop = false;
    std::atomic<bool> abandoned{false};
    // The most any piece wrote per byte read so far. Every piece's buffer is reserved from it for a
    // whole piece, so that the buffers, kept with their pieces, settle at one size within the first
    // pieces: a buffer grown as it fills doubles (std::string's reserve too, a little past its
    // room), and each room it leaves stays in the allocator's arena, more of them the longer the
    // file. Until a piece is done, twice what is read: a join's rows are wider than its table 1's
    // (its first pieces each left a piece's room behind), and room never written is never faulted in.
    double written_per_byte = 2;
    bool measured = false;
    size_t groups_per_piece = 0;   // the most any piece had
    auto serve = [&](unsigned k) {
        for (;;) {
            Chunk* chunk;
            size_t room;
            {
                std::unique_lock<std::mutex> held(lock);
                wanted.wait(held, [&] { return stop || !queue.empty(); });
                if (stop) return;
                chunk = queue.front();
                queue.pop_front();
                // In eighths of a piece: a share that creeps up as more pieces are seen moves none.
                const size_t eighth = std::max<size_t>(piece / 8, 1);
                const size_t need = size_t(double(std::max(piece, chunk->bytes.size())) * written_per_byte * 1.125);
                room = (need + eighth - 1) / eighth * eighth;
                // A piece that keeps its rows by group (classify) shares them out, twice a
                // group's share, as room for each group it adds.
                chunk->made.group_room = groups_per_piece ? 2 * room / groups_per_piece : 0;
                if (groups_per_piece) room = 0;
            }
            std::string& out = chunk->made.out;
            double wrote = 0;
            size_t groups = 0;
            try {
                if (room > out.capacity()) {
                    std::string reserved;
                    reserved.reserve(room);
                    out.swap(reserved);
                }
                work(*chunk, *workers[k], into[k], works[k], deliver != nullptr, abandoned);
                wrote = double(chunk->made.written()) / double(std::max<size_t>(chunk->bytes.size(), 1));
                groups = chunk->made.order.size();
            } catch (const std::bad_alloc&) {   // the file's reader does the piece, or runs out itself
                chunk->made = Piece();
                chunk->whole = false;
                chunk->records = chunk->rows_in = chunk->ragged = chunk->replaced = chunk->unlisted = chunk->repeated_keys = 0;
                chunk->resume = chunk->offset;
            }
            Bytes spent;
            std::swap(spent, chunk->bytes);
            std::lock_guard<std::mutex> held(lock);
            if (spare_bytes.size() < spare_bytes.capacity() && spent.room() <= 8 * piece)
                spare_bytes.push_back(std::move(spent));
            written_per_byte = measured ? std::max(written_per_byte, wrote) : wrote;
            measured = true;
            groups_per_piece = std::max(groups_per_piece, groups);
            chunk->ready = true;
            finished.notify_all();
        }
    };
    std::deque<std::unique_ptr<Chunk>> flight;   // read and not yet written, in the file's order
    // Written pieces, read into again: their room is neither allocated nor faulted in afresh.
    std::vector<std::unique_ptr<Chunk>> spare;
    // The pieces are cut on a thread of their own, so that this one only writes: reading and
    // counting quotes took a third of its time beside the writes.
    Failure read_failure;
    std::exception_ptr read_error;
    bool read_all = false;
    auto cut = [&] {
        try {
            for (;;) {
                std::unique_ptr<Chunk> chunk;
                {
                    // Pieces in memory: one per thread worked on, and two read ahead for the first
                    // threads to finish (two a thread held 230 MB of a join's wide rows on 15
                    // threads, no faster).
                    std::unique_lock<std::mutex> held(lock);
                    room.wait(held, [&] { return stop || flight.size() < size_t(threads) + 2; });
                    if (stop) return;
                    if (!spare.empty()) {
                        chunk = std::move(spare.back());
                        spare.pop_back();
                    }
                    if (!chunk) chunk = std::make_unique<Chunk>();
                    if (!spare_bytes.empty()) {
                        std::swap(chunk->bytes, spare_bytes.back());
                        spare_bytes.pop_back();
                    }
                }
                chunk->reuse(piece);
                const bool more = cutter.next(*chunk, read_failure);
                std::lock_guard<std::mutex> held(lock);
                if (!more) {
                    read_all = true;
                    finished.notify_all();
                    return;
                }
                queue.push_back(chunk.get());
                flight.push_back(std::move(chunk));
                wanted.notify_one();
                finished.notify_all();
            }
        } catch (...) {
            std::lock_guard<std::mutex> held(lock);
            read_error = std::current_exception();
            read_all = true;
            finished.notify_all();
        }
    };
    std::vector<std::thread> pool;   // the workers, then the cutter
    auto finish = [&] {
        {
            std::lock_guard<std::mutex> held(lock);
            stop = true;
        }
        abandoned = true;
        wanted.notify_all();
        room.notify_all();
        for (std::thread& thread : pool) thread.join();
        flight.clear();
        spare.clear();
        workers.clear();
        chunking_ = false;
    };

    chunking_ = true;
    chunked_done_ = reader.done();
    bool ok = true, resumed = false;
    uint64_t resume = 0;
    try {
        // Every thread, or none (threads.hpp): the workers wait for pieces, which only the cutter,
        // started last, gives them; without it this thread reads on alone.
        if (!start_every_thread(pool, size_t(threads) + 1, [&](size_t k) { k < threads ? serve(unsigned(k)) : cut(); })) {
            finish();
            const RowWork each = make();
            return for_each_row([&] { return each(*this, output); });
        }
        reader.set_aside();
        for (;;) {
            // The next piece in the file's order once it is worked, or none once all are written.
            // Progress and cancel stay due while a slow piece (a costly regex) is worked on.
            Chunk* next = nullptr;
            bool ended = false;
            while (ok) {
                {
                    std::unique_lock<std::mutex> held(lock);
                    const bool due = finished.wait_for(held, std::chrono::milliseconds(50), [&] {
                        return flight.empty() ? read_all : flight.front()->ready;
                    });
                    if (due) {
                        ended = flight.empty();
                        if (!ended) next = flight.front().get();
                        break;
                    }
                }
                ok = tick_now();
            }
            if (!ok) break;
            if (ended) {
                // A read that failed fails here, once every piece before it is written.
                if (read_failure) {
                    failure = read_failure;
                    ok = false;
                }
                break;
            }
            Chunk& chunk = *next;
            rows_in += chunk.rows_in, ragged += chunk.ragged, ragged_by_input[input_] += chunk.ragged;
            replaced += chunk.replaced, unlisted += chunk.unlisted, repeated_keys += chunk.repeated_keys;
            records += chunk.records;
            row_ = records;
            if (deliver) ok = (*deliver)(chunk.made);
            else if (!chunk.made.out.empty()) ok = outputs.put(output, chunk.made.out);
            output.rows += deliver ? 0 : chunk.made.rows;
            if (!ok) break;
            chunked_done_ = chunk.whole ? chunk.end : chunk.resume;
            if (!chunk.whole) {
                resumed = true;
                resume = chunk.resume;
                break;
            }
            {
                std::lock_guard<std::mutex> held(lock);
                spare.push_back(std::move(flight.front()));
                flight.pop_front();
            }
            room.notify_one();
            if (!tick_now()) {
                ok = false;
                break;
            }
        }
    } catch (...) {
        finish();
        throw;
    }
    finish();
    if (read_error) std::rethrow_exception(read_error);
    if (!ok) return false;
    if (!resumed) return true;
    const RowWork each = make();
    return reader.resume_at(resume, records, failure) && for_each_row([&] { return each(*this, output); });
}

}  // namespace core
