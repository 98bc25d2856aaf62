// A program that uses the installed front end: it lexes and parses two spellings of one program,
// checks that they make equal trees, prints the tree back as program text, and shows that bad
// input comes back as a message, not an exception.
#include <Grammar/Abs.hpp>
#include <Grammar/Lex.hpp>
#include <Grammar/Par.hpp>
#include <Grammar/Print.hpp>

#include <iostream>
#include <string>

int main() {
  const std::string spaced = "main = \\f -> f (x + 1) - 2";
  const std::string terse = "main=\\f->(f(x+1))-2  -- the same program, tersely";

  // The token list is scanned on demand and kept: listing it and then parsing it scans once.
  Grammar::TokenList first = Grammar::myLexer(spaced);
  for (const Grammar::Token& token : first) {
    auto [lineCol, text] = Grammar::mkPosToken(token);
    std::cout << lineCol.first << ':' << lineCol.second << ' ' << Grammar::quotedText(text) << '\n';
  }
  Grammar::ParseResult<Grammar::Program> a = Grammar::pProgram(first);

  Grammar::TokenList second = Grammar::myLexer(terse);
  Grammar::ParseResult<Grammar::Program> b = Grammar::pProgram(second);
  if (!a.ok() || !b.ok()) {
    std::cerr << (a.ok() ? b.error() : a.error()) << '\n';
    return 1;
  }

  std::cout << Grammar::textForm(a.value()) << '\n';
  std::cout << "equal trees: " << (a.value() == b.value() ? "yes" : "no") << '\n';
  std::cout << Grammar::printTree(b.value()) << '\n';

  // An expression on its own, at the level of sums; it stops short, which is a value too.
  Grammar::TokenList broken = Grammar::myLexer("f (x +");
  Grammar::ParseResult<Grammar::Exp> e = Grammar::pExp1(broken);
  std::cout << (e.ok() ? "parsed" : e.error()) << '\n';
  return 0;
}
