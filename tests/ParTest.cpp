// The parser: its tables state by state, the entry points, the syntax-error messages, the
// engine's reading of the token stream, and inputs of any length and depth.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Grammar/Abs.hpp"
#include "Grammar/Lex.hpp"
#include "Grammar/Par.hpp"
#include "Grammar/ParEngine.hpp"
#include "Grammar/ParTables.hpp"

namespace {

using namespace Grammar;

// ---- Helpers ---------------------------------------------------------------------------------

// Terminal columns.
enum Col : int {
  // The values of the terminal columns are fixed by the tables. The reserved words and symbols
  // take 1 to 8 in the order words() numbers them, so "(" is 1 and "main" is 8. Column 0 has no
  // name here, and the table tests still look it up.
  cLP = 1,
  cRP = 2,
  cPlus = 3,
  cMinus = 4,
  cArrow = 5,
  cEq = 6,
  cLam = 7,
  cMain = 8,
  cId = 9,
  cInt = 10,
  cEof = 11
};
// Goto numbers.
enum Nt : int { gIdent, gInteger, gProgram, gExp3, gExp2, gExp1, gExp };

// Adding one keeps a shift positive even for state 0, so it can't be confused with the 0 that
// means failure. A shift to state 13 is stored as 14, and trace() gets the state back as a - 1.
constexpr int shift(int target) {
  return target + 1;
}
// Reductions are negative: rule 5 is stored as -6, and -(a + 1) turns -6 back into 5.
constexpr int reduce(int rule) {
  return -(rule + 1);
}
// This is the value reduce(0) would have, so rule 0 can't be expressed as a reduction. Code that
// decodes an action has to compare with accept before it treats a negative number as a rule.
constexpr int accept = -1;
constexpr int fail = 0;

// Tokens of a text whose tokens are separated by blanks or line feeds: reserved words and
// symbols by their numbers, runs of digits as TI, anything else as TV. Positions count from the
// start of the text.
std::vector<Token> words(std::string_view text) {
  // The order matters: the index plus one becomes the token's number, and that number selects the
  // terminal column. Moving an entry would turn one symbol into another.
  static const std::vector<std::string_view> reserved = {"(",  ")", "+",  "-",
                                                         "->", "=", "\\", "main"};
  std::vector<Token> out;
  Posn p = startPosn;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ' || text[i] == '\n') {
      p = movePosn(p, static_cast<char32_t>(text[i]));
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < text.size() && text[j] != ' ' && text[j] != '\n')
      ++j;
    std::string w(text.substr(i, j - i));
    // The kind is settled by overwriting: a word starts as TV, becomes TI if it holds only digits,
    // and finally becomes a reserved token if it matches the list. The word is never empty,
    // because blanks were skipped before it, so the digit test can't succeed on nothing.
    Tok tok = TV(w);
    if (w.find_first_not_of("0123456789") == std::string::npos) tok = TI(w);
    for (std::size_t n = 0; n < reserved.size(); ++n)
      if (w == reserved[n]) tok = sharedTK(static_cast<int>(n + 1));
    out.push_back(PT(p, std::move(tok)));
    // The position moves on only after the token has been stored with p, so the token carries the
    // place of its first character. In "main = )" the parenthesis gets column 8.
    for (; i < j; ++i)
      p = movePosn(p, static_cast<char32_t>(text[i]));
  }
  return out;
}

// A fully parenthesised picture of a tree: (f a), (l + r), (l - r), (\x -> b); identifiers by
// their text, integers in decimal. Iterative, so deep trees are fine.
std::string shape(const Exp& root) {
  std::string out;
  // The stack holds subtrees still to be drawn and pieces of text still to be written. The pieces
  // are string literals, so the views to them stay valid however long they wait.
  std::vector<std::variant<Exp, std::string_view>> todo;
  todo.emplace_back(root);
  while (!todo.empty()) {
    // The item is moved into a local before the pop because the cases below push onto the same
    // vector. A reference into the vector would dangle as soon as a push reallocated it.
    auto item = std::move(todo.back());
    todo.pop_back();
    if (auto* text = std::get_if<std::string_view>(&item)) {
      out += *text;
      continue;
    }
    const Exp& e = std::get<Exp>(item);
    // The parts are pushed in reverse, since the last one pushed comes out first. For f x the
    // pushes are ")", x, " ", f, "(", which are written as (f x).
    auto pair = [&](std::string_view op) {
      todo.emplace_back(")");
      todo.emplace_back(e.right());
      todo.emplace_back(op);
      todo.emplace_back(e.left());
      todo.emplace_back("(");
    };
    switch (e.kind()) {
      case ExpKind::EId:
        out += e.identText();
        break;
      case ExpKind::EInt:
        out += e.integer().get_str();
        break;
      case ExpKind::EApp:
        pair(" ");
        break;
      case ExpKind::EAdd:
        pair(" + ");
        break;
      case ExpKind::ESub:
        pair(" - ");
        break;
      case ExpKind::EAbs:
        // The head of an abstraction contains no subtree, so it is written at once. Only the
        // closing parenthesis and the body wait on the stack, with the body on top so that it
        // comes first.
        out += "(\\";
        out += e.identText();
        out += " -> ";
        todo.emplace_back(")");
        todo.emplace_back(e.body());
        break;
    }
  }
  return out;
}

// Folds success and failure into one string, so that a table of cases needs a single expected
// value. The "main = " prefix appears only for a Program; an Exp gives its bare tree, whichever
// start state it was parsed from.
template <class T>
std::string outcome(const ParseResult<T>& r) {
  if (!r.ok()) return "error: " + r.error();
  if constexpr (std::is_same_v<T, Program>)
    return "main = " + shape(r.value().exp());
  else
    return shape(r.value());
}

using SpanEntry = std::function<std::string(std::span<const Token>)>;
// Pairs an entry point with the name printed when a case fails. The run member hides the result
// type, since pProgram gives a Program and the others an Exp.
struct Entry {
  const char* name;
  SpanEntry run;
};
// The lambda's parameter type picks the overload that takes a span of tokens; the entry points are
// also called with a TokenList further down.
const Entry program{"pProgram", [](std::span<const Token> ts) { return outcome(pProgram(ts)); }};
const Entry exp0{"pExp", [](std::span<const Token> ts) { return outcome(pExp(ts)); }};
const Entry exp1{"pExp1", [](std::span<const Token> ts) { return outcome(pExp1(ts)); }};
const Entry exp2{"pExp2", [](std::span<const Token> ts) { return outcome(pExp2(ts)); }};
const Entry exp3{"pExp3", [](std::span<const Token> ts) { return outcome(pExp3(ts)); }};

// ---- Tables ----------------------------------------------------------------------------------

struct StateRow {
  // One row of the expected automaton. Columns missing from actions take defaultAction, while
  // nonterminals missing from gotos are not checked at all, because a correct parse never asks for
  // them.
  int state;
  std::vector<std::pair<int, int>> actions;  // column, action
  std::vector<std::pair<int, int>> gotos;    // nonterminal, target state
  int defaultAction;
};

// The automaton, written out state by state.
const std::vector<StateRow>& automaton() {
  // The tokens that can begin an operand: an opening parenthesis, an identifier or a literal. The
  // backslash is left out, so an abstraction needs parentheses to be an operand or an argument.
  auto atomShifts = [] {
    return std::vector<std::pair<int, int>>{{cLP, shift(13)}, {cId, shift(6)}, {cInt, shift(15)}};
  };
  // Where a whole expression may start, the backslash is allowed as well. That holds after "=",
  // after "(", after "->" and at the start state for Exp.
  auto expShifts = [] {
    return std::vector<std::pair<int, int>>{
        {cLP, shift(13)}, {cLam, shift(14)}, {cId, shift(6)}, {cInt, shift(15)}};
  };
  // States that begin a whole expression share their gotos except the last: the target for Exp
  // tells what surrounds it. It is 12 at the start state, 26 inside parentheses, 31 after "main ="
  // and 32 in the body of an abstraction.
  auto expGotos = [](int exp) {
    return std::vector<std::pair<int, int>>{{gIdent, 7}, {gInteger, 8}, {gExp3, 9},
                                            {gExp2, 10}, {gExp1, 11},   {gExp, exp}};
  };
  // The target for Exp3 separates two situations. State 9 turns a first operand into a new Exp2,
  // while state 22 has an Exp2 to its left and reduces by rule 11, which builds an application.
  auto atomGotos = [](int exp3) {
    return std::vector<std::pair<int, int>>{{gIdent, 7}, {gInteger, 8}, {gExp3, exp3}};
  };
  auto plus = [](std::vector<std::pair<int, int>> v, std::pair<int, int> extra) {
    v.push_back(extra);
    return v;
  };
  // States 0 to 4 are entered only as starting points: no shift or goto below leads to them.
  // States with no actions and a reduction as default reduce on whatever comes next, so a bad
  // token may be noticed only some reductions later. State 11 shows the precedence: it goes on
  // with + or - and otherwise closes the sum by rule 17. States 29 and 30 still shift operands
  // before they reduce, so application binds tighter than the operators.
  static const std::vector<StateRow> rows = {
      {0, {{cMain, shift(20)}}, {{gProgram, 19}}, fail},
      {1, atomShifts(), atomGotos(18), fail},
      {2, atomShifts(), plus(atomGotos(9), {gExp2, 17}), fail},
      {3, atomShifts(), plus(plus(atomGotos(9), {gExp2, 10}), {gExp1, 16}), fail},
      {4, expShifts(), expGotos(12), fail},
      {5, {{cId, shift(6)}}, {}, fail},
      {6, {}, {}, reduce(5)},
      {7, {}, {}, reduce(8)},
      {8, {}, {}, reduce(9)},
      {9, {}, {}, reduce(12)},
      {10, atomShifts(), atomGotos(22), reduce(15)},
      {11, {{cPlus, shift(23)}, {cMinus, shift(24)}}, {}, reduce(17)},
      {12, {{cEof, accept}}, {}, fail},
      {13, expShifts(), expGotos(26), fail},
      {14, {{cId, shift(6)}}, {{gIdent, 25}}, fail},
      {15, {}, {}, reduce(6)},
      {16, {{cPlus, shift(23)}, {cMinus, shift(24)}, {cEof, accept}}, {}, fail},
      {17, plus(atomShifts(), {cEof, accept}), atomGotos(22), fail},
      {18, {{cEof, accept}}, {}, fail},
      {19, {{cEof, accept}}, {}, fail},
      {20, {{cEq, shift(21)}}, {}, fail},
      {21, expShifts(), expGotos(31), fail},
      {22, {}, {}, reduce(11)},
      {23, atomShifts(), plus(atomGotos(9), {gExp2, 30}), fail},
      {24, atomShifts(), plus(atomGotos(9), {gExp2, 29}), fail},
      {25, {{cArrow, shift(28)}}, {}, fail},
      {26, {{cRP, shift(27)}}, {}, fail},
      {27, {}, {}, reduce(10)},
      {28, expShifts(), expGotos(32), fail},
      {29, atomShifts(), atomGotos(22), reduce(14)},
      {30, atomShifts(), atomGotos(22), reduce(13)},
      {31, {}, {}, reduce(7)},
      {32, {}, {}, reduce(16)},
  };
  return rows;
}

TEST(ParTables, LookupsReproduceTheAutomatonStateByState) {
  // Without this check a row dropped from the list above would silently leave its state untested.
  ASSERT_EQ(automaton().size(), 33u);
  for (const StateRow& row : automaton()) {
    SCOPED_TRACE("state " + std::to_string(row.state));
    for (int column = 0; column < 12; ++column) {
      // The listed actions override the default. Column 0 is in no row, so for it the default is
      // what gets compared in each state.
      int expected = row.defaultAction;
      for (auto [c, a] : row.actions)
        if (c == column) expected = a;
      EXPECT_EQ(parseAction(row.state, column), expected) << "column " << column;
    }
    for (auto [n, target] : row.gotos)
      EXPECT_EQ(parseGoto(row.state, n), target) << "nonterminal " << n;
  }
}

TEST(ParTables, PackedLookupEdges) {
  // State 26 on the end of the list reads an unowned position and takes its default.
  EXPECT_EQ(parTables::actionOffsets[26] + cEof, 85);
  // A check entry of -1 belongs to no state, so the action stored at that position must not be
  // used for state 26. The row's offset is 74, and 74 + 11 gives the 85 tested here.
  EXPECT_EQ(parTables::checkTable[85], -1);
  EXPECT_EQ(parseAction(26, cEof), fail);
  // State 0: 'main' at position 1; the columns below 7 give negative positions.
  EXPECT_EQ(parseAction(0, cMain), shift(20));
  // With 'main', column 8, at position 1, the row's offset is -7, so columns 0 to 6 land on -7 to
  // -1. The lookup has to answer with the default for them.
  for (int column = 0; column < 7; ++column)
    EXPECT_EQ(parseAction(0, column), fail);
}

TEST(ParTables, SymbolNamesAndExpectedTokens) {
  EXPECT_EQ(symbolNames[0], "error");
  // The names form one list indexed by symbol: the nonterminals fill 7 to 13, and the terminals
  // follow from 14, which is 13 plus column 1. Changing the number of nonterminals therefore moves
  // each terminal's name.
  EXPECT_EQ(symbolNames[13 + cLam], "'\\\\'");
  EXPECT_EQ(symbolNames[13 + cEof], "%eof");
  EXPECT_EQ(symbolNames[7 + gExp], "Exp");
  EXPECT_EQ(expectedTokens(21),
            (std::vector<std::string_view>{"'('", "'\\\\'", "L_Ident", "L_integ"}));
  // Every state expects exactly the terminals it shifts, in column order; accepting is not one.
  for (const StateRow& row : automaton()) {
    std::vector<std::string_view> shifted;
    // The outer loop runs over columns so that the names come out in column order, whatever the
    // order in a row. The test a > 0 keeps shifts only: accept is -1 and reductions are lower
    // still.
    for (int column = 1; column < 12; ++column)
      for (auto [c, a] : row.actions)
        if (c == column && a > 0) shifted.push_back(symbolNames[13 + c]);
    EXPECT_EQ(expectedTokens(row.state), shifted) << "state " << row.state;
  }
}

// The steps of the automaton over a list of columns, driven by the public lookups alone.
std::vector<std::string> trace(int start, std::vector<int> columns) {
  // The length of each rule's right side and, below it, the goto number of its left side, both
  // indexed by rule. Rule 7, for example, pops three states and goes to gProgram. The automaton
  // reduces only by rules 5 to 17, so the -1 entries are never passed to parseGoto.
  static const int lengths[] = {1, 1, 1, 1, 1, 1, 1, 3, 1, 1, 3, 2, 1, 3, 3, 1, 4, 1};
  static const int lefts[] = {-1, -1, -1, -1, -1, 0, 1, 2, 3, 3, 3, 4, 4, 5, 5, 5, 6, 6};
  std::vector<std::string> steps;
  std::vector<int> stack = {start};
  std::size_t next = 0;
  // The list has to end in a column that makes the automaton accept or fail, because columns are
  // fetched without a bounds check.
  int column = columns[next++];
  for (;;) {
    int a = parseAction(stack.back(), column);
    // Acceptance is tested before the reduction is decoded, since -1 would otherwise be read as
    // rule 0.
    if (a == accept) return steps.push_back("accept"), steps;
    if (a == fail) return steps.push_back("fail"), steps;
    if (a > 0) {
      stack.push_back(a - 1);
      steps.push_back("shift " + std::to_string(a - 1));
      column = columns[next++];
      continue;
    }
    // A reduction leaves the current column in place; only a shift fetches the next one. Reducing
    // by rule 7 on the stack 0 20 21 31 pops three states, uncovers 0 and goes to 19.
    int rule = -(a + 1);
    stack.resize(stack.size() - static_cast<std::size_t>(lengths[rule]));
    stack.push_back(parseGoto(stack.back(), lefts[rule]));
    steps.push_back("reduce " + std::to_string(rule) + " goto " + std::to_string(stack.back()));
  }
}

TEST(ParTables, StepsOfMainEqualsX) {
  // The end of the list is fetched once, right after shift 6, and then serves as lookahead for six
  // reductions before it is accepted.
  EXPECT_EQ(trace(0, {cMain, cEq, cId, cEof}),
            (std::vector<std::string>{"shift 20", "shift 21", "shift 6", "reduce 5 goto 7",
                                      "reduce 8 goto 9", "reduce 12 goto 10", "reduce 15 goto 11",
                                      "reduce 17 goto 31", "reduce 7 goto 19", "accept"}));
  // main = f \ ...: the backslash is read in state 6 and fails only in state 19.
  EXPECT_EQ(trace(0, {cMain, cEq, cId, cLam}),
            (std::vector<std::string>{"shift 20", "shift 21", "shift 6", "reduce 5 goto 7",
                                      "reduce 8 goto 9", "reduce 12 goto 10", "reduce 15 goto 11",
                                      "reduce 17 goto 31", "reduce 7 goto 19", "fail"}));
}

// ---- Entry points ----------------------------------------------------------------------------

struct ParseCase {
  // Points to one of the Entry constants above, which live as long as the program, so a case can
  // be copied freely.
  const Entry* entry;
  const char* text;
  const char* expected;  // the tree, or "error: " and the message
};

// GoogleTest finds this overload through the parameter's namespace and uses it to print the
// failing case. Without it the report would show the raw bytes of the struct.
void PrintTo(const ParseCase& c, std::ostream* os) {
  *os << c.entry->name << " on \"" << c.text << "\"";
}

class ParseCases : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseCases, GiveTheTreeOrTheMessage) {
  const ParseCase& c = GetParam();
  // The tokens are kept in a variable because the entry points take a span, which owns nothing.
  // Both runs read this same list.
  std::vector<Token> ts = words(c.text);
  EXPECT_EQ(c.entry->run(ts), c.expected);
  // A second run over the same list gives the same result.
  EXPECT_EQ(c.entry->run(ts), c.expected);
}

// Precedence, associativity and where an abstraction may stand.
INSTANTIATE_TEST_SUITE_P(
    Trees, ParseCases,
    testing::Values(
        ParseCase{&program, "main = 1 + x", "main = (1 + x)"},
        ParseCase{&program, "main = x", "main = x"},
        ParseCase{&program, "main = f x y", "main = ((f x) y)"},
        ParseCase{&program, "main = a - b + c", "main = ((a - b) + c)"},
        ParseCase{&program, "main = a + b c - d", "main = ((a + (b c)) - d)"},
        ParseCase{&program, "main = f ( g x )", "main = (f (g x))"},
        ParseCase{&program, "main = a - ( b - c )", "main = (a - (b - c))"},
        ParseCase{&program, "main = \\ x -> \\ y -> x y + 1",
                  "main = (\\x -> (\\y -> ((x y) + 1)))"},
        ParseCase{&program, "main = ( \\ x -> x ) y", "main = ((\\x -> x) y)"},
        ParseCase{&program, "main = ( ( ( x ) ) )", "main = x"},
        ParseCase{&program, "main = 007", "main = 7"}, ParseCase{&program, "main = 0", "main = 0"},
        ParseCase{&program, "main = 000000000000000000000000000000000000000000012", "main = 12"},
        ParseCase{&program, "main = 1234567890123456789012345678901234567890",
                  "main = 1234567890123456789012345678901234567890"},
        ParseCase{&program, "main = 999999999999999999 1000000000000000000 9223372036854775808",
                  "main = ((999999999999999999 1000000000000000000) 9223372036854775808)"},
        ParseCase{&exp0, "\\ x -> x + y", "(\\x -> (x + y))"},
        ParseCase{&exp0, "( \\ x -> x ) y", "((\\x -> x) y)"},
        ParseCase{&exp0, "f x - g", "((f x) - g)"}, ParseCase{&exp1, "a - b - c", "((a - b) - c)"},
        ParseCase{&exp1, "( \\ x -> x )", "(\\x -> x)"},
        ParseCase{&exp2, "f x ( a + b )", "((f x) (a + b))"},
        // Identifier and literal arguments after every kind of function, at every level.
        ParseCase{&exp2, "f 1 x 2", "(((f 1) x) 2)"},
        ParseCase{&exp1, "1 2 - a b", "((1 2) - (a b))"},
        ParseCase{&exp0, "\\ x -> f x 7 y", "(\\x -> (((f x) 7) y))"},
        ParseCase{&program, "main = ( f x ) 1 ( g 2 ) y - a ( \\ x -> x 3 ) z",
                  "main = (((((f x) 1) (g 2)) y) - ((a (\\x -> (x 3))) z))"},
        ParseCase{&exp3, "( x + y )", "(x + y)"}, ParseCase{&exp3, "x", "x"},
        ParseCase{&exp3, "42", "42"}));

// The three message forms, the token named and its position.
INSTANTIATE_TEST_SUITE_P(
    Errors, ParseCases,
    testing::Values(
        ParseCase{&program, "", "error: syntax error at end of file"},
        ParseCase{&exp0, "", "error: syntax error at end of file"},
        ParseCase{&exp1, "", "error: syntax error at end of file"},
        ParseCase{&exp2, "", "error: syntax error at end of file"},
        ParseCase{&exp3, "", "error: syntax error at end of file"},
        ParseCase{&program, "main =", "error: syntax error at end of file"},
        ParseCase{&program, "main = 1 +", "error: syntax error at end of file"},
        ParseCase{&program, "main = ( x", "error: syntax error at end of file"},
        ParseCase{&program, "main = )", "error: syntax error at line 1, column 8 before `)'"},
        ParseCase{&program, "main = x + \\ y -> y",
                  "error: syntax error at line 1, column 12 before `\\'"},
        ParseCase{&program, "main = f \\ x -> x",
                  "error: syntax error at line 1, column 10 before `\\'"},
        ParseCase{&program, "main = x\n  main",
                  "error: syntax error at line 2, column 3 before `main'"},
        ParseCase{&program, "x = 1", "error: syntax error at line 1, column 1 before `x'"},
        ParseCase{&program, "main = \\ 1 -> x",
                  "error: syntax error at line 1, column 10 before `1'"},
        ParseCase{&program, "main = \\ x x", "error: syntax error at line 1, column 12 before `x'"},
        ParseCase{&exp1, "\\ x -> x", "error: syntax error at line 1, column 1 before `\\'"},
        ParseCase{&exp2, "a + b", "error: syntax error at line 1, column 3 before `+'"},
        ParseCase{&exp3, "f x", "error: syntax error at line 1, column 3 before `x'"},
        ParseCase{&exp3, "f 007", "error: syntax error at line 1, column 3 before `007'"},
        ParseCase{&exp0, "x )", "error: syntax error at line 1, column 3 before `)'"},
        ParseCase{&exp0, "main", "error: syntax error at line 1, column 1 before `main'"}));

// ---- Tokens a lexer never makes --------------------------------------------------------------

struct OddCase {
  const char* name;
  std::vector<Token> tokens;
  std::string expected;
};

TEST(ParOddTokens, EveryListGivesAResult) {
  Posn p1 = Pn(0, 1, 1);
  Posn p2 = Pn(7, 1, 8);
  Posn p3 = Pn(9, 1, 10);
  // Built once and copied by after(), so each case gets its own "main =" prefix. The tokens
  // appended to it carry made-up positions: p2 is column 8, where the expression would begin in
  // "main = ...".
  std::vector<Token> mainEq = words("main =");
  auto after = [&](std::vector<Token> tail) {
    std::vector<Token> ts = mainEq;
    for (Token& t : tail)
      ts.push_back(std::move(t));
    return ts;
  };
  // What decides the parse is the token's number and its place in the list, not its text. Numbers
  // 0, 9 and -1 lie outside the reserved 1 to 8 and fail, with the token's text in the message,
  // while number 3 acts as "+" whatever it is called. An Err gives the lexer message only as the
  // last element; with another element behind it, it is named like an ordinary token.
  const std::vector<OddCase> cases = {
      {"Err alone",
       {Err(Pn(3, 2, 4))},
       "error: syntax error at line 2, column 4 due to lexer error"},
      {"Err after a whole expression", after({PT(p2, TI("1")), Err(p3)}),
       "error: syntax error at line 1, column 10 due to lexer error"},
      {"Err followed by more",
       {Err(p1), PT(p2, TV("x"))},
       "error: syntax error at line 1, column 1 before `#error'"},
      {"TL", after({PT(p2, TL("a\"b"))}),
       "error: syntax error at line 1, column 8 before `\"a\\\"b\"'"},
      {"TD", after({PT(p2, TD("dd"))}), "error: syntax error at line 1, column 8 before `dd'"},
      {"TC", after({PT(p2, TC("cc"))}), "error: syntax error at line 1, column 8 before `cc'"},
      {"TK 0", after({PT(p2, TS("zero", 0))}),
       "error: syntax error at line 1, column 8 before `zero'"},
      {"TK 9", after({PT(p2, TS("nine", 9))}),
       "error: syntax error at line 1, column 8 before `nine'"},
      {"TK -1", after({PT(p2, TS("neg", -1))}),
       "error: syntax error at line 1, column 8 before `neg'"},
      {"TK numbered 3 with other text is '+'",
       after({PT(p2, TV("a")), PT(p3, TS("plus", 3)), PT(p3, TV("b"))}), "main = (a + b)"},
      {"odd token after a syntax error is never read",
       after({PT(p2, TS(")", 2)), PT(p3, TL("never"))}),
       "error: syntax error at line 1, column 8 before `)'"},
      {"TI with trailing junk reads its leading digits", after({PT(p2, TI("012ab3"))}),
       "main = 12"},
      {"TI without digits is 0", after({PT(p2, TI("ab"))}), "main = 0"},
      {"TI with junk after eighteen digits", after({PT(p2, TI("00123456789012345678x9"))}),
       "main = 123456789012345678"},
      {"TI with junk after nineteen digits", after({PT(p2, TI("01234567890123456789-1"))}),
       "main = 1234567890123456789"},
      {"empty TI is 0", after({PT(p2, TI(""))}), "main = 0"},
      {"empty TV", after({PT(p2, TV(""))}), "main = "},
  };
  for (const OddCase& c : cases)
    EXPECT_EQ(outcome(pProgram(c.tokens)), c.expected) << c.name;
}

TEST(ParseError, MessageForTheListsFirstElement) {
  std::vector<Token> none;
  EXPECT_EQ(parseError(none), "syntax error at end of file");
  std::vector<Token> err = {Err(Pn(5, 3, 2))};
  EXPECT_EQ(parseError(err), "syntax error at line 3, column 2 due to lexer error");
  // Appending a second element changes the wording for the first, though the first and its
  // position stay the same.
  err.push_back(Err(Pn(6, 3, 3)));
  EXPECT_EQ(parseError(err), "syntax error at line 3, column 2 before `#error'");
  // The message repeats the literal as written, leading zeros included, and takes the position
  // from the token and not from its place in the list.
  std::vector<Token> tok = {PT(Pn(0, 12, 34), TI("007")), Err(Pn(6, 3, 3))};
  EXPECT_EQ(parseError(tok), "syntax error at line 12, column 34 before `007'");
}

// ---- Integer literals ------------------------------------------------------------------------

TEST(ParLiterals, ConvertExactlyAtAnyLength) {
  // Three leading zeros, a one and 999,999 zeros: the value is 10 to the power 999,999, and the
  // zeros in front must not change it.
  std::string digits = "0001" + std::string(999'999, '0');
  std::vector<Token> ts = words("main =");
  ts.push_back(PT(Pn(7, 1, 8), TI(digits)));
  auto r = pProgram(ts);
  ASSERT_TRUE(r.ok());
  mpz_class expected;
  // The expected value is computed as a power and not read from text, so a mistake in converting
  // decimal digits can't hide on both sides of the comparison.
  mpz_ui_pow_ui(expected.get_mpz_t(), 10, 999'999);
  EXPECT_EQ(r.value().exp().integer(), expected);
}

TEST(ParLiterals, SmallAndLargeMeetAtSixtyFourBits) {
  // The first two values are 2^63 - 1 and 2^63, the edge of a signed 64-bit integer, and the third
  // is 2^64, which would wrap to 0 in an unsigned one. None has a leading zero, which matters
  // because mpz_class is given no base below and would take such a number for octal.
  for (std::string text : {"9223372036854775807", "9223372036854775808", "18446744073709551616",
                           "99999999999999999999", "100000000000000000"}) {
    std::vector<Token> ts = {PT(startPosn, TI(text))};
    auto r = pExp3(ts);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value().integer(), mpz_class(text)) << text;
  }
}

TEST(ParIdents, OneSharedTextPerDistinctIdentifier) {
  auto r = pExp(words("\\ x -> x y x"));
  ASSERT_TRUE(r.ok());
  const Exp& abs = r.value();
  Exp body = abs.body();
  // The body is (x y) x, so the first x is the left child of the left child and the third is the
  // right child of the root. The checks compare the ident fields of the nodes themselves, not the
  // spelling, which would match even if the text were stored twice.
  const detail::ExpNode* app = body.node();
  const detail::ExpNode* first = app->pair.left->pair.left;
  const detail::ExpNode* third = app->pair.right;
  EXPECT_EQ(abs.node()->named.ident, first->named.ident);
  EXPECT_EQ(first->named.ident, third->named.ident);
  EXPECT_NE(first->named.ident, app->pair.left->pair.right->named.ident);
}

// ---- The engine's reading of its token stream -------------------------------------------------

// A token stream of columns that counts how far it has been read; identifiers are "x" and
// literals "1". The message names the index of the element read last.
class CountingTokens {
 public:
  explicit CountingTokens(std::vector<std::uint8_t> columns) : columns_(std::move(columns)) {}
  int next() {
    // Counts calls, including those made at the end, whereas read_ counts only columns handed out.
    // Parsing three columns successfully therefore takes four reads, the last of which finds the
    // end.
    ++reads_;
    if (read_ == columns_.size()) {
      pastEnd_ = true;
      return parTables::eofColumn;
    }
    int c = columns_[read_++];
    // Column 0 in a test's list stands for a token the parser can't read and is translated here
    // into the engine's own marker.
    return c == 0 ? parEngine::unreadableToken : c;
  }
  // Describes the element handed out last, so it needs at least one successful read and changes
  // with the next one. Anything but a literal yields "x".
  std::string_view text() const { return columns_[read_ - 1] == cInt ? "1" : "x"; }
  static constexpr bool padded() { return false; }
  // The index is that of the last column handed out. At the end of the input the engine is
  // expected to give its own end-of-file message instead, as the last case of the next test shows.
  std::string messageHere() const { return "at " + std::to_string(read_ - 1); }
  std::size_t reads() const { return reads_; }
  bool pastEnd() const { return pastEnd_; }

 private:
  std::vector<std::uint8_t> columns_;
  std::size_t read_ = 0;
  std::size_t reads_ = 0;
  bool pastEnd_ = false;
};

struct ReadCase {
  int start;
  std::vector<std::uint8_t> columns;
  std::string expected;
  // The number of calls to next() expected, with the one that meets the end included.
  std::size_t reads;
};

TEST(ParEngine, ReadsNothingBeyondTheAcceptingOrFailingToken) {
  const std::vector<ReadCase> cases = {
      {parTables::startProgram, {cMain, cEq, cId}, "x", 4},
      {parTables::startProgram, {cMain, cEq, cRP, cId, cId}, "error: at 2", 3},
      {parTables::startProgram, {cMain, cEq, cId, cLam, cId, cArrow}, "error: at 3", 4},
      {parTables::startProgram, {cMain, cEq, cId, 0, cId}, "error: at 3", 4},
      {parTables::startProgram, {0, cMain}, "error: at 0", 1},
      {parTables::startExp3, {cId, cId, 0}, "error: at 1", 2},
      {parTables::startExp2, {cId, cPlus, cId}, "error: at 1", 2},
      {parTables::startExp, {cLP, cId, cPlus}, "error: syntax error at end of file", 4},
  };
  for (const ReadCase& c : cases) {
    CountingTokens tokens(c.columns);
    // The result is an Exp even when parsing starts at the program state, which is why the first
    // case expects "x" without "main = ". The stream is read through a reference, so its counters
    // can be examined afterwards.
    auto r = parEngine::parseExpAt(c.start, tokens);
    EXPECT_EQ(outcome(r), c.expected);
    EXPECT_EQ(tokens.reads(), c.reads);
  }
}

// ---- Long and deep inputs ---------------------------------------------------------------------

ParseResult<Exp> runColumns(int start, std::vector<std::uint8_t> columns) {
  CountingTokens tokens(std::move(columns));
  auto r = parEngine::parseExpAt(start, tokens);
  // Accepting requires the end to have been seen, so a parse that stopped earlier would be caught
  // here even if its tree looked right.
  EXPECT_TRUE(tokens.pastEnd());
  return r;
}

TEST(ParDeep, TenMillionTermSum) {
  constexpr std::size_t terms = 10'000'000;
  std::vector<std::uint8_t> cs = {cMain, cEq, cId};
  // Three columns to begin with and two for each further term make 2 * terms + 1, which fits in
  // the space reserved.
  cs.reserve(2 * terms + 2);
  for (std::size_t i = 1; i < terms; ++i) {
    cs.push_back(i % 2 ? cPlus : cMinus);
    cs.push_back(cInt);
  }
  auto r = runColumns(parTables::startProgram, std::move(cs));
  ASSERT_TRUE(r.ok());
  const detail::ExpNode* n = r.value().node();
  std::size_t depth = 0;
  while (n->kind == ExpKind::EAdd || n->kind == ExpKind::ESub) {
    // The walk starts at the last operator, which has the odd index terms - 1 and is a plus; from
    // there the kinds alternate down the left side. This works only while terms is even.
    EXPECT_EQ(n->kind, depth % 2 ? ExpKind::ESub : ExpKind::EAdd);
    ASSERT_EQ(n->pair.right->kind, ExpKind::EInt);
    n = n->pair.left;
    ++depth;
  }
  // There is one operator fewer than there are terms. The raw node pointers stay usable because r
  // holds the tree until the test ends, and its release then has to cope with this depth too.
  EXPECT_EQ(depth, terms - 1);
  EXPECT_EQ(n->kind, ExpKind::EId);
}

TEST(ParDeep, MillionNestedParentheses) {
  constexpr std::size_t depth = 1'000'000;
  std::vector<std::uint8_t> cs(depth, cLP);
  cs.push_back(cId);
  cs.insert(cs.end(), depth, cRP);
  auto r = runColumns(parTables::startExp3, std::move(cs));
  ASSERT_TRUE(r.ok());
  // Parentheses leave no node behind, so a million levels reduce to the single identifier. What is
  // exercised is the parser's stack, which holds each open parenthesis until its partner arrives.
  EXPECT_EQ(shape(r.value()), "x");
}

TEST(ParDeep, MillionNestedApplications) {
  constexpr std::size_t depth = 1'000'000;
  std::vector<std::uint8_t> cs;
  // The columns spell x ( x ( ... x ) ), so each application has an identifier on the left and the
  // next level on the right. The tree leans right, the opposite of the sum above.
  for (std::size_t i = 0; i < depth; ++i) {
    cs.push_back(cId);
    cs.push_back(cLP);
  }
  cs.push_back(cId);
  cs.insert(cs.end(), depth, cRP);
  auto r = runColumns(parTables::startExp, std::move(cs));
  ASSERT_TRUE(r.ok());
  const detail::ExpNode* n = r.value().node();
  std::size_t found = 0;
  while (n->kind == ExpKind::EApp) {
    ASSERT_EQ(n->pair.left->kind, ExpKind::EId);
    n = n->pair.right;
    ++found;
  }
  EXPECT_EQ(found, depth);
  EXPECT_EQ(n->kind, ExpKind::EId);
}

TEST(ParDeep, MillionNestedAbstractions) {
  constexpr std::size_t depth = 1'000'000;
  std::vector<std::uint8_t> cs = {cMain, cEq};
  // No abstraction can be reduced before its body is complete, so the backslash, the identifier
  // and the arrow of each level stay on the stack until the end of the input. Then the levels are
  // closed one after another, from the innermost outwards.
  for (std::size_t i = 0; i < depth; ++i) {
    cs.push_back(cLam);
    cs.push_back(cId);
    cs.push_back(cArrow);
  }
  cs.push_back(cId);
  auto r = runColumns(parTables::startProgram, std::move(cs));
  ASSERT_TRUE(r.ok());
  const detail::ExpNode* n = r.value().node();
  std::size_t found = 0;
  while (n->kind == ExpKind::EAbs) {
    n = n->named.body;
    ++found;
  }
  EXPECT_EQ(found, depth);
  EXPECT_EQ(n->kind, ExpKind::EId);
}

TEST(ParDeep, DeepInputThatFailsFreesWhatItBuilt) {
  // A million levels of open abstractions, sums, applications and parentheses, then a token
  // that fails: everything on the stacks is released (the sanitizer build checks for leaks).
  std::vector<std::uint8_t> cs = {cMain, cEq};
  for (std::size_t i = 0; i < 1'000'000; ++i) {
    // Even levels add five columns and odd levels eight, so a million levels make 6,500,000. With
    // "main =" in front, the failing cEq has index 6,500,002, the number in the expected message.
    if (i % 2) cs.insert(cs.end(), {cLam, cId, cArrow});
    cs.insert(cs.end(), {cId, cInt, cPlus, cId, cLP});
  }
  cs.push_back(cEq);
  CountingTokens tokens(std::move(cs));
  auto r = parEngine::parseExpAt(parTables::startProgram, tokens);
  EXPECT_EQ(outcome(r), "error: at 6500002");
}

// ---- Through the lexer -----------------------------------------------------------------------

using ListEntry = std::function<std::string(TokenList&)>;
// Taking the list by reference lets the test ask afterwards how far it was scanned, and the
// parameter type selects the TokenList overload of the entry point.
const ListEntry lexedProgram = [](TokenList& ts) { return outcome(pProgram(ts)); };
const ListEntry lexedExp = [](TokenList& ts) { return outcome(pExp(ts)); };
const ListEntry lexedExp1 = [](TokenList& ts) { return outcome(pExp1(ts)); };
const ListEntry lexedExp2 = [](TokenList& ts) { return outcome(pExp2(ts)); };
const ListEntry lexedExp3 = [](TokenList& ts) { return outcome(pExp3(ts)); };

struct LexedCase {
  const ListEntry* entry;
  std::string text;
  std::string expected;
  std::size_t scanned;  // elements of the list scanned when the parse is over
};

TEST(ParLexed, TreesMessagesAndHowFarTheListIsScanned) {
  // The scanned counts include the token that fails but not the end of the text, so an empty text
  // gives 0 and "main = )" gives 3. Columns count characters and not bytes: the two-byte letter in
  // one case takes one column. A tab moves on to the next stop, which puts the parenthesis after
  // "\n\t" at column 9. An unclosed comment is reported at the end of the text, column 17 for 16
  // characters.
  const std::vector<LexedCase> cases = {
      {&lexedProgram, "main = 1 + x", "main = (1 + x)", 5},
      {&lexedProgram, "main=f x y--comment", "main = ((f x) y)", 5},
      {&lexedProgram, "main = a-b+c", "main = ((a - b) + c)", 7},
      {&lexedProgram, "main = \\x -> \\y->x{- c -}y", "main = (\\x -> (\\y -> (x y)))", 10},
      {&lexedProgram, "main = (\\x -> x) 007", "main = ((\\x -> x) 7)", 9},
      {&lexedProgram, "main = f' x_1 \xc3\xa9t\xc3\xa9", "main = ((f' x_1) \xc3\xa9t\xc3\xa9)", 5},
      {&lexedProgram, "", "error: syntax error at end of file", 0},
      {&lexedProgram, "  -- nothing but a comment\n", "error: syntax error at end of file", 0},
      {&lexedProgram, "main = 1 +", "error: syntax error at end of file", 4},
      {&lexedProgram, "main = )", "error: syntax error at line 1, column 8 before `)'", 3},
      {&lexedProgram, "main = x + \\y -> y", "error: syntax error at line 1, column 12 before `\\'",
       5},
      {&lexedProgram, "main = f \\x -> x", "error: syntax error at line 1, column 10 before `\\'",
       4},
      {&lexedProgram, "main =\n\t)", "error: syntax error at line 2, column 9 before `)'", 3},
      {&lexedProgram, "main = \xc3\xa9 )", "error: syntax error at line 1, column 10 before `)'",
       4},
      {&lexedProgram, "main = x y z ) a b c", "error: syntax error at line 1, column 14 before `)'",
       6},
      {&lexedProgram, "main = x main", "error: syntax error at line 1, column 10 before `main'", 4},
      {&lexedProgram, "mainly = x", "error: syntax error at line 1, column 1 before `mainly'", 1},
      {&lexedExp3, "f 007", "error: syntax error at line 1, column 3 before `007'", 2},
      {&lexedExp3, "f \xc3\xa9", "error: syntax error at line 1, column 3 before `\xc3\xa9'", 2},
      {&lexedExp2, "a + b", "error: syntax error at line 1, column 3 before `+'", 2},
      {&lexedExp1, "\\x -> x", "error: syntax error at line 1, column 1 before `\\'", 1},
      {&lexedExp, "\\x -> x + y", "(\\x -> (x + y))", 6},
      // Lexical errors: the Err is read in the state reached by the last shift.
      {&lexedProgram, "main = 1 #", "error: syntax error at line 1, column 10 due to lexer error",
       4},
      {&lexedProgram, "#", "error: syntax error at line 1, column 1 due to lexer error", 1},
      {&lexedProgram, "main = 1 {- open",
       "error: syntax error at line 1, column 17 due to lexer error", 4},
      {&lexedProgram, "main = \xc3\x97",
       "error: syntax error at line 1, column 9 due to lexer error", 3},
      // A syntax error before a lexical one is reported as such; the Err is never scanned.
      {&lexedProgram, "main = ) #", "error: syntax error at line 1, column 8 before `)'", 3},
  };
  for (const LexedCase& c : cases) {
    TokenList ts = myLexer(c.text);
    EXPECT_EQ((*c.entry)(ts), c.expected) << c.text;
    // Checked before the second parse, so the count shows the reach of the first one alone.
    EXPECT_EQ(ts.scanned(), c.scanned) << c.text;
    // The driver's listing walks the same list afterwards, and a second parse agrees.
    EXPECT_EQ((*c.entry)(ts), c.expected) << c.text;
  }
}

// Hands out its text a few bytes at a time and counts what it has handed out.
class CountingSource : public TextSource {
 public:
  // The counter belongs to the caller, because the source itself is handed over to the list and
  // can't be reached from the test any more. It must start at 0 and outlive the source.
  CountingSource(std::string text, std::size_t* delivered)
      : text_(std::move(text)), delivered_(delivered) {}
  std::size_t read(char* buffer, std::size_t capacity) override {
    // The counter doubles as the offset into the text. Once everything is delivered the minimum is
    // 0, and returning 0 signals the end.
    std::size_t n = std::min({capacity, std::size_t{4}, text_.size() - *delivered_});
    text_.copy(buffer, n, *delivered_);
    *delivered_ += n;
    return n;
  }

 private:
  std::string text_;
  std::size_t* delivered_;
};

TEST(ParLexed, TextAfterTheFailingTokenIsNeverRead) {
  std::string tail;
  for (int i = 0; i < 100'000; ++i)
    tail += " y";
  std::size_t delivered = 0;
  TokenList ts = myLexer(std::make_unique<CountingSource>("main = x ) #" + tail, &delivered));
  EXPECT_EQ(outcome(pProgram(ts)), "error: syntax error at line 1, column 10 before `)'");
  // The failing parenthesis is byte 10, so the third read of four bytes delivers it. The limit of
  // 16 leaves room for one more read, far short of the 200,000 bytes of the tail.
  EXPECT_LE(delivered, 16u);
}

// A source that fails after its text: the failure passes out of the parse, and everything the
// parse built is freed on the way (the sanitizer build checks for leaks).
class FailingSource : public TextSource {
 public:
  explicit FailingSource(std::string text) : text_(std::move(text)) {}
  std::size_t read(char* buffer, std::size_t capacity) override {
    // Throws where an ordinary source would return 0, so the failure comes only after the whole
    // text has been handed out.
    if (at_ == text_.size()) throw std::runtime_error("unreadable input");
    std::size_t n = std::min(capacity, text_.size() - at_);
    text_.copy(buffer, n, at_);
    at_ += n;
    return n;
  }

 private:
  std::string text_;
  std::size_t at_ = 0;
};

TEST(ParLexed, SourceFailurePassesOut) {
  // The text is correct as far as it goes and stops with thousands of parentheses open. The parser
  // therefore can't finish or report a syntax error first and has to ask for more input.
  std::string text = "main = \\x -> f (g 1) (\\y -> ";
  for (int i = 0; i < 10'000; ++i)
    text += "x + (a b ";
  // This stands outside EXPECT_THROW: a failure raised while the list is being created would fail
  // the test, not satisfy it.
  TokenList ts = myLexer(std::make_unique<FailingSource>(text));
  EXPECT_THROW(pProgram(ts), std::runtime_error);
}

TEST(ParLexed, DeepTextsParse) {
  {
    // The first of three texts, each in its own block so that its tree is released before the next
    // is built. The loop adds ten million operators, and following the left operands from the root
    // down to the leading x has to pass each of them.
    std::string text = "main = x";
    for (int i = 0; i < 10'000'000; ++i)
      text += i % 2 ? " - 1" : "+y";
    TokenList ts = myLexer(std::move(text));
    auto r = pProgram(ts);
    ASSERT_TRUE(r.ok());
    std::size_t depth = 0;
    for (const detail::ExpNode* n = r.value().exp().node(); n->kind != ExpKind::EId;
         n = n->pair.left)
      ++depth;
    EXPECT_EQ(depth, 10'000'000u);
  }
  {
    std::string text = "main = " + std::string(1'000'000, '(') + "x" + std::string(1'000'000, ')');
    TokenList ts = myLexer(std::move(text));
    EXPECT_EQ(outcome(pProgram(ts)), "main = x");
  }
  {
    // Each "f (" opens an argument, so the applications nest to the right and the walk below
    // follows the right operands.
    std::string text = "main = ";
    for (int i = 0; i < 1'000'000; ++i)
      text += "f (";
    text += "x" + std::string(1'000'000, ')');
    TokenList ts = myLexer(std::move(text));
    auto r = pProgram(ts);
    ASSERT_TRUE(r.ok());
    std::size_t depth = 0;
    for (const detail::ExpNode* n = r.value().exp().node(); n->kind == ExpKind::EApp;
         n = n->pair.right)
      ++depth;
    EXPECT_EQ(depth, 1'000'000u);
  }
  {
    std::string text = "main = ";
    for (int i = 0; i < 1'000'000; ++i)
      text += "\\x->";
    text += "x";
    TokenList ts = myLexer(std::move(text));
    auto r = pProgram(ts);
    ASSERT_TRUE(r.ok());
    std::size_t depth = 0;
    for (const detail::ExpNode* n = r.value().exp().node(); n->kind == ExpKind::EAbs;
         n = n->named.body)
      ++depth;
    EXPECT_EQ(depth, 1'000'000u);
  }
}

// Literals and identifiers of every short length, read from the list's records (a source), in
// the middle of an owned text, and as the last token of one, where nothing can be read past
// the text's end.
TEST(ParLexed, LiteralsAndIdentifiersOfEveryShortLength) {
  // Twenty digits, so that the lengths tried reach past what a signed 64-bit integer can hold.
  const std::string digits = "90817263544536271809";
  for (std::size_t n = 1; n <= digits.size(); ++n) {
    // No zeros, one, all but the last digit, and nothing but zeros. The literal is n characters
    // long in each case; for n = 1 some choices coincide, which does no harm.
    for (std::size_t zeros : {std::size_t{0}, std::size_t{1}, n - 1, n}) {
      std::string literal = std::string(zeros, '0') + digits.substr(0, n - zeros);
      // The base is given explicitly because GMP's default would take a leading 0 as the mark of
      // an octal number.
      std::string value = mpz_class(literal, 10).get_str();
      std::string ident = std::string("qwertyuiopasdfgh").substr(0, n > 16 ? 16 : n);
      std::string other = ident;
      // Capital Z doesn't occur in the string above, so the two names have equal length and differ
      // in exactly their last byte. A comparison that stopped one byte short would merge them.
      other.back() = 'Z';
      std::string body = "f " + literal + " " + ident + " " + other + " " + ident;
      std::string expected =
          "main = ((((f " + value + ") " + ident + ") " + other + ") " + ident + ")";
      // Road 0 reads from a source, road 1 from an owned text, both with a subtraction added at
      // the end; road 2 is an owned text that ends in the identifier itself.
      for (int road = 0; road < 3; ++road) {
        std::string text = "main = " + body + (road == 2 ? "" : " - " + literal);
        // substr(7) drops "main = " from the expected string so that the rest can be wrapped as
        // the left side of the subtraction.
        std::string want =
            road == 2 ? expected : "main = (" + expected.substr(7) + " - " + value + ")";
        // Reset for each text, since the source uses it as its reading offset.
        std::size_t delivered = 0;
        TokenList ts =
            road == 0 ? myLexer(std::make_unique<CountingSource>(text, &delivered)) : myLexer(text);
        auto r = pProgram(ts);
        ASSERT_EQ(outcome(r), want) << text;
        const detail::ExpNode* app = r.value().exp().node();
        // On roads 0 and 1 the root is the subtraction, so its left operand is the chain of
        // applications to be examined.
        if (road != 2) app = app->pair.left;
        // In ((((f literal) ident) other) ident) the last argument is the root's right child and
        // the first use of the same name is two levels further down on the left. They must share
        // one text, while the name in between, checked next, must have its own.
        EXPECT_EQ(app->pair.right->named.ident, app->pair.left->pair.left->pair.right->named.ident)
            << text;
        EXPECT_NE(app->pair.right->named.ident, app->pair.left->pair.right->named.ident) << text;
      }
    }
  }
}

TEST(ParLexed, MillionDigitLiteral) {
  TokenList ts = myLexer("main = 7" + std::string(999'999, '0'));
  auto r = pProgram(ts);
  ASSERT_TRUE(r.ok());
  mpz_class expected;
  mpz_ui_pow_ui(expected.get_mpz_t(), 10, 999'999);
  // Seven followed by 999,999 zeros is 7 times 10^999,999, again worked out without reading
  // decimal text.
  expected *= 7;
  EXPECT_EQ(r.value().exp().integer(), expected);
}

}  // namespace
