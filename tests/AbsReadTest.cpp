// Reader of the text form: lexemes, escapes, precedence and parentheses, the readings of
// character lists, lists, unreadable texts, and deep or hostile inputs.
#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "Grammar/Abs.hpp"

namespace {

using namespace Grammar;

// The text form of a value or a list, for messages.
template <class T>
std::string show(const T& x) {
  return textForm(x);
}
// More specialised than the template above, so overload resolution picks it for vectors and show
// works on single values and lists alike.
template <class T>
std::string show(const std::vector<T>& xs) {
  return textFormList(xs);
}

// The text reads exactly once as the expected value, with the expected rest.
template <class T>
void expectReadsOnce(int p, std::string_view text, const T& expected, std::string_view rest = "") {
  auto readings = readTextForm<T>(p, text);
  // A failed ASSERT returns from this helper alone, which keeps readings[0] from being touched on
  // an empty result; the calling test carries on with its next case. Two equal readings fail here
  // as well, since the count must be exactly one.
  ASSERT_EQ(readings.size(), 1u) << "text: " << text << " at " << p;
  // Compared with == inside EXPECT_TRUE, so the value needs no printer of its own. The message is
  // built only on failure, so a huge tree that matches is never turned into text here.
  EXPECT_TRUE(readings[0].value == expected)
      << "text: " << text << "\nread: " << show(readings[0].value);
  EXPECT_EQ(readings[0].rest, rest) << "text: " << text;
}

// Passes only when the reader gives nothing at all; a reading that stops early and leaves a rest
// counts as a failure.
template <class T>
void expectNoReading(int p, std::string_view text) {
  EXPECT_TRUE(readTextForm<T>(p, text).empty()) << "text: " << text << " at " << p;
}

std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  // Some callers ask for millions of pieces, so the full size is reserved once instead of growing
  // the buffer step by step.
  out.reserve(piece.size() * n);
  for (std::size_t i = 0; i < n; ++i)
    out += piece;
  return out;
}

// Goes through a string_view, which carries its length, so a text with a zero byte inside, such as
// the six-byte one in the text form cases below, arrives whole.
Exp id(std::string_view text) {
  return EId(Ident(text));
}

// ---- Values, precedence and parentheses ------------------------------------------------------

struct ExpCase {
  std::string text;
  // The precedence handed to the reader. Up to 10 a bare constructor with its argument reads, as
  // "EInt 5" does at 10 and at -3; at 11 the same text must stand in parentheses.
  int precedence;
  std::optional<Exp> value;  // none: no reading
  // What the reader must leave unread. It is compared only when a value is expected, so cases
  // without a reading leave it empty.
  std::string rest;
};

// Each text reads once as its value with its rest, or not at all.
void checkCases(const std::vector<ExpCase>& cases) {
  for (const ExpCase& c : cases) {
    // Failures are reported from lines inside the shared helpers, which are the same for every
    // case; the trace tells which text was being read.
    SCOPED_TRACE(c.text);
    if (c.value)
      expectReadsOnce<Exp>(c.precedence, c.text, *c.value, c.rest);
    else
      expectNoReading<Exp>(c.precedence, c.text);
  }
}

// White space before a lexeme is skipped, but what follows the value stays in the rest: "  EInt 5
// " leaves two spaces. A minus may stand apart from its digits and inside parentheses, yet it may
// not be doubled or stand before a parenthesis. "EInt 1e+" reads 1 and leaves "e+" because no
// exponent digits follow, while "EInt 1e3" is one number that is not an integer and so has no
// reading.
TEST(AbsRead, ExpTextsAndTheirReadings) {
  mpz_class thirty("123456789012345678901234567890");
  // The large numbers sit around the limits of machine integers: 9223372036854775807 is the
  // largest 64-bit signed value and the next case is one past it, 18446744073709551616 is 2^64,
  // and seventeen hexadecimal F digits make 2^68 - 1, which is 295147905179352825855.
  const std::vector<ExpCase> cases = {
      {"  EInt 5  ", 0, EInt(5), "  "},
      {"EInt 5", 11, std::nullopt, ""},
      {"EInt 5", 10, EInt(5), ""},
      {"EInt 5", -3, EInt(5), ""},
      {"(EInt 5)", 11, EInt(5), ""},
      {"((EInt 5))", 11, EInt(5), ""},
      {"( EInt 5 )", 11, EInt(5), ""},
      {"(EInt 5) rest", 11, EInt(5), " rest"},
      {"EInt -5", 0, EInt(-5), ""},
      {"EInt (-5)", 0, EInt(-5), ""},
      {"EInt - 5", 0, EInt(-5), ""},
      {"EInt ( ( - 5 ) )", 0, EInt(-5), ""},
      {"EInt (-0)", 0, EInt(0), ""},
      {"EInt --5", 0, std::nullopt, ""},
      {"EInt - -5", 0, std::nullopt, ""},
      {"EInt ->5", 0, std::nullopt, ""},
      {"EInt -(5)", 0, std::nullopt, ""},
      {"EInt 0x1F", 0, EInt(31), ""},
      {"EInt 0X1f", 0, EInt(31), ""},
      {"EInt 0o17", 0, EInt(15), ""},
      {"EInt 0O17", 0, EInt(15), ""},
      {"EInt -0x10", 0, EInt(-16), ""},
      {"EInt 007", 0, EInt(7), ""},
      {"EInt 123456789012345678901234567890", 0, EInt(thirty), ""},
      {"EInt -123456789012345678901234567890", 0, EInt(mpz_class(-thirty)), ""},
      {"EInt 9223372036854775807", 0, EInt(INT64_MAX), ""},
      {"EInt 9223372036854775808", 0, EInt(mpz_class("9223372036854775808")), ""},
      {"EInt -9223372036854775808", 0, EInt(INT64_MIN), ""},
      {"EInt 18446744073709551616", 0, EInt(mpz_class("18446744073709551616")), ""},
      {"EInt 0xFFFFFFFFFFFFFFFFF", 0, EInt(mpz_class("295147905179352825855")), ""},
      // Numbers: a fraction or an exponent is never cut off to leave an integer.
      {"EInt 1.5", 0, std::nullopt, ""},
      {"EInt 1e3", 0, std::nullopt, ""},
      {"EInt 1E-2", 0, std::nullopt, ""},
      {"EInt 1e+2", 0, std::nullopt, ""},
      {"EInt 1.5e3", 0, std::nullopt, ""},
      {"EInt 5.x", 0, EInt(5), ".x"},
      {"EInt 5.", 0, EInt(5), "."},
      {"EInt 1e", 0, EInt(1), "e"},
      {"EInt 1e+", 0, EInt(1), "e+"},
      {"EInt 0x", 0, EInt(0), "x"},
      {"EInt 0xg", 0, EInt(0), "xg"},
      {"EInt 0o8", 0, EInt(0), "o8"},
      {"EInt 0x1F.5", 0, EInt(31), ".5"},
      {"EInt 0x1e3", 0, EInt(0x1e3), ""},
      {"EInt 5x", 0, EInt(5), "x"},
      {"EInt 5)", 0, EInt(5), ")"},
      // Words are whole and case matters.
      {"EInt5", 0, std::nullopt, ""},
      {"EInt_ 5", 0, std::nullopt, ""},
      {"EInt' 5", 0, std::nullopt, ""},
      {"eint 5", 0, std::nullopt, ""},
      {"EMul (EInt 1) (EInt 2)", 0, std::nullopt, ""},
      {"Ident \"x\"", 0, std::nullopt, ""},
      {"(EInt 5", 0, std::nullopt, ""},
      {"EInt", 0, std::nullopt, ""},
      {"", 0, std::nullopt, ""},
      {"   ", 0, std::nullopt, ""},
      {")", 0, std::nullopt, ""},
      // Fields.
      {"EId (Ident ['x'])", 0, id("x"), ""},
      {"EId (Ident [])", 0, id(""), ""},
      {"EId (Ident x)", 0, std::nullopt, ""},
      {"EId \"x\"", 0, std::nullopt, ""},
      {"EId Ident \"x\"", 0, std::nullopt, ""},
      {"EId (Ident \"x\"", 0, std::nullopt, ""},
      {"EApp(EInt 1)(EInt 2)", 0, EApp(EInt(1), EInt(2)), ""},
      {"EApp (EId (Ident \"f\")) EInt 2", 0, std::nullopt, ""},
      {"EApp (EId (Ident \"f\"))", 0, std::nullopt, ""},
      {"EAdd (EInt 1) (EInt 2) trailing", 0, EAdd(EInt(1), EInt(2)), " trailing"},
      {"ESub ((EInt 1)) (((EInt 2)))", 0, ESub(EInt(1), EInt(2)), ""},
      {"EAbs (Ident \"x\") (EId (Ident \"x\"))", 0, EAbs("x", id("x")), ""},
      {"EAbs Ident \"x\" (EId (Ident \"x\"))", 0, std::nullopt, ""},
      {"EAbs (Ident \"x\")", 0, std::nullopt, ""},
      {"EAbs (EId (Ident \"x\")) (EInt 1)", 0, std::nullopt, ""},
      {"\n\tEApp\r(EInt 1)\v(EInt 2)\f", 0, EApp(EInt(1), EInt(2)), "\f"},
  };
  checkCases(cases);
}

TEST(AbsRead, UnicodeWhiteSpaceLettersAndSymbols) {
  const std::vector<ExpCase> cases = {
      // No-break, ogham, en quad, hair, narrow no-break, medium mathematical, ideographic.
      {"\u00A0\u1680EInt\u2000\u200A5\u202F", 0, EInt(5), "\u202F"},
      {"\u205F\u3000EInt 5", 0, EInt(5), ""},
      // The line separator and next line are not white space.
      {"EInt\u20285", 0, std::nullopt, ""},
      {"\u0085EInt 5", 0, std::nullopt, ""},
      // Letters and digits of any script continue a word.
      {"EIntλ 5", 0, std::nullopt, ""},
      {"EInt\u0663 5", 0, std::nullopt, ""},  // ARABIC-INDIC DIGIT THREE
      {"EInt\u00B2 5", 0, std::nullopt, ""},  // SUPERSCRIPT TWO, an other number
      // Symbol characters beyond ASCII join the minus into a longer run.
      {"EInt \u22125", 0, std::nullopt, ""},   // MINUS SIGN
      {"EInt -\u20AC5", 0, std::nullopt, ""},  // EURO SIGN
      {"EInt -\u20105", 0, std::nullopt, ""},  // HYPHEN
      {"EInt -\u203F5", 0, std::nullopt, ""},  // UNDERTIE, a connector
      {"EInt -\u00B75", 0, std::nullopt, ""},  // MIDDLE DOT, other punctuation
  };
  checkCases(cases);
}

TEST(AbsRead, ProgramsAndIdentsFollowTheSameRules) {
  expectReadsOnce<Program>(0, "Program (EAdd (EInt 1) (EId (Ident \"x\")))",
                           Program(EAdd(EInt(1), id("x"))));
  // Repeated parentheses around a value add no readings: the doubled pair still reads exactly
  // once.
  expectReadsOnce<Program>(11, "((Program (EInt 1)))", Program(EInt(1)));
  expectReadsOnce<Program>(10, "Program (EInt 1) ", Program(EInt(1)), " ");
  expectNoReading<Program>(11, "Program (EInt 1)");
  // A constructor's argument is read at the tighter precedence, so a bare "EInt 1" cannot serve as
  // one.
  expectNoReading<Program>(0, "Program EInt 1");
  expectNoReading<Program>(0, "Program (Program (EInt 1))");
  expectNoReading<Program>(0, "EInt 1");

  expectReadsOnce<Ident>(0, "Ident \"x\"", Ident("x"));
  expectReadsOnce<Ident>(11, "(Ident \"x\")", Ident("x"));
  // An opening parenthesis ends the word before it, so no space is needed between the two.
  expectReadsOnce<Ident>(0, "Ident(\"x\")", Ident("x"));
  expectNoReading<Ident>(11, "Ident \"x\"");
  expectNoReading<Ident>(0, "\"x\"");
  expectNoReading<Ident>(0, "Ident");
  expectNoReading<Ident>(0, "Ident x");
  expectNoReading<Ident>(0, "Ident 'x'");
}

TEST(AbsRead, TextFormsOfTreesReadBackOnce) {
  // The empty escape \& separates an escape from a character that would extend it: "\233\&1" is
  // code 233 and then 1, not code 2331, and "\SO\&H" is code 14 and then H, not \SOH. In the last
  // expected value the literal is split so that the 1 does not join the octal escape \0, and the
  // length 6 is passed because the text holds a zero byte.
  const std::vector<std::pair<std::string, Program>> programs = {
      {"Program (EAdd (EInt 1) (EId (Ident \"x\")))", Program(EAdd(EInt(1), id("x")))},
      {"Program (EAbs (Ident \"f\") (EApp (EId (Ident \"f\")) (EInt 10)))",
       Program(EAbs("f", EApp(id("f"), EInt(10))))},
      {"Program (ESub (ESub (EInt 1) (EInt 2)) (EInt 3))",
       Program(ESub(ESub(EInt(1), EInt(2)), EInt(3)))},
      {"Program (EApp (EId (Ident \"f\")) (EApp (EId (Ident \"g\")) (EId (Ident \"x\"))))",
       Program(EApp(id("f"), EApp(id("g"), id("x"))))},
      {"Program (EInt (-5))", Program(EInt(-5))},
      {"Program (EId (Ident \"\\233\\&1\"))", Program(id("\u00E91"))},
      {"Program (EId (Ident \"\"))", Program(id(""))},
      {"Program (EId (Ident \"a\\\"b\\\\\"))", Program(id("a\"b\\"))},
      {"Program (EId (Ident \"\\SO\\&H\\DEL\\NUL1\\n\"))", Program(id(std::string("\x0EH\x7F\0"
                                                                                  "1\n",
                                                                                  6)))},
  };
  // Only the reading direction is tested here, against texts written out by hand, so a mistake
  // shared by the writer and the reader cannot hide as it could in a round trip.
  for (const auto& [text, program] : programs)
    expectReadsOnce<Program>(0, text, program);
  expectReadsOnce<Exp>(0, "EId (Ident \"x\")", id("x"));
  expectReadsOnce<Exp>(11, "(EId (Ident \"x\"))", id("x"));
  expectReadsOnce<Exp>(0, "EInt (-5)", EInt(-5));
  expectReadsOnce<Ident>(0, "Ident \"x\"", Ident("x"));
}

// ---- Round trip ------------------------------------------------------------------------------

// Random trees whose identifiers hold quotes, backslashes, control characters, letters beyond
// ASCII and the characters that the quoted form guards against, and whose integers have any
// size and sign.
class TreeMaker {
 public:
  // A fixed seed makes the engine give the same sequence of numbers on each run, so a failure can
  // be repeated.
  explicit TreeMaker(std::uint64_t seed) : random_(seed) {}

  Ident ident() {
    // Neighbours matter as much as single characters: 14 followed by 'H', or a code above 127
    // followed by '0' or '9', gives text whose escapes would run together without a separator.
    // 0xD800 is a lone surrogate and has to survive the trip too.
    static const char32_t palette[] = {
        'a', 'Z', '_', '\'', '0',  '9',   'H',    ' ',    '"',    '\\',   '&',     '[',
        ']', '(', ')', ',',  0,    1,     7,      9,      10,     13,     14,      27,
        31,  127, 128, 0xA0, 0xE9, 0x3BB, 0x2028, 0x3000, 0xD800, 0xFFFF, 0x1F600, 0x10FFFF};
    std::string text;
    // Gives 0 to 5 characters, so empty identifiers occur as well.
    std::size_t length = pick(6);
    for (std::size_t i = 0; i < length; ++i)
      appendCodePoint(text, palette[pick(std::size(palette))]);
    return Ident(text);
  }

  mpz_class integer() {
    // Case 0 gives small values, case 1 the two ends of the 64-bit signed range, and the remaining
    // two of the four outcomes share the default, so about half of the integers are digit strings
    // of free length.
    switch (pick(4)) {
      case 0:
        // The unsigned pick becomes a signed long before 5 is taken away, so the result runs from
        // -5 to 4 and does not wrap.
        return mpz_class(static_cast<long>(pick(10))) - 5;
      case 1:
        return pick(2) ? mpz_class("9223372036854775807") : mpz_class("-9223372036854775808");
      default: {
        std::string digits(1 + pick(40), '0');
        for (char& d : digits)
          d = static_cast<char>('0' + pick(10));
        // The base must be given. The digits may begin with 0, and with its default base of 0 the
        // constructor would take such a string as octal and reject one like "089".
        mpz_class value(digits, 10);
        // Negating an mpz_class yields an expression object rather than a number; the wrapper
        // gives both branches of the conditional the same type.
        return pick(2) ? mpz_class(-value) : value;
      }
    }
  }

  Exp exp(int depth) {
    // At depth 0 only the first two kinds, the leaves, can be drawn, which ends the recursion.
    // Above that all six are possible, so depth is an upper limit and a branch may stop sooner.
    std::size_t kind = depth <= 0 ? pick(2) : pick(6);
    switch (kind) {
      case 0:
        return EId(ident());
      case 1:
        return EInt(integer());
      case 2:
        // C++ leaves the order in which the two arguments are evaluated open, so one seed may give
        // different trees under different compilers. The tests compare a tree only with its own
        // text and do not rely on a particular shape.
        return EApp(exp(depth - 1), exp(depth - 1));
      case 3:
        return EAdd(exp(depth - 1), exp(depth - 1));
      case 4:
        return ESub(exp(depth - 1), exp(depth - 1));
      default:
        return EAbs(ident(), exp(depth - 1));
    }
  }

 private:
  // Takes the engine's output modulo n instead of using a library distribution, whose results may
  // differ between standard libraries. n must not be zero; the result runs from 0 to n - 1.
  std::size_t pick(std::size_t n) { return static_cast<std::size_t>(random_() % n); }
  std::mt19937_64 random_;
};

template <class T>
void expectRoundTrip(const T& value, int precedence, const std::string& text) {
  auto readings = readTextForm<T>(precedence, text);
  ASSERT_EQ(readings.size(), 1u) << text;
  EXPECT_TRUE(readings[0].value == value) << text;
  EXPECT_EQ(readings[0].rest, "") << text;
}

TEST(AbsRead, TheTextFormOfEveryTreeReadsBackAsThatTree) {
  TreeMaker maker(20261221);
  for (int round = 0; round < 2000; ++round) {
    // Depths cycle through 0 to 6, so single leaves are covered along with bushy trees.
    Exp e = maker.exp(round % 7);
    std::string form = textForm(e);
    SCOPED_TRACE(form);
    expectRoundTrip(e, 0, form);
    // At 11 the writer has to add the parentheses that the reader insists on at that precedence,
    // so the pair is tested together.
    StringBuilder at11;
    textFormAt(at11, 11, e);
    expectRoundTrip(e, 11, at11.take());
    expectRoundTrip(Program(e), 0, textForm(Program(e)));
    Ident id = maker.ident();
    expectRoundTrip(id, 0, textForm(id));

    // The stray parenthesis must end the reading without spoiling it, and the space before it must
    // stay in the rest.
    std::string withRest = form + " ) rest";
    auto readings = readTextFormExp(0, withRest);
    ASSERT_EQ(readings.size(), 1u);
    EXPECT_EQ(readings[0].rest, " ) rest");
  }
  for (int round = 0; round < 200; ++round) {
    std::vector<Exp> exps;
    std::vector<Ident> idents;
    std::vector<Program> programs;
    // Lengths cycle through 0 to 4, so the empty list is written and read back for all three
    // element types.
    for (std::size_t i = 0; i < static_cast<std::size_t>(round % 5); ++i) {
      exps.push_back(maker.exp(3));
      idents.push_back(maker.ident());
      programs.push_back(Program(maker.exp(2)));
    }
    auto expList = readTextFormListExp(textFormList(exps));
    ASSERT_EQ(expList.size(), 1u);
    EXPECT_TRUE(expList[0].value == exps);
    auto identList = readTextFormListIdent(textFormList(idents));
    ASSERT_EQ(identList.size(), 1u);
    EXPECT_TRUE(identList[0].value == idents);
    auto programList = readTextFormListProgram(textFormList(programs));
    ASSERT_EQ(programList.size(), 1u);
    EXPECT_TRUE(programList[0].value == programs);
  }
}

TEST(AbsRead, DamagedTextFormsReadConsistently) {
  // Whatever a damaged text gives, it gives once per counted reading, and the value read comes
  // back from its own text form.
  TreeMaker maker(7);
  std::mt19937_64 random(11);
  static const std::string_view pieces[] = {"(",  ")",  "[", "]",    ",",    "\"",
                                            "'",  "\\", "-", " ",    "\\&",  "\\SO",
                                            "0x", "e",  ".", "\xC3", "\xE9", "\0"};
  for (int round = 0; round < 5000; ++round) {
    std::string text = textForm(maker.exp(round % 5));
    for (int edits = 1 + static_cast<int>(random() % 3); edits > 0; --edits) {
      // The position may equal the size, which erase, insert and resize all accept. Adding 1 also
      // keeps the divisor above zero once earlier edits have emptied the text.
      std::size_t at = random() % (text.size() + 1);
      switch (random() % 3) {
        case 0:
          text.erase(at, 1 + random() % 4);
          break;
        case 1:
          text.insert(at, pieces[random() % std::size(pieces)]);
          break;
        default:
          // The position is at most the size, so this only ever cuts the tail off, leaving open
          // quotes, brackets or parentheses behind.
          text.resize(at);
          break;
      }
    }
    SCOPED_TRACE(text);
    // The precedence runs from -1 to 11, so both sides of the step between 10 and 11 are tried.
    auto readings = readTextFormCounted<Exp>(static_cast<int>(random() % 13) - 1, text);
    // Most damage may well make the text unreadable, which is a proper outcome; what follows
    // applies only to texts that still read.
    if (readings.empty()) continue;
    ASSERT_EQ(readings.size(), 1u);
    EXPECT_GE(readings[0].count, 1);
    // The damaged text may read as another tree than the one it came from, so the value is
    // compared with the reading of its own text form, not with the original.
    std::string again = textForm(readings[0].value);
    auto reread = readTextFormExp(0, again);
    ASSERT_EQ(reread.size(), 1u) << again;
    EXPECT_TRUE(reread[0].value == readings[0].value);
  }
}

TEST(AbsRead, TheTextFormOfADeepTreeReadsBack) {
  // A million-deep left-nested chain of every binary constructor, and nested abstractions.
  Exp e = EInt(0);
  for (int i = 1; i <= 1'000'000; ++i) {
    // Odd steps make an identifier and even steps a negative integer, which is written in
    // parentheses. Traced from the start: step 1 adds an identifier with EAdd, step 2 applies ESub
    // to -2, step 3 wraps the chain in EAbs and drops its leaf, and step 4 applies EApp to -4.
    Exp leaf = i % 2 ? EId("x\u00E9") : EInt(-i);
    switch (i % 4) {
      case 0:
        e = EApp(std::move(e), std::move(leaf));
        break;
      case 1:
        e = EAdd(std::move(e), std::move(leaf));
        break;
      case 2:
        e = ESub(std::move(e), std::move(leaf));
        break;
      default:
        e = EAbs("v", std::move(e));
        break;
    }
  }
  std::string form = textForm(Program(e));
  auto readings = readTextFormProgram(0, form);
  ASSERT_EQ(readings.size(), 1u);
  // The comparison itself has to get through a million levels, as do the writing and the reading
  // before it.
  EXPECT_TRUE(readings[0].value == Program(e));
}

// ---- Identifier texts: string literals and escapes -------------------------------------------

struct TextCase {
  std::string literal;                // the text after the word Ident
  std::optional<std::string> result;  // none: no reading
};

void checkTextCases(const std::vector<TextCase>& cases) {
  for (const TextCase& c : cases) {
    // The literal is the argument of the word Ident, so parentheses around it are part of the case
    // and not of the identifier value.
    std::string text = "Ident " + c.literal;
    SCOPED_TRACE(text);
    if (c.result)
      expectReadsOnce<Ident>(0, text, Ident(*c.result));
    else
      expectNoReading<Ident>(0, text);
  }
}

// The numeric cases meet at the last code point: 1114111 is 0x10FFFF, while 1114112, \x110000 and
// \o4200000 are all one past it and have no reading. A control escape stands for its character's
// code less 64, so \^A is 1 and \^_ is 31. Names match at their longest, so \SOH is code 1 while
// \SOx is code 14 followed by x; beginnings of names such as \S and \DE are not escapes.
TEST(AbsRead, StringLiteralsAndTheirEscapes) {
  checkTextCases({
      {R"("")", ""},
      {R"("\120")", "x"},
      {R"("\x78")", "x"},
      {R"("\X78")", "x"},
      {R"("\o170")", "x"},
      {R"("\O170")", "x"},
      {R"("a\&b")", "ab"},
      {R"("\&")", ""},
      {"\"a\\   \\b\"", "ab"},
      {"\"a\\\n\t\r\\b\"", "ab"},
      {"\"a\\\u3000\u00A0\\b\"", "ab"},
      {"\"a\\ b\"", std::nullopt},  // a gap must close with a backslash
      {R"("\SOH")", "\x01"},
      {R"("\SO\&H")", "\x0EH"},
      {R"("\SOx")", "\x0Ex"},
      {R"("\a\b\f\n\r\t\v")", "\a\b\f\n\r\t\v"},
      {R"("\\\"\'")", "\\\"'"},
      {R"("'")", "'"},
      {R"("\^@")", std::string(1, '\0')},
      {R"("\^A\^Z\^[\^\\^]\^^\^_")", "\x01\x1A\x1B\x1C\x1D\x1E\x1F"},
      {R"("\^a")", std::nullopt},
      {R"("\^`")", std::nullopt},
      {R"("\^")", std::nullopt},
      {R"("\233\&1")", "\u00E91"},
      {R"("\2331")", "\u091B"},  // every digit belongs to the escape: code 2331
      {R"("\1114111")", "\U0010FFFF"},
      {R"("\x10FFFF")", "\U0010FFFF"},
      {R"("\1114112")", std::nullopt},
      {R"("\x110000")", std::nullopt},
      {R"("\o4200000")", std::nullopt},
      {R"("\99999999999999999999999")", std::nullopt},
      {R"("\x")", std::nullopt},
      {R"("\xg")", std::nullopt},
      {R"("\o8")", std::nullopt},
      {R"("\q")", std::nullopt},
      {R"("\S")", std::nullopt},
      {R"("\DE")", std::nullopt},
      {R"("abc)", std::nullopt},
      {R"("abc\")", std::nullopt},
      {R"("\)", std::nullopt},
      {"\"", std::nullopt},
      // Characters stand for themselves, line breaks and characters beyond ASCII included.
      {"\"a\nb\tc\"", "a\nb\tc"},
      {"\"\u03BB\u20AC\U0001F600\"", "\u03BB\u20AC\U0001F600"},
      {"(\"x\")", "x"},
      {"((( \"x\" )))", "x"},
      {"((\"x\")", std::nullopt},
  });
}

TEST(AbsRead, EveryNamedControlEscape) {
  const std::vector<std::pair<std::string, int>> names = {
      {"NUL", 0},  {"SOH", 1},  {"STX", 2},  {"ETX", 3},  {"EOT", 4},  {"ENQ", 5},   {"ACK", 6},
      {"BEL", 7},  {"BS", 8},   {"HT", 9},   {"LF", 10},  {"VT", 11},  {"FF", 12},   {"CR", 13},
      {"SO", 14},  {"SI", 15},  {"DLE", 16}, {"DC1", 17}, {"DC2", 18}, {"DC3", 19},  {"DC4", 20},
      {"NAK", 21}, {"SYN", 22}, {"ETB", 23}, {"CAN", 24}, {"EM", 25},  {"SUB", 26},  {"ESC", 27},
      {"FS", 28},  {"GS", 29},  {"RS", 30},  {"US", 31},  {"SP", 32},  {"DEL", 127},
  };
  for (const auto& [name, code] : names) {
    // Built from a count and a character so that NUL gives a text of one zero byte, not an empty
    // one.
    std::string expected(1, static_cast<char>(code));
    // Each name is tried both in a string literal and as a single element of a character list, for
    // example "\NUL" and ['\NUL'].
    checkTextCases({{"\"\\" + name + "\"", expected}, {"['\\" + name + "']", expected}});
  }
}

TEST(AbsRead, EveryEscapeTheQuotedFormWritesReadsBack) {
  // Each code point alone and before a digit and an H, quoted as the text form quotes it.
  std::vector<char32_t> codes;
  for (char32_t c = 0; c < 0x300; ++c)
    codes.push_back(c);
  // These are the edges where the UTF-8 length changes, 0x7FF to 0x800 and 0xFFFF to 0x10000, then
  // the two ends of the surrogate range and the last code point.
  for (char32_t c : {0x7FFu, 0x800u, 0xD800u, 0xDFFFu, 0xFFFFu, 0x10000u, 0x10FFFFu})
    codes.push_back(c);
  for (char32_t c : codes) {
    // The digit would lengthen a decimal escape and the H would turn \SO into \SOH, unless the
    // quoted form keeps them apart.
    for (std::string after : {"", "1", "H", "a"}) {
      std::string text;
      appendCodePoint(text, c);
      text += after;
      std::string form = "Ident " + quotedText(text);
      auto readings = readTextFormIdent(0, form);
      ASSERT_EQ(readings.size(), 1u) << form;
      EXPECT_EQ(readings[0].value.text(), text) << form;
      EXPECT_EQ(readings[0].rest, "");
    }
  }
}

// ---- Identifier texts: character lists -------------------------------------------------------

TEST(AbsRead, CharacterLists) {
  // The helper demands exactly one reading, so parentheses around single elements, as in (('c')),
  // must not add any, unlike those around the whole list in the next test.
  checkTextCases({
      {"['x']", "x"},
      {"['a','b']", "ab"},
      {"[ 'a' , ( 'b' ) , (('c')) ]", "abc"},
      {"[]", ""},
      {"[ ]", ""},
      {R"(['\n','\'','"','\\','\SOH','\^A','\120','\x3bb'])", "\n'\"\\\x01\x01x\u03BB"},
      {"['\u03BB','\U0001F600']", "\u03BB\U0001F600"},
      {"['\n']", "\n"},
      {"['a',]", std::nullopt},
      {"[,'a']", std::nullopt},
      {"['a''b']", std::nullopt},
      {"['ab']", std::nullopt},
      {"['']", std::nullopt},
      {"[''']", std::nullopt},
      {"['\\']", std::nullopt},
      {"['\\&']", std::nullopt},  // the empty escape and gaps belong to strings only
      {"['\\ \\']", std::nullopt},
      {"['a'", std::nullopt},
      {"['a", std::nullopt},
      {"[a]", std::nullopt},
      {"[\"a\"]", std::nullopt},
      {"[['a']]", std::nullopt},
      {"[('a']", std::nullopt},
      {"['\\1114112']", std::nullopt},
  });
}

TEST(AbsRead, ParenthesesAroundACharacterListGiveOneMoreReadingEach) {
  // With k pairs directly around a character list there are k + 1 readings: four pairs around []
  // give 5. Pairs around the element, around the whole Ident or around a string literal add
  // nothing, so "(Ident ([('x')]))" has 2 from its single pair around the list.
  const std::vector<std::tuple<std::string, unsigned, std::string>> cases = {
      {"Ident ['x']", 1, "x"},       {"Ident (['x'])", 2, "x"},
      {"Ident ((['x']))", 3, "x"},   {"Ident ( ( ( ( [] ) ) ) )", 5, ""},
      {"Ident (\"x\")", 1, "x"},     {"Ident ((\"x\"))", 1, "x"},
      {"(Ident ([('x')]))", 2, "x"}, {"Ident ([(('x')),'y'])", 2, "xy"},
  };
  for (const auto& [text, count, value] : cases) {
    SCOPED_TRACE(text);
    std::string withRest = text + " .";
    auto readings = readTextFormIdent(0, withRest);
    ASSERT_EQ(readings.size(), count);
    for (const Reading<Ident>& r : readings) {
      EXPECT_EQ(r.value.text(), value);
      EXPECT_EQ(r.rest, " .");
    }
  }
  // Readings multiply across the identifier texts of one value.
  auto readings = readTextFormExp(0, "EAbs (Ident (['x'])) (EId (Ident ((['y']))))");
  // Two readings of (['x']) times three of ((['y'])) make six, all with the same value.
  ASSERT_EQ(readings.size(), 6u);
  for (const Reading<Exp>& r : readings)
    EXPECT_EQ(show(r.value), show(EAbs("x", id("y"))));
  // (('c')) is neither a list nor a string and has no reading, which leaves the whole list with
  // none. The next line puts brackets around it and gets 2 * 1 * 3 = 6.
  EXPECT_EQ(readTextFormListIdent("[Ident (['a']),Ident \"b\",(Ident (('c')))]").size(), 0u);
  EXPECT_EQ(readTextFormListIdent("[Ident (['a']),Ident \"b\",(Ident ((['c'])))]").size(), 6u);
}

TEST(AbsRead, CountsOfReadingsBeyondAnyVector) {
  // Seventy texts of two readings each: 2^70 equal readings, given as one with its count.
  std::string text = "[" + repeat("Ident (['a']),", 69) + "Ident (['a'])]";
  auto counted = readTextFormListCounted<Ident>(text);
  ASSERT_EQ(counted.size(), 1u);
  // Each of the seventy elements doubles the count, which is far beyond 64 bits and needs an
  // arbitrary-size integer.
  EXPECT_EQ(counted[0].count, mpz_class(1) << 70);
  EXPECT_EQ(counted[0].value.size(), 70u);
  EXPECT_EQ(counted[0].rest, "");
  // The listing reader would have to return 2^70 separate entries, so it reports the excess by
  // throwing.
  EXPECT_THROW(readTextFormListIdent(text), std::length_error);
  // The counted readers give the same results as the listing ones otherwise.
  auto one = readTextFormCounted<Exp>(0, "EInt 5 x");
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].count, 1);
  EXPECT_EQ(one[0].rest, " x");
  EXPECT_TRUE(readTextFormCounted<Exp>(0, "EInt x").empty());
  EXPECT_TRUE(readTextFormListCounted<Exp>("[EInt x]").empty());
}

// ---- Lists -----------------------------------------------------------------------------------

TEST(AbsRead, Lists) {
  auto two = readTextFormListExp("[EInt 1,EInt 2]");
  ASSERT_EQ(two.size(), 1u);
  EXPECT_EQ(show(two[0].value), show(std::vector<Exp>{EInt(1), EInt(2)}));
  EXPECT_EQ(two[0].rest, "");

  // The optional separates a text without a reading from one that reads as the empty list: "[]"
  // expects an empty vector, "[EInt 1,]" expects nothing.
  const std::vector<std::tuple<std::string, std::optional<std::vector<Exp>>, std::string>> cases = {
      {"[]", std::vector<Exp>{}, ""},
      {"([EInt 1])", std::vector<Exp>{EInt(1)}, ""},
      {" ( ( [ ] ) ) ,", std::vector<Exp>{}, " ,"},
      {"[ (EInt 1) , ((EInt (-2))) ]]", std::vector<Exp>{EInt(1), EInt(-2)}, "]"},
      {"[EId (Ident ['x']),EInt 2]", std::vector<Exp>{id("x"), EInt(2)}, ""},
      {"[EInt 1,]", std::nullopt, ""},
      {"[,EInt 1]", std::nullopt, ""},
      {"[EInt 1", std::nullopt, ""},
      {"[EInt 1 EInt 2]", std::nullopt, ""},
      {"([EInt 1]", std::nullopt, ""},
      {"[[EInt 1]]", std::nullopt, ""},
      {"EInt 1", std::nullopt, ""},
      {"", std::nullopt, ""},
  };
  for (const auto& [text, value, rest] : cases) {
    SCOPED_TRACE(text);
    auto readings = readTextFormListExp(text);
    if (!value) {
      EXPECT_TRUE(readings.empty());
      // Leaves before readings[0], which does not exist for these cases.
      continue;
    }
    // Parentheses around a list of values add no readings, so "([EInt 1])" reads once, where the
    // same pair around a character list would give two.
    ASSERT_EQ(readings.size(), 1u);
    EXPECT_EQ(show(readings[0].value), show(*value));
    EXPECT_EQ(readings[0].rest, rest);
  }

  auto idents = readTextFormListIdent("[Ident \"a\",Ident \"b\"]");
  ASSERT_EQ(idents.size(), 1u);
  EXPECT_EQ(show(idents[0].value), show(std::vector<Ident>{"a", "b"}));
  auto programs = readTextFormListProgram("[Program (EInt 1),(Program (EInt 2))]");
  ASSERT_EQ(programs.size(), 1u);
  EXPECT_EQ(show(programs[0].value),
            show(std::vector<Program>{Program(EInt(1)), Program(EInt(2))}));
  // Elements need their constructor word; a bare string literal is no Ident.
  EXPECT_TRUE(readTextFormList<Ident>("[\"a\"]").empty());
  EXPECT_EQ(readTextFormList<Exp>("[EInt (-5)]").size(), 1u);
}

// ---- Deep and hostile inputs -----------------------------------------------------------------

TEST(AbsRead, TenMillionConstructorsInALeftNestedSum) {
  // EAdd (EAdd (... (EInt 0) (EInt 1)) ...) (EInt n): n sums and n + 1 integers.
  constexpr std::size_t n = 5'000'000;
  std::string text = repeat("EAdd (", n) + "EInt 0";
  // Each step first closes the parenthesis opened by one "EAdd (". For n = 2 the text becomes
  // "EAdd (EAdd (EInt 0) (EInt 1)) (EInt 2)".
  for (std::size_t i = 1; i <= n; ++i)
    text += ") (EInt " + std::to_string(i) + ")";
  auto readings = readTextFormExp(0, text);
  ASSERT_EQ(readings.size(), 1u);
  EXPECT_EQ(readings[0].rest, "");
  // A borrowed pointer into the tree: readings owns the nodes and must stay alive during the walk.
  const detail::ExpNode* node = readings[0].value.node();
  // The outermost sum holds the last integer, so the walk down the left side meets n first and 1
  // last. Stopping at 1 also keeps the unsigned counter from wrapping below zero.
  for (std::size_t i = n; i >= 1; --i) {
    ASSERT_EQ(node->kind, ExpKind::EAdd);
    ASSERT_EQ(node->pair.right->kind, ExpKind::EInt);
    ASSERT_EQ(node->pair.right->small, static_cast<std::int64_t>(i));
    node = node->pair.left;
  }
  ASSERT_EQ(node->kind, ExpKind::EInt);
  EXPECT_EQ(node->small, 0);
}

TEST(AbsRead, DeepRightNestingAndAbstractions) {
  constexpr std::size_t n = 1'000'000;
  std::string apps = repeat("EApp (EId (Ident \"f\")) (", n) + "EId (Ident \"x\")" + repeat(")", n);
  auto readings = readTextFormExp(0, apps);
  ASSERT_EQ(readings.size(), 1u);
  const detail::ExpNode* node = readings[0].value.node();
  // Here the depth lies in the right child, and each left child is the identifier "f".
  for (std::size_t i = 0; i < n; ++i) {
    ASSERT_EQ(node->kind, ExpKind::EApp);
    ASSERT_EQ(detail::identText(node->pair.left->named.ident), "f");
    node = node->pair.right;
  }
  EXPECT_EQ(detail::identText(node->named.ident), "x");

  std::string abs =
      "Program (" + repeat("EAbs (Ident \"x\") (", n) + "EId (Ident \"x\")" + repeat(")", n) + ")";
  auto programs = readTextFormProgram(0, abs);
  ASSERT_EQ(programs.size(), 1u);
  // The pointer now borrows from programs, which holds the second tree for the rest of the test.
  // The walk follows the body of each abstraction.
  node = programs[0].value.exp().node();
  for (std::size_t i = 0; i < n; ++i) {
    ASSERT_EQ(node->kind, ExpKind::EAbs);
    node = node->named.body;
  }
  EXPECT_EQ(node->kind, ExpKind::EId);
}

TEST(AbsRead, AHundredThousandParentheses) {
  constexpr std::size_t n = 100'000;
  std::string open = repeat("(", n), close = repeat(")", n);
  expectReadsOnce<Exp>(11, open + "EInt 5" + close, EInt(5));
  expectReadsOnce<Exp>(0, "EInt " + open + "-5" + close, EInt(-5));
  // Puts the pairs in the three places where they may stand here: around the expression, around
  // the Ident argument and around the string literal. None of them multiplies the readings.
  expectReadsOnce<Exp>(0, open + "EId " + open + "Ident " + open + "\"x\"" + close + close + close,
                       id("x"));
  // Around a character list and around its element: one reading more per outer pair.
  auto counted = readTextFormCounted<Ident>(
      0, "Ident " + open + "[" + open + "'x'" + close + "]" + close + " rest");
  ASSERT_EQ(counted.size(), 1u);
  // The n pairs around the list give 100,001 readings, and the n pairs around 'x' give none extra.
  // The counted reader returns them as one entry instead of a vector of equal values.
  EXPECT_EQ(counted[0].count, n + 1);
  EXPECT_EQ(counted[0].value.text(), "x");
  EXPECT_EQ(counted[0].rest, " rest");
}

TEST(AbsRead, UnbalancedAndHostileInputsHaveNoReading) {
  constexpr std::size_t n = 1'000'000;
  const std::string open = repeat("(", n);
  // Many of these fail only at the very end, by one missing parenthesis or an unfinished literal,
  // after a million pieces have been read, so giving up must work at full depth too.
  const std::vector<std::string> texts = {
      open,
      open + "EInt 5",
      open + "EInt 5" + repeat(")", n - 1),
      repeat("EAdd (", n),
      repeat("EAdd (EInt 1) (", n) + "EInt 1" + repeat(")", n - 1),
      repeat("(EAdd ", n) + "(EInt 1)",
      "EInt " + open + "5",
      "EId (Ident " + open + "['x']" + repeat(")", n - 1),
      "EId (Ident [" + open + "'x'" + repeat(")", n - 1) + "])",
      "EId (Ident " + repeat("[", n),
      "EId (Ident \"" + repeat("\\&", n),
      "EId (Ident \"" + repeat("\\1", n),
      "EInt " + repeat("9", n) + ".5",
      "[" + repeat("EInt 1,", n),
      repeat("([", n),
  };
  for (const std::string& text : texts) {
    // The texts run to millions of characters, so the failure message shows just the first forty.
    EXPECT_TRUE(readTextFormCounted<Exp>(0, text).empty()) << text.substr(0, 40);
    EXPECT_TRUE(readTextFormCounted<Program>(0, text).empty());
    EXPECT_TRUE(readTextFormListCounted<Exp>(text).empty());
  }
  // A number a million digits long is read exactly.
  auto big = readTextFormExp(0, "EInt " + repeat("9", n));
  ASSERT_EQ(big.size(), 1u);
  mpz_class nines;
  mpz_ui_pow_ui(nines.get_mpz_t(), 10, n);
  // A number made of n nines is 10^n - 1, just as 999 is 1000 - 1, which gives the expected value
  // without parsing the digits a second time.
  EXPECT_EQ(big[0].value.integer(), nines - 1);
}

TEST(AbsRead, InvalidBytesAreReadAsTheirOwnCodePoints) {
  // A byte outside any UTF-8 sequence stands for the code point of its value: 0xE9 is é.
  expectReadsOnce<Ident>(0, "Ident \"\xE9\"", Ident("\u00E9"));
  expectReadsOnce<Ident>(0, "Ident ['\xE9']", Ident("\u00E9"));
  expectNoReading<Exp>(0, "EInt\xE9 5");  // é continues the word
  // The literal is split because a hexadecimal escape takes in every hexadecimal digit that
  // follows, so "\xA05" would be one escape and not the byte 0xA0 followed by 5.
  expectReadsOnce<Exp>(0,
                       "EInt\xA0"
                       "5",
                       EInt(5));  // U+00A0 is white space
  // The length 8 keeps the zero byte and the two characters after it in the string. A zero byte is
  // not white space, so the number behind it is out of reach.
  expectNoReading<Exp>(0, std::string("EInt \0 5", 8));
}

}  // namespace
