// The quoted string form: any text between double quotes as printable ASCII with backslash
// escapes, readable back without ambiguity.
#include <algorithm>
#include <array>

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

// Whether a byte stands for itself: printable ASCII but the double quote and the backslash.
constexpr auto kStandsForItself = [] {
  std::array<bool, 256> plain{};
  for (int b = 32; b <= 126; ++b)
    plain[static_cast<std::size_t>(b)] = b != '"' && b != '\\';
  return plain;
}();
bool standsForItself(unsigned char b) {
  return kStandsForItself[b];
}

// The length of the longest prefix of t that stands for itself.
std::size_t plainPrefix(std::string_view t) {
  std::size_t run = 0;
  while (run < t.size() && standsForItself(static_cast<unsigned char>(t[run])))
    ++run;
  return run;
}

// The text is quoted in windows of this many bytes, each into room for its longest quoted form:
// six bytes for each byte ("\SO\&" before an H, or a stray byte such as "\255\&" before a
// digit; a character of two to four bytes takes at most ten), and the scratch that the digits
// of a code point are written with.
constexpr std::size_t kWindow = 64;
constexpr std::size_t kWindowRoom = 6 * kWindow + 24;

// The quoted form of the character at t[i] at cur, which has room for it; i moves past the
// character, which may end beyond the window it begins in.
char* quoteCharacter(char* cur, std::string_view t, std::size_t& i) {
  unsigned char b = static_cast<unsigned char>(t[i]);
  if (standsForItself(b)) {
    *cur++ = static_cast<char>(b);
    ++i;
    return cur;
  }
  auto put = [&](std::string_view piece) { cur = copyInto(cur, piece.data(), piece.size()); };
  char32_t c = decodeCodePoint(t, i);
  bool nextIsDigit = i < t.size() && isAsciiDigit(t[i]);
  if (c == U'"') {
    put("\\\"");
  } else if (c == U'\\') {
    put("\\\\");
  } else if (c == 127) {
    put("\\DEL");
  } else if (c >= 128) {
    *cur++ = '\\';
    cur = decimalInto(cur, static_cast<std::uint64_t>(c));
    if (nextIsDigit) put("\\&");
  } else {
    *cur++ = '\\';
    put(controlNames[c]);
    if (c == 14 && i < t.size() && t[i] == 'H') put("\\&");
  }
  return cur;
}

}  // namespace

void quotedText(TextBuilder& builder, std::string_view t) {
  TextSpan out(builder);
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
  out.append(t.substr(0, plain));
  std::size_t i = plain;
  while (i < t.size()) {
    std::size_t stop = std::min(t.size(), i + kWindow);
    char* at = out.reserve(kWindowRoom);
    char* cur = at;
    while (i < stop)
      cur = quoteCharacter(cur, t, i);
    out.advance(static_cast<std::size_t>(cur - at));
  }
  out.put('"');
}

std::string quotedText(std::string_view t) {
  StringBuilder out;
  quotedText(out, t);
  return out.take();
}

}  // namespace Grammar
