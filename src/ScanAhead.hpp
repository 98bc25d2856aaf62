// The parse of a large file with its scan running ahead on a thread of its own: the scanning
// thread walks the token list and hands each element to the parser in blocks, so that scanning
// and parsing overlap. The outcome is the same as pProgram over the list, element for element
// and failure for failure; only the time differs.
#pragma once

#include <exception>
#include <optional>
#include <string_view>
#include <vector>

#include "Grammar/Abs.hpp"
#include "Grammar/Lex.hpp"
#include "Grammar/Par.hpp"
#include "Source.hpp"

namespace Checker {

struct ScannedAhead {
  Grammar::ParseResult<Grammar::Program> result;
  // What the list's source threw where the scan stopped, if the parse did not get there. The
  // list holds every element before it; a walk that reaches the end of them meets this failure
  // (see nextListed), as it would have met the source's own.
  std::exception_ptr scanFailure;
};

// pProgram(ts), with the list scanned ahead. Reading ahead is invisible only for inputs that the
// report reads to their end anyway and whose reads never wait on anyone: regular files. (The
// report's listing walks the whole list after a failed parse, and a success has read it all.)
// On return the list has been scanned as far as it goes: to its end, its first lexical error,
// or the source's failure. Whatever the source throws before the parse ends passes out of the
// parse unchanged, as from pProgram.
ScannedAhead parseScannedAhead(Grammar::TokenList& ts);

// The parse of a whole input cut into pieces after line feeds, each piece read, lexed and parsed
// on its own by a thread of its own (see Levels.hpp), the pieces then joined in order. Only a
// success tells: a cut may have fallen inside a comment, which ends its piece in a lexical error,
// so a failure (or a piece that is not strict UTF-8) says nothing about the text, whose own parse
// must then say what it gives. A successful parse gives the same program as the whole text's, since
// positions are never looked at. The pieces' lists are handed back when every piece was read and
// the input ended where it was measured to, so that they can be left to the end of the process with
// the program, or give the text back; else (a read failure, an input that changed, no threads to be
// had) nothing comes back, and the input is still to be read in turn from where it stood.
struct ParsedInPieces {
  std::optional<Grammar::Program> program;  // empty: not a success, or not whole
  std::vector<Grammar::TokenList> lists;    // the pieces in order: ownedText() of each
  bool whole = false;                       // every byte read: the lists hold them all
};
ParsedInPieces parseInPieces(PlacedInput& input, std::size_t pieces);
// The pieces a large input is cut into: one per processor (the first is parsed by the calling
// thread), at most sixteen.
std::size_t piecesToCut();

// cursor.next(out) over a list that parseScannedAhead left, failing as its source did where the
// scan stopped.
bool nextListed(Grammar::TokenList& ts, Grammar::TokenList::Cursor& cursor, Grammar::TokenView& out,
                const std::exception_ptr& scanFailure);

}  // namespace Checker
