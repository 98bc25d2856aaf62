// The report of one input, written into any text builder (the checker's standard output, or a
// string in tests and fuzzing).
#include "Report.hpp"

#include <algorithm>
#include <charconv>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "Grammar/Par.hpp"
#include "Grammar/Print.hpp"
#include "ScanAhead.hpp"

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

namespace {

// Text kept in blocks that never move, for a section laid out while another is written.
class BlockBuilder final : public Grammar::TextBuilder {
 public:
  BlockBuilder() = default;
  ~BlockBuilder() override = default;
  void writeTo(Grammar::TextBuilder& out) {
    close();
    for (const Block& b : blocks_)
      out.append(std::string_view(b.data.get(), b.used));
  }

 protected:
  void makeRoom(std::size_t n) override {
    close();
    std::size_t size = std::max(kBlockSize, n);
    blocks_.push_back(Block{std::make_unique_for_overwrite<char[]>(size), 0});
    cur_ = blocks_.back().data.get();
    end_ = cur_ + size;
  }

 private:
  static constexpr std::size_t kBlockSize = std::size_t{1} << 20;
  struct Block {
    std::unique_ptr<char[]> data;
    std::size_t used;
  };
  void close() {
    if (!blocks_.empty())
      blocks_.back().used = static_cast<std::size_t>(cur_ - blocks_.back().data.get());
  }
  std::vector<Block> blocks_;
};

}  // namespace

void showTree(Grammar::TextBuilder& out, VerbosityLevel v, const Grammar::Program& tree,
              Sections sections) {
  if (v <= 1) return;
  // At once: the printed tree is laid out on a thread of its own while the text form, four
  // times its size, streams into the output; only the smaller section is held. Trees are
  // immutable and both walks leave reference counts alone, so the two share the tree.
  BlockBuilder printed;
  std::exception_ptr failure;
  std::thread printer;
  if (sections == Sections::AtOnce) {
    try {
      printer = std::thread([&] {
        try {
          Grammar::printTree(printed, tree);
        } catch (...) {
          failure = std::current_exception();
        }
      });
    } catch (const std::system_error&) {
      // No thread to be had: in turn, then.
    }
  }
  out.append("\n[Abstract Syntax]\n\n");
  if (!printer.joinable()) {
    // In turn, the sections stream straight into the output: a report several times the size
    // of its input is never held whole.
    Grammar::textForm(out, tree);
    out.put('\n');
    out.append("\n[Linearized tree]\n\n");
    Grammar::printTree(out, tree);
    out.put('\n');
    return;
  }
  try {
    Grammar::textForm(out, tree);
  } catch (...) {
    printer.join();
    throw;
  }
  printer.join();
  if (failure) std::rethrow_exception(failure);
  out.put('\n');
  out.append("\n[Linearized tree]\n\n");
  printed.writeTo(out);
  out.put('\n');
}

namespace {

struct Input {
  Grammar::TokenList tokens;
  Grammar::ParseResult<Grammar::Program> result;
  std::exception_ptr scanFailure;  // see ScannedAhead
  Sections sections;
};

bool report(Grammar::TextBuilder& out, VerbosityLevel v, Input& input);

// The input left to the end of the process. Held here, not dropped, so that leak checkers see
// it as still reachable and report only what is really lost. The process ends through _Exit,
// so this is never destroyed; were it to return from main instead, it would be freed.
std::unique_ptr<Input> leftToExit;

}  // namespace

bool run(Grammar::TextBuilder& out, VerbosityLevel v, Grammar::TokenList ts, Afterwards afterwards,
         Scanning scanning) {
  auto input = std::make_unique<Input>(
      Input{std::move(ts), Grammar::ParseResult<Grammar::Program>::failure(""), nullptr,
            scanning == Scanning::Ahead ? Sections::AtOnce : Sections::InTurn});
  if (scanning == Scanning::Ahead) {
    ScannedAhead scanned = parseScannedAhead(input->tokens);
    input->result = std::move(scanned.result);
    input->scanFailure = scanned.scanFailure;
  } else {
    input->result = Grammar::pProgram(input->tokens);
  }
  bool ok = report(out, v, *input);
  if (afterwards == Afterwards::LeaveToExit) leftToExit = std::move(input);
  return ok;
}

namespace {

bool report(Grammar::TextBuilder& out, VerbosityLevel v, Input& input) {
  Grammar::ParseResult<Grammar::Program>& result = input.result;
  Grammar::TokenList& ts = input.tokens;
  if (result.ok()) {
    out.append("\nParse Successful!\n");
    showTree(out, v, result.value(), input.sections);
    return true;
  }
  out.append("\nParse              Failed...\n\n");
  putStrV(out, v, "Tokens:");
  // The listing walks the whole list in every mode, so the rest of the text is read to its
  // end or its first lexical error before the message is written.
  Grammar::TokenList::Cursor cursor = ts.cursor();
  Grammar::TokenView t;
  while (nextListed(ts, cursor, t, input.scanFailure)) {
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

}  // namespace Checker
