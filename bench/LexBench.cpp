// Lexer throughput: scanning a large program held in memory, as an owned text and through a
// text source, and replaying a list already scanned. Reports bytes per second.
//
// The input is a generated program of 64 MB (identifiers, integers, symbols, blanks, tabs and
// line feeds, line and block comments, some Latin-1 letters), or the file named by the
// environment variable GRAMMAR_BENCH_INPUT.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "Grammar/Lex.hpp"

namespace {

using namespace Grammar;

// Builds the text from a generator with a fixed seed, so repeated runs of one build time the same
// program. Each pick advances that generator, so adding, dropping or reordering one changes
// everything generated after it.
std::string generateProgram(std::size_t size) {
  std::mt19937 rng(1);
  // Gives a value from 0 to n - 1; n must be positive, as it is the divisor.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const char* letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  const char* tail = "abcdefghijklmnopqrstuvwxyz0123456789_'";
  const char* latin[] = {"\u00E9", "\u00FC", "\u00F1", "\u00C5", "\u00DF", "\u00F8"};
  std::vector<std::string> vocab;
  for (int i = 0; i < 3000; ++i) {
    std::string s(1, letters[pick(52)]);
    for (int n = 1 + pick(8); n > 0; --n)
      s += tail[pick(38)];
    // About one name in twelve gains a non-ASCII letter. The name is still pure ASCII here, so no
    // insertion point can split a character, and the index stays below the size, so the letter is
    // never last.
    if (pick(12) == 0)
      s.insert(static_cast<std::size_t>(pick(static_cast<int>(s.size()))), latin[pick(6)]);
    vocab.push_back(s);
  }
  const char* indents[] = {"  ", "    ", "\t", "\t  ", "  \t", "        "};
  const char* comments[] = {"-- the sum of terms is left associative, caf\u00E9 na\u00EFve\n",
                            "{- application binds tighter than plus -}\n",
                            "{- a block comment\n   over two lines \u2014 with a dash - -}\n"};
  std::string out = "-- generated program\nmain =\n  x\n";
  // The size is tested only between lines, so the text ends with a whole line or comment and may
  // run slightly past the requested size.
  while (out.size() < size) {
    int r = pick(100);
    out += indents[pick(6)];
    if (r < 6) {
      out += comments[pick(3)];
      // Each comment brings its own line feed, so the line ending below is skipped.
      continue;
    }
    for (int terms = 1 + pick(5); terms > 0; --terms) {
      out += pick(4) ? "+ " : "- ";
      for (int atoms = 1 + pick(3); atoms > 0; --atoms) {
        int a = pick(10);
        if (a < 6) {
          out += vocab[static_cast<std::size_t>(pick(3000))];
        } else if (a < 8) {
          out += std::to_string(rng() % 100000);
        } else if (a < 9) {
          out += "(" + vocab[static_cast<std::size_t>(pick(3000))] + " " +
                 std::to_string(pick(1000)) + ")";
        } else {
          out += "(\\" + vocab[static_cast<std::size_t>(pick(3000))] + " -> y)";
        }
        // The blank keeps neighbouring atoms apart, and the last atom apart from a closing note.
        out += ' ';
      }
    }
    out += pick(10) == 0 ? "-- note\n" : "\n";
  }
  return out;
}

// The text is made on the first call and then shared, so the benchmarks measure the same bytes and
// may hold references or views into it.
const std::string& input() {
  static const std::string text = [] {
    // An empty variable counts as unset.
    if (const char* path = std::getenv("GRAMMAR_BENCH_INPUT"); path && *path) {
      std::ifstream in(path, std::ios::binary);
      if (!in) throw std::runtime_error(std::string("cannot open ") + path);
      std::ostringstream all;
      all << in.rdbuf();
      return all.str();
    }
    return generateProgram(std::size_t{64} << 20);
  }();
  return text;
}

// Drains the list through a new cursor and returns the number of tokens.
std::size_t walk(TokenList& list) {
  TokenList::Cursor c = list.cursor();
  TokenView v;
  std::size_t n = 0;
  while (c.next(v)) {
    benchmark::DoNotOptimize(v);
    ++n;
  }
  return n;
}

// Keeps only a view, so the text must outlive the source.
class MemorySource : public TextSource {
 public:
  explicit MemorySource(std::string_view text) : text_(text) {}
  std::size_t read(char* buffer, std::size_t capacity) override {
    // With 100 bytes left and a capacity of 4096 this gives 100, then 0 on the next call. pos_
    // never passes the size, so the subtraction cannot wrap.
    std::size_t n = std::min(capacity, text_.size() - pos_);
    std::memcpy(buffer, text_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

void BM_LexOwnedText(benchmark::State& state) {
  const std::string& text = input();
  std::size_t count = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The list takes over its string, so each iteration needs a new copy, made while the timer is
    // stopped.
    std::string copy = text;
    state.ResumeTiming();
    TokenList list(std::move(copy));
    count = walk(list);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["tokens"] = static_cast<double>(count);
}
BENCHMARK(BM_LexOwnedText)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_LexSource(benchmark::State& state) {
  const std::string& text = input();
  std::size_t memory = 0;
  for (auto _ : state) {
    TokenList list(std::make_unique<MemorySource>(text));
    walk(list);
    // Read after the walk, when the whole input has been scanned.
    memory = list.memoryUse();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["list_bytes"] = static_cast<double>(memory);
}
BENCHMARK(BM_LexSource)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ReplayScannedList(benchmark::State& state) {
  const std::string& text = input();
  TokenList list(text);
  // This untimed walk does the scanning, leaving the timed ones only stored tokens to replay.
  walk(list);
  for (auto _ : state)
    walk(list);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReplayScannedList)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
