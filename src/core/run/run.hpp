// Runs one plan: reads its inputs, applies its verb and writes its outputs.
#pragma once
#include "common/ref.hpp"
#include "run/plan.hpp"

namespace core {

// Runs the plan with the GIL released around the scanning. Returns the result dict, or nullptr
// with an exception set. Called with the GIL held; never throws.
PyObject* run_plan(Plan& plan);

// Raises `failure` as the interpreter's exception (CsvError, OSError, MemoryError) unless a
// callback's exception is already pending.
struct Failure;
void raise_failure(const Failure& failure);

// CsvError, set when the module is executed.
extern PyObject* csv_error_type;

}  // namespace core
