// The GIL as a run holds it: released while the core scans, taken back around each callback.
#pragma once
#ifndef PY_SSIZE_T_CLEAN
#define PY_SSIZE_T_CLEAN
#endif
#include <Python.h>

#include <utility>

namespace core {

// The GIL, released while a run scans; callbacks take it back for their duration.
class Gil {
public:
    Gil() = default;
    Gil(const Gil&) = delete;
    Gil& operator=(const Gil&) = delete;
    ~Gil() { acquire(); }
    void release() {
        if (!saved_) saved_ = PyEval_SaveThread();
    }
    void acquire() {
        if (saved_) PyEval_RestoreThread(std::exchange(saved_, nullptr));
    }
    bool held() const { return saved_ == nullptr; }

private:
    PyThreadState* saved_ = nullptr;
};

class WithGil {
public:
    explicit WithGil(Gil& gil) : gil_(gil), released_(!gil.held()) { gil_.acquire(); }
    ~WithGil() {
        if (released_) gil_.release();
    }
    WithGil(const WithGil&) = delete;
    WithGil& operator=(const WithGil&) = delete;

private:
    Gil& gil_;
    bool released_;
};

}  // namespace core
