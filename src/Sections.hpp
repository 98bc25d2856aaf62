// The two verbose sections of a large success report, laid out by several threads at once.
#pragma once

#include "Grammar/Abs.hpp"
#include "Grammar/TextBuilder.hpp"

namespace Checker {

// The sections in turn, each streamed straight into the output: a report several times the
// size of its input is never held whole.
void showSectionsInTurn(Grammar::TextBuilder& out, const Grammar::Program& tree);

// Writes exactly what the sections in turn would: "\n[Abstract Syntax]\n\n", the text form,
// "\n", "\n[Linearized tree]\n\n", the printed tree, "\n". For trees that the parser built:
// every identifier is a word of the language, which the layout writes as it stands.
//
// A tree that a parse builds hangs off a spine: the chain of applications, sums and differences
// from the root down through their left operands (a program of a million terms has a spine of a
// million pairs). Both sections are the spine's opening part, then the bottom of the spine, then
// one piece per pair from the bottom up: its right operand with a few fixed tokens around it.
// Pieces are laid out in batches by worker threads, a bounded number of batches ahead of the
// one being written, so only a few megabytes are ever held; the batches are written in order.
// Without threads to be had, or for a short spine, the sections are made in turn.
void showSectionsAtOnce(Grammar::TextBuilder& out, const Grammar::Program& tree);

}  // namespace Checker
