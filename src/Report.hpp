// The report of one input: the success sections or the token listing and the message.
#pragma once

#include <string_view>

#include "Grammar/Abs.hpp"
#include "Grammar/Lex.hpp"
#include "Grammar/TextBuilder.hpp"

namespace Checker {

// 2: verbose (standard input, files without "-s"); 0: silent. Only "greater than 1" is tested.
using VerbosityLevel = int;

// s and a line feed, when v is greater than 1.
void putStrV(Grammar::TextBuilder& out, VerbosityLevel v, std::string_view s);
// One listing line without its line feed: line, ":", column, a tab, the quoted token text.
void showTokenLine(Grammar::TextBuilder& out, const Grammar::TokenView& t);

// The two verbose sections of a success report, each streamed straight into the output: a
// report several times the size of its input is never held whole.
void showTree(Grammar::TextBuilder& out, VerbosityLevel v, const Grammar::Program& tree);

// What becomes of an input's tree and token list once its report is written.
enum class Afterwards {
  Release,     // freed at once
  LeaveToExit  // the process ends right after: the operating system takes the memory back,
               // which is much faster than freeing millions of nodes one by one
};

// Lexes and parses one input and writes its report; false when the parse failed. Whatever the
// token list's source throws passes out unchanged, after what was written before it.
bool run(Grammar::TextBuilder& out, VerbosityLevel v, Grammar::TokenList ts,
         Afterwards afterwards = Afterwards::Release);

}  // namespace Checker
