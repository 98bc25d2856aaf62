// The report of one input, written into any text builder (the checker's standard output, or a
// string in tests and fuzzing).
#include "Report.hpp"

#include <charconv>
#include <exception>
#include <memory>

#include "Grammar/Par.hpp"
#include "Grammar/Print.hpp"
#include "ScanAhead.hpp"
#include "Sections.hpp"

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

void showTree(Grammar::TextBuilder& out, VerbosityLevel v, const Grammar::Program& tree,
              Sections sections) {
  if (v <= 1) return;
  if (sections == Sections::AtOnce) return showSectionsAtOnce(out, tree);
  showSectionsInTurn(out, tree);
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

std::unique_ptr<ParsedInPieces> piecesLeftToExit;  // as leftToExit

void reportSuccess(Grammar::TextBuilder& out, VerbosityLevel v, const Grammar::Program& tree,
                   Sections sections) {
  out.append("\nParse Successful!\n");
  showTree(out, v, tree, sections);
}

}  // namespace

bool runPlaced(Grammar::TextBuilder& out, VerbosityLevel v, PlacedInput& input,
               const std::string& name, const Codeset& codeset, Afterwards afterwards,
               std::size_t cuts) {
  std::string text;
  std::exception_ptr failure;  // the read failure where the bytes end, if any
  bool read = false;
  if (codeset.kind == Codeset::Kind::Utf8) {
    auto pieces =
        std::make_unique<ParsedInPieces>(parseInPieces(input, cuts ? cuts : piecesToCut()));
    if (pieces->program) {
      reportSuccess(out, v, *pieces->program, Sections::AtOnce);
      if (afterwards == Afterwards::LeaveToExit) piecesLeftToExit = std::move(pieces);
      return true;
    }
    if (pieces->whole) {
      // Every byte is in the pieces' lists: the text comes back from them, and is strict UTF-8
      // unless a piece was found not to be.
      for (Grammar::TokenList& list : pieces->lists) {
        text += list.ownedText();
        list = Grammar::TokenList(std::string());  // each piece's memory goes as it is taken
      }
      pieces.reset();
      if (isStrictUtf8(text))  // the text's own parse, in one piece
        return run(out, v, Grammar::myLexer(std::move(text)), afterwards, Scanning::Ahead);
      read = true;
    }
  }
  if (!read) {  // read in turn, as the ordinary way would
    WholeInput whole = input.readWhole();
    text = whole.view();
    failure = whole.failure;
  }
  // Decoded as the file would have been, and the read failure where the bytes end.
  return run(out, v,
             Grammar::myLexer(std::make_unique<BytesSource>(
                 std::move(text), Decoder::kDefaultRawChunk, name, codeset, failure)),
             afterwards, Scanning::Ahead);
}

namespace {

bool report(Grammar::TextBuilder& out, VerbosityLevel v, Input& input) {
  Grammar::ParseResult<Grammar::Program>& result = input.result;
  Grammar::TokenList& ts = input.tokens;
  if (result.ok()) {
    reportSuccess(out, v, result.value(), input.sections);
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
