// The parser over the on-demand token list: myLexer and the entry points that pull one token at
// a time from a TokenList.
#include "Grammar/Lex.hpp"
#include "Grammar/Par.hpp"
#include "Grammar/ParEngine.hpp"

namespace Grammar {

TokenList myLexer(std::string text) {
  return tokens(std::move(text));
}

TokenList myLexer(std::unique_ptr<TextSource> source) {
  return tokens(std::move(source));
}

namespace parEngine {
namespace {

// A token list read through a cursor: the element kinds are the terminal columns already (1 to
// 8 the reserved words, 9 identifiers, 10 integer literals), and an Err element stops the parse.
class ListTokens {
 public:
  explicit ListTokens(TokenList& list) : cursor_(list.cursor()) {}

  int next() {
    if (!cursor_.next(view_)) return eofColumn;
    unsigned kind = view_.kind;
    return kind >= 1 && kind <= integerColumn ? static_cast<int>(kind) : unreadableToken;
  }
  std::string_view text() const noexcept { return view_.text; }
  std::string messageHere() {
    Token token = view_.token();
    // Only the message for an Err depends on what follows it.
    bool followed = token.kind() == Token::Kind::Err && !cursor_.atEnd();
    return errorMessage(&token, followed);
  }

 private:
  TokenList::Cursor cursor_;
  TokenView view_;
};

}  // namespace
}  // namespace parEngine

ParseResult<Program> pProgram(TokenList& ts) {
  parEngine::ListTokens tokens(ts);
  return parEngine::parseProgram(tokens);
}
ParseResult<Exp> pExp(TokenList& ts) {
  parEngine::ListTokens tokens(ts);
  return parEngine::parseExpAt(parTables::startExp, tokens);
}
ParseResult<Exp> pExp1(TokenList& ts) {
  parEngine::ListTokens tokens(ts);
  return parEngine::parseExpAt(parTables::startExp1, tokens);
}
ParseResult<Exp> pExp2(TokenList& ts) {
  parEngine::ListTokens tokens(ts);
  return parEngine::parseExpAt(parTables::startExp2, tokens);
}
ParseResult<Exp> pExp3(TokenList& ts) {
  parEngine::ListTokens tokens(ts);
  return parEngine::parseExpAt(parTables::startExp3, tokens);
}

}  // namespace Grammar
