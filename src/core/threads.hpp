// Work shared out over threads: every thread is started or none does any work. Where a limit on
// the address space refuses one thread's stack, those already started have left too little for
// work (a thread's first exception or thread-local block would then abort the process), so the
// caller's thread does it all alone.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace core {

// Starts body(k) for k in [0, count) on threads of their own, appended to `started`. false where
// one could not be had: those started are still in `started`, and must be let go without work
// and joined.
template <class Body>
bool start_every_thread(std::vector<std::thread>& started, size_t count, const Body& body) {
    try {
        started.reserve(started.size() + count);
        for (size_t k = 0; k < count; ++k) started.emplace_back(body, k);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// work(k) for every part k in [0, parts): part 0 on this thread, each other on a thread of its own
// (one part starts none), or all on this one. No exception leaves a helper thread: every part is
// worked, then the first failed part's exception is thrown here.
template <class Work>
void run_parts(size_t parts, const Work& work) {
    std::mutex lock;
    std::exception_ptr failed;
    size_t failed_part = parts;
    auto run = [&](size_t k) {
        try {
            work(k);
        } catch (...) {
            std::lock_guard<std::mutex> held(lock);
            if (k < failed_part) failed = std::current_exception(), failed_part = k;
        }
    };
    std::condition_variable decided;
    enum class Start { pending, every, none } start = Start::pending;
    std::vector<std::thread> helpers;
    const bool every = parts < 2 || start_every_thread(helpers, parts - 1, [&](size_t k) {
        {
            std::unique_lock<std::mutex> held(lock);
            decided.wait(held, [&] { return start != Start::pending; });
            if (start == Start::none) return;
        }
        run(k + 1);
    });
    {
        std::lock_guard<std::mutex> held(lock);
        start = every ? Start::every : Start::none;
    }
    decided.notify_all();
    run(0);
    if (!every)
        for (size_t k = 1; k < parts; ++k) run(k);
    for (std::thread& helper : helpers) helper.join();
    if (failed) std::rethrow_exception(failed);
}

}  // namespace core
