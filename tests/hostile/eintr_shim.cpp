// Loaded with LD_PRELOAD: every other read and write fails with EINTR before doing anything,
// as if a signal had arrived, so that the checker's retries are exercised on every call.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {
std::atomic<unsigned> calls{0};
bool interruptNow() { return (calls.fetch_add(1, std::memory_order_relaxed) & 1) == 0; }
}  // namespace

extern "C" ssize_t read(int fd, void* buf, size_t count) {
  using Read = ssize_t (*)(int, void*, size_t);
  static Read real = reinterpret_cast<Read>(dlsym(RTLD_NEXT, "read"));
  if (interruptNow()) {
    errno = EINTR;
    return -1;
  }
  return real(fd, buf, count);
}

extern "C" ssize_t write(int fd, const void* buf, size_t count) {
  using Write = ssize_t (*)(int, const void*, size_t);
  static Write real = reinterpret_cast<Write>(dlsym(RTLD_NEXT, "write"));
  if (interruptNow()) {
    errno = EINTR;
    return -1;
  }
  return real(fd, buf, count);
}
