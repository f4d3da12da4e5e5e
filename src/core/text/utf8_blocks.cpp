// The block check is the lookup algorithm of Keiser and Lemire ("Validating UTF-8 in less than
// one instruction per byte", 2021), as simdjson and simdutf implement it. Those libraries are
// not used because Debian 12 ships simdutf not at all and simdjson only as a shared library, and
// the core links its libraries statically; the check is a few table lookups per block.
#include "text/utf8_blocks.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define CORE_UTF8_BLOCKS 1
#endif

namespace core::text {

#ifdef CORE_UTF8_BLOCKS
namespace {

// What may be wrong with a pair of bytes, by the first byte's high and low nibble and the
// second byte's high nibble: a pair is wrong where all three lookups share a bit.
constexpr char too_short = 1 << 0;   // a lead not followed by a continuation
constexpr char too_long = 1 << 1;    // a continuation after ASCII
constexpr char overlong_3 = 1 << 2;
constexpr char too_large = 1 << 3;
constexpr char surrogate = 1 << 4;
constexpr char overlong_2 = 1 << 5;
constexpr char too_large_1000 = 1 << 6;
constexpr char overlong_4 = 1 << 6;
constexpr char two_continuations = static_cast<char>(1 << 7);
constexpr char carry = too_short | too_long | two_continuations;

__attribute__((target("ssse3"))) size_t checked_prefix_ssse3(const unsigned char* data, size_t size, bool nul_stops) {
    const __m128i first_high = _mm_setr_epi8(
        too_long, too_long, too_long, too_long, too_long, too_long, too_long, too_long,
        two_continuations, two_continuations, two_continuations, two_continuations,
        too_short | overlong_2, too_short, too_short | overlong_3 | surrogate,
        too_short | too_large | too_large_1000 | overlong_4);
    const __m128i first_low = _mm_setr_epi8(
        carry | overlong_3 | overlong_2 | overlong_4, carry | overlong_2, carry, carry,
        carry | too_large, carry | too_large | too_large_1000, carry | too_large | too_large_1000,
        carry | too_large | too_large_1000, carry | too_large | too_large_1000,
        carry | too_large | too_large_1000, carry | too_large | too_large_1000,
        carry | too_large | too_large_1000, carry | too_large | too_large_1000,
        carry | too_large | too_large_1000 | surrogate, carry | too_large | too_large_1000,
        carry | too_large | too_large_1000);
    const __m128i second_high = _mm_setr_epi8(
        too_short, too_short, too_short, too_short, too_short, too_short, too_short, too_short,
        too_long | overlong_2 | two_continuations | overlong_3 | too_large_1000 | overlong_4,
        too_long | overlong_2 | two_continuations | overlong_3 | too_large,
        too_long | overlong_2 | two_continuations | surrogate | too_large,
        too_long | overlong_2 | two_continuations | surrogate | too_large,
        too_short, too_short, too_short, too_short);
    const __m128i nibble = _mm_set1_epi8(0x0F);
    const __m128i high_bit = _mm_set1_epi8(static_cast<char>(0x80));
    const __m128i third_byte_lead = _mm_set1_epi8(static_cast<char>(0xE0 - 0x80));
    const __m128i fourth_byte_lead = _mm_set1_epi8(static_cast<char>(0xF0 - 0x80));
    const __m128i zero = _mm_setzero_si128();
    constexpr size_t group = 64;   // checked together: a fault is looked for per group
    __m128i previous = zero;
    size_t at = 0;
    for (; at + group <= size; at += group) {
        __m128i faults = zero;
        for (size_t block = 0; block < group; block += 16) {
            const __m128i input = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + block));
            const __m128i previous1 = _mm_alignr_epi8(input, previous, 15);
            const __m128i pairs = _mm_and_si128(
                _mm_and_si128(_mm_shuffle_epi8(first_high, _mm_and_si128(_mm_srli_epi16(previous1, 4), nibble)),
                              _mm_shuffle_epi8(first_low, _mm_and_si128(previous1, nibble))),
                _mm_shuffle_epi8(second_high, _mm_and_si128(_mm_srli_epi16(input, 4), nibble)));
            // The third and fourth bytes of a character are continuations that no pair check
            // sees as required: they are wherever a lead of three or four bytes came 2 or 3 before.
            const __m128i required = _mm_and_si128(
                _mm_or_si128(_mm_subs_epu8(_mm_alignr_epi8(input, previous, 14), third_byte_lead),
                             _mm_subs_epu8(_mm_alignr_epi8(input, previous, 13), fourth_byte_lead)),
                high_bit);
            faults = _mm_or_si128(faults, _mm_xor_si128(required, pairs));
            if (nul_stops) faults = _mm_or_si128(faults, _mm_cmpeq_epi8(input, zero));
            previous = input;
        }
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(faults, zero)) != 0xFFFF) break;
    }
    // Everything before `at` is checked but a character begun in its last three bytes, which may
    // go on after it: the boundary is that character's start.
    size_t boundary = at;
    while (boundary > 0 && at - boundary < 3 && (data[boundary - 1] & 0xC0) == 0x80) --boundary;
    if (boundary > 0 && data[boundary - 1] >= 0xC0) --boundary;
    return boundary;
}

}  // namespace
#endif

size_t utf8_checked_prefix(const unsigned char* data, size_t size, bool nul_stops) {
#ifdef CORE_UTF8_BLOCKS
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    if (ssse3) return checked_prefix_ssse3(data, size, nul_stops);
#endif
    (void)data, (void)size, (void)nul_stops;
    return 0;
}

}  // namespace core::text
