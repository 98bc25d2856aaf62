// Append-only text output: the slow paths of TextBuilder and the string-backed builder.
#include "Grammar/TextBuilder.hpp"

#include <algorithm>

namespace Grammar {

void TextBuilder::appendSlow(std::string_view text) {
  // Large pieces go through in slices no larger than what the subclass offers at once.
  while (!text.empty()) {
    if (cur_ == end_) makeRoom(std::min<std::size_t>(text.size(), 1 << 16));
    std::size_t n = std::min(text.size(), static_cast<std::size_t>(end_ - cur_));
    std::memcpy(cur_, text.data(), n);
    cur_ += n;
    text.remove_prefix(n);
  }
}

char* TextSpan::makeRoom(TextBuilder& out, char* cur, std::size_t n) {
  out.cur_ = cur;
  out.makeRoom(n);
  return out.cur_;
}

void StringBuilder::makeRoom(std::size_t n) {
  std::size_t used = size();
  std::size_t want = std::max<std::size_t>({used + n, buffer_.size() * 2, 256});
  buffer_.resize(want);
  cur_ = buffer_.data() + used;
  end_ = buffer_.data() + buffer_.size();
}

std::string StringBuilder::take() {
  buffer_.resize(size());
  std::string out = std::move(buffer_);
  buffer_ = std::string();
  cur_ = end_ = nullptr;
  return out;
}

}  // namespace Grammar
