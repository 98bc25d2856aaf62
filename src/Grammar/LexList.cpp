// The on-demand token list: the longest-match scan loop over a text buffer (an owned string,
// or pieces pulled from a TextSource), the compact records of the elements scanned so far, and
// the cursors that walk them.
//
// The scan is the automaton of LexTables.hpp run byte by byte, with fast loops for the states
// that loop on themselves (white space, identifiers, digits, comments); each fast loop takes
// exactly the bytes on which its state's transition is that same state, so the result is the
// automaton's. The buffer ends in a zero byte, which stops the identifier, digit and
// white-space loops, so they test for the end only once they stop.
//
// Positions count characters: a byte that is not a continuation byte (80-BF) starts one. A line
// feed starts the next line at column 1, a tab moves to the next stop of 1, 9, 17, ...
#include <algorithm>
#include <cstring>

#include "Grammar/Lex.hpp"
#include "Grammar/LexRuns.hpp"
#include "Grammar/LexTables.hpp"

namespace Grammar {

namespace {

using namespace runs;

// Per state: 0 accepts nothing, 1 a token, 2 a skip; the action number; whether it is dead.
enum : std::uint8_t { acceptsNothing = 0, acceptsToken = 1, acceptsSkip = 2 };
struct StateInfo {
  std::uint8_t accepts;
  std::uint8_t action;
  bool dead;
};
constexpr std::array<StateInfo, tables::stateCount> stateInfos() {
  std::array<StateInfo, tables::stateCount> out{};
  for (int s = 0; s < tables::stateCount; ++s) {
    const AcceptCode& a = tables::states[static_cast<std::size_t>(s)].accept;
    out[static_cast<std::size_t>(s)] =
        StateInfo{a.kind == AcceptCode::Kind::AcceptAction ? acceptsToken
                  : a.kind == AcceptCode::Kind::AcceptSkip ? acceptsSkip
                                                           : acceptsNothing,
                  static_cast<std::uint8_t>(a.action), tables::failsOnEveryByte(s)};
  }
  return out;
}
inline constexpr std::array<StateInfo, tables::stateCount> stateInfo = stateInfos();

// ---- Reserved words ---------------------------------------------------------------------------

constexpr std::array<std::string_view, 9> reservedText = {"",   "(", ")",  "+",   "-",
                                                          "->", "=", "\\", "main"};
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
// One element is one record: a head byte (kind in bits 0-3, position form in bits 4-7), the
// position as varints relative to the start of the previous element, and for identifiers and
// integers the text's length in bytes, followed by the text itself when the list reads from a
// source (an owned text is pointed into instead). Reserved words carry no text. Where an owned
// text holds characters of more than one byte between two element starts, a marker (head 0F
// and a varint) first says how many bytes the gap has beyond its characters.

enum : std::uint8_t {
  smallGaps = 12,        // forms 0-11: same line, offset gap = column gap = the form
  formSameLineGap = 12,  // same line, offset gap = column gap: one varint
  formSameLine = 13,     // same line: offset gap, column gap
  formNewLine = 14,      // later line: offset gap, line gap, column
  byteGapMarker = 0x0F,
};
// Texts up to this length are copied as one block of that size: the source buffer leaves that
// much room after its last byte, and a record's room counts it.
constexpr std::size_t shortText = 16;
constexpr std::size_t maxFixedRecord = (1 + 10) + 1 + 3 * 10 + 10 + shortText;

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

struct Chunk {
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t capacity = 0;
  std::size_t used = 0;  // settled when the next chunk starts
};

constexpr std::size_t firstChunkSize = 4096;
constexpr std::size_t largestChunkSize = std::size_t{1} << 20;
constexpr std::size_t readSize = std::size_t{256} << 10;

const std::uint8_t emptyText[1] = {0};

// A scanned element before it is written down.
struct Element {
  std::uint8_t kind = kErr;
  Posn posn;
  const std::uint8_t* text = nullptr;
  std::size_t length = 0;    // bytes
  std::uint64_t byteAt = 0;  // byte offset of the first character in the window
};

enum class Outcome { Token, Error, End };

}  // namespace

// ---- The list's state ------------------------------------------------------------------------

struct TokenList::State {
  // The text window [base, base + held), followed by a zero byte. An owned text is the window
  // itself; a source's text arrives piece by piece into buffer.
  std::string text;
  std::unique_ptr<TextSource> source;
  std::unique_ptr<std::uint8_t[]> buffer;
  std::size_t capacity = 0;
  const std::uint8_t* base = emptyText;
  std::size_t held = 0;
  bool exhausted = true;  // nothing follows the window
  bool owned = false;     // the window is the owned text: token texts are views into it

  // Where the next scan begins, and whether the list is complete.
  std::size_t at = 0;
  Posn atPos = startPosn;
  bool finished = false;

  // A scan cut short by a failing read, resumed by the next call. Offsets into the window.
  struct Suspended {
    int state = 0;
    std::size_t p = 0, start = 0, lastP = 0;
    Posn pos, startPos, lastPos;
    std::uint8_t lastAccepts = acceptsNothing, lastAction = 0;
  };
  bool suspended = false;
  Suspended pending;

  // The records.
  std::vector<Chunk> chunks;
  std::uint8_t* w = nullptr;
  std::uint8_t* wEnd = nullptr;
  std::size_t count = 0;
  std::size_t lastChunk = 0;
  Posn prevStart = startPosn;       // where the newest element starts
  std::uint64_t prevStartByte = 0;  // owned text: its byte offset

  GRAMMAR_INLINE Outcome scan(Element& e, std::size_t& nextAt, Posn& nextPos);
  void refill(Suspended& s);
  void growRecords(std::size_t n);
  GRAMMAR_INLINE void write(const Element& e, TokenView& out);
  GRAMMAR_INLINE bool produce(TokenView& out);
  GRAMMAR_INLINE bool fastToken(TokenView& out);
  bool produceSlowly(TokenView& out);
  const std::uint8_t* chunkEnd(std::size_t chunk) const {
    return chunk + 1 == chunks.size() ? w : chunks[chunk].data.get() + chunks[chunk].used;
  }
};

// Makes room after the bytes that the suspended scan may still need, then reads the next piece
// of the text. Keeps from the start of a token still being scanned, else from the last accept
// point of a skip, else nothing: white space and comments cost no memory.
void TokenList::State::refill(Suspended& s) {
  std::size_t keep = s.p;
  if (s.lastAccepts == acceptsToken || s.state == latinState)
    keep = s.start;
  else if (s.lastAccepts == acceptsSkip)
    keep = s.lastP;
  std::size_t kept = held - keep;
  auto shift = [keep](std::size_t& x) { x = x >= keep ? x - keep : 0; };
  if (capacity < kept + readSize + 1) {
    std::size_t grown = std::max(kept + readSize + 1, capacity * 2);
    // Left uninitialised: only what the source writes is read, so a short text touches only
    // the pages it fills.
    auto fresh = std::make_unique_for_overwrite<std::uint8_t[]>(grown + shortText);
    if (kept) std::memcpy(fresh.get(), base + keep, kept);
    buffer = std::move(fresh);
    capacity = grown;
  } else if (keep > 0 && kept > 0) {
    std::memmove(buffer.get(), buffer.get() + keep, kept);
  }
  shift(s.p);
  shift(s.start);
  shift(s.lastP);
  shift(at);
  base = buffer.get();
  held = kept;
  buffer[held] = 0;
  std::size_t room = capacity - 1 - held;
  std::size_t n = source->read(reinterpret_cast<char*>(buffer.get() + held), room);
  if (n == 0) exhausted = true;
  held += std::min(n, room);
  buffer[held] = 0;
}

// Scans from the committed point to the next token, lexical error or end of the text, and
// leaves the token's end in nextAt / nextPos for the caller to commit once its record is
// written. A token's first byte picks a fast path for the common shapes (white space, an
// identifier or integer within the buffer, a symbol, a line comment); everything else, and
// every run that reaches the end of the buffer, goes through the automaton byte by byte.
GRAMMAR_INLINE Outcome TokenList::State::scan(Element& e, std::size_t& nextAt, Posn& nextPos) {
  const std::uint8_t* end = base + held;
  bool lastPiece = exhausted;
  int st = startState;
  const std::uint8_t* p;
  const std::uint8_t* start;
  const std::uint8_t* lastP;
  const std::uint8_t* q;
  std::int64_t off, line, col;
  std::int64_t n;
  Posn startPos, lastPos;
  std::uint8_t lastAccepts = acceptsNothing, lastAction = 0;
  std::uint8_t kind = kErr;

  if (suspended) {
    st = pending.state;
    p = base + pending.p;
    start = base + pending.start;
    lastP = base + pending.lastP;
    off = pending.pos.offset;
    line = pending.pos.line;
    col = pending.pos.column;
    startPos = pending.startPos;
    lastPos = pending.lastPos;
    lastAccepts = pending.lastAccepts;
    lastAction = pending.lastAction;
    goto automaton;
  }
  p = base + at;
  off = atPos.offset;
  line = atPos.line;
  col = atPos.column;

nextToken:
  start = p;
  startPos = Pn(off, line, col);
  switch (startClass[*p]) {
    case startBlank:
      // White space ends where a byte leaves it; cut at the end of the buffer, the two parts
      // are skipped just as the whole would be.
      q = blankRun(p, end, line, col);
      off += q - p;
      p = q;
      if (p == end) goto startAutomaton;
      goto nextToken;
    case startLetter:
      q = identRun(p + 1, end);
      n = q - p;
      off += n;
      col += n;
      p = q;
      if (p == end || *p >= 0x80) {  // a Latin letter may follow, or more text
        st = identState;
        lastAccepts = acceptsToken;
        lastAction = 1;
        lastP = p;
        lastPos = Pn(off, line, col);
        goto automaton;
      }
      kind = n == 4 && std::memcmp(start, "main", 4) == 0 ? 8 : kIdent;
      goto emit;
    case startDigit:
      q = digitRun(p + 1, end);
      n = q - p;
      off += n;
      col += n;
      p = q;
      if (p == end) {
        st = integerState;
        lastAccepts = acceptsToken;
        lastAction = 0;
        lastP = p;
        lastPos = Pn(off, line, col);
        goto automaton;
      }
      kind = kInteger;
      goto emit;
    case startSymbol:
      kind = symbolKind[*p];
      ++p;
      ++off;
      ++col;
      goto emit;
    case startMinus:
      if (p + 1 == end) goto startAutomaton;
      if (p[1] == '>') {
        kind = 5;
        p += 2;
        off += 2;
        col += 2;
        goto emit;
      }
      if (p[1] != '-') {
        kind = 4;
        ++p;
        ++off;
        ++col;
        goto emit;
      }
      off += 2;
      col += 2;
      p = lineCommentRun(p + 2, end, off, col);
      if (p != end && *p == '\n') goto nextToken;  // the line feed is not part of the comment
      st = lineCommentState;
      lastAccepts = acceptsSkip;
      lastAction = 0;
      lastP = p;
      lastPos = Pn(off, line, col);
      goto automaton;
    default:
      break;
  }

startAutomaton:
  st = startState;
  start = lastP = p;
  startPos = lastPos = Pn(off, line, col);
  lastAccepts = acceptsNothing;

automaton:
  for (;;) {
    switch (st) {
      case blankState:
        q = blankRun(p, end, line, col);
        off += q - p;
        p = lastP = q;
        lastPos = Pn(off, line, col);
        break;
      case identState:
        for (;;) {
          q = identRun(p, end);
          off += q - p;
          col += q - p;
          p = q;
          if (*p == 0xC3 && transition(latinState, p[1]) == identState) {  // p[1] <= the zero byte
            p += 2;
            ++off;
            ++col;
            continue;
          }
          break;
        }
        lastP = p;
        lastPos = Pn(off, line, col);
        break;
      case integerState:
        q = digitRun(p, end);
        off += q - p;
        col += q - p;
        p = lastP = q;
        lastPos = Pn(off, line, col);
        break;
      case lineCommentState:
        p = lastP = lineCommentRun(p, end, off, col);
        lastPos = Pn(off, line, col);
        break;
      case blockCommentState:
        p = blockCommentRun(p, end, off, line, col);
        break;
      default:
        break;
    }

    if (p == end) {
      if (lastPiece) break;
      Suspended s{st,
                  static_cast<std::size_t>(p - base),
                  static_cast<std::size_t>(start - base),
                  static_cast<std::size_t>(lastP - base),
                  Pn(off, line, col),
                  startPos,
                  lastPos,
                  lastAccepts,
                  lastAction};
      pending = s;
      suspended = true;
      refill(pending);
      suspended = false;
      p = base + pending.p;
      start = base + pending.start;
      lastP = base + pending.lastP;
      end = base + held;
      lastPiece = exhausted;
      continue;
    }
    std::uint8_t b = *p;
    int next = transition(st, b);
    if (next < 0) break;
    ++p;
    if ((b & 0xC0) != 0x80) {
      ++off;
      if (b == '\n') {
        ++line;
        col = 1;
      } else if (b == '\t') {
        col = nextTabStop(col);
      } else {
        ++col;
      }
    }
    st = next;
    const StateInfo& info = stateInfo[static_cast<std::size_t>(st)];
    if (info.accepts != acceptsNothing) {
      lastAccepts = info.accepts;
      lastAction = info.action;
      lastP = p;
      lastPos = Pn(off, line, col);
      if (info.dead) break;
    }
  }

  if (lastAccepts == acceptsNothing) {
    if (st == startState && p == end) return Outcome::End;
    e.kind = kErr;
    e.posn = Pn(off, line, col);
    return Outcome::Error;
  }
  p = lastP;
  off = lastPos.offset;
  line = lastPos.line;
  col = lastPos.column;
  if (lastAccepts == acceptsSkip) goto nextToken;
  switch (lastAction) {
    case 0:
      kind = kInteger;
      break;
    case 1:
      kind = p - start == 4 && std::memcmp(start, "main", 4) == 0 ? 8 : kIdent;
      break;
    case 2:
      kind = symbolKind[*start];
      break;
    default:
      kind = 4;
      break;
  }

emit:
  e.kind = kind;
  e.posn = startPos;
  e.text = start;
  e.length = static_cast<std::size_t>(p - start);
  e.byteAt = static_cast<std::uint64_t>(start - base);
  nextAt = static_cast<std::size_t>(p - base);
  nextPos = Pn(off, line, col);
  return Outcome::Token;
}

void TokenList::State::growRecords(std::size_t n) {
  std::size_t size =
      chunks.empty() ? firstChunkSize : std::min(largestChunkSize, chunks.back().capacity * 2);
  size = std::max(size, n);
  Chunk c{std::make_unique<std::uint8_t[]>(size), size, 0};
  if (!chunks.empty()) chunks.back().used = static_cast<std::size_t>(w - chunks.back().data.get());
  chunks.push_back(std::move(c));
  lastChunk = chunks.size() - 1;
  w = chunks.back().data.get();
  wEnd = w + size;
}

// Writes the record of e (room for it is ensured) and fills out with the element.
GRAMMAR_INLINE void TokenList::State::write(const Element& e, TokenView& out) {
  const Posn& p = e.posn;
  std::uint8_t* r = w;
  auto dOffset = static_cast<std::uint64_t>(p.offset - prevStart.offset);
  if (owned) {
    std::uint64_t dByte = e.byteAt - prevStartByte;
    if (dByte != dOffset) {
      *r++ = byteGapMarker;
      r = putVarint(r, dByte - dOffset);
    }
  }
  if (p.line == prevStart.line) {
    auto dColumn = static_cast<std::uint64_t>(p.column - prevStart.column);
    if (dColumn == dOffset) {
      if (dOffset < smallGaps) {
        *r++ = static_cast<std::uint8_t>(e.kind | (dOffset << 4));
      } else {
        *r++ = static_cast<std::uint8_t>(e.kind | (formSameLineGap << 4));
        r = putVarint(r, dOffset);
      }
    } else {
      *r++ = static_cast<std::uint8_t>(e.kind | (formSameLine << 4));
      r = putVarint(r, dOffset);
      r = putVarint(r, dColumn);
    }
  } else {
    *r++ = static_cast<std::uint8_t>(e.kind | (formNewLine << 4));
    r = putVarint(r, dOffset);
    r = putVarint(r, static_cast<std::uint64_t>(p.line - prevStart.line));
    r = putVarint(r, static_cast<std::uint64_t>(p.column));
  }
  out.posn = p;
  out.kind = e.kind;
  if (hasText(e.kind)) {
    r = putVarint(r, e.length);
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
  prevStart = p;
  prevStartByte = e.byteAt;
}

GRAMMAR_INLINE bool TokenList::State::produce(TokenView& out) {
  if (static_cast<std::size_t>(wEnd - w) < maxFixedRecord) growRecords(maxFixedRecord);
  Element e;
  std::size_t nextAt = 0;
  Posn nextPos;
  Outcome outcome = scan(e, nextAt, nextPos);
  if (outcome == Outcome::Token) {
    if (!owned && hasText(e.kind) &&
        static_cast<std::size_t>(wEnd - w) < maxFixedRecord + e.length) {
      // Should the room not be had, the next call scans the token again from its start,
      // which the buffer still holds.
      at = static_cast<std::size_t>(e.byteAt);
      atPos = e.posn;
      growRecords(maxFixedRecord + e.length);
    }
    write(e, out);
    at = nextAt;
    atPos = nextPos;
    return true;
  }
  finished = true;
  if (outcome == Outcome::End) return false;
  write(e, out);
  return true;
}

[[gnu::noinline]] bool TokenList::State::produceSlowly(TokenView& out) {
  return produce(out);
}

// The common shapes, with few values live: white space, then an ASCII identifier or integer
// that ends inside the buffer, a symbol, or "-" not followed by "-". Anything else is left to
// the full scan, which starts where this one has got to (a run of white space is skipped the
// same way whole or in parts).
GRAMMAR_INLINE bool TokenList::State::fastToken(TokenView& out) {
  const std::uint8_t* p = base + at;
  const std::uint8_t* end = base + held;
  std::int64_t off = atPos.offset, line = atPos.line, col = atPos.column;
  std::uint8_t cls = startClass[*p];
  if (cls == startBlank) {
    const std::uint8_t* q = blankRun(p, end, line, col);
    off += q - p;
    p = q;
    cls = startClass[*p];  // the final zero byte is in no class
  }
  const std::uint8_t* start = p;
  Element e;
  switch (cls) {
    case startLetter:
      p = identRun(p + 1, end);
      if (p == end || *p >= 0x80) goto slow;
      e.kind = isMain(start, p) ? 8 : kIdent;
      break;
    case startDigit:
      p = digitRun(p + 1, end);
      if (p == end) goto slow;
      e.kind = kInteger;
      break;
    case startSymbol:
      e.kind = symbolKind[*p];
      ++p;
      break;
    case startMinus:
      if (p + 1 == end || p[1] == '-') goto slow;
      if (p[1] == '>') {
        e.kind = 5;
        p += 2;
      } else {
        e.kind = 4;
        ++p;
      }
      break;
    default:
      goto slow;
  }
  {
    std::int64_t n = p - start;  // ASCII: one character and one column a byte
    e.posn = Pn(off, line, col);
    e.text = start;
    e.length = static_cast<std::size_t>(n);
    e.byteAt = static_cast<std::uint64_t>(start - base);
    if (!owned && static_cast<std::size_t>(wEnd - w) < maxFixedRecord + e.length) goto slow;
    write(e, out);
    at = static_cast<std::size_t>(p - base);
    atPos = Pn(off + n, line, col + n);
    return true;
  }
slow:
  // The full scan goes on from the token's start, past the white space skipped here.
  at = static_cast<std::size_t>(start - base);
  atPos = Pn(off, line, col);
  return false;
}

// ---- The list and its cursors ----------------------------------------------------------------

TokenList::TokenList(std::string text) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.text = std::move(text);
  s.base = reinterpret_cast<const std::uint8_t*>(s.text.data());  // followed by its zero byte
  s.held = s.text.size();
  s.exhausted = true;
  s.owned = true;
}

TokenList::TokenList(std::unique_ptr<TextSource> source) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.exhausted = source == nullptr;
  s.source = std::move(source);
}

TokenList::TokenList(TokenList&&) noexcept = default;
TokenList& TokenList::operator=(TokenList&&) noexcept = default;
TokenList::~TokenList() = default;

std::size_t TokenList::scanned() const noexcept {
  return state_ ? state_->count : 0;
}

std::size_t TokenList::memoryUse() const noexcept {
  if (!state_) return 0;
  std::size_t n = state_->capacity;
  for (const Chunk& c : state_->chunks)
    n += c.capacity;
  return n;
}

bool TokenList::Cursor::next(TokenView& out) {
  State* s = state_;
  if (!s) return false;
  if (index_ == s->count) {
    // The newest element: scan it and hand it out as scanned.
    if (s->finished) return false;
    bool quick = !s->suspended && static_cast<std::size_t>(s->wEnd - s->w) >= maxFixedRecord &&
                 s->fastToken(out);
    if (!quick && !s->produceSlowly(out)) return false;
    chunk_ = s->lastChunk;
    record_ = s->w;
    prevStart_ = out.posn;
    prevStartByte_ = s->prevStartByte;
    ++index_;
    return true;
  }
  return replay(out);
}

[[gnu::noinline]] bool TokenList::Cursor::replay(TokenView& out) {
  State* s = state_;
  const std::uint8_t* r = record_;
  if (!r) r = s->chunks[0].data.get();
  while (r == s->chunkEnd(chunk_))
    r = s->chunks[++chunk_].data.get();
  std::uint8_t head = *r++;
  std::uint64_t extraBytes = 0;
  if (head == byteGapMarker) {
    extraBytes = getVarint(r);
    head = *r++;
  }
  std::uint8_t kind = head & 0x0F;
  std::uint8_t form = head >> 4;
  Posn p = prevStart_;
  std::uint64_t dOffset;
  if (form < smallGaps) {
    dOffset = form;
    p.column += form;
  } else if (form == formSameLineGap) {
    dOffset = getVarint(r);
    p.column += static_cast<std::int64_t>(dOffset);
  } else if (form == formSameLine) {
    dOffset = getVarint(r);
    p.column += static_cast<std::int64_t>(getVarint(r));
  } else {
    dOffset = getVarint(r);
    p.line += static_cast<std::int64_t>(getVarint(r));
    p.column = static_cast<std::int64_t>(getVarint(r));
  }
  p.offset += static_cast<std::int64_t>(dOffset);
  std::uint64_t byteAt = prevStartByte_ + dOffset + extraBytes;
  out.posn = p;
  out.kind = kind;
  if (hasText(kind)) {
    auto length = static_cast<std::size_t>(getVarint(r));
    if (s->owned) {
      out.text = std::string_view(reinterpret_cast<const char*>(s->base + byteAt), length);
    } else {
      out.text = std::string_view(reinterpret_cast<const char*>(r), length);
      r += length;
    }
  } else {
    out.text = reservedText[kind < reservedText.size() ? kind : 0];
  }
  prevStart_ = p;
  prevStartByte_ = byteAt;
  record_ = r;
  ++index_;
  return true;
}

bool TokenList::Cursor::atEnd() {
  State* s = state_;
  if (!s) return true;
  if (index_ < s->count) return false;
  if (s->finished) return true;
  TokenView ignored;
  return !s->produceSlowly(ignored);
}

TokenList tokens(std::string text) {
  return TokenList(std::move(text));
}

TokenList tokens(std::unique_ptr<TextSource> source) {
  return TokenList(std::move(source));
}

}  // namespace Grammar
