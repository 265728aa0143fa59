// Preloaded into varnel2ctl by tests: fsync(2) first raises the signal whose number is in
// RAISE_AT_FSYNC, so that a signal comes at a known moment, while a new file is half done.

#include <dlfcn.h>

#include <csignal>
#include <cstdlib>

extern "C" int fsync(int fd) {
  using Fsync = int (*)(int);
  static const Fsync real = reinterpret_cast<Fsync>(dlsym(RTLD_NEXT, "fsync"));
  if (const char* number = std::getenv("RAISE_AT_FSYNC"); number != nullptr) {
    std::raise(std::atoi(number));
  }
  return real(fd);
}
