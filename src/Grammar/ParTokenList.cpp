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
// The elements scanned together in a block are taken as one run and read in place; what the
// parse leaves of a run is handed back when it ends, so the list counts as read exactly the
// elements that the parse read.
class ListTokens {
 public:
  explicit ListTokens(TokenList& list) : cursor_(list.cursor()) {
    // A record keeps the first sixteen bytes of every text and room after them; an owned text
    // ends in its zero byte.
    std::string_view owned = list.ownedText();
    if (owned.data()) ownedEnd_ = owned.data() + owned.size() + 1;
  }
  ListTokens(const ListTokens&) = delete;
  ListTokens& operator=(const ListTokens&) = delete;
  ~ListTokens() { handBack(); }

  int next() {
    if (run_.first == run_.end) return nextRun();
    view_ = &run_.first->view;
    ++run_.first;
    return columnOf(view_->kind);
  }
  std::string_view text() const noexcept { return view_->text; }
  // Whether sixteen bytes can be read from the start of text().
  bool padded() const noexcept { return !ownedEnd_ || ownedEnd_ - view_->text.data() >= 16; }
  std::string messageHere() {
    handBack();
    Token token = view_->token();
    // Only the message for an Err depends on what follows it.
    bool followed = token.kind() == Token::Kind::Err && !cursor_.atEnd();
    return errorMessage(&token, followed);
  }

 private:
  // A list's element kinds are kErr, the reserved-word numbers 1 to 8, kIdent and kInteger:
  // the columns themselves (see unreadableToken).
  static int columnOf(unsigned kind) noexcept { return static_cast<int>(kind); }
  // The next block as a run; else the next element through the cursor, then the rest of its
  // block as the next run.
  int nextRun() {
    run_ = cursor_.takeNextBlock();
    if (run_.first != run_.end) return next();
    if (!cursor_.next(own_)) return eofColumn;
    view_ = &own_;
    run_ = cursor_.takeRun();
    return columnOf(own_.kind);
  }
  void handBack() noexcept {
    cursor_.unread(static_cast<std::size_t>(run_.end - run_.first));
    run_ = {};
  }

  TokenList::Cursor cursor_;
  TokenList::Cursor::Run run_;
  const TokenView* view_ = &own_;
  TokenView own_;
  const char* ownedEnd_ = nullptr;  // null: the texts are kept in the records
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
