// Token types: equality and ordering (symbols by number alone), text forms, and the unquoting of
// string literals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "Grammar/Abs.hpp"
#include "Grammar/Lex.hpp"

namespace {

using namespace Grammar;

TokSymbol sym(std::string text, std::int64_t id) {
  return TokSymbol{std::move(text), id};
}

// The cases below expect a value with fields to gain parentheses at precedence 11 but not at 10,
// while N, which has no fields, stays bare even at 1000.
template <class T>
std::string textAt(int p, const T& x) {
  StringBuilder out;
  textFormAt(out, p, x);
  return out.take();
}

// ---- Text forms ------------------------------------------------------------------------------

struct TextFormCase {
  // Computed while the table is being built, so rows of one table can mix value types and call
  // different functions; the loop merely compares strings.
  std::string actual;
  std::string expected;
};

// A negative number is parenthesised as a field of Pn, as in Pn (-1) 2 3, but stands bare after
// tsID =, where the braces already delimit it. In quoted text, the two bytes C3 A9 are read as one
// code point, U+00E9, and written as the decimal escape \233.
TEST(LexTextForm, ValuesAtPrecedenceZeroAndEleven) {
  const std::string paren = "TokSymbol {tsText = \"(\", tsID = 1}";
  // The row with the smallest 64-bit value matters because its magnitude, 9223372036854775808,
  // does not fit in std::int64_t, so a writer that negated the number first would overflow.
  const TextFormCase cases[] = {
      {textForm(Pn(0, 1, 1)), "Pn 0 1 1"},
      {textAt(10, Pn(0, 1, 1)), "Pn 0 1 1"},
      {textAt(11, Pn(0, 1, 1)), "(Pn 0 1 1)"},
      {textForm(Pn(-1, 2, 3)), "Pn (-1) 2 3"},
      {textAt(11, Pn(-1, 2, 3)), "(Pn (-1) 2 3)"},
      {textForm(Pn(std::numeric_limits<std::int64_t>::min(), -2, std::int64_t{1} << 62)),
       "Pn (-9223372036854775808) (-2) 4611686018427387904"},
      {textForm(sym("(", 1)), paren},
      {textAt(10, sym("(", 1)), paren},
      {textAt(11, sym("(", 1)), "(" + paren + ")"},
      {textForm(sym("x", -3)), "TokSymbol {tsText = \"x\", tsID = -3}"},
      {textAt(11, sym("x", -3)), "(TokSymbol {tsText = \"x\", tsID = -3})"},
      {textForm(sym("\\", 7)), "TokSymbol {tsText = \"\\\\\", tsID = 7}"},
      {textForm(sym("", 0)), "TokSymbol {tsText = \"\", tsID = 0}"},
      {textForm(TK(sym("(", 1))), "TK (" + paren + ")"},
      {textAt(11, TK(sym("(", 1))), "(TK (" + paren + "))"},
      {textForm(sharedTK(5)), "TK (TokSymbol {tsText = \"->\", tsID = 5})"},
      {textForm(TI("10")), "TI \"10\""},
      {textAt(11, TI("10")), "(TI \"10\")"},
      {textForm(TL("a\"b")), "TL \"a\\\"b\""},
      {textForm(TV("\xC3\xA9")), "TV \"\\233\""},
      {textForm(TD("")), "TD \"\""},
      {textForm(TC("x y")), "TC \"x y\""},
      {textForm(PT(Pn(0, 1, 1), TK(sym("(", 1)))), "PT (Pn 0 1 1) (TK (" + paren + "))"},
      {textAt(11, PT(Pn(0, 1, 1), TV("x"))), "(PT (Pn 0 1 1) (TV \"x\"))"},
      {textForm(PT(Pn(-4, 1, 1), TI("7"))), "PT (Pn (-4) 1 1) (TI \"7\")"},
      {textForm(Err(Pn(12, 2, 5))), "Err (Pn 12 2 5)"},
      {textAt(11, Err(Pn(-5, 1, 1))), "(Err (Pn (-5) 1 1))"},
      {textForm(N()), "N"},
      {textAt(11, N()), "N"},
      {textAt(1000, N()), "N"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.actual, c.expected);
}

// List elements are written without outer parentheses, yet a negative field inside one keeps its
// own: [Pn (-1) 1 1].
TEST(LexTextForm, ListsHaveCommasAndNoBlanks) {
  const TextFormCase cases[] = {
      {textFormList(std::vector<Posn>{Pn(0, 1, 1), Pn(4, 1, 5)}), "[Pn 0 1 1,Pn 4 1 5]"},
      {textFormList(std::vector<Posn>{Pn(-1, 1, 1)}), "[Pn (-1) 1 1]"},
      {textFormList(std::vector<TokSymbol>{sym("+", 3), sym("-", -4)}),
       "[TokSymbol {tsText = \"+\", tsID = 3},TokSymbol {tsText = \"-\", tsID = -4}]"},
      {textFormList(std::vector<Tok>{TI("1"), TV("x")}), "[TI \"1\",TV \"x\"]"},
      {textFormList(std::vector<Token>{PT(Pn(0, 1, 1), TV("x")), Err(Pn(1, 1, 2))}),
       "[PT (Pn 0 1 1) (TV \"x\"),Err (Pn 1 1 2)]"},
      {textFormList(std::vector<BTree>{N(), N()}), "[N,N]"},
      {textFormList(std::vector<Posn>{}), "[]"},
      {textFormList(std::vector<TokSymbol>{}), "[]"},
      {textFormList(std::vector<Tok>{}), "[]"},
      {textFormList(std::vector<Token>{}), "[]"},
      {textFormList(std::vector<BTree>{}), "[]"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.actual, c.expected);
}

// textFormAt adds to the builder without clearing it or inserting a separator, so N follows the
// closing parenthesis directly.
TEST(LexTextForm, AppendsToWhatIsAlreadyThere) {
  StringBuilder out;
  out.append("x=");
  textFormAt(out, 11, Err(Pn(1, 1, 2)));
  textFormAt(out, 0, N());
  EXPECT_EQ(out.take(), "x=(Err (Pn 1 1 2))N");
}

// ---- Equality and ordering -------------------------------------------------------------------

// Checks every comparison of a strictly ordered pair, both ways round.
template <class T>
void expectLess(const T& lo, const T& hi) {
  // The expectations below sit on the same lines for every pair, so the trace is what tells which
  // pair failed.
  SCOPED_TRACE(textForm(lo) + " < " + textForm(hi));
  EXPECT_EQ(compare(lo, hi), std::strong_ordering::less);
  EXPECT_EQ(compare(hi, lo), std::strong_ordering::greater);
  EXPECT_TRUE(lo < hi);
  EXPECT_TRUE(lo <= hi);
  EXPECT_FALSE(lo > hi);
  EXPECT_FALSE(lo >= hi);
  EXPECT_TRUE(hi > lo);
  EXPECT_TRUE(hi >= lo);
  EXPECT_FALSE(lo == hi);
  EXPECT_TRUE(lo != hi);
  // Comparing addresses shows that max and min hand back a reference to one of their arguments,
  // not a copy. The callers' temporaries live until the call to expectLess ends, so these
  // references stay valid here.
  EXPECT_EQ(&Grammar::max(lo, hi), &hi);
  EXPECT_EQ(&Grammar::max(hi, lo), &hi);
  EXPECT_EQ(&Grammar::min(lo, hi), &lo);
  EXPECT_EQ(&Grammar::min(hi, lo), &lo);
}

// Checks a pair that compares equal; the ties go to the second argument for max, the first for
// min, which shows in the text forms when the values differ in what the ordering ignores.
template <class T>
void expectTie(const T& a, const T& b) {
  SCOPED_TRACE(textForm(a) + " ~ " + textForm(b));
  EXPECT_EQ(compare(a, b), std::strong_ordering::equal);
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a != b);
  EXPECT_TRUE(a <= b && a >= b && !(a < b) && !(a > b));
  // For sym("(", 1) and sym("again", 1), max(a, b) must show "again" and min(a, b) must show "(".
  // With identical texts these four lines cannot tell the two arguments apart.
  EXPECT_EQ(textForm(Grammar::max(a, b)), textForm(b));
  EXPECT_EQ(textForm(Grammar::max(b, a)), textForm(a));
  EXPECT_EQ(textForm(Grammar::min(a, b)), textForm(a));
  EXPECT_EQ(textForm(Grammar::min(b, a)), textForm(b));
}

// The later fields often point the other way, to prove that the earlier one decides: Pn(3, 9, 9)
// comes before Pn(4, 1, 1) because 3 < 4, despite its larger line and column.
TEST(LexOrdering, PositionsByOffsetThenLineThenColumn) {
  expectLess(Pn(3, 9, 9), Pn(4, 1, 1));
  expectLess(Pn(4, 1, 9), Pn(4, 2, 1));
  expectLess(Pn(4, 2, 0), Pn(4, 2, 1));
  expectLess(Pn(-1, 5, 5), Pn(0, 1, 1));
  // A comparison done by subtracting the offsets would overflow on this pair and could report the
  // wrong order.
  expectLess(Pn(std::numeric_limits<std::int64_t>::min(), 1, 1),
             Pn(std::numeric_limits<std::int64_t>::max(), 1, 1));
  expectTie(Pn(7, 2, 3), Pn(7, 2, 3));
}

TEST(LexOrdering, SymbolsByNumberAlone) {
  expectLess(sym("z", 1), sym("a", 2));
  expectLess(sym("x", -3), sym("x", 0));
  expectTie(sym("(", 1), sym("again", 1));
  // Guards the tie above: the two symbols really do differ in text, so their equality comes from
  // the number 1 alone.
  EXPECT_NE(textForm(sym("(", 1)), textForm(sym("again", 1)));
}

TEST(LexOrdering, TokKindsByAlternativeThenField) {
  // Texts compare by code point from the left, and a proper prefix comes first: "10" precedes "9"
  // because '1' < '9', and "a" precedes "ab". The row with a zero byte passes the length 3
  // explicitly, since otherwise the string would end at that byte and become just "a".
  const std::vector<std::pair<Tok, Tok>> less = {
      {TK(sym("zzz", 8)), TL("")},  // the alternative decides first
      {TL("x"), TV("x")},
      {TI("z"), TV("a")},
      {TV("a"), TD("a")},
      {TD("z"), TC("a")},
      {TK(sym("z", 1)), TK(sym("a", 2))},
      {TI("10"), TI("9")},  // digits compare as text, not as numbers
      {TI("007"), TI("7")},
      {TV("a"), TV("ab")},
      {TV(""), TV("a")},
      {TV("z"), TV("\xC3\xA9")},                     // U+007A < U+00E9
      {TV("\xEF\xBF\xBF"), TV("\xF0\x90\x80\x80")},  // U+FFFF < U+10000
      {TV(std::string("a\0b", 3)), TV("aa")},
      // A stray byte stands for the code point of its value: U+00FF < U+0100 although the
      // byte 0xFF is greater than the first byte 0xC4 of U+0100.
      {TV("a\xFF"), TV("a\xC4\x80")},
  };
  for (const auto& [lo, hi] : less)
    expectLess(lo, hi);
  // TK leaves the comparison to its symbol, so differing texts under one number tie here as well.
  expectTie(TK(sym("(", 1)), TK(sym("paren", 1)));
  expectTie(TK(sym("+", 3)), sharedTK(3));
  expectTie(TV("same"), TV("same"));
  // The same text under different alternatives is never equal in these pairs; the alternative
  // counts too.
  EXPECT_NE(TK(sym("x", 1)), TL("x"));
  EXPECT_NE(TI("1"), TV("1"));
}

TEST(LexOrdering, TokensByAlternativeThenPositionThenKind) {
  // In the second row the position decides before the kind: offset 0 precedes offset 1 although TC
  // sorts after TK.
  const std::vector<std::pair<Token, Token>> less = {
      {PT(Pn(100, 9, 9), TC("z")), Err(Pn(0, 1, 1))},  // every PT before every Err
      {PT(Pn(0, 1, 1), TC("z")), PT(Pn(1, 1, 2), TK(sym("(", 1)))},
      {PT(Pn(0, 1, 1), TK(sym("z", 8))), PT(Pn(0, 1, 1), TL("a"))},
      {PT(Pn(0, 1, 1), TI("10")), PT(Pn(0, 1, 1), TI("9"))},
      {Err(Pn(0, 1, 1)), Err(Pn(0, 1, 2))},
  };
  for (const auto& [lo, hi] : less)
    expectLess(lo, hi);
  expectTie(PT(Pn(2, 1, 3), TK(sym("(", 1))), PT(Pn(2, 1, 3), TK(sym("again", 1))));
  expectTie(Err(Pn(2, 1, 3)), Err(Pn(2, 1, 3)));
}

TEST(LexOrdering, WorksInSetsAndSorts) {
  std::set<TokSymbol> symbols;
  // A set drops an element equivalent to one it already holds, so "again" and "more" are discarded
  // in favour of "(" and ")", which were inserted first. Five symbols leave three.
  for (const auto& s : {sym("(", 1), sym(")", 2), sym("again", 1), sym("+", 3), sym("more", 2)})
    symbols.insert(s);
  EXPECT_EQ(textFormList(std::vector<TokSymbol>(symbols.begin(), symbols.end())),
            "[TokSymbol {tsText = \"(\", tsID = 1},TokSymbol {tsText = \")\", tsID = 2},"
            "TokSymbol {tsText = \"+\", tsID = 3}]");

  // No two of these tokens compare equal, so std::sort, which does not keep the order of ties,
  // still has exactly one possible result.
  std::vector<Token> tokens = {
      Err(Pn(0, 1, 1)),          PT(Pn(5, 1, 6), TI("9")), PT(Pn(5, 1, 6), TI("10")),
      PT(Pn(5, 1, 6), TV("a")),  PT(Pn(1, 1, 2), TV("x")), PT(Pn(5, 1, 6), sharedTK(8)),
      PT(Pn(-1, 1, 1), TL("z")),
  };
  std::sort(tokens.begin(), tokens.end());
  // Four tokens share Pn 5 1 6 and fall back on their kind: TK first, then TI "10" before TI "9"
  // as text, then TV.
  EXPECT_EQ(textFormList(tokens),
            "[PT (Pn (-1) 1 1) (TL \"z\"),PT (Pn 1 1 2) (TV \"x\"),"
            "PT (Pn 5 1 6) (TK (TokSymbol {tsText = \"main\", tsID = 8})),"
            "PT (Pn 5 1 6) (TI \"10\"),PT (Pn 5 1 6) (TI \"9\"),PT (Pn 5 1 6) (TV \"a\"),"
            "Err (Pn 0 1 1)]");
}

// ---- Unquoting -------------------------------------------------------------------------------

TEST(Unquote, ResolvesTheFixedEscapesAndOnlyAFinalQuote) {
  // The inputs hold the escapes as two characters, a backslash and a letter, as they stand in
  // source text. Escapes outside the fixed set, such as \q, \x41 or \0, keep their backslash, and
  // so does a lone backslash at the end.
  const std::pair<std::string, std::string> cases[] = {
      {"\"xyz\"", "xyz"},
      {"\"\"", ""},
      {"\"", ""},
      {"x\"", ""},  // the first character goes whatever it is, and the final quote too
      {"\"xyz", "xyz"},
      {"\"a\\\"b\"", "a\"b"},
      {"\"ab\\\"", "ab\""},  // an escaped quote at the end is kept
      {"\"a\"b\"", "a\"b"},
      {"\"\\\\\"", "\\"},
      {"\"\\'\"", "'"},
      {"\"a\\nb\"", "a\nb"},
      {"\"a\\tb\"", "a\tb"},
      {"\"a\\rb\"", "a\rb"},
      {"\"a\\fb\"", "a\fb"},
      {"\"a\\qb\"", "a\\qb"},
      {"\"\\x41\"", "\\x41"},
      {"\"\\a\\b\\v\\0\\o7\"", "\\a\\b\\v\\0\\o7"},
      {"\"ab\\", "ab\\"},
      {"\"\"\"", "\""},
      {"\"\\\\\\n\"", "\\\n"},  // an escaped backslash does not escape what follows
      {"\xC3\xA9x\"", "x"},     // the first character is dropped whole, not its first byte
      {"\"\xC3\xA9\\\"\xE2\x82\xAC\"", "\xC3\xA9\"\xE2\x82\xAC"},
      {"", ""},
  };
  for (const auto& [input, output] : cases) {
    EXPECT_EQ(unescapeInitTail(input), output) << quotedText(input);
  }
}

// ---- Reserved-word trees ---------------------------------------------------------------------

TEST(LexTextForm, TreesWriteNodesInParenthesesAndEmptyTreesBare) {
  const std::string paren = "TK (TokSymbol {tsText = \"(\", tsID = 1})";
  // The arguments are key, token, left subtree and right subtree; N() is the empty tree.
  BTree leaf = B("(", TK(sym("(", 1)), N(), N());
  const TextFormCase cases[] = {
      {textForm(leaf), "B \"(\" (" + paren + ") N N"},
      {textAt(10, leaf), "B \"(\" (" + paren + ") N N"},
      {textAt(11, leaf), "(B \"(\" (" + paren + ") N N)"},
      {textForm(B("k\\", TV("v"), N(), leaf)),
       "B \"k\\\\\" (TV \"v\") N (B \"(\" (" + paren + ") N N)"},
      {textFormList(std::vector<BTree>{leaf, N()}), "[B \"(\" (" + paren + ") N N,N]"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.actual, c.expected);
}

TEST(LexTextForm, ReservedWordTree) {
  // The key appears twice in the output, as the node's own key and as the symbol's text. Both go
  // through quotedText, so the backslash key comes out doubled in both places.
  auto node = [](std::string key, int id, std::string left, std::string right) {
    std::string quoted = quotedText(key);
    return "B " + quoted + " (TK (TokSymbol {tsText = " + quoted +
           ", tsID = " + std::to_string(id) + "})) " + left + " " + right;
  };
  auto in = [](std::string s) { return "(" + s + ")"; };
  // Read left subtree, node, right subtree, the keys run (, ), +, -, ->, =, \, main with the
  // numbers 1 to 8: a search tree in the byte order of its keys.
  std::string expected =
      node("->", 5,
           in(node("+", 3, in(node(")", 2, in(node("(", 1, "N", "N")), "N")),
                   in(node("-", 4, "N", "N")))),
           in(node("\\", 7, in(node("=", 6, "N", "N")), in(node("main", 8, "N", "N")))));
  EXPECT_EQ(textForm(resWords()), expected);
}

// A chain a million nodes deep. The fixture keeps every level alive and lets them go from the
// root down, so that releasing the chain never frees more than one node at a time.
class DeepTree : public ::testing::Test {
 protected:
  static constexpr int depth = 1'000'000;
  // Puts the innermost node at index 0 and the root last, where each entry is the child of the
  // next. The returned reference stays valid until TearDown, as nothing is added afterwards.
  template <class Grow>
  const BTree& build(Grow grow) {
    levels.reserve(depth);
    levels.push_back(grow(N()));
    for (int i = 1; i < depth; ++i)
      levels.push_back(grow(levels.back()));
    return levels.back();
  }
  // The order in which a vector destroys its elements is not specified, so the root is popped
  // explicitly first; its child is still held by the entry before it.
  void TearDown() override {
    while (!levels.empty())
      levels.pop_back();
  }
  std::vector<BTree> levels;
};

const std::string deepNode = "B \"k\" (TI \"1\") ";

// Each outer node opens a parenthesis before its left child and writes its empty right child after
// closing it. Three levels would give node (node (node N N) N) N, hence two loops of depth - 1
// rounds.
TEST_F(DeepTree, LeftChainTextFormWithoutRecursion) {
  const BTree& tree = build([](BTree t) { return B("k", TI("1"), std::move(t), N()); });
  std::string expected;
  for (int i = 1; i < depth; ++i)
    expected += deepNode + "(";
  expected += deepNode + "N N";
  for (int i = 1; i < depth; ++i)
    expected += ") N";
  // EXPECT_TRUE keeps a failure from printing both strings, which are nearly 19 million characters
  // long.
  EXPECT_TRUE(textForm(tree) == expected);
}

// The right child comes last in a node, so nothing follows it and all the closing parentheses
// gather at the end: depth - 1 of them, since the root has none.
TEST_F(DeepTree, RightChainTextFormWithoutRecursion) {
  const BTree& tree = build([](BTree t) { return B("k", TI("1"), N(), std::move(t)); });
  std::string expected;
  for (int i = 1; i < depth; ++i)
    expected += deepNode + "N (";
  expected += deepNode + "N N";
  expected += std::string(depth - 1, ')');
  EXPECT_TRUE(textForm(tree) == expected);
}

// A plain local tree a million nodes deep, and one that shares its subtrees, are freed
// without recursion.
TEST(DeepTreeRelease, ChainsOfAMillionNodesAreFreed) {
  {
    // The inner block ends the tree's life within the test. A release that called itself for each
    // child would need a stack frame per node here.
    BTree left;
    for (int i = 0; i < 1'000'000; ++i)
      left = B("k", TI("1"), std::move(left), N());
  }
  {
    BTree right;
    for (int i = 0; i < 1'000'000; ++i)
      right = B("k", TI("1"), N(), right);
    BTree shared = right;
    // The chain now hangs under both sides of one root and is also held by shared, so clearing
    // right must not free it.
    BTree both = B("r", TI("2"), right, shared);
    right = N();
    EXPECT_FALSE(both.node().left.empty());
  }
}

}  // namespace
