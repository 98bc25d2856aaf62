// The printer's first stage: values to tokens. The token documents and their functions, prt for
// trees, numbers, characters and texts, and the literal escapes.
#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

#include "Grammar/Print.hpp"
#include "Grammar/PrintWalk.hpp"

namespace Grammar {

using detail::ExpNode;

// ---- Token documents -------------------------------------------------------------------------

void TokenSink::integerToken(mpz_srcptr value) {
  std::string digits(mpz_sizeinbase(value, 10) + 2, '\0');
  mpz_get_str(digits.data(), 10, value);
  digits.resize(std::strlen(digits.c_str()));
  token(digits);
}

void TokenDoc::token(std::string_view text) {
  text_.append(text);
  ends_.push_back(text_.size());
}

void TokenDoc::append(const TokenDoc& other) {
  std::size_t base = text_.size();
  text_.append(other.text_);
  ends_.reserve(ends_.size() + other.ends_.size());
  for (std::size_t end : other.ends_)
    ends_.push_back(base + end);
}

std::string_view TokenDoc::at(std::size_t i) const noexcept {
  std::size_t begin = i == 0 ? 0 : ends_[i - 1];
  return std::string_view(text_).substr(begin, ends_[i] - begin);
}

std::vector<std::string> TokenDoc::texts() const {
  std::vector<std::string> out;
  out.reserve(size());
  for (std::size_t i = 0; i < size(); ++i)
    out.emplace_back(at(i));
  return out;
}

TokenDoc doc(std::string_view b) {
  TokenDoc d;
  d.token(b);
  return d;
}

TokenDoc concatD(std::span<const TokenDoc> docs) {
  TokenDoc d;
  for (const TokenDoc& part : docs)
    d.append(part);
  return d;
}

TokenDoc parenth(const TokenDoc& d) {
  TokenDoc out;
  out.token("(");
  out.append(d);
  out.token(")");
  return out;
}

TokenDoc prPrec(int i, int j, const TokenDoc& d) {
  return j < i ? parenth(d) : d;
}

// ---- prt of trees ----------------------------------------------------------------------------

void detail::prtSmallInteger(TokenSink& out, std::int64_t value) {
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.token(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

namespace {

using detail::ownLevel;
using detail::prtSmallInteger;

// prt writes through one of two writers: any sink gets every token through token(); a Layout
// takes the tokens whose class prt knows on its fast road.
struct SinkWriter {
  TokenSink& sink;
  void open() { sink.token("("); }
  void close() { sink.token(")"); }
  void word(std::string_view t) { sink.token(t); }
  void ident(std::string_view t) { sink.token(t); }
  void integer(const ExpNode* node) {
    if (detail::isSmallInteger(node))
      prtSmallInteger(sink, detail::smallValue(node));
    else if (std::string_view digits = detail::bigDigits(node); !digits.empty())
      sink.token(digits);
    else
      sink.integerToken(*node->big);
  }
};

}  // namespace

namespace detail {

void LayoutWriter::open() {
  Run(*this).open();
}
void LayoutWriter::close(std::size_t k) {
  Run(*this).close(k);
}
void LayoutWriter::word(std::string_view t) {
  Run(*this).word(t);
}

// The tokens of the expression at root at context level.
void LayoutWriter::exp(int level, const ExpNode* root) {
  PendingOperands<3> operands;
  OneWalker<PrintWalker, 3> walk{PrintWalker(*this, level), PendingOperands<3>::Hand(operands)};
  walkExp(walk, root);
}

}  // namespace detail

namespace {

// The tokens of the expression at root at context level; the left operand of a pair is printed
// first while its right operand, with the operator before it, waits on the stack.
void prtExp(SinkWriter& out, int level, const ExpNode* root) {
  enum : unsigned { Argument = 1, PlusRight = 2, MinusRight = 3, Close = 4 };
  detail::WalkStack<std::uintptr_t> pending;
  const ExpNode* node = root;
  int context = level;
  for (;;) {
    ExpKind kind = detail::kindOf(node);
    if (ownLevel(kind) < context) {
      out.open();
      pending.push(detail::tagged(nullptr, Close));
    }
    switch (kind) {
      case ExpKind::EId:
        out.ident(detail::textOf(node->named.ident));
        break;
      case ExpKind::EInt:
        out.integer(node);
        break;
      case ExpKind::EApp:
        // Exp2 -> Exp2 Exp3
        pending.push(detail::tagged(node->pair.right, Argument));
        node = node->pair.left;
        context = 2;
        continue;
      case ExpKind::EAdd:
        // Exp1 -> Exp1 "+" Exp2
        pending.push(detail::tagged(node->pair.right, PlusRight));
        node = node->pair.left;
        context = 1;
        continue;
      case ExpKind::ESub:
        // Exp1 -> Exp1 "-" Exp2
        pending.push(detail::tagged(node->pair.right, MinusRight));
        node = node->pair.left;
        context = 1;
        continue;
      case ExpKind::EAbs:
        // Exp -> "\" Ident "->" Exp
        out.word("\\");
        out.ident(detail::textOf(node->named.ident));
        out.word("->");
        node = node->named.body;
        context = 0;
        continue;
    }
    for (;;) {
      if (pending.empty()) return;
      std::uintptr_t cell = pending.pop();
      unsigned tag = detail::tagOf(cell);
      if (tag == Close) {
        out.close();
        continue;
      }
      if (tag == PlusRight) out.word("+");
      if (tag == MinusRight) out.word("-");
      node = detail::untagged(cell);
      context = tag == Argument ? 3 : 2;
      break;
    }
  }
}

// Program -> "main" "=" Exp
void prtProgram(SinkWriter& out, int i, const Program& x) {
  bool parens = 0 < i;
  if (parens) out.open();
  detail::writeProgramHead(out);
  prtExp(out, 0, x.exp().node());
  if (parens) out.close();
}

void prtProgram(detail::LayoutWriter& out, int i, const Program& x) {
  bool parens = 0 < i;
  if (parens) out.open();
  detail::writeProgramHead(out);
  out.exp(0, x.exp().node());
  if (parens) out.close(1);
}

}  // namespace

void prt(TokenSink& out, int i, const Program& x) {
  if (auto* layout = dynamic_cast<Layout*>(&out)) {
    detail::LayoutWriter writer(*layout);
    return prtProgram(writer, i, x);
  }
  SinkWriter writer{out};
  prtProgram(writer, i, x);
}

void prt(TokenSink& out, int i, const Exp& x) {
  if (auto* layout = dynamic_cast<Layout*>(&out))
    return detail::LayoutWriter(*layout).exp(i, x.node());
  SinkWriter writer{out};
  prtExp(writer, i, x.node());
}

void prt(TokenSink& out, int, const Ident& x) {
  out.token(x.text());
}

void prt(TokenSink& out, int, const mpz_class& x) {
  if (mpz_fits_slong_p(x.get_mpz_t()))
    prtSmallInteger(out, mpz_get_si(x.get_mpz_t()));
  else
    out.integerToken(x.get_mpz_t());
}

void prtInteger(TokenSink& out, std::int64_t x) {
  prtSmallInteger(out, x);
}

void prtInteger(TokenSink& out, std::uint64_t x) {
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, x).ptr;
  out.token(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

// ---- Numbers of double precision -------------------------------------------------------------

namespace {

// The text of a finite, non-negative x: the shortest digits d1..dn and exponent e with
// x = 0.d1..dn * 10^e, in fixed notation when 0 <= e <= 7 and in exponent notation otherwise.
void appendNonNegativeDouble(std::string& out, double x) {
  if (x == 0) {
    out.append("0.0");
    return;
  }
  // Scientific notation gives d1.d2..dn e(E) with the shortest digits that read back; e = E + 1.
  char sci[40];
  auto end = std::to_chars(sci, sci + sizeof sci, x, std::chars_format::scientific).ptr;
  std::string_view text(sci, static_cast<std::size_t>(end - sci));
  std::size_t ePos = text.find('e');
  std::string digits;
  digits.push_back(text[0]);
  if (text[1] == '.') digits.append(text.substr(2, ePos - 2));
  int exponent10 = 0;
  std::string_view expText = text.substr(ePos + 1);
  if (!expText.empty() && expText[0] == '+') expText.remove_prefix(1);
  std::from_chars(expText.data(), expText.data() + expText.size(), exponent10);
  long e = exponent10 + 1L;
  long n = static_cast<long>(digits.size());
  if (e >= 0 && e <= 7) {
    if (e == 0) {
      out.append("0.");
      out.append(digits);
    } else if (n <= e) {
      out.append(digits);
      out.append(static_cast<std::size_t>(e - n), '0');
      out.append(".0");
    } else {
      out.append(digits, 0, static_cast<std::size_t>(e));
      out.push_back('.');
      out.append(digits, static_cast<std::size_t>(e));
    }
    return;
  }
  out.push_back(digits[0]);
  out.push_back('.');
  if (n == 1)
    out.push_back('0');
  else
    out.append(digits, 1);
  out.push_back('e');
  out.append(std::to_string(e - 1));
}

}  // namespace

void prt(TokenSink& out, int, double x) {
  std::string text;
  if (std::isnan(x)) {
    text = "NaN";
  } else if (std::isinf(x)) {
    text = x > 0 ? "Infinity" : "-Infinity";
  } else {
    if (std::signbit(x)) text.push_back('-');
    appendNonNegativeDouble(text, std::fabs(x));
  }
  out.token(text);
}

// ---- Literal escapes and text builders -------------------------------------------------------

void concatS(TextBuilder& out, std::span<const std::string_view> pieces) {
  for (std::string_view piece : pieces)
    out.append(piece);
}

std::string concatS(std::span<const std::string_view> pieces) {
  StringBuilder out;
  concatS(out, pieces);
  return out.take();
}

void replicateS(TextBuilder& out, std::int64_t n, std::string_view piece) {
  for (std::int64_t k = 0; k < n; ++k)
    out.append(piece);
}

std::string replicateS(std::int64_t n, std::string_view piece) {
  StringBuilder out;
  replicateS(out, n, piece);
  return out.take();
}

namespace {

void appendUtf8(TextBuilder& out, char32_t c) {
  if (c > 0x10FFFF) c = 0xFFFD;
  char* p = out.reserve(4);
  std::size_t n;
  if (c < 0x80) {
    p[0] = static_cast<char>(c);
    n = 1;
  } else if (c < 0x800) {
    p[0] = static_cast<char>(0xC0 | (c >> 6));
    p[1] = static_cast<char>(0x80 | (c & 0x3F));
    n = 2;
  } else if (c < 0x10000) {
    p[0] = static_cast<char>(0xE0 | (c >> 12));
    p[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    p[2] = static_cast<char>(0x80 | (c & 0x3F));
    n = 3;
  } else {
    p[0] = static_cast<char>(0xF0 | (c >> 18));
    p[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    p[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    p[3] = static_cast<char>(0x80 | (c & 0x3F));
    n = 4;
  }
  out.advance(n);
}

// The escape of one of the four characters that take one, else nothing.
std::string_view fixedEscape(char32_t ch) {
  switch (ch) {
    case U'\\':
      return "\\\\";
    case U'\n':
      return "\\n";
    case U'\t':
      return "\\t";
    default:
      return {};
  }
}

}  // namespace

void mkEsc(TextBuilder& out, char32_t q, char32_t ch) {
  if (ch == q) {
    out.put('\\');
    appendUtf8(out, ch);
    return;
  }
  std::string_view escape = fixedEscape(ch);
  if (!escape.empty())
    out.append(escape);
  else
    appendUtf8(out, ch);
}

std::string mkEsc(char32_t q, char32_t ch) {
  StringBuilder out;
  mkEsc(out, q, ch);
  return out.take();
}

void printString(TokenSink& out, std::string_view s) {
  // Only ASCII characters are escaped, and no byte of a longer UTF-8 sequence is ASCII, so the
  // text is scanned by bytes and everything between escapes is copied as it stands.
  StringBuilder text;
  text.put('"');
  std::size_t start = 0;
  for (std::size_t k = 0; k < s.size(); ++k) {
    std::string_view escape =
        s[k] == '"' ? std::string_view("\\\"") : fixedEscape(static_cast<unsigned char>(s[k]));
    if (escape.empty()) continue;
    text.append(s.substr(start, k - start));
    text.append(escape);
    start = k + 1;
  }
  text.append(s.substr(start));
  text.put('"');
  out.token(text.take());
}

TokenDoc printString(std::string_view s) {
  TokenDoc d;
  printString(d, s);
  return d;
}

void prt(TokenSink& out, int, std::string_view x) {
  printString(out, x);
}

void prt(TokenSink& out, int, char32_t x) {
  StringBuilder text;
  text.put('\'');
  mkEsc(text, U'\'', x);
  text.put('\'');
  out.token(text.take());
}

}  // namespace Grammar
