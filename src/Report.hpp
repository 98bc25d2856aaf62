// The report of one input: the success sections or the token listing and the message.
#pragma once

#include <string_view>

#include "Grammar/Abs.hpp"
#include "Grammar/Lex.hpp"
#include "Grammar/TextBuilder.hpp"
#include "Source.hpp"

namespace Checker {

// 2: verbose (standard input, files without "-s"); 0: silent. Only "greater than 1" is tested.
using VerbosityLevel = int;

// s and a line feed, when v is greater than 1.
void putStrV(Grammar::TextBuilder& out, VerbosityLevel v, std::string_view s);
// One listing line without its line feed: line, ":", column, a tab, the quoted token text.
void showTokenLine(Grammar::TextBuilder& out, const Grammar::TokenView& t);
// How the two verbose sections are made: in turn, each streamed into the output, or at once by
// several threads (see Sections.hpp; for large inputs: threads cost more than they save on a
// small tree).
enum class Sections { InTurn, AtOnce };

// The two verbose sections of a success report.
void showTree(Grammar::TextBuilder& out, VerbosityLevel v, const Grammar::Program& tree,
              Sections sections = Sections::InTurn);
// What becomes of an input's tree and token list once its report is written.
enum class Afterwards {
  Release,     // freed at once
  LeaveToExit  // the process ends right after: the operating system takes the memory back,
               // which is much faster than freeing millions of nodes one by one
};

// How the list is scanned: as the parser asks for each element, or ahead of it on a thread of
// its own (only for large sources that the report reads to their end anyway and whose reads
// never wait on anyone; see ScanAhead.hpp), in which case the verbose sections are made at
// once too. The report is the same.
enum class Scanning { InStep, Ahead };

// Lexes and parses one input and writes its report; false when the parse failed. Whatever the
// token list's source throws passes out unchanged, after what was written before it.
bool run(Grammar::TextBuilder& out, VerbosityLevel v, Grammar::TokenList ts,
         Afterwards afterwards = Afterwards::Release, Scanning scanning = Scanning::InStep);

// run over a large regular file, read with positioned reads: the same report. Strict UTF-8
// text in a UTF-8 locale is read and parsed in pieces by several threads (see parseInPieces);
// if that does not succeed, the text goes the ordinary way, decoded as the file would have
// been; if the pieces could not all be read, or for another codeset, the input is read in turn,
// with its read failure, if any, where its bytes end. cuts: how many pieces to cut the input
// into (0: piecesToCut()).
bool runPlaced(Grammar::TextBuilder& out, VerbosityLevel v, PlacedInput& input,
               const std::string& name, const Codeset& codeset,
               Afterwards afterwards = Afterwards::Release, std::size_t cuts = 0);

}  // namespace Checker
