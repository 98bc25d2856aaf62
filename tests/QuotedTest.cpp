// The quoted string form: escapes, control names and the guards after decimal and SO escapes.
#include <gtest/gtest.h>

#include "Grammar/Abs.hpp"

namespace {

using namespace Grammar;

// Pins the quoted form of strings: printable ASCII stays, control characters become short escapes
// or names, and code points from 128 become decimal escapes. Both the returning and the appending
// quotedText are used.
std::string cp(char32_t c) {
  std::string s;
  appendCodePoint(s, c);
  return s;
}

TEST(Quoted, WholeResults) {
  struct Case {
    std::string text, quoted;
  };
  // The guard \& appears only where the next character would be read into the escape: a digit
  // after a decimal one (233 then 1, but not 233 then a), or H after SO, which would read as SOH.
  const Case cases[] = {
      {"", "\"\""},
      {"x", "\"x\""},
      {"a\"b", "\"a\\\"b\""},
      {"\\", "\"\\\\\""},
      {"a b~", "\"a b~\""},
      {cp(0xE9), "\"\\233\""},
      {cp(0xE9) + "1", "\"\\233\\&1\""},
      {cp(0xE9) + "a", "\"\\233a\""},
      {cp(0xE9) + cp(0xE9), "\"\\233\\233\""},
      {cp(0x20AC), "\"\\8364\""},
      {cp(0x80), "\"\\128\""},
      {cp(0x10FFFF) + "9", "\"\\1114111\\&9\""},
      {"\n\t\r\a\b\v\f", "\"\\n\\t\\r\\a\\b\\v\\f\""},
      {std::string("\0", 1) + "1", "\"\\NUL1\""},
      {"\x0EH", "\"\\SO\\&H\""},
      {"\x0EI", "\"\\SOI\""},
      {"\x01", "\"\\SOH\""},
      {"\x7F", "\"\\DEL\""},
      {"\x1F", "\"\\US\""},
      {"\x1B[", "\"\\ESC[\""},
      {"\"5", "\"\\\"5\""},
      {"\\5", "\"\\\\5\""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(quotedText(c.text), c.quoted) << c.quoted;
}

TEST(Quoted, AppendsToWhatIsThere) {
  StringBuilder out;
  out.append("x = ");
  quotedText(out, cp(0xFF) + "0");
  EXPECT_EQ(out.take(), "x = \"\\255\\&0\"");
}

// Short texts with nothing to escape go out in one block, longer ones and those with an escape
// anywhere piece by piece: both sides of the length limit, and an escape first, last or alone
// in an otherwise plain text.
TEST(Quoted, PlainTextsOfEveryLengthAndTheirFirstEscape) {
  auto join = [](std::initializer_list<std::string_view> parts) {
    std::string s;
    for (std::string_view part : parts)
      s.append(part);
    return s;
  };
  const std::string e = cp(0xE9);
  for (std::size_t length : {1, 16, 255, 256, 257, 1000}) {
    const std::string plain(length, 'a');
    const std::string shorter = plain.substr(1);
    const std::pair<std::string, std::string> cases[] = {
        {plain, join({"\"", plain, "\""})},
        {join({plain, "\""}), join({"\"", plain, "\\\"\""})},
        {join({"\\", plain}), join({"\"\\\\", plain, "\""})},
        {join({plain, e}), join({"\"", plain, "\\233\""})},
        {join({e, "1", shorter}), join({"\"\\233\\&1", shorter, "\""})},
        {join({shorter, "\n"}), join({"\"", shorter, "\\n\""})},
    };
    for (const auto& [text, quoted] : cases)
      EXPECT_EQ(quotedText(text), quoted) << length;
  }
}

// A text with an escape in front is quoted piece by piece: a character of two to four bytes, or
// a control code with its guard, at every offset from the escape, so that one falls across the
// edge of each piece the text is taken in.
TEST(Quoted, EscapesAtEveryOffsetOfALongText) {
  const std::pair<std::string, std::string> escapes[] = {
      {cp(0xE9) + "9", "\\233\\&9"},
      {cp(0x20AC) + "0", "\\8364\\&0"},
      {cp(0x10FFFF) + "1", "\\1114111\\&1"},
      {"\x0EH", "\\SO\\&H"},
      {"\xFF" "5", "\\255\\&5"},
  };
  for (std::size_t offset = 0; offset < 300; ++offset) {
    const std::string plain(offset, 'a');
    for (const auto& [text, quoted] : escapes)
      EXPECT_EQ(quotedText("\n" + plain + text + plain),
                "\"\\n" + plain + quoted + plain + "\"")
          << offset << " " << quoted;
  }
}

// Every control code by its name: see QuotedText.EveryControlCodeByName in AbsTest.cpp.

}  // namespace
