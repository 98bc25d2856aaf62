// The scanner automaton's constant tables: the state table written once in readable form, and
// everything derived from it at compile time (the packed check and next arrays, the byte
// blocks of the four packed tables, and the full transition table of the hot loop).
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>

#include "Grammar/Lex.hpp"

namespace Grammar::tables {

inline constexpr int stateCount = 30;
inline constexpr int slotCount = 1983;  // entries of scanCheck and scanNext
inline constexpr int fail = -1;
inline constexpr int maxRanges = 16;

// Bytes lo..hi (both included) go to target.
struct ByteRange {
  int lo = 0;
  int hi = 0;
  int target = fail;
};

// One state: what it accepts, its row offset, its default transition, and the bytes whose
// transition differs from the default.
struct StateRow {
  AcceptCode accept;
  int base = 0;
  int fallback = fail;
  std::array<ByteRange, maxRanges> ranges{};
  int rangeCount = 0;
};

constexpr StateRow row(AcceptCode accept, int base, int fallback,
                       std::initializer_list<ByteRange> ranges) {
  StateRow r{accept, base, fallback, {}, 0};
  for (const ByteRange& range : ranges)
    r.ranges[static_cast<std::size_t>(r.rangeCount++)] = range;
  return r;
}

// clang-format off
inline constexpr std::array<StateRow, stateCount> states = {{
  // 0: start of a token
  row(AcceptNone(), -8, fail,
      {{0x09, 0x0D, 7}, {0x20, 0x20, 7}, {0x28, 0x29, 9}, {0x2B, 0x2B, 9}, {0x3D, 0x3D, 9},
       {0x5C, 0x5C, 9}, {0x2D, 0x2D, 8}, {0x30, 0x39, 12}, {0x41, 0x5A, 11}, {0x61, 0x7A, 11},
       {0x7B, 0x7B, 3}, {0xC3, 0xC3, 10}}),
  // 1: block comment, inside a character: two bytes left
  row(AcceptNone(), 60, fail, {{0x80, 0x80, 25}, {0x81, 0xFF, 13}}),
  // 2: block comment, inside a character: three bytes left
  row(AcceptNone(), 188, fail, {{0x80, 0x80, 1}, {0x81, 0xFF, 27}}),
  // 3: after "{"
  row(AcceptNone(), -39, fail, {{0x2D, 0x2D, 5}}),
  // 4: block comment, inside a character: one byte left
  row(AcceptNone(), -76, 5, {{0xC0, 0xFF, fail}}),
  // 5: block comment body
  row(AcceptNone(), 399, 5,
      {{0x2D, 0x2D, 24}, {0x80, 0xC1, fail}, {0xF5, 0xFF, fail}, {0xC2, 0xC2, 25},
       {0xC3, 0xDE, 13}, {0xDF, 0xDF, 4}, {0xE0, 0xE0, 1}, {0xE1, 0xEE, 27}, {0xEF, 0xEF, 26},
       {0xF0, 0xF0, 2}, {0xF1, 0xF3, 28}, {0xF4, 0xF4, 29}}),
  // 6: block comment closed
  row(AcceptSkip(), 0, fail, {}),
  // 7: white space
  row(AcceptSkip(), -2, fail, {{0x09, 0x0D, 7}, {0x20, 0x20, 7}}),
  // 8: after "-"
  row(AcceptAction(3), -33, fail, {{0x2D, 0x2D, 14}, {0x3E, 0x3E, 9}}),
  // 9: symbol complete
  row(AcceptAction(2), 0, fail, {}),
  // 10: identifier, inside a letter after its first byte C3
  row(AcceptNone(), 317, fail, {{0x80, 0x96, 11}, {0x98, 0xB6, 11}, {0xB8, 0xBF, 11}}),
  // 11: identifier
  row(AcceptAction(1), 616, fail,
      {{0x27, 0x27, 11}, {0x30, 0x39, 11}, {0x41, 0x5A, 11}, {0x5F, 0x5F, 11}, {0x61, 0x7A, 11},
       {0xC3, 0xC3, 10}}),
  // 12: integer literal
  row(AcceptAction(0), -35, fail, {{0x30, 0x39, 12}}),
  // 13: block comment, inside a character: one byte left
  row(AcceptNone(), 0, 5, {}),
  // 14: line comment
  row(AcceptSkip(), 697, 14,
      {{0x0A, 0x0A, fail}, {0x80, 0xC1, fail}, {0xF5, 0xFF, fail}, {0xC2, 0xC2, 15},
       {0xC3, 0xDE, 21}, {0xDF, 0xDF, 18}, {0xE0, 0xE0, 16}, {0xE1, 0xEE, 22}, {0xEF, 0xEF, 19},
       {0xF0, 0xF0, 17}, {0xF1, 0xF3, 23}, {0xF4, 0xF4, 20}}),
  // 15: line comment, inside a character: one byte left
  row(AcceptNone(), 953, 14, {{0x00, 0x7F, fail}}),
  // 16: line comment, inside a character: two bytes left
  row(AcceptNone(), 954, fail, {{0x80, 0x80, 15}, {0x81, 0xFF, 21}}),
  // 17: line comment, inside a character: three bytes left
  row(AcceptNone(), 1082, fail, {{0x80, 0x80, 16}, {0x81, 0xFF, 22}}),
  // 18: line comment, inside a character: one byte left
  row(AcceptNone(), 547, 14, {{0xC0, 0xFF, fail}}),
  // 19: line comment, inside a character: two bytes left
  row(AcceptNone(), 1147, 21, {{0xBF, 0xBF, 18}, {0xC0, 0xFF, fail}}),
  // 20: line comment, inside a character: three bytes left
  row(AcceptNone(), 1260, 22, {{0x8F, 0x8F, 19}, {0x90, 0xFF, fail}}),
  // 21: line comment, inside a character: one byte left
  row(AcceptNone(), 0, 14, {}),
  // 22: line comment, inside a character: two bytes left
  row(AcceptNone(), 0, 21, {}),
  // 23: line comment, inside a character: three bytes left
  row(AcceptNone(), 0, 22, {}),
  // 24: block comment body, after "-"
  row(AcceptNone(), 1471, 5,
      {{0x2D, 0x2D, 24}, {0x7D, 0x7D, 6}, {0x80, 0xC1, fail}, {0xF5, 0xFF, fail},
       {0xC2, 0xC2, 25}, {0xC3, 0xDE, 13}, {0xDF, 0xDF, 4}, {0xE0, 0xE0, 1}, {0xE1, 0xEE, 27},
       {0xEF, 0xEF, 26}, {0xF0, 0xF0, 2}, {0xF1, 0xF3, 28}, {0xF4, 0xF4, 29}}),
  // 25: block comment, inside a character: one byte left
  row(AcceptNone(), 1727, 5, {{0x00, 0x7F, fail}}),
  // 26: block comment, inside a character: two bytes left
  row(AcceptNone(), 1326, 13, {{0xBF, 0xBF, 4}, {0xC0, 0xFF, fail}}),
  // 27: block comment, inside a character: two bytes left
  row(AcceptNone(), 0, 13, {}),
  // 28: block comment, inside a character: three bytes left
  row(AcceptNone(), 0, 27, {}),
  // 29: block comment, inside a character: three bytes left
  row(AcceptNone(), 1712, 27, {{0x8F, 0x8F, 26}, {0x90, 0xFF, fail}}),
}};
// clang-format on

// The row offsets and defaults once more, as flat lists, to catch a slip in the rows above.
inline constexpr std::array<int, stateCount> expectedBases = {
    -8,  60,  188,  -39, -76,  399,  0, -2, -33, 0,    317,  616,  -35, 0, 697,
    953, 954, 1082, 547, 1147, 1260, 0, 0,  0,   1471, 1727, 1326, 0,   0, 1712};
inline constexpr std::array<int, stateCount> expectedDefaults = {
    -1, -1, -1, -1, 5,  5,  -1, -1, -1, -1, -1, -1, -1, 5,  14,
    14, -1, -1, 14, 21, 22, 14, 21, 22, 5,  5,  13, 13, 27, 27};
constexpr bool rowsMatchLists() {
  for (std::size_t i = 0; i < stateCount; ++i)
    if (states[i].base != expectedBases[i] || states[i].fallback != expectedDefaults[i])
      return false;
  return true;
}
static_assert(rowsMatchLists());

// ---- Packing by row displacement ----------------------------------------------------------

struct Packed {
  std::array<std::int16_t, slotCount> check{};
  std::array<std::int16_t, slotCount> next{};
  int ownedTwice = 0;     // slots that two entries claim
  int outOfRange = 0;     // entries whose offset plus byte lies outside the arrays
  int badTargets = 0;     // targets or defaults that are neither -1 nor a state
  int sameAsDefault = 0;  // listed entries that repeat the state's default
  int badRanges = 0;      // ranges that are empty or leave the byte values
  int highBase = 0;       // states whose offset plus 255 passes the last slot
  int freeSlots = 0;
};

constexpr bool isTarget(int t) {
  return t == fail || (t >= 0 && t < stateCount);
}

constexpr Packed pack() {
  Packed p{};
  for (int i = 0; i < slotCount; ++i) {
    p.check[static_cast<std::size_t>(i)] = -1;
    p.next[static_cast<std::size_t>(i)] = 0;
  }
  for (const StateRow& s : states) {
    if (s.base + 255 > slotCount - 1) ++p.highBase;
    if (!isTarget(s.fallback)) ++p.badTargets;
    for (int r = 0; r < s.rangeCount; ++r) {
      const ByteRange& range = s.ranges[static_cast<std::size_t>(r)];
      if (range.lo < 0 || range.hi > 255 || range.lo > range.hi) ++p.badRanges;
      if (!isTarget(range.target)) ++p.badTargets;
      if (range.target == s.fallback) ++p.sameAsDefault;
      for (int b = range.lo; b <= range.hi; ++b) {
        int slot = s.base + b;
        if (slot < 0 || slot >= slotCount) {
          ++p.outOfRange;
          continue;
        }
        auto at = static_cast<std::size_t>(slot);
        if (p.check[at] != -1) ++p.ownedTwice;
        p.check[at] = static_cast<std::int16_t>(b);
        p.next[at] = static_cast<std::int16_t>(range.target);
      }
    }
  }
  for (int i = 0; i < slotCount; ++i)
    if (p.check[static_cast<std::size_t>(i)] == -1) ++p.freeSlots;
  return p;
}

inline constexpr Packed packed = pack();

static_assert(packed.ownedTwice == 0, "no slot belongs to two states");
static_assert(packed.outOfRange == 0, "every entry lands inside the packed arrays");
static_assert(packed.highBase == 0, "every row offset plus byte is at most 1982");
static_assert(packed.badTargets == 0, "every transition is -1 or a state 0..29");
static_assert(packed.sameAsDefault == 0, "listed entries are the bytes that leave the default");
static_assert(packed.badRanges == 0, "byte ranges are well formed");
static_assert(packed.freeSlots == 121, "121 slots stay free");

// The lookup rule over the packed arrays: offset, sign test, check, then next or default.
constexpr int packedTransition(int state, int byte) {
  const StateRow& s = states[static_cast<std::size_t>(state)];
  int offset = s.base + byte;
  if (offset >= 0 && packed.check[static_cast<std::size_t>(offset)] == byte)
    return packed.next[static_cast<std::size_t>(offset)];
  return s.fallback;
}

// Worked values of the packed form.
static_assert(states[0].base + 0x7B == 115 && packed.check[115] == 0x7B && packed.next[115] == 3);
static_assert(packedTransition(0, 0x7B) == 3);
static_assert(states[0].base + 0x00 < 0 && packedTransition(0, 0x00) == fail);
static_assert(states[4].base + 0x41 < 0 && packedTransition(4, 0x41) == 5);
static_assert(packed.check[707] == 0x0A && packed.next[707] == fail);
static_assert(packedTransition(14, 0x0A) == fail && packedTransition(14, 0x41) == 14);
static_assert(packed.check[1982] == -1 && packedTransition(25, 0xFF) == 5);
static_assert(packedTransition(0, 0xC3) == 10 && packedTransition(10, 0xA9) == 11);
static_assert(packedTransition(10, 0x97) == fail && packedTransition(10, 0xB7) == fail);

// ---- Byte blocks of the packed tables (little-endian) -------------------------------------

template <std::size_t N>
constexpr std::array<std::uint8_t, 2 * N> bytes16(const std::array<std::int16_t, N>& values) {
  std::array<std::uint8_t, 2 * N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    auto u = static_cast<std::uint16_t>(values[i]);
    out[2 * i] = static_cast<std::uint8_t>(u & 0xFF);
    out[2 * i + 1] = static_cast<std::uint8_t>(u >> 8);
  }
  return out;
}

constexpr std::array<std::uint8_t, 4 * stateCount> baseBytes() {
  std::array<std::uint8_t, 4 * stateCount> out{};
  for (std::size_t i = 0; i < stateCount; ++i) {
    auto u = static_cast<std::uint32_t>(states[i].base);
    for (std::size_t k = 0; k < 4; ++k)
      out[4 * i + k] = static_cast<std::uint8_t>(u >> (8 * k));
  }
  return out;
}

constexpr std::array<std::int16_t, stateCount> defaults() {
  std::array<std::int16_t, stateCount> out{};
  for (std::size_t i = 0; i < stateCount; ++i)
    out[i] = static_cast<std::int16_t>(states[i].fallback);
  return out;
}

inline constexpr std::array<std::uint8_t, 4 * stateCount> scanBaseBytes = baseBytes();
inline constexpr std::array<std::uint8_t, 2 * stateCount> scanDefaultBytes = bytes16(defaults());
inline constexpr std::array<std::uint8_t, 2 * slotCount> scanCheckBytes = bytes16(packed.check);
inline constexpr std::array<std::uint8_t, 2 * slotCount> scanNextBytes = bytes16(packed.next);

static_assert(scanCheckBytes[230] == 0x7B && scanCheckBytes[231] == 0);
static_assert(scanNextBytes[2 * 707] == 0xFF && scanNextBytes[2 * 707 + 1] == 0xFF);
static_assert(scanBaseBytes[0] == 0xF8 && scanBaseBytes[3] == 0xFF);  // -8

// ---- The hot loop's table: all 30 x 256 transitions ----------------------------------------

constexpr std::array<std::int8_t, stateCount * 256> fullTransitions() {
  std::array<std::int8_t, stateCount * 256> out{};
  for (int s = 0; s < stateCount; ++s)
    for (int b = 0; b < 256; ++b)
      out[static_cast<std::size_t>(s * 256 + b)] = static_cast<std::int8_t>(packedTransition(s, b));
  return out;
}
inline constexpr std::array<std::int8_t, stateCount* 256> transitions = fullTransitions();

// States that fail on every byte: a scan that reaches one can stop without reading on.
constexpr bool failsOnEveryByte(int state) {
  for (int b = 0; b < 256; ++b)
    if (transitions[static_cast<std::size_t>(state * 256 + b)] != fail) return false;
  return true;
}
static_assert(failsOnEveryByte(6) && failsOnEveryByte(9));
static_assert(!failsOnEveryByte(8) && !failsOnEveryByte(21));

// No transition returns to the start state, so a scan still in state 0 has consumed nothing.
constexpr bool startStateIsNeverReentered() {
  for (std::int8_t t : transitions)
    if (t == 0) return false;
  return true;
}
static_assert(startStateIsNeverReentered());

}  // namespace Grammar::tables
