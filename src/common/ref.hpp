// Ownership of one strong reference to a Python object.
#pragma once
#ifndef PY_SSIZE_T_CLEAN
#define PY_SSIZE_T_CLEAN
#endif
#include <Python.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace dpu {

// Steals the reference it is constructed with; `Ref::borrow` takes a new one instead.
// Construct from a call's result and test it: an empty Ref means "the call failed".
class Ref {
public:
    Ref() noexcept = default;
    explicit Ref(PyObject* stolen) noexcept : object_(stolen) {}
    static Ref borrow(PyObject* borrowed) noexcept {
        Py_XINCREF(borrowed);
        return Ref(borrowed);
    }

    Ref(const Ref& other) noexcept : object_(other.object_) { Py_XINCREF(object_); }
    Ref(Ref&& other) noexcept : object_(other.release()) {}
    Ref& operator=(Ref other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~Ref() {
#ifdef DPU_CHECK_GIL
        // A reference dropped without the GIL races with the interpreter: a fault even where it
        // happens to work. Checked builds (the sanitizer's) stop at the first one.
        if (object_ && !PyGILState_Check()) {
            std::fputs("dpu::Ref destroyed without the GIL held\n", stderr);
            std::abort();
        }
#endif
        Py_XDECREF(object_);
    }

    PyObject* get() const noexcept { return object_; }
    // Hands the reference to the caller (for a function returning a new reference).
    PyObject* release() noexcept { return std::exchange(object_, nullptr); }
    explicit operator bool() const noexcept { return object_ != nullptr; }

private:
    PyObject* object_ = nullptr;
};

}  // namespace dpu
