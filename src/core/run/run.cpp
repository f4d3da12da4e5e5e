/*
 * Runs the verb a plan holds, choosing run_verb by its parameter type.
 */
#include "run/run.hpp"

#include "run/context.hpp"
#include "run/verbs/verbs.hpp"

namespace core {

PyObject* run_plan(Plan& plan, Failure& failure) {
    Gil gil;
    Run run(plan, gil);
    const bool ok = run.run([&](Run& current) {
        return std::visit([&](const auto& params) { return run_verb(current, params); }, plan.verb);
    });
    PyObject* result = ok ? run.result() : nullptr;
    // A run that succeeded can still yield no result, which counts as a Python failure.
    if (!ok) failure = run.failure;
    else if (!result) failure.python();
    return result;
}

}  // namespace core
