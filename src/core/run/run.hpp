// Runs one plan: reads its inputs, applies its verb and writes its outputs.
#pragma once
#include "failure.hpp"
#include "run/plan.hpp"

namespace core {

// Runs the plan with the GIL released around the scanning. Returns the result dict, or nullptr
// with `failure` set (a callback's exception pending where it is a Python one). Called with the
// GIL held; never throws.
PyObject* run_plan(Plan& plan, Failure& failure);

}  // namespace core
