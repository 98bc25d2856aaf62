// Input decoding: strict UTF-8 validation, ASCII, conversion through iconv, pieces of any size,
// and the deferred report of the first undecodable byte.
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <random>
#include <string>

#include "Source.hpp"

namespace {

using Checker::Codeset;
using Checker::Decoder;

struct Decoded {
  std::string text;
  std::optional<int> badByte;  // the first undecodable byte, when decoding stopped at one
};

// Feeds input in pieces of rawPiece bytes and takes text out in pieces of at most outPiece.
Decoded decodeAll(const Codeset& codeset, const std::string& input, std::size_t rawPiece,
                  std::size_t outPiece) {
  Decoder decoder(codeset);
  Decoded result;
  std::size_t fed = 0;
  std::string out(outPiece, '\0');
  for (;;) {
    std::size_t written = 0;
    switch (decoder.decode(out.data(), out.size(), written)) {
      case Decoder::Status::Text:
        result.text.append(out.data(), written);
        continue;
      case Decoder::Status::End:
        return result;
      case Decoder::Status::Undecodable:
        result.badByte = decoder.badByte();
        return result;
      case Decoder::Status::NeedInput:
        break;
    }
    if (fed == input.size()) {
      decoder.endOfInput();
      continue;
    }
    std::size_t room = 0;
    char* space = decoder.rawSpace(room);
    std::size_t n = std::min({room, rawPiece, input.size() - fed});
    std::memcpy(space, input.data() + fed, n);
    decoder.commitRaw(n);
    fed += n;
  }
}

struct Case {
  const char* codeset;
  std::string input;
  std::string text;        // the text decoded before decoding stopped
  std::optional<int> bad;  // the undecodable byte, if any
};

class DecodeTable : public ::testing::TestWithParam<Case> {};

TEST_P(DecodeTable, SameResultForEveryPieceSize) {
  const Case& c = GetParam();
  Codeset codeset = Codeset::named(c.codeset);
  for (std::size_t raw : {1u, 2u, 3u, 5u, 4096u}) {
    for (std::size_t out : {4u, 5u, 7u, 1024u}) {
      Decoded d = decodeAll(codeset, c.input, raw, out);
      EXPECT_EQ(d.text, c.text) << "raw " << raw << " out " << out;
      EXPECT_EQ(d.badByte, c.bad) << "raw " << raw << " out " << out;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Utf8, DecodeTable,
    ::testing::Values(
        Case{"UTF-8", "main = x", "main = x", std::nullopt},
        Case{"UTF-8", "a\xc3\xa9z\xe2\x82\xac\xf0\x9f\x98\x80",
             "a\xc3\xa9z\xe2\x82\xac\xf0\x9f\x98\x80", std::nullopt},
        // U+0080, U+07FF, U+0800, U+D7FF, U+E000, U+FFFF, U+10000, U+10FFFF: the boundaries.
        Case{"UTF-8",
             "\xc2\x80\xdf\xbf\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbf\xf0\x90\x80\x80\xf4"
             "\x8f\xbf\xbf",
             "\xc2\x80\xdf\xbf\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbf\xf0\x90\x80\x80\xf4"
             "\x8f\xbf\xbf",
             std::nullopt},
        Case{"UTF-8", "ab\xc0\x80", "ab", 0xC0},          // overlong two-byte form
        Case{"UTF-8", "ab\xe0\x80\x80", "ab", 0xE0},      // overlong three-byte form
        Case{"UTF-8", "ab\xf0\x80\x80\x80", "ab", 0xF0},  // overlong four-byte form
        Case{"UTF-8", "ab\xed\xa0\x80", "ab", 0xED},      // surrogate U+D800
        Case{"UTF-8", "ab\xf4\x90\x80\x80", "ab", 0xF4},  // past U+10FFFF
        Case{"UTF-8", "ab\xf5\x80\x80\x80", "ab", 0xF5},
        Case{"UTF-8", "ab\x80", "ab", 0x80},       // stray continuation byte
        Case{"UTF-8", "ab\xe2\x82", "ab", 0xE2},   // truncated at the end
        Case{"UTF-8", "ab\xe2\x82z", "ab", 0xE2},  // truncated before a character
        Case{"UTF-8", std::string("a\0b", 3), std::string("a\0b", 3), std::nullopt}));

INSTANTIATE_TEST_SUITE_P(Ascii, DecodeTable,
                         ::testing::Values(Case{"ANSI_X3.4-1968", "main = x\t\r\n",
                                                "main = x\t\r\n", std::nullopt},
                                           Case{"ANSI_X3.4-1968", "ab\xc3\xa9", "ab", 0xC3},
                                           Case{"ANSI_X3.4-1968", "\x7f\x80", "\x7f", 0x80}));

INSTANTIATE_TEST_SUITE_P(Latin1, DecodeTable,
                         ::testing::Values(Case{"ISO-8859-1", "caf\xe9 \xd7\xff",
                                                "caf\xc3\xa9 \xc3\x97\xc3\xbf", std::nullopt}));

// Long texts are checked many bytes at a time: every well-formed and undecodable sequence, at
// every place before, across and after the edges of such a run, in text of one-, two- and
// three-byte characters, decodes as it does alone.
TEST(Decoder, SequencesAnywhereInLongText) {
  struct Sequence {
    std::string bytes;
    std::size_t good;  // how many of them decode
    std::optional<int> bad;
  };
  const Sequence sequences[] = {
      {"\xc2\x80", 2, std::nullopt},
      {"\xdf\xbf", 2, std::nullopt},
      {"\xe0\xa0\x80", 3, std::nullopt},
      {"\xed\x9f\xbf", 3, std::nullopt},
      {"\xef\xbf\xbf", 3, std::nullopt},
      {"\xf0\x90\x80\x80", 4, std::nullopt},
      {"\xf4\x8f\xbf\xbf", 4, std::nullopt},
      {"\xf3\xbf\xbf\xbf", 4, std::nullopt},
      {"\xc1\xbf", 0, 0xC1},
      {"\xe0\x9f\xbf", 0, 0xE0},
      {"\xed\xa0\x80", 0, 0xED},
      {"\xf0\x8f\xbf\xbf", 0, 0xF0},
      {"\xf4\x90\x80\x80", 0, 0xF4},
      {"\xf5\x80\x80\x80", 0, 0xF5},
      {"\xff", 0, 0xFF},
      {"\x80", 0, 0x80},
      {"\xc3\xa9\xbf", 2, 0xBF},
      {"\xe2\x82\xac\x82", 3, 0x82},
      {"\xe2\x82", 0, 0xE2},
      {"\xe2\x82z", 0, 0xE2},
      {"\xf0\x9f\x99", 0, 0xF0},
      {"\xf0\x9f\x99\x82\x82", 4, 0x82},
      {"\xc3z", 0, 0xC3},
      {"\xc3\xc3\xa9", 0, 0xC3},
  };
  const Codeset utf8 = Codeset::named("UTF-8");
  for (std::string character : {"a", "\xc3\xa9", "\xe2\x82\xac"}) {
    std::string filler;
    for (int i = 0; i < 80; ++i)
      filler += character;
    for (const Sequence& q : sequences) {
      for (std::size_t at = 0; at <= 70; ++at) {
        std::string before = filler.substr(0, at * character.size());
        std::string input = before + q.bytes + filler;
        std::string text = before + q.bytes.substr(0, q.good) + (q.bad ? "" : filler);
        for (std::size_t raw : {33u, 4096u}) {
          for (std::size_t out : {45u, 1024u}) {
            Decoded d = decodeAll(utf8, input, raw, out);
            EXPECT_EQ(d.text, text) << "at " << at << " raw " << raw << " out " << out;
            EXPECT_EQ(d.badByte, q.bad) << "at " << at << " raw " << raw << " out " << out;
          }
        }
      }
    }
  }
}

TEST(Codeset, NamesAreRecognised) {
  EXPECT_EQ(Codeset::named("UTF-8").kind, Codeset::Kind::Utf8);
  EXPECT_EQ(Codeset::named("utf8").kind, Codeset::Kind::Utf8);
  EXPECT_EQ(Codeset::named("ANSI_X3.4-1968").kind, Codeset::Kind::Ascii);
  EXPECT_EQ(Codeset::named("ISO-8859-1").kind, Codeset::Kind::Other);
}

// The source hands out the text before an undecodable byte and throws only when asked again.
TEST(FileSource, ThrowsOnlyWhenTheTextBeforeTheFailureIsTaken) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string input = "main = x\xff";
  ASSERT_EQ(write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  close(fds[1]);
  Checker::FileSource source(fds[0], true, "in", Codeset::named("UTF-8"));
  char buffer[64];
  EXPECT_EQ(std::string(buffer, source.read(buffer, sizeof buffer)), "main = x");
  try {
    source.read(buffer, sizeof buffer);
    FAIL() << "no failure";
  } catch (const Checker::Failure& f) {
    EXPECT_STREQ(f.what(),
                 "in: read: invalid argument (cannot decode byte sequence starting from 255)");
  }
}

TEST(OpenFile, FailuresDescribeTheKind) {
  try {
    Checker::openFile("/nonexistent/x", Codeset::named("UTF-8"));
    FAIL();
  } catch (const Checker::Failure& f) {
    EXPECT_STREQ(f.what(), "/nonexistent/x: openFile: does not exist (No such file or directory)");
  }
  try {
    Checker::openFile("/", Codeset::named("UTF-8"));
    FAIL();
  } catch (const Checker::Failure& f) {
    EXPECT_STREQ(f.what(), "/: openFile: inappropriate type (is a directory)");
  }
}

}  // namespace
