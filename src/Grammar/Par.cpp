// The parser over lists of Token values: the table lookups, the syntax-error message, literal
// values, and the entry points for hand-made token lists.
#include "Grammar/Par.hpp"

#include <gmpxx.h>

#include "Grammar/ParEngine.hpp"
#include "Grammar/ParTables.hpp"

namespace Grammar {

// ---- Tables ----------------------------------------------------------------------------------

int parseAction(int state, int column) noexcept {
  return parTables::action(state, column);
}

int parseGoto(int state, int nonterminal) noexcept {
  return parTables::gotoTarget(state, nonterminal);
}

const std::array<std::string_view, 25> symbolNames = parTables::symbolNameTable;

std::vector<std::string_view> expectedTokens(int state) {
  std::vector<std::string_view> names;
  for (int i = 0; i < parTables::symbolCount; ++i)
    if (parTables::expectedBit(state, i)) names.push_back(symbolNames[static_cast<std::size_t>(i)]);
  return names;
}

// ---- Syntax errors ---------------------------------------------------------------------------

namespace parEngine {

std::string errorMessage(const Token* first, bool followed) {
  std::string message = "syntax error at ";
  if (!first) {
    message += "end of file";
    return message;
  }
  message += printPosn(tokenPosn(*first));
  if (first->kind() == Token::Kind::Err && !followed) {
    message += " due to lexer error";
    return message;
  }
  message += " before `";
  message += prToken(*first);
  message += '\'';
  return message;
}

namespace {

// A list of Token values, classified as the lexer's kinds would be: a TK numbered 1 to 8 is
// that reserved word, a TV an identifier, a TI an integer literal; anything else (an Err, a TL,
// TD or TC, a TK of another number) ends the parse at that token.
class SpanTokens {
 public:
  explicit SpanTokens(std::span<const Token> ts) noexcept : ts_(ts) {}

  int next() noexcept {
    if (next_ == ts_.size()) return eofColumn;
    const Token& t = ts_[next_++];
    if (t.kind() == Token::Kind::Err) return unreadableToken;
    const Tok& tok = t.tok();
    if (auto symbol = matchTS(tok)) {
      if (symbol->number >= 1 && symbol->number <= 8) return static_cast<int>(symbol->number);
      return unreadableToken;
    }
    switch (tok.kind()) {
      case Tok::Kind::TV:
        return identColumn;
      case Tok::Kind::TI:
        return integerColumn;
      default:
        return unreadableToken;
    }
  }
  std::string_view text() const noexcept { return ts_[next_ - 1].tok().text(); }
  // A Token's text holds what it holds, and is read no further.
  static constexpr bool padded() noexcept { return false; }
  std::string messageHere() const { return parseError(ts_.subspan(next_ - 1)); }

 private:
  std::span<const Token> ts_;
  std::size_t next_ = 0;
};

}  // namespace
}  // namespace parEngine

std::string parseError(std::span<const Token> ts) {
  return parEngine::errorMessage(ts.empty() ? nullptr : &ts.front(), ts.size() > 1);
}

// ---- Entry points over lists of Token values -------------------------------------------------

ParseResult<Program> pProgram(std::span<const Token> ts) {
  parEngine::SpanTokens tokens(ts);
  return parEngine::parseProgram(tokens);
}
ParseResult<Exp> pExp(std::span<const Token> ts) {
  parEngine::SpanTokens tokens(ts);
  return parEngine::parseExpAt(parTables::startExp, tokens);
}
ParseResult<Exp> pExp1(std::span<const Token> ts) {
  parEngine::SpanTokens tokens(ts);
  return parEngine::parseExpAt(parTables::startExp1, tokens);
}
ParseResult<Exp> pExp2(std::span<const Token> ts) {
  parEngine::SpanTokens tokens(ts);
  return parEngine::parseExpAt(parTables::startExp2, tokens);
}
ParseResult<Exp> pExp3(std::span<const Token> ts) {
  parEngine::SpanTokens tokens(ts);
  return parEngine::parseExpAt(parTables::startExp3, tokens);
}

}  // namespace Grammar
