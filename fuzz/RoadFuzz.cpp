// The whole road on arbitrary bytes: decoding, the token list, the parse and the report, with
// the properties every input must keep.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Grammar/Abs.hpp"
#include "Grammar/Lex.hpp"
#include "Grammar/Par.hpp"
#include "Grammar/Print.hpp"
#include "Report.hpp"
#include "Source.hpp"

namespace {

using namespace Grammar;

const Checker::Codeset& codesetFor(std::uint8_t selector) {
  static const Checker::Codeset utf8 = Checker::Codeset::named("UTF-8");
  static const Checker::Codeset ascii = Checker::Codeset::named("ANSI_X3.4-1968");
  static const Checker::Codeset latin1 = Checker::Codeset::named("ISO-8859-1");
  switch (selector % 3) {
    case 0:
      return utf8;
    case 1:
      return ascii;
    default:
      return latin1;
  }
}

std::unique_ptr<TextSource> sourceOf(const std::string& bytes, std::uint8_t selector) {
  std::size_t piece = 1 + (selector >> 2);
  return std::make_unique<Checker::BytesSource>(bytes, piece, "in", codesetFor(selector));
}

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "property failed: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::uint8_t selector = data[0];
  std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  // The report, verbose and silent, as the checker writes it.
  for (int v : {2, 0}) {
    StringBuilder out;
    try {
      Checker::run(out, v, myLexer(sourceOf(bytes, selector)));
    } catch (const Checker::Failure&) {
    }
  }

  // At most one Err, and only at the end of the list.
  TokenList list = myLexer(sourceOf(bytes, selector));
  std::size_t errors = 0;
  bool errLast = true;
  try {
    TokenList::Cursor cursor = list.cursor();
    TokenView t;
    while (cursor.next(t)) {
      if (errors) errLast = false;
      if (t.kind == kErr) ++errors;
    }
  } catch (const Checker::Failure&) {
    return 0;
  }
  check(errors <= 1 && errLast, "Err only as the last element");

  TokenList again = myLexer(sourceOf(bytes, selector));
  ParseResult<Program> parsed = pProgram(again);
  if (!parsed.ok()) return 0;
  const Program& tree = parsed.value();
  // The printed program parses back to an equal tree.
  TokenList printed = myLexer(printTree(tree));
  ParseResult<Program> reparsed = pProgram(printed);
  check(reparsed.ok() && reparsed.value() == tree, "printTree parses back to the tree");
  // The text form reads back to the same tree, once, with nothing left.
  std::string form = textForm(tree);
  auto readings = readTextForm<Program>(0, form);
  check(readings.size() == 1 && readings[0].rest.empty() && readings[0].value == tree,
        "the text form reads back");
  return 0;
}
