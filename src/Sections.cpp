// The verbose sections laid out by worker threads, piece by piece along the tree's spine.
#include "Sections.hpp"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "Grammar/Print.hpp"

namespace Checker {

namespace {

using Grammar::ExpKind;
using Node = Grammar::detail::ExpNode;

// Every field of the text form stands at this precedence (in parentheses).
constexpr int kField = 11;

// Pieces per batch: at least so many that a batch is a few hundred kilobytes of text, enough to
// make the hand-over cost nothing, and few enough that a handful of batches in flight stay
// small; on a long spine, more, so that each worker takes some tens of batches in all (a
// spine of single leaves, say, makes batches of little text each).
constexpr std::size_t kPiecesPerBatch = 4096;
constexpr std::size_t kBatchesPerWorker = 32;
// A spine shorter than this is not worth the threads.
constexpr std::size_t kShortestSpine = 4 * kPiecesPerBatch;
constexpr std::size_t kMostWorkers = 12;

bool isPair(const Node* n) {
  return n && (n->kind == ExpKind::EApp || n->kind == ExpKind::EAdd || n->kind == ExpKind::ESub);
}

// The printer's own level of a construct (a null node is EInt 0).
int ownLevel(const Node* n) {
  return Grammar::detail::ownLevel(n ? n->kind : ExpKind::EInt);
}

// The printer's context for the left operand of a pair, and for its right one.
int leftContext(const Node* pair) {
  return pair->kind == ExpKind::EApp ? 2 : 1;
}
int rightContext(const Node* pair) {
  return pair->kind == ExpKind::EApp ? 3 : 2;
}

// Text kept in blocks that never move.
class BlockBuilder final : public Grammar::TextBuilder {
 public:
  BlockBuilder() = default;
  ~BlockBuilder() override = default;
  void writeTo(Grammar::TextBuilder& out) {
    close();
    for (std::size_t i = 0; i < used_; ++i)
      out.append(std::string_view(blocks_[i].data.get(), blocks_[i].used));
  }
  // Empty again, keeping the blocks for reuse.
  void clear() {
    used_ = 0;
    cur_ = end_ = nullptr;
  }

 protected:
  void makeRoom(std::size_t n) override {
    close();
    if (used_ == blocks_.size() || blocks_[used_].size < n) {
      std::size_t size = std::max(kBlockSize, n);
      Block b{std::make_unique_for_overwrite<char[]>(size), size, 0};
      if (used_ == blocks_.size())
        blocks_.push_back(std::move(b));
      else
        blocks_[used_] = std::move(b);
    }
    Block& b = blocks_[used_++];
    b.used = 0;
    cur_ = b.data.get();
    end_ = cur_ + b.size;
  }

 private:
  static constexpr std::size_t kBlockSize = std::size_t{256} << 10;
  struct Block {
    std::unique_ptr<char[]> data;
    std::size_t size;
    std::size_t used;
  };
  void close() {
    if (used_ > 0)
      blocks_[used_ - 1].used = static_cast<std::size_t>(cur_ - blocks_[used_ - 1].data.get());
  }
  std::vector<Block> blocks_;
  std::size_t used_ = 0;  // blocks in use, the last one being filled
};

class Sections {
 public:
  Sections(std::vector<const Node*> spine, std::size_t workers)
      : spine_(std::move(spine)),
        bottom_(spine_.back()->pair.left),
        piecesPerBatch_(std::max(kPiecesPerBatch, spine_.size() / (workers * kBatchesPerWorker))),
        batchesPerSection_((spine_.size() + piecesPerBatch_ - 1) / piecesPerBatch_),
        window_(2 * workers),
        slots_(window_) {
    workers_.reserve(workers);
    for (std::size_t w = 0; w < workers; ++w) {
      try {
        workers_.emplace_back([this] { work(); });
      } catch (...) {
        if (workers_.empty()) throw;  // the caller goes in turn
        break;                        // the workers running will do
      }
    }
  }
  Sections(const Sections&) = delete;
  Sections& operator=(const Sections&) = delete;
  ~Sections() { stop(); }

  void write(Grammar::TextBuilder& out) {
    out.append("\n[Abstract Syntax]\n\n");
    writeTextOpening(out);
    for (std::size_t b = 0; b < 2 * batchesPerSection_; ++b) {
      if (b == batchesPerSection_) {
        out.put('\n');
        out.append("\n[Linearized tree]\n\n");
        writePrintOpening(out);
      }
      Slot& slot = slots_[b % window_];
      {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return slot.done; });
      }
      if (slot.failure) std::rethrow_exception(slot.failure);
      slot.text.writeTo(out);
      slot.text.clear();
      {
        std::lock_guard lock(mutex_);
        slot.done = false;
        written_ = b + 1;
      }
      room_.notify_one();  // one more batch may be laid out
    }
    out.put('\n');
  }

 private:
  struct Slot {
    BlockBuilder text;
    bool done = false;
    std::exception_ptr failure;
  };

  // "Program ", the heads of the spine's pairs from the root down, and the spine's bottom.
  void writeTextOpening(Grammar::TextBuilder& out) {
    static constexpr std::string_view heads[3] = {"(EApp ", "(EAdd ", "(ESub "};
    out.append("Program ");
    for (const Node* n : spine_)
      out.append(heads[static_cast<int>(n->kind) - static_cast<int>(ExpKind::EApp)]);
    Grammar::detail::textFormAtNode(out, kField, bottom_);
  }

  // "main", "=", the parentheses that open on the way down the spine, and the spine's bottom.
  void writePrintOpening(Grammar::TextBuilder& out) {
    Grammar::Layout layout(out);
    layout.token("main");
    layout.token("=");
    for (std::size_t k = 0; k < spine_.size(); ++k)
      if (opens(k)) layout.token("(");
    Grammar::detail::prtNode(layout, leftContext(spine_.back()), bottom_);
    layout.finish();
  }

  // Whether the pair at spine index k is printed in parentheses.
  bool opens(std::size_t k) const {
    int context = k == 0 ? 0 : leftContext(spine_[k - 1]);
    return ownLevel(spine_[k]) < context;
  }

  // Batch b of the text form or of the printed tree: pieces from the bottom of the spine up.
  void render(std::size_t b, BlockBuilder& into) {
    bool print = b >= batchesPerSection_;
    std::size_t first = (print ? b - batchesPerSection_ : b) * piecesPerBatch_;
    std::size_t last = std::min(first + piecesPerBatch_, spine_.size());
    std::size_t n = spine_.size();
    if (!print) {
      // A blank, the right operand as a field, the pair's closing parenthesis.
      for (std::size_t i = first; i < last; ++i) {
        into.put(' ');
        Grammar::detail::textFormAtNode(into, kField, spine_[n - 1 - i]->pair.right);
        into.put(')');
      }
      return;
    }
    // The operator, the right operand, the parenthesis that closes the pair if it opened. The
    // batch's tokens follow the last word before it, so a blank comes first.
    into.put(' ');
    Grammar::Layout layout(into);
    for (std::size_t i = first; i < last; ++i) {
      std::size_t k = n - 1 - i;
      const Node* pair = spine_[k];
      if (pair->kind == ExpKind::EAdd) layout.token("+");
      if (pair->kind == ExpKind::ESub) layout.token("-");
      Grammar::detail::prtNode(layout, rightContext(pair), pair->pair.right);
      if (opens(k)) layout.token(")");
    }
    layout.finish();
  }

  void work() {
    for (;;) {
      std::size_t b;
      {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] {
          return stopping_ || next_ == 2 * batchesPerSection_ || next_ < written_ + window_;
        });
        if (stopping_ || next_ == 2 * batchesPerSection_) {
          room_.notify_all();  // the others see it too
          return;
        }
        b = next_++;
      }
      Slot& slot = slots_[b % window_];
      std::exception_ptr failure;
      try {
        render(b, slot.text);
      } catch (...) {
        failure = std::current_exception();
      }
      {
        std::lock_guard lock(mutex_);
        slot.failure = failure;
        slot.done = true;
      }
      done_.notify_one();  // only the writer waits for it
    }
  }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    room_.notify_all();
    for (std::thread& t : workers_)
      t.join();
    workers_.clear();
  }

  std::vector<const Node*> spine_;  // the root first
  const Node* bottom_;
  std::size_t piecesPerBatch_;
  std::size_t batchesPerSection_;
  std::size_t window_;  // batches laid out ahead of the one being written, at most
  std::vector<Slot> slots_;

  std::mutex mutex_;
  std::condition_variable room_;  // workers wait for room in the window
  std::condition_variable done_;  // the writer waits for the batch it writes next
  std::size_t next_ = 0;          // the next batch to lay out
  std::size_t written_ = 0;       // batches written out
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace

void showSectionsInTurn(Grammar::TextBuilder& out, const Grammar::Program& tree) {
  out.append("\n[Abstract Syntax]\n\n");
  Grammar::textForm(out, tree);
  out.put('\n');
  out.append("\n[Linearized tree]\n\n");
  Grammar::printTree(out, tree);
  out.put('\n');
}

void showSectionsAtOnce(Grammar::TextBuilder& out, const Grammar::Program& tree) {
  std::vector<const Node*> spine;
  for (const Node* n = tree.exp().node(); isPair(n); n = n->pair.left)
    spine.push_back(n);
  if (spine.size() < kShortestSpine) return showSectionsInTurn(out, tree);
  std::size_t cores = std::max(2u, std::thread::hardware_concurrency());
  std::optional<Sections> sections;
  try {
    sections.emplace(std::move(spine), std::min(kMostWorkers, cores - 1));
  } catch (const std::system_error&) {
    return showSectionsInTurn(out, tree);  // no thread to be had
  }
  sections->write(out);
}

}  // namespace Checker
