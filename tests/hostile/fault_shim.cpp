// Loaded with LD_PRELOAD into the checker: read and write misbehave as the environment variable
// HOSTILE_SHIM says, so that the checker's handling of each is exercised on every call.
//
//   (unset) or "eintr"   every other read and write fails with EINTR before doing anything, as
//                        if a signal had arrived
//   "short"              every read and write moves at most 3 bytes
//   "eio-read:N"         reads fail with EIO once N bytes have been read; positioned reads
//                        (pread) fail at and after offset N, as a bad spot on a disk would
//   "eio-write:N"        writes fail with EIO once N bytes have been written
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

enum class Mode { Eintr, Short, EioRead, EioWrite };

struct Settings {
  Mode mode = Mode::Eintr;
  unsigned long long limit = 0;
  Settings() {
    const char* s = std::getenv("HOSTILE_SHIM");
    if (!s || !std::strcmp(s, "eintr")) return;
    if (!std::strcmp(s, "short")) {
      mode = Mode::Short;
    } else if (!std::strncmp(s, "eio-read:", 9)) {
      mode = Mode::EioRead;
      limit = std::strtoull(s + 9, nullptr, 10);
    } else if (!std::strncmp(s, "eio-write:", 10)) {
      mode = Mode::EioWrite;
      limit = std::strtoull(s + 10, nullptr, 10);
    }
  }
};

const Settings& settings() {
  static const Settings s;
  return s;
}

std::atomic<unsigned> calls{0};
std::atomic<unsigned long long> bytesRead{0}, bytesWritten{0};

bool interruptNow() {
  return (calls.fetch_add(1, std::memory_order_relaxed) & 1) == 0;
}

// What the modes that treat every call alike do: false when the call is to fail with EINTR.
bool interruptOrShorten(const Settings& s, size_t& count) {
  if (s.mode == Mode::Eintr && interruptNow()) {
    errno = EINTR;
    return false;
  }
  if (s.mode == Mode::Short && count > 3) count = 3;
  return true;
}

}  // namespace

extern "C" ssize_t read(int fd, void* buf, size_t count) {
  using Read = ssize_t (*)(int, void*, size_t);
  static Read real = reinterpret_cast<Read>(dlsym(RTLD_NEXT, "read"));
  const Settings& s = settings();
  if (!interruptOrShorten(s, count)) return -1;
  if (s.mode == Mode::EioRead && bytesRead.load() >= s.limit) {
    errno = EIO;
    return -1;
  }
  ssize_t n = real(fd, buf, count);
  if (n > 0) bytesRead += static_cast<unsigned long long>(n);
  return n;
}

extern "C" ssize_t pread(int fd, void* buf, size_t count, off_t offset) {
  using Pread = ssize_t (*)(int, void*, size_t, off_t);
  static Pread real = reinterpret_cast<Pread>(dlsym(RTLD_NEXT, "pread"));
  const Settings& s = settings();
  if (!interruptOrShorten(s, count)) return -1;
  if (s.mode == Mode::EioRead) {
    auto at = static_cast<unsigned long long>(offset);
    if (at >= s.limit) {
      errno = EIO;
      return -1;
    }
    if (count > s.limit - at) count = static_cast<size_t>(s.limit - at);
  }
  return real(fd, buf, count, offset);
}
extern "C" ssize_t pread64(int fd, void* buf, size_t count, off_t offset) {
  return pread(fd, buf, count, offset);
}

extern "C" ssize_t write(int fd, const void* buf, size_t count) {
  using Write = ssize_t (*)(int, const void*, size_t);
  static Write real = reinterpret_cast<Write>(dlsym(RTLD_NEXT, "write"));
  const Settings& s = settings();
  if (!interruptOrShorten(s, count)) return -1;
  if (s.mode == Mode::EioWrite && fd == STDOUT_FILENO && bytesWritten.load() >= s.limit) {
    errno = EIO;
    return -1;
  }
  ssize_t n = real(fd, buf, count);
  if (n > 0 && fd == STDOUT_FILENO) bytesWritten += static_cast<unsigned long long>(n);
  return n;
}
