// Parse throughput: the engine alone over recorded tokens, the lexer alone, and lexing plus
// parsing, in tokens per second and bytes of source per second. The input is a generated
// program of 64 MB, or the file that GRAMMAR_BENCH_INPUT names.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "Grammar/Abs.hpp"
#include "Grammar/Lex.hpp"
#include "Grammar/Par.hpp"
#include "Grammar/ParEngine.hpp"

namespace {

using namespace Grammar;

// A program of about `size` bytes: lines of indented terms joined by "+" and "-", each term an
// application of identifiers, literals and parenthesised sums or abstractions, with line and
// block comments now and then. Deterministic for a given seed.
class ProgramWriter {
 public:
  explicit ProgramWriter(std::uint64_t seed) : rng_(seed) {}

  std::string write(std::size_t size) {
    out_.reserve(size + 4096);
    out_ += "-- generated program\n{- a long sum of applications -}\nmain =\n";
    bool first = true;
    while (out_.size() < size) {
      out_ += pick(4) ? "  " : "\t";
      int terms = 2 + pick(6);
      for (int t = 0; t < terms; ++t) {
        if (!first) out_ += pick(3) ? " + " : " - ";
        first = false;
        term(0);
      }
      if (pick(10) == 0) out_ += "  -- the sum goes on";
      if (pick(40) == 0) out_ += "\n  {- a block\n     comment -}";
      out_ += '\n';
    }
    return std::move(out_);
  }

 private:
  unsigned pick(unsigned n) { return static_cast<unsigned>(rng_() % n); }

  // Names come from a vocabulary of a few thousand, as in real programs, where the same names
  // recur throughout.
  void ident() {
    if (vocabulary_.empty()) {
      static constexpr std::string_view letters =
          "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
      static constexpr std::string_view tail = "abcdefghijklmnopqrstuvwxyz0123456789_'";
      for (int k = 0; k < 3000; ++k) {
        std::string name(1, letters[pick(static_cast<unsigned>(letters.size()))]);
        unsigned n = 1 + pick(8);
        for (unsigned i = 1; i < n; ++i)
          name += tail[pick(static_cast<unsigned>(tail.size()))];
        if (name == "main") name = "mainly";
        vocabulary_.push_back(std::move(name));
      }
    }
    out_ += vocabulary_[pick(static_cast<unsigned>(vocabulary_.size()))];
  }

  void integer() {
    unsigned r = pick(100);
    std::uint64_t v = r < 75 ? pick(1000) : r < 97 ? rng_() % 1000000000 : rng_();
    out_ += std::to_string(v);
    if (r == 99) out_ += "123456789012345678901234567890";
  }

  void atom(int depth) {
    unsigned r = pick(100);
    if (r < 62 || depth >= 8) {
      ident();
    } else if (r < 88) {
      integer();
    } else if (r < 96) {
      out_ += '(';
      sum(depth + 1, 1 + pick(3));
      out_ += ')';
    } else {
      out_ += "(\\";
      ident();
      out_ += " -> ";
      sum(depth + 1, 1 + pick(2));
      out_ += ')';
    }
  }

  void term(int depth) {
    int atoms = 1 + static_cast<int>(pick(3));
    for (int i = 0; i < atoms; ++i) {
      if (i) out_ += ' ';
      atom(depth);
    }
  }

  void sum(int depth, unsigned terms) {
    for (unsigned i = 0; i < terms; ++i) {
      if (i) out_ += pick(2) ? " + " : " - ";
      term(depth);
    }
  }

  std::mt19937_64 rng_;
  std::string out_;
  std::vector<std::string> vocabulary_;
};

const std::string& input() {
  static const std::string text = [] {
    if (const char* path = std::getenv("GRAMMAR_BENCH_INPUT")) {
      std::ifstream in(path, std::ios::binary);
      std::ostringstream s;
      s << in.rdbuf();
      return s.str();
    }
    return ProgramWriter(1).write(64'000'000);
  }();
  return text;
}

void counters(benchmark::State& state, std::size_t tokens) {
  state.counters["tokens/s"] = benchmark::Counter(static_cast<double>(tokens) * state.iterations(),
                                                  benchmark::Counter::kIsRate);
  state.counters["tokens"] = static_cast<double>(tokens);
  state.SetBytesProcessed(static_cast<std::int64_t>(input().size()) * state.iterations());
}

// A fresh token list of the input; the copy of the text it owns is made with the timer stopped.
TokenList freshList(benchmark::State& state) {
  state.PauseTiming();
  std::string text = input();
  state.ResumeTiming();
  return myLexer(std::move(text));
}

// ---- The lexer alone, for comparison ---------------------------------------------------------

void BM_Lex(benchmark::State& state) {
  std::size_t tokens = 0;
  for (auto _ : state) {
    TokenList list = freshList(state);
    TokenList::Cursor cursor = list.cursor();
    TokenView view;
    tokens = 0;
    while (cursor.next(view))
      ++tokens;
    benchmark::DoNotOptimize(view);
  }
  counters(state, tokens);
}
BENCHMARK(BM_Lex)->Unit(benchmark::kMillisecond)->MinTime(2);

// ---- Lexing and parsing ----------------------------------------------------------------------

// Lexing and parsing through parse (a list in, an outcome that owns the tree out); the tree is
// freed with the timer stopped.
template <class Parse>
void lexAndParse(benchmark::State& state, Parse parse) {
  std::size_t tokens = 0;
  for (auto _ : state) {
    TokenList list = freshList(state);
    auto outcome = parse(list);
    if (!outcome.ok()) state.SkipWithError(outcome.error().c_str());
    state.PauseTiming();
    tokens = list.scanned();
    { auto dead = std::move(outcome); }
    state.ResumeTiming();
  }
  counters(state, tokens);
}

// Lexing and parsing, the tree freed untimed.
void BM_LexParse(benchmark::State& state) {
  lexAndParse(state, [](TokenList& list) { return pProgram(list); });
}
BENCHMARK(BM_LexParse)->Unit(benchmark::kMillisecond)->MinTime(2);

// The same with the release of the tree timed too.
void BM_LexParseFree(benchmark::State& state) {
  std::size_t tokens = 0;
  for (auto _ : state) {
    TokenList list = freshList(state);
    auto result = pProgram(list);
    if (!result.ok()) state.SkipWithError(result.error().c_str());
    tokens = list.scanned();
  }
  counters(state, tokens);
}
BENCHMARK(BM_LexParseFree)->Unit(benchmark::kMillisecond)->MinTime(2);

// ---- The engine alone ------------------------------------------------------------------------

// The lexer's classification of the input, recorded once so that the engine and the tree can be
// timed without the scanner: a column and the characters of each token.
struct RecordedTokens {
  TokenList list;
  std::vector<std::uint8_t> columns;
  std::vector<std::string_view> texts;
  explicit RecordedTokens(std::string text) : list(myLexer(std::move(text))) {
    TokenList::Cursor cursor = list.cursor();
    TokenView view;
    while (cursor.next(view)) {
      columns.push_back(view.kind);
      texts.push_back(view.text);
    }
  }
};

class ReplayTokens {
 public:
  explicit ReplayTokens(const RecordedTokens& r) : r_(r) {}
  int next() {
    if (i_ == r_.columns.size()) return parTables::eofColumn;
    int c = r_.columns[i_++];
    return c ? c : parEngine::unreadableToken;
  }
  std::string_view text() const { return r_.texts[i_ - 1]; }
  static constexpr bool padded() { return false; }
  std::string messageHere() const { return "stopped at token " + std::to_string(i_ - 1); }

 private:
  const RecordedTokens& r_;
  std::size_t i_ = 0;
};

void BM_ParseRecordedTokens(benchmark::State& state) {
  static const RecordedTokens recorded(input());
  for (auto _ : state) {
    ReplayTokens tokens(recorded);
    auto result = parEngine::parseProgram(tokens);
    if (!result.ok()) state.SkipWithError(result.error().c_str());
    state.PauseTiming();
    { auto dead = std::move(result); }
    state.ResumeTiming();
  }
  counters(state, recorded.columns.size());
}
BENCHMARK(BM_ParseRecordedTokens)->Unit(benchmark::kMillisecond)->MinTime(2);

// ---- The identifier pool alone ---------------------------------------------------------------

// The identifiers of the input, in order, each followed by a blank in one buffer that ends in
// sixteen zero bytes, so that sixteen bytes can be read from the start of each (as from a
// scanned token's text).
struct RecordedIdents {
  std::string buffer;
  std::vector<std::string_view> texts;
  explicit RecordedIdents(const RecordedTokens& recorded) {
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < recorded.columns.size(); ++i) {
      if (recorded.columns[i] != parTables::identColumn) continue;
      starts.push_back(buffer.size());
      buffer += recorded.texts[i];
      buffer += ' ';
    }
    buffer.append(16, '\0');
    for (std::size_t k = 0; k < starts.size(); ++k) {
      std::size_t end = k + 1 < starts.size() ? starts[k + 1] : buffer.size() - 16;
      texts.emplace_back(buffer.data() + starts[k], end - starts[k] - 1);
    }
  }
};

// Every identifier of the input turned into its shared EId, as the parser does at each shift of
// an identifier; the handles are kept (as the tree keeps them) and dropped with the timer stopped.
// The argument: 1 when the texts are known to be padded (as the parser's are).
void BM_PoolIdentExp(benchmark::State& state) {
  static const RecordedTokens recorded(input());
  static const RecordedIdents idents(recorded);
  bool padded = state.range(0) != 0;
  std::vector<Exp> made;
  made.reserve(idents.texts.size());
  for (auto _ : state) {
    {
      IdentPool pool;
      if (padded) {
        for (std::string_view text : idents.texts)
          made.push_back(pool.identExpOf(text, IdentPool::Padded{}));
      } else {
        for (std::string_view text : idents.texts)
          made.push_back(pool.identExpOf(text));
      }
    }
    state.PauseTiming();
    made.clear();
    state.ResumeTiming();
  }
  state.counters["idents/s"] = benchmark::Counter(
      static_cast<double>(idents.texts.size()) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PoolIdentExp)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace

BENCHMARK_MAIN();
