// Structural equality and the total ordering of trees: alternatives by declared rank, then fields
// from left to right; identifiers by code point; integers by value. Deep trees are walked with an
// explicit stack, and shared subtrees are recognised by identity and skipped.
#include <algorithm>
#include <cstring>

#include "Grammar/Abs.hpp"
#include "Grammar/TreeWalk.hpp"

namespace Grammar {

namespace {

using detail::ExpNode;
using detail::IdentRep;

bool isContinuationByte(char c) noexcept {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Texts compare as sequences of code points. For well-formed UTF-8 that is the byte order, but a
// byte outside any encoding reads as the code point of its own value, so from the first differing
// byte the two texts are decoded again, starting at a position that both decode alike.
std::strong_ordering compareTexts(std::string_view a, std::string_view b) noexcept {
  std::size_t common = std::min(a.size(), b.size());
  std::size_t k = static_cast<std::size_t>(
      std::mismatch(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(common), b.begin()).first -
      a.begin());
  if (k == a.size() && k == b.size()) return std::strong_ordering::equal;
  // A byte that is not a continuation byte always starts a character, so the last one before k
  // is a character boundary in both texts (their bytes agree up to k).
  std::size_t i = k;
  while (i > 0 && isContinuationByte(a[i - 1]))
    --i;
  if (i > 0) --i;
  std::size_t j = i;
  while (i < a.size() && j < b.size()) {
    char32_t x = decodeCodePoint(a, i);
    char32_t y = decodeCodePoint(b, j);
    if (x != y) return x <=> y;
  }
  return (a.size() - i) <=> (b.size() - j);
}

std::strong_ordering compareIdents(const IdentRep* a, const IdentRep* b) noexcept {
  if (a == b) return std::strong_ordering::equal;
  return compareTexts(detail::identText(a), detail::identText(b));
}

// The big integer block of an EInt node that holds one, else null.
const detail::BigInteger* bigBlock(const ExpNode* n) noexcept {
  return detail::isSmallInteger(n) ? nullptr : reinterpret_cast<const detail::BigInteger*>(n->big);
}

std::strong_ordering compareIntegers(const ExpNode* a, const ExpNode* b) noexcept {
  bool smallA = detail::isSmallInteger(a);
  bool smallB = detail::isSmallInteger(b);
  if (smallA && smallB) return detail::smallValue(a) <=> detail::smallValue(b);
  // A node that keeps only a literal's digits holds a value above every 64-bit one, written
  // without leading zeros: two of them compare by length, then digit by digit.
  const detail::BigInteger* digitsA = bigBlock(a);
  const detail::BigInteger* digitsB = bigBlock(b);
  if (digitsA && digitsA->valued) digitsA = nullptr;
  if (digitsB && digitsB->valued) digitsB = nullptr;
  if (digitsA && digitsB) {
    if (digitsA->digitsLength != digitsB->digitsLength)
      return digitsA->digitsLength <=> digitsB->digitsLength;
    return std::memcmp(digitsA->digits(), digitsB->digits(), digitsA->digitsLength) <=> 0;
  }
  if (digitsA && smallB) return std::strong_ordering::greater;
  if (digitsB && smallA) return std::strong_ordering::less;
  if (digitsA || digitsB) {  // against a value made from a number: through GMP
    mpz_t digits;
    mpz_init_set_str(digits, (digitsA ? digitsA : digitsB)->digits(), 10);
    int c = digitsA ? mpz_cmp(digits, *b->big) : mpz_cmp(*a->big, digits);
    mpz_clear(digits);
    return c <=> 0;
  }
  int c;
  if (!smallA && !smallB) {
    c = mpz_cmp(*a->big, *b->big);
  } else if (smallA) {
    static_assert(sizeof(long) == sizeof(std::int64_t), "small integers go through mpz_cmp_si");
    c = -mpz_cmp_si(*b->big, static_cast<long>(detail::smallValue(a)));
  } else {
    c = mpz_cmp_si(*a->big, static_cast<long>(detail::smallValue(b)));
  }
  return c <=> 0;
}

struct NodePair {
  const ExpNode* a;
  const ExpNode* b;
};

// The first unequal field pair in field order decides, so the left (first) fields of a pair are
// compared before its right ones: the right pair waits on the stack while the left is walked.
std::strong_ordering compareNodes(const ExpNode* a, const ExpNode* b) noexcept {
  detail::WalkStack<NodePair> pending;
  for (;;) {
    if (a != b) {
      ExpKind ka = detail::kindOf(a);
      ExpKind kb = detail::kindOf(b);
      if (ka != kb) return static_cast<int>(ka) <=> static_cast<int>(kb);
      std::strong_ordering c = std::strong_ordering::equal;
      switch (ka) {
        case ExpKind::EId:
          c = compareIdents(a->named.ident, b->named.ident);
          break;
        case ExpKind::EInt:
          c = compareIntegers(a, b);
          break;
        case ExpKind::EApp:
        case ExpKind::EAdd:
        case ExpKind::ESub:
          if (a->pair.right != b->pair.right) pending.push({a->pair.right, b->pair.right});
          a = a->pair.left;
          b = b->pair.left;
          continue;
        case ExpKind::EAbs:
          c = compareIdents(a->named.ident, b->named.ident);
          if (c != 0) return c;
          a = a->named.body;
          b = b->named.body;
          continue;
      }
      if (c != 0) return c;
    }
    if (pending.empty()) return std::strong_ordering::equal;
    NodePair next = pending.pop();
    a = next.a;
    b = next.b;
  }
}

bool integersEqual(const ExpNode* a, const ExpNode* b) noexcept {
  if (detail::isSmallInteger(a) && detail::isSmallInteger(b))
    return detail::smallValue(a) == detail::smallValue(b);
  return compareIntegers(a, b) == 0;
}

// Equality needs no order between fields, so a leaf right operand (the common shape of a long
// sum) is settled at once instead of waiting on the stack.
bool equalNodes(const ExpNode* a, const ExpNode* b) noexcept {
  detail::WalkStack<NodePair> pending;
  for (;;) {
    if (a != b) {
      ExpKind ka = detail::kindOf(a);
      if (ka != detail::kindOf(b)) return false;
      switch (ka) {
        case ExpKind::EId:
          if (compareIdents(a->named.ident, b->named.ident) != 0) return false;
          break;
        case ExpKind::EInt:
          if (!integersEqual(a, b)) return false;
          break;
        case ExpKind::EApp:
        case ExpKind::EAdd:
        case ExpKind::ESub: {
          const ExpNode* ra = a->pair.right;
          const ExpNode* rb = b->pair.right;
          if (ra != rb) {
            ExpKind kr = detail::kindOf(ra);
            if (kr != detail::kindOf(rb)) return false;
            if (kr == ExpKind::EInt) {
              if (!integersEqual(ra, rb)) return false;
            } else if (kr == ExpKind::EId) {
              if (compareIdents(ra->named.ident, rb->named.ident) != 0) return false;
            } else {
              pending.push({ra, rb});
            }
          }
          a = a->pair.left;
          b = b->pair.left;
          continue;
        }
        case ExpKind::EAbs:
          if (compareIdents(a->named.ident, b->named.ident) != 0) return false;
          a = a->named.body;
          b = b->named.body;
          continue;
      }
    }
    if (pending.empty()) return true;
    NodePair next = pending.pop();
    a = next.a;
    b = next.b;
  }
}

}  // namespace

std::strong_ordering compare(const Ident& x, const Ident& y) noexcept {
  return compareTexts(x.text(), y.text());
}
std::strong_ordering compare(const Exp& x, const Exp& y) noexcept {
  return compareNodes(x.node(), y.node());
}
std::strong_ordering compare(const Program& x, const Program& y) noexcept {
  return compare(x.exp(), y.exp());
}

bool operator==(const Ident& x, const Ident& y) noexcept {
  return compare(x, y) == 0;
}
bool operator==(const Exp& x, const Exp& y) noexcept {
  return equalNodes(x.node(), y.node());
}
bool operator==(const Program& x, const Program& y) noexcept {
  return x.exp() == y.exp();
}

}  // namespace Grammar
