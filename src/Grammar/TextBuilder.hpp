// Append-only text output: the one way the front end writes text.
//
// A TextBuilder is a window of free bytes [cur, end) with a hook that makes more room. The text
// form, the quoted string form and the printer append to it in one pass; where the bytes finally
// go (a string, the checker's output buffer) is the subclass's business. Appending is a compare
// and a copy; the virtual hook runs only when the window is full.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Grammar {

namespace detail {
// Copies n bytes, 8 <= n <= 32, with overlapping word moves instead of a call. The library's
// own: copyInto is what other programs call.
[[gnu::always_inline]] inline void copyWords(char* to, const char* from, std::size_t n) noexcept {
  if (n > 16) {
    std::memcpy(to + 8, from + 8, 8);
    std::memcpy(to + n - 16, from + n - 16, 8);
  }
  std::memcpy(to, from, 8);
  std::memcpy(to + n - 8, from + n - 8, 8);
}
}  // namespace detail

// Copies n bytes to a window reserved for them. Short texts (identifiers, digits, the pieces
// of the text form) are copied with a few overlapping fixed-size moves instead of a call.
[[gnu::always_inline]] inline char* copyInto(char* to, const char* from, std::size_t n) noexcept {
  if (n >= 8 && n <= 16) {
    detail::copyWords(to, from, n);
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

namespace detail {

// The eight decimal digits of v < 10^8, leading zeros included, as one word whose first byte is
// the first digit, each digit as its value (not yet a character): the number is split in halves,
// quarters and single digits, each step on every part at once, by multiplications with
// reciprocals that are exact in the range.
constexpr std::uint64_t eightDigitValues(std::uint32_t v) noexcept {
  std::uint64_t x = v / 10000 | static_cast<std::uint64_t>(v % 10000) << 32;
  std::uint64_t hundreds = (x * 5243) >> 19 & 0x0000007F0000007Fu;
  x = hundreds | (x - hundreds * 100) << 16;
  std::uint64_t tens = (x * 103) >> 10 & 0x000F000F000F000Fu;
  return tens | (x - tens * 10) << 8;
}
constexpr std::uint64_t kDigitZeros = 0x3030303030303030u;

// The decimal digits of an integer, worked out once for writing in more than one place: the
// digits without leading zeros as up to three words (the first of fewer than eight digits, then
// words of eight), and the minus sign of a negative value.
static_assert(std::endian::native == std::endian::little, "digits are stored as words");
class DecimalText {
 public:
  explicit DecimalText(std::uint64_t v) noexcept {
    constexpr std::uint64_t e8 = 100'000'000;
    if (v < e8) {
      lead(static_cast<std::uint32_t>(v), 0);
    } else if (v < e8 * e8) {
      lead(static_cast<std::uint32_t>(v / e8), 1);
      rest_[0] = allDigits(static_cast<std::uint32_t>(v % e8));
    } else {
      lead(static_cast<std::uint32_t>(v / (e8 * e8)), 2);
      v %= e8 * e8;
      rest_[0] = allDigits(static_cast<std::uint32_t>(v / e8));
      rest_[1] = allDigits(static_cast<std::uint32_t>(v % e8));
    }
  }
  explicit DecimalText(std::int64_t v) noexcept
      : DecimalText(v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v)) {
    negative_ = v < 0;
  }

  bool negative() const noexcept { return negative_; }
  // The text at to, which has room for 25 bytes (those after the text are scratch); the end.
  // Every word is stored whether or not it belongs to the text, so that the number of digits,
  // which varies from one literal to the next, decides no branch.
  char* into(char* to) const noexcept {
    *to = '-';
    to += negative_ ? 1 : 0;
    std::memcpy(to, &lead_, 8);
    to += leadSize_;
    std::memcpy(to, &rest_[0], 8);
    std::memcpy(to + 8, &rest_[1], 8);
    return to + 8 * words_;
  }

 private:
  // The digits of v < 10^8 without leading zeros, before words words of eight digits.
  void lead(std::uint32_t v, unsigned words) noexcept {
    std::uint64_t digits = eightDigitValues(v);
    // Leading zeros are the low bytes that are zero; a zero keeps its last digit.
    unsigned zeros = static_cast<unsigned>(__builtin_ctzll(digits | std::uint64_t{1} << 56) >> 3);
    lead_ = (digits + kDigitZeros) >> (8 * zeros);
    leadSize_ = 8 - zeros;
    words_ = words;
  }
  static std::uint64_t allDigits(std::uint32_t v) noexcept {
    return eightDigitValues(v) + kDigitZeros;
  }

  std::uint64_t lead_ = 0;
  std::uint64_t rest_[2] = {0, 0};
  unsigned leadSize_ = 0;
  unsigned words_ = 0;
  bool negative_ = false;
};

}  // namespace detail

// The decimal digits of v at to, which has room for 24 bytes (the bytes after the digits are
// scratch); the end of the digits.
inline char* decimalInto(char* to, std::uint64_t v) noexcept {
  return detail::DecimalText(v).into(to);
}
// The same with a minus sign before a negative value, in room for 25 bytes.
inline char* decimalInto(char* to, std::int64_t v) noexcept {
  return detail::DecimalText(v).into(to);
}

class TextSpan;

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

  // Appends a text that stays where it is until the call returns. A builder that writes its
  // text out may write a long one from where it stands instead of copying it in first.
  void appendBlock(std::string_view text) {
    if (text.size() < kLongBlock) return append(text);
    appendLongBlock(text);
  }

 protected:
  friend class TextSpan;
  TextBuilder() = default;
  // Makes at least n bytes free between cur_ and end_ (n may exceed any buffer size the
  // subclass keeps: it must grow or write out). May throw; then nothing is appended.
  virtual void makeRoom(std::size_t n) = 0;
  // appendBlock of a text of at least kLongBlock bytes: by default, append.
  static constexpr std::size_t kLongBlock = std::size_t{1} << 18;
  virtual void appendLongBlock(std::string_view text) { append(text); }

  char* cur_ = nullptr;
  char* end_ = nullptr;

 private:
  void appendSlow(std::string_view text);
};

// A writer's hold on a builder's window through a long run of small writes. The builder's
// position lives in memory, and any store of text might alias it, so a loop that writes piece
// after piece through the builder reloads and stores the position for each piece, every piece
// waiting on the one before. A span keeps the position in a local variable instead (a
// register, as long as the span's address is never taken). While a span is held, nothing else
// writes to the builder: release() gives the position back to it, resume() takes it again.
//
// The span also keeps the last position from which kSlack bytes are free, so that making room
// for a piece of known size up to kSlack bytes (every piece of the tree writers but the long
// ones) is one comparison with a value of its own, not a reload of the builder's end.
class TextSpan {
 public:
  static constexpr std::size_t kSlack = 64;

  explicit TextSpan(TextBuilder& out) noexcept : out_(out) { resume(); }
  TextSpan(const TextSpan&) = delete;
  TextSpan& operator=(const TextSpan&) = delete;
  ~TextSpan() {
    if (held_) out_.cur_ = cur_;
  }

  // As TextBuilder::reserve and advance.
  [[gnu::always_inline]] char* reserve(std::size_t n) {
    bool full = n <= kSlack ? address(cur_) >= limit_
                            : static_cast<std::size_t>(out_.end_ - cur_) < n;
    if (full) [[unlikely]] {
      cur_ = makeRoom(out_, cur_, n);
      limit_ = limitOf(out_);
    }
    return cur_;
  }
  // The position, for a piece that an earlier reserve made room for as well.
  char* reserved() const noexcept { return cur_; }
  void advance(std::size_t n) noexcept { cur_ += n; }
  void put(char c) {
    *reserve(1) = c;
    ++cur_;
  }
  void append(std::string_view text) {
    if (text.size() > 256) [[unlikely]]
      return release().append(text), resume();
    char* at = reserve(text.size());
    cur_ = copyInto(at, text.data(), text.size());
  }

  // The builder itself, for a write through it; resume() before the span writes again.
  TextBuilder& release() noexcept {
    out_.cur_ = cur_;
    held_ = false;
    return out_;
  }
  void resume() noexcept {
    cur_ = out_.cur_;
    limit_ = limitOf(out_);
    held_ = true;
  }

 private:
  static std::uintptr_t address(const char* p) noexcept {
    return reinterpret_cast<std::uintptr_t>(p);
  }
  // The first position from which fewer than kSlack bytes are free; 0 when fewer are free
  // already.
  static std::uintptr_t limitOf(const TextBuilder& out) noexcept {
    std::uintptr_t cur = address(out.cur_), end = address(out.end_);
    return end - cur >= kSlack ? end - kSlack + 1 : 0;
  }
  // The position after making room for n bytes at cur (if there is not room already). Out of
  // line, and given the position by value, so that the span's address never escapes.
  static char* makeRoom(TextBuilder& out, char* cur, std::size_t n);

  TextBuilder& out_;
  char* cur_;
  std::uintptr_t limit_;
  bool held_ = true;  // false between release() and resume()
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

// Holds text for a while, to be appended to another builder later: a text that has to wait
// for another one written at the same time. The first few kilobytes go into the builder itself,
// so a short text (a small input's) takes no allocation at all; the rest into blocks that are
// never moved, each twice as large as the one before up to a few mebibytes, so holding a long
// text copies it once. The large blocks ask for huge pages: a long text then costs a few page
// faults, not thousands.
class HoldingBuilder final : public TextBuilder {
 public:
  HoldingBuilder() = default;
  ~HoldingBuilder() override = default;
  // Appends the text held to out; the builder is empty afterwards.
  void appendTo(TextBuilder& out);

 protected:
  void makeRoom(std::size_t n) override;

 private:
  struct FreeBytes {
    void operator()(char* bytes) const noexcept;
  };
  struct Block {
    std::unique_ptr<char[], FreeBytes> bytes;
    std::size_t size;  // the bytes written, once the next block is taken
  };
  static constexpr std::size_t kInline = 4096;
  std::vector<Block> blocks_;
  std::size_t inlineSize_ = 0;  // the bytes written to inline_, once the first block is taken
  char inline_[kInline];
};

}  // namespace Grammar
