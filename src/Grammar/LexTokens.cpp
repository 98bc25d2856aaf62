// Token values and the texts made from them: positions, token texts, listing pairs.
#include <charconv>

#include "Grammar/Abs.hpp"
#include "Grammar/Lex.hpp"

namespace Grammar {

namespace {

// Indexed by symbol number, so slot 0 is null and the eight reserved words start at 1. The order
// is fixed by the parser, where SpanTokens::next returns a TK's number directly as its terminal
// column. The table is built on the first call, and later calls share its symbols.
const std::array<std::shared_ptr<const TokSymbol>, 9>& reservedSymbols() {
  static const std::array<std::shared_ptr<const TokSymbol>, 9> symbols = {
      nullptr,
      std::make_shared<const TokSymbol>(TokSymbol{"(", 1}),
      std::make_shared<const TokSymbol>(TokSymbol{")", 2}),
      std::make_shared<const TokSymbol>(TokSymbol{"+", 3}),
      std::make_shared<const TokSymbol>(TokSymbol{"-", 4}),
      std::make_shared<const TokSymbol>(TokSymbol{"->", 5}),
      std::make_shared<const TokSymbol>(TokSymbol{"=", 6}),
      std::make_shared<const TokSymbol>(TokSymbol{"\\", 7}),
      std::make_shared<const TokSymbol>(TokSymbol{"main", 8}),
  };
  return symbols;
}

void appendInt(std::string& out, std::int64_t v) {
  // An int64 needs at most 20 characters, a sign and 19 digits, so the conversion cannot run out
  // of room and its error code is not checked.
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, v);
  out.append(digits, end.ptr);
}

}  // namespace

const TokSymbol& Tok::symbol() const noexcept {
  // Static, so the reference returned for a token without a symbol stays valid after the call.
  static const TokSymbol none{};
  return symbol_ ? *symbol_ : none;
}

// The view points into the shared symbol or into this token's own string, so it must not outlive
// the token.
std::string_view Tok::text() const noexcept {
  return kind_ == Kind::TK ? std::string_view(symbol().tsText) : std::string_view(text_);
}

Tok TK(TokSymbol symbol) {
  return Tok(Tok::Kind::TK, std::make_shared<const TokSymbol>(std::move(symbol)), {});
}
Tok TL(std::string text) {
  return Tok(Tok::Kind::TL, nullptr, std::move(text));
}
Tok TI(std::string text) {
  return Tok(Tok::Kind::TI, nullptr, std::move(text));
}
Tok TV(std::string text) {
  return Tok(Tok::Kind::TV, nullptr, std::move(text));
}
Tok TD(std::string text) {
  return Tok(Tok::Kind::TD, nullptr, std::move(text));
}
Tok TC(std::string text) {
  return Tok(Tok::Kind::TC, nullptr, std::move(text));
}

Tok sharedTK(int n) {
  // Numbers outside the table get a fresh symbol that keeps the number: 5 shares the "->" entry,
  // while 12 allocates a symbol with tsID 12.
  if (n < 1 || n > 8) return TK(TokSymbol{"", n});
  return Tok(Tok::Kind::TK, reservedSymbols()[static_cast<std::size_t>(n)], {});
}

Tok TS(std::string text, std::int64_t number) {
  return TK(TokSymbol{std::move(text), number});
}

std::optional<TSMatch> matchTS(const Tok& tok) noexcept {
  if (tok.kind() != Tok::Kind::TK) return std::nullopt;
  return TSMatch{tok.symbol().tsText, tok.symbol().tsID};
}

const Tok& Token::tok() const noexcept {
  // Stands in when no Tok is held, as in an Err. It looks like an identifier, so callers test the
  // Token's kind first.
  static const Tok none = TV("");
  return tok_ ? *tok_ : none;
}

Token PT(Posn posn, Tok tok) {
  return Token(Token::Kind::PT, posn, std::move(tok));
}
Token Err(Posn posn) {
  return Token(Token::Kind::Err, posn, std::nullopt);
}

Posn tokenPosn(const Token& t) noexcept {
  return t.posn();
}
LineCol posLineCol(const Posn& p) noexcept {
  return {p.line, p.column};
}
LineCol tokenLineCol(const Token& t) noexcept {
  return posLineCol(tokenPosn(t));
}

std::string tokenText(const Token& t) {
  if (t.kind() == Token::Kind::Err) return "#error";
  const Tok& k = t.tok();
  if (k.kind() == Tok::Kind::TL) return quotedText(k.text());
  return std::string(k.text());
}

std::string prToken(const Token& t) {
  return tokenText(t);
}

std::pair<LineCol, std::string> mkPosToken(const Token& t) {
  return {tokenLineCol(t), tokenText(t)};
}

std::string printPosn(const Posn& p) {
  std::string out = "line ";
  appendInt(out, p.line);
  out += ", column ";
  appendInt(out, p.column);
  return out;
}

std::string tokenPos(std::span<const Token> ts) {
  // Only the first token is looked at, and emptiness is tested first because front() needs an
  // element.
  return ts.empty() ? std::string("end of file") : printPosn(tokenPosn(ts.front()));
}

Token TokenView::token() const {
  switch (kind) {
    case kErr:
      return Err(posn);
    case kIdent:
      return PT(posn, TV(std::string(text)));
    case kInteger:
      return PT(posn, TI(std::string(text)));
    default:
      // Any other kind is taken as a reserved-word number, and the view's text is not used.
      return PT(posn, sharedTK(kind));
  }
}

}  // namespace Grammar
