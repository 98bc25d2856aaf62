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
#include "Grammar/LexTables.hpp"

namespace Grammar {

namespace {

using tables::transitions;

constexpr int identState = 11;
constexpr int integerState = 12;
constexpr int blankState = 7;
constexpr int lineCommentState = 14;
constexpr int blockCommentState = 5;
constexpr int latinState = 10;

constexpr int transition(int state, int byte) {
  return transitions[static_cast<std::size_t>(state * 256 + byte)];
}

// The bytes on which a state stays where it is.
constexpr std::array<bool, 256> selfLoop(int state) {
  std::array<bool, 256> out{};
  for (int b = 0; b < 256; ++b)
    out[static_cast<std::size_t>(b)] = transition(state, b) == state;
  return out;
}
inline constexpr std::array<bool, 256> identTail = selfLoop(identState);
inline constexpr std::array<bool, 256> digitTail = selfLoop(integerState);
constexpr std::array<bool, 256> latinSecondBytes() {
  std::array<bool, 256> out{};
  for (int b = 0; b < 256; ++b)
    out[static_cast<std::size_t>(b)] = transition(latinState, b) == identState;
  return out;
}
inline constexpr std::array<bool, 256> latinSecond = latinSecondBytes();

// What the fast loops take for granted about the automaton.
constexpr bool fastLoopsAgree() {
  for (int b = 0; b < 256; ++b) {
    auto i = static_cast<std::size_t>(b);
    bool ascii = b < 0x80;
    // Identifier and digit runs: ASCII without tab or line feed, one column per byte; the
    // zero byte ends them.
    if ((identTail[i] || digitTail[i]) && (!ascii || b == '\t' || b == '\n' || b == 0))
      return false;
    // A Latin letter: C3 then a continuation byte, back in the identifier state.
    if (latinSecond[i] != (b >= 0x80 && b <= 0xBF && b != 0x97 && b != 0xB7)) return false;
    if (transition(identState, b) == latinState && b != 0xC3) return false;
    // White space: exactly 09-0D and 20.
    bool blank = (b >= 0x09 && b <= 0x0D) || b == 0x20;
    if ((transition(blankState, b) == blankState) != blank) return false;
    // Comments: every ASCII byte but the line feed (line) or "-" (block) stays.
    if (ascii && (transition(lineCommentState, b) == lineCommentState) != (b != '\n')) return false;
    if (ascii && (transition(blockCommentState, b) == blockCommentState) != (b != '-'))
      return false;
  }
  return transition(0, 0xC3) == latinState && transition(latinState, 0xA9) == identState;
}
static_assert(fastLoopsAgree());
static_assert(tables::failsOnEveryByte(6) && tables::failsOnEveryByte(9));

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

constexpr std::int64_t nextTabStop(std::int64_t column) {
  return ((column + 7) / 8) * 8 + 1;
}

// ---- Eight bytes at a time ------------------------------------------------------------------

constexpr std::uint64_t ones = 0x0101010101010101ULL;
constexpr std::uint64_t highs = 0x8080808080808080ULL;
constexpr std::uint64_t anyZeroByte(std::uint64_t v) {
  return (v - ones) & ~v & highs;
}
constexpr std::uint64_t anyByteIs(std::uint64_t v, std::uint8_t c) {
  return anyZeroByte(v ^ (ones * c));
}
inline std::uint64_t load8(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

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

bool hasText(std::uint8_t kind) {
  return kind == kIdent || kind == kInteger;
}

// ---- Records ----------------------------------------------------------------------------------
//
// One element is one record: a head byte (kind in bits 0-3, position form in bits 4-6, bit 7
// set when a flags byte follows), the position as varints relative to the end of the previous
// element, and for identifiers and integers the text's length in bytes followed (when the list
// reads from a source) by the text itself. Reserved words carry no text.

enum : std::uint8_t {
  formSameLineVarint = 4,  // same line, offset gap = column gap: one varint
  formSameLine = 5,        // same line: offset gap, column gap
  formNewLine = 6,         // later line: offset gap, line gap, column
};
enum : std::uint8_t {
  flagWideText = 1,  // the text has characters of more than one byte
  flagByteGap = 2,   // owned text: the byte gap differs from the offset gap and follows
};
constexpr std::size_t maxFixedRecord = 2 + 4 * 10 + 10;

inline std::uint8_t* putVarint(std::uint8_t* w, std::uint64_t v) {
  while (v >= 0x80) {
    *w++ = static_cast<std::uint8_t>(v | 0x80);
    v >>= 7;
  }
  *w++ = static_cast<std::uint8_t>(v);
  return w;
}

inline std::uint64_t getVarint(const std::uint8_t*& r) {
  std::uint64_t v = 0;
  int shift = 0;
  for (;;) {
    std::uint8_t b = *r++;
    v |= std::uint64_t(b & 0x7F) << shift;
    if (b < 0x80) return v;
    shift += 7;
  }
}

std::size_t countChars(std::string_view text) {
  std::size_t n = 0;
  for (char c : text)
    n += (static_cast<std::uint8_t>(c) & 0xC0) != 0x80;
  return n;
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
  std::int64_t chars = 0;    // characters
  std::uint64_t byteAt = 0;  // owned text: byte offset of the first character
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
  Posn lastEnd = startPosn;       // just after the newest element
  std::uint64_t lastEndByte = 0;  // owned text: its byte offset

  Outcome scan(Element& e, std::size_t& nextAt, Posn& nextPos);
  void refill(Suspended& s);
  void ensureSpace(std::size_t n);
  void write(const Element& e, TokenView& out);
  bool produce(TokenView& out);
  std::size_t usedOf(std::size_t chunk) const {
    return chunk + 1 == chunks.size() ? static_cast<std::size_t>(w - chunks[chunk].data.get())
                                      : chunks[chunk].used;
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
    auto fresh = std::make_unique<std::uint8_t[]>(grown);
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

// Scans from the committed point to the next token, lexical error or end of the text. Skips are
// committed as they end; a token's end is left in nextAt / nextPos for the caller to commit once
// its record is written.
Outcome TokenList::State::scan(Element& e, std::size_t& nextAt, Posn& nextPos) {
  const std::uint8_t* end = base + held;
  bool lastPiece = exhausted;

  int st;
  const std::uint8_t* p;
  const std::uint8_t* start;
  const std::uint8_t* lastP;
  std::int64_t off, line, col;
  Posn startPos, lastPos;
  std::uint8_t lastAccepts, lastAction;

  auto save = [&] {
    pending = Suspended{st,
                        static_cast<std::size_t>(p - base),
                        static_cast<std::size_t>(start - base),
                        static_cast<std::size_t>(lastP - base),
                        Pn(off, line, col),
                        startPos,
                        lastPos,
                        lastAccepts,
                        lastAction};
  };
  auto restore = [&] {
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
    end = base + held;
    lastPiece = exhausted;
  };
  auto begin = [&] {
    st = 0;
    p = start = lastP = base + at;
    off = atPos.offset;
    line = atPos.line;
    col = atPos.column;
    startPos = lastPos = atPos;
    lastAccepts = acceptsNothing;
    lastAction = 0;
  };

  if (suspended) {
    restore();
  } else {
    begin();
  }

  for (;;) {
    // Run the automaton until it fails, reaches a dead state or the text ends.
    for (;;) {
      switch (st) {
        case blankState: {
          const std::uint8_t* q = p;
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
              break;
            }
          }
          off += q - p;
          p = lastP = q;
          lastPos = Pn(off, line, col);
          break;
        }
        case identState: {
          const std::uint8_t* q = p;
          std::int64_t wide = 0;
          for (;;) {
            while (identTail[*q])
              ++q;
            if (*q == 0xC3 && latinSecond[q[1]]) {  // q[1] is at most the final zero byte
              q += 2;
              ++wide;
              continue;
            }
            break;
          }
          std::int64_t n = (q - p) - wide;
          off += n;
          col += n;
          p = lastP = q;
          lastPos = Pn(off, line, col);
          break;
        }
        case integerState: {
          const std::uint8_t* q = p;
          while (digitTail[*q])
            ++q;
          off += q - p;
          col += q - p;
          p = lastP = q;
          lastPos = Pn(off, line, col);
          break;
        }
        case lineCommentState: {
          const std::uint8_t* q = p;
          for (;;) {
            while (end - q >= 8) {
              std::uint64_t x = load8(q);
              if ((x & highs) | anyByteIs(x, '\n') | anyByteIs(x, '\t')) break;
              q += 8;
              off += 8;
              col += 8;
            }
            if (q == end) break;
            std::uint8_t c = *q;
            if (c >= 0x80 || c == '\n') break;
            ++off;
            col = c == '\t' ? nextTabStop(col) : col + 1;
            ++q;
          }
          p = lastP = q;
          lastPos = Pn(off, line, col);
          break;
        }
        case blockCommentState: {
          const std::uint8_t* q = p;
          for (;;) {
            while (end - q >= 8) {
              std::uint64_t x = load8(q);
              if ((x & highs) | anyByteIs(x, '-') | anyByteIs(x, '\n') | anyByteIs(x, '\t')) break;
              q += 8;
              off += 8;
              col += 8;
            }
            if (q == end) break;
            std::uint8_t c = *q;
            if (c >= 0x80 || c == '-') break;
            ++off;
            if (c == '\n') {
              ++line;
              col = 1;
            } else {
              col = c == '\t' ? nextTabStop(col) : col + 1;
            }
            ++q;
          }
          p = q;
          break;
        }
        default:
          break;
      }

      if (p == end) {
        if (lastPiece) break;
        save();
        suspended = true;
        refill(pending);
        suspended = false;
        restore();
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

    if (lastAccepts == acceptsSkip) {
      at = static_cast<std::size_t>(lastP - base);
      atPos = lastPos;
      begin();
      continue;
    }
    if (lastAccepts == acceptsNothing) {
      if (st == 0 && p == end) return Outcome::End;
      e.kind = kErr;
      e.posn = Pn(off, line, col);
      return Outcome::Error;
    }

    std::uint8_t kind;
    std::size_t length = static_cast<std::size_t>(lastP - start);
    switch (lastAction) {
      case 0:
        kind = kInteger;
        break;
      case 1:
        kind = length == 4 && std::memcmp(start, "main", 4) == 0 ? 8 : kIdent;
        break;
      case 2:
        kind = symbolKind[*start];
        break;
      default:
        kind = 4;
        break;
    }
    e.kind = kind;
    e.posn = startPos;
    e.text = start;
    e.length = length;
    e.chars = lastPos.offset - startPos.offset;
    e.byteAt = static_cast<std::uint64_t>(start - base);
    nextAt = static_cast<std::size_t>(lastP - base);
    nextPos = lastPos;
    return Outcome::Token;
  }
}

void TokenList::State::ensureSpace(std::size_t n) {
  if (static_cast<std::size_t>(wEnd - w) >= n) return;
  std::size_t size =
      chunks.empty() ? firstChunkSize : std::min(largestChunkSize, chunks.back().capacity * 2);
  size = std::max(size, n);
  Chunk c{std::make_unique<std::uint8_t[]>(size), size, 0};
  if (!chunks.empty()) chunks.back().used = static_cast<std::size_t>(w - chunks.back().data.get());
  chunks.push_back(std::move(c));
  w = chunks.back().data.get();
  wEnd = w + size;
}

// Writes the record of e (room for it is ensured) and fills out with the element.
void TokenList::State::write(const Element& e, TokenView& out) {
  const Posn& p = e.posn;
  auto dOffset = static_cast<std::uint64_t>(p.offset - lastEnd.offset);
  auto dLine = static_cast<std::uint64_t>(p.line - lastEnd.line);
  auto dColumn = static_cast<std::uint64_t>(p.column - lastEnd.column);
  std::uint8_t form;
  if (dLine != 0)
    form = formNewLine;
  else if (dColumn != dOffset)
    form = formSameLine;
  else
    form = dOffset < 4 ? static_cast<std::uint8_t>(dOffset) : std::uint8_t{formSameLineVarint};

  bool text = hasText(e.kind);
  std::size_t length = text ? e.length : reservedText[e.kind < 9 ? e.kind : 0].size();
  std::uint8_t flags = 0;
  if (text && static_cast<std::int64_t>(length) != e.chars) flags |= flagWideText;
  std::uint64_t byteGap = 0;
  if (owned && e.kind != kErr) {
    byteGap = e.byteAt - lastEndByte;
    if (byteGap != dOffset) flags |= flagByteGap;
  }

  std::uint8_t* r = w;
  *r++ = static_cast<std::uint8_t>(e.kind | (form << 4) | (flags ? 0x80 : 0));
  if (flags) *r++ = flags;
  switch (form) {
    case formSameLineVarint:
      r = putVarint(r, dOffset);
      break;
    case formSameLine:
      r = putVarint(r, dOffset);
      r = putVarint(r, dColumn);
      break;
    case formNewLine:
      r = putVarint(r, dOffset);
      r = putVarint(r, dLine);
      r = putVarint(r, static_cast<std::uint64_t>(p.column));
      break;
    default:
      break;
  }
  if (flags & flagByteGap) r = putVarint(r, byteGap);

  out.posn = p;
  out.kind = e.kind;
  if (text) {
    r = putVarint(r, length);
    if (owned) {
      out.text = std::string_view(reinterpret_cast<const char*>(e.text), length);
    } else {
      std::memcpy(r, e.text, length);
      out.text = std::string_view(reinterpret_cast<const char*>(r), length);
      r += length;
    }
  } else {
    out.text = reservedText[e.kind < 9 ? e.kind : 0];
  }
  w = r;
  ++count;
  lastEnd = Pn(p.offset + e.chars, p.line, p.column + e.chars);
  lastEndByte = e.byteAt + length;
}

bool TokenList::State::produce(TokenView& out) {
  ensureSpace(maxFixedRecord);
  Element e;
  std::size_t nextAt = 0;
  Posn nextPos;
  switch (scan(e, nextAt, nextPos)) {
    case Outcome::End:
      finished = true;
      return false;
    case Outcome::Error:
      write(e, out);
      finished = true;
      return true;
    case Outcome::Token:
      break;
  }
  if (!owned && hasText(e.kind)) ensureSpace(maxFixedRecord + e.length);
  write(e, out);
  at = nextAt;
  atPos = nextPos;
  return true;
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
  if (!state_) return false;
  State& s = *state_;
  if (index_ == s.count) {
    // The newest element: scan it and hand it out as scanned.
    if (s.finished || !s.produce(out)) return false;
    chunk_ = s.chunks.size() - 1;
    at_ = static_cast<std::size_t>(s.w - s.chunks.back().data.get());
    prevEnd_ = s.lastEnd;
    prevEndByte_ = s.lastEndByte;
    ++index_;
    return true;
  }

  // An element scanned before: decode its record.
  while (at_ >= s.usedOf(chunk_)) {
    ++chunk_;
    at_ = 0;
  }
  const std::uint8_t* data = s.chunks[chunk_].data.get();
  const std::uint8_t* r = data + at_;
  std::uint8_t head = *r++;
  std::uint8_t kind = head & 0x0F;
  std::uint8_t form = (head >> 4) & 0x07;
  std::uint8_t flags = (head & 0x80) ? *r++ : 0;
  Posn p = prevEnd_;
  std::uint64_t dOffset;
  switch (form) {
    case formSameLineVarint:
      dOffset = getVarint(r);
      p.offset += static_cast<std::int64_t>(dOffset);
      p.column += static_cast<std::int64_t>(dOffset);
      break;
    case formSameLine:
      dOffset = getVarint(r);
      p.offset += static_cast<std::int64_t>(dOffset);
      p.column += static_cast<std::int64_t>(getVarint(r));
      break;
    case formNewLine:
      dOffset = getVarint(r);
      p.offset += static_cast<std::int64_t>(dOffset);
      p.line += static_cast<std::int64_t>(getVarint(r));
      p.column = static_cast<std::int64_t>(getVarint(r));
      break;
    default:
      dOffset = form;
      p.offset += form;
      p.column += form;
      break;
  }
  std::uint64_t byteAt = prevEndByte_ + ((flags & flagByteGap) ? getVarint(r) : dOffset);
  out.posn = p;
  out.kind = kind;
  if (hasText(kind)) {
    auto length = static_cast<std::size_t>(getVarint(r));
    if (s.owned) {
      out.text = std::string_view(reinterpret_cast<const char*>(s.base + byteAt), length);
    } else {
      out.text = std::string_view(reinterpret_cast<const char*>(r), length);
      r += length;
    }
  } else {
    out.text = reservedText[kind < 9 ? kind : 0];
  }
  auto chars =
      static_cast<std::int64_t>((flags & flagWideText) ? countChars(out.text) : out.text.size());
  prevEnd_ = Pn(p.offset + chars, p.line, p.column + chars);
  prevEndByte_ = byteAt + out.text.size();
  at_ = static_cast<std::size_t>(r - data);
  ++index_;
  return true;
}

bool TokenList::Cursor::atEnd() {
  if (!state_) return true;
  State& s = *state_;
  if (index_ < s.count) return false;
  if (s.finished) return true;
  TokenView ignored;
  return !s.produce(ignored);
}

TokenList tokens(std::string text) {
  return TokenList(std::move(text));
}

TokenList tokens(std::unique_ptr<TextSource> source) {
  return TokenList(std::move(source));
}

}  // namespace Grammar
