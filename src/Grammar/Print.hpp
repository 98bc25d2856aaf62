// The printer: trees back to program text. prt turns a value into its tokens, with the
// parentheses that precedence needs; the layout puts blanks, line breaks and indentation between
// them; printTree joins the two.
//
// Tokens flow through a TokenSink. A TokenDoc keeps them (the document functions doc, concatD,
// parenth and prPrec build such documents); a Layout lays them out as they arrive, so printTree
// writes a tree of any size in one pass without holding its token sequence. render of a TokenDoc
// and the streaming Layout give the same text: render feeds the stored tokens through a Layout.
#pragma once

#include <gmpxx.h>

#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Grammar/Abs.hpp"
#include "Grammar/TextBuilder.hpp"

namespace Grammar {

namespace detail {
struct LayoutWriter;
}  // namespace detail

// Where prt puts its tokens, one at a time and in order.
class TokenSink {
 public:
  virtual ~TokenSink() = default;
  virtual void token(std::string_view text) = 0;
  // An integer token too large for 64 bits. The default writes the digits to a scratch text
  // and passes them to token(); a sink that can take them in place overrides it.
  virtual void integerToken(mpz_srcptr value);

 protected:
  TokenSink() = default;
  TokenSink(const TokenSink&) = default;
  TokenSink& operator=(const TokenSink&) = default;
};

// A token document held in memory: the tokens of a piece of program text, in order, as slices
// of one text buffer.
class TokenDoc final : public TokenSink {
 public:
  TokenDoc() = default;
  TokenDoc(const TokenDoc&) = default;
  TokenDoc(TokenDoc&&) noexcept = default;
  TokenDoc& operator=(const TokenDoc&) = default;
  TokenDoc& operator=(TokenDoc&&) noexcept = default;
  ~TokenDoc() override = default;

  // Appends one token.
  void token(std::string_view text) override;
  // Appends the tokens of another document.
  void append(const TokenDoc& other);
  std::size_t size() const noexcept { return ends_.size(); }
  bool empty() const noexcept { return ends_.empty(); }
  std::string_view at(std::size_t i) const noexcept;
  // Every token's text, in order.
  std::vector<std::string> texts() const;

 private:
  std::string text_;
  std::vector<std::size_t> ends_;  // end of token i in text_
};

// ---- Document functions ----------------------------------------------------------------------

// The document of the one token b.
TokenDoc doc(std::string_view b);
// The documents one after the other; no documents give the empty document.
TokenDoc concatD(std::span<const TokenDoc> docs);
// The tokens "(", those of d, ")".
TokenDoc parenth(const TokenDoc& d);
// parenth of d when the construct's own level j is below the context level i, else d.
TokenDoc prPrec(int i, int j, const TokenDoc& d);

// ---- prt: the tokens of a value at context level i, in order ---------------------------------

// "main", "=", then the expression at level 0; in parentheses at level 1 or more.
void prt(TokenSink& out, int i, const Program& x);
// Parentheses exactly where the context level exceeds the construct's own level: abstraction 0,
// sum and difference 1, application 2, identifier and integer 3.
void prt(TokenSink& out, int i, const Exp& x);
// The identifier's text exactly as stored; the level does not matter.
void prt(TokenSink& out, int i, const Ident& x);
// Decimal digits, with "-" in front when negative; never in parentheses.
void prt(TokenSink& out, int i, const mpz_class& x);
// "NaN", "Infinity", "-Infinity", or the shortest digits that read back, in fixed notation for
// decimal exponents 0 to 7 and in exponent notation otherwise (0.1, 1.0, 1.0e7, 1.5e-3, -0.0).
void prt(TokenSink& out, int i, double x);
// The character between apostrophes, escaped by mkEsc.
void prt(TokenSink& out, int i, char32_t x);
// A text is one token: printString of it.
void prt(TokenSink& out, int i, std::string_view x);

// Plain C++ spellings of the same types, so that a call never stops at an ambiguous overload.
inline void prt(TokenSink& out, int i, const char* x) {
  prt(out, i, std::string_view(x));
}
inline void prt(TokenSink& out, int i, const std::string& x) {
  prt(out, i, std::string_view(x));
}
// A char is the code point of its byte value.
inline void prt(TokenSink& out, int i, char x) {
  prt(out, i, static_cast<char32_t>(static_cast<unsigned char>(x)));
}
void prtInteger(TokenSink& out, std::int64_t x);
void prtInteger(TokenSink& out, std::uint64_t x);
template <std::integral T>
requires(!std::same_as<T, bool> && !std::same_as<T, char> &&
         !std::same_as<T, char32_t>) void prt(TokenSink& out, int, T x) {
  if constexpr (std::is_signed_v<T>)
    prtInteger(out, static_cast<std::int64_t>(x));
  else
    prtInteger(out, static_cast<std::uint64_t>(x));
}

// A sequence: every element at the same level, one after the other, with no separators.
template <class T>
void prt(TokenSink& out, int i, const std::vector<T>& xs) {
  for (const T& x : xs)
    prt(out, i, x);
}

// The document that prt gives.
template <class T>
TokenDoc prtDoc(int i, const T& x) {
  TokenDoc d;
  prt(d, i, x);
  return d;
}

// ---- Literal escapes and text builders -------------------------------------------------------

// The pieces one after the other.
void concatS(TextBuilder& out, std::span<const std::string_view> pieces);
std::string concatS(std::span<const std::string_view> pieces);
// n copies of piece; nothing when n is 0 or less.
void replicateS(TextBuilder& out, std::int64_t n, std::string_view piece);
std::string replicateS(std::int64_t n, std::string_view piece);
// The character ch as it stands inside a literal enclosed in the quote q: q, the backslash, line
// feed and tab are escaped with a backslash; every other character stands as itself. A value
// beyond U+10FFFF, which is no character, is written as U+FFFD.
void mkEsc(TextBuilder& out, char32_t q, char32_t ch);
std::string mkEsc(char32_t q, char32_t ch);
// The text as one token between double quotes, each character by mkEsc with the double quote.
// Bytes of the text that mkEsc leaves alone are copied unchanged.
void printString(TokenSink& out, std::string_view s);
TokenDoc printString(std::string_view s);

// ---- Layout ----------------------------------------------------------------------------------

// Lays tokens out as text while they arrive: one blank between adjacent tokens, none after an
// opening bracket or before a closing one or a punctuation mark, line breaks and two-blank
// indentation around braces and after semicolons, and no white space after the last visible
// token. It holds back at most one token, to see the next, and the white space written since
// the last token, until a visible character shows it is not trailing. finish() ends the text;
// the Layout may then take a new token sequence.
class Layout final : public TokenSink {
 public:
  explicit Layout(TextBuilder& out) : out_(out) {}
  Layout(const Layout&) = delete;
  Layout& operator=(const Layout&) = delete;
  ~Layout() override = default;

  void token(std::string_view text) override;
  void integerToken(mpz_srcptr value) override;
  // Writes what the end of the sequence decides (a line feed after a closing brace) and drops
  // trailing white space.
  void finish();

 private:
  // prt writes the tokens of a tree straight into the output while the layout's state is one
  // that its walk can keep by itself, and hands the rest to token().
  friend struct detail::LayoutWriter;

  // The token whose output still depends on the token after it.
  enum class Held : std::uint8_t {
    Nothing,     // the last token's output is complete
    Word,        // a token with visible text, written; a blank may follow it
    WhiteSpace,  // a token of white space only (or empty), kept in heldToken_
    Semicolon,   // ";", written; a line break follows unless it was the last token
    CloseBrace,  // "}", written; a following ";" joins it, then a line break
  };

  bool settle(std::string_view next);
  void startToken();
  void writeSpace(std::string_view space);
  void writeBlanks(std::int64_t count);
  void writeIndentation(std::int64_t level);
  void beginVisible();

  TextBuilder& out_;
  std::int64_t level_ = 0;   // indentation level (two blanks each); may go below zero
  bool indentOwed_ = false;  // the first token after a line break still owes the indentation
  bool dropping_ = false;    // white space written now would be dropped if nothing visible came
  bool blankOwed_ = false;   // a blank goes in front of the next character if it is visible
  Held held_ = Held::Nothing;
  std::string heldSpace_;  // white space written while dropping_
  std::string heldToken_;  // the held white-space token
};

// The layout of a token document as text.
void render(TextBuilder& out, const TokenDoc& d);
std::string render(const TokenDoc& d);

namespace detail {
// The level of each alternative in the grammar: 0 abstraction, 1 sum and difference,
// 2 application, 3 identifier and integer. prt puts parentheses round a construct whose own
// level is below its context's.
constexpr int ownLevel(ExpKind kind) {
  switch (kind) {
    case ExpKind::EAbs:
      return 0;
    case ExpKind::EAdd:
    case ExpKind::ESub:
      return 1;
    case ExpKind::EApp:
      return 2;
    case ExpKind::EId:
    case ExpKind::EInt:
      return 3;
  }
  return 3;
}

}  // namespace detail

// textForm(text, x) and printTree(printed, x) in one walk over the tree.
void textFormAndPrint(TextBuilder& text, TextBuilder& printed, const Program& x);

// render of prt 0 of the value, in one pass.
template <class T>
void printTree(TextBuilder& out, const T& x) {
  Layout layout(out);
  prt(layout, 0, x);
  layout.finish();
}
template <class T>
std::string printTree(const T& x) {
  StringBuilder out;
  printTree(out, x);
  return out.take();
}

}  // namespace Grammar
