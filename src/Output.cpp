// The checker's standard output: buffering, encoding, a closed pipe, write failures.
#include "Output.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace Checker {

namespace {
constexpr std::size_t kBufferSize = 1 << 20;
}

Output::Output(int fd, const Codeset& codeset)
    : fd_(fd),
      convert_(codeset.kind != Codeset::Kind::Utf8),
      ascii_(codeset.kind == Codeset::Kind::Ascii),
      bytes_(kBufferSize) {
  if (convert_ && !ascii_) {
    cd_ = iconv_open((codeset.name + "//TRANSLIT").c_str(), "UTF-8");
    if (cd_ == reinterpret_cast<iconv_t>(-1)) ascii_ = true;
  }
  if (convert_) {
    text_.resize(kBufferSize);
    cur_ = text_.data();
    end_ = text_.data() + text_.size();
  } else {
    cur_ = bytes_.data();
    end_ = bytes_.data() + bytes_.size();
  }
}

Output::~Output() {
  if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
}

// Moves the text written so far into bytes_ in the output codeset; bytes_ is written out as
// it fills. In a UTF-8 locale the text is already in bytes_. A long piece of text is cut where
// the window ends, which may be inside a character: unless the text ends here, the bytes of
// such a character stay at the front of the window, to be encoded with the rest of it.
void Output::encodePending(bool textEnds) {
  if (!convert_) {
    bytesUsed_ = static_cast<std::size_t>(cur_ - bytes_.data());
    return;
  }
  char* in = text_.data();
  std::size_t inLeft = static_cast<std::size_t>(cur_ - text_.data());
  while (inLeft > 0) {
    if (bytes_.size() - bytesUsed_ < 64) writeBytes(OnClosedPipe::Exit);
    char* out = bytes_.data() + bytesUsed_;
    std::size_t outLeft = bytes_.size() - bytesUsed_;
    if (ascii_) {
      // Text that ASCII cannot hold: a question mark for each such character.
      std::size_t k = 0;
      while (k < inLeft && outLeft > 0) {
        unsigned char c = static_cast<unsigned char>(in[k++]);
        if (c < 0x80 || c >= 0xC0) {
          *out++ = c < 0x80 ? static_cast<char>(c) : '?';
          --outLeft;
        }
      }
      in += k;
      inLeft -= k;
      bytesUsed_ = static_cast<std::size_t>(out - bytes_.data());
      continue;
    }
    std::size_t r = iconv(cd_, &in, &inLeft, &out, &outLeft);
    int err = r == static_cast<std::size_t>(-1) ? errno : 0;
    bytesUsed_ = static_cast<std::size_t>(out - bytes_.data());
    if (err == EINVAL && !textEnds) break;  // the start of a character whose rest is to come
    if (err != 0 && err != E2BIG) {
      // A character the codeset cannot hold (or a broken sequence): a question mark.
      if (bytes_.size() - bytesUsed_ < 1) writeBytes(OnClosedPipe::Exit);
      bytes_[bytesUsed_++] = '?';
      std::size_t skip = 1;
      while (skip < inLeft && (static_cast<unsigned char>(in[skip]) & 0xC0) == 0x80)
        ++skip;
      in += skip;
      inLeft -= skip;
    }
  }
  if (inLeft > 0) std::memmove(text_.data(), in, inLeft);
  cur_ = text_.data() + inLeft;
}

void Output::writeBytes(OnClosedPipe rule) {
  std::size_t used = bytesUsed_;
  bytesUsed_ = 0;
  if (!convert_) cur_ = bytes_.data();
  writeOut(bytes_.data(), used, rule);
}

// Once a write has failed, nothing more is written.
void Output::writeOut(const char* p, std::size_t left, OnClosedPipe rule) {
  if (failed_) return;
  while (left > 0) {
    ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      failed_ = true;
      if (err == EPIPE) {
        if (rule == OnClosedPipe::Exit) _exit(0);
        return;
      }
      throw Failure("<stdout>: write: " + describeErrno(err));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

void Output::makeRoom(std::size_t n) {
  encodePending(false);
  writeBytes(OnClosedPipe::Exit);
  Buffer& window = convert_ ? text_ : bytes_;
  // What is still held: the first bytes of a character cut by the window's end.
  std::size_t held = convert_ ? static_cast<std::size_t>(cur_ - text_.data()) : 0;
  if (window.size() < held + n) window.resize(held + n);
  cur_ = window.data() + held;
  end_ = window.data() + window.size();
}

void Output::appendLongBlock(std::string_view text) {
  // A long text is a good part of the buffer, so writing it out on its own never much more
  // than doubles the number of writes.
  static_assert(kLongBlock >= kBufferSize / 4);
  if (convert_) return append(text);
  encodePending(true);
  writeBytes(OnClosedPipe::Exit);
  writeOut(text.data(), text.size(), OnClosedPipe::Exit);
}

void Output::raw(std::string_view bytes) {
  if (!convert_) return append(bytes);
  encodePending(true);
  while (!bytes.empty()) {
    if (bytesUsed_ == bytes_.size()) writeBytes(OnClosedPipe::Exit);
    std::size_t n = std::min(bytes.size(), bytes_.size() - bytesUsed_);
    std::memcpy(bytes_.data() + bytesUsed_, bytes.data(), n);
    bytesUsed_ += n;
    bytes.remove_prefix(n);
  }
}

void Output::flush() {
  encodePending(true);
  writeBytes(OnClosedPipe::Exit);
}

void Output::finalFlush() {
  encodePending(true);
  writeBytes(OnClosedPipe::Ignore);
}

}  // namespace Checker
