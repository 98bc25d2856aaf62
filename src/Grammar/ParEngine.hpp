// The parse engine: the shift-reduce loop over explicit stacks that runs the parser's automaton
// over a token stream, with the rule actions that build the tree and the failure path.
//
// Internal to the parser. The engine is a template over the token stream so that the on-demand
// token list and a plain list of Token values share one loop; each stream classifies its tokens
// into terminal columns and knows how to name its current token in a message.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "Grammar/Abs.hpp"
#include "Grammar/AbsSlots.hpp"
#include "Grammar/Lex.hpp"
#include "Grammar/Par.hpp"
#include "Grammar/ParTables.hpp"

namespace Grammar::parEngine {

using namespace parTables;

// What a stream's next() gives besides a terminal column 1 to 11: a token that ends the parse
// at once (an Err token, or a token that has no column). The error column's number, which no
// token has: the lexer's element kinds are then the columns as they stand, kErr included.
inline constexpr int unreadableToken = errorColumn;
static_assert(kErr == unreadableToken && kIdent == identColumn && kInteger == integerColumn);

// The message for a list whose first element is *first (null: the empty list), followed by
// more elements or not.
std::string errorMessage(const Token* first, bool followed);

// The value of n decimal digits, 1 to 8, at p, with a whole word readable there: eight digits
// at once, the missing ones leading zeros.
inline std::uint64_t eightDigits(const char* p, std::size_t n) noexcept {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  w = (w - 0x3030303030303030ull) << (8 * (8 - n));
  w = (w * 10 + (w >> 8)) & 0x00FF00FF00FF00FFull;
  w = (w * 100 + (w >> 16)) & 0x0000FFFF0000FFFFull;
  return (w * 10000 + (w >> 32)) & 0xFFFFFFFFull;
}

// The value of an integer literal: its leading run of decimal digits read as a decimal integer,
// leading zeros carrying no value. A lexed literal is all digits; a hand-made one may hold
// other characters, which end the run (a text with no leading digit is 0). padded: the text is
// a lexed literal with sixteen bytes readable from its start.
inline Exp integerValue(std::string_view digits, IdentPool& pool, bool padded = false) {
  const char* p = digits.data();
  std::size_t n = digits.size();
  if constexpr (std::endian::native == std::endian::little) {
    if (padded && n - 1 < 16) {
      if (n <= 8) return pool.integerExp(static_cast<std::int64_t>(eightDigits(p, n)));
      std::uint64_t high = eightDigits(p, n - 8);
      return pool.integerExp(
          static_cast<std::int64_t>(high * 100000000 + eightDigits(p + n - 8, 8)));
    }
  }
  std::size_t start = 0;
  while (start < n && p[start] == '0')
    ++start;
  // One pass while the value fits: eighteen digits always fit in 63 bits.
  std::int64_t value = 0;
  std::size_t end = start;
  for (; end < n; ++end) {
    auto d = static_cast<unsigned>(static_cast<unsigned char>(p[end])) - '0';
    if (d > 9) return pool.integerExp(value);
    if (end - start == 18) break;
    value = value * 10 + static_cast<std::int64_t>(d);
  }
  if (end == n) return pool.integerExp(value);
  // More digits: a node that keeps them, made in time linear in their number.
  while (end < n && p[end] >= '0' && p[end] <= '9')
    ++end;
  return detail::digitsIntegerExp(digits.substr(start, end - start));
}

// The storage of a stack: a buffer inside the object first, so that the parse of a small input
// allocates nothing for its stacks, then heap blocks that double as the stack grows.
template <class T, std::size_t InPlace>
class StackStorage {
 public:
  StackStorage() noexcept = default;
  StackStorage(const StackStorage&) = delete;
  StackStorage& operator=(const StackStorage&) = delete;
  ~StackStorage() {
    if (data_ != inPlace()) ::operator delete(data_);
  }

  T* data() noexcept { return data_; }
  const T* data() const noexcept { return data_; }
  std::size_t capacity() const noexcept { return capacity_; }
  // Twice the room; the first used entries move to it.
  void grow(std::size_t used) {
    auto* data = static_cast<T*>(::operator new(capacity_ * 2 * sizeof(T)));
    for (std::size_t i = 0; i < used; ++i) {
      new (data + i) T(std::move(data_[i]));
      data_[i].~T();
    }
    if (data_ != inPlace()) ::operator delete(data_);
    data_ = data;
    capacity_ *= 2;
  }

 private:
  static_assert(std::is_nothrow_move_constructible_v<T>);
  T* inPlace() noexcept { return reinterpret_cast<T*>(inPlace_); }
  alignas(T) unsigned char inPlace_[InPlace * sizeof(T)];
  T* data_ = inPlace();
  std::size_t capacity_ = InPlace;
};

// A stack of tree handles (here Ident values) that moves them in and out without touching
// reference counts: a handle is one owning pointer, a move copies it and leaves null behind. A
// slot that has been moved out of holds nothing and is reused without running its destructor.
template <class Handle>
class HandleStack {
 public:
  HandleStack() = default;
  HandleStack(const HandleStack&) = delete;
  HandleStack& operator=(const HandleStack&) = delete;
  ~HandleStack() {
    for (std::size_t i = 0; i < size_; ++i)
      storage_.data()[i].~Handle();
  }

  void push(Handle&& value) {
    if (size_ == storage_.capacity()) storage_.grow(size_);
    new (storage_.data() + size_) Handle(std::move(value));
    ++size_;
  }
  Handle pop() noexcept { return Handle(std::move(storage_.data()[--size_])); }
  Handle& top() noexcept { return storage_.data()[size_ - 1]; }
  std::size_t size() const noexcept { return size_; }

 private:
  StackStorage<Handle, 64> storage_;
  std::size_t size_ = 0;
};

// A stack of plain values (trivially copyable) kept by its top and limit pointers, so that a
// push or pop is one compare and one move.
template <class T, std::size_t InPlace>
class PlainStack {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  PlainStack() noexcept = default;
  PlainStack(const PlainStack&) = delete;
  PlainStack& operator=(const PlainStack&) = delete;

  void push(T value) {
    if (top_ == end_) grow();
    *top_++ = value;
  }
  T pop() noexcept { return *--top_; }
  // The value n places below the top (0: the top).
  T& below(std::size_t n) noexcept { return top_[-1 - static_cast<std::ptrdiff_t>(n)]; }
  T top() const noexcept { return top_[-1]; }
  // The stack without its n top values.
  void drop(std::size_t n) noexcept { top_ -= n; }
  std::size_t size() const noexcept { return static_cast<std::size_t>(top_ - storage_.data()); }
  const T* begin() const noexcept { return storage_.data(); }

 private:
  [[gnu::noinline]] void grow() {
    std::size_t size = this->size();
    storage_.grow(size);
    top_ = storage_.data() + size;
    end_ = storage_.data() + storage_.capacity();
  }

  StackStorage<T, InPlace> storage_;
  T* top_ = storage_.data();
  T* end_ = storage_.data() + InPlace;
};

// The stack of expression values: owning node pointers (see detail::takeNode), so that a
// reduction makes its node from the two values on top in place, with no handle moves and no
// reference-count traffic.
class NodeStack {
 public:
  NodeStack() = default;
  NodeStack(const NodeStack&) = delete;
  NodeStack& operator=(const NodeStack&) = delete;
  ~NodeStack() {
    for (std::size_t i = 0; i < nodes_.size(); ++i)
      detail::releaseNode(nodes_.begin()[i]);
  }

  void push(Exp&& value) { nodes_.push(detail::takeNode(std::move(value))); }
  Exp pop() noexcept { return detail::adoptNode(nodes_.pop()); }
  // The two values on top become one, the node of kind over them (left below right).
  void combine(ExpKind kind) {
    detail::ExpNode* node = detail::newPairNode(kind, nodes_.below(1), nodes_.below(0));
    nodes_.drop(1);
    nodes_.below(0) = node;
  }
  // The value on top applied to argument: EApp over the two, in place of the top.
  void apply(Exp&& argument) {
    detail::ExpNode*& top = nodes_.below(0);
    top = detail::newPairNode(ExpKind::EApp, top, detail::takeNode(std::move(argument)));
  }

 private:
  PlainStack<detail::ExpNode*, 256> nodes_;
};

// The states below the current one, most recent on top, one byte each.
class StateStack {
 public:
  void push(int state) { states_.push(static_cast<std::uint8_t>(state)); }
  // dropStates: the stack without its n top entries.
  void drop(std::size_t n) noexcept { states_.drop(n); }
  int top() const noexcept { return states_.top(); }

 private:
  PlainStack<std::uint8_t, 256> states_;
};

// The value stack, split by the type of its values. Each symbol between the start and the
// current state owns one value: terminals hold none (an identifier or literal token gets its
// value as it is shifted, see shiftSteps), Ident values stand on the identifier stack, and all
// values of the expression levels on the expression stack. The typed views:
//   IdentValue                   the top of idents
//   IntegerValue                 the top of exps, as the EInt of the literal's value
//   Exp3Value .. ExpValue        the top of exps
//   ProgramValue                 the top of exps, the program's expression (the Program is made
//                                at acceptance)
struct ValueStack {
  NodeStack exps;
  HandleStack<Ident> idents;
};

// One reduction entry per rule that is ever reduced (rules 5 to 17): the number of symbols of
// its right side and the goto number of its left side.
struct Reduction {
  std::uint8_t length;
  std::uint8_t nonterminal;
};
inline constexpr Reduction reductionTable[ruleCount] = {
    {0, 0},         {0, 0},         {0, 0},      {0, 0}, {0, 0},  // start rules: never reduced
    {1, ntIdent},   {1, ntInteger},                               // 5, 6
    {3, ntProgram},                                               // 7
    {1, ntExp3},    {1, ntExp3},    {3, ntExp3},                  // 8, 9, 10
    {2, ntExp2},    {1, ntExp2},                                  // 11, 12
    {3, ntExp1},    {3, ntExp1},    {1, ntExp1},                  // 13, 14, 15
    {4, ntExp},     {1, ntExp},                                   // 16, 17
};

// The values the engine works with, made on the spot: the value stack and the pool of the
// input's identifiers. The engine asks for values only through these operations.
class BuiltValues {
 public:
  // The values of identifier and literal tokens (see shiftSteps); padded: sixteen bytes can be
  // read from the start of the token's text.
  void ident(std::string_view text) { stack_.idents.push(pool_.get(text)); }
  void identExp(std::string_view text, bool padded) { stack_.exps.push(identExpOf(text, padded)); }
  void integerExp(std::string_view text, bool padded) {
    stack_.exps.push(integerValue(text, pool_, padded));
  }
  // The same values made the argument of the application of the expression on top.
  void identArgument(std::string_view text, bool padded) {
    stack_.exps.apply(identExpOf(text, padded));
  }
  void integerArgument(std::string_view text, bool padded) {
    stack_.exps.apply(integerValue(text, pool_, padded));
  }
  // The two expressions on top become the node of kind over them.
  void combine(ExpKind kind) { stack_.exps.combine(kind); }
  // The identifier and the expression on top become an abstraction.
  void abstraction() {
    Exp body = stack_.exps.pop();
    Ident parameter = stack_.idents.pop();
    stack_.exps.push(EAbs(std::move(parameter), std::move(body)));
  }
  // The expression on top, at acceptance.
  Exp result() { return stack_.exps.pop(); }

 private:
  Exp identExpOf(std::string_view text, bool padded) {
    return padded ? pool_.identExpOf(text, IdentPool::Padded{}) : pool_.identExpOf(text);
  }
  ValueStack stack_;
  IdentPool pool_;
};

// The rule actions: each takes the rule's values off the top of the value stack (x1 the top one,
// belonging to the last symbol of the right side) and leaves the rule's value there. Rules 5, 6
// and 8 (the values of identifier and literal tokens) are made as the token is shifted; see
// shiftSteps. Of the others, four make a node:
//   11  Exp2 -> Exp2 Exp3          EApp of the two values
//   13  Exp1 -> Exp1 '+' Exp2      EAdd of the two
//   14  Exp1 -> Exp1 '-' Exp2      ESub of the two
//   16  Exp -> '\' Ident '->' Exp  EAbs of the identifier and the expression
// and the rest leave the value stack as it is: 7 Program -> 'main' '=' Exp (the expression
// stays; see ProgramValue), 9 Exp3 -> Integer (the integer already stands as its EInt),
// 10 Exp3 -> '(' Exp ')' (parentheses leave no node), 12 Exp2 -> Exp3, 15 Exp1 -> Exp2 and
// 17 Exp -> Exp1. Kept in a table, so that a reduction tests only whether its rule makes a node.
enum class RuleAction : std::uint8_t { none, pair, abstraction };
struct RuleActionEntry {
  RuleAction action;
  ExpKind kind;  // of the pair
};
constexpr RuleActionEntry ruleActionOf(int rule) {
  switch (rule) {
    case 11:
      return {RuleAction::pair, ExpKind::EApp};
    case 13:
      return {RuleAction::pair, ExpKind::EAdd};
    case 14:
      return {RuleAction::pair, ExpKind::ESub};
    case 16:
      return {RuleAction::abstraction, ExpKind::EAbs};
    default:
      return {RuleAction::none, ExpKind::EId};
  }
}
constexpr std::array<RuleActionEntry, ruleCount> makeRuleActions() {
  std::array<RuleActionEntry, ruleCount> t{};
  for (int rule = 0; rule < ruleCount; ++rule)
    t[static_cast<std::size_t>(rule)] = ruleActionOf(rule);
  return t;
}
[[gnu::visibility("hidden")]] inline constexpr std::array<RuleActionEntry, ruleCount> ruleActions =
    makeRuleActions();

template <class Values>
inline void ruleAction(RuleActionEntry entry, Values& values) {
  if (entry.action == RuleAction::none) return;
  if (entry.action == RuleAction::pair) [[likely]]
    values.combine(entry.kind);
  else
    values.abstraction();
}

// The rules whose reduction only passes the value on: one symbol on the right side and an action
// that leaves the value stack as it is (rule 9 included, as the integer already stands as its
// EInt). Such a reduction removes no state, so it moves from the state below (unchanged) to its
// goto on the rule's left side.
constexpr bool passesValueOn(int rule) {
  return rule == 9 || rule == 12 || rule == 15 || rule == 17;
}

// gotoState followed at once by the reductions that only pass the value on: the state that the
// goto of state b on nonterminal n leads to with lookahead column c, once the reductions of that
// kind that follow it have been made (rules 12, 15, 17 after an Exp3, for instance). Each such
// step raises the nonterminal, so a chain is at most four long. In the error column nothing is
// reduced, so that column holds the plain goto. Pairs (b, n) that the automaton never asks for
// hold whatever the packed table gives, unchained.
static_assert(nonterminalCount <= 8 && columnCount <= 16);
struct GotoThroughTable {
  std::int8_t target[stateCount][8][16];  // rows padded to powers of two: shifts index them
};
constexpr GotoThroughTable makeGotoThrough() {
  GotoThroughTable t{};
  for (int b = 0; b < stateCount; ++b)
    for (int n = 0; n < nonterminalCount; ++n)
      for (int c = 0; c < columnCount; ++c) {
        int s = gotoTarget(b, n);
        for (int step = 0; step < 4 && c != errorColumn && s >= 0 && s < stateCount; ++step) {
          int a = action(s, c);
          if (a >= -1 || !passesValueOn(-(a + 1))) break;
          s = gotoTarget(b, reductionTable[-(a + 1)].nonterminal);
        }
        t.target[b][n][c] = static_cast<std::int8_t>(s);
      }
  return t;
}
[[gnu::visibility("hidden")]] inline constexpr GotoThroughTable gotoThrough = makeGotoThrough();

// The rule that state s reduces by whatever the lookahead; -1 for any other state.
constexpr int onlyReduction(int s) {
  int a = action(s, 0);
  if (a >= -1) return -1;
  for (int c = 1; c < columnCount; ++c)
    if (action(s, c) != a) return -1;
  return -(a + 1);
}

// The same for a rule with one symbol on its right side.
constexpr int onlyShortReduction(int s) {
  int rule = onlyReduction(s);
  return rule >= 0 && reductionTable[rule].length == 1 ? rule : -1;
}

// The application rule, Exp2 -> Exp2 Exp3.
inline constexpr int applicationRule = 11;

// What a shift makes at once. The state after an identifier or literal token reduces by its
// rule whatever follows, and so does the state that the value leads to (Exp3 -> Ident, and the
// reductions that only pass the value on): those reductions are made with the shift, and the
// identifier becomes its shared EId in one lookup of the pool (rules 5 and 8 together). When the
// value is then the argument of an application (the state reached reduces Exp2 -> Exp2 Exp3
// whatever follows), that reduction is made too: the state of the function below is where the
// parse goes on, and the shifted state never goes on the stack.
enum class ShiftValue : std::uint8_t {
  none,
  ident,       // Ident -> L_Ident, and the Ident stays (the parameter of an abstraction)
  identExp,    // Ident -> L_Ident, then Exp3 -> Ident
  integerExp,  // Integer -> L_integ (its value is already the EInt)
};
struct ShiftStep {
  std::int8_t target;  // the state after the shift and its reductions (unused for an argument)
  ShiftValue value;
  bool argument;  // the value is made the argument of the application on top
  std::uint8_t padding = 0;
};
struct ShiftStepTable {
  ShiftStep step[stateCount][16];  // rows padded as in the action rows
};
constexpr ShiftStepTable makeShiftSteps() {
  ShiftStepTable t{};
  for (int b = 0; b < stateCount; ++b)
    for (int c = 0; c < columnCount; ++c) {
      int a = action(b, c);
      int s = a > 0 ? a - 1 : 0;
      ShiftValue value = ShiftValue::none;
      for (int rule; a > 0 && (rule = onlyShortReduction(s)) >= 0;) {
        if (rule == 5 && value == ShiftValue::none) {
          value = ShiftValue::ident;
        } else if (rule == 6 && value == ShiftValue::none) {
          value = ShiftValue::integerExp;
        } else if (rule == 8 && value == ShiftValue::ident) {
          value = ShiftValue::identExp;
        } else if (!passesValueOn(rule) || value == ShiftValue::none) {
          break;
        }
        s = gotoTarget(b, reductionTable[rule].nonterminal);
      }
      bool argument = value != ShiftValue::none && onlyReduction(s) == applicationRule;
      t.step[b][c] = {static_cast<std::int8_t>(s), value, argument};
    }
  return t;
}
[[gnu::visibility("hidden")]] inline constexpr ShiftStepTable shiftSteps = makeShiftSteps();

// Rules 5, 6 and 8 are never left for the loop: every state that reduces by one of them does so
// whatever the lookahead, and is only entered by a shift that makes the reduction itself.
constexpr bool valueRulesMadeAtShifts() {
  for (int s = 0; s < stateCount; ++s)
    for (int c = 0; c < columnCount; ++c) {
      int a = action(s, c);
      int rule = a < -1 ? -(a + 1) : -1;
      if ((rule == 5 || rule == 6 || rule == 8) && onlyShortReduction(s) != rule) return false;
    }
  for (int b = 0; b < stateCount; ++b)
    for (int c = 0; c < columnCount; ++c) {
      if (action(b, c) <= 0) continue;
      int target = shiftSteps.step[b][c].target;
      int rule = onlyShortReduction(target);
      if (rule == 5 || rule == 6 || rule == 8) return false;
      ShiftValue value = shiftSteps.step[b][c].value;
      if ((c == identColumn) != (value == ShiftValue::ident || value == ShiftValue::identExp))
        return false;
      if ((c == integerColumn) != (value == ShiftValue::integerExp)) return false;
    }
  return true;
}
static_assert(valueRulesMadeAtShifts());

// A value made the argument of an application at its shift is an EId or an EInt.
constexpr bool argumentsAreExpressions() {
  for (int b = 0; b < stateCount; ++b)
    for (int c = 0; c < columnCount; ++c) {
      const ShiftStep& step = shiftSteps.step[b][c];
      if (action(b, c) > 0 && step.argument && step.value != ShiftValue::identExp &&
          step.value != ShiftValue::integerExp)
        return false;
    }
  return true;
}
static_assert(argumentsAreExpressions());

// runParser: runs the automaton from a start state over a token stream. A Tokens stream has
//   int next()                 newToken's reading and classification of the next element: its
//                              column 1 to 10, eofColumn at the end of the list, or
//                              unreadableToken for an Err token or a token with no column;
//   std::string_view text()    the characters of the element read last;
//   bool padded()              whether sixteen bytes can be read from the start of text() (and
//                              the text, when a literal, is all digits);
//   std::string messageHere()  the message for the list from the element read last on.
// The result is the expression on top of the value stack at acceptance, or the message of the
// first error. The stream is read one element per shifted token and one for the end of the list;
// nothing after the element at which the run accepts or fails is read.
template <class Tokens, class Values>
ParseResult<Exp> runParser(int startState, Tokens& tokens, Values& values) {
  StateStack states;
  int state = startState;

  for (;;) {
    // newToken: the next element, read only now that every token before it has been shifted.
    int column = tokens.next();
    if (column == unreadableToken) return ParseResult<Exp>::failure(tokens.messageHere());
    int failingColumn = errorColumn;

    // doAction with this lookahead, through any reductions and gotos, up to a shift.
    for (;;) {
      int a = unpacked.actions[state][column];
      if (a > 0) {
        // shiftToken: the state goes on the state stack; a terminal owns no value (an identifier
        // or a literal gets its value at once, see shiftSteps).
        const ShiftStep step = shiftSteps.step[state][column];
        if (step.argument) {
          // Exp2 -> Exp2 Exp3 at once: two symbols, the function's state and the shifted one,
          // leave, so the shifted state is not pushed, and the goto starts from the state below
          // the function's.
          if (step.value == ShiftValue::identExp)
            values.identArgument(tokens.text(), tokens.padded());
          else
            values.integerArgument(tokens.text(), tokens.padded());
          state = gotoTarget(states.top(), reductionTable[applicationRule].nonterminal);
          break;
        }
        switch (step.value) {
          case ShiftValue::none:
            break;
          case ShiftValue::ident:
            values.ident(tokens.text());
            break;
          case ShiftValue::identExp:
            values.identExp(tokens.text(), tokens.padded());
            break;
          case ShiftValue::integerExp:
            values.integerExp(tokens.text(), tokens.padded());
            break;
        }
        states.push(state);
        state = step.target;
        break;
      }
      if (a == -1) {
        // acceptParse: the value on top of the value stack.
        return ParseResult<Exp>::success(values.result());
      }
      if (a == 0 || column == errorColumn) {
        // failParse. A fail in a real column is tried again in the error column, which no state
        // has an entry for: the state's default applies, and both a fail and a reduction give up
        // there, before the stacks are touched.
        if (column != errorColumn) {
          failingColumn = column;
          column = errorColumn;
          continue;
        }
        // reportError: at the end of the list the message names no token.
        if (failingColumn == eofColumn)
          return ParseResult<Exp>::failure(errorMessage(nullptr, false));
        return ParseResult<Exp>::failure(tokens.messageHere());
      }
      // reduce1, reduce2, reduce3, reduceK: the rule's action on the value stack, its length less
      // one states off the state stack, then gotoState from the state left on top, with the
      // reductions that only pass the value on made on the way.
      int rule = -(a + 1);
      const Reduction r = reductionTable[rule];
      ruleAction(ruleActions[static_cast<std::size_t>(rule)], values);
      states.drop(r.length - 1u);
      state = gotoThrough.target[states.top()][r.nonterminal][column];
    }
  }
}

template <class Tokens>
ParseResult<Exp> runParser(int startState, Tokens& tokens) {
  BuiltValues values;
  return runParser(startState, tokens, values);
}

// bindResult and returnResult: an error stays that same error; a success becomes the value of
// the entry point's type.
template <class T, class F>
auto bindResult(ParseResult<T>&& result, F&& continuation)
    -> decltype(continuation(std::declval<T>())) {
  using Result = decltype(continuation(std::declval<T>()));
  if (!result.ok()) return Result::failure(std::move(result).takeError());
  return continuation(std::move(result.value()));
}

template <class T>
ParseResult<T> returnResult(T value) {
  return ParseResult<T>::success(std::move(value));
}

// The entry points, over any token stream.
template <class Tokens, class Values>
ParseResult<Program> parseProgram(Tokens& tokens, Values& values) {
  return bindResult(runParser(startProgram, tokens, values),
                    [](Exp e) { return returnResult(Program(std::move(e))); });
}
template <class Tokens>
ParseResult<Program> parseProgram(Tokens& tokens) {
  BuiltValues values;
  return parseProgram(tokens, values);
}

template <class Tokens>
ParseResult<Exp> parseExpAt(int startState, Tokens& tokens) {
  return bindResult(runParser(startState, tokens),
                    [](Exp e) { return returnResult(std::move(e)); });
}

}  // namespace Grammar::parEngine
