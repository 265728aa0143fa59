#pragma once

// What a running process has open at a descriptor, as /proc shows it: for the tests that a
// standard stream started closed stays reserved, so that no file the program opens takes its
// number.

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>

namespace varnel2::testing {

struct OpenDescriptor {
  std::string target;  // "/dev/null", "/dev/pts/3", "anon_inode:[eventfd]"
  int access = -1;     // O_RDONLY, O_WRONLY or O_RDWR
};

// Nothing when the descriptor is closed or the process is gone.
inline std::optional<OpenDescriptor> DescriptorOf(pid_t pid, int fd) {
  const std::string base = "/proc/" + std::to_string(pid);
  std::string target(4096, '\0');
  const ssize_t length =
      ::readlink((base + "/fd/" + std::to_string(fd)).c_str(), target.data(), target.size());
  if (length <= 0) return std::nullopt;
  target.resize(static_cast<size_t>(length));
  std::ifstream info(base + "/fdinfo/" + std::to_string(fd));
  for (std::string line; std::getline(info, line);) {
    if (line.rfind("flags:", 0) == 0) {
      return OpenDescriptor{target,
                            static_cast<int>(std::stoul(line.substr(6), nullptr, 8)) & O_ACCMODE};
    }
  }
  return std::nullopt;
}

// The lowest descriptor of the process that leads to path; nothing when none does.
inline std::optional<int> DescriptorFor(pid_t pid, const std::string& path) {
  for (int fd = 0; fd < 1024; ++fd) {
    const std::optional<OpenDescriptor> open = DescriptorOf(pid, fd);
    if (open && open->target == path) return fd;
  }
  return std::nullopt;
}

}  // namespace varnel2::testing
