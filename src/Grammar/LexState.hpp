// The token list's state shared by its two halves: the full scan (LexScan.cpp) and the cursors
// with the block scan of the common tokens (LexList.cpp). Internal to the lexer.
//
// The text window [base, base + held) ends in a zero byte. An owned text is the window itself;
// a source's text arrives piece by piece into a buffer that keeps only what a scan may still
// need. Scanned elements are written down as compact records in chunks that never move.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Grammar/Lex.hpp"
#include "Grammar/LexRuns.hpp"
#include "Grammar/LexTables.hpp"

namespace Grammar {

namespace listing {

using namespace runs;

// Per state: 0 accepts nothing, 1 a token, 2 a skip; the action number.
enum : std::uint8_t { acceptsNothing = 0, acceptsToken = 1, acceptsSkip = 2 };
struct StateInfo {
  std::uint8_t accepts;
  std::uint8_t action;
};
constexpr std::array<StateInfo, tables::stateCount> stateInfos() {
  std::array<StateInfo, tables::stateCount> out{};
  for (int s = 0; s < tables::stateCount; ++s) {
    const AcceptCode& a = tables::states[static_cast<std::size_t>(s)].accept;
    out[static_cast<std::size_t>(s)] =
        StateInfo{a.kind == AcceptCode::Kind::AcceptAction ? acceptsToken
                  : a.kind == AcceptCode::Kind::AcceptSkip ? acceptsSkip
                                                           : acceptsNothing,
                  static_cast<std::uint8_t>(a.action)};
  }
  return out;
}
inline constexpr std::array<StateInfo, tables::stateCount> stateInfo = stateInfos();

// ---- Reserved words ---------------------------------------------------------------------------

// Their texts are reservedText (LexRuns.hpp).
constexpr std::array<std::uint8_t, 256> symbolKinds() {
  std::array<std::uint8_t, 256> out{};
  out['('] = 1;
  out[')'] = 2;
  out['+'] = 3;
  out['-'] = 5;  // a symbol of action 2 that begins with "-" is "->"
  out['='] = 6;
  out['\\'] = 7;
  return out;
}
inline constexpr std::array<std::uint8_t, 256> symbolKind = symbolKinds();

// Whether [start, end) spells "main", without a branch on the length.
GRAMMAR_INLINE bool isMain(const std::uint8_t* start, const std::uint8_t* end) {
  static const std::uint8_t none[4] = {0, 0, 0, 0};
  std::uint32_t word, main;
  std::memcpy(&word, end - start == 4 ? start : none, 4);
  std::memcpy(&main, "main", 4);
  return word == main;
}

GRAMMAR_INLINE bool hasText(std::uint8_t kind) {
  return kind == kIdent || kind == kInteger;
}

// ---- Records ----------------------------------------------------------------------------------
//
// One element is one record, placed relative to where the previous element ends (its end
// offset, line, column and, in an owned text, byte offset). The common case is a short record:
//
//   head   kind in bits 0-3 (never 0F), blanks before the token in bits 4-7 (0 to 15): the
//          token starts that many characters, columns and bytes after the previous end, on the
//          same line, and is ASCII (one character, column and byte per byte);
//   length for identifiers and integers, one byte (1 to 255);
//   text   for identifiers and integers read from a source, the text itself (an owned text is
//          pointed into instead).
//
// Reserved words carry neither length nor text. A token on a later line, after a tab, or with
// Latin letters usually takes a moved record, of single bytes:
//
//   head   the marker 0E in bits 0-3, the kind in bits 4-7;
//   gaps   the characters before the token since the previous end (as many bytes), the lines
//          since the previous end, the token's column;
//   length for identifiers and integers, the length in bytes and how many of them continue a
//          character, then (source) the text.
//
// Everything else is a long record: the marker 0F, the kind byte, then varints: offset gap,
// byte gap beyond the offset gap, line gap, column; for identifiers and integers the length in
// bytes, how many of them continue a character, and (source) the text. The marker followed by
// endOfChunk says that the records go on in the next chunk.

enum : std::uint8_t { movedRecord = 0x0E, longRecord = 0x0F, endOfChunk = 0xFF };
static_assert(int{kInteger} < int{movedRecord},
              "the kinds of short records stay below the markers");

// Whether an element fits a moved record: every field in one byte.
GRAMMAR_INLINE bool fitsMoved(std::uint64_t dOffset, std::uint64_t dLine, std::int64_t column,
                              std::size_t length, std::size_t conts) {
  return (dOffset | dLine | static_cast<std::uint64_t>(column) | length | conts) < 256;
}

// Writes the moved record of an element at r, up to its text, and returns where the text goes.
GRAMMAR_INLINE std::uint8_t* putMoved(std::uint8_t* r, unsigned kind, std::uint64_t dOffset,
                                      std::uint64_t dLine, std::int64_t column, std::size_t length,
                                      std::size_t conts) {
  r[0] = static_cast<std::uint8_t>(movedRecord | (kind << 4));
  r[1] = static_cast<std::uint8_t>(dOffset);
  r[2] = static_cast<std::uint8_t>(dLine);
  r[3] = static_cast<std::uint8_t>(column);
  r[4] = static_cast<std::uint8_t>(length);  // overwritten by what follows a reserved word
  r[5] = static_cast<std::uint8_t>(conts);
  return r + 4 + 2 * (kind > 8);
}
// Texts up to this length are copied as one block of that size: the source buffer leaves that
// much room after its last byte, and a record's room counts it.
constexpr std::size_t shortText = 16;
constexpr std::size_t maxFixedRecord = 2 + 6 * 10 + shortText;  // a long record at worst
// A source's buffer holds this many zero bytes after its text (room for the short copies
// above, and for a whole block of the block scan wherever it begins in the text).
constexpr std::size_t zeroTail = 64;
static_assert(zeroTail >= shortText);
// Room kept at the end of every chunk for its end marker.
constexpr std::size_t chunkTail = 2;

constexpr std::array<std::uint8_t, 16> textLengths() {
  std::array<std::uint8_t, 16> out{};
  for (std::size_t k = 0; k < reservedText.size(); ++k)
    out[k] = static_cast<std::uint8_t>(reservedText[k].size());
  return out;
}
// The length of each reserved word; 0 for the other kinds.
inline constexpr std::array<std::uint8_t, 16> reservedLength = textLengths();
constexpr std::array<const char*, 16> textPointers() {
  std::array<const char*, 16> out{};
  for (std::size_t k = 0; k < 16; ++k)
    out[k] = k < reservedText.size() ? reservedText[k].data() : "";
  return out;
}
// The static text of each reserved word, indexed by kind without a check.
inline constexpr std::array<const char*, 16> reservedChars = textPointers();
constexpr std::array<std::uint8_t, 16> textFlags() {
  std::array<std::uint8_t, 16> out{};
  out[kIdent] = out[kInteger] = 1;
  return out;
}
// 1 for the kinds that carry a text of their own.
inline constexpr std::array<std::uint8_t, 16> carriesText = textFlags();

// a when pick is 1, b when it is 0, without a branch: whether a token carries a text of its
// own follows no pattern the processor could learn.
template <class T>
GRAMMAR_INLINE T* select(unsigned pick, T* a, T* b) {
#if defined(__GNUC__) && defined(__x86_64__)
  // A conditional move: two instructions where the masks take five, and the compiler would
  // not be sure to choose it for a plain conditional.
  asm("test %1, %1\n\tcmovnz %2, %0" : "+r"(b) : "r"(pick), "r"(a) : "cc");
  return b;
#else
  auto mask = std::uintptr_t{0} - pick;
  return reinterpret_cast<T*>((reinterpret_cast<std::uintptr_t>(a) & mask) |
                              (reinterpret_cast<std::uintptr_t>(b) & ~mask));
#endif
}

GRAMMAR_INLINE std::uint8_t* putVarint(std::uint8_t* w, std::uint64_t v) {
  while (v >= 0x80) {
    *w++ = static_cast<std::uint8_t>(v | 0x80);
    v >>= 7;
  }
  *w++ = static_cast<std::uint8_t>(v);
  return w;
}

GRAMMAR_INLINE std::uint64_t getVarint(const std::uint8_t*& r) {
  std::uint64_t v = *r++;
  if (v < 0x80) return v;
  v &= 0x7F;
  for (int shift = 7;; shift += 7) {
    std::uint8_t b = *r++;
    v |= std::uint64_t(b & 0x7F) << shift;
    if (b < 0x80) return v;
  }
}

// Chunks come from malloc: the largest ones are aligned so that the system may back them with
// large pages, which a list of many records fills with far fewer page faults.
struct FreeChunk {
  void operator()(std::uint8_t* p) const noexcept { std::free(p); }
};
struct Chunk {
  std::unique_ptr<std::uint8_t[], FreeChunk> data;
  std::size_t capacity = 0;
};

constexpr std::size_t firstChunkSize = 4096;
constexpr std::size_t largestChunkSize = std::size_t{2} << 20;  // one large page
constexpr std::size_t readSize = std::size_t{256} << 10;

inline constexpr std::uint8_t emptyText[1] = {0};

// A scanned element before it is written down.
struct Element {
  std::uint8_t kind = kErr;
  Posn posn;
  const std::uint8_t* text = nullptr;
  std::size_t length = 0;    // bytes
  std::size_t chars = 0;     // characters
  std::uint64_t byteAt = 0;  // byte offset of the first character in the window
};

enum class Outcome { Token, Error, End };

// A classified block: the first and last bytes of the tokens to take, the line feeds and tabs
// among its bytes, the line feeds alone, the second bytes of Latin letters, and the kind of the
// token that each byte would begin.
struct BlockMasks {
  std::uint64_t starts, lasts, moves, lf, latinSecond;
  const std::uint8_t* kinds;
};

// What the block scan keeps of a block beyond its token loop: where it starts, the line feeds
// and tabs and the Latin letters not passed yet, the first of them, the bases of positions
// (see takeBlock), the first element, and the newest element that takeSlow wrote down.
struct BlockWalk {
  const std::uint8_t* from;
  std::size_t blockAt;
  std::uint64_t lf, moves, latins;
  unsigned nextRare;
  std::int64_t offsetBase, line, columnBase;
  const TokenList::Ahead::Entry* first;
  const TokenList::Ahead::Entry* slowOne;
};

}  // namespace listing

// ---- The list's state ------------------------------------------------------------------------

struct TokenList::State : TokenList::Ahead {
  using Element = listing::Element;
  using Outcome = listing::Outcome;
  using Chunk = listing::Chunk;

  // The text window [base, base + held), followed by a zero byte. An owned text is the window
  // itself; a source's text arrives piece by piece into buffer.
  std::string text;
  std::unique_ptr<TextSource> source;
  std::unique_ptr<std::uint8_t[]> buffer;
  std::size_t capacity = 0;
  const std::uint8_t* base = listing::emptyText;
  std::size_t held = 0;
  bool exhausted = true;  // nothing follows the window
  bool owned = false;     // the window is the owned text: token texts are views into it

  // Where the next scan begins, and whether the list is complete.
  std::size_t at = 0;
  Posn atPos = startPosn;
  bool finished = false;
  // The block scan stopped at what may open a comment (or has not begun): the next one first
  // moves the point where it begins over the white space and comments there.
  bool commentAhead = true;

  // A scan cut short by a failing read, resumed by the next call. Offsets into the window.
  struct Suspended {
    int state = 0;
    std::size_t p = 0, start = 0, lastP = 0;
    Posn pos, startPos, lastPos;
    std::uint8_t lastAccepts = listing::acceptsNothing, lastAction = 0;
  };
  bool suspended = false;
  Suspended pending;

  // Elements scanned with their block (LexList.cpp) wait in Ahead.
  using Ready = Ahead::Entry;

  // The records.
  std::vector<Chunk> chunks;
  std::uint8_t* w = nullptr;
  std::uint8_t* wEnd = nullptr;
  Posn prevEnd = startPosn;       // where the newest element ends
  std::uint64_t prevEndByte = 0;  // owned text: its byte offset

  GRAMMAR_INLINE Outcome scan(Element& e, std::size_t& nextAt, Posn& nextPos);
  void refill(Suspended& s);
  void growRecords(std::size_t n);
  GRAMMAR_INLINE void write(const Element& e, TokenView& out);
  GRAMMAR_INLINE bool produce(TokenView& out);
  bool skipComments();
  bool scanBlock();
  bool blockGoesOn(bool taken) const;
  bool takeClassified(const runs::Block& b, const std::uint8_t* kinds, bool& taken);
  bool endBlocks(bool taken);
#if defined(GRAMMAR_BLOCK_AVX2)
  [[gnu::target("avx2,bmi,bmi2")]] bool scanBlockAvx2();
#endif
  template <bool ownedText>
  void takeBlock(listing::BlockMasks m);
  template <bool ownedText>
  std::uint8_t* takeSlow(listing::BlockWalk& k, Ready* e, std::uint8_t* r, unsigned start,
                         unsigned last, unsigned skip, unsigned kind);
  bool produceSlowly(TokenView& out);
};

inline TokenList::State* TokenList::Cursor::state() const noexcept {
  return static_cast<State*>(state_);
}

// Writes the record of e (room for it is ensured) and fills out with the element.
inline void TokenList::State::write(const listing::Element& e, TokenView& out) {
  using namespace listing;
  const Posn& p = e.posn;
  std::uint8_t* r = w;
  auto dOffset = static_cast<std::uint64_t>(p.offset - prevEnd.offset);
  std::uint64_t dByte = owned ? e.byteAt - prevEndByte : dOffset;
  bool text = carriesText[e.kind];
  auto dLine = static_cast<std::uint64_t>(p.line - prevEnd.line);
  if (dLine == 0 && p.column - prevEnd.column == p.offset - prevEnd.offset && dByte == dOffset &&
      dOffset < 16 && e.chars == e.length && e.length < 256) {
    *r++ = static_cast<std::uint8_t>(e.kind | (dOffset << 4));
    if (text) *r++ = static_cast<std::uint8_t>(e.length);
  } else if (dByte == dOffset &&
             fitsMoved(dOffset, dLine, p.column, e.length, e.length - e.chars)) {
    r = putMoved(r, e.kind, dOffset, dLine, p.column, e.length, e.length - e.chars);
  } else {
    *r++ = longRecord;
    *r++ = e.kind;
    r = putVarint(r, dOffset);
    r = putVarint(r, dByte - dOffset);
    r = putVarint(r, dLine);
    r = putVarint(r, static_cast<std::uint64_t>(p.column));
    if (text) {
      r = putVarint(r, e.length);
      r = putVarint(r, e.length - e.chars);
    }
  }
  out.posn = p;
  out.kind = e.kind;
  if (text) {
    if (owned) {
      out.text = std::string_view(reinterpret_cast<const char*>(e.text), e.length);
    } else {
      if (e.length <= shortText)
        std::memcpy(r, e.text, shortText);
      else
        std::memcpy(r, e.text, e.length);
      out.text = std::string_view(reinterpret_cast<const char*>(r), e.length);
      r += e.length;
    }
  } else {
    out.text = reservedText[e.kind];
  }
  w = r;
  ++count;
  // Tokens hold neither line feeds nor tabs: a token ends on its line, a column a character.
  auto chars = static_cast<std::int64_t>(e.chars);
  prevEnd = Pn(p.offset + chars, p.line, p.column + chars);
  prevEndByte = e.byteAt + e.length;
}

}  // namespace Grammar
