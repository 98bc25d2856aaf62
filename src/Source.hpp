// The checker's inputs: files and standard input, decoded in the current locale's codeset on
// demand, as the lexer asks for text.
#pragma once

#include <iconv.h>

#include <cstddef>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "Grammar/Lex.hpp"

namespace Checker {

// A failure outside the program's own logic: the text is the description that follows the
// program's name on standard error.
class Failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "kind (system message)" for an errno value, as the failure lines write it.
std::string describeErrno(int err);

// The character encoding that inputs are decoded from and output text is encoded in.
struct Codeset {
  enum class Kind { Utf8, Ascii, Other };
  Kind kind = Kind::Utf8;
  std::string name;  // as nl_langinfo(CODESET) gives it
  // The codeset of the current locale; call setlocale(LC_ALL, "") first.
  static Codeset current();
  static Codeset named(std::string name);
};

// Turns raw bytes into UTF-8 text made of whole characters. Bytes are fed in pieces of any size;
// decoding stops at the first sequence that cannot be decoded, and the failure is reported only
// when the text before it has been taken.
class Decoder {
 public:
  // Raw bytes are taken in pieces of up to rawChunk bytes (the default suits files).
  explicit Decoder(const Codeset& codeset, std::size_t rawChunk = kDefaultRawChunk);
  static constexpr std::size_t kDefaultRawChunk = std::size_t{1} << 20;
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;
  ~Decoder();

  // Room for raw bytes: write up to the returned capacity at rawSpace(), then commit.
  char* rawSpace(std::size_t& capacity);
  void commitRaw(std::size_t n);
  // No more raw bytes will come.
  void endOfInput() { ended_ = true; }
  bool ended() const noexcept { return ended_; }

  enum class Status { Text, NeedInput, End, Undecodable };
  // Writes up to capacity bytes of decoded text (capacity at least 4) into out and sets
  // written. Text: something was written. NeedInput: more raw bytes are needed before anything
  // can be written. End: all input decoded. Undecodable: the text before the failure has all
  // been taken; badByte() is the first byte of the sequence that cannot be decoded.
  Status decode(char* out, std::size_t capacity, std::size_t& written);
  unsigned char badByte() const noexcept { return badByte_; }

 private:
  Status decodeUtf8(char* out, std::size_t capacity, std::size_t& written);
  Status decodeAscii(char* out, std::size_t capacity, std::size_t& written);
  Status decodeIconv(char* out, std::size_t capacity, std::size_t& written);

  Codeset::Kind kind_;
  iconv_t cd_ = reinterpret_cast<iconv_t>(-1);
  std::size_t rawChunk_;
  std::unique_ptr<char[]> raw_;  // not zeroed: a small file touches only what it reads
  std::size_t rawCapacity_;
  std::size_t begin_ = 0;  // first raw byte not yet decoded
  std::size_t end_ = 0;    // end of the raw bytes held
  bool ended_ = false;
  unsigned char badByte_ = 0;
};

// Raw bytes decoded on demand into the lexer's text. Subclasses say where the bytes come from.
class DecodingSource : public Grammar::TextSource {
 public:
  // name is what failure lines call the input.
  DecodingSource(std::string name, const Codeset& codeset,
                 std::size_t rawChunk = Decoder::kDefaultRawChunk);
  std::size_t read(char* buffer, std::size_t capacity) override;

 protected:
  // Reads up to capacity raw bytes; 0 at the end. Throws Failure on a read error.
  virtual std::size_t readRaw(char* buffer, std::size_t capacity) = 0;
  const std::string& name() const noexcept { return name_; }

 private:
  std::string name_;
  Decoder decoder_;
};

// A file or standard input.
class FileSource final : public DecodingSource {
 public:
  // Takes ownership of fd when ownsFd.
  FileSource(int fd, bool ownsFd, std::string name, const Codeset& codeset);
  ~FileSource() override;

 protected:
  std::size_t readRaw(char* buffer, std::size_t capacity) override;

 private:
  int fd_;
  bool ownsFd_;
};

// Bytes held in memory, handed to the decoder in pieces of a given size (for tests and
// fuzzing: the same road as a file, with every chunk boundary one can ask for). The decoder's
// raw buffer is sized to the pieces, so small pieces also move and grow that buffer often.
class BytesSource final : public DecodingSource {
 public:
  // endFailure: thrown where the bytes end, as the read that failed there threw it (null: the
  // bytes end the input).
  BytesSource(std::string bytes, std::size_t piece, std::string name, const Codeset& codeset,
              std::exception_ptr endFailure = nullptr);

 protected:
  std::size_t readRaw(char* buffer, std::size_t capacity) override;

 private:
  std::string bytes_;
  std::size_t piece_;
  std::size_t at_ = 0;
  std::exception_ptr endFailure_;
};

// Opens a file for reading; throws Failure with the openFile description when it cannot be
// opened or is a directory.
std::unique_ptr<FileSource> openFile(const std::string& path, const Codeset& codeset);

}  // namespace Checker
