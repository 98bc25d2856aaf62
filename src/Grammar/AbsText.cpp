// The text form of trees: the constructor-term notation of the checker's verbose report, written
// in one pass straight into a TextBuilder, with an explicit stack so any depth is safe.
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "Grammar/Abs.hpp"
#include "Grammar/TreeWalk.hpp"

namespace Grammar {

namespace {

using detail::ExpNode;
using detail::IdentRep;

// Every field stands at precedence 11, and above 6 a negative number is put in parentheses.
constexpr int fieldPrecedence = 11;
constexpr bool parenthesised(int p) {
  return p >= fieldPrecedence;
}

void writeBigInteger(TextBuilder& out, mpz_srcptr value) {
  // mpz_sizeinbase may count one digit too many; mpz_get_str says how many it wrote.
  std::size_t room = mpz_sizeinbase(value, 10) + 4;
  char* start = out.reserve(room);
  bool negative = mpz_sgn(value) < 0;
  char* digits = start + (negative ? 1 : 0);
  mpz_get_str(digits, 10, value);
  char* cur = digits + std::strlen(digits);
  if (negative) {
    start[0] = '(';
    *cur++ = ')';
  }
  out.advance(static_cast<std::size_t>(cur - start));
}

// The bytes that stand for themselves in the quoted form: printable ASCII but the double quote
// and the backslash.
constexpr auto plainBytes = [] {
  std::array<bool, 256> plain{};
  for (int b = 32; b <= 126; ++b)
    plain[static_cast<std::size_t>(b)] = b != '"' && b != '\\';
  return plain;
}();

// Whether the quoted form of the text is the text itself between double quotes.
bool quotesAsItStands(std::string_view t) {
  bool plain = true;
  for (char c : t)
    plain &= plainBytes[static_cast<unsigned char>(c)];
  return plain;
}

// The quoted forms of the identifiers that need escapes (letters beyond ASCII), remembered for
// one walk: the parser shares one text per identifier, so a name that recurs a million times
// is escaped once. Only short texts are kept, in a small direct-mapped table whose texts live
// in one bounded arena, so the memory stays small whatever the input.
class QuotedCache {
 public:
  static constexpr std::size_t kLongestText = 64;

  // The quoted form of rep's text, which is at most kLongestText bytes long. Valid until the
  // next call.
  std::string_view get(const IdentRep* rep) {
    if (!entries_) entries_ = std::make_unique<Entry[]>(kEntries);
    Entry& e = entries_[slotOf(rep)];
    if (e.rep != rep) {
      std::string quoted = quotedText(detail::textOf(rep));
      if (arena_.size() + quoted.size() > kArenaBytes) {
        // Start over: every entry points into the arena.
        arena_.clear();
        for (std::size_t k = 0; k < kEntries; ++k)
          entries_[k].rep = nullptr;
      }
      e = {rep, static_cast<std::uint32_t>(arena_.size()),
           static_cast<std::uint32_t>(quoted.size())};
      arena_.append(quoted);
    }
    return std::string_view(arena_).substr(e.offset, e.size);
  }

 private:
  static constexpr std::size_t kEntries = 1024;
  static constexpr std::size_t kArenaBytes = 1 << 18;
  struct Entry {
    const IdentRep* rep = nullptr;
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
  };
  static std::size_t slotOf(const IdentRep* rep) {
    auto bits = reinterpret_cast<std::uintptr_t>(rep) >> 3;
    return static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15u) >> 54) & (kEntries - 1);
  }
  std::unique_ptr<Entry[]> entries_;
  std::string arena_;
};

// head, the quoted identifier text, tail: a leaf's whole text form in one reserved block where
// the quoted text is short.
inline __attribute__((always_inline)) void writeIdentLeaf(TextBuilder& out, std::string_view head,
                                                          const IdentRep* rep,
                                                          std::string_view tail,
                                                          QuotedCache& cache) {
  std::string_view text = detail::textOf(rep);
  std::size_t frame = head.size() + tail.size();
  if (text.size() <= 256 && quotesAsItStands(text)) {
    char* at = out.reserve(frame + text.size() + 2);
    char* cur = copyInto(at, head.data(), head.size());
    *cur++ = '"';
    cur = copyInto(cur, text.data(), text.size());
    *cur++ = '"';
    cur = copyInto(cur, tail.data(), tail.size());
    out.advance(static_cast<std::size_t>(cur - at));
  } else if (text.size() <= QuotedCache::kLongestText) {
    std::string_view quoted = cache.get(rep);
    char* at = out.reserve(frame + quoted.size());
    char* cur = copyInto(at, head.data(), head.size());
    cur = copyInto(cur, quoted.data(), quoted.size());
    cur = copyInto(cur, tail.data(), tail.size());
    out.advance(static_cast<std::size_t>(cur - at));
  } else {
    out.append(head);
    quotedText(out, text);
    out.append(tail);
  }
}

// An EInt node: EInt and the integer as a field, in parentheses when parens.
void writeEInt(TextBuilder& out, bool parens, const ExpNode* node) {
  if (!detail::isSmallInteger(node)) {
    out.append(parens ? std::string_view("(EInt ") : std::string_view("EInt "));
    if (std::string_view digits = detail::bigDigits(node); !digits.empty())
      out.append(digits);  // a literal's digits: never negative
    else
      writeBigInteger(out, *node->big);
    if (parens) out.put(')');
    return;
  }
  std::int64_t value = detail::smallValue(node);
  // "(EInt " and the parenthesis of a negative value in one fixed-size copy; the bare head
  // starts one byte in.
  static constexpr char head[8] = "(EInt (";
  char* start = out.reserve(40);
  std::memcpy(start, head + (parens ? 0 : 1), 7);
  char* cur = start + (parens ? 6 : 5) + (value < 0 ? 1 : 0);
  cur = std::to_chars(cur, start + 40, value).ptr;
  if (value < 0) *cur++ = ')';
  if (parens) *cur++ = ')';
  out.advance(static_cast<std::size_t>(cur - start));
}

// The text form of the expression at root, at precedence p; every node below it is a field, so
// it is written in parentheses.
void writeExp(TextBuilder& out, int p, const ExpNode* root) {
  // Pending work: the right field of a pair (write a blank, then the field) or the closing
  // parenthesis of a finished node.
  enum : unsigned { Right = 1, Close = 2 };
  // The heads of the pairs with their opening parenthesis; the bare head starts one byte in.
  // Each is padded to eight bytes so that it goes out in one fixed-size copy.
  static constexpr char pairHeads[3][8] = {"(EApp ", "(EAdd ", "(ESub "};
  constexpr std::size_t pairHeadSize = 6;
  detail::WalkStack<std::uintptr_t> pending;
  QuotedCache quoted;
  const ExpNode* node = root;
  bool parens = parenthesised(p);
  for (;;) {
    switch (detail::kindOf(node)) {
      case ExpKind::EId:
        writeIdentLeaf(out, parens ? std::string_view("(EId (Ident ") : "EId (Ident ",
                       node->named.ident, parens ? std::string_view("))") : ")", quoted);
        break;
      case ExpKind::EInt:
        writeEInt(out, parens, node);
        break;
      case ExpKind::EApp:
      case ExpKind::EAdd:
      case ExpKind::ESub: {
        const char* head =
            pairHeads[static_cast<int>(node->kind) - static_cast<int>(ExpKind::EApp)];
        char* at = out.reserve(8);
        std::memcpy(at, head + (parens ? 0 : 1), 7);
        out.advance(parens ? pairHeadSize : pairHeadSize - 1);
        if (parens) pending.push(detail::tagged(nullptr, Close));
        pending.push(detail::tagged(node->pair.right, Right));
        node = node->pair.left;
        parens = true;
        continue;
      }
      case ExpKind::EAbs:
        writeIdentLeaf(out, parens ? std::string_view("(EAbs (Ident ") : "EAbs (Ident ",
                       node->named.ident, ") ", quoted);
        if (parens) pending.push(detail::tagged(nullptr, Close));
        node = node->named.body;
        parens = true;
        continue;
    }
    // The node is written; resume the innermost pending work.
    for (;;) {
      if (pending.empty()) return;
      std::uintptr_t cell = pending.pop();
      if (detail::tagOf(cell) == Close) {
        out.put(')');
        continue;
      }
      out.put(' ');
      node = detail::untagged(cell);
      parens = true;
      break;
    }
  }
}

template <class T>
void writeList(TextBuilder& out, const std::vector<T>& xs) {
  out.put('[');
  for (std::size_t i = 0; i < xs.size(); ++i) {
    if (i > 0) out.put(',');
    textFormAt(out, 0, xs[i]);
  }
  out.put(']');
}

template <class T>
std::string toText(const T& x) {
  StringBuilder out;
  textForm(out, x);
  return out.take();
}

template <class T>
std::string listToText(const std::vector<T>& xs) {
  StringBuilder out;
  textFormList(out, xs);
  return out.take();
}

}  // namespace

void textFormAt(TextBuilder& out, int p, const Program& x) {
  bool parens = parenthesised(p);
  out.append(parens ? std::string_view("(Program ") : std::string_view("Program "));
  writeExp(out, fieldPrecedence, x.exp().node());
  if (parens) out.put(')');
}

void textFormAt(TextBuilder& out, int p, const Exp& x) {
  writeExp(out, p, x.node());
}

void detail::textFormAtNode(TextBuilder& out, int p, const ExpNode* node) {
  writeExp(out, p, node);
}

void textFormAt(TextBuilder& out, int p, const Ident& x) {
  bool parens = parenthesised(p);
  out.append(parens ? std::string_view("(Ident ") : std::string_view("Ident "));
  quotedText(out, x.text());
  if (parens) out.put(')');
}

void textForm(TextBuilder& out, const Program& x) {
  textFormAt(out, 0, x);
}
void textForm(TextBuilder& out, const Exp& x) {
  textFormAt(out, 0, x);
}
void textForm(TextBuilder& out, const Ident& x) {
  textFormAt(out, 0, x);
}

std::string textForm(const Program& x) {
  return toText(x);
}
std::string textForm(const Exp& x) {
  return toText(x);
}
std::string textForm(const Ident& x) {
  return toText(x);
}

void textFormList(TextBuilder& out, const std::vector<Program>& xs) {
  writeList(out, xs);
}
void textFormList(TextBuilder& out, const std::vector<Exp>& xs) {
  writeList(out, xs);
}
void textFormList(TextBuilder& out, const std::vector<Ident>& xs) {
  writeList(out, xs);
}

std::string textFormList(const std::vector<Program>& xs) {
  return listToText(xs);
}
std::string textFormList(const std::vector<Exp>& xs) {
  return listToText(xs);
}
std::string textFormList(const std::vector<Ident>& xs) {
  return listToText(xs);
}

}  // namespace Grammar
