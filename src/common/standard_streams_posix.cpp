#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/standard_streams.h"

namespace varnel2 {

void ReserveStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // Input gets a descriptor open for writing only, the outputs one for reading only: the
    // stream's own direction fails with EBADF. The lower numbers are open by now, so the
    // open takes this one.
    int reserved = ::open("/dev/null", (fd == 0 ? O_WRONLY : O_RDONLY) | O_NOCTTY);
    if (reserved < 0) {
      // No /dev/null (a bare container): the matching end of a pipe does the same.
      int ends[2];
      if (::pipe(ends) != 0) continue;
      reserved = fd == 0 ? ends[1] : ends[0];
      ::close(fd == 0 ? ends[0] : ends[1]);
    }
    if (reserved != fd) {
      ::dup2(reserved, fd);
      ::close(reserved);
    }
  }
}

}  // namespace varnel2
