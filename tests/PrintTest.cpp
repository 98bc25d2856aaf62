// The printer: tokens with precedence-driven parentheses, literal escapes, number texts, the
// layout of token sequences, and printTree of trees of any depth.
#include <gtest/gtest.h>

#include "support/Repeated.hpp"
#include "support/Wrapped.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Grammar/Abs.hpp"
#include "Grammar/Par.hpp"
#include "Grammar/Print.hpp"

namespace {

using namespace Grammar;

// Checks the printer in stages: the tokens and parentheses a tree gives, the texts of numbers and
// literals, the layout of token sequences, and finally whole trees printed and parsed back. Small
// helpers build leaves and documents, and worked cases pin exact texts. Random inputs are then
// compared with an independent statement of the layout rules that builds its output from the last
// token to the first. The stored route (prtDoc, then render) and the streamed route (prt into a
// Layout) have to agree with it. Generators use fixed seeds, so a failing round comes back on each
// run.
Exp v(const char* name) {
  return EId(name);
}
// Takes values that fit in 64 bits; cases with longer integers build EInt from an mpz_class
// instead.
Exp n(std::int64_t value) {
  return EInt(value);
}

// Token texts joined by commas (no token of these cases is a comma).
template <class T>
std::string tokensOf(int level, const T& x) {
  std::string joined;
  TokenDoc d = prtDoc(level, x);
  for (std::size_t i = 0; i < d.size(); ++i) {
    if (i > 0) joined += ',';
    joined += d.at(i);
  }
  return joined;
}

// Makes a document straight from texts, without a tree, so layout cases can use sequences such as
// a lone "}" that need not be a sensible program.
TokenDoc docOf(const std::vector<std::string>& tokens) {
  TokenDoc d;
  for (const std::string& t : tokens)
    d.token(t);
  return d;
}

// The text of x printed at level by prt into a layout.
template <class T>
std::string laidOut(int level, const T& x) {
  StringBuilder out;
  Layout layout(out);
  prt(layout, level, x);
  layout.finish();
  return out.take();
}

// A builder that offers exactly the room asked for, each time in an allocation of its own: a
// writer that writes beyond the room it made, counting on room made earlier, writes outside the
// allocation (which the address sanitizer reports) or garbles the text.
class ExactRoomBuilder final : public TextBuilder {
 public:
  ~ExactRoomBuilder() override = default;
  std::string take() {
    keepWindow();
    return std::move(text_);
  }

 protected:
  void makeRoom(std::size_t n) override {
    keepWindow();
    window_ = std::make_unique<char[]>(n);
    cur_ = window_.get();
    end_ = cur_ + n;
  }

 private:
  void keepWindow() {
    if (window_) text_.append(window_.get(), static_cast<std::size_t>(cur_ - window_.get()));
    window_.reset();
    cur_ = end_ = nullptr;
  }
  std::unique_ptr<char[]> window_;
  std::string text_;
};

// The text form and the printed program of tree as the report's one walk writes both at once,
// the printed text held back meanwhile, against each written by itself; for a tree of modest
// size, also into builders that give exactly the room asked for.
void expectBothFormsInOneWalk(const Program& tree) {
  StringBuilder text;
  HoldingBuilder held;
  textFormAndPrint(text, held, tree);
  StringBuilder printed;
  printed.append("printed: ");
  held.appendTo(printed);
  std::string expectedText = textForm(tree);
  std::string expectedPrinted = printTree(tree);
  EXPECT_TRUE(text.take() == expectedText) << expectedText.substr(0, 200);
  EXPECT_TRUE(printed.take() == "printed: " + expectedPrinted) << expectedText.substr(0, 200);
  if (expectedText.size() > 100'000) return;
  ExactRoomBuilder exactText, exactPrinted;
  textFormAndPrint(exactText, exactPrinted, tree);
  EXPECT_TRUE(exactText.take() == expectedText) << expectedText.substr(0, 200);
  EXPECT_TRUE(exactPrinted.take() == expectedPrinted) << expectedText.substr(0, 200);
}

// ---- Holding text -----------------------------------------------------------------------------

// The held text comes out whole and in order, whatever the sizes of its pieces: within the bytes
// the builder holds itself, across them into blocks, a first piece larger than those bytes, pieces
// written through reserve as well as append, and a builder used again after it has handed over
// its text.
TEST(HoldingText, PiecesOfEverySizeComeOutInOrder) {
  struct Case {
    const char* name;
    std::vector<std::size_t> sizes;
  };
  const Case cases[] = {
      {"nothing", {}},
      {"one byte", {1}},
      {"the builder's own bytes exactly", {4096}},
      {"one byte beyond them", {4095, 2}},
      {"a first piece larger than them", {5000}},
      {"small, large, small", {100, 5000, 3}},
      {"many pieces into doubling blocks", std::vector<std::size_t>(200, 3000)},
      {"pieces of a mebibyte into large blocks", std::vector<std::size_t>(6, std::size_t{1} << 20)},
  };
  HoldingBuilder held;
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      std::string expected;
      for (std::size_t k = 0; k < c.sizes.size(); ++k) {
        std::string piece(c.sizes[k], static_cast<char>('a' + (k + round) % 26));
        if (k % 2) {
          char* at = held.reserve(piece.size());
          std::memcpy(at, piece.data(), piece.size());
          held.advance(piece.size());
        } else {
          held.append(piece);
        }
        expected += piece;
      }
      StringBuilder out;
      out.append("> ");
      held.appendTo(out);
      EXPECT_TRUE(out.take() == "> " + expected) << c.name << ", round " << round;
    }
  }
}

// ---- prt: tokens and parentheses -------------------------------------------------------------

TEST(PrintTokens, ParenthesesFollowPrecedence) {
  struct Case {
    int level;
    Exp tree;
    const char* tokens;
  };
  // Parentheses appear when the level asked for is above the construct's own: 0 for an
  // abstraction, 1 for sums and differences, 2 for an application, 3 for a leaf. The right operand
  // is asked for one level higher than the left, so 1-(2-3) keeps its parentheses while (1-2)-3
  // prints without them. A negative integer is still a leaf and gets none as an argument, and a
  // default Exp prints as 0.
  const Case cases[] = {
      {0, ESub(n(1), ESub(n(2), n(3))), "1,-,(,2,-,3,)"},
      {0, ESub(ESub(n(1), n(2)), n(3)), "1,-,2,-,3"},
      {0, EApp(v("f"), EApp(v("g"), v("x"))), "f,(,g,x,)"},
      {0, EApp(EApp(v("f"), v("g")), v("x")), "f,g,x"},
      {0, EApp(EAdd(v("a"), v("b")), v("z")), "(,a,+,b,),z"},
      {0, EAdd(n(1), EAbs("x", v("x"))), "1,+,(,\\,x,->,x,)"},
      {0, EApp(EAbs("x", v("x")), n(3)), "(,\\,x,->,x,),3"},
      {0, EAbs("x", EAbs("y", EAdd(v("x"), v("y")))), "\\,x,->,\\,y,->,x,+,y"},
      {0, EApp(v("f"), n(-5)), "f,-5"},
      {0, EAdd(EAdd(v("a"), v("b")), EAdd(v("c"), v("d"))), "a,+,b,+,(,c,+,d,)"},
      {0, EApp(v("f"), EAbs("y", v("y"))), "f,(,\\,y,->,y,)"},
      {3, v("x"), "x"},
      {4, v("x"), "(,x,)"},
      {4, n(7), "(,7,)"},
      {2, EApp(v("f"), v("x")), "f,x"},
      {3, EApp(v("f"), v("x")), "(,f,x,)"},
      {1, EAdd(v("a"), v("b")), "a,+,b"},
      {2, ESub(v("a"), v("b")), "(,a,-,b,)"},
      {0, EAbs("p", v("p")), "\\,p,->,p"},
      {1, EAbs("p", v("p")), "(,\\,p,->,p,)"},
      {-7, EAbs("p", v("p")), "\\,p,->,p"},
      {0, Exp(), "0"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(tokensOf(c.level, c.tree), c.tokens) << textForm(c.tree) << " at " << c.level;
}

TEST(PrintTokens, ProgramsAndLeaves) {
  EXPECT_EQ(tokensOf(0, Program(EAdd(n(1), v("x")))), "main,=,1,+,x");
  // A program has level 0, so level 1 already encloses it. Identifiers and bare integers ignore
  // the level, unlike the EId and EInt leaves, which are enclosed from level 4.
  EXPECT_EQ(tokensOf(1, Program(v("x"))), "(,main,=,x,)");
  EXPECT_EQ(tokensOf(0, Ident("x'_y")), "x'_y");
  EXPECT_EQ(tokensOf(9, Ident("x'_y")), "x'_y");
  EXPECT_EQ(tokensOf(0, mpz_class("-12345678901234567890", 10)), "-12345678901234567890");
  EXPECT_EQ(tokensOf(5, mpz_class(42)), "42");
  EXPECT_EQ(tokensOf(0, EInt(mpz_class("12345678901234567890", 10))), "12345678901234567890");
  EXPECT_EQ(tokensOf(0, EApp(v("f"), EInt(mpz_class("-98765432109876543210", 10)))),
            "f,-98765432109876543210");
  EXPECT_EQ(tokensOf(0, 42), "42");
  EXPECT_EQ(tokensOf(0, std::uint64_t{18446744073709551615u}), "18446744073709551615");
}

TEST(PrintTokens, SequencesHaveNoSeparators) {
  // An empty sequence gives no token at all, not an empty one.
  EXPECT_EQ(prtDoc(0, std::vector<Ident>{}).size(), 0u);
  EXPECT_EQ(tokensOf(0, std::vector<Ident>{"a", "b"}), "a,b");
  EXPECT_EQ(tokensOf(7, std::vector<Ident>{"a", "b"}), "a,b");
  // Every element at the same level.
  EXPECT_EQ(tokensOf(3, std::vector<Exp>{EApp(v("f"), v("x")), v("y")}), "(,f,x,),y");
  EXPECT_EQ(tokensOf(0, std::vector<char32_t>{U'a', U'\''}), "'a','\\''");
}

TEST(PrintTokens, DocumentFunctions) {
  // The empty document in the middle adds nothing to the result, whereas doc("") below does hold
  // one token, whose text is empty.
  TokenDoc ab = concatD(std::vector<TokenDoc>{doc("a"), TokenDoc(), doc("b")});
  EXPECT_EQ(ab.texts(), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(concatD(std::vector<TokenDoc>{}).empty());
  EXPECT_EQ(parenth(ab).texts(), (std::vector<std::string>{"(", "a", "b", ")"}));
  EXPECT_EQ(parenth(TokenDoc()).texts(), (std::vector<std::string>{"(", ")"}));
  // The first argument is the level asked for and the second the construct's own. Only a strictly
  // greater first one encloses: 2 over 1 gives four tokens, 1 over 1 leaves the two.
  EXPECT_EQ(prPrec(2, 1, ab).size(), 4u);
  EXPECT_EQ(prPrec(1, 1, ab).size(), 2u);
  EXPECT_EQ(prPrec(-5, 0, ab).size(), 2u);
  EXPECT_EQ(doc("").texts(), (std::vector<std::string>{""}));
}

// ---- Number texts ----------------------------------------------------------------------------

TEST(PrintTokens, DoubleTexts) {
  // Magnitudes from 0.1 up to but not including 10000000 are written plainly, others with an
  // exponent: 9999999 gives 9999999.0 and 10000000 gives 1.0e7. There is a digit on both sides of
  // the point even for whole numbers. Zero is plain and keeps its sign, while NaN loses it.
  const std::pair<double, const char*> cases[] = {
      {0.1, "0.1"},
      {1, "1.0"},
      {10, "10.0"},
      {1234567, "1234567.0"},
      {9999999, "9999999.0"},
      {0, "0.0"},
      {-0.0, "-0.0"},
      {10000000, "1.0e7"},
      {12345678, "1.2345678e7"},
      {0.01, "1.0e-2"},
      {0.0015, "1.5e-3"},
      {-2.5, "-2.5"},
      {0.5, "0.5"},
      {123.456, "123.456"},
      {100, "100.0"},
      {0.3, "0.3"},
      {2.0 / 3.0, "0.6666666666666666"},
      {1e21, "1.0e21"},
      {1e22, "1.0e22"},
      {-1e-7, "-1.0e-7"},
      {5e-324, "5.0e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {std::numeric_limits<double>::infinity(), "Infinity"},
      {-std::numeric_limits<double>::infinity(), "-Infinity"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {-std::numeric_limits<double>::quiet_NaN(), "NaN"},
  };
  for (const auto& [value, text] : cases)
    EXPECT_EQ(tokensOf(0, value), text) << value;
  EXPECT_EQ(printTree(-2.5), "-2.5");
}

// Every text reads back as the number it came from.
TEST(PrintTokens, DoubleTextsReadBack) {
  std::mt19937_64 rng(3);
  for (int k = 0; k < 20000; ++k) {
    // Random bit patterns, rather than random values in a range, reach the whole span of
    // exponents, both signs and subnormal numbers.
    std::uint64_t bits = rng();
    double x;
    std::memcpy(&x, &bits, sizeof x);
    // Infinities and NaN have no decimal point in their texts, and a NaN does not compare equal to
    // itself, so neither check below would hold for them.
    if (!std::isfinite(x)) continue;
    std::string text = tokensOf(0, x);
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), x) << text;
    EXPECT_NE(text.find('.'), std::string::npos) << text;
  }
}

// ---- Literal escapes and text builders -------------------------------------------------------

TEST(PrintEscapes, MkEsc) {
  struct Case {
    char32_t q;
    char32_t ch;
    // A std::string rather than a const char*, because the text expected for character 0 is one
    // zero byte, at which a C string would end.
    std::string text;
  };
  // A backslash goes before the quote in use, before a backslash, and into the forms for newline
  // and tab. The other quote, a carriage return and control characters stay as they are, encoded
  // in UTF-8. The value 0x110000 lies past the last code point and comes out as U+FFFD, the bytes
  // EF BF BD.
  const Case cases[] = {
      {U'"', U'"', "\\\""},
      {U'"', U'\'', "'"},
      {U'\'', U'\'', "\\'"},
      {U'\'', U'"', "\""},
      {U'"', U'\\', "\\\\"},
      {U'\\', U'\\', "\\\\"},
      {U'"', U'\n', "\\n"},
      {U'"', U'\t', "\\t"},
      {U'"', U'\r', "\r"},
      {U'"', 0, std::string(1, '\0')},
      {U'"', 0x7F, "\x7F"},
      {U'"', 0xE9, "\xC3\xA9"},
      {U'"', 0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {U'"', 0x110000, "\xEF\xBF\xBD"},
      {U'x', U'x', "\\x"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(mkEsc(c.q, c.ch), c.text) << static_cast<std::uint32_t>(c.ch);
}

TEST(PrintEscapes, PrintStringIsOneQuotedToken) {
  // The lone byte E9 is not valid UTF-8, yet it is expected back unchanged between the quotes:
  // string bytes are kept, not replaced.
  const std::pair<std::string, std::string> cases[] = {
      {"", "\"\""},          {"a\"b", "\"a\\\"b\""},  {"it's", "\"it's\""},
      {"\n\r", "\"\\n\r\""}, {"\\\t", "\"\\\\\\t\""}, {"\xC3\xA9\x01", "\"\xC3\xA9\x01\""},
      {"\xE9", "\"\xE9\""},
  };
  for (const auto& [text, token] : cases) {
    TokenDoc d = printString(text);
    // Stops the test if there is no token, since the next line reads the first one.
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d.at(0), token);
    EXPECT_EQ(tokensOf(4, std::string_view(text)), token);
  }
  // Plain C strings and std::string print as quoted literals too; only Ident gives its text bare.
  EXPECT_EQ(tokensOf(0, "a\"b"), "\"a\\\"b\"");
  EXPECT_EQ(tokensOf(0, std::string("x")), "\"x\"");
}

TEST(PrintEscapes, CharactersBetweenApostrophes) {
  // The length 3 is passed for character 0 because the constructor without it would stop at the
  // zero byte and lose the closing apostrophe.
  const std::pair<char32_t, std::string> cases[] = {
      {U'\'', "'\\''"}, {U'"', "'\"'"},       {U'\\', "'\\\\'"},           {U'\n', "'\\n'"},
      {0x7F, "'\x7F'"}, {0xE9, "'\xC3\xA9'"}, {0, std::string("'\0'", 3)}, {U'a', "'a'"},
  };
  for (const auto& [ch, token] : cases)
    EXPECT_EQ(tokensOf(0, ch), token) << static_cast<std::uint32_t>(ch);
  EXPECT_EQ(tokensOf(0, 'q'), "'q'");
}

TEST(PrintEscapes, ConcatAndReplicate) {
  EXPECT_EQ(replicateS(3, "ab"), "ababab");
  // A count of zero or below gives an empty text and is not an error.
  EXPECT_EQ(replicateS(0, "ab"), "");
  EXPECT_EQ(replicateS(-2, "ab"), "");
  const std::string_view pieces[] = {"a", "bc", ""};
  EXPECT_EQ(concatS(pieces), "abc");
  EXPECT_EQ(concatS(std::span<const std::string_view>()), "");
}

// ---- Layout ----------------------------------------------------------------------------------

// The layout rules as they are stated, as an oracle: the level and flag of each step are found
// going forwards, then every step's output is made from the back, seeing the complete text that
// the steps after it produce.
bool oracleWhiteSpace(char32_t c) {
  // U+0085 and U+2028 are not in this list, so a token made of one of them counts as a word and
  // gets spaces around it, while U+00A0 is in it and does not.
  static const char32_t set[] = {0x20,   0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0xA0,   0x1680,
                                 0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007,
                                 0x2008, 0x2009, 0x200A, 0x202F, 0x205F, 0x3000};
  return std::find(std::begin(set), std::end(set), c) != std::end(set);
}

// Returns a byte offset, not a count of characters. It equals the size when the text is empty or
// all white space, which is how the caller recognises both.
std::size_t oracleSpacePrefix(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    // Decoding moves next past one code point. The offset i follows only once that code point
    // proved to be white space, so the result stops in front of the first other character.
    std::size_t next = i;
    if (!oracleWhiteSpace(decodeCodePoint(s, next))) break;
    i = next;
  }
  return i;
}

// Joins a token to the complete text after it. A white token vanishes if only white space follows,
// and otherwise stands unchanged. A word drops white space that nothing follows, and gets a space
// only if the rest does not start with one: "a" before "b" gives "a b", and "a" before " b" gives
// "a b" too.
std::string oracleSpaceAfter(const std::string& t, const std::string& s) {
  std::size_t spc = oracleSpacePrefix(s);
  bool restEmpty = spc == s.size();
  if (oracleSpacePrefix(t) == t.size()) return restEmpty ? "" : t + s;
  if (restEmpty) return t;
  if (spc == 0) return t + " " + s;
  return t + s;
}

std::string oracleRender(const std::vector<std::string>& tokens) {
  struct Step {
    int rule;
    std::string token;
    long level;
    bool flag;
  };
  std::vector<Step> steps;
  long level = 0;
  bool flag = false;
  for (std::size_t k = 0; k < tokens.size(); ++k) {
    const std::string& t = tokens[k];
    bool hasNext = k + 1 < tokens.size();
    // An empty text stands in at the end, but an empty token is also possible in the sequence, so
    // the tests below ask hasNext as well.
    const std::string next = hasNext ? tokens[k + 1] : std::string();
    int rule;
    // The order of the tests matters. Brackets, braces and semicolons are settled before rule 9
    // looks at the next token, so "{" before ")" still opens a block, and "}" before ";" has to be
    // tried before the plain "}".
    if (t == "[")
      rule = 2;
    else if (t == "(")
      rule = 3;
    else if (t == "{")
      rule = 4;
    else if (t == "}" && hasNext && next == ";")
      rule = 5;
    else if (t == "}")
      rule = 6;
    else if (t == ";" && !hasNext)
      rule = 7;
    else if (t == ";")
      rule = 8;
    else if (hasNext && (next == ")" || next == "]" || next == "," || next == ";"))
      rule = 9;
    else
      rule = 10;
    // Records the level and flag as they were before this token changes them; the output step for
    // a closing brace therefore subtracts one itself.
    steps.push_back({rule, t, level, flag});
    switch (rule) {
      case 4:
        ++level;
        // The flag says that a new line has been started and its indentation is still owed. It is
        // false at the very beginning, which is why a leading "{" gives a newline first.
        flag = true;
        break;
      case 5:
        ++k;  // the ";" goes with the brace
        // Unmatched closing braces take the level below zero, so it is signed, and indentation
        // treats such levels as none.
        --level;
        flag = true;
        break;
      case 6:
        --level;
        flag = true;
        break;
      case 8:
        flag = true;
        break;
      default:
        flag = false;
    }
  }
  auto indentation = [](long j) { return j > 0 ? std::string(2 * j, ' ') : std::string(); };
  std::string after;
  // Going from the last step to the first gives each step the finished text behind it, which the
  // spacing after a word depends on.
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
    const Step& s = *it;
    std::string pending = s.flag ? indentation(s.level) : "";
    // If the flag is set, the newline is already there and only the indentation is added. In "{",
    // "{" the second brace has level 1 and the flag, so it gives two spaces and the brace, with no
    // blank line between.
    auto freshLine = [&](long j) { return std::string(s.flag ? "" : "\n").append(indentation(j)); };
    switch (s.rule) {
      case 2:
      case 3:
        after = pending + s.token + after;
        break;
      case 4:
        after = freshLine(s.level) + "{\n" + after;
        break;
      case 5:
        after = freshLine(s.level - 1) + "};\n" + after;
        break;
      case 6:
        after = freshLine(s.level - 1) + "}\n" + after;
        break;
      case 7:
        // The text so far can be replaced here without loss: rule 7 is only chosen for the last
        // token, so nothing follows it.
        after = pending + ";";
        break;
      case 8:
        after = pending + ";\n" + after;
        break;
      case 9:
        after = pending + s.token + after;
        break;
      default:
        // The indentation stays outside the join, so it survives even when the white token behind
        // it is dropped: "{", " " ends in two spaces.
        after = pending + oracleSpaceAfter(s.token, after);
    }
  }
  return after;
}

// Lays the tokens out through one Layout, token by token.
std::string streamed(const std::vector<std::string>& tokens) {
  StringBuilder out;
  Layout layout(out);
  for (const std::string& t : tokens)
    layout.token(t);
  // The last token has no successor to show how it ends, so the sequence has to be closed before
  // the text is taken.
  layout.finish();
  return out.take();
}

struct LayoutCase {
  std::vector<std::string> tokens;
  std::string text;
};

TEST(PrintLayout, GeneralRules) {
  const std::string nbsp = "\xC2\xA0", lineSep = "\xE2\x80\xA8";
  // An empty token is still a token and hides what comes after it. In "a", "", ")" the word sees
  // an empty neighbour, not the parenthesis, so it takes the ordinary rule and the text is "a )";
  // without the empty token it would be "a)".
  const LayoutCase cases[] = {
      {{"{", "a", ";", "b", "}"}, "\n{\n  a;\n  b\n}\n"},
      {{"x", "{", "y", "}", ";", "z"}, "x\n{\n  y\n};\nz"},
      {{"{", "{", "a", "}", "}"}, "\n{\n  {\n    a\n  }\n}\n"},
      {{"{", "}"}, "\n{\n}\n"},
      {{"{", "(", "a", ")", "}"}, "\n{\n  (a)\n}\n"},
      {{"}", "a"}, "\n}\na"},
      {{"}", ";"}, "\n};\n"},
      {{"a", "}"}, "a\n}\n"},
      {{"f", "[", "a", ",", "b", "]"}, "f [a, b]"},
      {{"x", "[", "]"}, "x []"},
      {{"(", ")"}, "()"},
      {{"a", ";"}, "a;"},
      {{";"}, ";"},
      {{"a", ";", ";", "b"}, "a;\n;\nb"},
      {{"{", "a", ";"}, "\n{\n  a;"},
      {{"a", ","}, "a,"},
      {{"a", ",", "b"}, "a, b"},
      {{"a", ";;", "b"}, "a ;; b"},
      {{"a", "))", "b"}, "a )) b"},
      {{"a", " ", "b"}, "a b"},
      {{"a", " ", " ", "b"}, "a  b"},
      {{"a", " "}, "a"},
      {{"a", "\t", "b"}, "a\tb"},
      {{"a", "\n"}, "a"},
      {{"a", "\n", "b"}, "a\nb"},
      {{"", "a"}, "a"},
      {{"x", nbsp, "y"}, "x" + nbsp + "y"},
      {{"x", lineSep, "y"}, "x " + lineSep + " y"},
      {{"{", " "}, "\n{\n  "},
      {{"a", "b d"}, "a b d"},
      {{}, ""},
      {{"a"}, "a"},
      {{"a", "b"}, "a b"},
      {{"a", ")", ")"}, "a))"},
      {{"(", "a", "+", "b", ")", "z"}, "(a + b) z"},
      {{"a", "", "b"}, "a b"},
      {{"a", "", ")"}, "a )"},
      {{"a", " ", ")"}, "a )"},
      {{"a", " b "}, "a b "},
      {{"}", "}", "x"}, "\n}\n}\nx"},
      {{"{", "}", ";", "x"}, "\n{\n};\nx"},
  };
  // The oracle is held to the same handwritten texts as the printer, so the random comparisons
  // further down rest on rules that were checked themselves.
  for (const LayoutCase& c : cases) {
    EXPECT_EQ(render(docOf(c.tokens)), c.text) << ::testing::PrintToString(c.tokens);
    EXPECT_EQ(streamed(c.tokens), c.text) << ::testing::PrintToString(c.tokens);
    EXPECT_EQ(oracleRender(c.tokens), c.text) << ::testing::PrintToString(c.tokens);
  }
}

// Random token sequences, many of them made of the tokens that the rules single out.
TEST(PrintLayout, AgreesWithTheRulesOnRandomSequences) {
  // Both braces are listed twice to make nested and unbalanced blocks more frequent. Mixed in are
  // multi-byte spaces and the lone bytes 85 and A0, which are not complete UTF-8 characters.
  const std::vector<std::string> pool = {"[",
                                         "(",
                                         "{",
                                         "}",
                                         ";",
                                         ")",
                                         "]",
                                         ",",
                                         "a",
                                         "bc",
                                         " ",
                                         "",
                                         "\t",
                                         "\n",
                                         "  ",
                                         " x",
                                         "x ",
                                         ";;",
                                         "))",
                                         "b d",
                                         "\r",
                                         "é",
                                         "-",
                                         "\\",
                                         "->",
                                         "\xC2\xA0",
                                         "\xE2\x80\xA8",
                                         "\xE3\x80\x80",
                                         "\v",
                                         "{",
                                         "}",
                                         "\x85",
                                         "\xA0",
                                         "\xE1\x9A\x80",
                                         "\xE2\x80\x8A \xE2\x80\xAF"};
  std::mt19937 rng(5);
  for (int round = 0; round < 30000; ++round) {
    // Lengths run from 0 to 13, so the empty sequence is covered as well.
    std::vector<std::string> tokens(rng() % 14);
    for (std::string& t : tokens)
      t = pool[rng() % pool.size()];
    std::string expected = oracleRender(tokens);
    ASSERT_EQ(streamed(tokens), expected) << ::testing::PrintToString(tokens);
    ASSERT_EQ(render(docOf(tokens)), expected) << ::testing::PrintToString(tokens);
  }
}

TEST(PrintLayout, LayoutTakesANewSequenceAfterFinish) {
  StringBuilder out;
  Layout layout(out);
  for (const char* t : {"{", "a", " "})
    layout.token(t);
  layout.finish();
  // Written past the layout, straight into the builder. It lands directly after "a" only if finish
  // has put out the first sequence and dropped its trailing space, and the "b" that follows must
  // not get a space from that earlier sequence.
  out.put('|');
  for (const char* t : {"b", "}"})
    layout.token(t);
  layout.finish();
  EXPECT_EQ(out.take(), "\n{\n  a|b\n}\n");
}

// A long run of white space tokens after a word is held back and then dropped or written whole.
TEST(PrintLayout, LongTrailingWhiteSpace) {
  std::vector<std::string> tokens = {"a"};
  tokens.insert(tokens.end(), 100000, " ");
  EXPECT_EQ(streamed(tokens), "a");
  // One word at the end turns the same run from trailing white space into a separator. All of it
  // must then appear, with no extra space added, since the rest already starts with one.
  tokens.push_back("b");
  EXPECT_EQ(streamed(tokens), "a" + std::string(100000, ' ') + "b");
}

// ---- printTree -------------------------------------------------------------------------------

TEST(PrintTree, WorkedPrograms) {
  const std::pair<Program, const char*> cases[] = {
      {Program(EAdd(n(1), v("x"))), "main = 1 + x"},
      {Program(EAbs("f", EApp(v("f"), n(10)))), "main = \\ f -> f 10"},
      {Program(ESub(n(1), ESub(n(2), n(3)))), "main = 1 - (2 - 3)"},
      {Program(ESub(ESub(n(1), n(2)), n(3))), "main = 1 - 2 - 3"},
      {Program(EApp(EAbs("x", v("x")), n(3))), "main = (\\ x -> x) 3"},
      {Program(EApp(v("f"), EApp(v("g"), v("x")))), "main = f (g x)"},
      {Program(EApp(EApp(v("f"), v("g")), v("x"))), "main = f g x"},
      {Program(EApp(EAdd(v("a"), v("b")), v("z"))), "main = (a + b) z"},
      {Program(EAdd(n(1), EAbs("x", v("x")))), "main = 1 + (\\ x -> x)"},
      {Program(EAbs("x", EAbs("y", EAdd(v("x"), v("y"))))), "main = \\ x -> \\ y -> x + y"},
      {Program(EApp(v("f"), EApp(v("g"), EApp(v("h"), v("x"))))), "main = f (g (h x))"},
      {Program(EAdd(EApp(v("f"), v("x")), EApp(v("g"), v("y")))), "main = f x + g y"},
      {Program(EAdd(v("x"), EApp(v("f"), EAbs("y", v("y"))))), "main = x + f (\\ y -> y)"},
      {Program(v("x")), "main = x"},
      {Program(EInt(mpz_class("007", 10))), "main = 7"},
      {Program(EInt(mpz_class("123456789012345678901234567890", 10))),
       "main = 123456789012345678901234567890"},
      {Program(EApp(v("f"), EInt(mpz_class("-123456789012345678901234567890", 10)))),
       "main = f -123456789012345678901234567890"},
      {Program(EApp(EApp(v("f"), EApp(v("g"), v("x"))), EAdd(n(1), n(2)))),
       "main = f (g x) (1 + 2)"},
  };
  for (const auto& [tree, text] : cases) {
    EXPECT_EQ(printTree(tree), text) << textForm(tree);
    EXPECT_EQ(render(prtDoc(0, tree)), text) << textForm(tree);
  }
  EXPECT_EQ(laidOut(1, Program(v("x"))), "(main = x)");
  EXPECT_EQ(printTree(EAdd(v("a"), v("b"))), "a + b");
  EXPECT_EQ(printTree(Ident("q")), "q");
}

// Any identifier text is printed as it stands, even one that the layout treats specially.
TEST(PrintTree, IdentifierTextsAsStored) {
  // The identifier ";" is the last token here, so it is laid out as a final semicolon, with no
  // space before it and no newline after it.
  EXPECT_EQ(printTree(Program(EApp(v("f"), v(";")))), "main = f;");
  EXPECT_EQ(printTree(Program(EApp(v("f"), v("")))), "main = f");
  EXPECT_EQ(printTree(Program(EAdd(v("a b"), v("\xC3\xA9")))), "main = a b + \xC3\xA9");
}

// Identifiers of every length up to past the short ones (of one-byte letters and of two-byte
// ones, made alone and through a pool), and integers of every count of digits and both signs:
// the streamed printTree and render of the stored document agree, and give the texts as they
// stand.
TEST(PrintTree, IdentifiersAndIntegersOfEveryLength) {
  IdentPool pool;
  Exp sum = v("s");
  std::string expected = "s";
  for (std::size_t size = 1; size <= 40; ++size) {
    for (const char* first : {"q", "\xC3\xA9", "Z"}) {
      std::string text = first;
      while (text.size() < size)
        text.push_back("az09_'"[text.size() % 6]);
      Exp leaf = *first == 'q' ? EId(Ident(text)) : pool.identExpOf(text);
      sum = *first == 'Z' ? ESub(std::move(sum), EApp(v("f"), std::move(leaf)))
                          : EAdd(std::move(sum), std::move(leaf));
      expected += (*first == 'Z' ? " - f " : " + ") + text;
    }
  }
  std::int64_t values[] = {0,
                           9,
                           10,
                           99,
                           100,
                           999,
                           1000,
                           12345678,
                           99999999,
                           100000000,
                           123456789012345,
                           9999999999999999,
                           10000000000000000,
                           1000000000000000000,
                           INT64_MAX,
                           -1,
                           -10,
                           -100000000,
                           INT64_MIN};
  for (std::int64_t value : values) {
    sum = ESub(std::move(sum), n(value));
    expected += " - " + std::to_string(value);
  }
  Program program(std::move(sum));
  EXPECT_EQ(printTree(program), "main = " + expected);
  EXPECT_EQ(render(prtDoc(0, program)), "main = " + expected);
}

// Random trees, with identifier texts that the layout treats specially among them: the streamed
// printTree, render of the stored document and the rules themselves agree.
TEST(PrintTree, AgreesWithTheRulesOnRandomTrees) {
  const std::vector<std::string> names = {"x", "f'", "A_1", "",    " ",        "(",  ")", ";", "}",
                                          "{", "[",  ",",   "a b", "\xC3\xA9", "\t", "9", "-", "]"};
  std::mt19937 rng(17);
  auto leaf = [&]() -> Exp {
    switch (rng() % 4) {
      case 0:
        return EId(names[rng() % names.size()]);
      case 1:
        return n(static_cast<std::int64_t>(rng() % 200) - 100);
      case 2:
        return EInt(mpz_class("-123456789012345678901234567890", 10) *
                    static_cast<long>(rng() % 3));
      default:
        return EId("v");
    }
  };
  for (int round = 0; round < 5000; ++round) {
    std::vector<Exp> parts;
    int size = 1 + static_cast<int>(rng() % 6);
    for (int i = 0; i < size; ++i)
      parts.push_back(leaf());
    while (parts.size() > 1) {
      std::size_t at = rng() % (parts.size() - 1);
      Exp l = parts[at], r = parts[at + 1];
      Exp joined;
      switch (rng() % 4) {
        case 0:
          joined = EApp(l, r);
          break;
        case 1:
          joined = EAdd(l, r);
          break;
        case 2:
          joined = ESub(l, r);
          break;
        default:
          joined = EAbs(names[rng() % names.size()], r);
      }
      parts[at] = joined;
      parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(at) + 1);
    }
    Program tree(parts[0]);
    int level = static_cast<int>(rng() % 3);
    TokenDoc d = prtDoc(level, tree);
    std::string expected = oracleRender(d.texts());
    ASSERT_EQ(laidOut(level, tree), expected) << textForm(tree);
    ASSERT_EQ(render(d), expected) << textForm(tree);
    if (level == 0) {
      ASSERT_EQ(printTree(tree), expected);
      expectBothFormsInOneWalk(tree);
    }
  }
}

// printTree writes the tokens of a tree itself and hands identifiers that may not begin with a
// visible character to the general rules: every kind of handover, in the middle of a run of
// closing parentheses (more than one block of them) and at the end, gives the text of the token
// document laid out by the general rules.
TEST(PrintTree, HandsOverToTheGeneralRulesAndBack) {
  auto nestedArguments = [](Exp inner, int depth) {
    for (int k = 0; k < depth; ++k)
      inner = EApp(EId("f"), std::move(inner));
    return inner;
  };
  const std::pair<const char*, Exp> cases[] = {
      {"brace last", EApp(EId("v"), EId("{"))},
      {"brace then words", EAdd(EApp(EId("{"), EId("x")), n(1))},
      {"closing brace inside parentheses", nestedArguments(EApp(EId("g"), EId("}")), 20)},
      {"semicolon inside parentheses", nestedArguments(EApp(EId("g"), EId(";")), 3)},
      {"blank identifier before a parenthesis", EApp(EId(" "), EApp(EId("g"), n(2)))},
      {"blank identifier last", EApp(EId("x"), EId(" "))},
      {"empty identifier", EApp(EApp(EId(""), EId("x")), EId(""))},
      {"tab and a closer", EApp(EId("x"), EApp(EId("\t"), EId(")")))},
      {"comma after a parenthesis", EApp(ESub(EId("a"), EId("b")), EId(","))},
      {"abstraction over odd names", EAdd(n(1), EAbs(" ", EAbs("[", EId("]"))))},
      {"negative integers", EApp(EId("{"), EApp(n(-5), EInt(mpz_class("-98765432109876543210"))))},
  };
  for (const auto& [what, exp] : cases) {
    Program tree(exp);
    for (int level : {0, 1})
      EXPECT_EQ(laidOut(level, tree), render(prtDoc(level, tree))) << what << " at level " << level;
    expectBothFormsInOneWalk(tree);
  }
}

using testsupport::skipRepeated;

// Counts tokens without keeping them.
class CountingSink final : public TokenSink {
 public:
  // Leaves the text unread, so millions of tokens can be counted without storing them.
  void token(std::string_view) override { ++count; }
  std::size_t count = 0;
};

TEST(PrintTree, DeepTreesOnTheDefaultStack) {
  {
    const std::size_t terms = 10'000'000;
    const Exp one = n(1);
    Exp sum = v("x");
    // Odd steps add 1 and even steps subtract y. The 9999999 steps make 4999999 pairs and one " +
    // 1" left over, as checked below.
    for (std::size_t i = 1; i < terms; ++i)
      sum = i % 2 ? EAdd(std::move(sum), one) : ESub(std::move(sum), v("y"));
    std::string text = printTree(Program(sum));
    std::size_t pos = skipRepeated(text, 0, "main = x", 1);
    pos = skipRepeated(text, pos, " + 1 - y", (terms - 1) / 2);
    pos = skipRepeated(text, pos, " + 1", (terms - 1) % 2);
    // Reaching the end exactly shows that no text is left after the expected pieces.
    EXPECT_EQ(pos, text.size());
    CountingSink count;
    prt(count, 0, sum);
    // One token for each term and one for each operator between them; a chain leaning left needs
    // no parentheses.
    EXPECT_EQ(count.count, 2 * terms - 1);
  }
  {
    const std::size_t depth = 1'000'000;
    Exp app = v("x");
    for (std::size_t i = 0; i < depth; ++i)
      app = EApp(v("f"), std::move(app));
    std::string text = printTree(Program(app));
    std::size_t pos = skipRepeated(text, 0, "main = f ", 1);
    // The outermost application stands bare after "main =", so there is one pair of parentheses
    // fewer than there are applications.
    pos = skipRepeated(text, pos, "(f ", depth - 1);
    pos = skipRepeated(text, pos, "x", 1);
    pos = skipRepeated(text, pos, ")", depth - 1);
    EXPECT_EQ(pos, text.size());
    EXPECT_EQ(render(prtDoc(0, Program(app))), text);
  }
  {
    const std::size_t depth = 1'000'000;
    Exp abs = v("x");
    for (std::size_t i = 0; i < depth; ++i)
      abs = EAbs("y", std::move(abs));
    std::string text = printTree(Program(abs));
    std::size_t pos = skipRepeated(text, 0, "main =", 1);
    // The separating space is counted with the piece after it, so each abstraction contributes the
    // same text, the first one included.
    pos = skipRepeated(text, pos, " \\ y ->", depth);
    pos = skipRepeated(text, pos, " x", 1);
    EXPECT_EQ(pos, text.size());
    // Right-nested sums need parentheses all the way down.
    Exp right = v("x");
    for (std::size_t i = 0; i < depth; ++i)
      right = EAdd(v("a"), std::move(right));
    text = printTree(right);
    pos = skipRepeated(text, 0, "a + ", 1);
    pos = skipRepeated(text, pos, "(a + ", depth - 1);
    pos = skipRepeated(text, pos, "x", 1);
    pos = skipRepeated(text, pos, ")", depth - 1);
    EXPECT_EQ(pos, text.size());
  }
}

// A pair of kind 0 (application), 1 (sum) or 2 (difference).
Exp joined(int kind, const Exp& l, const Exp& r) {
  return kind == 0 ? EApp(l, r) : kind == 1 ? EAdd(l, r) : ESub(l, r);
}

// The walk keeps with each right operand it puts aside the operator before it and the count of
// parentheses it opened since the one below, in one cell while the count is below two. Counts
// grow along right-nested operands that need parentheses: every operator, alone and mixed,
// with abstractions in right operands and pairs pending below.
TEST(PrintTree, RightNestedOperandsOfEveryOperator) {
  const std::pair<Exp, const char*> cases[] = {
      {EAdd(v("a"), EAdd(v("b"), EAdd(v("c"), EAdd(v("d"), v("e"))))), "a + (b + (c + (d + e)))"},
      {ESub(v("a"), ESub(v("b"), ESub(v("c"), ESub(v("d"), v("e"))))), "a - (b - (c - (d - e)))"},
      {EApp(v("f"), EApp(v("g"), EApp(v("h"), EApp(v("k"), v("x"))))), "f (g (h (k x)))"},
      {EApp(v("f"), EAdd(v("a"), ESub(v("b"), EApp(v("g"), EApp(v("h"), v("x")))))),
       "f (a + (b - g (h x)))"},
      {EAdd(v("a"), EAbs("x", ESub(v("b"), EAbs("y", EApp(v("f"), EAbs("z", v("c"))))))),
       "a + (\\ x -> b - (\\ y -> f (\\ z -> c)))"},
      {ESub(EApp(v("f"), EApp(v("g"), EAdd(v("a"), v("b")))), EAdd(v("c"), ESub(v("d"), v("e")))),
       "f (g (a + b)) - (c + (d - e))"},
      {EApp(EApp(EAdd(EAbs("x", EApp(v("a"), v("b"))), v("c")), v("d")), EApp(v("f"), v("e"))),
       "((\\ x -> a b) + c) d (f e)"},
  };
  for (const auto& [exp, text] : cases) {
    EXPECT_EQ(printTree(exp), text);
    EXPECT_EQ(printTree(Program(exp)), std::string("main = ") + text);
    expectBothFormsInOneWalk(Program(exp));
  }
  // Every sequence of four steps down a right operand, each a pair of one of the three kinds or
  // an abstraction over one, with a pair or a leaf on the left: as the general rules lay out the
  // token document.
  for (int shape = 0; shape < 4 * 4 * 4 * 4 * 2; ++shape) {
    Exp tree = v("z");
    for (int step = 0, code = shape; step < 4; ++step, code /= 4) {
      Exp left = shape / 256 ? EApp(v("f"), v("a")) : v("a");
      tree =
          code % 4 < 3 ? joined(code % 4, left, tree) : EAdd(left, EAbs("x", EApp(v("g"), tree)));
    }
    for (int level : {0, 1, 2, 3})
      EXPECT_EQ(laidOut(level, tree), render(prtDoc(level, tree)))
          << shape << " at level " << level;
  }
}

// A deep tree grown by putting the tree so far into a new node, again and again, with its
// printed text: the pieces that go before it (outermost last) and after it. The tree goes in
// parentheses where its own level is below the place it takes.
class Grown {
 public:
  enum Kind { App, Add, Sub };
  explicit Grown(const char* leaf) : exp_(v(leaf)), text_(leaf) {}

  // The tree so far becomes the left operand of a pair beside the leaf, or the right one.
  void pair(Kind kind, bool asLeft, const char* leaf) {
    int place = (kind == App ? 2 : 1) + (asLeft ? 0 : 1);
    bool parens = level_ < place;
    Exp l = v(leaf), r = v(leaf);
    (asLeft ? l : r) = std::move(exp_);
    exp_ = joined(kind, l, r);
    std::string op = kind == App ? " " : kind == Add ? " + " : " - ";
    std::string open = parens ? "(" : "", close = parens ? ")" : "";
    text_.front(asLeft ? open : leaf + op + open);
    text_.back(close);
    text_.back(asLeft ? op + leaf : "");
    level_ = kind == App ? 2 : 1;
  }
  void abstraction() {
    exp_ = EAbs("y", std::move(exp_));
    text_.front("\\ y -> ");
    level_ = 0;
  }

  const Exp& exp() const { return exp_; }
  std::string text() const { return text_.text(); }

 private:
  Exp exp_;
  testsupport::WrappedText text_;
  int level_ = 3;
};

using testsupport::firstDifference;

// Deep trees whose counts stress the stack cells: right-nested operands of each operator a
// hundred thousand deep under a spine of pending pairs, and trees grown at random, where cells
// of large and of small counts lie on top of one another across the stack's blocks.
TEST(PrintTree, DeepTreesOfLargeAndSmallCounts) {
  std::vector<Grown> trees;
  for (Grown::Kind kind : {Grown::App, Grown::Add, Grown::Sub}) {
    Grown tree("x");
    for (std::size_t i = 0; i < 100'000; ++i)
      tree.pair(kind, false, "a");
    for (std::size_t i = 0; i < 1000; ++i)
      tree.pair(static_cast<Grown::Kind>(i % 3), true, "b");
    trees.push_back(std::move(tree));
  }
  for (unsigned seed : {1u, 2u, 3u}) {
    std::mt19937 rng(seed);
    Grown tree("x");
    for (std::size_t i = 0; i < 200'000; ++i) {
      unsigned step = rng() % (seed == 3 ? 13 : 7);
      if (step == 6)
        tree.abstraction();
      else
        tree.pair(static_cast<Grown::Kind>(step % 3), step < 3 || step > 6, "a");
    }
    trees.push_back(std::move(tree));
  }
  for (const Grown& tree : trees) {
    std::string expected = tree.text();
    std::string text = printTree(tree.exp());
    ASSERT_EQ(text.size(), expected.size());
    EXPECT_TRUE(text == expected) << "at " << firstDifference(text, expected);
    text = printTree(Program(tree.exp()));
    EXPECT_TRUE(text == "main = " + expected);
    EXPECT_TRUE(render(prtDoc(0, tree.exp())) == expected);
    expectBothFormsInOneWalk(Program(tree.exp()));
  }
}

// ---- Round trip through the parser ----------------------------------------------------------

ParseResult<Program> parseBack(const std::string& text) {
  TokenList ts = myLexer(text);
  return pProgram(ts);
}

// Random trees of every shape the parser builds (identifiers of the token syntax, other than
// the reserved word, and integers that are not negative): the printed text parses back into an
// equal tree.
TEST(PrintRoundTrip, PrintedProgramsParseBackToEqualTrees) {
  // Several names lie close to the reserved word main, differing by a suffix or a capital, and
  // must still be read as identifiers; others have letters beyond ASCII.
  const std::vector<std::string> names = {
      "x", "f", "main'", "mainly", "Main", "a_1", "z'", "\xC3\xA9t\xC3\xA9", "\xC3\x80", "x9"};
  std::mt19937 rng(23);
  auto name = [&] { return Ident(names[rng() % names.size()]); };
  auto leaf = [&]() -> Exp {
    switch (rng() % 3) {
      case 0:
        return EId(name());
      case 1:
        return n(static_cast<std::int64_t>(rng() % 1000));
      default:
        return EInt(mpz_class("98765432109876543210987654321", 10) + rng() % 7);
    }
  };
  for (int round = 0; round < 20000; ++round) {
    std::vector<Exp> parts;
    int size = 1 + static_cast<int>(rng() % 10);
    for (int i = 0; i < size; ++i)
      parts.push_back(leaf());
    // While several parts remain, the first test decides alone. With one left, a random draw wraps
    // it in another abstraction one time in four, so trees may also have abstractions at the root.
    while (parts.size() > 1 || rng() % 4 == 0) {
      if (parts.size() == 1) {
        parts[0] = EAbs(name(), parts[0]);
        // Goes back to the condition at once: with a single part, the remainder below would divide
        // by zero.
        continue;
      }
      std::size_t at = rng() % (parts.size() - 1);
      Exp l = parts[at], r = parts[at + 1];
      switch (rng() % 5) {
        case 0:
        case 1:
          parts[at] = EApp(l, r);
          break;
        case 2:
          parts[at] = EAdd(l, r);
          break;
        case 3:
          parts[at] = ESub(l, r);
          break;
        default:
          // The body is either the right part alone, with the left one dropped, or the sum of
          // both, which puts a sum under an abstraction.
          parts[at] = EAbs(name(), rng() % 2 ? r : EAdd(l, r));
      }
      parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(at) + 1);
    }
    Program tree(parts[0]);
    std::string text = printTree(tree);
    ParseResult<Program> back = parseBack(text);
    // Has to hold before value() is read below; on failure the message shows the text and the
    // parser's error.
    ASSERT_TRUE(back.ok()) << text << "\n" << back.error();
    ASSERT_EQ(back.value(), tree) << text << "\n" << textForm(back.value());
    // Printing the parsed tree again must give the same bytes, so printing is stable as well as
    // reversible.
    ASSERT_EQ(printTree(back.value()), text);
  }
}

TEST(PrintRoundTrip, DeepProgramsParseBack) {
  const int depth = 200'000;
  Exp app = v("x"), right = v("x"), abs = v("x");
  for (int i = 0; i < depth; ++i) {
    app = EApp(v("f"), std::move(app));
    // The loop counter serves as the left operand, so the literals differ from level to level and
    // are never negative.
    right = ESub(n(i), std::move(right));
    abs = EAbs("y", EAdd(std::move(abs), n(1)));
  }
  for (const Exp& e : {app, right, abs}) {
    Program tree(e);
    ParseResult<Program> back = parseBack(printTree(tree));
    ASSERT_TRUE(back.ok()) << back.error();
    // Compared inside EXPECT_TRUE, so a mismatch does not write out two trees of this depth.
    EXPECT_TRUE(back.value() == tree);
  }
}

}  // namespace
