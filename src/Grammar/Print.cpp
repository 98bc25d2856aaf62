// The printer's first stage: values to tokens. The token documents and their functions, prt for
// trees, numbers, characters and texts, and the literal escapes.
#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

#include "Grammar/Print.hpp"
#include "Grammar/TreeWalk.hpp"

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

namespace {

using detail::ownLevel;

void prtSmallInteger(TokenSink& out, std::int64_t value) {
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.token(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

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

// printTree's own road: the tokens of a tree go straight into the layout's output. While the
// layout holds nothing but, perhaps, a word before them (its state after any token of a tree),
// the rules come down to: a blank between two tokens unless the first is "(" or the second is
// ")". The walk keeps that one bit itself and writes each token with its blank in one reserved
// block. A token that is not known to begin with a visible character (an identifier made
// through the interface may hold any text) goes through the layout's general rules, with the
// layout's state brought up to date first; the walk takes over again once the layout is back
// in such a state.
struct LayoutWriter {
  Layout& layout;
  bool direct = false;  // the layout's state is the bit below
  bool blank = false;   // a word was written last: a blank goes before the next visible token

  explicit LayoutWriter(Layout& l) : layout(l) { takeOver(); }
  ~LayoutWriter() { handOver(); }
  LayoutWriter(const LayoutWriter&) = delete;
  LayoutWriter& operator=(const LayoutWriter&) = delete;

  void takeOver() {
    // Indentation owed after a line break is written by the next token, if one comes.
    if (layout.dropping_ || layout.blankOwed_ || layout.indentOwed_ || !layout.heldSpace_.empty())
      return;
    if (layout.held_ != Layout::Held::Word && layout.held_ != Layout::Held::Nothing) return;
    direct = true;
    blank = layout.held_ == Layout::Held::Word;
  }
  void handOver() {
    if (!direct) return;
    layout.held_ = blank ? Layout::Held::Word : Layout::Held::Nothing;
    direct = false;
  }
  void general(std::string_view t) {
    handOver();
    layout.token(t);
    takeOver();
  }

  class Run;
  void open();
  void close(std::size_t k);
  void word(std::string_view t);
  void exp(int level, const ExpNode* root);
};

// The writer's state while it writes a run of tokens: the output's position and the one bit of
// the layout's state in local variables (registers, as the run's address is never taken),
// handed back to the writer for each token that takes the general road.
class LayoutWriter::Run {
 public:
  explicit Run(LayoutWriter& w) : w_(w), out_(w.layout.out_), direct_(w.direct), blank_(w.blank) {}
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;
  ~Run() {
    w_.direct = direct_;
    w_.blank = blank_;
  }

  void open() {
    if (!direct_) return throughWriter([&] { w_.general("("); });
    char* at = out_.reserve(2);
    at[0] = ' ';
    at[blank_ ? 1 : 0] = '(';
    out_.advance(blank_ ? 2 : 1);
    blank_ = false;
  }
  // k closing parentheses; each glues to the token before it.
  void close(std::size_t k) {
    if (k == 0) return;
    if (!direct_) {
      throughWriter([&] {
        for (; k > 0 && !w_.direct; --k)
          w_.general(")");
      });
      if (k == 0) return;
    }
    for (; k > 16; k -= 16)
      out_.append(std::string_view(kCloses, 16));
    char* at = out_.reserve(16);
    std::memcpy(at, kCloses, 16);
    out_.advance(k);
    blank_ = true;
  }
  // k closing parentheses, then the operator before a right operand ("+", "-", or none for an
  // argument, given as the blank).
  void closeThenOperator(std::size_t k, char op) {
    if (!direct_ || k >= 16) [[unlikely]] {
      close(k);
      if (op != ' ') word(op == '+' ? "+" : "-");
      return;
    }
    char* at = out_.reserve(18);
    std::memcpy(at, kCloses, 16);
    std::size_t gap = k > 0 || blank_ ? 1 : 0;
    at[k] = ' ';
    at[k + gap] = op;
    bool word = op != ' ';
    out_.advance(k + (gap + 1) * static_cast<std::size_t>(word));  // no branch: the tree decides
    blank_ = blank_ || k > 0 || word;
  }
  // A token that begins with a visible character and is no bracket, brace or punctuation mark.
  void word(std::string_view t) {
    if (!direct_) return throughWriter([&] { w_.general(t); });
    char* at = out_.reserve(t.size() + 1);
    *at = ' ';
    char* end = copyInto(at + (blank_ ? 1 : 0), t.data(), t.size());
    out_.advance(static_cast<std::size_t>(end - at));
    blank_ = true;
  }
  // An identifier of the language begins with a letter: ASCII, or one of the two-byte
  // sequences from U+00C0 on (lead bytes C3 to DF), none of which is white space. Any other
  // text takes the general road.
  void ident(const IdentRep* rep) {
    if (direct_ && isShort(rep)) [[likely]] {
      ShortText text = shortText(rep);
      if (text.size > 0 && beginsWord(static_cast<unsigned char>(text.head))) [[likely]] {
        char* at = out_.reserve(ShortText::kShortText + 1);
        *at = ' ';
        char* end = copyShortText(at + (blank_ ? 1 : 0), text);
        out_.advance(static_cast<std::size_t>(end - at));
        blank_ = true;
        return;
      }
    }
    std::string_view t = textOf(rep);
    if (!t.empty() && beginsWord(static_cast<unsigned char>(t[0])))
      word(t);
    else
      throughWriter([&] { w_.general(t); });
  }
  void integer(const ExpNode* node) {
    if (!isSmallInteger(node)) [[unlikely]] {
      if (std::string_view digits = detail::bigDigits(node); !digits.empty()) return word(digits);
      return throughWriter([&] {
        w_.handOver();
        w_.layout.integerToken(*node->big);
        w_.takeOver();
      });
    }
    if (!direct_) {
      return throughWriter([&] {
        w_.handOver();
        prtSmallInteger(w_.layout, smallValue(node));
        w_.takeOver();
      });
    }
    char* at = out_.reserve(25);
    *at = ' ';
    char* end = decimalInto(at + (blank_ ? 1 : 0), smallValue(node));
    out_.advance(static_cast<std::size_t>(end - at));
    blank_ = true;
  }

 private:
  static constexpr char kCloses[17] = "))))))))))))))))";

  static bool beginsWord(unsigned char first) {
    return (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z') ||
           (first >= '0' && first <= '9') || (first >= 0xC3 && first <= 0xDF);
  }
  // Runs f with the writer's state and the output handed back to the writer. Inline, so that
  // the run's address is never taken; what f calls lies out of line.
  template <class F>
  void throughWriter(F f) {
    w_.direct = direct_;
    w_.blank = blank_;
    out_.release();
    f();
    out_.resume();
    direct_ = w_.direct;
    blank_ = w_.blank;
  }

  LayoutWriter& w_;
  TextSpan out_;
  bool direct_;
  bool blank_;
};

void LayoutWriter::open() {
  Run(*this).open();
}
void LayoutWriter::close(std::size_t k) {
  Run(*this).close(k);
}
void LayoutWriter::word(std::string_view t) {
  Run(*this).word(t);
}

// The tokens of the expression at root at context level. The left operand of a pair is printed
// first while its right operand, with the operator before it, waits on the stack; the closing
// parentheses are counted, as in the text form.
void LayoutWriter::exp(int level, const ExpNode* root) {
  // Each right operand is put aside with the operator before it: juxtaposition, plus, minus.
  static constexpr char operators[3] = {' ', '+', '-'};
  detail::PendingOperands<3> operands;
  detail::PendingOperands<3>::Hand pending(operands);
  Run out(*this);
  // Parentheses opened since the operand on top was put aside; all that are open when none is.
  std::size_t opened = 0;
  const ExpNode* node = root;
  int context = level;
  for (;;) {
    ExpKind kind = detail::kindOf(node);
    if (kind == ExpKind::EApp || kind == ExpKind::EAdd || kind == ExpKind::ESub) {
      // Exp2 -> Exp2 Exp3; Exp1 -> Exp1 "+" Exp2 | Exp1 "-" Exp2
      detail::prefetchLeftSpine(node);
      bool application = kind == ExpKind::EApp;
      if ((application ? 2 : 1) < context) {
        out.open();
        ++opened;
      }
      pending.push(node->pair.right,
                   static_cast<unsigned>(kind) - static_cast<unsigned>(ExpKind::EApp),
                   std::exchange(opened, 0));
      node = node->pair.left;
      context = application ? 2 : 1;
      continue;
    }
    if (kind == ExpKind::EAbs) {
      // Exp -> "\" Ident "->" Exp
      if (0 < context) {
        out.open();
        ++opened;
      }
      out.word("\\");
      out.ident(node->named.ident);
      out.word("->");
      node = node->named.body;
      context = 0;
      continue;
    }
    if (ownLevel(kind) < context) [[unlikely]] {
      out.open();
      ++opened;
    }
    if (kind == ExpKind::EId)
      out.ident(node->named.ident);
    else
      out.integer(node);
    detail::PendingOperands<3>::Operand next;
    if (!pending.pop(next)) break;
    out.closeThenOperator(opened, operators[next.kind]);
    opened = next.opened;
    node = next.node;
    context = next.kind == 0 ? 3 : 2;
  }
  out.close(opened);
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
  out.word("main");
  out.word("=");
  prtExp(out, 0, x.exp().node());
  if (parens) out.close();
}

void prtProgram(detail::LayoutWriter& out, int i, const Program& x) {
  bool parens = 0 < i;
  if (parens) out.open();
  out.word("main");
  out.word("=");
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
