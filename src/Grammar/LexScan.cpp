// The token list's full scan: the longest-match loop of the automaton over the text buffer,
// resumable after a failing read, and the refills that pull more text from a source.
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
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "Grammar/LexState.hpp"

namespace Grammar {

using namespace listing;
using namespace runs;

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
    auto fresh = std::make_unique_for_overwrite<std::uint8_t[]>(grown + zeroTail);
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
  std::memset(buffer.get() + held, 0, zeroTail);
  std::size_t room = capacity - 1 - held;
  std::size_t n = source->read(reinterpret_cast<char*>(buffer.get() + held), room);
  if (n == 0) exhausted = true;
  held += std::min(n, room);
  std::memset(buffer.get() + held, 0, zeroTail);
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
      // A token is complete only once the character after it is there (or the text ends).
      if (p + 1 == end) goto startAutomaton;
      kind = symbolKind[*p];
      ++p;
      ++off;
      ++col;
      goto emit;
    case startMinus:
      if (p + 1 == end) goto startAutomaton;
      if (p[1] == '>') {
        if (p + 2 == end) goto startAutomaton;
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
      p = commentRun<'\n'>(p + 2, end, off, line, col);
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
        p = lastP = commentRun<'\n'>(p, end, off, line, col);
        lastPos = Pn(off, line, col);
        break;
      case blockCommentState:
        p = commentRun<'-'>(p, end, off, line, col);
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
  e.chars = static_cast<std::size_t>(off - startPos.offset);
  e.byteAt = static_cast<std::uint64_t>(start - base);
  nextAt = static_cast<std::size_t>(p - base);
  nextPos = Pn(off, line, col);
  return Outcome::Token;
}

// Moves the point where the next scan begins over the white space and whole comments there,
// within the text held (skips write no record). False when there are none.
bool TokenList::State::skipComments() {
  Posn pos = atPos;
  const std::uint8_t* p = skipBlanksAndComments(base + at, base + held, pos);
  if (p == base + at) return false;
  at = static_cast<std::size_t>(p - base);
  atPos = pos;
  return true;
}

// Bytes for a chunk of records; a chunk of the largest size is aligned to it and marked for
// large pages.
static std::uint8_t* allocateChunk(std::size_t size) {
  void* p = nullptr;
#if defined(__linux__)
  if (size == largestChunkSize) {
    p = std::aligned_alloc(largestChunkSize, size);
    if (p) madvise(p, size, MADV_HUGEPAGE);
  }
#endif
  if (!p) p = std::malloc(size);
  if (!p) throw std::bad_alloc();
  return static_cast<std::uint8_t*>(p);
}

void TokenList::State::growRecords(std::size_t n) {
  std::size_t size =
      chunks.empty() ? firstChunkSize : std::min(largestChunkSize, chunks.back().capacity * 2);
  size = std::max(size, n + chunkTail);
  Chunk c{std::unique_ptr<std::uint8_t[], FreeChunk>(allocateChunk(size)), size};
  if (!chunks.empty()) {  // a cursor that reaches the marker goes on in the new chunk
    w[0] = longRecord;
    w[1] = endOfChunk;
  }
  chunks.push_back(std::move(c));
  lastChunk = chunks.size() - 1;
  w = chunks.back().data.get();
  wEnd = w + size - chunkTail;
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

}  // namespace Grammar
