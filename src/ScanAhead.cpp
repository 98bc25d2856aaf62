// The scanning thread and the parser's side of the hand-over.
#include "ScanAhead.hpp"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include "Grammar/ParEngine.hpp"

namespace Checker {

namespace {

using Grammar::TokenList;
using Grammar::TokenView;

// The parser is handed each element's kind and characters. Positions are only needed for a
// message, which is made from the list itself once the scan has ended.
constexpr std::size_t kBlockSize = 4096;
constexpr std::size_t kBlocks = 12;

// Node memory kept ready for the parser by a third thread, which does nothing else: fresh pages
// cost the system as much time to clear as the parser takes to fill them. Two chunks last the
// parser longer than the thread's pause between looks.
constexpr std::size_t kReadyNodeChunks = 2;
constexpr auto kPreparerPause = std::chrono::microseconds(200);

struct Block {
  std::size_t count = 0;
  std::array<Grammar::TokenText, kBlockSize> entries;
};

// The blocks between the scanning thread and the parser. The scanner fills blocks in turn and
// publishes each; the parser takes them in the same order and gives each back when it moves on.
// A block is locked once per few thousand elements, so the hand-over costs next to nothing.
class HandOver {
 public:
  explicit HandOver(TokenList& list) : list_(list), blocks_(std::make_unique<Blocks>()) {
    scanner_ = std::thread([this] { scan(); });
    try {
      preparer_ = std::thread([this] { prepare(); });
    } catch (const std::system_error&) {
      // Without it, the parser clears its fresh memory itself.
    }
  }
  HandOver(const HandOver&) = delete;
  HandOver& operator=(const HandOver&) = delete;
  ~HandOver() { finish(); }

  // The parser's stream (see runParser).
  int next() {
    while (at_ == held_) {
      if (!take()) {
        // The end of what was scanned: the list's end, or where its source failed.
        ended_ = true;
        if (failure_) std::rethrow_exception(failure_);
        return Grammar::parTables::eofColumn;
      }
    }
    const Grammar::TokenText& t = current_->entries[at_++];
    text_ = t.data;
    length_ = t.size;
    unsigned kind = t.kind;
    return kind >= 1 && kind <= Grammar::parTables::integerColumn
               ? static_cast<int>(kind)
               : Grammar::parEngine::unreadableToken;
  }
  std::string_view text() const noexcept { return {text_, length_}; }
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
      {
        std::lock_guard lock(mutex_);
        quit_ = true;
      }
      changed_.notify_all();
      scanner_.join();
      if (preparer_.joinable()) preparer_.join();
    }
    return ended_ ? nullptr : failure_;
  }

 private:
  using Blocks = std::array<Block, kBlocks>;

  void scan() {
    TokenList::Cursor cursor = list_.cursor();
    TokenView view;
    bool more = true;
    std::exception_ptr failure;
    for (std::size_t k = 0; more; ++k) {
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return quit_ || filled_ - released_ < kBlocks; });
        if (quit_) break;
      }
      Block& block = (*blocks_)[k % kBlocks];
      std::size_t n = 0;
      try {
        while (n < kBlockSize) {
          std::size_t got = cursor.nextTexts(block.entries.data() + n, kBlockSize - n);
          if (got == 0) {
            more = false;
            break;
          }
          n += got;
        }
      } catch (...) {
        failure = std::current_exception();
        more = false;
      }
      block.count = n;
      {
        std::lock_guard lock(mutex_);
        ++filled_;
        if (!more) {
          scanEnded_ = true;
          failure_ = failure;
        }
      }
      changed_.notify_all();
    }
    if (more) {  // the parse is over: the report's listing walks the rest
      try {
        while (cursor.next(view)) {
        }
      } catch (...) {
        failure = std::current_exception();
      }
      std::lock_guard lock(mutex_);
      scanEnded_ = true;
      failure_ = failure;
    }
  }

  void prepare() {
    std::unique_lock lock(mutex_);
    while (!quit_) {
      lock.unlock();
      try {
        Grammar::detail::prepareNodeMemory(kReadyNodeChunks);
      } catch (const std::bad_alloc&) {
        return;  // the parser meets the shortage itself, if it comes to that
      }
      lock.lock();
      changed_.wait_for(lock, kPreparerPause, [&] { return quit_; });
    }
  }

  // Moves to the next block; false when the scan has ended and every block has been taken.
  bool take() {
    std::unique_lock lock(mutex_);
    if (current_) {
      passed_ += held_;
      ++released_;
      current_ = nullptr;
      at_ = held_ = 0;
      lock.unlock();
      changed_.notify_all();
      lock.lock();
    }
    changed_.wait(lock, [&] { return filled_ > taken_ || scanEnded_; });
    if (filled_ == taken_) return false;
    current_ = &(*blocks_)[taken_ % kBlocks];
    ++taken_;
    held_ = current_->count;
    return true;
  }

  TokenList& list_;
  std::unique_ptr<Blocks> blocks_;
  std::thread scanner_;
  std::thread preparer_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t filled_ = 0;    // blocks published by the scanner
  std::size_t released_ = 0;  // blocks given back by the parser
  bool scanEnded_ = false;
  bool quit_ = false;
  std::exception_ptr failure_;  // set with scanEnded_

  // The parser's side.
  std::size_t taken_ = 0;
  Block* current_ = nullptr;
  std::size_t at_ = 0, held_ = 0;
  std::size_t passed_ = 0;  // elements in the blocks given back
  bool ended_ = false;      // the parser reached the end of what was scanned
  const char* text_ = nullptr;
  std::size_t length_ = 0;
};

}  // namespace

ScannedAhead parseScannedAhead(TokenList& ts) {
  std::optional<HandOver> handOver;
  try {
    handOver.emplace(ts);
  } catch (const std::system_error&) {
    // No thread to be had: the same parse, scanned in step.
    return ScannedAhead{Grammar::pProgram(ts), nullptr};
  }
  auto result = Grammar::parEngine::parseProgram(*handOver);
  std::exception_ptr failure = handOver->finish();
  return ScannedAhead{std::move(result), failure};
}

bool nextListed(TokenList& ts, TokenList::Cursor& cursor, TokenView& out,
                const std::exception_ptr& scanFailure) {
  if (scanFailure && cursor.index() == ts.scanned()) std::rethrow_exception(scanFailure);
  return cursor.next(out);
}

}  // namespace Checker
