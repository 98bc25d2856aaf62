// Output speed of the text form and of printTree on a large tree shaped like a real program: a
// long left-nested sum whose terms are applications of identifiers to integers and to
// parenthesised sub-sums, about thirteen million tokens in all. The Parsed benchmarks write the
// tree of the file that GRAMMAR_BENCH_INPUT names, as the parser built it (shared leaves,
// identifiers of every kind), and are skipped without it.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

#include "Grammar/Abs.hpp"
#include "Grammar/Lex.hpp"
#include "Grammar/Par.hpp"
#include "Grammar/Print.hpp"

namespace {

using namespace Grammar;

// A builder that writes into one reused window, as the checker's output buffer does when it
// hands full blocks to the system; it counts what went through.
class DiscardingBuilder final : public TextBuilder {
 public:
  DiscardingBuilder() : buffer_(new char[size]) { reset(); }
  std::size_t written() const { return flushed_ + static_cast<std::size_t>(cur_ - buffer_.get()); }

 protected:
  void makeRoom(std::size_t n) override {
    flushed_ += static_cast<std::size_t>(cur_ - buffer_.get());
    if (n > size) {
      buffer_.reset(new char[n]);
      size = n;
    }
    reset();
  }

 private:
  void reset() {
    cur_ = buffer_.get();
    end_ = buffer_.get() + size;
  }
  std::size_t size = 1 << 16;
  std::unique_ptr<char[]> buffer_;
  std::size_t flushed_ = 0;
};

// Terms, cycling: f_k 123; g x (y + 45); 678; long_name'; h (k - 9) z.
Program makeProgram(std::size_t wantedTokens, std::size_t* tokens) {
  IdentPool pool;
  const char* names[] = {"f", "g", "x", "y", "h", "k", "z", "long_name'", "counter", "acc"};
  std::size_t count = 3;  // main, =, first term
  Exp sum = EId(pool.get("start"));
  for (std::size_t i = 0; count < wantedTokens; ++i) {
    auto name = [&](std::size_t k) { return EId(pool.get(names[(i + k) % 10])); };
    auto num = [&](std::int64_t m) { return EInt(static_cast<std::int64_t>(i % 1000) * m); };
    Exp term;
    switch (i % 5) {
      case 0:
        term = EApp(name(0), num(1));
        count += 2;
        break;
      case 1:
        term = EApp(EApp(name(1), name(2)), EAdd(name(3), num(7)));
        count += 7;
        break;
      case 2:
        term = num(1000);
        count += 1;
        break;
      case 3:
        term = name(7);
        count += 1;
        break;
      default:
        term = EApp(EApp(name(4), ESub(name(5), num(3))), name(6));
        count += 7;
    }
    sum =
        i % 3 == 2 ? ESub(std::move(sum), std::move(term)) : EAdd(std::move(sum), std::move(term));
    count += 1;
  }
  *tokens = count;
  return Program(std::move(sum));
}

const Program& bigProgram(std::size_t* tokens = nullptr) {
  static std::size_t count = 0;
  static const Program program = makeProgram(13'000'000, &count);
  if (tokens) *tokens = count;
  return program;
}

void BM_TextForm(benchmark::State& state) {
  const Program& program = bigProgram();
  std::size_t bytes = 0;
  for (auto _ : state) {
    DiscardingBuilder out;
    textForm(out, program);
    bytes = out.written();
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
  state.counters["output_MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_TextForm)->Unit(benchmark::kMillisecond);

void BM_PrintTree(benchmark::State& state) {
  std::size_t tokens = 0;
  const Program& program = bigProgram(&tokens);
  std::size_t bytes = 0;
  for (auto _ : state) {
    DiscardingBuilder out;
    printTree(out, program);
    bytes = out.written();
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
  state.counters["output_MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["tokens"] = static_cast<double>(tokens);
  state.counters["tokens_per_s"] =
      benchmark::Counter(static_cast<double>(tokens) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PrintTree)->Unit(benchmark::kMillisecond);

// The stored-document road: prt into a TokenDoc, then render it.
void BM_RenderTokenDoc(benchmark::State& state) {
  const Program& program = bigProgram();
  std::size_t bytes = 0;
  for (auto _ : state) {
    TokenDoc d;
    prt(d, 0, program);
    DiscardingBuilder out;
    render(out, d);
    bytes = out.written();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_RenderTokenDoc)->Unit(benchmark::kMillisecond);

// Equality of two separately built copies: every node is visited.
void BM_CompareEqualCopies(benchmark::State& state) {
  std::size_t tokens = 0;
  const Program& program = bigProgram(&tokens);
  static const Program copy = makeProgram(13'000'000, &tokens);
  for (auto _ : state)
    benchmark::DoNotOptimize(compare(program, copy));
  state.counters["tokens_per_s"] =
      benchmark::Counter(static_cast<double>(tokens) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CompareEqualCopies)->Unit(benchmark::kMillisecond);

// The same shape at a hundred thousand tokens, small enough to stay in the caches: the cost of
// the walk and the layout without the wait for memory.
void BM_TextFormInCache(benchmark::State& state) {
  std::size_t tokens = 0;
  const Program program = makeProgram(static_cast<std::size_t>(state.range(0)), &tokens);
  std::size_t bytes = 0;
  for (auto _ : state) {
    DiscardingBuilder out;
    textForm(out, program);
    bytes = out.written();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_TextFormInCache)->Arg(100'000);

void BM_PrintTreeInCache(benchmark::State& state) {
  std::size_t tokens = 0;
  const Program program = makeProgram(static_cast<std::size_t>(state.range(0)), &tokens);
  std::size_t bytes = 0;
  for (auto _ : state) {
    DiscardingBuilder out;
    printTree(out, program);
    bytes = out.written();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
  state.counters["tokens_per_s"] =
      benchmark::Counter(static_cast<double>(tokens) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PrintTreeInCache)->Arg(100'000);

// The tree of the GRAMMAR_BENCH_INPUT file, parsed once; empty without the variable.
const std::optional<Program>& parsedProgram() {
  static const std::optional<Program> program = []() -> std::optional<Program> {
    const char* path = std::getenv("GRAMMAR_BENCH_INPUT");
    if (!path) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    TokenList tokens(std::move(text).str());
    ParseResult<Program> result = pProgram(tokens);
    if (!result.ok()) return std::nullopt;
    return result.value();
  }();
  return program;
}

template <void (*Write)(TextBuilder&, const Program&)>
void BM_Parsed(benchmark::State& state) {
  const std::optional<Program>& program = parsedProgram();
  if (!program) {
    state.SkipWithError("GRAMMAR_BENCH_INPUT names no file that parses");
    return;
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    DiscardingBuilder out;
    Write(out, *program);
    bytes = out.written();
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
  state.counters["output_MB"] = static_cast<double>(bytes) / 1e6;
}

void writeTextForm(TextBuilder& out, const Program& x) {
  textForm(out, x);
}
void writePrintTree(TextBuilder& out, const Program& x) {
  printTree(out, x);
}
// The checker's verbose report: both texts in one walk, the printed one held until the text
// form is out.
void writeTextFormAndPrint(TextBuilder& out, const Program& x) {
  HoldingBuilder printed;
  textFormAndPrint(out, printed, x);
  printed.appendTo(out);
}
BENCHMARK(BM_Parsed<writeTextForm>)->Name("BM_ParsedTextForm")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parsed<writePrintTree>)->Name("BM_ParsedPrintTree")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parsed<writeTextFormAndPrint>)
    ->Name("BM_ParsedTextFormAndPrint")
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
