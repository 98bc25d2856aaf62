// The lexer: scanner tables, scanner input, reserved words and token actions, the longest-match
// scan, and the on-demand token list over owned texts and over text sources.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <stdexcept>

#include "Grammar/Abs.hpp"
#include "Grammar/Lex.hpp"
#include "Grammar/LexRuns.hpp"
#include "Grammar/LexTables.hpp"

namespace {

using namespace Grammar;

// ---- Helpers ------------------------------------------------------------------------------------

std::string showPosn(const Posn& p) {
  // The offset counts characters from 0, while line and column count from 1, so a token at the
  // start of a text shows as "0,1,1".
  return std::to_string(p.offset) + "," + std::to_string(p.line) + "," + std::to_string(p.column);
}

// "K<n> text", "V text", "I text" or "Err", then "@offset,line,column".
std::string describe(const Token& t) {
  // The kind is tested first, so tok() is asked for only on tokens that are not Err. The strings
  // built here are what the tests compare, so a change of format has to be made in the expected
  // listings too.
  std::string s;
  if (t.kind() == Token::Kind::Err) {
    s = "Err";
  } else {
    const Tok& k = t.tok();
    switch (k.kind()) {
      case Tok::Kind::TK:
        // The symbol number goes in beside the text, so a word that has the right spelling but the
        // wrong number fails the comparison: "main" must show as "K8 main".
        s = "K" + std::to_string(k.symbol().tsID) + " " + std::string(k.text());
        break;
      case Tok::Kind::TV:
        s = "V " + std::string(k.text());
        break;
      case Tok::Kind::TI:
        s = "I " + std::string(k.text());
        break;
      default:
        // A Tok of another kind still gets a printable form. It then shows up as a difference in a
        // listing, since no expected listing holds a "?" entry.
        s = "? " + std::string(k.text());
        break;
    }
  }
  return s + "@" + showPosn(t.posn());
}

using Listing = std::vector<std::string>;

// The list that the scan steps over a ScanInput give, built the straightforward way.
Listing referenceListing(std::string_view text) {
  // Each round scans from the current input with start code 0 and goes on from the input that the
  // result carries. An error ends the list just as the end of the text does, but leaves an Err
  // entry as its last element.
  Listing out;
  ScanInput in = startInput(text);
  for (;;) {
    ScanResult r = scanTokenUser(NoUserState{}, in, 0);
    switch (r.kind) {
      case ScanResult::Kind::ScanEnd:
        return out;
      case ScanResult::Kind::ScanError:
        // The position is where the scan stopped, not where the failing scan began. For "{x" the
        // brace is taken and the "x" is not, so the entry is "Err@1,1,2".
        out.push_back(describe(Err(r.input.position)));
        return out;
      case ScanResult::Kind::ScanSkip:
        // A skip has to consume at least one character, as otherwise the next round would start
        // from the same input and the loop would not get on.
        EXPECT_GT(r.length, 0);
        in = r.input;
        break;
      case ScanResult::Kind::ScanToken: {
        // The length in the result counts characters, so the length in bytes is taken from the
        // distance between the two views. This works because both point into the same text. For
        // "éé z" the first token has length 2 but spans 4 bytes.
        auto bytes = static_cast<std::size_t>(r.input.remaining.data() - in.remaining.data());
        out.push_back(describe(r.action(in.position, in.remaining.substr(0, bytes))));
        in = r.input;
        break;
      }
    }
  }
}

// The same automaton run over raw bytes, with the packed lookup: a character starts at every
// byte that is not a continuation byte. Defines the result for texts that are not UTF-8.
Listing byteLevelListing(std::string_view text) {
  // The outer loop finds one token or skipped stretch per round, and the inner loop runs the
  // automaton as far as it goes while remembering the last accepting state it saw.
  Listing out;
  auto step = [](Posn p, std::uint8_t b) {
    // Continuation bytes have the form 10xxxxxx. They leave the position alone, so "é" (C3 A9)
    // moves it by one column at C3 and by nothing at A9.
    if ((b & 0xC0) == 0x80) return p;
    // Tab and line feed are the two characters that need their own value here. For the rest
    // movePosn adds one column, so any plain character can stand in for them.
    return movePosn(p, b == '\t' ? U'\t' : b == '\n' ? U'\n' : U'x');
  };
  std::size_t at = 0;
  Posn pos = startPosn;
  for (;;) {
    int state = 0;
    std::size_t i = at;
    Posn p = pos;
    // lastI and lastPos mean something only once this holds an accepted code. State 0 does not
    // accept, so an accepted text has at least one byte and each round of the outer loop moves
    // forward.
    AcceptCode last = AcceptNone();
    std::size_t lastI = at;
    Posn lastPos = pos;
    for (;;) {
      // The accept code is looked at before the end of the text is tested and before a byte is
      // read. A token that reaches the very end, such as "007", would otherwise be lost.
      AcceptCode a = scanAccept[static_cast<std::size_t>(state)];
      if (a.kind != AcceptCode::Kind::AcceptNone) {
        last = a;
        lastI = i;
        lastPos = p;
      }
      if (i == text.size()) break;
      auto b = static_cast<std::uint8_t>(text[i]);
      int t = scanTransition(state, b);
      // The failing byte is not stepped over, so p stays just after the last byte taken. For C3 97
      // the first byte moves it to 1,1,2 and the second fails, which gives "Err@1,1,2".
      if (t < 0) break;
      p = step(p, b);
      ++i;
      state = t;
    }
    // Nothing was accepted. That means the end of the list if this round began at the end of the
    // text, and an error otherwise: "{-" runs out of bytes at offset 2, but the round began at 0,
    // so it gives "Err@2,1,3".
    if (last.kind == AcceptCode::Kind::AcceptNone) {
      if (at == text.size()) return out;
      out.push_back(describe(Err(p)));
      return out;
    }
    // Skipped text, which is white space or a comment, adds no entry but still moves the start of
    // the next round.
    if (last.kind == AcceptCode::Kind::AcceptAction) {
      TokenAction act = scanActions[static_cast<std::size_t>(last.action)];
      out.push_back(describe(act(pos, text.substr(at, lastI - at))));
    }
    // The next round starts after the accepted text, which may lie before the place where the
    // automaton stopped. In "ab" followed by C3 97 the run takes C3 as the possible start of a
    // letter, fails at 97 and goes back to byte 2. "V ab@0,1,1" is listed, and the next round
    // fails at 3,1,4.
    at = lastI;
    pos = lastPos;
  }
}

// A view must agree with the Token it builds.
std::string describeView(const TokenView& v) {
  Token t = v.token();
  // An error view carries no text of its own, although tokenText gives "#error" for the token
  // built from it. The texts are therefore compared only for the other kinds.
  if (v.kind == kErr) {
    EXPECT_EQ(t.kind(), Token::Kind::Err);
    EXPECT_TRUE(v.text.empty());
  } else {
    EXPECT_EQ(v.text, tokenText(t));
  }
  return describe(t);
}

// Each call takes a new cursor at the first element. Calling it twice on one list thus checks the
// replay, since a PieceSource only moves forward and cannot serve its text again. The last two
// checks make sure that the end is stable once it is reached.
Listing walk(TokenList& list) {
  Listing out;
  TokenList::Cursor c = list.cursor();
  TokenView v;
  while (c.next(v))
    out.push_back(describeView(v));
  EXPECT_TRUE(c.atEnd());
  EXPECT_FALSE(c.next(v));
  return out;
}

// Serves a text in pieces of at most `piece` bytes, cut at character boundaries unless `raw`;
// throws when asked for text at or after `poison`, and once when first asked at or after
// `failOnceAt`.
class PieceSource : public TextSource {
 public:
  // The record lives outside the source because the list takes ownership of the source. It has to
  // outlive the list, which may still read through the pointer. Calls that end in an exception are
  // counted in reads as well.
  struct Log {
    std::size_t delivered = 0;
    std::size_t reads = 0;
    std::size_t largestCapacity = 0;
  };

  PieceSource(std::string text, std::size_t piece, Log* log = nullptr, bool raw = false)
      : text_(std::move(text)), piece_(piece), log_(log), raw_(raw) {}
  // With npos in both fields neither failure can happen, as pos_ does not get that far. They are
  // public so that a test can set them before it hands the source to a list.
  std::size_t poison = std::string::npos;
  std::size_t failOnceAt = std::string::npos;

  std::size_t read(char* buffer, std::size_t capacity) override {
    // Four bytes are the longest UTF-8 character, so a whole character fits into any buffer passed
    // here. The step below that enlarges n to one character relies on this.
    EXPECT_GE(capacity, 4u);
    if (log_) {
      ++log_->reads;
      log_->largestCapacity = std::max(log_->largestCapacity, capacity);
    }
    // This failure repeats on each later call, while the one below clears its trigger first, so
    // that a repeated read goes on from the same pos_ with no text lost.
    if (pos_ >= poison) throw std::runtime_error("asked for text after the error");
    if (pos_ >= failOnceAt) {
      failOnceAt = std::string::npos;
      throw std::runtime_error("a passing failure");
    }
    std::size_t n = std::min({piece_, capacity, text_.size() - pos_});
    // The piece is cut at the poison offset, so the bytes before it can still be delivered and the
    // next call is the one that throws. The tests put the offset at the start of a character.
    if (poison != std::string::npos) n = std::min(n, poison - pos_);
    if (!raw_) {
      auto cont = [&](std::size_t k) {
        return k < text_.size() && (static_cast<std::uint8_t>(text_[k]) & 0xC0) == 0x80;
      };
      // The cut moves back while the byte after it is a continuation byte, so that a piece does
      // not end inside a character.
      while (n > 0 && cont(pos_ + n))
        --n;
      // With a piece size of 1 and "é" next, the step back leaves n at 0, which the caller would
      // take for the end of the text. So n grows to 1 and then over A9 to 2, and the whole
      // character is delivered although it exceeds the piece size.
      if (n == 0 && pos_ < text_.size()) {  // one character longer than a piece
        n = 1;
        while (cont(pos_ + n))
          ++n;
      }
    }
    // A return of 0 happens only when the text is used up, given a piece size of at least 1, and
    // it tells the list that no more text will come.
    std::memcpy(buffer, text_.data() + pos_, n);
    pos_ += n;
    if (log_) log_->delivered = pos_;
    return n;
  }

 private:
  std::string text_;
  std::size_t pos_ = 0;
  std::size_t piece_;
  Log* log_;
  bool raw_;
};

TokenList sourceList(std::string text, std::size_t piece, bool raw = false) {
  return TokenList(std::make_unique<PieceSource>(std::move(text), piece, nullptr, raw));
}

// ---- Block classification --------------------------------------------------------------------

#if defined(GRAMMAR_BLOCK_AVX2)
[[gnu::target("avx2,bmi,bmi2")]] runs::Block classifyWithAvx2(const std::uint8_t* p,
                                                              std::uint8_t* kinds) {
  return runs::classify64Avx2(p, kinds);
}
#endif

// A processor runs one of the two classifications of 64-byte blocks: both must give the same
// masks, and the same kinds at the bytes that may begin a token. Every byte value at every place
// of a block, among neighbours that make tokens, plus random blocks of the bytes that matter.
TEST(LexBlocks, BothClassificationsAgree) {
#if defined(GRAMMAR_BLOCK_AVX2)
  if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("bmi") ||
      !__builtin_cpu_supports("bmi2"))
    GTEST_SKIP() << "no AVX2 here";
  const std::string filler = "a1 -> (x_'+ 9)=\\\t\n\xC3\xA9-\xC3\x97>{-- ";
  std::vector<std::string> blocks;
  for (int b = 0; b < 256; ++b)
    for (std::size_t at = 0; at <= 64; ++at) {
      std::string block;
      while (block.size() < 65)
        block += filler;
      block.resize(65);
      block[at] = static_cast<char>(b);
      blocks.push_back(block);
    }
  std::mt19937 rng(7);
  const std::string bytes = "aZ09_' \t\n\r()+-=\\>{}\xC3\xA9\x97\xB7\x80\xBF\xC0\xFF";
  std::uniform_int_distribution<std::size_t> pick(0, bytes.size() - 1);
  for (int n = 0; n < 20000; ++n) {
    std::string block(65, ' ');
    for (char& c : block)
      c = bytes[pick(rng)];
    blocks.push_back(block);
  }
  for (const std::string& block : blocks) {
    auto p = reinterpret_cast<const std::uint8_t*>(block.data());
    alignas(32) std::uint8_t kinds[64], kindsAvx2[64];
    runs::Block x = runs::classify64(p, kinds), y = classifyWithAvx2(p, kindsAvx2);
    ASSERT_EQ(std::memcmp(&x, &y, sizeof x), 0) << testing::PrintToString(block);
    for (std::size_t i = 0; i < 64; ++i) {
      if (runs::startKind[p[i]] != kErr) {
        ASSERT_EQ(int{kinds[i]}, int{kindsAvx2[i]}) << i << " " << testing::PrintToString(block);
      }
    }
  }
#else
  GTEST_SKIP() << "one classification only";
#endif
}

// ---- Scanner tables ---------------------------------------------------------------------------

TEST(LexTables, PackedLookupAgreesWithTheHotTableEverywhere) {
  // There are 30 states of 256 entries each, one row after the other. State 4 with byte 0x41 is
  // entry 4 * 256 + 65 = 1089.
  for (int s = 0; s < 30; ++s)
    for (int b = 0; b < 256; ++b)
      ASSERT_EQ(scanTransition(s, static_cast<std::uint8_t>(b)),
                tables::transitions[static_cast<std::size_t>(s * 256 + b)])
          << "state " << s << " byte " << b;
}

TEST(LexTables, WorkedValuesOfThePackedForm) {
  // These values can be followed by hand. State 0 has base -8, so byte 0x7B (123) falls on entry
  // 115, whose check is 0x7B and whose next is 3, the target in the first case below. State 25 has
  // base 1727, so byte 0xFF falls on entry 1982, whose check is -1 and does not match; the
  // expected target 5 has to come from the default. State 4 with byte 0x41 gives -76 + 65 = -11, a
  // negative index that must not be read.
  EXPECT_EQ(indexInt32(scanBase, 0), -8);
  EXPECT_EQ(indexInt32(scanBase, 25), 1727);
  EXPECT_EQ(indexInt32(scanBase, 4), -76);
  EXPECT_EQ(indexInt16(scanCheck, 115), 0x7B);
  EXPECT_EQ(indexInt16(scanNext, 115), 3);
  EXPECT_EQ(indexInt16(scanCheck, 707), 10);
  EXPECT_EQ(indexInt16(scanNext, 707), -1);
  EXPECT_EQ(indexInt16(scanCheck, 1982), -1);
  EXPECT_EQ(indexInt16(scanNext, 1982), 0);
  // State 14 defaults to itself, so a line comment runs on over any byte without an entry of its
  // own. The line feed has one: entry 707 has check 10 and next -1, which ends the comment.
  EXPECT_EQ(indexInt16(scanDefault, 14), 14);
  struct Case {
    int state, byte, target;
  };
  const Case cases[] = {{0, 0x7B, 3},   {0, 0x00, -1},  {4, 0x41, 5},   {14, 0x0A, -1},
                        {25, 0xFF, 5},  {21, 0x00, 14}, {27, 0xFF, 13}, {0, 0xC3, 10},
                        {10, 0x97, -1}, {8, 0x3E, 9},   {24, 0x7D, 6}};
  for (const Case& c : cases)
    EXPECT_EQ(scanTransition(c.state, static_cast<std::uint8_t>(c.byte)), c.target)
        << c.state << " " << c.byte;
  // States 6 and 9 are the ends of a block comment and of a complete symbol. Nothing can lengthen
  // either, so each byte has to fail there.
  for (int b = 0; b < 256; ++b) {
    EXPECT_EQ(scanTransition(6, static_cast<std::uint8_t>(b)), -1);
    EXPECT_EQ(scanTransition(9, static_cast<std::uint8_t>(b)), -1);
  }
}

TEST(LexTables, AcceptCodes) {
  int none = 0;
  for (int s = 0; s < 30; ++s)
    none += quickIndex(scanAccept, s) == AcceptNone();
  // 23 states that accept nothing, the three skipping states and the four states with an action
  // below make up all 30, so an additional accepting state would be noticed here.
  EXPECT_EQ(none, 23);
  for (int s : {6, 7, 14})
    EXPECT_EQ(scanAccept[static_cast<std::size_t>(s)], AcceptSkip());
  // State 8 is reached by a lone "-", state 9 by the other symbols, state 11 by identifiers and
  // state 12 by digits. The numbers are indices into scanActions.
  EXPECT_EQ(scanAccept[8], AcceptAction(3));
  EXPECT_EQ(scanAccept[9], AcceptAction(2));
  EXPECT_EQ(scanAccept[11], AcceptAction(1));
  EXPECT_EQ(scanAccept[12], AcceptAction(0));
}

// Every character from every state where a character can begin, against the token syntax:
// where it leads, and at which byte it fails.
TEST(LexTables, EveryCharacterFromEveryCharacterState) {
  // These are tab, line feed, vertical tab, form feed, carriage return and space. The no-break
  // space U+00A0 is not among them and is an error outside comments.
  auto isBlank = [](char32_t c) { return (c >= 9 && c <= 13) || c == 32; };
  auto isLetter = [](char32_t c) {
    // The letters are those of ASCII and Latin-1. U+00D7 and U+00F7 lie inside the Latin-1 range
    // but are signs, not letters, so they are left out.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
           (c >= 0xC0 && c <= 0xFF && c != 0xD7 && c != 0xF7);
  };
  auto isDigit = [](char32_t c) { return c >= '0' && c <= '9'; };
  auto isSymbol = [](char32_t c) {
    return c == '(' || c == ')' || c == '+' || c == '=' || c == '\\';
  };
  // Gives the state after the whole character, or -1 if the automaton must fail somewhere inside
  // it. It is written from the token syntax alone and does not look at the tables.
  auto expected = [&](int state, char32_t c) -> int {
    switch (state) {
      case 0:
        if (isBlank(c)) return 7;
        // "-" has a state of its own, apart from the other symbols, because "->" and "--" both
        // begin with it.
        if (c == '-') return 8;
        if (isSymbol(c)) return 9;
        if (isLetter(c)) return 11;
        if (isDigit(c)) return 12;
        if (c == '{') return 3;
        return -1;
      case 3:
        return c == '-' ? 5 : -1;
      case 5:
        // State 5 is inside a block comment and state 24 is inside one just after a "-". A further
        // "-" stays in 24, so a run of dashes before "}" still closes the comment. In "{-}" the
        // dash belongs to the opening, the state is 5 and the brace does not close anything.
        return c == '-' ? 24 : 5;
      case 24:
        return c == '}' ? 6 : c == '-' ? 24 : 5;
      case 7:
        return isBlank(c) ? 7 : -1;
      case 8:
        return c == '>' ? 9 : c == '-' ? 14 : -1;
      case 11:
        return isLetter(c) || isDigit(c) || c == '_' || c == '\'' ? 11 : -1;
      case 12:
        return isDigit(c) ? 12 : -1;
      case 14:
        // The line feed is not part of the comment. It is left for the next scan, which takes it
        // as white space. Carriage return, vertical tab and form feed do not end the comment.
        return c == '\n' ? -1 : 14;
      default:  // 6, 9
        return -1;
    }
  };
  // Only states between two characters are listed. Others, such as 10 after the byte C3, lie
  // inside a character of several bytes and are passed through by the loop over k. The range takes
  // in the surrogates, which utf8Encode turns into three bytes like their neighbours.
  for (int state : {0, 3, 5, 6, 7, 8, 9, 11, 12, 14, 24}) {
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
      Utf8Bytes bytes = utf8Encode(c);
      int s = state;
      int failedAt = -1;
      for (int k = 0; k < bytes.size; ++k) {
        s = scanTransition(s, bytes.bytes[static_cast<std::size_t>(k)]);
        if (s < 0) {
          failedAt = k;
          break;
        }
      }
      int want = expected(state, c);
      // A failure inside the character counts as -1, whatever state came before it, so that it can
      // be compared with the expected value.
      if (want != (failedAt < 0 ? s : -1)) {
        FAIL() << "state " << state << " character " << std::uint32_t(c);
      }
      // U+00D7 and U+00F7 are encoded as C3 97 and C3 B7 and share their first byte with letters
      // such as "é" (C3 A9). Where a letter may stand, in states 0 and 11, they can therefore fail
      // only at the second byte. All other failures must come at the first byte. The difference
      // matters because the first byte moves the position that an error reports.
      bool secondByte = (c == 0xD7 || c == 0xF7) && (state == 0 || state == 11);
      if (failedAt >= 0 && failedAt != (secondByte ? 1 : 0)) {
        FAIL() << "state " << state << " character " << std::uint32_t(c) << " fails at byte "
               << failedAt;
      }
    }
  }
}

// ---- Scanner input ----------------------------------------------------------------------------

TEST(LexInput, Utf8EncodeAtEveryBoundary) {
  struct Case {
    char32_t c;
    std::vector<int> bytes;
  };
  // The length changes after 0x7F, 0x7FF and 0xFFFF, so both sides of each limit are listed. The
  // surrogates 0xD800 and 0xDFFF are encoded in three bytes without an error.
  const Case cases[] = {{0x0, {0x00}},
                        {0x7F, {0x7F}},
                        {0x80, {0xC2, 0x80}},
                        {0x7FF, {0xDF, 0xBF}},
                        {0x800, {0xE0, 0xA0, 0x80}},
                        {0xD800, {0xED, 0xA0, 0x80}},
                        {0xDFFF, {0xED, 0xBF, 0xBF}},
                        {0xFFFF, {0xEF, 0xBF, 0xBF}},
                        {0x10000, {0xF0, 0x90, 0x80, 0x80}},
                        {0x1F600, {0xF0, 0x9F, 0x98, 0x80}},
                        {0x10FFFF, {0xF4, 0x8F, 0xBF, 0xBF}}};
  for (const Case& c : cases) {
    Utf8Bytes got = utf8Encode(c.c);
    // Only the first size entries of the array belong to the character, so the rest is kept out of
    // the comparison.
    std::vector<int> bytes(got.bytes.begin(), got.bytes.begin() + got.size);
    EXPECT_EQ(bytes, c.bytes) << std::uint32_t(c.c);
  }
}

TEST(LexInput, NextByteHandsOutEveryByteOfACharacterInTurn) {
  EXPECT_FALSE(nextByte(startInput("")).has_value());
  // Before the first character the previous character reads as a line feed, as if a line had just
  // ended.
  EXPECT_EQ(inputPrevChar(startInput("abc")), U'\n');

  auto one = nextByte(startInput("é"));
  ASSERT_TRUE(one);
  // The first byte already moves the position, sets the previous character and takes the whole
  // character off the remaining text. The byte A9 waits in pending.
  EXPECT_EQ(one->byte, 0xC3);
  EXPECT_EQ(showPosn(one->next.position), "1,1,2");
  EXPECT_EQ(inputPrevChar(one->next), U'é');
  EXPECT_EQ(one->next.pendingCount, 1);
  EXPECT_EQ(one->next.pending[0], 0xA9);
  EXPECT_TRUE(one->next.remaining.empty());
  auto two = nextByte(one->next);
  // A pending byte is handed out before the remaining text is looked at. Here that text is empty,
  // and the step still succeeds.
  ASSERT_TRUE(two);
  EXPECT_EQ(two->byte, 0xA9);
  EXPECT_EQ(showPosn(two->next.position), "1,1,2");
  EXPECT_EQ(two->next.pendingCount, 0);
  EXPECT_FALSE(nextByte(two->next).has_value());
  // The argument is a value: it is unchanged and can be stepped again.
  EXPECT_EQ(nextByte(one->next)->byte, 0xA9);

  auto a = nextByte(startInput("ab"));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->byte, 'a');
  EXPECT_EQ(showPosn(a->next.position), "1,1,2");
  EXPECT_EQ(inputPrevChar(a->next), U'a');
  auto b = nextByte(a->next);
  EXPECT_EQ(b->byte, 'b');
  EXPECT_EQ(showPosn(b->next.position), "2,1,3");
  EXPECT_EQ(inputPrevChar(b->next), U'b');

  // A four-byte character moves the position by one character at its first byte.
  ScanInput in = startInput("\xF0\x9F\x98\x80z");
  std::vector<std::string> positions;
  while (auto s = nextByte(in)) {
    positions.push_back(showPosn(s->next.position));
    in = s->next;
  }
  EXPECT_EQ(positions, (std::vector<std::string>{"1,1,2", "1,1,2", "1,1,2", "1,1,2", "2,1,3"}));
}

TEST(LexInput, MovePosnTabsLinesAndOtherCharacters) {
  struct Case {
    Posn from;
    char32_t c;
    std::string to;
  };
  // A tab goes to the next column of the form 8k + 1, so columns 1 to 8 lead to 9 and columns 9 to
  // 16 lead to 17. A line feed goes to column 1 of the next line. Each of the other characters,
  // carriage return and vertical tab included, adds one column. The offset grows by one in all
  // cases.
  const Case cases[] = {{Pn(0, 1, 1), U'\t', "1,1,9"},        {Pn(0, 1, 8), U'\t', "1,1,9"},
                        {Pn(0, 1, 9), U'\t', "1,1,17"},       {Pn(0, 1, 16), U'\t', "1,1,17"},
                        {Pn(5, 2, 7), U'\n', "6,3,1"},        {Pn(0, 1, 1), U'\r', "1,1,2"},
                        {Pn(3, 4, 5), U'\v', "4,4,6"},        {Pn(0, 1, 1), U'é', "1,1,2"},
                        {Pn(0, 1, 1), U'\U0001F600', "1,1,2"}};
  for (const Case& c : cases)
    EXPECT_EQ(showPosn(movePosn(c.from, c.c)), c.to);
  // A carriage return with a line feed counts as two characters but one new line: 0,1,1 becomes
  // 1,1,2 and then 2,2,1.
  EXPECT_EQ(showPosn(movePosn(movePosn(startPosn, U'\r'), U'\n')), "2,2,1");
  EXPECT_EQ(tabSize, 8);
}

// ---- Reserved words and token actions -----------------------------------------------------------

TEST(LexReserved, TheEightWordsAndTheirNumbers) {
  // The words stand in ascending byte order, and the number of a word is its place in this order,
  // counted from 1.
  const char* words[] = {"(", ")", "+", "-", "->", "=", "\\", "main"};
  for (int n = 1; n <= 8; ++n) {
    // The first argument makes the Tok when the text is not a reserved word. TV passed with a
    // reserved word must have no effect.
    Tok t = eitherResIdent(TV, words[n - 1]);
    ASSERT_EQ(t.kind(), Tok::Kind::TK) << words[n - 1];
    EXPECT_EQ(t.symbol().tsID, n);
    EXPECT_EQ(t.text(), words[n - 1]);
    // The stored value is shared, not made per lookup.
    EXPECT_EQ(&eitherResIdent(TV, words[n - 1]).symbol(), &t.symbol());
  }
  // These are near misses: a longer and a shorter word, another case, the empty text, a symbol
  // with a tail and a letter outside ASCII. Each one runs off the tree and keeps its text
  // unchanged.
  for (const char* text : {"mainx", "Main", "mai", "", "->x", "é"}) {
    Tok t = eitherResIdent(TV, text);
    EXPECT_EQ(t.kind(), Tok::Kind::TV) << text;
    EXPECT_EQ(t.text(), text);
  }
  // What is made on a miss follows the function passed in, so TI gives an integer here.
  EXPECT_EQ(eitherResIdent(TI, "007").kind(), Tok::Kind::TI);
}

TEST(LexReserved, TreeShape) {
  // root "->"; "+" over ")" (over "(") and "-"; "\" over "=" and "main".
  const BTree& t = resWords();
  ASSERT_FALSE(t.empty());
  // Read from left to right the tree gives the numbers 1 to 8 in order: 5 is at the root, 3 over 2
  // and 4 on the left with 1 below 2, and 7 over 6 and 8 on the right. A search thus compares at
  // most four keys.
  EXPECT_EQ(t.node().key, "->");
  const BTree::Node& plus = t.node().left.node();
  EXPECT_EQ(plus.key, "+");
  EXPECT_EQ(plus.left.node().key, ")");
  EXPECT_EQ(plus.left.node().left.node().key, "(");
  EXPECT_TRUE(plus.left.node().right.empty());
  EXPECT_TRUE(plus.left.node().left.node().left.empty());
  EXPECT_EQ(plus.right.node().key, "-");
  const BTree::Node& back = t.node().right.node();
  EXPECT_EQ(back.key, "\\");
  EXPECT_EQ(back.left.node().key, "=");
  EXPECT_EQ(back.right.node().key, "main");
  EXPECT_EQ(back.right.node().tok.symbol().tsID, 8);
  EXPECT_TRUE(N().empty());
}

TEST(LexReserved, TokenActions) {
  // The digits are kept as text, so leading zeros survive.
  EXPECT_EQ(describe(integerAction(Pn(3, 1, 4), "007")), "I 007@3,1,4");
  // Identifiers and symbols go through the reserved words: "main" becomes number 8, while "mainx"
  // stays an identifier.
  EXPECT_EQ(describe(identAction(startPosn, "main")), "K8 main@0,1,1");
  EXPECT_EQ(describe(identAction(startPosn, "mainx")), "V mainx@0,1,1");
  EXPECT_EQ(describe(symbolAction(startPosn, "->")), "K5 ->@0,1,1");
  EXPECT_EQ(describe(tok(TI, Pn(1, 2, 3), "12")), "I 12@1,2,3");
  // The order must match the action numbers in scanAccept, where state 12 (digits) has 0, state 11
  // (identifiers) has 1, and states 9 and 8 (symbols) have 2 and 3. The last two share one
  // function.
  EXPECT_EQ(scanActions[0], &integerAction);
  EXPECT_EQ(scanActions[1], &identAction);
  EXPECT_EQ(scanActions[2], &symbolAction);
  EXPECT_EQ(scanActions[3], &symbolAction);
  EXPECT_EQ(scanActions[4], nullptr);
}

// ---- The scan over a ScanInput ------------------------------------------------------------------

TEST(LexScan, OneScanAtATime) {
  ScanResult end = scanToken(startInput(""), 0);
  EXPECT_EQ(end.kind, ScanResult::Kind::ScanEnd);

  ScanResult skip = scanToken(startInput(" \t x"), 0);
  EXPECT_EQ(skip.kind, ScanResult::Kind::ScanSkip);
  // The space leads to column 2, the tab to 9 and the second space to 10, which gives 3,1,10 after
  // three characters.
  EXPECT_EQ(skip.length, 3);
  EXPECT_EQ(showPosn(skip.input.position), "3,1,10");

  ScanResult word = scanToken(startInput("éé+"), 0);
  EXPECT_EQ(word.kind, ScanResult::Kind::ScanToken);
  EXPECT_EQ(word.length, 2);  // characters, not bytes
  EXPECT_EQ(word.action, &identAction);
  EXPECT_EQ(word.input.remaining, "+");

  ScanResult error = scanToken(startInput("\xC3\x97"), 0);  // U+00D7
  // The byte C3 is taken as the start of a letter and 97 then fails, so the position has already
  // moved by one character.
  EXPECT_EQ(error.kind, ScanResult::Kind::ScanError);
  EXPECT_EQ(showPosn(error.input.position), "1,1,2");

  // The longest accepted text wins, and the scan resumes just after it.
  auto [last, stop] = scanLongest(NoUserState{}, startInput("-x"), 0, startInput("-x"), 0, {});
  // The "-" reaches state 8, which accepts with action 3 after one character. The "x" fails there,
  // so the accepted input and the input where the scan stopped are the same.
  EXPECT_EQ(last.kind, LastAccept::Kind::LastAction);
  EXPECT_EQ(last.action, 3);
  EXPECT_EQ(last.length, 1);
  EXPECT_EQ(last.input.remaining, "x");
  EXPECT_EQ(stop.remaining, "x");
}

// ---- Token lists: one table for every implementation -------------------------------------------

struct ListCase {
  // A list built from this text must give exactly these tokens, written in the form of describe. A
  // lexical error counts as the last one.
  std::string text;
  Listing tokens;
};

// The reference scan, lists over owned text and lists over sources are all held against this one
// table, so a new case is tested in all three ways at once.
const std::vector<ListCase>& listCases() {
  // Positions can be worked out by hand. In "12345678\tx" the digits fill columns 1 to 8, the tab
  // stands in column 9 and leads to 17, and "x" is character 9, hence "V x@9,1,17". A text with a
  // zero byte is given its length, since the literal would end there. "ab\xC3\x97" is kept apart
  // from "c" because a hex escape takes in all hex digits that follow it, and "c" is one.
  static const std::vector<ListCase> cases = {
      // Nothing but white space and comments.
      {"", {}},
      {"   ", {}},
      {"-- a comment without a line feed", {}},
      {"{- a\n block\n comment -}", {}},
      {"-->", {}},
      {"{--}", {}},
      {"-->x", {}},
      // Tokens and their positions.
      {"main = \\x -> x 1",
       {"K8 main@0,1,1", "K6 =@5,1,6", "K7 \\@7,1,8", "V x@8,1,9", "K5 ->@10,1,11", "V x@13,1,14",
        "I 1@15,1,16"}},
      {"1x", {"I 1@0,1,1", "V x@1,1,2"}},
      {"main=(f)x",
       {"K8 main@0,1,1", "K6 =@4,1,5", "K1 (@5,1,6", "V f@6,1,7", "K2 )@7,1,8", "V x@8,1,9"}},
      {"a -> -b", {"V a@0,1,1", "K5 ->@2,1,3", "K4 -@5,1,6", "V b@6,1,7"}},
      {"+ +", {"K3 +@0,1,1", "K3 +@2,1,3"}},
      {"x'_9 _x", {"V x'_9@0,1,1", "Err@5,1,6"}},
      {"'x", {"Err@0,1,1"}},
      // Longest match.
      {"007", {"I 007@0,1,1"}},
      {"é1", {"V é1@0,1,1"}},
      {"a--b", {"V a@0,1,1"}},
      {"{-}-}x", {"V x@5,1,6"}},
      {"a{--}b", {"V a@0,1,1", "V b@5,1,6"}},
      {"- >", {"K4 -@0,1,1", "Err@2,1,3"}},
      {"-}", {"K4 -@0,1,1", "Err@1,1,2"}},
      // Reserved words and identifiers.
      {"main mainx Main mai",
       {"K8 main@0,1,1", "V mainx@5,1,6", "V Main@11,1,12", "V mai@16,1,17"}},
      {"À ÿ Ö", {"V À@0,1,1", "V ÿ@2,1,3", "V Ö@4,1,5"}},
      // Lengths and positions count characters.
      {"éé z", {"V éé@0,1,1", "V z@3,1,4"}},
      {"-->x\ny", {"V y@5,2,1"}},
      {"x\tmain", {"V x@0,1,1", "K8 main@2,1,9"}},
      {"1234567\tx", {"I 1234567@0,1,1", "V x@8,1,9"}},
      {"12345678\tx", {"I 12345678@0,1,1", "V x@9,1,17"}},
      {"\t\tx", {"V x@2,1,17"}},
      {"x\r\ny", {"V x@0,1,1", "V y@3,2,1"}},
      {"\rx", {"V x@1,1,2"}},
      {"\v\fx", {"V x@2,1,3"}},
      {"a -- c\nb", {"V a@0,1,1", "V b@7,2,1"}},
      {"a -- c\r\v\fb", {"V a@0,1,1"}},
      {"{- \n -} x", {"V x@8,2,5"}},
      {"-- é\nx", {"V x@5,2,1"}},
      {"--\u00A0\nx", {"V x@4,2,1"}},
      {"{-\U0001F600-}x", {"V x@5,1,6"}},
      {"{-\xED\xA0\x80-}x", {"V x@5,1,6"}},  // a surrogate's three bytes
      {"{-\t-}\tx", {"V x@6,1,17"}},
      // Lexical errors end the list.
      {"\xC3\x97", {"Err@1,1,2"}},
      {"ab\xC3\x97"
       "c",
       {"V ab@0,1,1", "Err@3,1,4"}},
      {"x\xC3\xB7", {"V x@0,1,1", "Err@2,1,3"}},
      {"Ö\xC3\x97", {"V Ö@0,1,1", "Err@2,1,3"}},
      {"\u0100", {"Err@0,1,1"}},
      {"\u00A0", {"Err@0,1,1"}},
      {std::string("x\0y", 3), {"V x@0,1,1", "Err@1,1,2"}},
      {"{-", {"Err@2,1,3"}},
      {"{-}", {"Err@3,1,4"}},
      {"x{", {"V x@0,1,1", "Err@2,1,3"}},
      {"{", {"Err@1,1,2"}},
      {"{x", {"Err@1,1,2"}},
      {"x}", {"V x@0,1,1", "Err@1,1,2"}},
      {"1 ! 2", {"I 1@0,1,1", "Err@2,1,3"}},
      {"x {- abc", {"V x@0,1,1", "Err@8,1,9"}},
      {"a\n\t{- \n", {"V a@0,1,1", "Err@7,3,1"}},
      {"y ! main ( \xFF", {"V y@0,1,1", "Err@2,1,3"}},
  };
  return cases;
}

TEST(LexList, ReferenceScanGivesTheListedTokens) {
  for (const ListCase& c : listCases())
    EXPECT_EQ(referenceListing(c.text), c.tokens) << c.text;
}

TEST(LexList, OwnedTextGivesTheListedTokens) {
  for (const ListCase& c : listCases()) {
    TokenList list(c.text);
    EXPECT_EQ(walk(list), c.tokens) << c.text;
    EXPECT_EQ(walk(list), c.tokens) << c.text << " (replayed)";
    // The second walk must not scan anything again, so the count stays at the number of listed
    // elements, an error included.
    EXPECT_EQ(list.scanned(), c.tokens.size());
  }
}

TEST(LexList, SourcesGiveTheListedTokensInPiecesOfEverySize) {
  for (const ListCase& c : listCases()) {
    // The largest size exceeds the text by one, so the last round delivers all of it in one read.
    // The smallest sends each character on its own.
    for (std::size_t piece = 1; piece <= c.text.size() + 1; ++piece) {
      TokenList list = sourceList(c.text, piece);
      EXPECT_EQ(walk(list), c.tokens) << c.text << " in pieces of " << piece;
      EXPECT_EQ(walk(list), c.tokens) << c.text << " replayed";
    }
  }
}

// Each element is written down relative to the one before it, in the smallest form that holds
// its gaps: the gap in characters, lines and bytes, its column, its length and how many of its
// bytes continue a character. Texts with each of them just inside and just past a limit of a
// form (16 and 256), padded so that the scan of 64-byte blocks meets them too, must replay as
// they were scanned, from an owned text and from a source.
TEST(LexList, RecordsAtTheLimitsOfTheirForms) {
  std::string pad(70, 'p');  // an identifier: the tokens after it are found in blocks
  std::vector<std::string> texts;
  for (std::size_t n : {15, 16, 17, 255, 256, 257, 300})
    texts.push_back(pad + " x" + std::string(n, ' ') + "y z");  // characters between tokens
  for (std::size_t n : {1, 2, 254, 255, 256, 257})
    texts.push_back(pad + " x" + std::string(n, '\n') + "y z");  // lines between tokens
  for (std::size_t n : {3, 4, 5, 6})  // 253 to 256 characters between tokens, at a low column
    texts.push_back(pad + " x" + std::string(250, '\n') + std::string(n, ' ') + "y z");
  for (std::size_t n : {253, 254, 255, 256})
    texts.push_back(pad + " x\n" + std::string(n, ' ') + "y z");  // the token's column
  for (std::size_t n : {5, 6, 7, 8})  // tabs to a column of 254 to 257 after a few characters
    texts.push_back(pad + " x\n" + std::string(31, '\t') + std::string(n, ' ') + "( z");
  for (std::size_t n : {255, 256})
    texts.push_back(pad + " x\n  " + std::string(n, 'a') + " z");  // the token's length
  std::string latin;
  for (std::size_t n = 0; n < 130; ++n)
    latin += "\u00E9";
  for (std::size_t cut : {250, 254, 256, 258})
    texts.push_back(pad + " x " + latin.substr(0, cut) + " z\n " + latin.substr(0, cut) + " z");
  texts.push_back(pad + " x {- \u00E9 -} y\n {- \u00E9\u00E9 -}z");  // more bytes than characters
  texts.push_back(pad + " x -- \u00E9\n y");
  for (int k = 0; k <= 8; ++k)  // a tab at every column, modulo 8, inside a block
    texts.push_back(pad + " x\n" + std::string(static_cast<std::size_t>(k), ' ') +
                    "a\tb (\t+\t\tc");
  for (const std::string& text : texts) {
    Listing want = referenceListing(text);
    TokenList owned(text);
    ASSERT_EQ(walk(owned), want) << text;
    ASSERT_EQ(walk(owned), want) << text << " (replayed)";
    for (std::size_t piece : {1, 7, 64, 100, 4096}) {
      TokenList pieces = sourceList(text, piece);
      ASSERT_EQ(walk(pieces), want) << text << " in pieces of " << piece;
      ASSERT_EQ(walk(pieces), want) << text << " in pieces of " << piece << " (replayed)";
    }
  }
}

TEST(LexList, TokenValuesOfTheList) {
  TokenList list = tokens(std::string("main = f 007"));
  std::vector<Token> all;
  for (Token t : list)
    all.push_back(t);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].tok().kind(), Tok::Kind::TK);
  EXPECT_EQ(&all[0].tok().symbol(), &sharedTK(8).symbol());  // the stored value
  EXPECT_EQ(all[2].tok().kind(), Tok::Kind::TV);
  EXPECT_EQ(all[3].tok().kind(), Tok::Kind::TI);
  EXPECT_EQ(all[3].tok().text(), "007");
  EXPECT_EQ(mkPosToken(all[3]).first, (LineCol{1, 10}));
  // Two occurrences of a symbol share the stored Tok but keep their positions.
  TokenList plus = tokens(std::string("+ +"));
  TokenList::Cursor c = plus.cursor();
  TokenView a, b;
  ASSERT_TRUE(c.next(a));
  ASSERT_TRUE(c.next(b));
  EXPECT_EQ(&a.token().tok().symbol(), &b.token().tok().symbol());
  EXPECT_EQ(b.posn.column, 3);
}

TEST(LexList, CursorsAreIndependentAndReplayWhatWasScanned) {
  std::string text = "main = f (g x) 12 -- c\n  + \\y -> y {- é -} - z éx";
  Listing want = referenceListing(text);
  // The first round uses a source and the second an owned text, with the same steps and the same
  // expected counts.
  for (int owned = 0; owned < 2; ++owned) {
    TokenList list = owned ? TokenList(text) : sourceList(text, 5);
    TokenList::Cursor a = list.cursor();
    TokenView v;
    Listing fromA;
    // The count is tested before next is called, so no fifth element is scanned and the check for
    // 4 below holds.
    for (int i = 0; i < 4 && a.next(v); ++i)
      fromA.push_back(describeView(v));
    EXPECT_EQ(list.scanned(), 4u);
    EXPECT_FALSE(a.atEnd());  // looks ahead one element, does not move
    EXPECT_EQ(list.scanned(), 5u);
    EXPECT_EQ(a.index(), 4u);
    TokenList::Cursor b = list.cursor();
    Listing fromB;
    // Cursor b first replays the five elements scanned so far and then scans two more. Cursor a
    // later replays those two before it goes on, so each cursor both replays and scans.
    for (int i = 0; i < 7 && b.next(v); ++i)
      fromB.push_back(describeView(v));
    while (a.next(v))
      fromA.push_back(describeView(v));
    while (b.next(v))
      fromB.push_back(describeView(v));
    EXPECT_EQ(fromA, want);
    EXPECT_EQ(fromB, want);
    TokenList moved = std::move(list);  // cursors and views survive a move of the list
    TokenList::Cursor c = moved.cursor();
    ASSERT_TRUE(c.next(v));
    EXPECT_EQ(describeView(v), want[0]);
  }
}

// A cursor that takes elements as their block is scanned keeps only their count; another cursor
// that runs past it, within the same block or many blocks further, must leave it able to go
// on, whether it then takes single elements or batches. Blocks are scanned several at a time,
// also across comments between them.
void checkCursorOvertaken(const char* comment) {
  std::string text;
  for (int i = 0; text.size() < 20000; ++i)
    text +=
        i % 7 ? "f x1 + (g 42) - \\y -> y " : std::string("main = h\n\t\u00E9t\u00E9 ") + comment;
  Listing want = referenceListing(text);
  std::vector<std::string> texts;  // the token texts, for batches
  for (Token t : TokenList(text))
    texts.push_back(tokenText(t));
  for (int owned = 0; owned < 2; ++owned) {
    for (std::size_t first : {1, 5, 13, 40}) {
      for (std::size_t lead : {1, 2, 10, 64, 200, 1000}) {
        for (bool batches : {false, true}) {
          TokenList list = owned ? TokenList(text) : sourceList(text, 700);
          TokenList::Cursor a = list.cursor(), b = list.cursor();
          TokenView v;
          Listing fromB;
          std::vector<std::string> fromA;
          while (a.index() < first && a.next(v))
            fromA.push_back(describeView(v));
          while (b.index() < first + lead && b.next(v))
            fromB.push_back(describeView(v));
          std::vector<TokenText> batch(3);
          for (bool more = true; more;) {
            more = false;
            if (batches && a.index() % 2 == 0) {
              std::size_t at = a.index(), n = a.nextTexts(batch.data(), batch.size());
              for (std::size_t k = 0; k < n; ++k) {
                ASSERT_LT(at + k, texts.size());
                ASSERT_EQ(std::string(batch[k].text()), texts[at + k]) << at + k;
                fromA.push_back(want[at + k]);
              }
              more = n > 0;
            } else if (a.next(v)) {
              fromA.push_back(describeView(v));
              more = true;
            }
            if (b.next(v)) {
              fromB.push_back(describeView(v));
              more = true;
            }
          }
          ASSERT_EQ(fromA, want) << first << " " << lead << " " << owned << " " << comment;
          ASSERT_EQ(fromB, want) << first << " " << lead << " " << owned << " " << comment;
        }
      }
    }
  }
}

TEST(LexList, CursorOvertakenInsideABlockOrBlocksLater) {
  for (const char* comment : {"", "{- c -} ", "-- c\n  "})
    checkCursorOvertaken(comment);
}

// Blocks scanned in one go end where the next block takes nothing, which may be past the
// comments after their last token: a cursor that took the last of them and is then overtaken by
// one that went on through the full scan only must still go on from that token. Each time the
// comment and the token that no block takes (one longer than a block) stand elsewhere in a block,
// with the cursor overtaken by one, two or three elements.
TEST(LexList, CursorAtTheEndOfBlocksOvertakenPastAComment) {
  const std::string longWord(70, 'q');
  for (const char* comment : {"{- c -} ", "-- c\n  "}) {
    std::string text;
    for (int i = 0; text.size() < 20000; ++i)
      text +=
          "f x1 + (g 42) - \\y -> y " + std::string(i % 23, ' ') + "a " + comment + longWord + " ";
    Listing want = referenceListing(text);
    for (int owned = 0; owned < 2; ++owned) {
      for (std::size_t ahead : {1, 2, 3}) {
        for (std::size_t at = 0; at < want.size(); ++at) {
          if (want[at].rfind("V a@", 0) != 0) continue;
          TokenList list = owned ? TokenList(text) : sourceList(text, 700);
          TokenList::Cursor a = list.cursor(), b = list.cursor();
          TokenView v;
          Listing fromA, fromB;
          while (a.index() <= at && a.next(v))
            fromA.push_back(describeView(v));
          while (b.index() <= at + ahead && b.next(v))
            fromB.push_back(describeView(v));
          // A few elements past the overtaking one show where each cursor went on.
          const std::size_t end = std::min(want.size(), at + ahead + 4);
          while (a.index() < end && a.next(v))
            fromA.push_back(describeView(v));
          while (b.index() < end && b.next(v))
            fromB.push_back(describeView(v));
          const Listing wantHere(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(end));
          ASSERT_EQ(fromA, wantHere) << comment << " " << owned << " " << ahead << " " << at;
          ASSERT_EQ(fromB, wantHere) << comment << " " << owned << " " << ahead << " " << at;
        }
      }
    }
  }
}

// ---- Agreement of the token list with the reference scan ---------------------------------------

std::string fragmentText(std::mt19937& rng) {
  // Many fragments are parts of tokens, such as "-", "{-" and "'", so joining them at random forms
  // longer tokens, comments and errors across the joins. The zero byte needs the form with a
  // count, since a literal would come out empty.
  static const std::vector<std::string> fragments = {"main",        "mainx",
                                                     "x",           "ab",
                                                     "Z9",          "é",
                                                     "ÿ",           "À",
                                                     "\xC3\x97",    "\xC3\xB7",
                                                     "0",           "007",
                                                     "42",          " ",
                                                     "  ",          "\t",
                                                     "\n",          "\r",
                                                     "\v",          "-",
                                                     "->",          "--",
                                                     "{-",          "-}",
                                                     "{",           "}",
                                                     "(",           ")",
                                                     "+",           "=",
                                                     "\\",          "'",
                                                     "_",           "\U0001F600",
                                                     "\u20AC",      "\u00A0",
                                                     "\u0100",      std::string(1, '\0'),
                                                     "!",           ">",
                                                     "-- c\n",      "{- c -}",
                                                     "\xED\xA0\x80"};
  std::uniform_int_distribution<int> len(0, 30);
  std::uniform_int_distribution<std::size_t> pick(0, fragments.size() - 1);
  std::string s;
  for (int n = len(rng); n > 0; --n)
    s += fragments[pick(rng)];
  return s;
}

std::string codePointText(std::mt19937& rng) {
  std::uniform_int_distribution<int> len(0, 40);
  std::uniform_int_distribution<int> kind(0, 9);
  std::uniform_int_distribution<std::uint32_t> ascii(0, 127), latin(0x80, 0xFF), any(0, 0x10FFFF);
  std::string s;
  for (int n = len(rng); n > 0; --n) {
    int k = kind(rng);
    // About six characters in ten are ASCII, two are from U+0080 to U+00FF and two come from the
    // whole range, surrogates included. Without these weights most texts would fail at their first
    // character.
    char32_t c = k < 6 ? ascii(rng) : k < 8 ? latin(rng) : any(rng);
    appendCodePoint(s, c);
  }
  return s;
}

std::string byteText(std::mt19937& rng) {
  std::uniform_int_distribution<int> len(0, 40);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string s;
  for (int n = len(rng); n > 0; --n)
    s += static_cast<char>(byte(rng));
  return s;
}

TEST(LexAgreement, GeneratedAndRandomTexts) {
  // The seed is fixed, so a failing text comes up again in the next run with the same library.
  std::mt19937 rng(20240601);
  std::uniform_int_distribution<std::size_t> piece(1, 16);
  for (int i = 0; i < 6000; ++i) {
    std::string text = i % 2 ? fragmentText(rng) : codePointText(rng);
    Listing want = referenceListing(text);
    // The two reference scans are checked against each other first. On these texts the one by
    // characters and the one by bytes must agree, and only then is the list compared with them.
    ASSERT_EQ(byteLevelListing(text), want) << text;
    TokenList owned(text);
    ASSERT_EQ(walk(owned), want) << text;
    ASSERT_EQ(walk(owned), want) << text;
    TokenList pieces = sourceList(text, piece(rng));
    ASSERT_EQ(walk(pieces), want) << text;
    ASSERT_EQ(walk(pieces), want) << text;
  }
}

// Bytes that are not UTF-8: the list does what the tables say, and never fails.
TEST(LexAgreement, ArbitraryBytes) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::size_t> piece(1, 9);
  for (int i = 0; i < 6000; ++i) {
    std::string text = byteText(rng);
    // Two thirds of the texts start inside a comment, where the automaton accepts far more bytes
    // than outside. Plain random bytes would mostly end in an error after a few steps.
    if (i % 3 == 0) text = "{-" + text;
    if (i % 3 == 1) text = "--" + text;
    Listing want = byteLevelListing(text);
    TokenList owned(text);
    ASSERT_EQ(walk(owned), want);
    ASSERT_EQ(walk(owned), want);
    // Random bytes have no dependable character boundaries, so the pieces are cut anywhere, even
    // inside a character.
    TokenList pieces = sourceList(text, piece(rng), /*raw=*/true);
    ASSERT_EQ(walk(pieces), want);
    ASSERT_EQ(walk(pieces), want);
  }
}

// Longer texts, so that runs cross the eight-byte steps of the comment loops and the pieces.
// Long texts mostly of the common shapes, so that most tokens are found 64 bytes at a time and
// the edges of that scan (a token across the end of a block, Latin letters and the tabs after
// them, digits running into a letter or "_", ">" alone, a comment) fall at every position.
// Cursors that look ahead or trail behind must see the same elements.
TEST(LexAgreement, LongTextsOfCommonShapes) {
  static const std::vector<std::string> common = {
      "x",  "main",   "ab9'_",   "Z",       "0",        "12345678901234567890",
      "9x", "9_",     " ",       "  ",      "\t",       "\n",
      "(",  ")",      "+",       "=",       "\\",       "-",
      "->", ">",      "é",       "aÀb",     "\xC3\x97", "'",
      "\r", "-- c\n", "{- c -}", "a\u20ACb"};
  std::mt19937 rng(5);
  std::uniform_int_distribution<std::size_t> pick(0, common.size() - 1), piece(1, 300);
  std::uniform_int_distribution<int> len(50, 700);
  for (int i = 0; i < 300; ++i) {
    std::string text;
    for (int n = len(rng); n > 0; --n) {
      text += common[pick(rng)];
      // 10 of the 28 indices are multiples of 3, so a space follows in about a third of the cases.
      // In the others the pieces run together, as "9x" and "main" do.
      if (pick(rng) % 3 == 0) text += ' ';
    }
    Listing want = referenceListing(text);
    TokenList owned(text);
    ASSERT_EQ(walk(owned), want) << text;
    ASSERT_EQ(walk(owned), want) << text;
    TokenList pieces = sourceList(text, piece(rng));
    ASSERT_EQ(walk(pieces), want) << text;
    TokenList list = i % 2 ? TokenList(text) : sourceList(text, piece(rng));
    TokenList::Cursor ahead = list.cursor(), behind = list.cursor();
    Listing fromAhead, fromBehind;
    TokenView v;
    for (std::size_t k = 0; !ahead.atEnd(); ++k) {
      // The call of atEnd in the loop condition has already scanned the element that next is about
      // to return, so one more is scanned than was taken.
      ASSERT_EQ(list.scanned(), k + 1);
      ASSERT_TRUE(ahead.next(v));
      fromAhead.push_back(describeView(v));
      // This cursor takes one element for each three of the other and thus falls further and
      // further behind. The loop below replays the rest.
      if (k % 3 == 0 && behind.next(v)) fromBehind.push_back(describeView(v));
    }
    while (behind.next(v))
      fromBehind.push_back(describeView(v));
    EXPECT_EQ(fromAhead, want) << text;
    EXPECT_EQ(fromBehind, want) << text;
  }
}

// Batches of texts and single views, taken in turn from one cursor and with another behind it,
// give the same elements; a failing source passes out of a batch only before it takes any.
TEST(LexAgreement, BatchesOfTextsAgreeWithViews) {
  // The largest batch asked for is 100, which is also the size of the array that receives it.
  std::mt19937 rng(17);
  std::uniform_int_distribution<std::size_t> size(1, 100), piece(1, 300);
  for (int i = 0; i < 200; ++i) {
    std::string text;
    while (text.size() < 2500)
      text += fragmentText(rng) + (i % 3 ? " x y\n 12 + " : " ");
    Listing want = referenceListing(text);
    TokenList list = i % 2 ? TokenList(text) : sourceList(text, piece(rng));
    // lead now and then runs ahead, so that c replays what lead scanned.
    TokenList::Cursor c = list.cursor(), behind = list.cursor(), lead = list.cursor();
    // A batch element is compared by kind and text only. Positions are checked on the elements
    // taken as single views and in the walk at the end.
    std::vector<std::pair<unsigned, std::string>> got;
    std::vector<TokenText> batch(100);
    TokenView v;
    for (bool single = false;; single = !single) {
      // In about a quarter of the rounds this cursor runs up to nine elements ahead, so that a
      // batch may begin among replayed elements and end among newly scanned ones.
      if (size(rng) % 4 == 0) {
        for (std::size_t k = size(rng) % 10; k > 0 && lead.next(v);)
          --k;
      }
      if (single) {
        if (!c.next(v)) break;
        got.emplace_back(v.kind, std::string(v.text));
        ASSERT_EQ(describeView(v), want[got.size() - 1]);  // the position too
      } else {
        // A batch may hold fewer elements than asked for. Only 0 means that the list has ended.
        std::size_t n = c.nextTexts(batch.data(), size(rng));
        if (n == 0) break;
        for (std::size_t k = 0; k < n; ++k)
          got.emplace_back(batch[k].kind, std::string(batch[k].text()));
      }
      // Batches and single steps must move the same index, or the two ways of reading could not be
      // mixed.
      ASSERT_EQ(c.index(), got.size());
      if (got.size() % 5 == 0 && behind.next(v)) {
        // The index has already moved past the element just read, so that element stands at index
        // - 1.
        ASSERT_EQ(std::string(v.text), got[behind.index() - 1].second);
      }
    }
    EXPECT_EQ(c.nextTexts(batch.data(), 10), 0u);
    Listing fromBehind;
    while (behind.next(v))
      fromBehind.push_back(describeView(v));
    ASSERT_EQ(got.size(), want.size()) << text;
    Listing replay = walk(list);
    EXPECT_EQ(replay, want);
    for (std::size_t k = 0; k < got.size(); ++k) {
      // A new cursor has to step over k elements to reach the one wanted, which makes the check
      // quadratic. Hence only every 38th element is looked at after the start.
      TokenList::Cursor at = list.cursor();
      for (std::size_t j = 0; j <= k; ++j)
        at.next(v);
      ASSERT_EQ(got[k], (std::pair<unsigned, std::string>(v.kind, std::string(v.text)))) << k;
      if (k > 40) k += 37;  // a sample is enough past the start
    }
  }
  std::string text = "main = f x {- a long comment -} y 123456 z";
  // The failure is placed at each offset in turn, including the end of the text, where the read
  // that would report the end is the one to fail.
  for (std::size_t failAt = 0; failAt <= text.size(); ++failAt) {
    auto source = std::make_unique<PieceSource>(text, 3);
    source->failOnceAt = failAt;
    TokenList list(std::move(source));
    TokenList::Cursor c = list.cursor();
    std::vector<TokenText> batch(64);
    std::vector<std::string> got;
    for (;;) {
      std::size_t n;
      try {
        n = c.nextTexts(batch.data(), batch.size());
      } catch (const std::runtime_error&) {
        // The failed call took nothing, so the index still matches what was collected and the next
        // call starts at the same element. The source has cleared its trigger by then, so the loop
        // comes to an end.
        EXPECT_EQ(c.index(), got.size());
        continue;
      }
      if (n == 0) break;
      for (std::size_t k = 0; k < n; ++k)
        got.emplace_back(batch[k].text());
    }
    std::vector<std::string> want;
    // The temporary list lives until the loop is over, because a range-based for keeps its range
    // expression alive.
    for (Token t : TokenList(text))
      want.push_back(std::string(tokenText(t)));
    EXPECT_EQ(got, want) << "failure at " << failAt;
  }
}

TEST(LexAgreement, LongMixedTexts) {
  std::mt19937 rng(99);
  for (int i = 0; i < 60; ++i) {
    std::string text;
    while (text.size() < 3000)
      text += fragmentText(rng) + " -- note \t\u00E9 x\n {- a\tb\n-c -} ";
    // Up to six bytes are cut off the end, which lie in or after the last comment. From two bytes
    // on its closing "-}" is broken, so a scan that gets this far ends in an open comment. The cut
    // bytes are all ASCII, so no character is split.
    text = text.substr(0, text.size() - (i % 7));
    Listing want = referenceListing(text);
    TokenList owned(text);
    ASSERT_EQ(walk(owned), want);
    // The piece sizes run from 1 to 768 bytes, so the cuts fall at different places in tokens and
    // comments.
    TokenList pieces = sourceList(text, 1 + static_cast<std::size_t>(i) * 13);
    ASSERT_EQ(walk(pieces), want);
  }
}

// Before a block of tokens is scanned, the white space and whole comments where it begins are
// passed over. Each comment of the table (with what follows it) is placed at every byte of a
// block, after a token or after white space, and read from an owned text and from sources whose
// pieces end inside, at and around it: the list is what the automaton gives, bytes that are not
// UTF-8 included.
TEST(LexAgreement, CommentsAtEveryPlaceOfABlock) {
  const std::vector<std::string> comments = {
      "-- c\n",
      "--\n",
      "-- tab\there\t\n",
      "-- \u00E9 \u00FC \u20AC\n",
      "-- \U0001F642 {- -}\n",
      "---> x\n",
      "-- no line feed",
      "--",
      "{- -}",
      "{--}",
      "{---}",
      "{-}-}",
      "{- a - b -- c --}",
      "{-\n\t-}",
      "{- \t\n \t \u00E9\t\u00C5 \n\n -}",
      "{- { -} -}",
      "{- no end",
      "{-",
      "{- -",
      "{",
      "-- a\n-- b\n{- c -}\n\t-- d\n{-e-}{-f-} \t",
      std::string("-- \0 x\n", 7),
      std::string("{- \0 -}", 7),
      "-- \xC3\nx\n",    // a first byte that takes the line feed with it
      "{- \xC3-} x -}",  // ... and the "-" of "-}"
      "-- \xFF x\n",     // a byte that fails ends the comment before it
      "--\t\t\xFF x\n",
      "-- \xE2\x82",  // a character cut short by the end
      "{- \xFF -}",
      "{- \xE2\x82\xAC\xF0\x9F\x99\x82 \xED\xA0\x80 -}",
      "-- " + std::string(150, 'c') + "\n",  // longer than a block and some of the pieces
      "{-" + std::string(90, '\t') + "\n\u00E9" + std::string(90, '-') + "}",
  };
  const std::string tail = " y (z) \t+ \u00E9 1 -> w\n" + std::string(70, 'q') + " r s t u v";
  for (const std::string& padding : {std::string("ab cd ef gh "), std::string("\u00E9\tb\n ")}) {
    std::string pad;
    while (pad.size() < 80)
      pad += padding;
    for (const std::string& comment : comments) {
      for (std::size_t at = 0; at <= 70; ++at) {
        std::string text = pad.substr(0, at) + comment + tail;
        Listing want = byteLevelListing(text);
        TokenList owned(text);
        ASSERT_EQ(walk(owned), want) << text;
        ASSERT_EQ(walk(owned), want) << text << " (replayed)";
        for (std::size_t piece : {1u, 7u, 64u, 100u, 4096u}) {
          TokenList pieces = sourceList(text, piece, /*raw=*/true);
          ASSERT_EQ(walk(pieces), want) << text << " in pieces of " << piece;
          ASSERT_EQ(walk(pieces), want) << text << " in pieces of " << piece << " (replayed)";
        }
      }
    }
  }
}

// ---- Reading no more than needed ---------------------------------------------------------------

TEST(LexOnDemand, NothingIsReadAfterALexicalError) {
  struct Case {
    std::string text;
    std::size_t poison;  // the first byte after the failing character
  };
  // In "1 ! 2" the failing "!" is byte 2, so bytes 0 to 2 may be asked for and a read from byte 3
  // on throws.
  const Case cases[] = {{"1 ! 2", 3},
                        {"ab\xC3\x97"
                         "c",
                         4},
                        {std::string("x\0y", 3), 2},
                        {"x}", 2},
                        {"\u0100 main", 2},
                        {"main = \\x -> _", 14},
                        {"x -- c\n\xC3\x97\xC3\x97", 9}};
  for (const Case& c : cases) {
    for (std::size_t piece = 1; piece <= 8; ++piece) {
      // The added bytes make sure that there is more text after each error. Without them a read
      // after "x}" would merely find the end and go unnoticed.
      auto source = std::make_unique<PieceSource>(c.text + "\xFF\xFE garbage", piece);
      source->poison = c.poison;
      TokenList list(std::move(source));
      Listing got;
      EXPECT_NO_THROW(got = walk(list)) << c.text << " " << piece;
      EXPECT_EQ(got, referenceListing(c.text)) << c.text;
      EXPECT_TRUE(got.back().starts_with("Err"));
    }
  }
}

TEST(LexOnDemand, ScanningKTokensReadsOnlyThemAndOneCharacterMore) {
  std::string text = "main = \\x -> {- c\u00E9 -} f éé (x) 12 -- z\n  + y - w";
  Listing want = referenceListing(text);
  // Where each token ends in bytes, and how long the character after it is.
  std::vector<std::size_t> ends;
  {
    // The reference scan gives the byte offset just after each token, as the distance from the
    // start of the text. Skipped stretches are passed over without an entry.
    ScanInput in = startInput(text);
    for (;;) {
      ScanResult r = scanToken(in, 0);
      if (r.kind == ScanResult::Kind::ScanEnd) break;
      if (r.kind == ScanResult::Kind::ScanToken)
        ends.push_back(static_cast<std::size_t>(r.input.remaining.data() - text.data()));
      in = r.input;
    }
  }
  ASSERT_EQ(ends.size(), want.size());
  PieceSource::Log log;
  // With pieces of one character the number of delivered bytes shows exactly how far the list had
  // to look.
  TokenList list(std::make_unique<PieceSource>(text, 1, &log));
  EXPECT_EQ(log.reads, 0u);  // nothing is read before the first element is asked for
  TokenList::Cursor c = list.cursor();
  TokenView v;
  for (std::size_t k = 0; k < ends.size(); ++k) {
    ASSERT_TRUE(c.next(v));
    std::size_t after = ends[k];
    std::size_t next = after;
    // The end of the next character is found by stepping over its first byte and its continuation
    // bytes. At the end of the text there is no such character, and the limit stays at the end of
    // the token.
    if (next < text.size()) {
      ++next;
      while (next < text.size() && (static_cast<std::uint8_t>(text[next]) & 0xC0) == 0x80)
        ++next;
    }
    // One character beyond the token is enough to see that it cannot grow. After "main", which
    // ends at byte 4, at most 5 bytes may have been read, and at least 4.
    EXPECT_LE(log.delivered, next) << "token " << k;
    EXPECT_GE(log.delivered, after) << "token " << k;
  }
  EXPECT_FALSE(c.next(v));
  EXPECT_EQ(log.delivered, text.size());
}

TEST(LexOnDemand, SourceFailurePassesOutAndLeavesEarlierElements) {
  std::string text = "main = f x {- a long comment -} y 123456 z";
  Listing want = referenceListing(text);
  for (std::size_t failAt = 0; failAt <= text.size(); ++failAt) {
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{7}}) {
      auto source = std::make_unique<PieceSource>(text, piece);
      source->failOnceAt = failAt;
      TokenList list(std::move(source));
      TokenList::Cursor c = list.cursor();
      TokenView v;
      Listing got;
      bool threw = false;
      for (;;) {
        try {
          if (!c.next(v)) break;
          got.push_back(describeView(v));
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "a passing failure");
          // The source fails once only, so a second exception would mean that the list had kept
          // the failure and thrown it again.
          EXPECT_FALSE(threw);
          threw = true;
          // What was produced before stays, and a second cursor replays it.
          Listing replay;
          TokenList::Cursor again = list.cursor();
          // The replay stops at the elements already collected. One more step would ask for a new
          // element and read from the source inside this handler.
          for (std::size_t k = 0; k < got.size(); ++k) {
            ASSERT_TRUE(again.next(v));
            replay.push_back(describeView(v));
          }
          EXPECT_EQ(replay, got);
        }
      }
      // Only a failure set at the very end of the text is allowed to go unseen.
      EXPECT_TRUE(threw || failAt >= text.size()) << failAt;
      // After the exception the loop simply asks again. A failure in the middle of a token or of
      // the long comment must lose nothing, repeat nothing and leave the positions right.
      EXPECT_EQ(got, want) << "failure at " << failAt << ", pieces of " << piece;
    }
  }
}

// ---- Long inputs --------------------------------------------------------------------------------

// Generates a long text on the fly: head, then `count` bytes of a repeated pattern, then tail.
class LongSource : public TextSource {
 public:
  // The count is in bytes, not in repeats, so the pattern may be cut off in its middle. The
  // optional pointer receives the largest buffer the list offers and has to outlive the source.
  LongSource(std::string head, std::string pattern, std::size_t count, std::string tail,
             std::size_t* largestCapacity = nullptr)
      : head_(std::move(head)),
        pattern_(std::move(pattern)),
        count_(count),
        tail_(std::move(tail)),
        largest_(largestCapacity) {}
  std::size_t read(char* buffer, std::size_t capacity) override {
    if (largest_) *largest_ = std::max(*largest_, capacity);
    std::size_t n = 0;
    // Each round copies from the first part that has something left, so one call can cross from
    // the head into the pattern and on into the tail. The call returns 0 only when all three are
    // used up. Cuts pay no heed to characters, which is fine for the ASCII texts used below.
    while (n < capacity) {
      if (!head_.empty()) {
        std::size_t k = std::min(capacity - n, head_.size());
        std::memcpy(buffer + n, head_.data(), k);
        head_.erase(0, k);
        n += k;
      } else if (count_ > 0) {
        // One copy ends at the latest with the current repeat of the pattern. phase_ remembers
        // where in the pattern the next one begins, also across calls.
        std::size_t k = std::min({capacity - n, count_, pattern_.size() - phase_});
        std::memcpy(buffer + n, pattern_.data() + phase_, k);
        phase_ = (phase_ + k) % pattern_.size();
        count_ -= k;
        n += k;
      } else if (!tail_.empty()) {
        std::size_t k = std::min(capacity - n, tail_.size());
        std::memcpy(buffer + n, tail_.data(), k);
        tail_.erase(0, k);
        n += k;
      } else {
        break;
      }
    }
    return n;
  }

 private:
  std::string head_, pattern_;
  std::size_t count_;
  std::string tail_;
  std::size_t phase_ = 0;
  std::size_t* largest_;
};

Listing walkSource(std::unique_ptr<TextSource> source, std::size_t* memory = nullptr) {
  TokenList list(std::move(source));
  Listing out = walk(list);
  // The memory is measured after the walk and while the list still exists.
  if (memory) *memory = list.memoryUse();
  return out;
}

TEST(LexLong, HundredMegabyteCommentKeepsMemoryFlat) {
  // The "-" and the "}" are kept apart by a space, so the pattern does not close the comment.
  const std::string pattern = "comment - } text\t\n";  // 18 bytes, one line feed
  const std::size_t repeats = 5'555'555;
  const std::size_t n = repeats * pattern.size();
  std::size_t largest = 0, memory = 0;
  Listing got =
      walkSource(std::make_unique<LongSource>("{-", pattern, n, "-} x {- open", &largest), &memory);
  // Each repeat holds one line feed, so the tail begins in column 1 of line repeats + 1. Its "x"
  // is the fourth character, at offset 2 + n + 3 = n + 5. The second comment stays open, and the
  // error stands at the end of the text, at 2 + n + 12 = n + 14.
  std::string line = std::to_string(repeats + 1);
  EXPECT_EQ(got, (Listing{"V x@" + std::to_string(n + 5) + "," + line + ",4",
                          "Err@" + std::to_string(n + 14) + "," + line + ",13"}));
  // The text has 99,999,990 bytes, while a read may ask for less than 1 MiB and the list may hold
  // less than 2 MiB. Comment text must therefore be dropped once it is scanned.
  EXPECT_LT(largest, std::size_t{1} << 20);
  EXPECT_LT(memory, std::size_t{2} << 20);
}

TEST(LexLong, HundredMegabytesOfBlanksKeepMemoryFlat) {
  const std::size_t n = 100'000'000;
  std::size_t largest = 0, memory = 0;
  Listing got = walkSource(std::make_unique<LongSource>("a", " \t\r\n", n, "b", &largest), &memory);
  EXPECT_EQ(got, (Listing{"V a@0,1,1", "V b@" + std::to_string(n + 1) + ",25000001,1"}));
  EXPECT_LT(largest, std::size_t{1} << 20);
  EXPECT_LT(memory, std::size_t{2} << 20);
}

TEST(LexLong, TenMillionDigitLiteral) {
  const std::size_t n = 10'000'000;
  std::string digits(n, '7');
  // With a different first digit a lost or shifted start of the literal shows up in the
  // comparison. The pulled text below is the same one, built from "main = 1" and n - 1 sevens.
  digits[0] = '1';
  std::string text = "main = " + digits + " x";
  auto check = [&](TokenList& list) {
    TokenList::Cursor c = list.cursor();
    TokenView v;
    ASSERT_TRUE(c.next(v));
    ASSERT_TRUE(c.next(v));
    ASSERT_TRUE(c.next(v));
    EXPECT_EQ(v.kind, kInteger);
    EXPECT_EQ(v.text.size(), n);
    // The comparison is made inside EXPECT_TRUE so that a failure does not print two texts of ten
    // million characters.
    EXPECT_TRUE(v.text == digits);
    ASSERT_TRUE(c.next(v));
    // Seven characters come before the digits and one space after them, so "x" is at offset 7 + n
    // + 1, which is column n + 9.
    EXPECT_EQ(showPosn(v.posn), std::to_string(n + 8) + ",1," + std::to_string(n + 9));
    EXPECT_FALSE(c.next(v));
  };
  TokenList owned(text);
  check(owned);
  TokenList pulled(std::make_unique<LongSource>("main = 1", "7", n - 1, " x"));
  check(pulled);
  check(pulled);  // replayed from the records
}

TEST(LexLong, MillionCharacterIdentifier) {
  const std::size_t n = 1'000'000;
  // Each third character takes two bytes, so the text is longer in bytes than in characters, and
  // the position of the "+" shows which of the two was counted.
  std::string name;
  for (std::size_t i = 0; i < n; ++i)
    name += i % 3 ? "a" : "é";
  std::string text = name + "+";
  Listing want = {"V " + name + "@0,1,1",
                  "K3 +@" + std::to_string(n) + ",1," + std::to_string(n + 1)};
  TokenList owned(text);
  EXPECT_EQ(walk(owned), want);
  EXPECT_EQ(walk(owned), want);
  EXPECT_EQ(walkSource(std::make_unique<PieceSource>(text, 100'000)), want);
}

TEST(LexLong, MillionsOfTokensAreCompact) {
  // The line has 12 tokens and 26 characters. Its last token is the "y" in column 25, two
  // characters before the end of the text.
  std::string line = "  f x1 + (g 12) - \\y -> y\n";
  std::string text;
  const int lines = 200'000;
  for (int i = 0; i < lines; ++i)
    text += line;
  TokenList list(text);
  TokenList::Cursor c = list.cursor();
  TokenView v;
  std::size_t n = 0;
  // The check at the end of the test relies on v still holding the last token after next has
  // returned false.
  while (c.next(v))
    ++n;
  EXPECT_EQ(n, std::size_t{lines} * 12);
  // About three bytes a token on top of its text: far below the size of the text itself.
  EXPECT_LT(list.memoryUse(), std::size_t{lines} * 12 * 4);
  // The last token decodes to the same element when replayed.
  TokenList::Cursor again = list.cursor();
  TokenView w;
  for (std::size_t k = 0; k < n; ++k)
    ASSERT_TRUE(again.next(w));
  EXPECT_EQ(describeView(w), describeView(v));
  EXPECT_EQ(showPosn(w.posn),
            std::to_string(text.size() - 2) + "," + std::to_string(lines) + ",25");
}

// ---- Token texts and positions ---------------------------------------------------------------

TEST(LexTokens, TextsAndPositions) {
  // An error has no text to show, so both text functions give the fixed "#error", while its
  // position stays available.
  Token err = Err(Pn(9, 4, 2));
  EXPECT_EQ(tokenText(err), "#error");
  EXPECT_EQ(prToken(err), "#error");
  EXPECT_EQ(mkPosToken(err), (std::pair<LineCol, std::string>{{4, 2}, "#error"}));
  EXPECT_EQ(tokenPos({}), "end of file");
  std::vector<Token> ts = {err, PT(startPosn, TV("x"))};
  // Only the first token of the list is reported, even if it is an error. An empty list gives "end
  // of file".
  EXPECT_EQ(tokenPos(ts), "line 4, column 2");
  EXPECT_EQ(printPosn(Pn(0, 1, 1)), "line 1, column 1");
  // The offset is not printed, so two positions that differ only in it look the same.
  EXPECT_EQ(printPosn(Pn(40, 1, 1)), "line 1, column 1");
  EXPECT_EQ(printPosn(Pn(250, 12, 137)), "line 12, column 137");
  // The numbers are printed as they stand, without a check of their range.
  EXPECT_EQ(printPosn(Pn(0, -3, 0)), "line -3, column 0");
  EXPECT_EQ(posLineCol(Pn(250, 12, 137)), (LineCol{12, 137}));
  EXPECT_EQ(tokenLineCol(PT(Pn(1, 2, 3), TV("y"))), (LineCol{2, 3}));
  EXPECT_EQ(showPosn(tokenPosn(err)), "9,4,2");

  struct Case {
    Tok tok;
    std::string text;
  };
  // TL is the one kind here whose text changes: it is put in quotes and its inner quote gets a
  // backslash. The others come out as stored, and TD keeps its line feed.
  const Case cases[] = {{sharedTK(7), "\\"}, {sharedTK(5), "->"},        {TI("007"), "007"},
                        {TV("x'"), "x'"},    {TL("a\"b"), "\"a\\\"b\""}, {TD("d\n"), "d\n"},
                        {TC("c"), "c"},      {TS("=>", 42), "=>"}};
  for (const Case& c : cases) {
    EXPECT_EQ(tokenText(PT(startPosn, c.tok)), c.text);
    EXPECT_EQ(prToken(PT(startPosn, c.tok)), c.text);
  }
}

TEST(LexTokens, TheTSForm) {
  // A reserved symbol comes apart into its text and number, whether it was made here or is a
  // shared one. For other kinds the result is empty, even for the text "main" when it is held by a
  // TV.
  auto m = matchTS(TS("->", 5));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->text, "->");
  EXPECT_EQ(m->number, 5);
  EXPECT_FALSE(matchTS(TV("main")));
  EXPECT_FALSE(matchTS(TI("1")));
  auto shared = matchTS(sharedTK(8));
  ASSERT_TRUE(shared);
  EXPECT_EQ(shared->text, "main");
  EXPECT_EQ(shared->number, 8);
}

}  // namespace
