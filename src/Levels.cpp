// The pieces of a program parsed level by level, and their join.
#include "Levels.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "Grammar/ParEngine.hpp"

namespace Checker::levels {

namespace {

using Grammar::Exp;
using Grammar::ExpKind;

Exp combine(ExpKind kind, Exp left, Exp right) {
  return kind == ExpKind::EAdd ? Grammar::EAdd(std::move(left), std::move(right))
                               : Grammar::ESub(std::move(left), std::move(right));
}

// The element kinds of the lexer, as this parse reads them.
enum : std::uint8_t {
  kOpen = 1,
  kClose = 2,
  kPlus = 3,
  kMinus = 4,
  kArrow = 5,
  kEquals = 6,
  kBackslash = 7,
  kMain = 8,
};
static_assert(Grammar::kIdent == 9 && Grammar::kInteger == 10);

}  // namespace

// ---- Level ------------------------------------------------------------------------------------

bool Level::backslash() noexcept {
  if (at_ != At::Start) return false;
  at_ = At::Backslash;
  return true;
}

bool Level::parameter(Grammar::Ident id) {
  if (at_ != At::Backslash) return false;
  if (!parameters_) parameters_ = std::make_unique<std::vector<Grammar::Ident>>();
  parameters_->push_back(std::move(id));
  at_ = At::Parameter;
  return true;
}

bool Level::arrow() noexcept {
  if (at_ != At::Parameter) return false;
  at_ = At::Start;
  return true;
}

void Level::operand(Exp e) {
  term_ = at_ == At::Operand ? Grammar::EApp(std::move(term_), std::move(e)) : std::move(e);
  at_ = At::Operand;
}

bool Level::op(ExpKind kind) {
  if (at_ != At::Operand) return false;
  switch (sum_) {
    case Sum::None:
      sumValue_ = std::move(term_);
      break;
    case Sum::Hole: {
      Grammar::detail::ExpNode* node = Grammar::detail::newPairNode(
          pending_, nullptr, Grammar::detail::takeNode(std::move(term_)));
      hole_ = node;
      sumValue_ = Grammar::detail::adoptNode(node);
      break;
    }
    case Sum::Built:
      sumValue_ = combine(pending_, std::move(sumValue_), std::move(term_));
      break;
  }
  sum_ = Sum::Built;
  pending_ = kind;
  at_ = At::Operator;
  return true;
}

bool Level::end(Exp& out) {
  if (at_ != At::Operand || sum_ == Sum::Hole || hole_) return false;
  Exp value = sum_ == Sum::None ? std::move(term_)
                                : combine(pending_, std::move(sumValue_), std::move(term_));
  if (parameters_) {
    for (std::size_t i = parameters_->size(); i-- > 0;)
      value = Grammar::EAbs(std::move((*parameters_)[i]), std::move(value));
    parameters_.reset();
  }
  out = std::move(value);
  return true;
}

bool Level::openWithin() noexcept {
  if (at_ != At::Start || parameters_ || !parenthesised || enclosing_ == UINT32_MAX) return false;
  ++enclosing_;
  return true;
}

std::size_t Level::passThrough(std::size_t closes) noexcept {
  if (at_ != At::Operand || sum_ != Sum::None || parameters_ || groupOpen) return 0;
  std::size_t n = std::min<std::size_t>(closes, enclosing_);
  enclosing_ -= static_cast<std::uint32_t>(n);
  return n;
}

void Level::endWithin(Exp value) {
  std::uint32_t enclosing = enclosing_ - 1;
  *this = Level();
  enclosing_ = enclosing;
  operand(std::move(value));
}

// ---- Segment ----------------------------------------------------------------------------------

bool Segment::operand(Exp e) {
  if (!tailed_) {
    lead_.push_back(std::move(e));
    return true;
  }
  if (!tail_.takesOperand()) return false;
  tail_.operand(std::move(e));
  return true;
}

bool Segment::op(ExpKind kind) {
  if (tailed_) return tail_.op(kind);
  // The first operator: its left operand is the level's sum so far with the lead applied, which
  // the join makes.
  tailed_ = true;
  first_ = kind;
  tail_.at_ = Level::At::Operator;
  tail_.sum_ = Level::Sum::Hole;
  tail_.pending_ = kind;
  return true;
}

bool Segment::backslash() noexcept {
  if (tailed_ || !lead_.empty()) return false;
  tailed_ = fresh_ = true;
  return tail_.backslash();
}

bool Segment::close() noexcept {
  if (tailed_ && !fresh_ && tail_.at_ == Level::At::Operator) return false;
  closed_ = true;
  return true;
}

bool Segment::continueInto(Level& level, std::optional<Exp>& closed) {
  using At = Level::At;
  if (fresh_) {
    // From the level's start: its abstraction heads go on, and the rest is the segment's.
    if (level.at_ != At::Start) return false;
    if (tail_.parameters_) {  // none when the piece ends right after the "\"
      if (!level.parameters_) level.parameters_ = std::make_unique<std::vector<Grammar::Ident>>();
      for (Grammar::Ident& id : *tail_.parameters_)
        level.parameters_->push_back(std::move(id));
    }
    level.at_ = tail_.at_;
    level.sum_ = tail_.sum_;
    level.pending_ = tail_.pending_;
    level.sumValue_ = std::move(tail_.sumValue_);
    level.term_ = std::move(tail_.term_);
  } else {
    for (Exp& e : lead_) {
      if (!level.takesOperand()) return false;
      level.operand(std::move(e));
    }
    if (tailed_) {
      if (!level.op(first_)) return false;
      // The level's sum is the first operator's left operand: into the hole, if the operator's
      // node was made; then the level goes on as the segment ends.
      if (tail_.sum_ == Level::Sum::Built) {
        tail_.hole_->pair.left = Grammar::detail::takeNode(std::move(level.sumValue_));
        tail_.hole_ = nullptr;
        level.sumValue_ = std::move(tail_.sumValue_);
        level.pending_ = tail_.pending_;
      }
      level.at_ = tail_.at_;
      if (tail_.at_ == At::Operand) level.term_ = std::move(tail_.term_);
    }
  }
  if (groupOpen) {
    if (!level.takesOperand()) return false;
    level.groupOpen = true;
  }
  if (closed_) {
    Exp value;
    if (!level.end(value)) return false;
    closed = std::move(value);
  }
  return true;
}

// ---- Literals ---------------------------------------------------------------------------------

namespace {

// Threads that long literals may still take for their halves, across the process: the pieces
// of a program already convert their literals side by side, and each conversion in flight
// holds its temporaries.
std::atomic<int> spareThreads{static_cast<int>(std::thread::hardware_concurrency() / 2)};

bool takeThreads(int n) noexcept {
  int spare = spareThreads.load(std::memory_order_relaxed);
  while (spare >= n)
    if (spareThreads.compare_exchange_weak(spare, spare - n, std::memory_order_relaxed))
      return true;
  return false;
}

// The value of decimal digits, the two halves of a long run converted on two threads (and
// theirs likewise, depth times) while a third raises ten to the length of the lower half.
mpz_class decimal(std::string_view digits, int depth) {
  if (depth == 0 || digits.size() < kDigitsToSplit || !takeThreads(2)) {
    mpz_class value;
    std::string text(digits);
    mpz_set_str(value.get_mpz_t(), text.c_str(), 10);
    return value;
  }
  std::size_t low = digits.size() / 2;
  mpz_class high, lower, power;
  std::exception_ptr highFailure, lowFailure;  // one each: the halves may fail at once
  auto lowerHalf = [&] {
    try {
      lower = decimal(digits.substr(digits.size() - low), depth - 1);
    } catch (...) {
      lowFailure = std::current_exception();
    }
  };
  auto raise = [&] { mpz_ui_pow_ui(power.get_mpz_t(), 10, low); };
  std::thread lowerThread, powerThread;
  try {
    lowerThread = std::thread(lowerHalf);
    powerThread = std::thread(raise);
  } catch (...) {
    // No thread to be had (or no memory for one): what was not started is done here.
  }
  try {
    high = decimal(digits.substr(0, digits.size() - low), depth - 1);
  } catch (...) {
    highFailure = std::current_exception();
  }
  if (lowerThread.joinable()) {
    lowerThread.join();
  } else {
    lowerHalf();
  }
  if (powerThread.joinable()) {
    powerThread.join();
  } else {
    raise();
  }
  spareThreads.fetch_add(2, std::memory_order_relaxed);
  if (highFailure) std::rethrow_exception(highFailure);
  if (lowFailure) std::rethrow_exception(lowFailure);
  high *= power;
  high += lower;
  return high;
}

}  // namespace

Exp literalValue(std::string_view text, Grammar::IdentPool& pool) {
  std::size_t start = 0;
  while (start < text.size() && text[start] == '0')
    ++start;
  std::string_view digits = text.substr(start);
  if (digits.size() < kDigitsToSplit) return Grammar::parEngine::integerValue(text, pool);
  return Grammar::detail::bigIntegerExp(decimal(digits, 2), digits);
}

// ---- A piece ----------------------------------------------------------------------------------

namespace {

// The innermost of levels has ended with value: the level around it takes the value, whether
// held in the same Level (a chain) or below it. False when none of levels is around it (the
// value is left in value).
bool endInto(std::vector<Level>& levels, Exp& value) {
  Level& level = levels.back();
  if (level.enclosedWithin()) {
    level.endWithin(std::move(value));
    return true;
  }
  levels.pop_back();
  if (levels.empty()) return false;
  levels.back().groupOpen = false;
  levels.back().operand(std::move(value));
  return true;
}

// An element other than a parenthesis, read in a level read from its start.
bool readIn(Level& level, const Grammar::TokenText& t, Grammar::IdentPool& pool) {
  switch (t.kind) {
    case kPlus:
      return level.op(ExpKind::EAdd);
    case kMinus:
      return level.op(ExpKind::ESub);
    case kBackslash:
      return level.backslash();
    case kArrow:
      return level.arrow();
    case Grammar::kIdent:
      if (level.at() == Level::At::Backslash) return level.parameter(pool.get(t.text()));
      if (!level.takesOperand()) return false;
      level.operand(pool.identExpOf(t.text()));
      return true;
    case Grammar::kInteger:
      if (!level.takesOperand()) return false;
      level.operand(literalValue(t.text(), pool));
      return true;
    default:  // "=", "main", a lexical error
      return false;
  }
}

// The same in a level entered before the piece, which has not begun with "\".
bool readIn(Segment& segment, const Grammar::TokenText& t, Grammar::IdentPool& pool) {
  switch (t.kind) {
    case kPlus:
      return segment.op(ExpKind::EAdd);
    case kMinus:
      return segment.op(ExpKind::ESub);
    case kBackslash:
      return segment.backslash();
    case Grammar::kIdent:
      return segment.operand(pool.identExpOf(t.text()));
    case Grammar::kInteger:
      return segment.operand(literalValue(t.text(), pool));
    default:  // "->" (a head begun before the piece), "=", "main", a lexical error
      return false;
  }
}

// One element of a piece, past "main" "=" if it begins the program.
bool read(Piece& piece, const Grammar::TokenText& t, Grammar::IdentPool& pool) {
  std::vector<Level>& open = piece.open;
  if (!open.empty()) {  // in a level of the piece's own
    Level& level = open.back();
    if (t.kind == kOpen) {
      if (!level.takesOperand()) return false;
      if (level.openWithin()) return true;
      level.groupOpen = true;
      open.emplace_back();
      return true;
    }
    if (t.kind != kClose) return readIn(level, t, pool);
    Exp value;
    if (!level.parenthesised || !level.end(value)) return false;
    if (endInto(open, value)) return true;
    piece.entered.back().groupOpen = false;  // the level was opened in it
    return piece.entered.back().operand(std::move(value));
  }
  // In a level entered before the piece.
  Segment& segment = piece.entered.back();
  Level* fresh = segment.fresh();  // begun with "\": read from its start but for its ")"
  std::vector<Segment>& entered = piece.entered;
  switch (t.kind) {
    case kClose:
      if (segment.empty() && entered.size() >= 2) {
        ++entered[entered.size() - 2].alsoClosing;  // it closes right after the one before
        return true;
      }
      if (!segment.close()) return false;
      entered.emplace_back();
      return true;
    case kOpen:
      if (fresh ? !fresh->takesOperand() : !segment.takesOperand()) return false;
      segment.groupOpen = true;
      open.emplace_back();
      return true;
    default:
      return fresh ? readIn(*fresh, t, pool) : readIn(segment, t, pool);
  }
}

}  // namespace

Piece parsePiece(Grammar::TokenList& list, bool first, const std::atomic<bool>* stop) {
  Piece piece;
  std::size_t most = mostLevels(list.ownedText().size());
  Grammar::IdentPool pool;
  if (!first) piece.entered.emplace_back();
  std::size_t prefix = first ? 0 : 2;  // of "main" "=", read so far
  Grammar::TokenList::Cursor cursor = list.cursor();
  std::array<Grammar::TokenText, 256> batch;
  for (std::size_t got; (got = cursor.nextTexts(batch.data(), batch.size())) > 0;) {
    std::size_t i = 0;
    for (; i < got && prefix < 2; ++i, ++prefix) {
      if (batch[i].kind != (prefix == 0 ? kMain : kEquals)) return piece;
      if (prefix == 1) piece.open.emplace_back().parenthesised = false;
    }
    for (; i < got; ++i)
      if (!read(piece, batch[i], pool)) return piece;
    if (piece.open.size() + piece.entered.size() > most) return piece;
    if (stop && stop->load(std::memory_order_relaxed)) return piece;
  }
  piece.ok = prefix == 2;
  return piece;
}

// ---- The join ---------------------------------------------------------------------------------

Join::Join(Piece first) : ok_(first.ok && first.entered.empty()), levels_(std::move(first.open)) {}

bool Join::add(Piece next) {
  if (!ok_ || !next.ok) return ok_ = false;
  for (Segment& segment : next.entered) {
    std::optional<Exp> closed;
    if (levels_.empty() || !segment.continueInto(levels_.back(), closed)) return ok_ = false;
    if (!closed) continue;
    // The level ends: the one around it takes its expression, and so on for the levels that
    // end right after it (through levels that hold only the expression, all at once).
    std::size_t left = segment.alsoClosing;
    for (;;) {
      // levels_[0] is the program's own level, which no ")" closes.
      if (levels_.size() == 1 && !levels_[0].enclosedWithin()) return ok_ = false;
      endInto(levels_, *closed);
      left -= levels_.back().passThrough(left);
      if (left == 0) break;
      Exp value;
      if (!levels_.back().parenthesised || !levels_.back().end(value)) return ok_ = false;
      closed = std::move(value);
      --left;
    }
  }
  for (Level& level : next.open)
    levels_.push_back(std::move(level));
  return true;
}

std::optional<Grammar::Program> Join::finish() {
  Exp value;
  if (!ok_ || levels_.size() != 1 || levels_[0].groupOpen || levels_[0].enclosedWithin() ||
      !levels_[0].end(value))
    return {};
  return Grammar::Program(std::move(value));
}

}  // namespace Checker::levels
