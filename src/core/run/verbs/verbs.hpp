// The verbs: one function per parameter struct of the plan's variant, each in its own file.
#pragma once
#include "run/context.hpp"
#include "run/plan.hpp"

namespace core {

bool run_verb(Run& run, const Copy& copy);
bool run_verb(Run& run, const Select& select);
bool run_verb(Run& run, const Header& header);
bool run_verb(Run& run, const Split& split);
bool run_verb(Run& run, const Classify& classify);
bool run_verb(Run& run, const Replace& replace);
bool run_verb(Run& run, const Remove& remove);
bool run_verb(Run& run, const Merge& merge);
bool run_verb(Run& run, const Join& join);

}  // namespace core
