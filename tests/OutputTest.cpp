// The checker's standard output: text encoded in the locale's codeset, also where a character
// is cut by the end of the output buffer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Output.hpp"
#include "Source.hpp"

namespace {

using Checker::Codeset;
using Checker::Output;

enum class Handed { Copied, AsBlocks };

// Everything that an Output writes to a file, given the pieces appended to it (through append,
// or through appendBlock).
std::string written(const Codeset& codeset, const std::vector<std::string>& pieces,
                    Handed handed = Handed::Copied) {
  std::FILE* file = std::tmpfile();
  EXPECT_NE(file, nullptr);
  {
    Output out(fileno(file), codeset);
    for (const std::string& piece : pieces) {
      if (handed == Handed::AsBlocks)
        out.appendBlock(piece);
      else
        out.append(piece);
    }
    out.finalFlush();
  }
  std::string bytes;
  std::rewind(file);
  char buffer[1 << 16];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
    bytes.append(buffer, n);
  std::fclose(file);
  return bytes;
}

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i)
    out.append(s);
  return out;
}

// Where two long texts first differ, for a readable failure.
std::string firstDifference(const std::string& got, const std::string& want) {
  std::size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i])
    ++i;
  return "sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size()) +
         ", first difference at byte " + std::to_string(i);
}

struct Case {
  const char* name;
  const char* codeset;
  std::string character;  // UTF-8
  std::string encoded;    // in the codeset
};

class OutputEncoding : public ::testing::TestWithParam<Case> {};

// Some megabytes of one character after a short prefix: whatever the buffer's size, one of the
// prefixes puts the buffer's end inside a character, at every byte of it.
TEST_P(OutputEncoding, CharactersCutByTheBufferEndAreWrittenWhole) {
  const Case& c = GetParam();
  const std::size_t count = (5 << 19) / c.character.size();
  for (std::size_t prefix = 0; prefix < c.character.size(); ++prefix) {
    std::string head(prefix, 'a');
    std::string text = head + repeat(c.character, count);
    std::string want = head + repeat(c.encoded, count);
    // In one piece, and in pieces of an odd size.
    std::string whole = written(Codeset::named(c.codeset), {text});
    EXPECT_TRUE(whole == want) << "prefix " << prefix << ": " << firstDifference(whole, want);
    std::vector<std::string> pieces;
    for (std::size_t at = 0; at < text.size(); at += 4093)
      pieces.push_back(text.substr(at, 4093));
    std::string inPieces = written(Codeset::named(c.codeset), pieces);
    EXPECT_TRUE(inPieces == want) << "prefix " << prefix << ": " << firstDifference(inPieces, want);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Codesets, OutputEncoding,
    ::testing::Values(Case{"Utf8Unchanged", "UTF-8", "\xc3\xa9", "\xc3\xa9"},
                      Case{"Latin1ThroughIconv", "ISO-8859-1", "\xc3\xa9", "\xe9"},
                      Case{"Latin9ThreeBytes", "ISO-8859-15", "\xe2\x82\xac", "\xa4"},
                      Case{"AsciiCannotHoldIt", "ANSI_X3.4-1968", "\xe2\x82\xac", "?"},
                      Case{"Latin1Transliterated", "ISO-8859-1", "\xe2\x82\xac", "EUR"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Blocks long enough to be written out from where they stand, and shorter ones that are copied
// in, between bytes still held in the buffer: every byte comes out once and in its place, in
// the output's codeset.
TEST(OutputBlocks, KeepTheirPlaceAmongTheBufferedText) {
  const std::size_t sizes[] = {5, (1 << 18) - 1, 1 << 18, 3,      (1 << 20) + 7, (1 << 20) - 1,
                               0, 1 << 18,       1,       2 << 20};
  for (const char* codeset : {"UTF-8", "ISO-8859-1"}) {
    std::vector<std::string> pieces;
    std::string want;
    char fill = 'a';
    for (std::size_t size : sizes) {
      // Each piece begins and ends with a character that the codesets encode differently.
      std::string body(size, fill++);
      pieces.push_back("\xc3\xa9" + body + "\xc3\xa9");
      want += std::string(codeset) == "UTF-8" ? pieces.back() : "\xe9" + body + "\xe9";
    }
    std::string blocks = written(Codeset::named(codeset), pieces, Handed::AsBlocks);
    EXPECT_TRUE(blocks == want) << codeset << ": " << firstDifference(blocks, want);
  }
}

}  // namespace
