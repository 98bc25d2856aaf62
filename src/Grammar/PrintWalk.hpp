// The printer's own road for trees, shared by printTree and the checker's report, which writes
// the text form and the printed program in one walk. Not part of the library's interface.
#pragma once

#include <array>
#include <cstring>
#include <string_view>
#include <utility>

#include "Grammar/Print.hpp"
#include "Grammar/TreeWalk.hpp"

namespace Grammar::detail {

// The token of a small integer through a sink's token().
void prtSmallInteger(TokenSink& out, std::int64_t value);

// Closing parentheses for fixed-size moves, and k of them at out (the last sixteen or fewer in
// one such move): for both writers of the verbose report.
inline constexpr char kCloseParens[17] = "))))))))))))))))";
[[gnu::always_inline]] inline void writeCloseParens(TextSpan& out, std::size_t k) {
  for (; k > 16; k -= 16)
    out.append(std::string_view(kCloseParens, 16));
  char* at = out.reserve(16);
  std::memcpy(at, kCloseParens, 16);
  out.advance(k);
}

// Program -> "main" "=" Exp: the tokens before the expression, through any of the writers.
template <class Writer>
void writeProgramHead(Writer& out) {
  out.word("main");
  out.word("=");
}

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
    writeCloseParens(out_, k);
    blank_ = true;
  }
  // What the walk writes after a leaf on the direct road: up to fifteen closing parentheses, a
  // blank and an operator (closeThenOperator). Each leaf makes room for it as well.
  static constexpr std::size_t kAfterLeaf = 18;

  // k closing parentheses, then the operator before a right operand ("+", "-", or none for an
  // argument, given as the blank); after a leaf.
  void closeThenOperator(std::size_t k, char op) {
    if (!direct_ | (k >= 16)) [[unlikely]] {
      close(k);
      if (op != ' ') word(op == '+' ? "+" : "-");
      return;
    }
    char* at = out_.reserved();
    std::memcpy(at, kCloseParens, 16);
    std::size_t gap = (k > 0) | blank_;
    at[k] = ' ';
    at[k + gap] = op;
    bool word = op != ' ';
    out_.advance(k + (gap + 1) * static_cast<std::size_t>(word));  // no branch: the tree decides
    blank_ = blank_ | (k > 0) | word;
  }
  // A token that begins with a visible character and is no bracket, brace or punctuation mark.
  [[gnu::always_inline]] void word(std::string_view t) {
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
    if (isShort(rep)) [[likely]]
      return shortIdent(rep, shortText(rep));
    otherIdent(rep);
  }
  // The same for an identifier whose short text has been read.
  [[gnu::always_inline]] void shortIdent(const IdentRep* rep, const ShortText& text) {
    if (direct_ && text.size > 0 && kWordStarts[static_cast<unsigned char>(text.head)]) [[likely]] {
      char* at = out_.reserve(ShortText::kLongest + 1 + kAfterLeaf);
      *at = ' ';
      char* end = copyShortText(at + (blank_ ? 1 : 0), text);
      out_.advance(static_cast<std::size_t>(end - at));
      blank_ = true;
      return;
    }
    otherIdent(rep);
  }
  void integer(const ExpNode* node) {
    if (!isSmallInteger(node)) [[unlikely]] {
      if (std::string_view digits = detail::bigDigits(node); !digits.empty()) {
        word(digits);
      } else {
        throughWriter([&] {
          w_.handOver();
          w_.layout.integerToken(*node->big);
          w_.takeOver();
        });
      }
      out_.reserve(kAfterLeaf);
      return;
    }
    smallInteger(smallValue(node), DecimalText(smallValue(node)));
  }
  // A small integer whose digits have been worked out.
  [[gnu::always_inline]] void smallInteger(std::int64_t value, const DecimalText& digits) {
    if (!direct_) {
      throughWriter([&] {
        w_.handOver();
        prtSmallInteger(w_.layout, value);
        w_.takeOver();
      });
      out_.reserve(kAfterLeaf);
      return;
    }
    char* at = out_.reserve(26 + kAfterLeaf);
    *at = ' ';
    char* end = digits.into(at + (blank_ ? 1 : 0));
    out_.advance(static_cast<std::size_t>(end - at));
    blank_ = true;
  }

 private:

  // The first bytes of the texts that take the word road, in one lookup.
  static constexpr auto kWordStarts = [] {
    std::array<bool, 256> starts{};
    for (int b = 0; b < 256; ++b)
      starts[static_cast<std::size_t>(b)] = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') ||
                                            (b >= '0' && b <= '9') || (b >= 0xC3 && b <= 0xDF);
    return starts;
  }();
  // An identifier that is long or does not begin a word.
  void otherIdent(const IdentRep* rep) {
    std::string_view t = textOf(rep);
    if (!t.empty() && kWordStarts[static_cast<unsigned char>(t[0])])
      word(t);
    else
      throughWriter([&] { w_.general(t); });
    out_.reserve(kAfterLeaf);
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

// The printer's walker (see walkExp): the tokens of an expression at a context level. Each right
// operand is put aside with the operator before it (juxtaposition, plus, minus); the closing
// parentheses are counted, as in the text form.
class PrintWalker {
 public:
  PrintWalker(LayoutWriter& writer, int level) : out_(writer), context_(level) {}

  [[gnu::always_inline]] std::size_t pair(const ExpNode*, ExpKind kind) {
    // Exp2 -> Exp2 Exp3; Exp1 -> Exp1 "+" Exp2 | Exp1 "-" Exp2
    bool application = kind == ExpKind::EApp;
    if ((application ? 2 : 1) < context_) {
      out_.open();
      ++opened_;
    }
    context_ = application ? 2 : 1;
    return std::exchange(opened_, 0);
  }
  [[gnu::always_inline]] void abs(const ExpNode* node) {
    abstraction([&] { out_.ident(node->named.ident); });
  }
  [[gnu::always_inline]] void shortAbs(const ExpNode* node, const ShortText& parameter) {
    abstraction([&] { out_.shortIdent(node->named.ident, parameter); });
  }
  [[gnu::always_inline]] void ident(const ExpNode* node) { out_.ident(node->named.ident); }
  [[gnu::always_inline]] void integer(const ExpNode* node) { out_.integer(node); }
  // The same for leaves read once for two walkers (see BothWalkers).
  [[gnu::always_inline]] void shortIdent(const ExpNode* node, const ShortText& text) {
    out_.shortIdent(node->named.ident, text);
  }
  [[gnu::always_inline]] void smallInteger(std::int64_t value, const DecimalText& digits) {
    out_.smallInteger(value, digits);
  }
  [[gnu::always_inline]] void resume(unsigned kind, std::size_t opened) {
    static constexpr char operators[3] = {' ', '+', '-'};
    out_.closeThenOperator(opened_, operators[kind]);
    opened_ = opened;
    context_ = kind == 0 ? 3 : 2;
  }
  [[gnu::always_inline]] void finish() { out_.close(opened_); }

 private:
  template <class F>
  [[gnu::always_inline]] void abstraction(F writeParameter) {
    // Exp -> "\" Ident "->" Exp
    if (0 < context_) {
      out_.open();
      ++opened_;
    }
    out_.word("\\");
    writeParameter();
    out_.word("->");
    context_ = 0;
  }

  LayoutWriter::Run out_;
  // Parentheses opened since the operand on top was put aside; all that are open when none is.
  std::size_t opened_ = 0;
  int context_;
};

}  // namespace Grammar::detail
