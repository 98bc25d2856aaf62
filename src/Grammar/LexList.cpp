// The on-demand token list: its construction, the cursors that walk it (handing out the newest
// element as it is scanned, and decoding the records of elements scanned before), and the fast
// path for the common tokens, which leaves everything else to the full scan (LexScan.cpp).
#include <algorithm>
#include <cstring>

#include "Grammar/LexState.hpp"

namespace Grammar {

using namespace listing;
using namespace runs;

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
      // Like every token, a symbol is complete only once the character after it is known to
      // be there (or the text to end): at the end of the buffer the full scan asks for more.
      if (p + 1 == end) goto slow;
      e.kind = symbolKind[*p];
      ++p;
      break;
    case startMinus:
      if (p + 1 == end || p[1] == '-') goto slow;
      if (p[1] == '>') {
        if (p + 2 == end) goto slow;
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
