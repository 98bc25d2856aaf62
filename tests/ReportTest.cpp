// The report of one input: the same bytes, and the same failure at the same point, however its
// raw bytes arrive; read failures pass out where the bytes end.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "Grammar/Par.hpp"
#include "Report.hpp"
#include "Source.hpp"

namespace {

struct Outcome {
  std::string report;   // what was written, up to a failure
  std::string failure;  // what the source threw, if anything
  bool ok = false;
  bool operator==(const Outcome&) const = default;
};

Outcome runOnce(const std::string& bytes, std::size_t piece, Checker::VerbosityLevel v) {
  Grammar::StringBuilder out;
  Outcome o;
  try {
    o.ok = Checker::run(out, v,
                        Grammar::myLexer(std::make_unique<Checker::BytesSource>(
                            bytes, piece, "in", Checker::Codeset::named("UTF-8"))));
  } catch (const Checker::Failure& f) {
    o.failure = f.what();
  }
  o.report = out.take();
  return o;
}

// A valid program of about n terms over several lines, with comments and letters beyond ASCII.
std::string program(std::size_t n) {
  std::string s = "main =\n  x";
  for (std::size_t i = 0; i < n; ++i) {
    s += i % 7 == 0 ? "\n\t+ " : i % 3 == 0 ? " - " : " + ";
    s += i % 5 == 0 ? "(\\y -> f y " + std::to_string(i) + ")"
                    : "g\xC3\xA9" + std::to_string(i % 50);
    if (i % 11 == 0) s += " {- a comment -}";
    if (i % 13 == 0) s += " -- to the end of the line\n ";
  }
  return s + "\n";
}

struct Case {
  const char* name;
  std::string bytes;
};

std::vector<Case> cases() {
  std::string big = program(60000);  // hundreds of thousands of tokens, over many reads
  std::size_t middle = big.size() / 2;
  while (big[middle] != '\n')
    ++middle;
  auto at = [&](std::size_t k, const std::string& piece) {
    return big.substr(0, k) + piece + big.substr(k);
  };
  // Spines of other shapes: applications over a parenthesised sum, over an abstraction, and a
  // chain whose right operands are parenthesised, negative-free but long literals and sums.
  std::string apps = "main = (a + b - c) (d e)", lambda = "main = (\\y -> y + 1)",
              rights = "main = x";
  for (std::size_t i = 0; i < 40000; ++i) {
    apps += i % 9 ? " x" + std::to_string(i % 17) : " (f 12345678901234567890123)";
    lambda += i % 4 ? " 7" : " (\\z -> z)";
    rights += i % 2 ? " - (y - " + std::to_string(i) + ")" : " + ((z)) w";
  }
  return {
      {"valid", big},
      {"applications over a sum", apps + "\n"},
      {"applications over an abstraction", lambda + "\n"},
      {"parenthesised right operands", rights + "\n"},
      {"abstraction at the root", "main = \\q -> " + big.substr(7)},
      {"empty", ""},
      {"small", "main = f x\n"},
      {"syntax error early", "main = ) " + big.substr(7)},
      {"syntax error in the middle", at(middle, " ) ")},
      {"syntax error at the end", big + " +"},
      {"lexical error in the middle", at(middle, " # ")},
      {"lexical error after a syntax error", at(middle, " ) ") + " # x y z"},
      {"undecodable before any error", at(middle, "\xFF")},
      {"undecodable after a syntax error", "main = ) " + at(middle, "\xFF").substr(7)},
      {"undecodable after a lexical error", at(middle, " # \xFF")},
      {"undecodable at the start", "\xFF" + big},
      {"undecodable right after a token", at(middle, "x\xC3")},
  };
}

// However the raw bytes arrive (one large read, or reads of a few kilobytes that split tokens,
// comments and characters), the report and the failure are the same.
TEST(Report, SameReportAndFailureWhateverTheReadSize) {
  for (const Case& c : cases()) {
    for (Checker::VerbosityLevel v : {0, 2}) {
      SCOPED_TRACE(std::string(c.name) + ", verbosity " + std::to_string(v));
      Outcome whole = runOnce(c.bytes, std::size_t{1} << 20, v);
      Outcome small = runOnce(c.bytes, 4093, v);
      EXPECT_EQ(whole.ok, small.ok);
      EXPECT_EQ(whole.failure, small.failure);
      EXPECT_TRUE(whole.report == small.report) << "reports differ: " << whole.report.size()
                                                << " and " << small.report.size() << " bytes";
    }
  }
}

// A read that fails where the bytes end. The parse of a valid text reads to its end, so the
// failure passes out before any result line; after a syntax error it passes out of the
// listing's walk, after the failure line and the lines of the tokens before it; a lexical
// error ends the reading first, so the failure is never met.
TEST(Report, AReadFailurePassesOutWhereTheBytesEnd) {
  auto eio = std::make_exception_ptr(Checker::Failure("in: read: hardware fault (EIO)"));
  struct ReadCase {
    const char* name;
    std::string bytes;
    Checker::VerbosityLevel v;
    std::string written;
  };
  const ReadCase table[] = {
      {"valid text", "main = f x\n", 2, ""},
      {"syntax error, verbose", "main = ) x\n", 2,
       "\nParse              Failed...\n\nTokens:\n1:1\t\"main\"\n1:6\t\"=\"\n1:8\t\")\"\n1:10\t\"x\"\n"},
      {"syntax error, silent", "main = ) x\n", 0, "\nParse              Failed...\n\n"},
      {"lexical error first", "main = ) # x\n", 0,
       "\nParse              Failed...\n\nsyntax error at line 1, column 8 before `)'\n"},
  };
  for (const ReadCase& c : table) {
    SCOPED_TRACE(c.name);
    Grammar::StringBuilder out;
    std::string failure;
    bool ok = false;
    try {
      ok = Checker::run(out, c.v,
                        Grammar::myLexer(std::make_unique<Checker::BytesSource>(
                            c.bytes, 3, "in", Checker::Codeset::named("UTF-8"), eio)));
    } catch (const Checker::Failure& f) {
      failure = f.what();
    }
    EXPECT_EQ(out.take(), c.written);
    if (std::string_view(c.name) == "lexical error first") {
      EXPECT_FALSE(ok);  // nothing after the lexical error is read
      EXPECT_EQ(failure, "");
    } else {
      EXPECT_EQ(failure, "in: read: hardware fault (EIO)");
    }
  }
}

// The cases mean what their names say.
TEST(Report, CasesReachTheirOutcomes) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    Outcome o = runOnce(c.bytes, std::size_t{1} << 20, 2);
    std::string name = c.name;
    bool undecodable =
        name.starts_with("undecodable") && name != "undecodable after a lexical error";
    EXPECT_EQ(!o.failure.empty(), undecodable) << o.failure;
    if (name == "valid" || name == "small" || name.starts_with("applications") ||
        name.starts_with("parenthesised") || name.starts_with("abstraction")) {
      EXPECT_TRUE(o.ok);
      EXPECT_NE(o.report.find("[Linearized tree]"), std::string::npos);
    }
    if (name.starts_with("syntax error") || name.starts_with("lexical error")) {
      EXPECT_NE(o.report.find("syntax error at "), std::string::npos);
    }
    if (name == "lexical error in the middle") {
      EXPECT_NE(o.report.find("due to lexer error"), std::string::npos);
    }
  }
}

}  // namespace
