// Unquoting of string literals: from a literal's source text to the characters it denotes.
#include "Grammar/Abs.hpp"
#include "Grammar/Lex.hpp"

namespace Grammar {

// The first character (the opening quote) is dropped unseen; a double quote is a closing quote
// only as the very last character; \" \\ \' \n \t \r \f are resolved and every other character,
// a backslash before anything else included, is copied. The special characters are all ASCII,
// and an ASCII byte is never part of a longer sequence, so the body is walked byte by byte.
std::string unescapeInitTail(std::string_view text) {
  std::string out;
  if (text.empty()) return out;
  std::size_t i = 0;
  decodeCodePoint(text, i);
  out.reserve(text.size() - i);
  const std::size_t last = text.size() - 1;
  while (i < text.size()) {
    char c = text[i];
    if (c == '"' && i == last) break;
    if (c == '\\' && i < last) {
      char escaped = 0;
      switch (text[i + 1]) {
        case '"':
        case '\\':
        case '\'':
          escaped = text[i + 1];
          break;
        case 'n':
          escaped = '\n';
          break;
        case 't':
          escaped = '\t';
          break;
        case 'r':
          escaped = '\r';
          break;
        case 'f':
          escaped = '\f';
          break;
        default:
          break;
      }
      if (escaped != 0) {
        out.push_back(escaped);
        i += 2;
        continue;
      }
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

}  // namespace Grammar
