// What a CSV file is: its encoding, separator and header, detected where asked.
#pragma once
#include "common/ref.hpp"
#include "run/plan.hpp"

namespace core {

// Returns sniff's dict (docs/internals.md), or nullptr with an exception set. Never throws.
PyObject* sniff(InputSpec& input);

}  // namespace core
