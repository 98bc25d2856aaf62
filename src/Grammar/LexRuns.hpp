// The scanner's fast loops: runs of bytes on which one state of the automaton stays where it
// is (identifier and digit tails, white space, comment bodies), found sixteen bytes at a time,
// and the position moved over them in bulk. Each takes exactly the bytes of its state's
// self-loop, checked against the tables at compile time, so the scan gives the automaton's
// result. The text buffer ends in a zero byte that no identifier, digit or white-space run
// takes, so those loops test for the end of the buffer only where they stop.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

#include "Grammar/LexTables.hpp"

#if defined(__GNUC__)
#define GRAMMAR_INLINE [[gnu::always_inline]] inline
#else
#define GRAMMAR_INLINE inline
#endif

namespace Grammar::runs {

using tables::transitions;

inline constexpr int startState = 0;
inline constexpr int lineCommentState = 14;
inline constexpr int blockCommentState = 5;
inline constexpr int blankState = 7;
inline constexpr int minusState = 8;
inline constexpr int symbolState = 9;
inline constexpr int latinState = 10;
inline constexpr int identState = 11;
inline constexpr int integerState = 12;

constexpr int transition(int state, int byte) {
  return transitions[static_cast<std::size_t>(state * 256 + byte)];
}

constexpr std::array<bool, 256> selfLoop(int state) {
  std::array<bool, 256> out{};
  for (int b = 0; b < 256; ++b)
    out[static_cast<std::size_t>(b)] = transition(state, b) == state;
  return out;
}
inline constexpr std::array<bool, 256> identTail = selfLoop(identState);
inline constexpr std::array<bool, 256> digitTail = selfLoop(integerState);
inline constexpr std::array<bool, 256> blank = selfLoop(blankState);

// What a token's first byte leads to, for the scanner's dispatch.
enum : std::uint8_t { startOther, startBlank, startLetter, startDigit, startSymbol, startMinus };
constexpr std::array<std::uint8_t, 256> startClasses() {
  std::array<std::uint8_t, 256> out{};
  for (int b = 0; b < 128; ++b) {
    int t = transition(startState, b);
    out[static_cast<std::size_t>(b)] = t == blankState     ? startBlank
                                       : t == identState   ? startLetter
                                       : t == integerState ? startDigit
                                       : t == symbolState  ? startSymbol
                                       : t == minusState   ? startMinus
                                                           : startOther;
  }
  return out;
}
inline constexpr std::array<std::uint8_t, 256> startClass = startClasses();

// What the fast loops take for granted about the automaton.
constexpr bool fastLoopsAgree() {
  for (int b = 0; b < 256; ++b) {
    auto i = static_cast<std::size_t>(b);
    bool ascii = b < 0x80;
    bool letter = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
    bool digit = b >= '0' && b <= '9';
    // Identifier tails: ASCII letters, digits, "_" and "'" (one column each); beyond ASCII
    // only C3 leads on. Digit tails: the digits. Outside their tails both states fail.
    if (identTail[i] != (letter || digit || b == '_' || b == '\'')) return false;
    if (!identTail[i] && transition(identState, b) != -1 && b != 0xC3) return false;
    if (digitTail[i] != digit) return false;
    if (!digit && transition(integerState, b) != -1) return false;
    // A Latin letter: C3, then a continuation byte other than 97 and B7.
    bool second = b >= 0x80 && b <= 0xBF && b != 0x97 && b != 0xB7;
    if ((transition(latinState, b) == identState) != second) return false;
    if (!second && transition(latinState, b) != -1) return false;
    // White space: exactly 09-0D and 20; nothing else continues it.
    bool isBlank = (b >= 0x09 && b <= 0x0D) || b == 0x20;
    if (blank[i] != isBlank || (!isBlank && transition(blankState, b) != -1)) return false;
    // After "-": ">" gives the symbol "->", "-" a line comment, anything else fails.
    int afterMinus = b == '>' ? symbolState : b == '-' ? lineCommentState : -1;
    if (transition(minusState, b) != afterMinus) return false;
    // Comments: every ASCII byte but the line feed (line) or "-" (block) stays.
    if (ascii && (transition(lineCommentState, b) == lineCommentState) != (b != '\n')) return false;
    if (ascii && (transition(blockCommentState, b) == blockCommentState) != (b != '-'))
      return false;
    if (!ascii && startClass[i] != startOther) return false;
  }
  return !blank[0] && !identTail[0] && !digitTail[0] &&
         transition(identState, 0xC3) == latinState && transition(startState, 0xC3) == latinState;
}
static_assert(fastLoopsAgree());
static_assert(tables::failsOnEveryByte(symbolState));

constexpr std::int64_t nextTabStop(std::int64_t column) {
  return ((column + 7) / 8) * 8 + 1;
}

// ---- Sixteen bytes at a time (identifiers, digits, white space, comments) ---------------------

#if defined(__SSE2__)
GRAMMAR_INLINE __m128i inRange(__m128i v, char lo, char hi) {
  __m128i t = _mm_sub_epi8(v, _mm_set1_epi8(lo));
  return _mm_cmpeq_epi8(_mm_min_epu8(t, _mm_set1_epi8(static_cast<char>(hi - lo))), t);
}
GRAMMAR_INLINE unsigned identMask(__m128i v) {
  __m128i lower = _mm_or_si128(v, _mm_set1_epi8(0x20));
  __m128i m = _mm_or_si128(inRange(v, '0', '9'), inRange(lower, 'a', 'z'));
  m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('_')));
  m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('\'')));
  return static_cast<unsigned>(_mm_movemask_epi8(m));
}
GRAMMAR_INLINE __m128i load16(const std::uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
#endif

// Line and column moved over the first n bytes of a window of white space, whose line feeds
// and tabs are the bits of lf and tab: the lines are counted at once, and only the tabs after
// the last line feed are stepped through.
GRAMMAR_INLINE void moveOverBlanks(unsigned lf, unsigned tab, unsigned n, std::int64_t& line,
                                   std::int64_t& col) {
  unsigned run = n < 32 ? (1u << n) - 1 : ~0u;
  lf &= run;
  tab &= run;
  unsigned from = 0;
  if (lf) {
    for (unsigned l = lf; l; l &= l - 1)  // usually one; no call for a population count
      ++line;
    from = 32 - static_cast<unsigned>(__builtin_clz(lf));  // just after the last line feed
    col = 1;
    tab &= ~((1u << from) - 1);
  }
  for (; tab; tab &= tab - 1) {  // each tab moves to the next stop
    auto t = static_cast<unsigned>(__builtin_ctz(tab));
    col = nextTabStop(col + (t - from));
    from = t + 1;
  }
  col += n - from;
}

// ---- A block of 64 bytes, classified at once --------------------------------------------------

// Bit i of each mask describes byte i of the block.
struct Block {
  std::uint64_t blank;    // white space
  std::uint64_t lf;       // line feeds
  std::uint64_t moves;    // line feeds and tabs
  std::uint64_t letter;   // ASCII letters
  std::uint64_t digit;    // digits
  std::uint64_t tail;     // identifier tails: letters, digits, "_" and "'"
  std::uint64_t symbol;   // the one-byte symbols ( ) + = and backslash
  std::uint64_t minus;    // "-"
  std::uint64_t greater;  // ">"
  std::uint64_t lead;     // C3, which may begin a Latin letter
  std::uint64_t second;   // what may end one: 80-BF but 97 and B7
};

// The reserved words by number, which is the kind of their tokens (0 is none).
constexpr std::array<std::string_view, 9> reservedText = {"",   "(", ")",  "+",   "-",
                                                          "->", "=", "\\", "main"};
constexpr std::uint8_t reservedNumber(std::string_view word) {
  std::uint8_t n = 0;
  while (n < reservedText.size() && reservedText[n] != word)
    ++n;
  return n;
}
inline constexpr std::uint8_t kindMinus = reservedNumber("-"), kindArrow = reservedNumber("->");
static_assert(kindArrow == kindMinus + 1 && (kindMinus & 1) == 0,
              "\"->\" is \"-\" with its lowest bit set");

// The kinds of the tokens that the block scan takes, by their first byte: the one-byte reserved
// words ("->" begins as "-"), identifiers (from ASCII letters and C3, which begins a Latin
// letter) and integers.
constexpr std::array<std::uint8_t, 256> startKinds() {
  std::array<std::uint8_t, 256> out{};
  for (int b = 'A'; b <= 'z'; ++b)
    if (b <= 'Z' || b >= 'a') out[static_cast<std::size_t>(b)] = kIdent;
  out[0xC3] = kIdent;
  for (int b = '0'; b <= '9'; ++b)
    out[static_cast<std::size_t>(b)] = kInteger;
  for (std::size_t n = 1; n < reservedText.size(); ++n)
    if (reservedText[n].size() == 1)
      out[static_cast<std::uint8_t>(reservedText[n][0])] = static_cast<std::uint8_t>(n);
  return out;
}
inline constexpr std::array<std::uint8_t, 256> startKind = startKinds();

// The kind at each byte of the 64 from p; "-" before ">" begins "->". p[64] is read.
GRAMMAR_INLINE void startKindsOf(const std::uint8_t* p, std::uint8_t* kinds) {
  for (unsigned i = 0; i < 64; ++i)
    kinds[i] = static_cast<std::uint8_t>(startKind[p[i]] + (p[i] == '-' && p[i + 1] == '>'));
}

constexpr bool isSymbolByte(int b) {
  return b == '(' || b == ')' || b == '+' || b == '=' || b == '\\';
}
static_assert([] {  // the one-byte symbols are what the start state sends to the symbol state
  for (int b = 0; b < 256; ++b)
    if (isSymbolByte(b) != (startClass[static_cast<std::size_t>(b)] == startSymbol)) return false;
  return true;
}());

// Also writes the kind of the token that each byte would begin into kinds (see startKind; for
// the bytes that begin none, anything), 64 bytes aligned to 32.
GRAMMAR_INLINE Block classify64(const std::uint8_t* p, std::uint8_t* kinds) {
  Block out{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
#if defined(__SSE2__)
  for (unsigned i = 0; i < 4; ++i) {
    __m128i v = load16(p + 16 * i);
    auto bits = [i](__m128i m) {
      return std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(m))} << (16 * i);
    };
    auto is = [v](char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
    __m128i letter = inRange(_mm_or_si128(v, _mm_set1_epi8(0x20)), 'a', 'z');
    __m128i digit = inRange(v, '0', '9');
    __m128i symbol = _mm_or_si128(_mm_or_si128(is('('), is(')')), _mm_or_si128(is('+'), is('=')));
    out.blank |= bits(_mm_or_si128(is(' '), inRange(v, 9, 13)));
    out.lf |= bits(is('\n'));
    out.moves |= bits(_mm_or_si128(is('\n'), is('\t')));
    out.letter |= bits(letter);
    out.digit |= bits(digit);
    out.tail |= bits(_mm_or_si128(_mm_or_si128(letter, digit), _mm_or_si128(is('_'), is('\''))));
    out.symbol |= bits(_mm_or_si128(symbol, is('\\')));
    out.minus |= bits(is('-'));
    out.greater |= bits(is('>'));
    out.lead |= bits(is(static_cast<char>(0xC3)));
    __m128i cont = inRange(v, static_cast<char>(0x80), static_cast<char>(0xBF));
    out.second |= bits(_mm_andnot_si128(
        _mm_or_si128(is(static_cast<char>(0x97)), is(static_cast<char>(0xB7))), cont));
  }
#else
  for (unsigned i = 0; i < 64; ++i) {
    std::uint8_t c = p[i];
    std::uint64_t bit = std::uint64_t{1} << i;
    bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    out.blank |= blank[c] ? bit : 0;
    out.lf |= c == '\n' ? bit : 0;
    out.moves |= c == '\n' || c == '\t' ? bit : 0;
    out.letter |= letter ? bit : 0;
    out.digit |= digitTail[c] ? bit : 0;
    out.tail |= identTail[c] ? bit : 0;
    out.symbol |= isSymbolByte(c) ? bit : 0;
    out.minus |= c == '-' ? bit : 0;
    out.greater |= c == '>' ? bit : 0;
    out.lead |= c == 0xC3 ? bit : 0;
    out.second |= c >= 0x80 && c <= 0xBF && c != 0x97 && c != 0xB7 ? bit : 0;
  }
#endif
  startKindsOf(p, kinds);
  return out;
}

#if defined(__GNUC__) && defined(__x86_64__)
#define GRAMMAR_BLOCK_AVX2 1
// The same masks 32 bytes at a time, for processors with AVX2 (the build targets the x86-64
// baseline, so this one is chosen at run time, and inlined only into code built for AVX2; the
// processors with AVX2 have BMI and BMI2 too, whose bit instructions the block scan uses).
#define GRAMMAR_AVX2 [[gnu::target("avx2,bmi,bmi2"), gnu::always_inline]] inline
// Every byte value at its own index. The block's constants are broadcast from here, one
// instruction each: a constant the compiler sees is built up anew for every block instead.
constexpr std::array<std::uint8_t, 256> byteValues() {
  std::array<std::uint8_t, 256> out{};
  for (std::size_t b = 0; b < 256; ++b)
    out[b] = static_cast<std::uint8_t>(b);
  return out;
}
alignas(64) inline constexpr std::array<std::uint8_t, 256> everyByte = byteValues();
struct Splat {
  const std::uint8_t* at;
  GRAMMAR_AVX2 __m256i operator()(char c) const {
    return _mm256_set1_epi8(static_cast<char>(at[static_cast<std::uint8_t>(c)]));
  }
};
GRAMMAR_AVX2 Splat splats() {
  const std::uint8_t* at = everyByte.data();
  asm("" : "+r"(at));  // what it points to is unknown here: the bytes are read, not folded
  return Splat{at};
}
GRAMMAR_AVX2 __m256i is32(Splat k, __m256i v, char c) {
  return _mm256_cmpeq_epi8(v, k(c));
}
GRAMMAR_AVX2 __m256i inRange32(Splat k, __m256i v, char lo, char hi) {
  __m256i t = _mm256_sub_epi8(v, k(lo));
  return _mm256_cmpeq_epi8(_mm256_min_epu8(t, k(static_cast<char>(hi - lo))), t);
}
GRAMMAR_AVX2 std::uint64_t bits32(__m256i m, unsigned half) {
  return std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(m))} << (32 * half);
}
// Bytes told apart by their low four bits: for each set, the member of every low half that has
// one, and 80 (which no byte below 80 equals, and a shuffle gives 0 for the bytes from 80 on)
// where none has. A byte is in the set when it equals its entry.
constexpr std::array<std::uint8_t, 16> byLowHalf(std::initializer_list<std::uint8_t> members) {
  std::array<std::uint8_t, 16> out{};
  for (auto& e : out)
    e = 0x80;
  for (std::uint8_t m : members)
    out[m & 0x0F] = m;
  return out;
}
constexpr bool inLowHalfTable(const std::array<std::uint8_t, 16>& t, int b) {
  return b < 0x80 && t[static_cast<std::size_t>(b & 0x0F)] == b;
}
alignas(16) inline constexpr std::array<std::uint8_t, 16> blankByLow = byLowHalf({' ', '\t', '\n',
                                                                                  0x0B, 0x0C,
                                                                                  '\r'});
alignas(16) inline constexpr std::array<std::uint8_t, 16> symbolByLow = byLowHalf({'(', ')', '+',
                                                                                   '=', '\\'});
alignas(16) inline constexpr std::array<std::uint8_t, 16> tailMarkByLow = byLowHalf({'_', '\''});
// The kinds of the one-byte symbols at their low halves.
constexpr std::array<std::uint8_t, 16> symbolKindsByLow() {
  std::array<std::uint8_t, 16> out{};
  for (int b = 0; b < 128; ++b)
    if (isSymbolByte(b))
      out[static_cast<std::size_t>(b & 0x0F)] = startKind[static_cast<std::size_t>(b)];
  return out;
}
alignas(16) inline constexpr std::array<std::uint8_t, 16> symbolKindByLow = symbolKindsByLow();
static_assert(
    [] {
      for (int b = 0; b < 256; ++b) {
        auto i = static_cast<std::size_t>(b);
        bool letter = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
        bool mark = identTail[i] && !letter && !digitTail[i];
        if (inLowHalfTable(blankByLow, b) != blank[i] ||
            inLowHalfTable(symbolByLow, b) != isSymbolByte(b) ||
            inLowHalfTable(tailMarkByLow, b) != mark)
          return false;
      }
      return true;
    }(),
    "every member found at its low half, and nothing else");
GRAMMAR_AVX2 __m256i byLow(__m256i v, const std::array<std::uint8_t, 16>& table) {
  __m256i t =
      _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(table.data())));
  return _mm256_shuffle_epi8(t, v);
}
GRAMMAR_AVX2 __m256i matchByLow(__m256i v, const std::array<std::uint8_t, 16>& table) {
  return _mm256_cmpeq_epi8(byLow(v, table), v);
}
// Whether a byte, moved by add so that its range starts at -128, lies below -128 + size: one
// signed comparison instead of a subtraction, a minimum and a comparison.
GRAMMAR_AVX2 __m256i below32(Splat k, __m256i v, char add, int size) {
  return _mm256_cmpgt_epi8(k(static_cast<char>(-128 + size)), _mm256_add_epi8(v, k(add)));
}
GRAMMAR_AVX2 Block classify64Avx2(const std::uint8_t* p, std::uint8_t* kinds) {
  Block out{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  Splat k = splats();
  std::uint64_t mark = 0;
  for (unsigned i = 0; i < 2; ++i) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * i));
    __m256i lower = _mm256_or_si256(v, k(0x20));  // ASCII letters in lower case
    __m256i lf = is32(k, v, '\n');
    __m256i letter = below32(k, lower, static_cast<char>(0x80 - 'a'), 26);
    __m256i digit = below32(k, v, static_cast<char>(0x80 - '0'), 10);
    __m256i symbol = matchByLow(v, symbolByLow);
    __m256i minus = is32(k, v, '-');
    __m256i lead = is32(k, v, static_cast<char>(0xC3));
    out.blank |= bits32(matchByLow(v, blankByLow), i);
    out.lf |= bits32(lf, i);
    out.moves |= bits32(_mm256_or_si256(lf, is32(k, v, '\t')), i);
    out.letter |= bits32(letter, i);
    out.digit |= bits32(digit, i);
    mark |= bits32(matchByLow(v, tailMarkByLow), i);
    out.symbol |= bits32(symbol, i);
    out.minus |= bits32(minus, i);
    out.greater |= bits32(is32(k, v, '>'), i);
    out.lead |= bits32(lead, i);
    // The kinds: "-" is "->" when the byte after it is ">".
    __m256i after = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * i + 1));
    __m256i arrow = _mm256_and_si256(is32(k, after, '>'), k(kindArrow - kindMinus));
    __m256i kind = _mm256_or_si256(
        _mm256_or_si256(_mm256_and_si256(_mm256_or_si256(letter, lead), k(kIdent)),
                        _mm256_and_si256(digit, k(kInteger))),
        _mm256_or_si256(_mm256_and_si256(symbol, byLow(v, symbolKindByLow)),
                        _mm256_and_si256(minus, _mm256_or_si256(k(kindMinus), arrow))));
    _mm256_store_si256(reinterpret_cast<__m256i*>(kinds + 32 * i), kind);
    // 80-BF (the bytes below C0 taken as signed) but 97 and B7, which are one byte in lower case.
    __m256i cont = _mm256_cmpgt_epi8(k(static_cast<char>(0xC0)), v);
    out.second |= bits32(_mm256_andnot_si256(is32(k, lower, static_cast<char>(0xB7)), cont), i);
  }
  out.tail = out.letter | out.digit | mark;
  return out;
}
#undef GRAMMAR_AVX2
#endif

// The end of the identifier tail that starts at q.
GRAMMAR_INLINE const std::uint8_t* identRun(const std::uint8_t* q, const std::uint8_t* end) {
#if defined(__SSE2__)
  while (end - q >= 16) {
    unsigned m = identMask(load16(q));
    if (m != 0xFFFF) return q + __builtin_ctz(~m);
    q += 16;
  }
#else
  (void)end;
#endif
  while (identTail[*q])
    ++q;
  return q;
}

// The end of the digits that start at q.
GRAMMAR_INLINE const std::uint8_t* digitRun(const std::uint8_t* q, const std::uint8_t* end) {
#if defined(__SSE2__)
  while (end - q >= 16) {
    auto m = static_cast<unsigned>(_mm_movemask_epi8(inRange(load16(q), '0', '9')));
    if (m != 0xFFFF) return q + __builtin_ctz(~m);
    q += 16;
  }
#else
  (void)end;
#endif
  while (digitTail[*q])
    ++q;
  return q;
}

// The end of the white space that starts at q, with line and column moved over it.
GRAMMAR_INLINE const std::uint8_t* blankRun(const std::uint8_t* q, const std::uint8_t* end,
                                            std::int64_t& line, std::int64_t& col) {
  if (*q == ' ' && !blank[q[1]]) {  // the usual single blank; q[1] is at most the zero byte
    ++col;
    return q + 1;
  }
#if defined(__SSE2__)
  if (end - q >= 16) {
    __m128i v = load16(q);
    __m128i sp = _mm_cmpeq_epi8(v, _mm_set1_epi8(' '));
    auto m = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(sp, inRange(v, 9, 13))));
    if (m != 0xFFFF) {
      unsigned n = static_cast<unsigned>(__builtin_ctz(~m));
      auto lf = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))));
      auto tab = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t'))));
      moveOverBlanks(lf, tab, n, line, col);
      return q + n;
    }
  }
#else
  (void)end;
#endif
  for (;; ++q) {
    std::uint8_t c = *q;
    if (c == ' ' || (c >= 0x0B && c <= 0x0D)) {
      ++col;
    } else if (c == '\n') {
      ++line;
      col = 1;
    } else if (c == '\t') {
      col = nextTabStop(col);
    } else {
      return q;
    }
  }
}

// ---- Comments ---------------------------------------------------------------------------------

inline constexpr int blockCommentDashState = 24;
inline constexpr int blockCommentClosedState = 6;
inline constexpr int braceState = 3;

// What the comment loops take for granted about the automaton. A comment opens with "--" or
// "{-"; after a block comment's "-" the body goes on as before it, except that "-" stays and
// "}" closes the comment, which then takes nothing more. A byte from 80 on leads from a body
// into states of its own character, which accept nothing and lead back to the body or fail.
constexpr bool commentLoopsAgree() {
  if (transition(startState, '-') != minusState || transition(startState, '{') != braceState)
    return false;
  for (int b = 0; b < 256; ++b) {
    int dash = transition(blockCommentDashState, b);
    if (transition(braceState, b) != (b == '-' ? blockCommentState : -1)) return false;
    int body = transition(blockCommentState, b);
    if (b >= 0x80 && dash != body) return false;
    if (b < 0x80 && body != (b == '-' ? blockCommentDashState : blockCommentState)) return false;
    if (b < 0x80 && b != '-' && dash != (b == '}' ? blockCommentClosedState : blockCommentState))
      return false;
  }
  if (transition(blockCommentDashState, '-') != blockCommentDashState) return false;
  // The states of characters: those a body reaches on a byte from 80 on, and from them on any
  // byte, before it is back. They are not the other comment states, nor accepting, nor start
  // anything else, and a character is at most four bytes long.
  for (int home : {lineCommentState, blockCommentState}) {
    std::array<int, tables::stateCount> depth{};  // 0: not a state of a character (yet)
    for (int b = 0x80; b < 256; ++b) {
      int t = transition(home, b);
      if (t >= 0) depth[static_cast<std::size_t>(t)] = 1;
    }
    for (int round = 1; round < 4; ++round)
      for (int s = 0; s < tables::stateCount; ++s)
        if (depth[static_cast<std::size_t>(s)] == round)
          for (int b = 0; b < 256; ++b) {
            int t = transition(s, b);
            if (t >= 0 && t != home) depth[static_cast<std::size_t>(t)] = round + 1;
          }
    for (int s = 0; s < tables::stateCount; ++s) {
      int d = depth[static_cast<std::size_t>(s)];
      if (d == 0) continue;
      if (s == lineCommentState || s == blockCommentState || s == blockCommentDashState ||
          s == blockCommentClosedState || s == startState)
        return false;
      if (tables::states[static_cast<std::size_t>(s)].accept.kind != AcceptCode::Kind::AcceptNone)
        return false;
      for (int b = 0; b < 256; ++b) {
        int t = transition(s, b);
        if (t >= 0 && t != home && (d == 4 || depth[static_cast<std::size_t>(t)] <= d))
          return false;
      }
    }
  }
  return tables::failsOnEveryByte(blockCommentClosedState);
}
static_assert(commentLoopsAgree());

// The position moved over byte b, as the scan moves it: a byte that is not a continuation byte
// is a character, a line feed starts a line, a tab moves to the next stop.
GRAMMAR_INLINE void moveOverByte(std::uint8_t b, std::int64_t& off, std::int64_t& line,
                                 std::int64_t& col) {
  if ((b & 0xC0) == 0x80) return;
  ++off;
  if (b == '\n') {
    ++line;
    col = 1;
  } else {
    col = b == '\t' ? nextTabStop(col) : col + 1;
  }
}

#if defined(__SSE2__)
// Bit i: byte i of the sixteen at q is 80 or more, a line feed, a tab or c.
GRAMMAR_INLINE unsigned commentStops(const std::uint8_t* q, char c) {
  __m128i v = load16(q);
  __m128i m =
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\t')));
  m = _mm_or_si128(_mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8(c))), v);
  return static_cast<unsigned>(_mm_movemask_epi8(m));
}
#endif

// A comment's body from q: up to the byte that may end it (a line feed for a line comment, "-"
// for a block comment), a byte from 80 on, or the end of the buffer.
template <char last>
GRAMMAR_INLINE const std::uint8_t* commentRun(const std::uint8_t* q, const std::uint8_t* end,
                                              std::int64_t& off, std::int64_t& line,
                                              std::int64_t& col) {
  for (;;) {
#if defined(__SSE2__)
    while (end - q >= 16) {
      unsigned m = commentStops(q, last);
      unsigned n = m ? static_cast<unsigned>(__builtin_ctz(m)) : 16;
      q += n;
      off += n;
      col += n;
      if (m) break;
    }
#endif
    if (q == end) return q;
    std::uint8_t c = *q;
    if (c >= 0x80 || c == last) return q;
    moveOverByte(c, off, line, col);
    ++q;
  }
}

// The bytes of the character at q inside a comment body (the state home), run through the
// automaton with the position moved over them: the byte after them; null when the automaton
// fails first, end when the buffer ends first.
GRAMMAR_INLINE const std::uint8_t* commentCharacter(int home, const std::uint8_t* q,
                                                    const std::uint8_t* end, std::int64_t& off,
                                                    std::int64_t& line, std::int64_t& col) {
  int st = home;
  do {
    if (q == end) return end;
    std::uint8_t b = *q;
    st = transition(st, b);
    if (st < 0) return nullptr;
    moveOverByte(b, off, line, col);
    ++q;
  } while (st != home);
  return q;
}

// The end of the white space and whole comments from p on, with the position moved over them,
// as the scan would skip them: it stops at the first byte of anything else, and at the start
// of a comment that does not end before the end of the buffer or that the automaton fails in
// (the scan's to take). The buffer ends in a zero byte.
inline const std::uint8_t* skipBlanksAndComments(const std::uint8_t* p, const std::uint8_t* end,
                                                 Posn& pos) {
  std::int64_t off = pos.offset, line = pos.line, col = pos.column;
  for (;;) {
    const std::uint8_t* q;
    std::int64_t o = off + 2, l = line, c = col + 2;  // past "--" or "{-"
    if (blank[*p]) {
      q = blankRun(p, end, line, col);
      off += q - p;
      p = q;
      continue;
    }
    if (p[0] == '-' && p[1] == '-') {
      // Up to the line feed, which is not part of it. Where a character fails, the comment
      // ends before it, and so does the skip.
      bool failed = false;
      for (q = p + 2;;) {
        q = commentRun<'\n'>(q, end, o, l, c);
        if (q == end || *q == '\n') break;
        std::int64_t o2 = o, l2 = l, c2 = c;
        const std::uint8_t* after = commentCharacter(lineCommentState, q, end, o2, l2, c2);
        if (!after) {
          failed = true;
          break;
        }
        q = after;
        o = o2, l = l2, c = c2;
      }
      if (q == end) break;  // it may go on in the text still to come
      p = q;
      off = o, line = l, col = c;
      if (failed) break;
      continue;
    }
    if (p[0] == '{' && p[1] == '-') {
      for (q = p + 2;;) {
        q = commentRun<'-'>(q, end, o, l, c);
        if (q == end) break;
        if (*q == '-') {
          if (q[1] == '}') break;  // q[1] is at most the zero byte
          ++q;
          ++o;
          ++c;
          continue;
        }
        q = commentCharacter(blockCommentState, q, end, o, l, c);
        if (!q) break;
      }
      if (!q || q == end) break;
      p = q + 2;
      off = o + 2, line = l, col = c + 2;
      continue;
    }
    break;
  }
  pos = Pn(off, line, col);
  return p;
}

}  // namespace Grammar::runs
