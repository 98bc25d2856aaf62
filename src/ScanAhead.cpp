// The scanning thread and the parser's side of the hand-over.
#include "ScanAhead.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "Grammar/ParEngine.hpp"
#include "Levels.hpp"
#include "Source.hpp"

namespace Checker {

namespace {

using Grammar::TokenList;
using Grammar::TokenView;

// Node memory kept ready for the parser by a thread that does nothing else: fresh pages cost
// the system as much time to clear as the parser takes to fill them. Two chunks last the parser
// longer than the thread's pause between looks.
constexpr std::size_t kReadyNodeChunks = 2;
constexpr auto kPreparerPause = std::chrono::microseconds(200);

// An element or a value to make, as handed from one thread to the next: 16 bytes, so that the
// blocks crossing from one processor's cache to another's stay small. Texts stay where the
// lists keep them; only the builder reads them, and fetches them ahead.
struct Handed {
  const char* data;  // the text, where it stays (the token list's own text or records)
  std::uint32_t size;
  std::uint8_t kind;  // an element's kind, or a value's Op

  std::string_view view() const noexcept { return {data, size}; }
  void set(std::uint8_t k, std::string_view t) {
    if (t.size() > UINT32_MAX) throw std::length_error("token longer than 4 GiB");
    kind = k;
    size = static_cast<std::uint32_t>(t.size());
    data = t.data();
  }
};
static_assert(sizeof(Handed) == 16);

// Blocks of entries between one thread that fills them and one that reads them, in turn. A
// block is locked once per few thousand entries, so the hand-over costs next to nothing.
class BlockRing {
 public:
  static constexpr std::size_t kBlockSize = 4096;
  static constexpr std::size_t kBlocks = 12;
  struct Block {
    std::size_t count = 0;
    std::array<Handed, kBlockSize> entries;
  };

  BlockRing() : blocks_(std::make_unique<std::array<Block, kBlocks>>()) {}

  // The filler's side. fresh: the next block to fill, once one is free; null once the reader
  // has quit. publish: the block from fresh is filled (its count set); last: nothing follows,
  // and failure is what ended the entries, if anything.
  Block* fresh() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return quit_ || filled_ - released_ < kBlocks; });
    return quit_ ? nullptr : &(*blocks_)[filled_ % kBlocks];
  }
  void publish(bool last, std::exception_ptr failure = nullptr) {
    {
      std::lock_guard lock(mutex_);
      ++filled_;
      if (last) end(failure);
    }
    changed_.notify_all();
  }
  // Nothing follows the blocks published so far.
  void close(std::exception_ptr failure) {
    {
      std::lock_guard lock(mutex_);
      end(failure);
    }
    changed_.notify_all();
  }

  // The reader's side. take: gives the block taken before back and takes the next one; null
  // when every block has been read (then failure() tells what ended them). quit: the reader
  // reads no more.
  const Block* take() {
    std::unique_lock lock(mutex_);
    if (holding_) {
      ++released_;
      holding_ = false;
      lock.unlock();
      changed_.notify_all();
      lock.lock();
    }
    changed_.wait(lock, [&] { return filled_ > taken_ || ended_; });
    if (filled_ == taken_) return nullptr;
    holding_ = true;
    return &(*blocks_)[taken_++ % kBlocks];
  }
  std::exception_ptr failure() {
    std::lock_guard lock(mutex_);
    return failure_;
  }
  void quit() {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
    }
    changed_.notify_all();
  }

 private:
  void end(std::exception_ptr failure) {
    ended_ = true;
    failure_ = failure;
  }

  std::unique_ptr<std::array<Block, kBlocks>> blocks_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t filled_ = 0;    // blocks published
  std::size_t released_ = 0;  // blocks given back
  std::size_t taken_ = 0;     // blocks taken by the reader
  bool holding_ = false;      // the reader holds the block it took last
  bool ended_ = false;
  bool quit_ = false;
  std::exception_ptr failure_;  // set with ended_
};

// The elements of a token list handed from a scanning thread to the parser, in blocks.
class HandOver {
 public:
  explicit HandOver(TokenList& list) : list_(list) {
    scanner_ = std::thread([this] { scan(); });
    try {
      preparer_ = std::thread([this] { prepare(); });
    } catch (...) {
      // Without it, the parser clears its fresh memory itself. (Nothing may leave here with
      // the scanner running.)
    }
  }
  HandOver(const HandOver&) = delete;
  HandOver& operator=(const HandOver&) = delete;
  ~HandOver() { finish(); }

  // The parser's stream (see runParser).
  int next() {
    while (at_ == held_) {
      if (current_) passed_ += held_;
      current_ = ring_.take();
      at_ = 0;
      held_ = current_ ? current_->count : 0;
      if (!current_) {
        // The end of what was scanned: the list's end, or where its source failed.
        ended_ = true;
        if (std::exception_ptr failure = ring_.failure()) std::rethrow_exception(failure);
        return Grammar::parTables::eofColumn;
      }
    }
    here_ = &current_->entries[at_++];
    unsigned kind = here_->kind;
    return kind >= 1 && kind <= Grammar::parTables::integerColumn
               ? static_cast<int>(kind)
               : Grammar::parEngine::unreadableToken;
  }
  // Valid until the next call of next.
  std::string_view text() const noexcept { return here_->view(); }
  std::string messageHere() {
    finish();  // the list is the scanner's until it has ended
    std::size_t index = passed_ + at_ - 1;
    TokenList::Cursor cursor = list_.cursor();
    TokenView view;
    for (std::size_t i = 0; i <= index; ++i)
      cursor.next(view);
    Grammar::Token token = view.token();
    bool followed = token.kind() == Grammar::Token::Kind::Err && !cursor.atEnd();
    return Grammar::parEngine::errorMessage(&token, followed);
  }

  // The parse is over: the scanner hands nothing more over, scans the rest of the list for the
  // report, and ends. Returns what its source threw, if the parse did not get there.
  std::exception_ptr finish() {
    if (scanner_.joinable()) {
      ring_.quit();
      {
        std::lock_guard lock(preparerMutex_);
        quit_ = true;
      }
      preparerWake_.notify_all();
      scanner_.join();
      if (preparer_.joinable()) preparer_.join();
    }
    return ended_ ? nullptr : scanFailure_;
  }

 private:
  void scan() {
    bool more = true;
    bool ended = false;  // the last block is published
    std::exception_ptr failure;
    TokenList::Cursor cursor = list_.cursor();
    while (more) {
      BlockRing::Block* block = ring_.fresh();
      if (!block) break;  // the parse is over
      std::size_t n = 0;
      std::array<Grammar::TokenText, 64> texts;
      try {
        while (n < BlockRing::kBlockSize) {
          std::size_t room = BlockRing::kBlockSize - n;
          std::size_t got = cursor.nextTexts(texts.data(), std::min(texts.size(), room));
          if (got == 0) {
            more = false;
            break;
          }
          for (std::size_t i = 0; i < got; ++i)
            block->entries[n + i].set(texts[i].kind, texts[i].text());
          n += got;
        }
      } catch (...) {
        failure = std::current_exception();
        more = false;
      }
      block->count = n;
      ring_.publish(!more, failure);
      ended = !more;
    }
    if (!more) {  // the scan has ended
      if (!ended) ring_.close(failure);
      scanFailure_ = failure;
      return;
    }
    try {  // the parse is over: the report's listing walks the rest
      TokenView view;
      while (cursor.next(view)) {
      }
    } catch (...) {
      failure = std::current_exception();
    }
    scanFailure_ = failure;
  }

  void prepare() {
    std::unique_lock lock(preparerMutex_);
    while (!quit_) {
      lock.unlock();
      try {
        Grammar::detail::prepareNodeMemory(kReadyNodeChunks);
      } catch (const std::bad_alloc&) {
        return;  // the parser meets the shortage itself, if it comes to that
      }
      lock.lock();
      preparerWake_.wait_for(lock, kPreparerPause, [&] { return quit_; });
    }
  }

  TokenList& list_;
  BlockRing ring_;
  std::thread scanner_;
  std::thread preparer_;
  std::exception_ptr scanFailure_;  // what the source threw where the scan stopped (see finish)

  std::mutex preparerMutex_;
  std::condition_variable preparerWake_;
  bool quit_ = false;

  // The parser's side.
  const BlockRing::Block* current_ = nullptr;
  std::size_t at_ = 0, held_ = 0;
  std::size_t passed_ = 0;  // elements in the blocks given back
  const Handed* here_ = nullptr;
  bool ended_ = false;  // the parser reached the end of what was scanned
};

// The values of a parse, made on a thread of their own: the engine's requests for values are
// written down in blocks, which the builder thread carries out in order on the values of its
// own (see BuiltValues), so that the automaton and the tree it describes are made at once. The
// identifiers' pool and the nodes are the builder thread's.
class LoggedValues {
 public:
  LoggedValues() {
    builder_ = std::thread([this] { build(); });
  }  // may throw system_error
  LoggedValues(const LoggedValues&) = delete;
  LoggedValues& operator=(const LoggedValues&) = delete;
  ~LoggedValues() {
    if (!builder_.joinable()) return;
    ring_.close(nullptr);  // unfinished: the builder frees what it made and ends
    builder_.join();
  }

  void ident(std::string_view text) { put(opIdent, text); }
  void identExp(std::string_view text) { put(opIdentExp, text); }
  void integerExp(std::string_view text) { put(opIntegerExp, text); }
  void combine(Grammar::ExpKind kind) {
    put(static_cast<std::uint8_t>(
            opApp + (static_cast<int>(kind) - static_cast<int>(Grammar::ExpKind::EApp))),
        {});
  }
  void abstraction() { put(opAbstraction, {}); }
  Grammar::Exp result() {
    complete_ = true;  // published with the last block
    if (block_) {
      block_->count = n_;
      ring_.publish(true);
      block_ = nullptr;
    } else {
      ring_.close(nullptr);
    }
    builder_.join();
    if (failure_) std::rethrow_exception(failure_);
    return std::move(result_);
  }

 private:
  enum : std::uint8_t {
    opIdent = 1,
    opIdentExp,
    opIntegerExp,
    opApp,  // then opAdd, opSub, in the order of the kinds
    opAdd,
    opSub,
    opAbstraction
  };

  void put(std::uint8_t op, std::string_view text) {
    if (!block_ || n_ == BlockRing::kBlockSize) nextBlock();
    block_->entries[n_++].set(op, text);
  }
  void nextBlock() {
    if (block_) {
      block_->count = n_;
      ring_.publish(false);
    }
    n_ = 0;
    block_ = ring_.fresh();
    if (!block_) {  // the builder has stopped: it failed
      builder_.join();
      std::rethrow_exception(failure_);
    }
  }

  void build() {
    try {
      Grammar::parEngine::BuiltValues values;
      while (const BlockRing::Block* b = ring_.take()) {
        for (std::size_t i = 0; i < b->count; ++i) {
          // The texts lie where the lists keep them, written by other threads: fetched ahead.
          if (i + 16 < b->count) __builtin_prefetch(b->entries[i + 16].data);
          const Handed& h = b->entries[i];
          switch (h.kind) {
            case opIdent:
              values.ident(h.view());
              break;
            case opIdentExp:
              values.identExp(h.view());
              break;
            case opIntegerExp:
              values.integerExp(h.view());
              break;
            case opAbstraction:
              values.abstraction();
              break;
            default:
              values.combine(static_cast<Grammar::ExpKind>(
                  static_cast<int>(Grammar::ExpKind::EApp) + (h.kind - opApp)));
              break;
          }
        }
      }
      if (complete_) result_ = values.result();
    } catch (...) {
      failure_ = std::current_exception();
      ring_.quit();
    }
  }

  BlockRing ring_;
  std::thread builder_;
  BlockRing::Block* block_ = nullptr;  // being filled
  std::size_t n_ = 0;
  bool complete_ = false;  // the parse accepted: the builder gives its result
  Grammar::Exp result_;
  std::exception_ptr failure_;
};

// parseProgram over the hand-over, its values made by a builder thread where one can be had.
Grammar::ParseResult<Grammar::Program> parseHandedOver(HandOver& tokens) {
  std::optional<LoggedValues> values;
  try {
    values.emplace();
  } catch (const std::system_error&) {
    return Grammar::parEngine::parseProgram(tokens);
  }
  return Grammar::parEngine::parseProgram(tokens, *values);
}

}  // namespace

ScannedAhead parseScannedAhead(TokenList& ts) {
  std::optional<HandOver> handOver;
  try {
    handOver.emplace(ts);
  } catch (const std::system_error&) {
    // No thread to be had: the same parse, scanned in step.
    return ScannedAhead{Grammar::pProgram(ts), nullptr};
  }
  auto result = parseHandedOver(*handOver);
  std::exception_ptr failure = handOver->finish();
  return ScannedAhead{std::move(result), failure};
}

namespace {

// Where a cut may go from at on: after a line feed, where the text just before shows no block
// comment still open (the last "{-" in the look-back, if any, closed by a "-}" after it). Only
// a guess (a "{-" in a line comment looks open, a comment opened further back is not seen): a
// wrong one costs the piecewise parse, never its outcome. npos: nowhere.
std::size_t cutAfter(std::string_view text, std::size_t at, std::size_t lookBack) {
  constexpr int tries = 64;
  for (int t = 0; t < tries; ++t) {
    std::size_t lf = text.find('\n', at);
    if (lf == std::string_view::npos) return lf;
    std::size_t begin = lf > lookBack ? lf - lookBack : 0;
    std::string_view before = text.substr(begin, lf - begin);
    std::size_t open = before.rfind("{-"), close = before.rfind("-}");
    bool closed =
        open == std::string_view::npos || (close != std::string_view::npos && close > open);
    if (closed) return lf + 1;
    // Inside a comment, it seems: on after its end.
    std::size_t end = text.find("-}", begin + open + 2);
    if (end == std::string_view::npos) return end;
    at = end + 2;
  }
  return std::string_view::npos;
}

// The cuts of an input into about the given number of pieces: the first line feed from each
// even share on that does not look as if it were inside a block comment, as far as the bytes
// around it show (read further ahead while none is found, up to the next share). The offsets
// at which the pieces begin, then the input's size.
std::vector<std::uint64_t> cutsOf(PlacedInput& input, std::size_t pieces) {
  constexpr std::size_t lookBack = std::size_t{256} << 10, firstLookAhead = std::size_t{256} << 10;
  std::uint64_t size = input.size(), share = size / pieces;
  std::vector<std::uint64_t> cuts{0};
  std::string window;
  for (std::size_t i = 1; i < pieces; ++i) {
    std::uint64_t at = std::max(cuts.back(), share * i);
    std::uint64_t from = at > lookBack ? at - lookBack : 0;
    window.clear();
    for (std::uint64_t ahead = firstLookAhead;; ahead *= 4) {
      // The window from `from` on, read further each time.
      std::uint64_t to = std::min(at + ahead, size);
      std::size_t held = window.size();
      window.resize(static_cast<std::size_t>(to - from));
      input.readAt(window.data() + held, window.size() - held, from + held);
      std::size_t cut = cutAfter(window, static_cast<std::size_t>(at - from), lookBack);
      if (cut != std::string_view::npos && from + cut < size) {
        cuts.push_back(from + cut);
        break;
      }
      if (to == size || ahead >= share) break;  // none before the next share: one cut fewer
    }
  }
  cuts.push_back(size);
  return cuts;
}

}  // namespace

std::size_t piecesToCut() {
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 16);
}

ParsedInPieces parseInPieces(PlacedInput& input, std::size_t pieces) {
  ParsedInPieces parsed;
  std::vector<std::uint64_t> cuts;
  try {
    cuts = cutsOf(input, pieces);
  } catch (...) {
    return parsed;  // the input is read in turn, and what went wrong met where it is
  }
  std::size_t n = cuts.size() - 1;
  for (std::size_t i = 0; i < n; ++i)
    parsed.lists.emplace_back(std::string());
  // Piece i: read, listed and parsed by a thread of its own (the first by this one). Whatever
  // goes wrong in a piece only turns the road down: the ordinary way then meets it again, or
  // not, where the input's own parse would.
  struct Outcome {
    bool read = false;
    std::optional<levels::Piece> piece;  // empty: not parsed (see work)
  };
  std::vector<Outcome> outcomes(n);
  std::atomic<bool> refused{false};  // the join has failed: the pieces still parsed stop
  auto work = [&](std::size_t i) {
    Outcome& o = outcomes[i];
    try {
      std::string text(static_cast<std::size_t>(cuts[i + 1] - cuts[i]), '\0');
      try {
        input.readAt(text.data(), text.size(), cuts[i]);
      } catch (const Failure&) {
        return;
      }
      // A piece but the last ends where its cut was found, after a line feed, unless the file
      // changed in between; and its text must be strict UTF-8.
      bool parse = isStrictUtf8(text) && (i + 1 == n || (!text.empty() && text.back() == '\n'));
      parsed.lists[i] = TokenList(std::move(text));  // even so: the lists hold the text
      o.read = true;
      if (parse && !refused) o.piece = levels::parsePiece(parsed.lists[i], i == 0, &refused);
    } catch (...) {
      o.piece.reset();
    }
  };
  struct Threads : std::vector<std::thread> {
    using std::vector<std::thread>::vector;
    ~Threads() {
      for (std::thread& t : *this)
        if (t.joinable()) t.join();
    }
  } threads(n);
  for (std::size_t i = 1; i < n; ++i) {
    try {
      threads[i] = std::thread(work, i);
    } catch (...) {
      // No thread to be had: this one reads the piece when it comes to it.
    }
  }
  // The pieces joined in order, each as soon as it is parsed.
  std::optional<levels::Join> join;
  for (std::size_t i = 0; i < n; ++i) {
    if (threads[i].joinable()) {
      threads[i].join();
    } else {
      work(i);
    }
    Outcome& o = outcomes[i];
    try {
      if (!o.piece) {
        join.reset();
      } else if (i == 0) {
        join.emplace(std::move(*o.piece));
      } else if (join && !join->add(std::move(*o.piece))) {
        join.reset();
      }
    } catch (...) {
      join.reset();
    }
    o.piece.reset();
    if (!join) refused = true;
  }
  parsed.whole =
      std::all_of(outcomes.begin(), outcomes.end(), [](const Outcome& o) { return o.read; }) &&
      input.reachEnd();
  if (!parsed.whole) {
    parsed.lists.clear();
  } else if (join) {
    try {
      parsed.program = join->finish();
    } catch (...) {
      // No program: the ordinary way.
    }
  }
  return parsed;
}

bool nextListed(TokenList& ts, TokenList::Cursor& cursor, TokenView& out,
                const std::exception_ptr& scanFailure) {
  if (scanFailure && cursor.index() == ts.scanned()) std::rethrow_exception(scanFailure);
  return cursor.next(out);
}

}  // namespace Checker
