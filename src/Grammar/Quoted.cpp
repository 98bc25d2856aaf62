// The quoted string form: any text between double quotes as printable ASCII with backslash
// escapes, readable back without ambiguity.
#include <array>
#include <charconv>

#include "Grammar/Abs.hpp"

namespace Grammar {

namespace {

// Names of the control codes that have no one-letter escape (7 to 13 have one; 14 is "SO").
constexpr std::array<std::string_view, 32> controlNames = {
    "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "a",   "b",   "t",   "n",
    "v",   "f",   "r",   "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
    "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};

bool isAsciiDigit(char c) {
  return c >= '0' && c <= '9';
}

// The length of the longest prefix of t that stands for itself: printable ASCII but the double
// quote and the backslash.
std::size_t plainPrefix(std::string_view t) {
  std::size_t run = 0;
  while (run < t.size()) {
    unsigned char b = static_cast<unsigned char>(t[run]);
    if (b < 32 || b > 126 || b == '"' || b == '\\') break;
    ++run;
  }
  return run;
}

}  // namespace

void quotedText(TextBuilder& out, std::string_view t) {
  // A short text that needs no escape (every identifier of ASCII letters) in one block.
  std::size_t plain = t.size() <= 256 ? plainPrefix(t) : 0;
  if (plain == t.size()) {
    char* at = out.reserve(t.size() + 2);
    at[0] = '"';
    char* end = copyInto(at + 1, t.data(), t.size());
    *end = '"';
    return out.advance(t.size() + 2);
  }
  out.put('"');
  std::size_t i = 0;
  while (i < t.size()) {
    // Runs of plain printable ASCII go out in one piece.
    std::size_t run = i + plainPrefix(t.substr(i));
    if (run > i) {
      out.append(t.substr(i, run - i));
      i = run;
      continue;
    }
    char32_t c = decodeCodePoint(t, i);
    bool nextIsDigit = i < t.size() && isAsciiDigit(t[i]);
    if (c == U'"') {
      out.append("\\\"");
    } else if (c == U'\\') {
      out.append("\\\\");
    } else if (c == 127) {
      out.append("\\DEL");
    } else if (c >= 128) {
      char digits[12];
      digits[0] = '\\';
      auto end = std::to_chars(digits + 1, digits + sizeof digits, static_cast<std::uint32_t>(c));
      out.append(std::string_view(digits, static_cast<std::size_t>(end.ptr - digits)));
      if (nextIsDigit) out.append("\\&");
    } else {
      out.put('\\');
      out.append(controlNames[c]);
      if (c == 14 && i < t.size() && t[i] == 'H') out.append("\\&");
    }
  }
  out.put('"');
}

std::string quotedText(std::string_view t) {
  StringBuilder out;
  quotedText(out, t);
  return out.take();
}

}  // namespace Grammar
