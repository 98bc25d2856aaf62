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
//
// Elements are taken in batches of those the scanner has made together, without their
// positions (only a message needs one, and it finds it again). Taking a batch scans nothing
// that the element asked for does not: the list is read no further than before.
class ListTokens {
 public:
  explicit ListTokens(TokenList& list) : list_(list), cursor_(list.cursor()) {}

  int next() {
    if (at_ == size_ && !refill()) return eofColumn;
    current_ = batch_[at_++];
    ++index_;
    unsigned kind = current_.kind;
    return kind >= 1 && kind <= integerColumn ? static_cast<int>(kind) : unreadableToken;
  }
  std::string_view text() const noexcept { return current_.text(); }
  std::string messageHere() {
    // The element read last, again, with its position.
    TokenList::Cursor again = list_.cursor();
    TokenView view;
    for (std::size_t i = 0; i < index_; ++i)
      again.next(view);
    Token token = view.token();
    // Only the message for an Err depends on what follows it.
    bool followed = token.kind() == Token::Kind::Err && !again.atEnd();
    return errorMessage(&token, followed);
  }

 private:
  static constexpr std::size_t kBatch = 64;

  bool refill() {
    size_ = cursor_.nextTexts(batch_, kBatch);
    at_ = 0;
    return size_ != 0;
  }

  TokenList& list_;
  TokenList::Cursor cursor_;
  TokenText batch_[kBatch];
  std::size_t at_ = 0, size_ = 0;
  std::size_t index_ = 0;  // elements read so far
  TokenText current_{nullptr, 0, 0};
};

template <class Parse>
auto parseList(TokenList& ts, Parse parse) {
  BuiltValues values;
  ListTokens tokens(ts);
  return parse(tokens, values);
}

}  // namespace
}  // namespace parEngine

ParseResult<Program> pProgram(TokenList& ts) {
  return parEngine::parseList(ts, [](auto& tokens, auto& values) {
    return parEngine::parseProgram(tokens, values);
  });
}

namespace {
ParseResult<Exp> parseExpList(int startState, TokenList& ts) {
  return parEngine::parseList(ts, [startState](auto& tokens, auto& values) {
    return parEngine::parseExpAt(startState, tokens, values);
  });
}
}  // namespace

ParseResult<Exp> pExp(TokenList& ts) {
  return parseExpList(parTables::startExp, ts);
}
ParseResult<Exp> pExp1(TokenList& ts) {
  return parseExpList(parTables::startExp1, ts);
}
ParseResult<Exp> pExp2(TokenList& ts) {
  return parseExpList(parTables::startExp2, ts);
}
ParseResult<Exp> pExp3(TokenList& ts) {
  return parseExpList(parTables::startExp3, ts);
}

}  // namespace Grammar
