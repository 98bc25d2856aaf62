// The text form of trees: the constructor-term notation of the checker's verbose report, written
// in one pass straight into a TextBuilder, with an explicit stack so any depth is safe.
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Grammar/Abs.hpp"
#include "Grammar/PrintWalk.hpp"

namespace Grammar {

namespace {

using detail::ExpNode;
using detail::IdentRep;

// Every field stands at precedence 11, and above 6 a negative number is put in parentheses.
constexpr int fieldPrecedence = 11;
constexpr bool parenthesised(int p) {
  return p >= fieldPrecedence;
}

void writeBigInteger(TextSpan& out, mpz_srcptr value) {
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

// The same for a short text, all of its bytes at once.
bool quotesAsItStands(const detail::ShortText& t) {
#if defined(__SSE2__)
  __m128i x = _mm_set_epi64x(static_cast<long long>(t.tail), static_cast<long long>(t.head));
  // Bytes below the blank, and (compared as signed) every byte from 0x80 on.
  __m128i bad = _mm_cmplt_epi8(x, _mm_set1_epi8(' '));
  bad = _mm_or_si128(bad, _mm_cmpeq_epi8(x, _mm_set1_epi8(0x7F)));
  bad = _mm_or_si128(bad, _mm_cmpeq_epi8(x, _mm_set1_epi8('"')));
  bad = _mm_or_si128(bad, _mm_cmpeq_epi8(x, _mm_set1_epi8('\\')));
  // A text shorter than eight bytes is the first size bytes of its head. The bytes that are
  // the text's come from a table, which no compiler makes a branch on the size.
  static constexpr auto textBits = [] {
    std::array<std::uint16_t, detail::ShortText::kLongest + 1> bits{};
    for (std::size_t size = 0; size < bits.size(); ++size)
      bits[size] = static_cast<std::uint16_t>(size >= 8 ? 0xFFFFu : (1u << size) - 1);
    return bits;
  }();
  unsigned text = textBits[t.size];
  return (static_cast<unsigned>(_mm_movemask_epi8(bad)) & text) == 0;
#else
  char bytes[detail::ShortText::kLongest];
  return quotesAsItStands(std::string_view(bytes, copyShortText(bytes, t) - bytes));
#endif
}

// The whole text forms of shared identifier leaves in field position, remembered for one walk:
// the parser shares one EId node per identifier, so a leaf that recurs a million times is
// written out once and then copied. The table is direct-mapped on the node's
// address and made only when a walk has written enough leaves to repay it; leaves held by one
// parent only are never entered, so a tree without sharing does not churn it.
class LeafCache {
 public:
  static constexpr std::size_t kLongestText = 52;

  // The remembered text of node, or null.
  const char* find(const ExpNode* node, std::size_t& size) const {
    const Entry& e = entries_[slotOf(node)];
    size = e.size;
    return e.node == node ? e.text : nullptr;
  }
  // Remembers the text of a shared leaf that is at most kLongestText bytes long.
  void enter(const ExpNode* node, const char* text, std::size_t size) {
    Entry& e = entries_[slotOf(node)];
    e.node = node;
    e.size = static_cast<std::uint32_t>(size);
    std::memcpy(e.text, text, size);
  }

 private:
  static constexpr std::size_t kEntries = 8192;
  struct Entry {
    const ExpNode* node;
    std::uint32_t size;
    char text[kLongestText];
  };
  static_assert(sizeof(Entry) == 64);
  static std::size_t slotOf(const ExpNode* node) {
    auto bits = reinterpret_cast<std::uintptr_t>(node) >> 3;
    return static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15u) >> 51) & (kEntries - 1);
  }
  std::unique_ptr<Entry[]> entries_ = std::make_unique<Entry[]>(kEntries);
};

// head, the quoted identifier text, tail, through the builder: a long text or one with escapes.
[[gnu::noinline]] void writeQuotedIdentField(TextBuilder& builder, std::string_view head,
                                             std::string_view text, std::string_view tail) {
  TextSpan(builder).append(head);
  quotedText(builder, text);
  TextSpan(builder).append(tail);
}

// What the text form's walk writes after a leaf in field position: up to fifteen closing
// parentheses and a blank. Each such leaf makes room for it as well (see TextWalker::resume).
constexpr std::size_t kAfterLeaf = 17;

// head, the quoted identifier text, tail, in one reserved block in fixed-size moves, for a short
// text that needs no escape (most of them), with room for after bytes more; false for any other.
[[gnu::always_inline]] inline bool writeShortIdentField(TextSpan& out, std::string_view head,
                                                        const detail::ShortText& text,
                                                        std::string_view tail,
                                                        std::size_t after = 0) {
  if (!quotesAsItStands(text)) return false;
  char* at = out.reserve(head.size() + detail::ShortText::kLongest + tail.size() + 2 + after);
  char* cur = copyInto(at, head.data(), head.size());
  *cur++ = '"';
  cur = copyShortText(cur, text);
  *cur++ = '"';
  cur = copyInto(cur, tail.data(), tail.size());
  out.advance(static_cast<std::size_t>(cur - at));
  return true;
}
[[gnu::always_inline]] inline bool writeShortIdentField(TextSpan& out, std::string_view head,
                                                        const IdentRep* rep, std::string_view tail,
                                                        std::size_t after = 0) {
  return detail::isShort(rep) &&
         writeShortIdentField(out, head, detail::shortText(rep), tail, after);
}

// head, the quoted identifier text, tail; Text: the identifier's IdentRep, or its ShortText
// when that has been read.
template <class Text>
[[gnu::always_inline]] inline void writeIdentField(TextSpan& out, std::string_view head,
                                                   const IdentRep* rep, const Text& text,
                                                   std::string_view tail) {
  if (writeShortIdentField(out, head, text, tail)) [[likely]]
    return;
  writeQuotedIdentField(out.release(), head, detail::textOf(rep), tail);
  out.resume();
}

// A big EInt node: EInt and the digits, in parentheses when parens.
[[gnu::noinline]] void writeBigEInt(TextBuilder& builder, bool parens, const ExpNode* node) {
  TextSpan out(builder);
  out.append(parens ? std::string_view("(EInt ") : std::string_view("EInt "));
  if (std::string_view digits = detail::bigDigits(node); !digits.empty())
    out.append(digits);  // a literal's digits: never negative
  else
    writeBigInteger(out, *node->big);
  if (parens) out.put(')');
}

// An EInt node of a small integer whose digits have been worked out: EInt and the integer as a
// field, in parentheses when parens; with room for kAfterLeaf bytes more.
[[gnu::always_inline]] inline void writeSmallEInt(TextSpan& out, bool parens,
                                                  const detail::DecimalText& digits) {
  // "(EInt " and the parenthesis of a negative value in one fixed-size copy; the bare head
  // starts one byte in.
  static constexpr char head[8] = "(EInt (";
  char* start = out.reserve(40 + kAfterLeaf);
  std::memcpy(start, head + (parens ? 0 : 1), 7);
  char* cur = start + (parens ? 6 : 5) + (digits.negative() ? 1 : 0);
  cur = digits.into(cur);
  if (digits.negative()) *cur++ = ')';
  if (parens) *cur++ = ')';
  out.advance(static_cast<std::size_t>(cur - start));
}

// An EInt node: EInt and the integer as a field, in parentheses when parens; with room for
// kAfterLeaf bytes more.
[[gnu::always_inline]] inline void writeEInt(TextSpan& out, bool parens, const ExpNode* node) {
  if (!detail::isSmallInteger(node)) [[unlikely]] {
    writeBigEInt(out.release(), parens, node);
    out.resume();
    out.reserve(kAfterLeaf);
    return;
  }
  writeSmallEInt(out, parens, detail::DecimalText(detail::smallValue(node)));
}

// An identifier leaf in field position whose text is long or needs escapes, the long way.
void writeQuotedIdentLeaf(TextSpan& out, const ExpNode* node) {
  writeQuotedIdentField(out.release(), "(EId (Ident ", detail::textOf(node->named.ident), "))");
  out.resume();
}

// The text form of an identifier leaf in field position into text, which holds
// LeafCache::kLongestText bytes; its size, or 0 when it does not fit.
std::size_t leafFieldText(const ExpNode* node, char* text) {
  std::size_t limit = LeafCache::kLongestText;
  constexpr std::string_view head = "(EId (Ident ";
  std::string_view ident = detail::textOf(node->named.ident);
  if (head.size() + ident.size() + 4 > limit) return 0;
  char* cur = copyInto(text, head.data(), head.size());
  if (quotesAsItStands(ident)) {
    *cur++ = '"';
    cur = copyInto(cur, ident.data(), ident.size());
    *cur++ = '"';
  } else {
    std::string quoted = quotedText(ident);
    if (head.size() + quoted.size() + 2 > limit) return 0;
    cur = copyInto(cur, quoted.data(), quoted.size());
  }
  *cur++ = ')';
  *cur++ = ')';
  return static_cast<std::size_t>(cur - text);
}

// The leaves in field position that take the long way: identifiers that are long or need
// escapes, each written from the cache where it is shared, once a walk has written enough of
// them to repay the cache.
class OtherLeaves {
 public:
  [[gnu::noinline]] void write(TextBuilder& builder, const ExpNode* node) {
    TextSpan out(builder);
    if (!cache_) {
      if (++written_ == kBeforeCache) cache_ = std::make_unique<LeafCache>();
      return writeQuotedIdentLeaf(out, node);
    }
    std::size_t size;
    const char* text = cache_->find(node, size);
    if (!text) {
      if (!node || node->refs.load(std::memory_order_relaxed) <= 1)
        return writeQuotedIdentLeaf(out, node);
      char made[LeafCache::kLongestText];
      size = leafFieldText(node, made);
      if (size == 0) return writeQuotedIdentLeaf(out, node);
      cache_->enter(node, made, size);
      text = cache_->find(node, size);
    }
    // The whole entry in one fixed-size copy; the bytes after the text are scratch.
    char* at = out.reserve(LeafCache::kLongestText);
    std::memcpy(at, text, LeafCache::kLongestText);
    out.advance(size);
  }

 private:
  static constexpr std::size_t kBeforeCache = 1024;
  std::unique_ptr<LeafCache> cache_;
  std::size_t written_ = 0;
};

// ")" k times, then c, after a leaf that made room for kAfterLeaf bytes.
[[gnu::always_inline]] inline void writeClosesAfterLeaf(TextSpan& out, std::size_t k, char c) {
  char* at = out.reserved();
  if (k >= 16) [[unlikely]] {
    detail::writeCloseParens(out, k / 16 * 16);
    k %= 16;
    at = out.reserve(kAfterLeaf);
  }
  std::memcpy(at, detail::kCloseParens, 16);
  at[k] = c;
  out.advance(k + 1);
}

// The text form's walker (see walkExp): every node below the root is a field, so it is written
// in parentheses (RootIsField: the root as well, known when the walker is made). A pair writes its
// head and puts its right field aside while the left one is written; the closing parentheses are
// counted, not stacked: when a right field's turn comes, every parenthesis opened since it was put
// aside closes at once.
template <bool RootIsField>
class TextWalker {
 public:
  TextWalker(TextBuilder& builder, OtherLeaves& others, bool field)
      : out_(builder), others_(others), field_(field) {}

  [[gnu::always_inline]] std::size_t pair(const ExpNode*, ExpKind kind) {
    // The heads of the pairs, with and without their opening parenthesis, eight bytes each so
    // that one goes out in one fixed-size copy.
    static constexpr char pairHeads[2][3][8] = {{"EApp   ", "EAdd   ", "ESub   "},
                                                {"(EApp  ", "(EAdd  ", "(ESub  "}};
    char* at = out_.reserve(8);
    std::memcpy(at, pairHeads[field()][detail::pairIndex(kind)], 8);
    out_.advance(field() ? 6 : 5);
    std::size_t opened = opened_ + (field() ? 1 : 0);
    opened_ = 0;
    field_ = true;
    return opened;
  }
  [[gnu::always_inline]] void abs(const ExpNode* node) { abstraction(node, node->named.ident); }
  [[gnu::always_inline]] void ident(const ExpNode* node) { identifier(node, node->named.ident); }
  [[gnu::always_inline]] void integer(const ExpNode* node) { writeEInt(out_, field(), node); }
  // The same for leaves read once for two walkers (see BothWalkers).
  [[gnu::always_inline]] void shortAbs(const ExpNode* node, const detail::ShortText& parameter) {
    abstraction(node, parameter);
  }
  [[gnu::always_inline]] void shortIdent(const ExpNode* node, const detail::ShortText& text) {
    identifier(node, text);
  }
  [[gnu::always_inline]] void smallInteger(std::int64_t, const detail::DecimalText& digits) {
    writeSmallEInt(out_, field(), digits);
  }
  // After a leaf, which made room for this (kAfterLeaf).
  [[gnu::always_inline]] void resume(unsigned, std::size_t opened) {
    writeClosesAfterLeaf(out_, opened_, ' ');
    opened_ = opened;
    field_ = true;
  }
  [[gnu::always_inline]] void finish() { detail::writeCloseParens(out_, opened_); }

 private:
  // Text: the identifier's IdentRep, or its ShortText (see writeIdentField).
  template <class Text>
  [[gnu::always_inline]] void abstraction(const ExpNode* node, const Text& parameter) {
    writeIdentField(out_, field() ? std::string_view("(EAbs (Ident ") : "EAbs (Ident ",
                    node->named.ident, parameter, ") ");
    opened_ += field() ? 1 : 0;
    field_ = true;
  }
  template <class Text>
  [[gnu::always_inline]] void identifier(const ExpNode* node, const Text& text) {
    // Not a field: the root, after which the walk only finishes.
    if (!field()) return writeIdentField(out_, "EId (Ident ", node->named.ident, text, ")");
    if (writeShortIdentField(out_, "(EId (Ident ", text, "))", kAfterLeaf)) [[likely]]
      return;
    others_.write(out_.release(), node);
    out_.resume();
    out_.reserve(kAfterLeaf);
  }

  TextSpan out_;
  OtherLeaves& others_;
  // Parentheses opened since the right field on top was put aside; all that are open when
  // none is.
  std::size_t opened_ = 0;
  bool field_;
  // Whether the node being written is a field: always, when the root is one.
  bool field() const { return RootIsField || field_; }
};

// The text form of the expression at root, at precedence p.
void writeExp(TextBuilder& builder, int p, const ExpNode* root) {
  detail::PendingOperands<1> operands;
  OtherLeaves others;
  detail::OneWalker<TextWalker<false>, 1> walk{TextWalker<false>(builder, others, parenthesised(p)),
                                               detail::PendingOperands<1>::Hand(operands)};
  detail::walkExp(walk, root);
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

void textFormAndPrint(TextBuilder& text, TextBuilder& printed, const Program& x) {
  // textFormAt(text, 0, x) and prtProgram's road, "main =" and then the expression, with the
  // expression's two walks made one.
  text.append("Program ");
  Layout layout(printed);
  {
    detail::LayoutWriter writer(layout);
    detail::writeProgramHead(writer);
    detail::PendingOperandPairs operands;
    OtherLeaves others;
    detail::BothWalkers<TextWalker<true>, detail::PrintWalker> walk{
        TextWalker<true>(text, others, true), detail::PrintWalker(writer, 0),
        detail::PendingOperandPairs::Hand(operands)};
    detail::walkExp(walk, x.exp().node());
  }
  layout.finish();
}

void textFormAt(TextBuilder& out, int p, const Exp& x) {
  writeExp(out, p, x.node());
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
