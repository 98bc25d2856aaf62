// The report of one input, written into any text builder (the checker's standard output, or a
// string in tests and fuzzing).
#include "Report.hpp"

#include <charconv>
#include <memory>

#include "Grammar/Par.hpp"
#include "Grammar/Print.hpp"

namespace Checker {

namespace {

void appendDecimal(Grammar::TextBuilder& out, std::int64_t n) {
  char* p = out.reserve(24);
  auto r = std::to_chars(p, p + 24, n);
  out.advance(static_cast<std::size_t>(r.ptr - p));
}

}  // namespace

void putStrV(Grammar::TextBuilder& out, VerbosityLevel v, std::string_view s) {
  if (v > 1) {
    out.append(s);
    out.put('\n');
  }
}

void showTokenLine(Grammar::TextBuilder& out, const Grammar::TokenView& t) {
  appendDecimal(out, t.posn.line);
  out.put(':');
  appendDecimal(out, t.posn.column);
  out.put('\t');
  Grammar::quotedText(out, t.kind == Grammar::kErr ? std::string_view("#error") : t.text);
}

void showTree(Grammar::TextBuilder& out, VerbosityLevel v, const Grammar::Program& tree) {
  // putStrV of each head and section, the sections written in place rather than made first.
  if (v <= 1) return;
  // Both sections come from one walk over the tree; the printed program waits until the text
  // form is out.
  out.append("\n[Abstract Syntax]\n\n");
  Grammar::HoldingBuilder printed;
  Grammar::textFormAndPrint(out, printed, tree);
  out.append("\n\n[Linearized tree]\n\n");
  printed.appendTo(out);
  out.put('\n');
}

namespace {

struct Input {
  Grammar::TokenList tokens;
  Grammar::ParseResult<Grammar::Program> result;
};

// The input left to the end of the process. Held here, not dropped, so that leak checkers see
// it as still reachable and report only what is really lost. The process ends through _Exit,
// so this is never destroyed; were it to return from main instead, it would be freed.
std::unique_ptr<Input> leftToExit;

bool report(Grammar::TextBuilder& out, VerbosityLevel v, Input& input) {
  Grammar::ParseResult<Grammar::Program>& result = input.result;
  if (result.ok()) {
    out.append("\nParse Successful!\n");
    // Only a failure lists the tokens: their records go before the tree is written, and the
    // memory of the printed text held during the writing is theirs.
    if (v > 1) {
      Grammar::TokenList gone(std::move(input.tokens));
    }
    showTree(out, v, result.value());
    return true;
  }
  out.append("\nParse              Failed...\n\n");
  putStrV(out, v, "Tokens:");
  // The listing walks the whole list in every mode, so the rest of the text is read to its
  // end or its first lexical error before the message is written.
  Grammar::TokenList::Cursor cursor = input.tokens.cursor();
  Grammar::TokenView t;
  while (cursor.next(t)) {
    if (v > 1) {
      showTokenLine(out, t);
      out.put('\n');
    }
  }
  out.append(result.error());
  out.put('\n');
  return false;
}

}  // namespace

bool run(Grammar::TextBuilder& out, VerbosityLevel v, Grammar::TokenList ts,
         Afterwards afterwards) {
  // On the stack: most runs check many inputs, and only the last one moves to the heap.
  Input input{std::move(ts), Grammar::ParseResult<Grammar::Program>::failure("")};
  input.result = Grammar::pProgram(input.tokens);
  bool ok = report(out, v, input);
  if (afterwards == Afterwards::LeaveToExit) leftToExit = std::make_unique<Input>(std::move(input));
  return ok;
}

}  // namespace Checker
