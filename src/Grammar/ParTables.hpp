// The parser's constant tables: the LALR(1) automaton of the grammar packed by row
// displacement, the grammar-symbol names and the bit set of shiftable terminals per state.
//
// Action columns (terminals): 0 error, 1 '(', 2 ')', 3 '+', 4 '-', 5 '->', 6 '=',
// 7 '\', 8 'main', 9 L_Ident, 10 L_integ, 11 %eof. Columns 1 to 8 are the reserved-word numbers
// of the lexer. Goto numbers (nonterminals): 0 Ident, 1 Integer, 2 Program, 3 Exp3, 4 Exp2,
// 5 Exp1, 6 Exp.
//
// An action a is: -1 accept, 0 fail, below -1 reduce by rule -(a+1), above 0 shift and go to
// state a-1. A goto entry holds the target state itself.
//
// Internal to the parser; tests include it to check the tables state by state.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace Grammar::parTables {

inline constexpr int stateCount = 33;
inline constexpr int columnCount = 12;
inline constexpr int nonterminalCount = 7;
inline constexpr int ruleCount = 18;
inline constexpr int packedSize = 87;
inline constexpr int symbolCount = 25;

inline constexpr int errorColumn = 0;
inline constexpr int identColumn = 9;
inline constexpr int integerColumn = 10;
inline constexpr int eofColumn = 11;

enum Nonterminal : int {
  ntIdent = 0,
  ntInteger = 1,
  ntProgram = 2,
  ntExp3 = 3,
  ntExp2 = 4,
  ntExp1 = 5,
  ntExp = 6,
};

// Start states of pProgram, pExp3, pExp2, pExp1 and pExp.
inline constexpr int startProgram = 0;
inline constexpr int startExp3 = 1;
inline constexpr int startExp2 = 2;
inline constexpr int startExp1 = 3;
inline constexpr int startExp = 4;

// Indexed by state.
// clang-format off
inline constexpr auto actionOffsets = std::to_array<std::int16_t>({
    -7, 8,  8,  8,  6,  -4, 0,  0,  0,  0,  8,   // states  0..10
    71, -3, 6,  5,  0,  16, 1,  12, 12, 28, 6,   // states 11..21
    0,  8,  8,  36, 74, 0,  6,  8,  8,  0,  0,   // states 22..32
});
inline constexpr auto gotoOffsets = std::to_array<std::int16_t>({
    75, 3,  59, 53, 25, 0,  0,  0,  0,  0,  21,  // states  0..10
    0,  0,  32, 48, 0,  0,  21, 0,  0,  0,  39,  // states 11..21
    0,  64, 69, 0,  0,  0,  46, 21, 21, 0,  0,   // states 22..32
});
inline constexpr auto defaultActions = std::to_array<std::int16_t>({
    0,   0, 0, 0, 0,  0,   -6, -9,  -10, -13, -16,  // states  0..10
    -18, 0, 0, 0, -7, 0,   0,  0,   0,   0,   0,    // states 11..21
    -12, 0, 0, 0, 0,  -11, 0,  -15, -14, -8,  -17,  // states 22..32
});

// Indexed by packed position: the column or nonterminal that owns the position (-1: none), and
// the action or goto target stored there.
inline constexpr auto checkTable = std::to_array<std::int16_t>({
    -1, 8,  1,  0,  1,  9,  3,  1,  11, 1,   //  0.. 9
    9,  10, 11, 7,  9,  9,  10, 9,  10, 3,   // 10..19
    4,  0,  1,  11, 3,  0,  1,  11, 3,  4,   // 20..29
    5,  6,  0,  1,  6,  3,  4,  5,  6,  0,   // 30..39
    1,  5,  3,  4,  5,  6,  0,  1,  0,  3,   // 40..49
    4,  5,  6,  0,  1,  -1, 3,  4,  5,  0,   // 50..59
    1,  -1, 3,  4,  0,  1,  -1, 3,  4,  0,   // 60..69
    1,  -1, 3,  4,  3,  4,  2,  2,  -1, -1,  // 70..79
    -1, -1, -1, -1, -1, -1, -1,              // 80..86
});
inline constexpr auto actionTable = std::to_array<std::int16_t>({
    0,  21, 14, 7,  8,  7,  18, 14, -1, 14,  //  0.. 9
    7,  16, -1, 15, 7,  7,  16, 7,  16, 24,  // 10..19
    25, 7,  8,  -1, 22, 7,  8,  -1, 9,  10,  // 20..29
    11, 12, 7,  8,  22, 9,  10, 11, 26, 7,   // 30..39
    8,  29, 9,  10, 11, 31, 7,  8,  25, 9,   // 40..49
    10, 11, 32, 7,  8,  0,  9,  10, 16, 7,   // 50..59
    8,  0,  9,  17, 7,  8,  0,  9,  30, 7,   // 60..69
    8,  0,  9,  29, 24, 25, 28, 19, 0,  0,   // 70..79
    0,  0,  0,  0,  0,  0,  0,               // 80..86
});

// The 25 grammar-symbol names in symbol order: terminal column c has index 13 + c (the error
// column index 0), nonterminal n index 7 + n; index 1 names no symbol of the tables.
inline constexpr auto symbolNameTable = std::to_array<std::string_view>({
    "error", "%dummy", "%start_pProgram", "%start_pExp3", "%start_pExp2",  //  0.. 4
    "%start_pExp1", "%start_pExp", "Ident", "Integer", "Program",          //  5.. 9
    "Exp3", "Exp2", "Exp1", "Exp", "'('",                                  // 10..14
    "')'", "'+'", "'-'", "'->'", "'='",                                    // 15..19
    "'\\\\'", "'main'", "L_Ident", "L_integ", "%eof",                 // 20..24
});

// Bit (state * 25 + i), bit (b mod 16) of word (b div 16), is set when the state shifts the
// terminal named symbolNameTable[i]; accepting on %eof is not marked.
inline constexpr auto expectedBits = std::to_array<std::int16_t>({
    0, 32, -32640, 1, 769, 512, 6, 3332, 0, 8, 0, 0, 0,                   //  0..12
    0, 0, 0, 256, 3, 24, 0, 0, 6664, 0, 16, 0, 0,                         // 13..25
    3, -32640, 1, 0, 0, 0, 128, 2048, 26, 0, 8192, 96, -16320,            // 26..38
    0, 8, 512, 0, 0, 1024, 13, 6152, 4096, 48, 0, 0, 0,                   // 39..51
});

// clang-format on

// Action of state s on column i: the packed entry when the column owns it, else the default.
// The sign of the position is tested before the check array is read.
constexpr int action(int state, int column) noexcept {
  int k = actionOffsets[static_cast<std::size_t>(state)] + column;
  if (k >= 0 && checkTable[static_cast<std::size_t>(k)] == column)
    return actionTable[static_cast<std::size_t>(k)];
  return defaultActions[static_cast<std::size_t>(state)];
}

// Goto of state s on nonterminal n: read without check or default; asked only for the pairs that
// the automaton has.
constexpr int gotoTarget(int state, int nonterminal) noexcept {
  return actionTable[static_cast<std::size_t>(gotoOffsets[static_cast<std::size_t>(state)] +
                                              nonterminal)];
}

constexpr bool expectedBit(int state, int symbol) noexcept {
  int b = state * symbolCount + symbol;
  auto word = static_cast<std::uint16_t>(expectedBits[static_cast<std::size_t>(b / 16)]);
  return (word >> (b % 16)) & 1u;
}

static_assert(actionOffsets.size() == stateCount && gotoOffsets.size() == stateCount &&
              defaultActions.size() == stateCount);
static_assert(checkTable.size() == packedSize && actionTable.size() == packedSize);
static_assert(expectedBits.size() * 16 >= stateCount * symbolCount && expectedBits.size() == 52);
static_assert(symbolNameTable.size() == symbolCount);

// The actions unpacked into rows, for the engine's inner loop: one load per action in place of
// the offset, sign test and check. Derived from the packed arrays above at compile time.
struct UnpackedTables {
  std::int8_t actions[stateCount][16];
};
constexpr UnpackedTables unpack() {
  UnpackedTables t{};
  for (int s = 0; s < stateCount; ++s)
    for (int i = 0; i < columnCount; ++i)
      t.actions[s][i] = static_cast<std::int8_t>(action(s, i));
  return t;
}
// Hidden: the library is position-independent, and a default-visibility table would be reached
// through the global offset table, one more load on every step of the engine.
[[gnu::visibility("hidden")]] inline constexpr UnpackedTables unpacked = unpack();

// Invariants the engine relies on, checked over the whole automaton.
namespace check {

constexpr bool actionsInRange() {
  for (int s = 0; s < stateCount; ++s)
    for (int i = 0; i < columnCount; ++i) {
      int k = actionOffsets[static_cast<std::size_t>(s)] + i;
      if (k > packedSize - 2) return false;  // no upper bound is tested at lookup
      int a = action(s, i);
      if (a > stateCount) return false;                        // shift target beyond the states
      if (a < -1 && (a > -6 || a < -ruleCount)) return false;  // reduce by rule 5 to 17 only
    }
  return true;
}

constexpr bool noErrorColumnEntries() {
  for (int s = 0; s < stateCount; ++s) {
    int k = actionOffsets[static_cast<std::size_t>(s)];
    if (k >= 0 && checkTable[static_cast<std::size_t>(k)] == errorColumn) return false;
  }
  return true;
}

constexpr bool acceptOnlyAtEnd() {
  for (int s = 0; s < stateCount; ++s)
    for (int i = 0; i < columnCount; ++i)
      if (action(s, i) == -1 && i != eofColumn) return false;
  return true;
}

// A default that fails is never an explicit 0: every fail comes from a default.
constexpr bool noExplicitFail() {
  for (int s = 0; s < stateCount; ++s)
    for (int i = 0; i < columnCount; ++i) {
      int k = actionOffsets[static_cast<std::size_t>(s)] + i;
      if (k >= 0 && checkTable[static_cast<std::size_t>(k)] == i &&
          actionTable[static_cast<std::size_t>(k)] == 0)
        return false;
    }
  return true;
}

// The expected bits agree with the shifts of the action table.
constexpr bool expectedBitsMatchShifts() {
  for (int s = 0; s < stateCount; ++s)
    for (int i = 0; i < symbolCount; ++i) {
      bool shifts = i >= 14 && action(s, i - 13) > 0;
      if (expectedBit(s, i) != shifts) return false;
    }
  return true;
}

}  // namespace check

static_assert(check::actionsInRange());
static_assert(check::noErrorColumnEntries());
static_assert(check::acceptOnlyAtEnd());
static_assert(check::noExplicitFail());
static_assert(check::expectedBitsMatchShifts());

}  // namespace Grammar::parTables
