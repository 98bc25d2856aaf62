// Equality and ordering of positions, symbols and tokens.
//
// A symbol is identified by its number alone: two symbols with one tsID are equal whatever their
// texts, and so are the TK kinds and the tokens that hold them. Texts compare by code point.
#include <algorithm>

#include "Grammar/Abs.hpp"
#include "Grammar/Lex.hpp"

namespace Grammar {

namespace {

// Code-point order of two texts, a proper prefix first. For well-formed UTF-8 this is byte
// order; a stray byte counts as the code point of its value (as everywhere in the front end), so
// past the common prefix the texts are decoded, from the last character boundary that the
// prefix makes certain (just after an ASCII byte, which is never inside a sequence).
std::strong_ordering compareText(std::string_view x, std::string_view y) noexcept {
  std::size_t common = std::min(x.size(), y.size());
  auto diff = std::mismatch(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(common), y.begin());
  std::size_t m = static_cast<std::size_t>(diff.first - x.begin());
  if (m == x.size() && m == y.size()) return std::strong_ordering::equal;
  std::size_t start = m;
  while (start > 0 && static_cast<unsigned char>(x[start - 1]) >= 0x80)
    --start;
  std::size_t i = start;
  std::size_t j = start;
  while (i < x.size() && j < y.size()) {
    char32_t cx = decodeCodePoint(x, i);
    char32_t cy = decodeCodePoint(y, j);
    if (cx != cy) return cx <=> cy;
  }
  return (x.size() - i) <=> (y.size() - j);
}

}  // namespace

std::strong_ordering compare(const Posn& x, const Posn& y) noexcept {
  if (auto c = x.offset <=> y.offset; c != 0) return c;
  if (auto c = x.line <=> y.line; c != 0) return c;
  return x.column <=> y.column;
}

std::strong_ordering compare(const TokSymbol& x, const TokSymbol& y) noexcept {
  return x.tsID <=> y.tsID;
}

std::strong_ordering compare(const Tok& x, const Tok& y) noexcept {
  if (auto c = x.kind() <=> y.kind(); c != 0) return c;
  if (x.kind() == Tok::Kind::TK) return compare(x.symbol(), y.symbol());
  return compareText(x.text(), y.text());
}

std::strong_ordering compare(const Token& x, const Token& y) noexcept {
  if (auto c = x.kind() <=> y.kind(); c != 0) return c;
  if (auto c = compare(x.posn(), y.posn()); c != 0) return c;
  if (x.kind() == Token::Kind::Err) return std::strong_ordering::equal;
  return compare(x.tok(), y.tok());
}

}  // namespace Grammar
