// Text form of positions, symbols, token kinds, tokens and reserved-word trees: the
// constructor-term notation of the syntax trees, with a record form for TokSymbol.
#include <charconv>

#include "Grammar/Abs.hpp"
#include "Grammar/Lex.hpp"

namespace Grammar {

namespace {

// Fields are written at this precedence; an alternative with fields is put in parentheses at it.
constexpr int fieldPrec = 11;

void openParen(TextBuilder& out, bool paren) {
  if (paren) out.put('(');
}
void closeParen(TextBuilder& out, bool paren) {
  if (paren) out.put(')');
}

// A negative integer is put in parentheses above precedence 6.
void integerAt(TextBuilder& out, int p, std::int64_t v) {
  bool paren = v < 0 && p > 6;
  openParen(out, paren);
  char* at = out.reserve(24);
  auto end = std::to_chars(at, at + 24, v);
  out.advance(static_cast<std::size_t>(end.ptr - at));
  closeParen(out, paren);
}

std::string_view tokName(Tok::Kind k) {
  switch (k) {
    case Tok::Kind::TK:
      return "TK ";
    case Tok::Kind::TL:
      return "TL ";
    case Tok::Kind::TI:
      return "TI ";
    case Tok::Kind::TV:
      return "TV ";
    case Tok::Kind::TD:
      return "TD ";
    case Tok::Kind::TC:
      return "TC ";
  }
  return "TV ";
}

template <class T>
std::string textOf(const T& x) {
  StringBuilder out;
  textFormAt(out, 0, x);
  return out.take();
}

template <class T>
std::string listOf(const std::vector<T>& xs) {
  StringBuilder out;
  out.put('[');
  for (std::size_t i = 0; i < xs.size(); ++i) {
    if (i > 0) out.put(',');
    textFormAt(out, 0, xs[i]);
  }
  out.put(']');
  return out.take();
}

}  // namespace

void textFormAt(TextBuilder& out, int p, const Posn& x) {
  bool paren = p >= fieldPrec;
  openParen(out, paren);
  out.append("Pn ");
  integerAt(out, fieldPrec, x.offset);
  out.put(' ');
  integerAt(out, fieldPrec, x.line);
  out.put(' ');
  integerAt(out, fieldPrec, x.column);
  closeParen(out, paren);
}

void textFormAt(TextBuilder& out, int p, const TokSymbol& x) {
  bool paren = p >= fieldPrec;
  openParen(out, paren);
  out.append("TokSymbol {tsText = ");
  quotedText(out, x.tsText);
  out.append(", tsID = ");
  integerAt(out, 0, x.tsID);
  out.put('}');
  closeParen(out, paren);
}

void textFormAt(TextBuilder& out, int p, const Tok& x) {
  bool paren = p >= fieldPrec;
  openParen(out, paren);
  out.append(tokName(x.kind()));
  if (x.kind() == Tok::Kind::TK) {
    textFormAt(out, fieldPrec, x.symbol());
  } else {
    quotedText(out, x.text());
  }
  closeParen(out, paren);
}

void textFormAt(TextBuilder& out, int p, const Token& x) {
  bool paren = p >= fieldPrec;
  openParen(out, paren);
  if (x.kind() == Token::Kind::PT) {
    out.append("PT ");
    textFormAt(out, fieldPrec, x.posn());
    out.put(' ');
    textFormAt(out, fieldPrec, x.tok());
  } else {
    out.append("Err ");
    textFormAt(out, fieldPrec, x.posn());
  }
  closeParen(out, paren);
}

// A tree built by other code may be arbitrarily deep, so the walk keeps its own stack: each
// entry is a subtree still to be written at field precedence, or a closing text owed to an
// enclosing node.
void textFormAt(TextBuilder& out, int p, const BTree& x) {
  struct Pending {
    const BTree* tree;  // null: write text
    std::string_view text;
  };
  std::vector<Pending> stack;
  auto writeTree = [&](const BTree& t, int prec) {
    if (t.empty()) {
      out.put('N');
      return;
    }
    bool paren = prec >= fieldPrec;
    const BTree::Node& n = t.node();
    openParen(out, paren);
    out.append("B ");
    quotedText(out, n.key);
    out.put(' ');
    textFormAt(out, fieldPrec, n.tok);
    out.put(' ');
    if (paren) stack.push_back({nullptr, ")"});
    stack.push_back({&n.right, {}});
    stack.push_back({nullptr, " "});
    stack.push_back({&n.left, {}});
  };
  writeTree(x, p);
  while (!stack.empty()) {
    Pending next = stack.back();
    stack.pop_back();
    if (next.tree) {
      writeTree(*next.tree, fieldPrec);
    } else {
      out.append(next.text);
    }
  }
}

std::string textForm(const Posn& x) {
  return textOf(x);
}
std::string textForm(const TokSymbol& x) {
  return textOf(x);
}
std::string textForm(const Tok& x) {
  return textOf(x);
}
std::string textForm(const Token& x) {
  return textOf(x);
}
std::string textForm(const BTree& x) {
  return textOf(x);
}

std::string textFormList(const std::vector<Posn>& xs) {
  return listOf(xs);
}
std::string textFormList(const std::vector<TokSymbol>& xs) {
  return listOf(xs);
}
std::string textFormList(const std::vector<Tok>& xs) {
  return listOf(xs);
}
std::string textFormList(const std::vector<Token>& xs) {
  return listOf(xs);
}
std::string textFormList(const std::vector<BTree>& xs) {
  return listOf(xs);
}

}  // namespace Grammar
