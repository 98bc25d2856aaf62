// The on-demand token list: its construction, the cursors that walk it (handing out the newest
// element as it is scanned, and decoding the records of elements scanned before), and the block
// scan of the common tokens, which leaves everything else to the full scan (LexScan.cpp).
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "Grammar/LexState.hpp"

namespace Grammar {

using namespace listing;
using namespace runs;

// ---- The block scan ---------------------------------------------------------------------------
//
// The common tokens are found 64 bytes at a time: the block's bytes are classified into masks
// once, and the masks give every token's first and last byte without a per-byte loop, so one
// token costs a few bit operations and its record. A block opens where the newest element ends
// and covers only the common shapes: white space, ASCII identifiers and integers, the symbols
// and "->". It stops before the first byte it does not cover (any other byte, a comment, an
// identifier-tail byte that starts a token, a ">" after no "-"), and a token is taken from it
// only when the byte after the token comes before that point and lies within the block, which
// lies within the text held: nothing more is read, and everything else is the full scan's.
// Where a block stops at what may open a comment, the next one begins past the white space and
// the comments there that end within the text held.

// The kinds the block scan gives its tokens are those of the full scan.
static_assert([] {
  for (std::size_t b = 0; b < 256; ++b) {
    std::uint8_t c = startClass[b], k = startKind[b];
    bool same = c == startLetter   ? k == kIdent
                : c == startDigit  ? k == kInteger
                : c == startSymbol ? k == symbolKind[b]
                : c == startMinus  ? k == kindMinus
                : b == 0xC3        ? k == kIdent  // a Latin letter
                                   : k == kErr;
    if (!same) return false;
  }
  return true;
}());

constexpr std::size_t blockSize = 64;
// A block holds at most 62 tokens: its last byte ends none.
constexpr std::size_t maxBlockTokens = 62;
// Room for the records of one block: at most 62 tokens, each a long record at worst, whose
// texts (at most the block) are copied in blocks of shortText.
constexpr std::size_t blockRecordRoom = maxBlockTokens * (2 + 5 * 10 + shortText) + blockSize;

// The number of bits set in v, which is rarely more than one: the x86-64 baseline has no
// instruction for it, and the library call would cost more than this loop.
GRAMMAR_INLINE unsigned bitsSet(std::uint64_t v) {
  unsigned n = 0;
  for (; v; v &= v - 1)
    ++n;
  return n;
}

// Scans the blocks that start where the newest element ends, one after the other while they
// run on: writes the records of their tokens and keeps them ready for the cursors, which count
// each as scanned when they reach it. False when the blocks give no token.
bool TokenList::State::scanBlock() {
  if (commentAhead) {
    commentAhead = false;
    skipComments();
  }
#if defined(GRAMMAR_BLOCK_AVX2)
  static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
                           __builtin_cpu_supports("bmi2");
  if (avx2) return scanBlockAvx2();
#endif
  bool taken = false;
  alignas(32) std::uint8_t kinds[blockSize];
  while (blockGoesOn(taken) && takeClassified(classify64(base + at, kinds), kinds, taken)) {
  }
  return endBlocks(taken);
}

#if defined(GRAMMAR_BLOCK_AVX2)
// The same with the blocks classified 32 bytes at a time, and their masks kept in registers.
bool TokenList::State::scanBlockAvx2() {
  bool taken = false;
  alignas(32) std::uint8_t kinds[blockSize];
  while (blockGoesOn(taken) && takeClassified(classify64Avx2(base + at, kinds), kinds, taken)) {
  }
  return endBlocks(taken);
}
#endif

// The blocks of one scan are written down as one run of ready elements: the cursors find where
// it begins and ends as for a single block. A block after the first is taken only when the one
// before ran to its end or stopped at what may open a comment, and when its elements and
// records are sure to have room. Near the end of the text held, a block still fits in a
// source's buffer, whose zero bytes stop it at the end of the text; an owned text ends there.
GRAMMAR_INLINE bool TokenList::State::blockGoesOn(bool taken) const {
  return (held - at >= blockSize || buffer) &&
         (!taken || (readyCount <= readyRoom - maxBlockTokens &&
                     static_cast<std::size_t>(wEnd - w) >= blockRecordRoom));
}

// Takes the tokens of the block classified in b and kinds; whether the next block may give more.
GRAMMAR_INLINE bool TokenList::State::takeClassified(const Block& b, const std::uint8_t* kinds,
                                                     bool& taken) {
  // A Latin letter is two bytes, one character: its first byte counts as a letter, its
  // second as an identifier tail.
  std::uint64_t latinLead = b.lead & (b.second >> 1);
  std::uint64_t latinSecond = latinLead << 1;
  std::uint64_t letter = b.letter | latinLead;
  std::uint64_t tail = b.tail | latinLead | latinSecond;
  // Runs of identifier-tail bytes: an identifier when the run starts with a letter; with a
  // digit, an integer of its leading digits, then an identifier from a letter after them.
  std::uint64_t runStart = tail & ~(tail << 1);
  std::uint64_t runLast = tail & ~(tail >> 1);
  std::uint64_t digitStart = runStart & b.digit;
  std::uint64_t afterDigits = (b.digit + digitStart) & ~b.digit;  // carries through each prefix
  std::uint64_t identAfter = afterDigits & letter;
  std::uint64_t arrowEnd = b.greater & (b.minus << 1);
  std::uint64_t starts = (runStart & (letter | b.digit)) | identAfter | b.symbol | b.minus;
  std::uint64_t lasts =
      runLast | (identAfter >> 1) | b.symbol | (b.minus & ~(b.greater >> 1)) | arrowEnd;
  std::uint64_t stops = ~(b.blank | tail | b.symbol | b.minus | b.greater) |
                        (runStart & ~(letter | b.digit)) | (afterDigits & tail & ~letter) |
                        (b.minus & (b.minus >> 1)) | (b.greater & ~arrowEnd);
  // A token is taken when the byte after it precedes the first stop and is in the block.
  auto limit = static_cast<unsigned>(__builtin_ctzll(stops | (std::uint64_t{1} << 63)));
  lasts &= limit ? (std::uint64_t{1} << (limit - 1)) - 1 : 0;
  std::uint8_t stop = base[at + limit];
  commentAhead = stop == '-' || stop == '{';
  if (!lasts) {
    // Nothing but white space before a comment: pass them and go on from there.
    if (!commentAhead || !skipComments()) return false;
    commentAhead = false;
    return true;
  }
  if (!taken) {
    if (static_cast<std::size_t>(wEnd - w) < blockRecordRoom) growRecords(blockRecordRoom);
    ++generation;
    blockFirst = count;
    blockChunk = lastChunk;
    blockPrevEnd = prevEnd;
    blockPrevEndByte = prevEndByte;
    blockRecords = w;
    readyCount = 0;
    taken = true;
  }
  BlockMasks m{starts, lasts, b.moves, b.lf, latinSecond, kinds};
  if (owned)
    takeBlock<true>(m);
  else
    takeBlock<false>(m);
  // Before any other stop the next block would take nothing.
  return limit == blockSize - 1 || commentAhead;
}

// A cursor goes on after the run from where its last element ends, which is not where the
// next scan begins when the last block passed comments after it.
GRAMMAR_INLINE bool TokenList::State::endBlocks(bool taken) {
  if (!taken) return false;
  blockEnd = prevEnd;
  blockEndByte = prevEndByte;
  blockRecordsEnd = w;
  readyAt = 0;
  return true;
}

// Copies a token's text of length bytes (none for a reserved word) after its record and
// returns where the next record goes. Short texts are copied as one block of shortText bytes:
// the source buffer has room after its last byte, and so has every record.
GRAMMAR_INLINE std::uint8_t* copyText(std::uint8_t* to, const std::uint8_t* s, unsigned length) {
  std::memcpy(to, s, shortText);
  if (length > shortText) std::memcpy(to + shortText, s + shortText, length - shortText);
  return to + length;
}

// Where a token of as many characters as bytes ends: tokens hold neither line feeds nor tabs.
GRAMMAR_INLINE Posn endOf(const TokenView& v) {
  auto n = static_cast<std::int64_t>(v.text.size());
  return Pn(v.posn.offset + n, v.posn.line, v.posn.column + n);
}

// The index of the lowest bit set in v; 64 when there is none.
GRAMMAR_INLINE unsigned lowestBit(std::uint64_t v) {
  return v ? static_cast<unsigned>(__builtin_ctzll(v)) : 64;
}

// Writes down the tokens of a classified block. Everything the loop reads of the list is
// copied into locals first: the records are bytes, and a store to them could otherwise change
// any field as far as the compiler knows.
template <bool ownedText>
GRAMMAR_INLINE void TokenList::State::takeBlock(BlockMasks m) {
  const std::size_t blockAt = at;
  const std::uint8_t* const from = base + blockAt;
  // The common token is short: on the line of the previous one, no tab between them, ASCII and
  // fewer than 16 bytes after it. Line feeds, tabs and Latin letters are rare; the loop only
  // watches for the next of them (a token that ends before it has none in it, since Latin
  // letters are in tokens, and none before it, since the earlier ones have been passed), and
  // leaves the rest to takeSlow. What changes only there is kept in memory, in walk, so that
  // the loop has registers for what changes with every token.
  BlockWalk walk;
  walk.from = from;
  walk.blockAt = blockAt;
  walk.lf = m.lf;
  walk.moves = m.moves;
  walk.latins = m.latinSecond;
  // A block that begins past comments begins where no element ends: its first token takes
  // the long way, which writes it down relative to the element before.
  walk.nextRare = atPos.offset == prevEnd.offset ? lowestBit(m.moves | m.latinSecond) : 0;
  // Positions count characters. The position of byte i of the block, on the line reached, is
  // offsetBase + i and columnBase + i, both less the second bytes of Latin letters before it
  // (all of them in tokens); a line feed or tab resets columnBase.
  walk.offsetBase = atPos.offset;
  walk.line = atPos.line;
  walk.columnBase = atPos.column;
  Ready* e = ready() + readyCount;
  walk.first = e;
  walk.slowOne = nullptr;
  std::uint64_t starts = m.starts, lasts = m.lasts;
  unsigned prev = 0;  // the byte after the last token
  std::uint8_t* r = w;
  std::uint32_t main;
  std::memcpy(&main, "main", 4);
#if defined(__SSE2__) && defined(__x86_64__)
  // The position of a short token from vector registers, which the loop leaves free: offset
  // and line as one pair (they lie side by side), the column beside them.
  static_assert(offsetof(Posn, line) == offsetof(Posn, offset) + sizeof(std::int64_t));
  __m128i offsetLine = _mm_set_epi64x(walk.line, walk.offsetBase);
  __m128i column = _mm_cvtsi64_si128(walk.columnBase);
#endif
  do {
    auto start = static_cast<unsigned>(__builtin_ctzll(starts));
    auto last = static_cast<unsigned>(__builtin_ctzll(lasts));
    starts &= starts - 1;
    lasts &= lasts - 1;
    unsigned length = last + 1 - start;
    const std::uint8_t* s = from + start;
    std::uint32_t word;
    std::memcpy(&word, s, 4);
    unsigned kind = m.kinds[start];
    kind = ((length == 4) & (word == main)) ? 8 : kind;
    unsigned skip = start - prev;
    prev = last + 1;
    if ((last < walk.nextRare) & (skip < 16)) {
      unsigned text = kind > 8;  // identifiers and integers carry a text of their own
      const char* textAt;
#if defined(__SSE2__) && defined(__x86_64__)
      __m128i i = _mm_cvtsi32_si128(static_cast<int>(start));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(&e->view.posn.offset),
                       _mm_add_epi64(offsetLine, i));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(&e->view.posn.column), _mm_add_epi64(column, i));
#else
      e->view.posn = Pn(walk.offsetBase + start, walk.line, walk.columnBase + start);
#endif
      r[0] = static_cast<std::uint8_t>(kind | (skip << 4));
      r[1] = static_cast<std::uint8_t>(length);
      if constexpr (ownedText) {
        textAt = reinterpret_cast<const char*>(s);  // a reserved word as written is its text
        r += 1 + text;
      } else {
        textAt = select(text, reinterpret_cast<const char*>(r + 2), reservedChars[kind]);
        copyText(r + 2, s, text * length);
        r += 1 + text * (1 + length);
      }
      e->view.kind = static_cast<std::uint8_t>(kind);
      e->view.text = std::string_view(textAt, length);
    } else {
      r = takeSlow<ownedText>(walk, e, r, start, last, skip, kind);
#if defined(__SSE2__) && defined(__x86_64__)
      offsetLine = _mm_set_epi64x(walk.line, walk.offsetBase);
      column = _mm_cvtsi64_si128(walk.columnBase);
#endif
    }
    ++e;
  } while (lasts);
  w = r;
  at = blockAt + prev;
  atPos = e - 1 == walk.slowOne ? prevEnd : endOf(e[-1].view);
  prevEnd = atPos;
  prevEndByte = at;
  readyCount = static_cast<unsigned>(e - ready());
}

// A token of the block scan that is not short, about once a line and for Latin letters: passes
// the line feeds and tabs before it and the Latin letters in it, and writes a moved or long
// record. Returns where the next record goes. prevEnd is left where the token ends.
template <bool ownedText>
[[gnu::noinline]] std::uint8_t* TokenList::State::takeSlow(BlockWalk& k, Ready* e, std::uint8_t* r,
                                                           unsigned start, unsigned last,
                                                           unsigned skip, unsigned kind) {
  unsigned length = last + 1 - start;
  const std::uint8_t* s = k.from + start;
  std::uint64_t before = (std::uint64_t{1} << start) - 1;
  for (std::uint64_t mv = k.moves & before; mv; mv &= mv - 1) {
    auto t = static_cast<std::int64_t>(__builtin_ctzll(mv));
    if ((k.lf >> t) & 1) {
      ++k.line;
      k.columnBase = -t;  // the byte after it is column 1
    } else {
      k.columnBase = nextTabStop(k.columnBase + t) - (t + 1);
    }
  }
  k.moves &= ~before;
  Posn posn = Pn(k.offsetBase + start, k.line, k.columnBase + start);
  std::uint64_t upToLast = (std::uint64_t{2} << last) - 1;  // all ones when last is 63
  unsigned conts = bitsSet(k.latins & upToLast);
  k.latins &= ~upToLast;
  k.nextRare = lowestBit(k.moves | k.latins);
  k.offsetBase -= conts;
  k.columnBase -= conts;
  unsigned chars = length - conts;
  // The record is relative to where the previous token ends: before the block, a token taken
  // here (prevEnd) or a short one (as many characters as bytes).
  if (e != k.first) {
    if (e - 1 != k.slowOne) prevEnd = endOf(e[-1].view);
    prevEndByte = k.blockAt + start - skip;
  }
  unsigned text = kind > 8;
  const char* textAt;
  auto dOffset = static_cast<std::uint64_t>(posn.offset - prevEnd.offset);
  auto dLine = static_cast<std::uint64_t>(posn.line - prevEnd.line);
  // A moved record has as many bytes as characters before the token: true of blanks, and of
  // the comments before a block's first token only when they are ASCII.
  if (fitsMoved(dOffset, dLine, posn.column, length, conts) &&
      (!ownedText || k.blockAt + start - prevEndByte == dOffset)) {
    r = putMoved(r, kind, dOffset, dLine, posn.column, length, conts);
    if constexpr (ownedText) {
      textAt = reinterpret_cast<const char*>(s);
    } else {
      textAt = select(text, reinterpret_cast<const char*>(r), reservedChars[kind]);
      r = copyText(r, s, text * length);
    }
  } else {
    w = r;
    Element el{static_cast<std::uint8_t>(kind),
               posn,
               s,
               length,
               chars,
               static_cast<std::uint64_t>(k.blockAt + start)};
    TokenView view;
    write(el, view);
    --count;  // written ahead: counted when a cursor reaches it
    textAt = view.text.data();
    r = w;
  }
  k.slowOne = e;
  prevEnd = Pn(posn.offset + chars, posn.line, posn.column + chars);
  e->view.posn = posn;
  e->view.kind = static_cast<std::uint8_t>(kind);
  e->view.text = std::string_view(textAt, length);
  return r;
}

// ---- The list and its cursors ----------------------------------------------------------------

TokenList::TokenList(std::string text) : state_(std::make_unique_for_overwrite<State>()) {
  State& s = *state_;
  s.text = std::move(text);
  s.base = reinterpret_cast<const std::uint8_t*>(s.text.data());  // followed by its zero byte
  s.held = s.text.size();
  s.exhausted = true;
  s.owned = true;
}

TokenList::TokenList(std::unique_ptr<TextSource> source)
    : state_(std::make_unique_for_overwrite<State>()) {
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

std::string_view TokenList::ownedText() const noexcept {
  return state_ && state_->owned ? std::string_view(state_->text) : std::string_view();
}

std::size_t TokenList::memoryUse() const noexcept {
  if (!state_) return 0;
  std::size_t n = state_->capacity;
  for (const Chunk& c : state_->chunks)
    n += c.capacity;
  return n;
}

TokenList::Cursor TokenList::cursor() {
  return Cursor(state_.get());
}

// The cursor is at the newest block's next ready element, and takes it and those after it by
// counting.
void TokenList::Cursor::enterBlock() {
  const State* s = state();
  if (block_ == s->generation) return;
  chunk_ = s->blockChunk;
  record_ = s->blockRecords;
  prevEnd_ = s->blockPrevEnd;
  prevEndByte_ = s->blockPrevEndByte;
  block_ = s->generation;
  blockFirst_ = s->blockFirst;
}

void TokenList::Cursor::settle() {
  if (!block_) return;
  const State* s = state();
  std::size_t taken = index_ - blockFirst_;
  if (block_ == s->generation && taken == s->readyCount) {
    chunk_ = s->blockChunk;
    record_ = s->blockRecordsEnd;
    prevEnd_ = s->blockEnd;
    prevEndByte_ = s->blockEndByte;
  } else {  // inside the block, or the block is gone: at most one block of records is decoded
    index_ = blockFirst_;
    TokenView ignored;
    while (index_ - blockFirst_ < taken)
      replay(ignored);
  }
  block_ = 0;
}

// The slow half of next: an element scanned before, the newest element when no block holds it
// ready, or the first of a block's elements that the cursor takes.
bool TokenList::Cursor::nextScanned(TokenView& out) {
  // The walks after the first replay the records: that way is kept short.
  if (state_ && index_ != state_->count && !block_) return replay(out);
  return nextNewest(out);
}

bool TokenList::Cursor::nextNewest(TokenView& out) {
  State* s = state();
  if (!s) return false;
  // A cursor that has counted the whole newest block goes on without settling: whatever comes
  // next, the next block or an element of the full scan, sets where it goes on anew.
  bool atNewest = block_ == s->generation && index_ == s->count && s->readyAt == s->readyCount;
  if (block_ && !atNewest) settle();
  if (index_ != s->count) return replay(out);
  if (s->readyAt == s->readyCount) {
    if (s->finished) return false;
    if (s->suspended || !s->scanBlock()) {
      if (!s->produceSlowly(out)) return false;
      block_ = 0;
      chunk_ = s->lastChunk;
      record_ = s->w;
      prevEnd_ = s->prevEnd;
      prevEndByte_ = s->prevEndByte;
      ++index_;
      return true;
    }
  }
  enterBlock();
  return next(out);
}

TokenList::Cursor::Run TokenList::Cursor::takeNextBlock() {
  State* s = state();
  if (!s || index_ != s->count || s->readyAt != s->readyCount || s->finished || s->suspended)
    return {};
  if (block_ && block_ != s->generation) return {};
  if (!s->scanBlock()) return {};
  enterBlock();
  return takeRun();
}

std::size_t TokenList::Cursor::nextTexts(TokenText* out, std::size_t n) {
  State* s = state();
  if (!s || n == 0) return 0;
  settle();
  std::size_t k = 0;
  if (index_ != s->count) {
    // Elements scanned before: short records decoded in a run, the rest one by one.
    while (k < n && index_ != s->count) {
      const std::uint8_t* r = record_ ? record_ : s->chunks[0].data.get();
      std::uint8_t head = *r;
      if ((head & 0x0F) >= movedRecord) {
        TokenView view;
        replay(view);
        out[k++] = TokenText{view.text.data(), view.text.size(), view.kind};
        continue;
      }
      Short e = takeShort(r, head);
      out[k++] = TokenText{e.data, e.length, e.kind};
    }
    return k;
  }
  if (index_ != s->count || s->readyAt == s->readyCount) {
    TokenView view;
    if (!next(view)) return 0;
    out[k++] = TokenText{view.text.data(), view.text.size(), view.kind};
  }
  // The rest of the newest block, taken together and counted as next counts them.
  if (index_ != s->count || s->readyAt == s->readyCount || k == n) return k;
  enterBlock();
  auto take = static_cast<unsigned>(std::min<std::size_t>(s->readyCount - s->readyAt, n - k));
  const State::Ready* e = s->ready() + s->readyAt;
  for (unsigned i = 0; i < take; ++i)
    out[k + i] = TokenText{e[i].view.text.data(), e[i].view.text.size(), e[i].view.kind};
  s->readyAt += take;
  s->count += take;
  index_ += take;
  return k + take;
}

// Decodes the next record. A short record is decoded without a branch on the token's kind.
[[gnu::noinline]] bool TokenList::Cursor::replay(TokenView& out) {
  State* s = state();
  const std::uint8_t* r = record_;
  if (!r) r = s->chunks[0].data.get();
  std::uint8_t head = *r;
  if ((head & 0x0F) >= movedRecord) {
    if ((head & 0x0F) == longRecord && r[1] == endOfChunk) {
      r = s->chunks[++chunk_].data.get();
      head = *r;
    }
    if ((head & 0x0F) == longRecord) return replayLong(r, out);
    if ((head & 0x0F) == movedRecord) return replayMoved(r, out);
  }
  Short e = takeShort(r, head);
  out.posn = e.posn;
  out.kind = e.kind;
  out.text = std::string_view(e.data, e.length);
  return true;
}

GRAMMAR_INLINE TokenList::Cursor::Short TokenList::Cursor::takeShort(const std::uint8_t* r,
                                                                     std::uint8_t head) {
  const State* s = state();
  std::uint8_t kind = head & 0x0F;
  unsigned skip = head >> 4;
  unsigned text = carriesText[kind];
  unsigned length = reservedLength[kind] | (r[1] & (0u - text));  // r[1] is in the chunk
  std::int64_t off = prevEnd_.offset + skip, col = prevEnd_.column + skip;
  std::uint64_t byteAt = prevEndByte_ + skip;
  bool owned = s->owned;
  const void* own = owned ? static_cast<const void*>(s->base + byteAt) : r + 2;
  const void* chars = select(text, own, static_cast<const void*>(reservedChars[kind]));
  Short e{kind, static_cast<const char*>(chars), length, Pn(off, prevEnd_.line, col)};
  prevEnd_ = Pn(off + length, prevEnd_.line, col + length);
  prevEndByte_ = byteAt + length;
  record_ = r + 1 + text * (1 + (owned ? 0 : length));
  ++index_;
  return e;
}

bool TokenList::Cursor::replayLong(const std::uint8_t* r, TokenView& out) {
  r++;
  std::uint8_t kind = *r++;
  std::uint64_t dOffset = getVarint(r);
  std::uint64_t byteAt = prevEndByte_ + dOffset + getVarint(r);
  std::uint64_t dLine = getVarint(r);
  auto column = static_cast<std::int64_t>(getVarint(r));
  std::size_t length = 0, conts = 0;
  if (carriesText[kind]) {
    length = static_cast<std::size_t>(getVarint(r));
    conts = static_cast<std::size_t>(getVarint(r));
  }
  return place(r, kind, dOffset, dLine, column, byteAt, length, conts, out);
}

bool TokenList::Cursor::replayMoved(const std::uint8_t* r, TokenView& out) {
  auto kind = static_cast<std::uint8_t>(r[0] >> 4);
  std::uint64_t dOffset = r[1];
  std::size_t length = 0, conts = 0;
  if (carriesText[kind]) {
    length = r[4];
    conts = r[5];
  }
  return place(r + 4 + 2 * carriesText[kind], kind, dOffset, r[2], r[3], prevEndByte_ + dOffset,
               length, conts, out);
}

// Fills out with the element of a moved or long record whose fields are read, up to its text
// at r, and moves past it.
bool TokenList::Cursor::place(const std::uint8_t* r, std::uint8_t kind, std::uint64_t dOffset,
                              std::uint64_t dLine, std::int64_t column, std::uint64_t byteAt,
                              std::size_t length, std::size_t conts, TokenView& out) {
  State* s = state();
  Posn p = Pn(prevEnd_.offset + static_cast<std::int64_t>(dOffset),
              prevEnd_.line + static_cast<std::int64_t>(dLine), column);
  out.posn = p;
  out.kind = kind;
  std::size_t chars = length - conts;
  if (carriesText[kind]) {
    if (s->owned) {
      out.text = std::string_view(reinterpret_cast<const char*>(s->base + byteAt), length);
    } else {
      out.text = std::string_view(reinterpret_cast<const char*>(r), length);
      r += length;
    }
  } else {
    out.text = reservedText[kind < reservedText.size() ? kind : 0];
    length = chars = out.text.size();
  }
  auto n = static_cast<std::int64_t>(chars);
  prevEnd_ = Pn(p.offset + n, p.line, p.column + n);
  prevEndByte_ = byteAt + length;
  record_ = r;
  ++index_;
  return true;
}

bool TokenList::Cursor::atEnd() {
  State* s = state();
  if (!s) return true;
  if (index_ < s->count) return false;
  if (s->readyAt < s->readyCount) {  // scanned with its block: now counted, the cursor stays
    ++s->readyAt;
    ++s->count;
    return false;
  }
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
