// The checker's standard output: one large buffer, written out when full and at the end; text
// encoded in the locale's codeset; a closed pipe ends the process quietly.
#pragma once

#include <iconv.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Grammar/TextBuilder.hpp"
#include "Source.hpp"

namespace Checker {

// A vector whose new elements are left as they are, not zeroed: a megabyte buffer that a small
// run writes a few bytes into costs only the pages it touches.
template <class T>
struct Uninitialised : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = Uninitialised<U>;
  };
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
};
using Buffer = std::vector<char, Uninitialised<char>>;

class Output final : public Grammar::TextBuilder {
 public:
  Output(int fd, const Codeset& codeset);
  ~Output() override;

  // Bytes written unchanged whatever the codeset (file names as they came in).
  void raw(std::string_view bytes);
  // Writes out everything held. A pipe whose reader has gone ends the process at once with
  // status 0; any other failure throws Failure.
  void flush();
  // The flush at the end of the process: a closed pipe is ignored here, so the exit status
  // stays what it was; any other failure throws Failure. Nothing held is written twice.
  void finalFlush();

 protected:
  void makeRoom(std::size_t n) override;
  // In a UTF-8 locale, written out from where it stands, after what is held.
  void appendLongBlock(std::string_view text) override;

 private:
  enum class OnClosedPipe { Exit, Ignore };
  void encodePending(bool textEnds);
  void writeBytes(OnClosedPipe rule);
  void writeOut(const char* bytes, std::size_t size, OnClosedPipe rule);

  int fd_;
  bool convert_;  // text is not UTF-8 on output: encode it at flush time
  bool ascii_;    // the codeset is ASCII
  iconv_t cd_ = reinterpret_cast<iconv_t>(-1);
  Buffer text_;   // convert_: UTF-8 text not yet encoded
  Buffer bytes_;  // bytes ready for the file descriptor
  std::size_t bytesUsed_ = 0;
  bool failed_ = false;
};

}  // namespace Checker
