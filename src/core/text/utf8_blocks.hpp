// UTF-8 checked sixteen bytes at a time, ahead of the exact character-by-character scan.
#pragma once
#include <cstddef>

namespace core::text {

// A character boundary up to which `data` is surely valid UTF-8 (and, with nul_stops, holds no
// NUL byte): the exact scan goes on from there and finds where and why the text stops. The
// boundary may be short of the end, or 0 where the processor cannot check blocks.
size_t utf8_checked_prefix(const unsigned char* data, size_t size, bool nul_stops);

}  // namespace core::text
