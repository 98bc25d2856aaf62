// The parser: the LALR(1) tables of the grammar, the parse engine, the syntax-error message and
// the entry points pProgram, pExp, pExp1, pExp2 and pExp3.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "Grammar/Abs.hpp"
#include "Grammar/Lex.hpp"

namespace Grammar {

// The outcome of one parse: the syntax-error message, or the parsed value.
template <class T>
class ParseResult {
 public:
  static ParseResult failure(std::string message) {
    return ParseResult(std::in_place_index<0>, std::move(message));
  }
  static ParseResult success(T value) {
    return ParseResult(std::in_place_index<1>, std::move(value));
  }
  bool ok() const noexcept { return value_.index() == 1; }
  const std::string& error() const { return std::get<0>(value_); }
  std::string takeError() && { return std::get<0>(std::move(value_)); }
  const T& value() const { return std::get<1>(value_); }
  T& value() { return std::get<1>(value_); }
  const std::variant<std::string, T>& variant() const noexcept { return value_; }

 private:
  template <std::size_t I, class V>
  ParseResult(std::in_place_index_t<I> tag, V&& v) : value_(tag, std::forward<V>(v)) {}
  std::variant<std::string, T> value_;
};

// The lexer under the parser's name for it: the same on-demand token list.
TokenList myLexer(std::string text);
TokenList myLexer(std::unique_ptr<TextSource> source);

// Entry points. A TokenList is read from the front, one element per shifted token and one for
// the end of the list; nothing after the token at which the parse accepts or fails is asked for
// (except that the message for an Err token asks whether another element follows it).
// A hand-made list of Token values may hold any token; it always gives a ParseResult:
// - an Err token, or a TL, TD, TC, or TK numbered outside 1 to 8, ends the parse at once with
//   the message for that token;
// - a TK numbered 1 to 8 stands for that reserved word, whatever its text;
// - a TI token's value is its leading run of decimal digits (leading zeros carry no value; a
//   text that does not start with a digit is 0); the lexer only makes all-digit ones.
// Failures are values; only a TextSource's own exceptions and running out of memory leave a
// parse as exceptions, and everything the parse built is freed on the way out.
ParseResult<Program> pProgram(TokenList& ts);
ParseResult<Exp> pExp(TokenList& ts);
ParseResult<Exp> pExp1(TokenList& ts);
ParseResult<Exp> pExp2(TokenList& ts);
ParseResult<Exp> pExp3(TokenList& ts);
ParseResult<Program> pProgram(std::span<const Token> ts);
ParseResult<Exp> pExp(std::span<const Token> ts);
ParseResult<Exp> pExp1(std::span<const Token> ts);
ParseResult<Exp> pExp2(std::span<const Token> ts);
ParseResult<Exp> pExp3(std::span<const Token> ts);

// The syntax-error message for a list whose first element is the token the parse stopped at
// (empty: the end of the list).
std::string parseError(std::span<const Token> ts);

// ---- Tables ----------------------------------------------------------------------------------

// Action of state s (0 to 32) on terminal column i (0 to 11): -1 accept, 0 fail, below -1
// reduce by rule -(a+1), above 0 shift and go to state a-1.
int parseAction(int state, int column) noexcept;
// Goto of state s on nonterminal n (0 Ident, 1 Integer, 2 Program, 3 Exp3, 4 Exp2, 5 Exp1, 6 Exp).
int parseGoto(int state, int nonterminal) noexcept;
// The 25 grammar-symbol names, in symbol order.
extern const std::array<std::string_view, 25> symbolNames;
// The names of the terminals that state s shifts, in symbol order.
std::vector<std::string_view> expectedTokens(int state);

}  // namespace Grammar
