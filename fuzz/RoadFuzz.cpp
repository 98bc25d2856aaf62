// The whole road on arbitrary bytes: decoding, the token list, the parse and the report, with
// the properties every input must keep.
//
// Input: one selector byte, then the bytes of the program text. The selector picks the codeset
// (UTF-8, ASCII or Latin-1) and the size of the pieces in which the raw bytes reach the decoder
// (1 to 64 bytes), so every read boundary falls everywhere in some input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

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

std::unique_ptr<TextSource> sourceOf(const std::string& bytes, std::uint8_t selector,
                                     std::size_t piece) {
  return std::make_unique<Checker::BytesSource>(bytes, piece, "in", codesetFor(selector));
}

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "property failed: %s\n", what);
    std::abort();
  }
}

// The text the checker's decoder makes of the bytes: everything before the first undecodable
// sequence, and the failure's description if there is one.
struct Decoded {
  std::string text;
  std::optional<std::string> failure;
};

Decoded decodeAll(const std::string& bytes, std::uint8_t selector, std::size_t piece) {
  Decoded d;
  std::unique_ptr<TextSource> source = sourceOf(bytes, selector, piece);
  char buffer[16];
  try {
    for (;;) {
      std::size_t n = source->read(buffer, sizeof buffer);
      if (n == 0) break;
      d.text.append(buffer, n);
    }
  } catch (const Checker::Failure& f) {
    d.failure = f.what();
  }
  return d;
}

// The token list of a text the plain way: the scanner's steps over an input value, one token
// at a time, with no buffers and no records.
std::vector<Token> referenceTokens(std::string_view text) {
  std::vector<Token> out;
  ScanInput in = startInput(text);
  for (;;) {
    ScanResult r = scanToken(in, 0);
    switch (r.kind) {
      case ScanResult::Kind::ScanEnd:
        return out;
      case ScanResult::Kind::ScanError:
        out.push_back(Err(r.input.position));
        return out;
      case ScanResult::Kind::ScanSkip:
        break;
      case ScanResult::Kind::ScanToken: {
        auto bytes = static_cast<std::size_t>(r.input.remaining.data() - in.remaining.data());
        out.push_back(r.action(in.position, in.remaining.substr(0, bytes)));
        break;
      }
    }
    in = r.input;
  }
}

bool sameToken(const Token& x, const Token& y) {
  return x == y && tokenText(x) == tokenText(y);
}

// The elements of a token list as Token values, up to the end or to a failure of its source.
struct Walked {
  std::vector<Token> tokens;
  bool failed = false;
};

Walked walk(TokenList& list) {
  Walked w;
  TokenList::Cursor cursor = list.cursor();
  TokenView v;
  try {
    while (cursor.next(v))
      w.tokens.push_back(v.token());
  } catch (const Checker::Failure&) {
    w.failed = true;
  }
  return w;
}

// The report of one run, and the failure that cut it short, if any.
struct Report {
  std::string text;
  std::optional<std::string> failure;
  bool ok = false;
  bool operator==(const Report&) const = default;
};

Report report(const std::string& bytes, std::uint8_t selector, std::size_t piece, int v) {
  Report r;
  StringBuilder out;
  try {
    r.ok = Checker::run(out, v, myLexer(sourceOf(bytes, selector, piece)));
  } catch (const Checker::Failure& f) {
    r.failure = f.what();
  }
  r.text = out.take();
  return r;
}

// The listing lines of tokens, as the verbose failure report writes them.
std::string listing(std::span<const Token> ts) {
  StringBuilder out;
  for (const Token& t : ts) {
    auto [lineCol, text] = mkPosToken(t);
    out.append(std::to_string(lineCol.first) + ":" + std::to_string(lineCol.second) + "\t");
    quotedText(out, text);
    out.put('\n');
  }
  return out.take();
}

// An expression parsed at any level, printed back, parses as an expression to an equal tree.
template <class Parse>
void checkExpRoundTrip(TokenList& list, Parse parse, const char* what) {
  ParseResult<Exp> r = parse(list);
  if (!r.ok()) return;
  TokenList printed = myLexer(printTree(r.value()));
  ParseResult<Exp> back = pExp(printed);
  check(back.ok() && back.value() == r.value(), what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::uint8_t selector = data[0];
  std::size_t piece = 1 + (selector >> 2);
  const std::size_t onePiece = size;  // a piece that holds the whole input
  std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  // Decoding does not depend on how the bytes are cut into pieces.
  Decoded decoded = decodeAll(bytes, selector, piece);
  {
    Decoded whole = decodeAll(bytes, selector, onePiece);
    check(whole.text == decoded.text && whole.failure == decoded.failure,
          "decoding is the same in pieces and whole");
  }

  // The streamed token list gives the tokens of the plain scanner on the decoded text. It
  // fails where decoding fails, unless a lexical error ends it first: nothing after that is
  // decoded. A list over the decoded text held in memory gives the same tokens.
  std::vector<Token> reference = referenceTokens(decoded.text);
  for (std::size_t i = 0; i < reference.size(); ++i)
    check(reference[i].kind() != Token::Kind::Err || i + 1 == reference.size(),
          "Err only as the last element");
  bool fails;
  {
    TokenList streamed = myLexer(sourceOf(bytes, selector, piece));
    Walked w = walk(streamed);
    fails = w.failed;
    check(!w.failed || decoded.failure, "the list fails only where decoding fails");
    check(w.failed || !decoded.failure ||
              (!w.tokens.empty() && w.tokens.back().kind() == Token::Kind::Err),
          "only a lexical error keeps the list from undecodable bytes");
    check(w.tokens.size() <= reference.size(), "no more tokens than the plain scanner");
    if (!w.failed)
      check(w.tokens.size() == reference.size(), "as many tokens as the plain scanner");
    for (std::size_t i = 0; i < w.tokens.size(); ++i)
      check(sameToken(w.tokens[i], reference[i]), "the same tokens as the plain scanner");
    // A second walk replays the same elements.
    Walked again = walk(streamed);
    check(again.failed == w.failed && again.tokens.size() == w.tokens.size(),
          "a second walk replays");

    TokenList held = myLexer(decoded.text);
    Walked h = walk(held);
    check(!h.failed && h.tokens.size() == reference.size(), "an owned text lexes whole");
    for (std::size_t i = 0; i < h.tokens.size(); ++i)
      check(sameToken(h.tokens[i], reference[i]), "an owned text gives the same tokens");
  }

  // The report, verbose and silent, in pieces and whole.
  Report verbose = report(bytes, selector, piece, 2);
  Report silent = report(bytes, selector, piece, 0);
  check(verbose == report(bytes, selector, onePiece, 2), "the report does not depend on pieces");
  check(verbose.failure == silent.failure && verbose.ok == silent.ok,
        "both modes read the same text");
  check(verbose.failure.has_value() == fails, "the report fails where the list fails");
  if (fails) check(verbose.failure == decoded.failure, "the decoding failure passes out");

  // Parsing a list of Token values gives what parsing the token list gives.
  if (!fails) {
    ParseResult<Program> parsed = pProgram(std::span<const Token>(reference));
    check(parsed.ok() == verbose.ok, "the same outcome from Token values");
    if (parsed.ok()) {
      const Program& tree = parsed.value();
      std::string tf = textForm(tree);
      std::string printed = printTree(tree);
      check(silent.text == "\nParse Successful!\n", "the silent success report");
      check(verbose.text == silent.text + "\n[Abstract Syntax]\n\n" + tf +
                                "\n\n[Linearized tree]\n\n" + printed + "\n",
            "the verbose success report");

      // The printed program parses back to an equal tree.
      TokenList again = myLexer(printed);
      ParseResult<Program> reparsed = pProgram(again);
      check(reparsed.ok() && reparsed.value() == tree, "printTree parses back to the tree");
      // The text form reads back to the same tree, in one way, with nothing left.
      auto readings = readTextFormCounted<Program>(0, tf);
      check(readings.size() == 1 && readings[0].rest.empty() && readings[0].value == tree &&
                readings[0].count == 1,
            "the text form reads back");
    } else {
      const std::string head = "\nParse              Failed...\n\n";
      check(silent.text == head + parsed.error() + "\n", "the silent failure report");
      check(verbose.text == head + "Tokens:\n" + listing(reference) + parsed.error() + "\n",
            "the verbose failure report");
    }
  }

  // The expression entry points.
  if (!fails) {
    TokenList a = myLexer(decoded.text), b = myLexer(decoded.text), c = myLexer(decoded.text),
              d = myLexer(decoded.text);
    checkExpRoundTrip(
        a, [](TokenList& l) { return pExp(l); }, "pExp round trip");
    checkExpRoundTrip(
        b, [](TokenList& l) { return pExp1(l); }, "pExp1 round trip");
    checkExpRoundTrip(
        c, [](TokenList& l) { return pExp2(l); }, "pExp2 round trip");
    checkExpRoundTrip(
        d, [](TokenList& l) { return pExp3(l); }, "pExp3 round trip");
  }
  return 0;
}
