// The checker's inputs: raw bytes read in large chunks, decoded to UTF-8 (validated only, in a
// UTF-8 locale; converted with iconv in any other), handed to the lexer on demand.
#include "Source.hpp"

#include <fcntl.h>
#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

namespace Checker {

namespace {

std::string lower(std::string s) {
  for (char& c : s)
    c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return s;
}

}  // namespace

std::string describeErrno(int err) {
  const char* kind;
  switch (err) {
    case ENOENT:
      kind = "does not exist";
      break;
    case EACCES:
    case EPERM:
    case EROFS:
      kind = "permission denied";
      break;
    case EISDIR:
    case ENOTDIR:
      kind = "inappropriate type";
      break;
    case ENOSPC:
    case EDQUOT:
    case EMFILE:
    case ENFILE:
    case ENOMEM:
    case EFBIG:
      kind = "resource exhausted";
      break;
    case EIO:
      kind = "hardware fault";
      break;
    case EINVAL:
    case ENAMETOOLONG:
    case ELOOP:
    case EILSEQ:
      kind = "invalid argument";
      break;
    case EBUSY:
    case ETXTBSY:
    case EAGAIN:
      kind = "resource busy";
      break;
    case EPIPE:
      kind = "resource vanished";
      break;
    default:
      kind = "failed";
      break;
  }
  return std::string(kind) + " (" + std::strerror(err) + ")";
}

// ---- Codeset ---------------------------------------------------------------------------------

Codeset Codeset::named(std::string name) {
  Codeset c;
  c.name = name;
  std::string n = lower(name);
  n.erase(std::remove(n.begin(), n.end(), '-'), n.end());
  n.erase(std::remove(n.begin(), n.end(), '_'), n.end());
  if (n == "utf8") {
    c.kind = Kind::Utf8;
  } else if (n == "ansix3.41968" || n == "ascii" || n == "usascii" || n.empty()) {
    c.kind = Kind::Ascii;
  } else {
    c.kind = Kind::Other;
  }
  return c;
}

Codeset Codeset::current() {
  const char* name = nl_langinfo(CODESET);
  return named(name ? name : "");
}

// ---- Decoder ---------------------------------------------------------------------------------

Decoder::Decoder(const Codeset& codeset, std::size_t rawChunk)
    : kind_(codeset.kind),
      rawChunk_(std::max<std::size_t>(rawChunk, 8)),
      raw_(new char[rawChunk_ + 8]),
      rawCapacity_(rawChunk_ + 8) {
  if (kind_ == Codeset::Kind::Other) {
    cd_ = iconv_open("UTF-8", codeset.name.c_str());
    // A codeset iconv cannot convert from: read it as ASCII, the one encoding every locale
    // agrees on.
    if (cd_ == reinterpret_cast<iconv_t>(-1)) kind_ = Codeset::Kind::Ascii;
  }
}

Decoder::~Decoder() {
  if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
}

char* Decoder::rawSpace(std::size_t& capacity) {
  // Keep the undecoded tail (at most a few bytes of one character) at the front.
  if (begin_ > 0) {
    std::memmove(raw_.get(), raw_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  // Raw bytes are asked for only when everything before the tail has been decoded, so the tail
  // is at most the few bytes of one character.
  capacity = rawCapacity_ - end_;
  return raw_.get() + end_;
}

void Decoder::commitRaw(std::size_t n) {
  end_ += n;
}

Decoder::Status Decoder::decode(char* out, std::size_t capacity, std::size_t& written) {
  written = 0;
  switch (kind_) {
    case Codeset::Kind::Utf8:
      return decodeUtf8(out, capacity, written);
    case Codeset::Kind::Ascii:
      return decodeAscii(out, capacity, written);
    case Codeset::Kind::Other:
      return decodeIconv(out, capacity, written);
  }
  return Status::End;
}

namespace {

// Length of the well-formed UTF-8 sequence at p (whose first byte is at least 0x80), 0 when
// the bytes there can never form one, or -1 when they are a proper prefix of one and the
// available bytes end first.
//   U+0080..U+07FF    C2..DF 80..BF
//   U+0800..U+0FFF    E0 A0..BF 80..BF
//   U+1000..U+CFFF    E1..EC 80..BF 80..BF
//   U+D000..U+D7FF    ED 80..9F 80..BF          (no surrogates)
//   U+E000..U+FFFF    EE..EF 80..BF 80..BF
//   U+10000..U+3FFFF  F0 90..BF 80..BF 80..BF
//   U+40000..U+FFFFF  F1..F3 80..BF 80..BF 80..BF
//   U+100000..10FFFF  F4 80..8F 80..BF 80..BF
int utf8SequenceLength(const unsigned char* p, std::size_t avail) {
  unsigned char b0 = p[0];
  int need;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (int k = 1; k < need; ++k) {
    if (static_cast<std::size_t>(k) >= avail) return -1;
    unsigned char b = p[k];
    unsigned char l = k == 1 ? lo : 0x80;
    unsigned char h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) return 0;
  }
  return need;
}

#if defined(__GNUC__) && defined(__x86_64__)
#define CHECKER_UTF8_AVX2 1

// ---- Thirty-two bytes at a time, for processors with AVX2 ----
//
// A byte sequence is well formed when every pair of neighbouring bytes is allowed and every
// third and fourth byte of a character is a continuation byte. A pair's faults are told apart
// by bit: each of three tables (the first byte's high half, its low half, the second byte's
// high half) names the faults that its value can take part in, and a pair has a fault when
// all three name it.
constexpr std::uint8_t tooShort = 1 << 0;      // C0..FF followed by 00..7F or C0..FF
constexpr std::uint8_t tooLong = 1 << 1;       // 00..7F followed by 80..BF
constexpr std::uint8_t overlong3 = 1 << 2;     // E0 80..9F
constexpr std::uint8_t tooLarge = 1 << 3;      // F4..FF 90..BF
constexpr std::uint8_t surrogate = 1 << 4;     // ED A0..BF
constexpr std::uint8_t overlong2 = 1 << 5;     // C0..C1 80..BF
constexpr std::uint8_t tooLarge1000 = 1 << 6;  // F5..FF 80..8F
constexpr std::uint8_t overlong4 = 1 << 6;     // F0 80..8F (same bit: the low halves differ)
constexpr std::uint8_t twoConts = 1 << 7;  // 80..BF 80..BF, a fault unless a third or fourth byte
constexpr std::uint8_t anyLow = tooShort | tooLong | twoConts;  // faults of every low half

#define CHECKER_AVX2 [[gnu::target("avx2"), gnu::always_inline]] inline

// The table of 16 bytes, in both 128-bit lanes.
CHECKER_AVX2 __m256i nibbleTable(std::uint8_t t0, std::uint8_t t1, std::uint8_t t2, std::uint8_t t3,
                                 std::uint8_t t4, std::uint8_t t5, std::uint8_t t6, std::uint8_t t7,
                                 std::uint8_t t8, std::uint8_t t9, std::uint8_t t10,
                                 std::uint8_t t11, std::uint8_t t12, std::uint8_t t13,
                                 std::uint8_t t14, std::uint8_t t15) {
  auto c = [](std::uint8_t b) { return static_cast<char>(b); };
  return _mm256_setr_epi8(c(t0), c(t1), c(t2), c(t3), c(t4), c(t5), c(t6), c(t7), c(t8), c(t9),
                          c(t10), c(t11), c(t12), c(t13), c(t14), c(t15), c(t0), c(t1), c(t2),
                          c(t3), c(t4), c(t5), c(t6), c(t7), c(t8), c(t9), c(t10), c(t11), c(t12),
                          c(t13), c(t14), c(t15));
}

// The bytes of v moved up by n (1 to 3) places, the last n of prev coming in below.
template <int n>
CHECKER_AVX2 __m256i previous(__m256i v, __m256i prev) {
  return _mm256_alignr_epi8(v, _mm256_permute2x128_si256(prev, v, 0x21), 16 - n);
}

// Nonzero bytes where v, after prev, breaks the rules above.
CHECKER_AVX2 __m256i faults(__m256i v, __m256i prev) {
  const __m256i lowHalf = _mm256_set1_epi8(0x0F);
  __m256i prev1 = previous<1>(v, prev);
  __m256i firstHigh = _mm256_shuffle_epi8(
      nibbleTable(tooLong, tooLong, tooLong, tooLong, tooLong, tooLong, tooLong, tooLong, twoConts,
                  twoConts, twoConts, twoConts, tooShort | overlong2, tooShort,
                  tooShort | overlong3 | surrogate, tooShort | tooLarge | tooLarge1000 | overlong4),
      _mm256_and_si256(_mm256_srli_epi16(prev1, 4), lowHalf));
  constexpr std::uint8_t large = anyLow | tooLarge | tooLarge1000;
  __m256i firstLow = _mm256_shuffle_epi8(
      nibbleTable(anyLow | overlong3 | overlong2 | overlong4, anyLow | overlong2, anyLow, anyLow,
                  anyLow | tooLarge, large, large, large, large, large, large, large, large,
                  large | surrogate, large, large),
      _mm256_and_si256(prev1, lowHalf));
  constexpr std::uint8_t cont = tooLong | overlong2 | twoConts;
  __m256i secondHigh = _mm256_shuffle_epi8(
      nibbleTable(tooShort, tooShort, tooShort, tooShort, tooShort, tooShort, tooShort, tooShort,
                  cont | overlong3 | tooLarge1000 | overlong4, cont | overlong3 | tooLarge,
                  cont | surrogate | tooLarge, cont | surrogate | tooLarge, tooShort, tooShort,
                  tooShort, tooShort),
      _mm256_and_si256(_mm256_srli_epi16(v, 4), lowHalf));
  __m256i pair = _mm256_and_si256(_mm256_and_si256(firstHigh, firstLow), secondHigh);
  // A third byte follows E0..FF two places back, a fourth F0..FF three places back: only there
  // are two continuation bytes in a row right, and only there must the byte continue.
  __m256i third = _mm256_subs_epu8(previous<2>(v, prev), _mm256_set1_epi8(0xE0 - 0x80));
  __m256i fourth = _mm256_subs_epu8(previous<3>(v, prev), _mm256_set1_epi8(0xF0 - 0x80));
  __m256i must =
      _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(static_cast<char>(0x80)));
  return _mm256_xor_si256(pair, must);
}

// Copies to out the longest prefix of p[0, n), in blocks of 32 bytes, that ends where a
// character ends and that is well formed, and returns its length. The bytes after it are for
// the byte-at-a-time check to place the fault exactly, or to take the last few characters.
[[gnu::target("avx2")]] std::size_t copyWellFormed(const unsigned char* p, std::size_t n,
                                                   char* out) {
  __m256i prev = _mm256_setzero_si256();  // the text starts where a character starts
  std::size_t good = 0;
  for (std::size_t k = 0; k + 32 <= n; k += 32) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + k));
    auto high = static_cast<std::uint32_t>(_mm256_movemask_epi8(v));
    // ASCII after a block whose last character is complete needs no check.
    if (high != 0 || good != k) {
      __m256i f = faults(v, prev);
      if (!_mm256_testz_si256(f, f)) break;
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), v);
    prev = v;
    good = k + 32;
    // A character whose last byte is not in the block yet: a first byte (C0..FF) at the end,
    // a first byte of three or four (E0..FF) one before, or of four (F0..FF) two before.
    if (high >> 29) {
      const unsigned char* e = p + good;
      good -= e[-1] >= 0xC0 ? 1 : e[-2] >= 0xE0 ? 2 : e[-3] >= 0xF0 ? 3 : 0;
    }
  }
  return good;
}
#undef CHECKER_AVX2
#endif

}  // namespace

Decoder::Status Decoder::decodeUtf8(char* out, std::size_t capacity, std::size_t& written) {
  const auto* p = reinterpret_cast<const unsigned char*>(raw_.get()) + begin_;
  std::size_t avail = end_ - begin_;
  std::size_t limit = std::min(avail, capacity);
  std::size_t i = 0;
#if defined(CHECKER_UTF8_AVX2)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) i = copyWellFormed(p, limit, out);
#endif
  const std::size_t copied = i;  // what the wide check has copied already
  Status stop = Status::Text;
  while (i < limit) {
    // Eight ASCII bytes at a time.
    while (i + 8 <= limit) {
      std::uint64_t w;
      std::memcpy(&w, p + i, 8);
      if (w & 0x8080808080808080ull) break;
      i += 8;
    }
    while (i < limit && p[i] < 0x80)
      ++i;
    if (i >= limit) break;
    int len = utf8SequenceLength(p + i, avail - i);
    if (len > 0) {
      if (i + static_cast<std::size_t>(len) > limit) break;  // does not fit: next call
      i += static_cast<std::size_t>(len);
      continue;
    }
    if (len < 0 && !ended_) {
      stop = Status::NeedInput;
    } else {
      stop = Status::Undecodable;
      badByte_ = p[i];
    }
    break;
  }
  if (i > 0) {
    std::memcpy(out + copied, p + copied, i - copied);
    begin_ += i;
    written = i;
    return Status::Text;
  }
  if (stop == Status::Undecodable) return stop;
  if (avail == 0) return ended_ ? Status::End : Status::NeedInput;
  return Status::NeedInput;
}

Decoder::Status Decoder::decodeAscii(char* out, std::size_t capacity, std::size_t& written) {
  const auto* p = reinterpret_cast<const unsigned char*>(raw_.get()) + begin_;
  std::size_t limit = std::min(end_ - begin_, capacity);
  std::size_t i = 0;
  while (i < limit && p[i] < 0x80)
    ++i;
  if (i > 0) {
    std::memcpy(out, p, i);
    begin_ += i;
    written = i;
    return Status::Text;
  }
  if (begin_ < end_) {
    badByte_ = p[0];
    return Status::Undecodable;
  }
  return ended_ ? Status::End : Status::NeedInput;
}

Decoder::Status Decoder::decodeIconv(char* out, std::size_t capacity, std::size_t& written) {
  char* in = raw_.get() + begin_;
  std::size_t inLeft = end_ - begin_;
  char* o = out;
  std::size_t outLeft = capacity;
  std::size_t r = inLeft ? iconv(cd_, &in, &inLeft, &o, &outLeft) : 0;
  int err = r == static_cast<std::size_t>(-1) ? errno : 0;
  begin_ = static_cast<std::size_t>(in - raw_.get());
  written = static_cast<std::size_t>(o - out);
  if (written > 0) return Status::Text;
  if (err == EILSEQ || (err == EINVAL && ended_)) {
    badByte_ = static_cast<unsigned char>(*in);
    return Status::Undecodable;
  }
  if (err == EINVAL) return Status::NeedInput;
  if (begin_ < end_) return Status::NeedInput;  // E2BIG with nothing written cannot happen
  if (!ended_) return Status::NeedInput;
  // End of input: let a stateful encoding return to its initial state.
  o = out;
  outLeft = capacity;
  iconv(cd_, nullptr, nullptr, &o, &outLeft);
  written = static_cast<std::size_t>(o - out);
  return written ? Status::Text : Status::End;
}

// ---- Sources ---------------------------------------------------------------------------------

DecodingSource::DecodingSource(std::string name, const Codeset& codeset, std::size_t rawChunk)
    : name_(std::move(name)), decoder_(codeset, rawChunk) {}

std::size_t DecodingSource::read(char* buffer, std::size_t capacity) {
  for (;;) {
    std::size_t written = 0;
    switch (decoder_.decode(buffer, capacity, written)) {
      case Decoder::Status::Text:
        return written;
      case Decoder::Status::End:
        return 0;
      case Decoder::Status::Undecodable:
        throw Failure(name_ +
                      ": read: invalid argument (cannot decode byte sequence starting from " +
                      std::to_string(decoder_.badByte()) + ")");
      case Decoder::Status::NeedInput:
        break;
    }
    std::size_t room = 0;
    char* space = decoder_.rawSpace(room);
    std::size_t n = readRaw(space, room);
    if (n == 0) {
      decoder_.endOfInput();
    } else {
      decoder_.commitRaw(n);
    }
  }
}

FileSource::FileSource(int fd, bool ownsFd, std::string name, const Codeset& codeset)
    : DecodingSource(std::move(name), codeset), fd_(fd), ownsFd_(ownsFd) {}

FileSource::~FileSource() {
  if (ownsFd_) ::close(fd_);
}

std::size_t FileSource::readRaw(char* buffer, std::size_t capacity) {
  ssize_t n;
  do {
    n = ::read(fd_, buffer, capacity);
  } while (n < 0 && errno == EINTR);
  if (n < 0) throw Failure(name() + ": read: " + describeErrno(errno));
  return static_cast<std::size_t>(n);
}

BytesSource::BytesSource(std::string bytes, std::size_t piece, std::string name,
                         const Codeset& codeset, std::exception_ptr endFailure)
    : DecodingSource(std::move(name), codeset,
                     std::min(std::max<std::size_t>(piece, 1) * 4, Decoder::kDefaultRawChunk)),
      bytes_(std::move(bytes)),
      piece_(piece ? piece : 1),
      endFailure_(std::move(endFailure)) {}

std::size_t BytesSource::readRaw(char* buffer, std::size_t capacity) {
  if (at_ == bytes_.size() && endFailure_) std::rethrow_exception(endFailure_);
  std::size_t n = std::min({capacity, piece_, bytes_.size() - at_});
  std::memcpy(buffer, bytes_.data() + at_, n);
  at_ += n;
  return n;
}

std::unique_ptr<FileSource> openFile(const std::string& path, const Codeset& codeset) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw Failure(path + ": openFile: " + describeErrno(errno));
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    throw Failure(path + ": openFile: inappropriate type (is a directory)");
  }
  return std::make_unique<FileSource>(fd, true, path, codeset);
}

}  // namespace Checker
