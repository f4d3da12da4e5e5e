// The window class MyFrame: its method table, constructor and hooks.
#pragma once
#include "common/ref.hpp"

namespace dpu {

// Creates the constants of the class's methods. 0, or -1 with the error set.
int create_myframe_constants();

// Creates the class MyFrame from the global `tk`. On failure returns an empty Ref with the error
// set and `line` naming the failing source line (the class statement, or the method being made).
Ref create_myframe(int& line);

}  // namespace dpu
