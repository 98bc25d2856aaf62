// Trees: the text form, the quoted string form, structural equality and the total ordering,
// and the stack that the walks over them keep.
#include <gtest/gtest.h>

#include "support/Repeated.hpp"
#include "support/Wrapped.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "Grammar/Abs.hpp"
#include "Grammar/TreeWalk.hpp"

namespace {

using namespace Grammar;

// Builds expression and program trees with the grammar's constructor functions and checks their
// text form, the quoting of strings, structural equality and the total order given by compare.
// Small trees are held against expected texts written by hand; trees with a million levels or more
// are checked by stepping through the runs of their text, or by comparing trees that agree in all
// but one leaf. The last test ties the parts together: on random trees, equality, a compare result
// of zero and identical text must coincide. No test depends on another, and the random ones use
// fixed seeds, so their inputs repeat from run to run.
Exp x() {
  return EId("x");
}
// Covers the 64-bit range only; the tests build larger values by passing an mpz_class to EInt.
Exp n(std::int64_t v) {
  return EInt(v);
}

// ---- Text form -------------------------------------------------------------------------------

struct TextFormCase {
  // Printed when a case fails. The source text given here is never parsed; only the tree beside it
  // is tested.
  const char* what;
  Program tree;
  const char* text;
};

TEST(TextForm, WorkedPrograms) {
  const TextFormCase cases[] = {
      {"main = 1 + x", Program(EAdd(n(1), x())), R"(Program (EAdd (EInt 1) (EId (Ident "x"))))"},
      {"main = \\f -> f 10", Program(EAbs("f", EApp(EId("f"), n(10)))),
       R"(Program (EAbs (Ident "f") (EApp (EId (Ident "f")) (EInt 10))))"},
      {"main = 1 - 2 - 3", Program(ESub(ESub(n(1), n(2)), n(3))),
       "Program (ESub (ESub (EInt 1) (EInt 2)) (EInt 3))"},
      {"main = f (g x)", Program(EApp(EId("f"), EApp(EId("g"), x()))),
       R"(Program (EApp (EId (Ident "f")) (EApp (EId (Ident "g")) (EId (Ident "x")))))"},
      {"main = 007", Program(EInt(mpz_class("007", 10))), "Program (EInt 7)"},
      {"default program", Program(), "Program (EInt 0)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(textForm(c.tree), c.text) << c.what;
}

TEST(TextForm, ValuesAloneStandBare) {
  EXPECT_EQ(textForm(x()), R"(EId (Ident "x"))");
  EXPECT_EQ(textForm(Ident("x")), R"(Ident "x")");
  // The parentheses belong to the negative number as an argument of EInt, so they appear even
  // where the expression itself stands bare.
  EXPECT_EQ(textForm(n(-5)), "EInt (-5)");
  EXPECT_EQ(textForm(EAbs("y", n(0))), R"(EAbs (Ident "y") (EInt 0))");
}

// The precedence passed in decides only the outermost parentheses. Arguments keep theirs at any
// level: with 10 the program is Program (EId (Ident "x")), and with 11 the same text gains one
// more pair around it.
TEST(TextForm, ParenthesesFromPrecedenceElevenOn) {
  struct Case {
    int p;
    const char* exp;
    const char* ident;
    const char* program;
  };
  const Case cases[] = {
      {-1, R"(EId (Ident "x"))", R"(Ident "x")", R"(Program (EId (Ident "x")))"},
      {0, R"(EId (Ident "x"))", R"(Ident "x")", R"(Program (EId (Ident "x")))"},
      {10, R"(EId (Ident "x"))", R"(Ident "x")", R"(Program (EId (Ident "x")))"},
      {11, R"((EId (Ident "x")))", R"((Ident "x"))", R"((Program (EId (Ident "x"))))"},
      {1000, R"((EId (Ident "x")))", R"((Ident "x"))", R"((Program (EId (Ident "x"))))"},
  };
  for (const Case& c : cases) {
    // One builder for each type, since the text is added to whatever the builder already holds.
    StringBuilder e, i, p;
    textFormAt(e, c.p, x());
    textFormAt(i, c.p, Ident("x"));
    textFormAt(p, c.p, Program(x()));
    EXPECT_EQ(e.take(), c.exp) << c.p;
    EXPECT_EQ(i.take(), c.ident) << c.p;
    EXPECT_EQ(p.take(), c.program) << c.p;
  }
}

TEST(TextForm, IdentTextsAreQuoted) {
  // The first literal is split because a C++ hex escape takes in every hex digit that follows, so
  // A9 and 1 would become one escape. The expected text needs a separator for a similar reason:
  // the bytes C3 A9 are code point 233, and without \& the digit 1 would turn \233 into \2331.
  const std::pair<std::string, std::string> cases[] = {
      {"\xC3\xA9"
       "1",
       R"(Ident "\233\&1")"},
      {"", R"(Ident "")"},
      {"a\"b", R"(Ident "a\"b")"},
      {"x'_1", R"(Ident "x'_1")"},
      {"a\nb", R"(Ident "a\nb")"},
  };
  for (const auto& [text, form] : cases) {
    EXPECT_EQ(textForm(Ident(text)), form);
    EXPECT_EQ(textForm(EId(text)), "EId (" + form + ")");
  }
}

TEST(TextForm, IntegersOfAnySizeAndSign) {
  // The values sit on both sides of the signed 64-bit limits: 9223372036854775807 is the largest
  // that fits, and the same number plus one no longer does.
  const std::pair<const char*, const char*> cases[] = {
      {"0", "EInt 0"},
      {"12345678901234567890123", "EInt 12345678901234567890123"},
      {"-12345678901234567890123", "EInt (-12345678901234567890123)"},
      {"9223372036854775807", "EInt 9223372036854775807"},
      {"-9223372036854775808", "EInt (-9223372036854775808)"},
      {"9223372036854775808", "EInt 9223372036854775808"},
      {"00000000000000000000000042", "EInt 42"},
  };
  // The explicit base 10 matters for leading zeros. With GMP's default base 0 they would mark an
  // octal number, and the last case would give 34 instead of 42.
  for (const auto& [digits, form] : cases)
    EXPECT_EQ(textForm(EInt(mpz_class(digits, 10))), form) << digits;
  EXPECT_EQ(textForm(EApp(EInt(mpz_class("-99999999999999999999", 10)), n(-1))),
            "EApp (EInt (-99999999999999999999)) (EInt (-1))");
}

TEST(TextForm, Lists) {
  // Elements are separated by a comma without a space and get no outer parentheses; those around a
  // negative number or a nested argument stay.
  EXPECT_EQ(textFormList(std::vector<Ident>{"a", "b"}), R"([Ident "a",Ident "b"])");
  EXPECT_EQ(textFormList(std::vector<Exp>{n(-5)}), "[EInt (-5)]");
  EXPECT_EQ(textFormList(std::vector<Exp>{}), "[]");
  EXPECT_EQ(textFormList(std::vector<Program>{Program(x()), Program(n(1))}),
            R"([Program (EId (Ident "x")),Program (EInt 1)])");
}

TEST(TextForm, AppendsToWhatIsThere) {
  StringBuilder out;
  out.append("T: ");
  textForm(out, Program(n(3)));
  out.put('\n');
  EXPECT_EQ(out.take(), "T: Program (EInt 3)\n");
}

// The integers at every count of digits and around each power of ten, of both signs.
std::vector<std::int64_t> integersOfEveryLength() {
  std::vector<std::int64_t> values = {0, INT64_MAX, INT64_MIN, INT64_MIN + 1};
  for (std::int64_t p = 1; p <= INT64_MAX / 10; p *= 10)
    for (std::int64_t v : {p - 1, p, p + 1, 10 * p - 1, 4 * p + 7})
      values.insert(values.end(), {v, -v});
  return values;
}

// Identifier texts of every length up to past the short ones, and with each byte that the
// quoted form escapes (or a byte of a longer character) at each place of some of them: each
// written alone, as a shared leaf and as an abstraction's parameter, in sums long enough that
// the writer's cache of shared leaves is in use.
TEST(TextForm, IdentifiersOfEveryLengthAndEveryEscape) {
  std::vector<std::string> texts;
  for (std::size_t size = 0; size <= 40; ++size) {
    std::string text;
    for (std::size_t k = 0; k < size; ++k)
      text.push_back(static_cast<char>(k == 0 ? 'a' + size % 26 : "bz09_'QA"[k % 8]));
    texts.push_back(text);
    if (size == 0 || (size > 17 && size != 24 && size != 40)) continue;
    for (std::size_t at = 0; at < size; ++at)
      for (char c : {'"', '\\', '\x1F', '\x7F', '\xC3', '\x01', ' ', '~'}) {
        std::string other = text;
        other[at] = c;
        texts.push_back(other);
      }
  }
  IdentPool pool;
  for (int round = 0; round < 3; ++round) {
    Exp sum = x();
    std::string expected = "(EId (Ident \"x\"))";
    for (const std::string& text : texts) {
      std::string quoted = quotedText(text);
      Exp leaf = round == 1 ? pool.identExpOf(text) : EId(Ident(text));
      if (round == 2) leaf = EAbs(Ident(text), std::move(leaf));
      std::string leafText = "(EId (Ident " + quoted + "))";
      if (round == 2) leafText = "(EAbs (Ident " + quoted + ") " + leafText + ")";
      EXPECT_EQ(textForm(leaf), leafText.substr(1, leafText.size() - 2)) << quoted;
      sum = EAdd(std::move(sum), std::move(leaf));
      expected = "(EAdd " + expected + " " + leafText + ")";
    }
    for (std::size_t repeat = 0; repeat < 3; ++repeat)
      for (const std::string& text : texts)
        if (round == 1) {
          sum = EApp(std::move(sum), pool.identExpOf(text));
          expected = "(EApp " + expected + " (EId (Ident " + quotedText(text) + ")))";
        }
    EXPECT_EQ(textForm(sum), expected.substr(1, expected.size() - 2)) << round;
  }
}

TEST(TextForm, IntegersOfEveryLength) {
  IdentPool pool;
  Exp sum = x();
  std::string expected = "(EId (Ident \"x\"))";
  for (std::int64_t v : integersOfEveryLength()) {
    std::string digits = std::to_string(v);
    std::string field = v < 0 ? "(EInt (" + digits + "))" : "(EInt " + digits + ")";
    EXPECT_EQ(textForm(n(v)), field.substr(1, field.size() - 2));
    Exp leaf = v >= 0 && v < 1000 ? pool.integerExp(v) : n(v);
    sum = ESub(std::move(sum), std::move(leaf));
    expected = "(ESub " + expected + " " + field + ")";
  }
  EXPECT_EQ(textForm(sum), expected.substr(1, expected.size() - 2));
}

using testsupport::skipRepeated;

// Ten million levels of left-nested sums, a million of nested applications and of abstractions.
TEST(TextForm, DeepTreesOnTheDefaultStack) {
  {
    const std::size_t terms = 10'000'000;
    Exp sum = x();
    // Starting at 1 makes terms - 1 sums, each holding the previous one as its left operand.
    for (std::size_t i = 1; i < terms; ++i)
      sum = EAdd(std::move(sum), n(1));
    std::string text = textForm(sum);
    // With three terms the text would be EAdd (EAdd (EId (Ident "x")) (EInt 1)) (EInt 1). The
    // outermost sum has no parentheses, so it is matched apart from the other terms - 2, both at
    // the start and at the end.
    std::size_t pos = skipRepeated(text, 0, "EAdd ", 1);
    pos = skipRepeated(text, pos, "(EAdd ", terms - 2);
    pos = skipRepeated(text, pos, R"((EId (Ident "x")))", 1);
    pos = skipRepeated(text, pos, " (EInt 1))", terms - 2);
    pos = skipRepeated(text, pos, " (EInt 1)", 1);
    // Reaching exactly the end shows that nothing follows the expected runs.
    EXPECT_EQ(pos, text.size());
  }
  {
    const std::size_t depth = 1'000'000;
    Exp app = x();
    for (std::size_t i = 0; i < depth; ++i)
      app = EApp(EId("f"), std::move(app));
    std::string text = textForm(app);
    std::size_t pos = skipRepeated(text, 0, R"(EApp (EId (Ident "f")) )", 1);
    // Here the nesting is on the right, so the closing parentheses gather at the end: one for each
    // application except the outermost, which stands bare.
    pos = skipRepeated(text, pos, R"((EApp (EId (Ident "f")) )", depth - 1);
    pos = skipRepeated(text, pos, R"((EId (Ident "x")))", 1);
    pos = skipRepeated(text, pos, ")", depth - 1);
    EXPECT_EQ(pos, text.size());
  }
  {
    const std::size_t depth = 1'000'000;
    Exp abs = x();
    for (std::size_t i = 0; i < depth; ++i)
      abs = EAbs("y", std::move(abs));
    std::string text = textForm(Program(abs));
    std::size_t pos = skipRepeated(text, 0, "Program ", 1);
    // Inside Program even the outermost abstraction is an argument and gets parentheses, so the
    // count is depth and not depth - 1.
    pos = skipRepeated(text, pos, R"((EAbs (Ident "y") )", depth);
    pos = skipRepeated(text, pos, R"((EId (Ident "x")))", 1);
    pos = skipRepeated(text, pos, ")", depth);
    EXPECT_EQ(pos, text.size());
  }
}

// Large trees write their shared leaves from a table filled as the walk goes: the first and
// every later use of a leaf, texts that need escapes, texts too long to be kept, leaves held by
// one parent only, and two shared leaves that may fall into one slot, all read as they would alone.
TEST(TextForm, SharedLeavesOfLargeTreesAsAlone) {
  IdentPool pool;
  const std::string longName(60, 'q');
  struct Leaf {
    Exp exp;
    const char* text;
  };
  const Leaf leaves[] = {
      {pool.identExpOf("x"), R"((EId (Ident "x")))"},
      {pool.identExpOf("\xC3\xA9"
                       "1"),
       R"((EId (Ident "\233\&1")))"},
      {pool.identExpOf("a'_9"), R"((EId (Ident "a'_9")))"},
      {pool.integerExp(7), "(EInt 7)"},
      {pool.integerExp(0), "(EInt 0)"},
      {EInt(-5), "(EInt (-5))"},
      {EInt(mpz_class("123456789012345678901234")), "(EInt 123456789012345678901234)"},
      {EId(Ident(std::string_view("\"\n", 2))), R"((EId (Ident "\"\n")))"},
      {EId(Ident()), R"((EId (Ident "")))"},
  };
  std::string longText = R"((EId (Ident ")";
  longText.append(longName).append(R"(")))");
  const std::size_t terms = 30'000;
  // Many distinct shared identifiers, so that slots are contended.
  std::vector<Exp> names;
  for (int k = 0; k < 5000; ++k)
    names.push_back(pool.identExpOf(std::string("v").append(std::to_string(k))));
  Exp longLeaf = pool.identExpOf(longName);
  Exp sum = leaves[0].exp;
  std::string expected;
  for (std::size_t i = 1; i < terms; ++i) {
    std::string leafText;
    Exp leaf;
    switch (i % 4) {
      case 0:
        leaf = names[(i * 7) % names.size()];
        leafText = "(EId (Ident \"v";
        leafText.append(std::to_string((i * 7) % names.size())).append("\"))");
        break;
      case 1:
        leaf = longLeaf;
        leafText = longText;
        break;
      default:
        leaf = leaves[i % std::size(leaves)].exp;
        leafText = leaves[i % std::size(leaves)].text;
    }
    sum = EAdd(std::move(sum), std::move(leaf));
    expected.append(" ").append(leafText).append(")");
  }
  std::string head = "EAdd ";
  for (std::size_t i = 2; i < terms; ++i)
    head += "(EAdd ";
  expected = head.append(leaves[0].text).append(expected);
  expected.pop_back();  // the outermost sum stands bare
  EXPECT_EQ(textForm(sum), expected);
}

// ---- Counted parentheses ---------------------------------------------------------------------

// A tree built together with its text form as a field.
struct Formed {
  Exp exp;
  std::string field;
};

enum PairKind { App, Add, Sub };

Formed named(const std::string& name) {
  return {EId(name), "(EId (Ident \"" + name + "\"))"};
}
Formed pairOf(int kind, const Formed& l, const Formed& r) {
  static const char* const heads[] = {"(EApp ", "(EAdd ", "(ESub "};
  Exp e = kind == App ? EApp(l.exp, r.exp) : kind == Add ? EAdd(l.exp, r.exp) : ESub(l.exp, r.exp);
  return {std::move(e), heads[kind] + l.field + " " + r.field + ")"};
}
Formed underAbstractions(std::size_t k, Formed body) {
  for (; k > 0; --k)
    body = {EAbs("y", body.exp), "(EAbs (Ident \"y\") " + body.field + ")"};
  return body;
}
std::string bare(const Formed& f) {
  return f.field.substr(1, f.field.size() - 2);
}

// The walk keeps with each right field it puts aside the count of parentheses it opened since
// the one below: up to six in the field's own stack cell, more in a cell of their own. Counts
// on both sides of that edge (and of the sixteen closing parentheses written in one piece),
// made by abstractions over a pair, by right-nested pairs, in left and in right fields, with
// and without fields pending below, for each kind of pair.
TEST(TextForm, OpenParenthesesOnBothSidesOfTheCountInACell) {
  for (std::size_t k : {0, 1, 4, 5, 6, 7, 8, 14, 15, 16, 17}) {
    for (int kind : {App, Add, Sub}) {
      int other = (kind + 1) % 3;
      const Formed a = named("a"), b = named("b"), c = named("c");
      const Formed inner = pairOf(other, a, b);
      Formed chain = named("z");
      for (std::size_t i = 0; i <= k; ++i)
        chain = pairOf(static_cast<int>((kind + i) % 3),
                       named(std::string("r").append(std::to_string(i))), chain);
      const Formed shapes[] = {
          pairOf(kind, underAbstractions(k, inner), c),
          pairOf(kind, c, pairOf(other, underAbstractions(k, inner), a)),
          pairOf(kind, a, underAbstractions(k, pairOf(other, inner, c))),
          chain,
          pairOf(kind, pairOf(other, chain, underAbstractions(k, chain)), c),
          underAbstractions(k, pairOf(kind, pairOf(other, underAbstractions(k, inner), chain), c)),
      };
      for (const Formed& f : shapes) {
        EXPECT_EQ(textForm(f.exp), bare(f)) << "k " << k << ", kind " << kind;
        EXPECT_EQ(textForm(Program(f.exp)), "Program " + f.field) << "k " << k;
      }
    }
  }
}

// A deep tree grown by putting the tree so far into a new node, again and again, with its text
// form as a field: the pieces that go before it (outermost last) and after it.
class Grown {
 public:
  explicit Grown(Formed core) : exp_(std::move(core.exp)), text_(std::move(core.field)) {}

  // The tree so far becomes the left operand of a pair beside other, or the right one.
  void pair(int kind, bool asLeft, const Formed& other) {
    static const char* const heads[] = {"(EApp ", "(EAdd ", "(ESub "};
    Exp l = other.exp, r = other.exp;
    (asLeft ? l : r) = std::move(exp_);
    exp_ = kind == App ? EApp(l, r) : kind == Add ? EAdd(l, r) : ESub(l, r);
    text_.front(asLeft ? std::string(heads[kind]) : heads[kind] + other.field + " ");
    text_.back(asLeft ? " " + other.field + ")" : ")");
  }
  void abstraction() {
    exp_ = EAbs("y", std::move(exp_));
    text_.front("(EAbs (Ident \"y\") ");
    text_.back(")");
  }

  const Exp& exp() const { return exp_; }
  std::string field() const { return text_.text(); }

 private:
  Exp exp_;
  testsupport::WrappedText text_;
};

using testsupport::firstDifference;

// Deep trees whose counts stress the stack cells: a long spine under five and six abstractions
// in turn (the counts just inside and just past a cell, so that the cells holding the larger
// ones fall on both sides of every edge between the stack's blocks), a count of two hundred
// thousand, deep right fields with the spine pending below them, and a tree grown at random.
TEST(TextForm, DeepTreesOfLargeAndSmallCounts) {
  const Formed one = named("one"), x = named("x");
  std::vector<Grown> trees;
  {
    Grown spine(x);
    for (std::size_t i = 0; i < 60'000; ++i) {
      for (std::size_t k = 0; k < 5 + i % 2; ++k)
        spine.abstraction();
      spine.pair(i % 3 == 0 ? Sub : Add, true, one);
    }
    trees.push_back(std::move(spine));
  }
  {
    Grown wide(pairOf(App, x, one));
    for (std::size_t k = 0; k < 200'000; ++k)
      wide.abstraction();
    wide.pair(Add, true, one);
    trees.push_back(std::move(wide));
  }
  {
    Grown rights(x);
    for (std::size_t i = 0; i < 100'000; ++i) {
      if (i % 3 == 2) rights.abstraction();
      rights.pair(static_cast<int>(i % 3), false, one);
    }
    for (std::size_t i = 0; i < 1000; ++i)
      rights.pair(static_cast<int>(i % 3), true, one);
    trees.push_back(std::move(rights));
  }
  {
    std::mt19937 rng(5);
    Grown random(one);
    for (std::size_t i = 0; i < 200'000; ++i) {
      unsigned step = rng() % 7;
      if (step == 6)
        random.abstraction();
      else
        random.pair(static_cast<int>(step % 3), step < 3, step % 2 ? one : x);
    }
    trees.push_back(std::move(random));
  }
  for (const Grown& tree : trees) {
    std::string expected = tree.field();
    std::string text = textForm(Program(tree.exp()));
    ASSERT_EQ(text.size(), expected.size() + 8);
    EXPECT_TRUE(text == "Program " + expected)
        << "at " << firstDifference(text, "Program " + expected);
    text = textForm(tree.exp());
    EXPECT_TRUE(text == expected.substr(1, expected.size() - 2))
        << "at " << firstDifference(text, expected.substr(1, expected.size() - 2));
  }
}

// ---- The walks' stack of pending operands ----------------------------------------------------

// Operands made by operand(i) are pushed far past the inline cells, taken back in part again
// and again (across the edges between blocks), and at last all of them: each comes back as it
// went in.
template <class Stack, class Make, class Push, class Same>
void checkComeBack(Make operand, Push push, Same same, unsigned seed) {
  using Operand = typename Stack::Operand;
  Stack stack;
  std::vector<Operand> expected;
  std::mt19937 rng(seed);
  std::size_t next = 0;
  auto takeBack = [&](std::size_t n) {
    for (; n > 0; --n) {
      Operand got{};
      ASSERT_TRUE(stack.pop(got));
      ASSERT_TRUE(same(got, expected.back())) << "operand " << expected.size() - 1;
      expected.pop_back();
    }
  };
  for (std::size_t round = 0; round < 2000; ++round) {
    std::size_t n = rng() % (round % 100 == 0 ? 100'000 : 700);
    for (std::size_t k = 0; k < n; ++k) {
      expected.push_back(operand(next++));
      push(stack, expected.back());
    }
    takeBack(rng() % (expected.size() + 1));
  }
  takeBack(expected.size());
  Operand none{};
  EXPECT_FALSE(stack.pop(none));
}

// Node pointers for the operands, null among them.
const detail::ExpNode* nodeNumber(std::size_t i) {
  return reinterpret_cast<const detail::ExpNode*>(std::uintptr_t{8} * (i % 1001));
}

// Operands of every kind, with counts on both sides of what fits in a cell and far past it.
template <unsigned Kinds>
void checkPendingOperands() {
  using Stack = detail::PendingOperands<Kinds>;
  using Operand = typename Stack::Operand;
  const std::size_t d = Stack::Direct;
  const std::size_t counts[] = {0, 1, d - 1, d, d + 1, 6, 7, 8, 1000, std::size_t{1} << 40};
  checkComeBack<Stack>(
      [&](std::size_t i) {
        return Operand{nodeNumber(i), static_cast<unsigned>(i % Kinds),
                       counts[(i / Kinds) % std::size(counts)]};
      },
      [](Stack& stack, const Operand& o) { stack.push(o.node, o.kind, o.opened); },
      [](const Operand& a, const Operand& b) {
        return a.node == b.node && a.kind == b.kind && a.opened == b.opened;
      },
      Kinds);
}

TEST(PendingOperands, ComeBackAsTheyWentIn) {
  checkPendingOperands<1>();
  checkPendingOperands<3>();
}

// The stack of the walk that writes two texts at once: every pair of counts from a table on
// both sides of the one-word cases (first 1, second 0 or 1) and of the counts that share a
// word, with each kind.
TEST(PendingOperandPairs, ComeBackAsTheyWentIn) {
  using Stack = detail::PendingOperandPairs;
  using Operand = Stack::Operand;
  const std::size_t p = Stack::PackedCount;
  const std::size_t counts[] = {0, 1, 2, 3, 7, p - 1, p, p + 1, std::size_t{1} << 40};
  const std::size_t n = std::size(counts);
  checkComeBack<Stack>(
      [&](std::size_t i) {
        std::size_t pick = (i / 3) % (n * n);
        return Operand{nodeNumber(i), static_cast<unsigned>(i % 3), counts[pick % n],
                       counts[pick / n]};
      },
      [](Stack& stack, const Operand& o) { stack.push(o.node, o.kind, o.first, o.second); },
      [](const Operand& a, const Operand& b) {
        return a.node == b.node && a.kind == b.kind && a.first == b.first && a.second == b.second;
      },
      7);
}

// ---- Quoted string form ----------------------------------------------------------------------

TEST(QuotedText, EscapesAndGuards) {
  // The guard \& appears only where the next character would be read as part of the escape: a
  // digit after a numeric escape, or H after \SO, which would otherwise read as \SOH. \SO before
  // I, \233 before a letter, and \NUL or \n before a digit need none. The string with the zero
  // byte passes its length of 2, because a plain C string would end at that byte.
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"x", R"("x")"},
      {"a\"b", R"("a\"b")"},
      {"\\", R"("\\")"},
      {" ~", R"(" ~")"},
      {"\xC3\xA9", R"("\233")"},
      {"\xC3\xA9"
       "1",
       R"("\233\&1")"},
      {"\xC3\xA9"
       "a",
       R"("\233a")"},
      {"\xC3\xA9\xC3\xA9", R"("\233\233")"},
      {"\xC3\xA9\xC3\xA9"
       "9",
       R"("\233\233\&9")"},
      {"\xE2\x82\xAC", R"("\8364")"},
      {"\xC2\x80", R"("\128")"},
      {"\xF4\x8F\xBF\xBF", R"("\1114111")"},
      {"\n\t\r", R"("\n\t\r")"},
      {"\a\b\v\f", R"("\a\b\v\f")"},
      {std::string("\0"
                   "1",
                   2),
       R"("\NUL1")"},
      {"\x0E"
       "H",
       R"("\SO\&H")"},
      {"\x0E"
       "I",
       R"("\SOI")"},
      {"\x0E", R"("\SO")"},
      {"\x01", R"("\SOH")"},
      {"\x7F"
       "1",
       R"("\DEL1")"},
      {"\x1F", R"("\US")"},
      {"\x1B[", R"("\ESC[")"},
      {"\"5", R"("\"5")"},
      {"\\5", R"("\\5")"},
      {"\n5", R"("\n5")"},
  };
  for (const auto& [text, quoted] : cases)
    EXPECT_EQ(quotedText(text), quoted) << text;
}

TEST(QuotedText, EveryControlCodeByName) {
  // The index is the character code: entry 7 is a, entry 13 is r, entry 14 is SO and entry 31 is
  // US.
  const char* names[] = {"NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "a",
                         "b",   "t",   "n",   "v",   "f",   "r",   "SO",  "SI",
                         "DLE", "DC1", "DC2", "DC3", "DC4", "NAK", "SYN", "ETB",
                         "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};
  for (int c = 0; c < 32; ++c)
    EXPECT_EQ(quotedText(std::string(1, static_cast<char>(c))),
              std::string("\"\\") + names[c] + "\"");
}

TEST(QuotedText, OutputIsPrintableAsciiAndBounded) {
  std::mt19937 rng(7);
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    int length = static_cast<int>(rng() % 8);
    for (int k = 0; k < length; ++k) {
      // One draw in four spans all values up to 0x10FFFF. The others stay below 160, which makes
      // control codes, digits and short numeric escapes frequent, and with them the neighbours
      // that need a guard.
      char32_t c = rng() % 4 == 0 ? static_cast<char32_t>(rng() % 0x110000)
                                  : static_cast<char32_t>(rng() % 160);
      appendCodePoint(text, c);
    }
    std::string q = quotedText(text);
    // Must stop the test on failure, since front and back are undefined on an empty string.
    ASSERT_GE(q.size(), 2u);
    EXPECT_EQ(q.front(), '"');
    EXPECT_EQ(q.back(), '"');
    // The longest numeric escape, \1114111, has eight characters and a guard adds two, so ten for
    // each code point plus the two quotes is the upper limit.
    EXPECT_LE(q.size(), 10 * static_cast<std::size_t>(length) + 2);
    // A byte above 127 fails whether char is signed or not: it is either negative or greater than
    // 126.
    for (char c : q)
      EXPECT_TRUE(c >= 32 && c <= 126) << q;
  }
}

// ---- Equality and ordering -------------------------------------------------------------------

TEST(Ordering, AlternativesByRankWhateverTheirFields) {
  // One value of each alternative, in rank order, with fields that would order them otherwise.
  const std::vector<Exp> ranked = {
      EId("zz"),
      EInt(0),
      EApp(EInt(0), EInt(0)),
      EAdd(EInt(0), EInt(0)),
      ESub(EId("a"), EId("a")),
      EAbs("", EId("a")),
  };
  for (std::size_t i = 0; i < ranked.size(); ++i) {
    for (std::size_t j = 0; j < ranked.size(); ++j) {
      // Comparing the indices yields the expected result: less for 0 and 5, greater for 5 and 0,
      // equal on the diagonal.
      EXPECT_EQ(compare(ranked[i], ranked[j]), i <=> j) << i << " " << j;
      EXPECT_EQ(ranked[i] == ranked[j], i == j);
    }
  }
}

TEST(Ordering, FieldsDecideInOrder) {
  struct Case {
    const char* what;
    Exp less;
    Exp greater;
  };
  mpz_class big("123456789012345678901234567890", 10);
  // Several cases have a later field that points the other way, so a wrong field order would show.
  // In EAdd(1, 5) against EAdd(2, 0) the left operands decide, although 5 is greater than 0.
  const Case cases[] = {
      {"numeric, not textual", n(9), n(10)},
      {"negative below zero", n(-3), n(0)},
      {"small below big", n(INT64_MAX), EInt(big)},
      {"negative big below small", EInt(-big), n(INT64_MIN)},
      {"big against big", EInt(big), EInt(big + 1)},
      {"left operand decides", EAdd(n(1), n(5)), EAdd(n(2), n(0))},
      {"right operand when left equal", EAdd(n(1), n(5)), EAdd(n(1), n(6))},
      {"sum below difference", EAdd(n(9), n(9)), ESub(n(0), n(0))},
      {"function before argument", EApp(EId("f"), EId("z")), EApp(EId("g"), EId("a"))},
      {"parameter decides first", EAbs("x", n(9)), EAbs("y", n(0))},
      {"body when parameters equal", EAbs("x", n(0)), EAbs("x", n(9))},
      {"identifier texts", EId("a"), EId("b")},
  };
  for (const Case& c : cases) {
    // compare is checked in both directions and then all six operators, so that none can disagree
    // with it.
    EXPECT_EQ(compare(c.less, c.greater), std::strong_ordering::less) << c.what;
    EXPECT_EQ(compare(c.greater, c.less), std::strong_ordering::greater) << c.what;
    EXPECT_TRUE(c.less < c.greater) << c.what;
    EXPECT_TRUE(c.less <= c.greater) << c.what;
    EXPECT_FALSE(c.less > c.greater) << c.what;
    EXPECT_FALSE(c.less >= c.greater) << c.what;
    EXPECT_TRUE(c.less != c.greater) << c.what;
    EXPECT_FALSE(c.less == c.greater) << c.what;
  }
}

TEST(Ordering, IdentTextsByCodePoint) {
  // Each text is less than the next.
  const std::vector<std::string> ascending = {
      "",
      "A",
      "a",
      "ab",
      "abz",
      "ab\xC3\xA9",  // é (U+00E9) after z
      "b",
      "\xC3\xBF",      // U+00FF
      "\xC4\x80",      // U+0100
      "\xE2\x82\xAC",  // U+20AC
      "\xF0\x9F\x98\x80",
  };
  for (std::size_t i = 0; i < ascending.size(); ++i) {
    for (std::size_t j = 0; j < ascending.size(); ++j) {
      Ident a(ascending[i]), b(ascending[j]);
      EXPECT_EQ(compare(a, b), i <=> j) << i << " " << j;
      EXPECT_EQ(a == b, i == j);
      // Wrapped in an expression, the identifiers must keep the same order.
      EXPECT_EQ(compare(EId(a), EId(b)), i <=> j);
    }
  }
}

// A byte that belongs to no UTF-8 encoding stands for the code point of its value, as in the
// quoted form; texts compare as those code points, not as bytes.
TEST(Ordering, StrayBytesCompareAsTheirCodePoints) {
  EXPECT_EQ(Ident("\xE9"), Ident("\xC3\xA9"));  // both are U+00E9
  EXPECT_EQ(quotedText("\xE9"), quotedText("\xC3\xA9"));
  EXPECT_GT(Ident("\xC2"), Ident("\xC2\x80"));  // U+00C2 after U+0080, though a byte prefix
  // The lone C3 counts as 195, which is below 233, the code point of C3 A9.
  EXPECT_LT(Ident("a\xC3"), Ident("a\xC3\xA9"));
  // The two stray bytes at the front count alike in both texts, so the final A and B decide.
  EXPECT_LT(Ident("\x80\x80\x41"), Ident("\x80\x80\x42"));
  EXPECT_EQ(EAbs("\xE9", x()), EAbs("\xC3\xA9", x()));
}

TEST(Ordering, SeparatelyBuiltEqualTrees) {
  // Two objects from separate calls, so their equality has to come from their contents.
  Exp a = EApp(EId("f"), EId("x"));
  Exp b = EApp(EId("f"), EId("x"));
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a != b);
  EXPECT_EQ(compare(a, b), std::strong_ordering::equal);
  EXPECT_TRUE(a <= b && a >= b && !(a < b) && !(a > b));
  // Comparing addresses tells equal values apart: on a tie max returns its second argument and min
  // its first, so together they still yield both objects.
  EXPECT_EQ(&Grammar::max(a, b), &b);
  EXPECT_EQ(&Grammar::min(a, b), &a);
  Ident i("q"), j("q");
  EXPECT_EQ(&Grammar::max(i, j), &j);
  EXPECT_EQ(&Grammar::min(i, j), &i);
  Program p(a), q(b);
  EXPECT_EQ(&Grammar::max(p, q), &q);
  EXPECT_EQ(&Grammar::min(p, q), &p);
  // Unequal: the greater and the lesser, whichever argument they are.
  Exp small = n(1), large = n(2);
  EXPECT_EQ(&Grammar::max(large, small), &large);
  EXPECT_EQ(&Grammar::min(large, small), &small);
  // A default expression is EInt 0.
  EXPECT_EQ(Exp(), n(0));
  EXPECT_EQ(EAdd(Exp(), Exp()), EAdd(n(0), n(0)));
}

TEST(Ordering, ProgramsCompareAsTheirExpressions) {
  Program a(EAdd(n(1), n(5))), b(EAdd(n(2), n(0)));
  EXPECT_EQ(compare(a, b), std::strong_ordering::less);
  EXPECT_TRUE(a < b && a != b && b > a);
  EXPECT_EQ(Program(x()), Program(EId("x")));
}

// Sums that agree everywhere but in one leaf, ten million terms long, and deep nestings likewise.
TEST(Ordering, DeepTreesDifferingInOneLeaf) {
  // The right operands are one shared leaf, except the last; the spines are distinct nodes.
  auto sum = [](int terms, std::int64_t first, std::int64_t last, const Exp& leaf) {
    // With terms = 4, first = 0 and last = 1 this builds ((0 + y) + y) + 1: the first leaf lies
    // deepest and the last one is the outermost right operand.
    Exp e = n(first);
    for (int i = 1; i < terms - 1; ++i)
      e = EAdd(std::move(e), leaf);
    return EAdd(std::move(e), n(last));
  };
  const Exp y = EId("y");
  const int terms = 10'000'000;
  {
    // The two differ only in the outermost right operand, so the whole left spine has to be found
    // equal before 1 against 2 decides.
    Exp a = sum(terms, 0, 1, y), b = sum(terms, 0, 2, y);
    EXPECT_FALSE(a == b);
    EXPECT_EQ(compare(a, b), std::strong_ordering::less);
    EXPECT_EQ(compare(b, a), std::strong_ordering::greater);
    // The deepest leaf decides over the last one.
    Exp c = sum(terms, 1, 0, y);
    // The first leaves, 0 and 1, decide here even though the last ones, 1 and 0, point the other
    // way.
    EXPECT_EQ(compare(a, c), std::strong_ordering::less);
    EXPECT_EQ(compare(c, b), std::strong_ordering::greater);
  }
  {
    // Right operands built one by one: every pair waits for its left side to be compared.
    const int shorter = 1'000'000;
    auto distinct = [&](std::int64_t first, std::int64_t last) {
      Exp e = n(first);
      for (int i = 1; i < shorter - 1; ++i)
        e = ESub(std::move(e), EApp(EId("y"), n(i)));
      return ESub(std::move(e), n(last));
    };
    Exp a = distinct(0, 1), b = distinct(0, 2), c = distinct(0, 1);
    EXPECT_EQ(compare(a, b), std::strong_ordering::less);
    EXPECT_FALSE(a == b);
    // No difference allows an early end, so this covers the full comparison of two equal deep
    // trees.
    EXPECT_TRUE(a == c);
    EXPECT_EQ(compare(a, c), std::strong_ordering::equal);
  }
  {
    const int depth = 1'000'000;
    // Alternates abstractions and applications around one leaf, always nesting in the body or the
    // argument. The trees therefore differ only at the innermost point, below a million equal
    // levels.
    auto nested = [&](const char* leaf) {
      Exp e = EId(leaf);
      for (int i = 0; i < depth; ++i)
        e = i % 2 ? EApp(EId("f"), std::move(e)) : EAbs("v", std::move(e));
      return e;
    };
    Exp a = nested("a"), b = nested("b"), c = nested("a");
    EXPECT_FALSE(a == b);
    EXPECT_EQ(compare(a, b), std::strong_ordering::less);
    EXPECT_TRUE(a == c);
  }
}

TEST(Ordering, SortsAndKeysStandardContainers) {
  std::vector<Exp> values = {EAbs("x", x()),   n(10),    EId("b"),       n(9),
                             EAdd(n(1), n(2)), EId("a"), EApp(x(), x()), n(-1)};
  std::sort(values.begin(), values.end());
  std::vector<std::string> sorted;
  for (const Exp& e : values)
    sorted.push_back(textForm(e));
  // Kinds come first, then values within a kind. The integers stand as -1, 9, 10, whereas sorting
  // by text would put 10 before 9.
  const std::vector<std::string> expected = {
      R"(EId (Ident "a"))",
      R"(EId (Ident "b"))",
      "EInt (-1)",
      "EInt 9",
      "EInt 10",
      R"(EApp (EId (Ident "x")) (EId (Ident "x")))",
      "EAdd (EInt 1) (EInt 2)",
      R"(EAbs (Ident "x") (EId (Ident "x")))",
  };
  EXPECT_EQ(sorted, expected);

  std::map<Exp, int> counts;
  for (int round = 0; round < 3; ++round)
    for (int i = 0; i < 100; ++i)
      ++counts[EAdd(EId(std::string("v").append(std::to_string(i % 10))), n(i / 10))];
  // The pair i % 10 and i / 10 is different for each i below 100, so the later rounds must find
  // the existing keys. The key with v3 and 4 comes from i = 43, once in each of the three rounds.
  EXPECT_EQ(counts.size(), 100u);
  EXPECT_EQ(counts.at(EAdd(EId("v3"), n(4))), 3);
  std::map<Ident, int> idents{{"b", 2}, {"a", 1}, {"", 0}};
  // The entries are given out of order; the empty identifier must come first and b last.
  EXPECT_EQ(idents.begin()->second, 0);
  EXPECT_EQ(std::prev(idents.end())->second, 2);
}

// The ordering is total and agrees with equality on random small trees.
TEST(Ordering, TotalAndConsistentOnRandomTrees) {
  std::mt19937 rng(11);
  // Few distinct leaves, so that equal trees and trees with equal parts turn up often among the
  // random ones.
  auto leaf = [&]() -> Exp {
    switch (rng() % 3) {
      case 0:
        return EId(std::string(1, static_cast<char>('a' + rng() % 2)));
      case 1:
        // The cast comes before the subtraction so that 0 - 1 gives -1 and does not wrap around as
        // an unsigned value.
        return n(static_cast<std::int64_t>(rng() % 3) - 1);
      default:
        // Gives 10^20 or twice that, both beyond 64 bits, so small and big integers meet in the
        // comparisons.
        return EInt(mpz_class("100000000000000000000", 10) * static_cast<long>(rng() % 2 + 1));
    }
  };
  std::vector<Exp> trees;
  for (int k = 0; k < 120; ++k) {
    std::vector<Exp> parts;
    int size = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < size; ++i)
      parts.push_back(leaf());
    // Each step takes two trees off and puts one back, so the loop ends with exactly one.
    while (parts.size() > 1) {
      Exp r = parts.back();
      parts.pop_back();
      Exp l = parts.back();
      parts.pop_back();
      switch (rng() % 4) {
        case 0:
          parts.push_back(EApp(l, r));
          break;
        case 1:
          parts.push_back(EAdd(l, r));
          break;
        case 2:
          parts.push_back(ESub(l, r));
          break;
        default:
          // Only r goes into the abstraction and l is dropped; the list still gets shorter by one.
          parts.push_back(EAbs(rng() % 2 ? "a" : "b", r));
      }
    }
    trees.push_back(parts[0]);
  }
  for (const Exp& a : trees) {
    for (const Exp& b : trees) {
      auto ab = compare(a, b);
      // Comparing 0 with a result reverses it, so this requires that swapping the arguments swaps
      // less and greater and leaves equal as it is.
      EXPECT_EQ(ab, 0 <=> compare(b, a));
      EXPECT_EQ(ab == 0, a == b);
      // Equal trees have equal text forms, and the other way round.
      EXPECT_EQ(a == b, textForm(a) == textForm(b));
      // Transitivity: once a is below b, each c above b must be above a too.
      if (ab < 0) {
        for (const Exp& c : trees)
          if (compare(b, c) < 0) {
            EXPECT_TRUE(compare(a, c) < 0);
          }
      }
    }
  }
}

}  // namespace
