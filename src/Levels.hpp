// A program parsed in pieces, each piece on its own without the text before it, and the pieces
// then joined in order.
//
// The grammar nests expressions only through parentheses, and each level of nesting reads the
// same way: abstraction heads ("\", an identifier, "->") at the level's start, then operands
// (identifiers, integers and parenthesised levels) joined by application and by "+" and "-",
// both left-associative. So a piece builds every level that it opens and closes itself and
// keeps every level that it leaves open as it stands; of a level entered before the piece
// begins it builds what does not depend on what came before: the operands before its first
// operator are kept (they may go on an application from before), and the sum from the first
// operator on is built with its leftmost operand left out, to be filled in by the join. The
// join follows every level in order, so it accepts exactly what the grammar accepts and builds
// the same tree as the parser; a piece that begins in an abstraction head (after "\ x", say)
// is not parsed on its own, and the whole program must then be parsed in one.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "Grammar/Abs.hpp"
#include "Grammar/Lex.hpp"

namespace Checker::levels {

// A level being read from its start; also the levels around it that hold nothing but the
// parenthesis that opens it (a chain of "(((" is one Level, however long).
class Level {
 public:
  enum class At : std::uint8_t { Start, Backslash, Parameter, Operand, Operator };

  // Whether an operand may come next.
  bool takesOperand() const noexcept {
    return at_ == At::Start || at_ == At::Operand || at_ == At::Operator;
  }
  // The transitions; false where the grammar has none.
  bool backslash() noexcept;
  bool parameter(Grammar::Ident id);
  bool arrow() noexcept;
  void operand(Grammar::Exp e);  // when takesOperand()
  bool op(Grammar::ExpKind kind);
  // The level's expression, at its end (false: it cannot end here).
  bool end(Grammar::Exp& out);

  // "(": the level is then the one inside, when this one holds nothing yet and is a
  // parenthesised level itself (false: the caller opens a level of its own above it).
  bool openWithin() noexcept;
  // Whether the level that encloses it is held here too (see openWithin); once this one has
  // ended, endWithin gives that one its expression, and it is the level from then on.
  bool enclosedWithin() const noexcept { return enclosing_ > 0; }
  void endWithin(Grammar::Exp value);
  // Up to the given number of ")" in a row when the level holds only an operand: each ends the
  // level and gives the same expression to the one around it that is held here. Returns how
  // many it took (0 when the level holds more, or nothing around it is held here).
  std::size_t passThrough(std::size_t closes) noexcept;

  At at() const noexcept { return at_; }
  bool groupOpen = false;     // a parenthesised level inside it is being read
  bool parenthesised = true;  // false: the program's own level

 private:
  friend class Segment;
  enum class Sum : std::uint8_t { None, Hole, Built };
  At at_ = At::Start;
  Sum sum_ = Sum::None;
  Grammar::ExpKind pending_ = Grammar::ExpKind::EAdd;  // the operator after sum_
  std::uint32_t enclosing_ = 0;                        // levels around it that hold nothing but it
  std::unique_ptr<std::vector<Grammar::Ident>> parameters_;
  Grammar::Exp sumValue_;  // Built: the operators' left operand so far
  Grammar::Exp term_;      // At::Operand: the application being read
  // Built from a Hole: the node of the first operator, whose left operand is left out (null).
  Grammar::detail::ExpNode* hole_ = nullptr;
};

// A level entered before the piece began: what the piece reads of it.
class Segment {
 public:
  bool operand(Grammar::Exp e);
  bool op(Grammar::ExpKind kind);
  bool backslash() noexcept;  // only as the segment's first element
  // Whether "(" may come next (the level's own check is the join's when nothing came yet).
  bool takesOperand() const noexcept { return tailed_ ? tail_.takesOperand() : true; }
  bool close() noexcept;  // ")": the level ends here
  bool empty() const noexcept { return lead_.empty() && !tailed_ && !groupOpen; }
  std::size_t alsoClosing = 0;  // the levels around it that end right after it, with nothing more
  Level* fresh() noexcept { return fresh_ ? &tail_ : nullptr; }

  // Reads the segment into the level it continues (then closes that level, if the segment did:
  // its expression is given in closed). False where the grammar has no way through.
  bool continueInto(Level& level, std::optional<Grammar::Exp>& closed);

  bool groupOpen = false;  // ends in a "(" whose level the piece leaves open

 private:
  std::vector<Grammar::Exp> lead_;  // operands before the first operator
  bool tailed_ = false;             // an operator came: tail_ holds the rest
  bool fresh_ = false;              // begins with "\": tail_ is read from its start
  bool closed_ = false;
  Grammar::ExpKind first_ = Grammar::ExpKind::EAdd;
  Level tail_;
};

// The value of an integer literal as the parser makes it (see integerValue), a literal of at
// least kDigitsToSplit significant digits converted by up to four threads (as many as half the
// processors allow, across the process): converting a long literal takes far longer than
// reading it.
inline constexpr std::size_t kDigitsToSplit = std::size_t{1} << 20;
Grammar::Exp literalValue(std::string_view digits, Grammar::IdentPool& pool);

// The most levels a piece of the given size holds (left open or entered before it, chains
// counting one), so that the levels take no more memory than a few bytes per byte of text: a
// piece nested more densely is not parsed on its own (the whole program's parse holds any
// depth in less).
constexpr std::size_t mostLevels(std::size_t bytes) {
  return std::max<std::size_t>(std::size_t{1} << 12, bytes / 16);
}

// What one piece gives.
struct Piece {
  bool ok = false;               // nothing in the piece goes against the grammar
  std::vector<Segment> entered;  // the levels entered before the piece, innermost first
  std::vector<Level> open;       // the levels it leaves open, outermost first
};

// Parses the elements of one piece (its list holding its text); first: the piece begins the
// program. Gives up early, not ok, once *stop is set.
Piece parsePiece(Grammar::TokenList& list, bool first, const std::atomic<bool>* stop = nullptr);

// Joins pieces in order.
class Join {
 public:
  explicit Join(Piece first);
  bool add(Piece next);
  // The program, when the pieces so far make one.
  std::optional<Grammar::Program> finish();

 private:
  bool ok_;
  std::vector<Level> levels_;  // the levels open, outermost first
};

}  // namespace Checker::levels
