// Append-only text output: the slow paths of TextBuilder, the string-backed builder and the
// holding one.
#include "Grammar/TextBuilder.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <new>

namespace Grammar {

void TextBuilder::appendSlow(std::string_view text) {
  // Large pieces go through in slices no larger than what the subclass offers at once.
  while (!text.empty()) {
    // What is left of the window is filled before more room is asked for, so one text may be split
    // across two windows.
    if (cur_ == end_) makeRoom(std::min<std::size_t>(text.size(), 1 << 16));
    std::size_t n = std::min(text.size(), static_cast<std::size_t>(end_ - cur_));
    std::memcpy(cur_, text.data(), n);
    cur_ += n;
    text.remove_prefix(n);
  }
}

char* TextSpan::makeRoom(TextBuilder& out, char* cur, std::size_t n) {
  out.cur_ = cur;
  // The test is repeated because a span comes here whenever fewer than kSlack bytes are free: with
  // 40 free and n = 10 nothing has to grow.
  if (static_cast<std::size_t>(out.end_ - cur) < n) out.makeRoom(n);
  return out.cur_;
}

void StringBuilder::makeRoom(std::size_t n) {
  // Taken before the resize, which may move the buffer and leave cur_ dangling. A full 256-byte
  // buffer asked for 10 more grows to max(266, 512, 256) = 512.
  std::size_t used = size();
  std::size_t want = std::max<std::size_t>({used + n, buffer_.size() * 2, 256});
  buffer_.resize(want);
  cur_ = buffer_.data() + used;
  end_ = buffer_.data() + buffer_.size();
}

std::string StringBuilder::take() {
  // The buffer's size counts the free tail too, so it is cut to the written part first.
  buffer_.resize(size());
  std::string out = std::move(buffer_);
  buffer_ = std::string();
  cur_ = end_ = nullptr;
  return out;
}

void HoldingBuilder::FreeBytes::operator()(char* bytes) const noexcept {
  std::free(bytes);
}

void HoldingBuilder::makeRoom(std::size_t n) {
  constexpr std::size_t kHugePage = std::size_t{1} << 21, kLargest = 2 * kHugePage;
  // A null cur_ means nothing is held yet; a first request above kInline skips inline_ and leaves
  // inlineSize_ at 0.
  if (!cur_ && n <= kInline) {
    cur_ = inline_;
    end_ = inline_ + kInline;
    return;
  }
  std::size_t last;  // the bytes written to the block being filled
  if (blocks_.empty()) {
    last = inlineSize_ = cur_ ? static_cast<std::size_t>(cur_ - inline_) : 0;
  } else {
    last = blocks_.back().size = static_cast<std::size_t>(cur_ - blocks_.back().bytes.get());
  }
  // With inline_ full, last = 4096 gives 8192. Doubling stops at 4 MiB, but a larger n still gets
  // its room.
  std::size_t want = std::max({std::min(kLargest, 2 * last), 2 * kInline, n});
  void* bytes = nullptr;
  if (want >= kHugePage) {
    want = (want + kHugePage - 1) / kHugePage * kHugePage;
    if (posix_memalign(&bytes, kHugePage, want) != 0) bytes = nullptr;
#if defined(MADV_HUGEPAGE)
    if (bytes) madvise(bytes, want, MADV_HUGEPAGE);  // only a hint: no matter if refused
#endif
  } else {
    bytes = std::malloc(want);
  }
  if (!bytes) throw std::bad_alloc();
  blocks_.push_back({std::unique_ptr<char[], FreeBytes>(static_cast<char*>(bytes)), 0});
  cur_ = blocks_.back().bytes.get();
  end_ = cur_ + want;
}

void HoldingBuilder::appendTo(TextBuilder& out) {
  if (blocks_.empty()) {
    if (cur_) out.appendBlock(std::string_view(inline_, static_cast<std::size_t>(cur_ - inline_)));
  } else {
    // The block being filled has no recorded size until now.
    blocks_.back().size = static_cast<std::size_t>(cur_ - blocks_.back().bytes.get());
    out.appendBlock(std::string_view(inline_, inlineSize_));
    for (const Block& b : blocks_)
      out.appendBlock(std::string_view(b.bytes.get(), b.size));
  }
  blocks_.clear();
  inlineSize_ = 0;
  cur_ = end_ = nullptr;
}

}  // namespace Grammar
