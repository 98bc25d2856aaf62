// The printer: trees back to program text. prt turns a value into a token document with the
// parentheses that precedence needs; render lays the tokens out; printTree joins the two.
#pragma once

#include <gmpxx.h>

#include <string>
#include <string_view>
#include <vector>

#include "Grammar/Abs.hpp"
#include "Grammar/TextBuilder.hpp"

namespace Grammar {

// Where prt puts its tokens, one at a time and in order.
class TokenSink {
 public:
  virtual ~TokenSink() = default;
  virtual void token(std::string_view text) = 0;
};

// A token document held in memory: the tokens of a piece of program text, in order, as slices
// of one text buffer.
class TokenDoc final : public TokenSink {
 public:
  TokenDoc() = default;
  // Appends one token.
  void token(std::string_view text) override;
  // Appends the tokens of another document.
  void append(const TokenDoc& other);
  std::size_t size() const noexcept { return ends_.size(); }
  std::string_view at(std::size_t i) const noexcept;

 private:
  std::string text_;
  std::vector<std::size_t> ends_;  // end of token i in text_
};

// The document functions.
TokenDoc doc(std::string_view token);
TokenDoc concatD(const std::vector<TokenDoc>& docs);
TokenDoc parenth(const TokenDoc& d);
TokenDoc prPrec(int i, int j, const TokenDoc& d);

// prt: the tokens of a value at context level i, in order.
void prt(TokenSink& out, int i, const Program& x);
void prt(TokenSink& out, int i, const Exp& x);
void prt(TokenSink& out, int i, const Ident& x);
void prt(TokenSink& out, int i, const mpz_class& x);
void prt(TokenSink& out, int i, double x);
void prt(TokenSink& out, int i, char32_t x);
void prt(TokenSink& out, int i, std::string_view x);
template <class T>
void prt(TokenSink& out, int i, const std::vector<T>& xs) {
  for (const T& x : xs)
    prt(out, i, x);
}

// Text builders.
std::string concatS(const std::vector<std::string>& pieces);
std::string replicateS(int n, std::string_view piece);
// A character as it stands inside a literal enclosed in quote q.
void mkEsc(TextBuilder& out, char32_t q, char32_t ch);
TokenDoc printString(std::string_view s);

// Lays tokens out as text while they arrive, with the little lookahead that the layout rules
// need; finish() writes what is still held back. printTree streams through one of these, so
// printing a tree never holds its whole token document.
class Layout final : public TokenSink {
 public:
  explicit Layout(TextBuilder& out);
  void token(std::string_view text) override;
  void finish();

 private:
  TextBuilder& out_;
};

// The layout of a token document as text.
void render(TextBuilder& out, const TokenDoc& d);
std::string render(const TokenDoc& d);

// render of prt 0 of the value.
void printTree(TextBuilder& out, const Program& x);
void printTree(TextBuilder& out, const Exp& x);
std::string printTree(const Program& x);
std::string printTree(const Exp& x);

}  // namespace Grammar
