// The report of one input: scanning ahead on a thread of its own and laying out the sections
// at once give the same bytes, and the same failure at the same point, as scanning in step.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>

#include "Grammar/Par.hpp"
#include "Report.hpp"
#include "Source.hpp"

namespace {

using Checker::Scanning;

struct Outcome {
  std::string report;   // what was written, up to a failure
  std::string failure;  // what the source threw, if anything
  bool ok = false;
  bool operator==(const Outcome&) const = default;
};

Outcome runOnce(const std::string& bytes, std::size_t piece, Checker::VerbosityLevel v,
                Scanning scanning) {
  Grammar::StringBuilder out;
  Outcome o;
  try {
    o.ok = Checker::run(out, v,
                        Grammar::myLexer(std::make_unique<Checker::BytesSource>(
                            bytes, piece, "in", Checker::Codeset::named("UTF-8"))),
                        Checker::Afterwards::Release, scanning);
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
  std::string big = program(60000);  // hundreds of thousands of tokens: many hand-over blocks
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

TEST(ScanAhead, SameReportAndFailureAsScanningInStep) {
  for (const Case& c : cases()) {
    for (std::size_t piece : {std::size_t{1} << 20, std::size_t{4093}}) {
      for (Checker::VerbosityLevel v : {0, 2}) {
        SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece) + ", verbosity " +
                     std::to_string(v));
        Outcome inStep = runOnce(c.bytes, piece, v, Scanning::InStep);
        Outcome ahead = runOnce(c.bytes, piece, v, Scanning::Ahead);
        EXPECT_EQ(inStep.ok, ahead.ok);
        EXPECT_EQ(inStep.failure, ahead.failure);
        EXPECT_TRUE(inStep.report == ahead.report) << "reports differ: " << inStep.report.size()
                                                   << " and " << ahead.report.size() << " bytes";
      }
    }
  }
}

Outcome runWholeOnce(const std::string& bytes, Checker::VerbosityLevel v,
                     std::exception_ptr readFailure = nullptr) {
  Grammar::StringBuilder out;
  Outcome o;
  try {
    o.ok = Checker::run(out, v,
                        Grammar::myLexer(std::make_unique<Checker::BytesSource>(
                            bytes, Checker::Decoder::kDefaultRawChunk, "in",
                            Checker::Codeset::named("UTF-8"), readFailure)),
                        Checker::Afterwards::Release, Scanning::InStep);
  } catch (const Checker::Failure& f) {
    o.failure = f.what();
  }
  o.report = out.take();
  return o;
}

// A large file read and parsed in pieces gives the report of the same bytes read piece by
// piece, whatever the pieces' cuts meet (comments across them, lexical errors, bytes that do
// not decode) and whatever the reads meet: a failure at the end or in the middle, a file that
// grew or shrank after it was measured.
TEST(ReadInPieces, SameReportAsTheInputReadInTurn) {
  std::vector<Case> all = cases();
  std::string comments = "main = x";
  for (int i = 0; i < 30000; ++i)
    comments += i % 500 == 0 ? " {- a comment\n over\n lines -} + y" : " + y\n";
  all.push_back({"comments over lines", comments});
  all.push_back({"an open comment at the end", comments + " {- not closed\n"});
  // Markers that a guess at where comments are could take for what they are not.
  std::string markers = "main = x";
  for (int i = 0; i < 30000; ++i)
    markers += i % 3 ? " + y -- {- not a comment\n" : " {- a -- -} line -} + z\n";
  all.push_back({"comment markers inside comments", markers});
  auto failure = std::make_exception_ptr(Checker::Failure("in: read: hardware fault (EIO)"));
  enum class Reads { Whole, FailAtEnd, FailInMiddle, Grown, Shrunk };
  for (const Case& c : all) {
    std::uint64_t size = c.bytes.size(), half = size / 2;
    for (Reads reads :
         {Reads::Whole, Reads::FailAtEnd, Reads::FailInMiddle, Reads::Grown, Reads::Shrunk}) {
      // The placed input, and the bytes and failure that reading it in turn meets.
      std::optional<Checker::PlacedBytes> placed;
      std::string seen = c.bytes;
      std::exception_ptr met;
      switch (reads) {
        case Reads::Whole:
          placed.emplace(c.bytes, size);
          break;
        case Reads::FailAtEnd:
          placed.emplace(c.bytes, size, size, failure);
          met = failure;
          break;
        case Reads::FailInMiddle:
          placed.emplace(c.bytes, size, half, failure);
          seen.resize(half);
          met = failure;
          break;
        case Reads::Grown:
          placed.emplace(c.bytes, half);
          break;
        case Reads::Shrunk:
          seen.resize(half);
          placed.emplace(seen, size);
          break;
      }
      for (Checker::VerbosityLevel v : {0, 2}) {
        SCOPED_TRACE(std::string(c.name) + ", verbosity " + std::to_string(v) + ", reads " +
                     std::to_string(static_cast<int>(reads)));
        Outcome want = runWholeOnce(seen, v, met);
        Grammar::StringBuilder out;
        Outcome got;
        try {
          got.ok = Checker::runPlaced(out, v, *placed, "in", Checker::Codeset::named("UTF-8"));
        } catch (const Checker::Failure& f) {
          got.failure = f.what();
        }
        got.report = out.take();
        EXPECT_EQ(want.ok, got.ok);
        EXPECT_EQ(want.failure, got.failure);
        EXPECT_TRUE(want.report == got.report)
            << "reports differ: " << want.report.size() << " and " << got.report.size() << " bytes";
      }
    }
  }
}

// A file changed in place between finding the cuts and reading the pieces: the line feed at a
// cut becomes a letter, so the identifiers on either side are one. The report is that of the
// bytes the pieces read, not of the pieces taken apart.
class ChangedAfterCutting final : public Checker::PlacedInput {
 public:
  ChangedAfterCutting(std::string before, std::string after)
      : before_(std::move(before)), after_(std::move(after)) {}
  std::uint64_t size() const noexcept override { return before_.size(); }
  void readAt(char* out, std::size_t n, std::uint64_t offset) override {
    const std::string& now = reads_++ == 0 ? before_ : after_;  // the cut's window, then pieces
    now.copy(out, n, static_cast<std::size_t>(offset));
  }
  bool reachEnd() override { return true; }
  Checker::WholeInput readWhole() override { return Checker::WholeInput::of(after_); }

 private:
  std::string before_, after_;
  std::atomic<int> reads_{0};  // the pieces are read by several threads at once
};

TEST(ReadInPieces, ACutThatNoLongerEndsALine) {
  std::string side;
  for (int i = 0; i < 20000; ++i)
    side += " + a";
  std::string before = "main = a" + side + " f\nx" + side + "\n";
  std::string after = before;
  after[after.find('\n')] = 'g';  // f, g and x make one identifier
  ChangedAfterCutting input(before, after);
  Grammar::StringBuilder out;
  ASSERT_TRUE(Checker::runPlaced(out, 2, input, "in", Checker::Codeset::named("UTF-8"),
                                 Checker::Afterwards::Release, 2));
  Outcome want = runWholeOnce(after, 2);
  EXPECT_TRUE(out.take() == want.report);
}

// The cases mean what their names say.
TEST(ScanAhead, CasesReachTheirOutcomes) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    Outcome o = runOnce(c.bytes, std::size_t{1} << 20, 2, Scanning::Ahead);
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
