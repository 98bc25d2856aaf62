// Append-only text output: the one way the front end writes text.
//
// A TextBuilder is a window of free bytes [cur, end) with a hook that makes more room. The text
// form, the quoted string form and the printer append to it in one pass; where the bytes finally
// go (a string, the checker's output buffer) is the subclass's business. Appending is a compare
// and a copy; the virtual hook runs only when the window is full.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace Grammar {

// Copies n bytes to a window reserved for them. Short texts (identifiers, digits, the pieces
// of the text form) are copied with a few overlapping fixed-size moves instead of a call.
inline char* copyInto(char* to, const char* from, std::size_t n) noexcept {
  if (n >= 8 && n <= 16) {
    std::memcpy(to, from, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else if (n >= 4 && n < 8) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else if (n < 4) {
    for (std::size_t k = 0; k < n; ++k)
      to[k] = from[k];
  } else {
    std::memcpy(to, from, n);
  }
  return to + n;
}

class TextBuilder {
 public:
  TextBuilder(const TextBuilder&) = delete;
  TextBuilder& operator=(const TextBuilder&) = delete;
  virtual ~TextBuilder() = default;

  void put(char c) {
    if (cur_ == end_) makeRoom(1);
    *cur_++ = c;
  }

  void append(std::string_view text) {
    if (static_cast<std::size_t>(end_ - cur_) < text.size()) return appendSlow(text);
    if (!text.empty()) std::memcpy(cur_, text.data(), text.size());
    cur_ += text.size();
  }

  // A window of at least n free bytes; write into it, then call advance with what was written.
  char* reserve(std::size_t n) {
    if (static_cast<std::size_t>(end_ - cur_) < n) makeRoom(n);
    return cur_;
  }
  void advance(std::size_t n) { cur_ += n; }

 protected:
  TextBuilder() = default;
  // Makes at least n bytes free between cur_ and end_ (n may exceed any buffer size the
  // subclass keeps: it must grow or write out). May throw; then nothing is appended.
  virtual void makeRoom(std::size_t n) = 0;

  char* cur_ = nullptr;
  char* end_ = nullptr;

 private:
  void appendSlow(std::string_view text);
};

// Builds text into a std::string.
class StringBuilder final : public TextBuilder {
 public:
  StringBuilder() = default;
  ~StringBuilder() override = default;
  // The text appended so far; the builder is empty afterwards.
  std::string take();
  std::size_t size() const { return cur_ ? static_cast<std::size_t>(cur_ - buffer_.data()) : 0; }

 protected:
  void makeRoom(std::size_t n) override;

 private:
  std::string buffer_;
};

}  // namespace Grammar
