// Speed of the reader of the text form, in bytes of text per second.
#include <benchmark/benchmark.h>

#include <string>

#include "Grammar/Abs.hpp"

namespace {

using namespace Grammar;

// Reserving the full length first means the appends never reallocate, even for a million copies.
std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (std::size_t i = 0; i < n; ++i)
    out += piece;
  return out;
}

// A text form shaped like a real program: a long left-nested sum whose right operands are
// applications of identifiers to integers and to parenthesised sub-sums.
std::string programText(std::size_t terms) {
  // All the left operands are opened here at once; each pass below closes one with its leading
  // parenthesis and then adds the right operand. One term gives Program (EAdd (EInt 0) (EApp (EId
  // (Ident "bar")) (EInt 7919))).
  std::string text = "Program (" + repeat("EAdd (", terms) + "EInt 0";
  // The doubled backslashes leave a backslash and digits in the text, so the reader meets escapes
  // as well as plain names.
  const char* names[] = {"foo", "bar", "x'", "long_name_1", "\\233t\\233"};
  for (std::size_t i = 1; i <= terms; ++i) {
    std::string name = names[i % 5];
    text += ") (EApp (EId (Ident \"" + name + "\")) ";
    // Both branches also close the EApp opened above, so their closing parentheses must stay in
    // step with it.
    if (i % 3 == 0)
      text += "(EAdd (EInt " + std::to_string(i) + ") (EId (Ident \"y\"))))";
    else
      text += "(EInt " + std::to_string(i * 7919) + "))";
  }
  return text + ")";
}

void readProgram(benchmark::State& state) {
  std::string text = programText(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto readings = readTextFormProgram(0, text);
    // No reading and several readings both count as failure.
    if (readings.size() != 1) state.SkipWithError("no reading");
    benchmark::DoNotOptimize(readings);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(readProgram)->Arg(1'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void readDeepParentheses(benchmark::State& state) {
  auto n = static_cast<std::size_t>(state.range(0));
  // For n = 1,000,000 this is 2,000,006 bytes, nearly all of them parentheses.
  std::string text = repeat("(", n) + "EInt 5" + repeat(")", n);
  for (auto _ : state)
    benchmark::DoNotOptimize(readTextFormExp(11, text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(readDeepParentheses)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void readLongIdentifier(benchmark::State& state) {
  auto n = static_cast<std::size_t>(state.range(0));
  // Each piece is ten characters. The \& ends the numeric escape, which would otherwise run on
  // into the digit as \2331.
  std::string text = "Ident \"" + repeat("abc\\233\\&1", n) + "\"";
  for (auto _ : state)
    benchmark::DoNotOptimize(readTextFormIdent(0, text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(readLongIdentifier)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
