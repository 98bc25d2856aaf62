// Programs parsed in pieces, each on its own, and joined: the same outcome and tree as the
// parser's over the whole text, wherever the cuts fall.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "Grammar/Par.hpp"
#include "Grammar/ParEngine.hpp"
#include "Levels.hpp"

namespace {

using namespace Checker::levels;

// The whole text cut after each of the given line feeds (by their number, ascending).
std::vector<std::string> cutAt(const std::string& text, const std::vector<std::size_t>& cuts) {
  std::vector<std::string> pieces;
  std::size_t from = 0, seen = 0, next = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n') continue;
    if (next < cuts.size() && cuts[next] == seen) {
      pieces.push_back(text.substr(from, i + 1 - from));
      from = i + 1;
      ++next;
    }
    ++seen;
  }
  pieces.push_back(text.substr(from));
  return pieces;
}

Grammar::ParseResult<Grammar::Program> parseWhole(const std::string& text) {
  Grammar::TokenList list = Grammar::myLexer(text);
  return Grammar::pProgram(list);
}

std::optional<Grammar::Program> parseCut(const std::vector<std::string>& pieces) {
  Grammar::TokenList first(pieces[0]);
  Join join(parsePiece(first, true));
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    Grammar::TokenList list(pieces[i]);
    join.add(parsePiece(list, false));
  }
  return join.finish();
}

// Random programs of the grammar: tokens separated by blanks or line feeds, line feeds
// anywhere, or only where a piece may begin on its own (not inside an abstraction head).
class Programs {
 public:
  explicit Programs(unsigned seed) : rng_(seed) {}

  std::vector<std::string> program() {
    std::vector<std::string> t = {"main", "="};
    exp(t, 0);
    return t;
  }
  // Joins tokens; a line feed after a token with probability feeds/8, never inside a head (nor
  // inside "main =", which the first piece must hold) unless anywhere.
  std::string text(const std::vector<std::string>& tokens, unsigned feeds, bool anywhere) {
    std::string out;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      out += tokens[i];
      bool inHead = i < 1 || tokens[i] == "\\" || (i + 1 < tokens.size() && tokens[i + 1] == "->");
      out += (anywhere || !inHead) && pick(8) < feeds ? "\n" : " ";
    }
    return out;
  }
  // The tokens with one of them dropped, doubled or replaced.
  std::vector<std::string> mutated(std::vector<std::string> t) {
    static const char* any[] = {"(", ")", "+", "-", "->", "=", "\\", "main", "x", "7", "#"};
    std::size_t at = pick(static_cast<unsigned>(t.size()));
    switch (pick(3)) {
      case 0:
        t.erase(t.begin() + static_cast<std::ptrdiff_t>(at));
        break;
      case 1:
        t.insert(t.begin() + static_cast<std::ptrdiff_t>(at), t[at]);
        break;
      default:
        t[at] = any[pick(11)];
        break;
    }
    return t;
  }
  unsigned pick(unsigned n) { return static_cast<unsigned>(rng_() % n); }

 private:
  void exp(std::vector<std::string>& t, int depth) {
    while (depth < 8 && pick(6) == 0) {
      t.insert(t.end(), {"\\", name(), "->"});
    }
    for (unsigned terms = 1 + pick(depth < 3 ? 5 : 2); terms > 0; --terms) {
      for (unsigned atoms = 1 + pick(3); atoms > 0; --atoms)
        atom(t, depth);
      if (terms > 1) t.push_back(pick(2) ? "+" : "-");
    }
  }
  void atom(std::vector<std::string>& t, int depth) {
    unsigned r = pick(depth < 6 ? 10 : 7);
    if (r < 4) {
      t.push_back(name());
    } else if (r < 7) {
      static const char* numbers[] = {"0", "7", "007", "123456789012345678",
                                      "98765432109876543210987"};
      t.push_back(numbers[pick(5)]);
    } else {
      t.push_back("(");
      exp(t, depth + 1);
      t.push_back(")");
    }
  }
  std::string name() {
    static const char* names[] = {"x", "f", "y1", "g'", "\xC3\xA9t\xC3\xA9", "a_b"};
    return names[pick(6)];
  }

  std::mt19937 rng_;
};

// Every line feed a cut, and random sets of them.
std::vector<std::vector<std::size_t>> cutSets(const std::string& text, Programs& gen) {
  std::size_t feeds = 0;
  for (char c : text)
    feeds += c == '\n';
  std::vector<std::vector<std::size_t>> sets(4);
  for (std::size_t i = 0; i < feeds; ++i) {
    sets[0].push_back(i);
    for (std::size_t k = 1; k < sets.size(); ++k)
      if (gen.pick(3) == 0) sets[k].push_back(i);
  }
  return sets;
}

TEST(PiecesJoined, ValidProgramsGiveTheParsersTree) {
  Programs gen(7);
  for (int round = 0; round < 3000; ++round) {
    std::string text = gen.text(gen.program(), 1 + gen.pick(8), false);
    auto whole = parseWhole(text);
    ASSERT_TRUE(whole.ok()) << text;
    for (const auto& cuts : cutSets(text, gen)) {
      auto joined = parseCut(cutAt(text, cuts));
      ASSERT_TRUE(joined.has_value()) << text;
      EXPECT_TRUE(*joined == whole.value()) << text;
    }
  }
}

// Cuts inside abstraction heads, and texts that are not programs: a join that succeeds gives
// the parser's tree, and never succeeds where the parser fails.
TEST(PiecesJoined, NeverSucceedWhereTheParserFails) {
  Programs gen(11);
  int joinedValid = 0, valid = 0, invalid = 0;
  for (int round = 0; round < 6000; ++round) {
    std::vector<std::string> tokens = gen.program();
    for (unsigned m = round % 3; m > 0; --m)
      tokens = gen.mutated(tokens);
    std::string text = gen.text(tokens, 1 + gen.pick(8), true);
    auto whole = parseWhole(text);
    (whole.ok() ? valid : invalid)++;
    for (const auto& cuts : cutSets(text, gen)) {
      auto joined = parseCut(cutAt(text, cuts));
      if (!joined) continue;
      ASSERT_TRUE(whole.ok()) << text;
      EXPECT_TRUE(*joined == whole.value()) << text;
      ++joinedValid;
    }
  }
  EXPECT_GT(invalid, 1000);
  EXPECT_GT(joinedValid, valid);  // most cuts of valid programs still join
}

// Worked cases: cuts that leave a piece inside an application, a sum, nested parentheses, an
// abstraction's body, or at a head's start; and texts whose pieces each look fine.
TEST(PiecesJoined, WorkedCuts) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {"main =\nf\nx\ny\n", true},
      {"main = f x\n+ y z\n- w\n", true},
      {"main = a +\nb\n", true},
      {"main = a\n+\nb\n", true},
      {"main = (((a\n+ b)\nc)\nd) e\n", true},
      {"main = f (\n\\x -> x\n+ 1) 2\n", true},
      {"main = \\x ->\n\\y ->\nx y\n", true},
      {"main =\n\\x -> x\n", true},
      {"main = (((\n((x))\n)) y)\n", true},
      {"main = ((((\nx\n))\n)\n)\n", true},
      {"main = f ((\n(\\x -> x)\n)) + ((1\n)\n)\n", true},
      {"main = ((\n\\x\n", false},
      {"main = ((x\n))\n)\n", false},
      {"main = ((x\n)\n", false},
      {"main = (((x\n)) + )\n", false},
      {"main = (\\x\n-> x)\n", false},  // joins not, though valid: a head across the cut
      {"main = a\n)\n", false},
      {"main = (a\n", false},
      {"main = a +\n+ b\n", false},
      {"main = a +\n)\n", false},
      {"main = ()\n", false},
      {"main = a\n\\x -> x\n", false},
      {"main = a\nmain\n", false},
      {"main = a\n(\n", false},
      {"main\n= a\n", false},  // joins not, though valid: the first piece must hold "main ="
      {"main = a\n#\n", false},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    std::vector<std::size_t> every;
    for (std::size_t i = 0, n = 0; i < text.size(); ++i)
      if (text[i] == '\n') every.push_back(n++);
    every.pop_back();  // the last line feed ends the text
    auto joined = parseCut(cutAt(text, every));
    EXPECT_EQ(joined.has_value(), c.ok) << text;
    if (joined) {
      auto whole = parseWhole(text);
      ASSERT_TRUE(whole.ok()) << text;
      EXPECT_TRUE(*joined == whole.value()) << text;
    }
  }
}

// Nesting far deeper than any piece holds level by level: chains of parentheses that hold
// nothing else cost one level however long they are; other levels count, and a piece that
// holds more than its size allows (see mostLevels) is not parsed on its own (the caller then
// parses the whole program), while the join holds as many as the pieces leave open.
TEST(PiecesJoined, DeepNesting) {
  const std::size_t deep = std::size_t{3} << 20;
  auto cutInto = [](const std::string& text, std::size_t pieces) {
    std::vector<std::string> out;
    std::size_t from = 0;
    for (std::size_t i = 1; i < pieces; ++i) {
      std::size_t cut = text.find('\n', text.size() / pieces * i);
      if (cut == std::string::npos) break;
      out.push_back(text.substr(from, cut + 1 - from));
      from = cut + 1;
    }
    out.push_back(text.substr(from));
    return out;
  };
  auto lines = [](const std::string& s, std::size_t every) {  // a line feed after every so many
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
      out += s[i];
      if (i % every == every - 1) out += '\n';
    }
    return out;
  };
  std::string chains = "main = ";
  chains += lines(std::string(deep, '(') + "x" + std::string(deep, ')'), 80);
  std::string bare = "main = ";
  bare += lines(std::string(deep, '('), 80);
  bare += "x y\n";
  bare += lines(std::string(deep / 2, ')'), 80);
  bare += " z\n";
  bare += lines(std::string(deep / 2, ')'), 80);
  bare += "\n";
  // A level every three bytes, and one every forty.
  const std::size_t levels = std::size_t{1} << 16;
  std::string dense = "main = ", sparse = "main = ";
  for (std::size_t i = 0; i < levels; ++i) {
    dense += i % 20 ? "f (" : "f (\n";
    sparse += i % 2 ? "a b c d e f g h i j k l m n o p q r (" : "s t u v w x y z 12 (\n";
  }
  for (std::string* s : {&dense, &sparse}) {
    *s += "x";
    *s += std::string(levels, ')');
    *s += "\n";
  }
  struct Case {
    const char* name;
    const std::string& text;
    bool joins;
  };
  for (const Case& c : {Case{"chains", chains, true}, Case{"bare closes", bare, true},
                        Case{"dense", dense, false}, Case{"sparse", sparse, true}}) {
    SCOPED_TRACE(c.name);
    auto whole = parseWhole(c.text);
    ASSERT_TRUE(whole.ok());
    for (std::size_t pieces : {1, 2, 7}) {
      auto joined = parseCut(cutInto(c.text, pieces));
      EXPECT_EQ(joined.has_value(), c.joins) << pieces << " pieces";
      if (joined) {
        EXPECT_TRUE(*joined == whole.value()) << pieces << " pieces";
      }
    }
  }
}

// Long literals converted in halves on several threads: the parser's value, around the length
// from which they are split and well past it, with leading zeros.
TEST(PiecesJoined, LongLiteralsConvertInHalves) {
  std::mt19937 rng(5);
  for (std::size_t length :
       {kDigitsToSplit - 1, kDigitsToSplit, kDigitsToSplit + 1, 3 * kDigitsToSplit + 7}) {
    SCOPED_TRACE(length);
    std::string digits = "000";
    digits += static_cast<char>('1' + rng() % 9);
    while (digits.size() < length + 3)
      digits += static_cast<char>('0' + rng() % 10);
    Grammar::IdentPool pool;
    Grammar::Exp split = literalValue(digits, pool);
    Grammar::Exp whole = Grammar::parEngine::integerValue(digits, pool);
    EXPECT_TRUE(split == whole);
    EXPECT_EQ(Grammar::detail::bigDigits(split.node()), digits.substr(3));
  }
}

}  // namespace
