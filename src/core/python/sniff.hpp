// What a CSV file is: its encoding, separator and header, detected where asked.
#pragma once
#include "common/ref.hpp"
#include "run/plan.hpp"

namespace core {

// Returns sniff's dict (docs/internals.md), or nullptr with an exception set. Never throws. The
// file's bytes are checked on up to `threads` threads.
PyObject* sniff(InputSpec& input, size_t threads);

}  // namespace core
