// The standard streams on Windows. The C runtime keeps descriptors 0, 1 and 2 taken even when
// the process was started without standard handles (a window program, or `prog 1>&-` in some
// shells): a file opened later gets 3 or above, and a write to the missing stream fails with
// EBADF, so nothing needs reserving. What does need doing: the streams carry the same bytes as
// on Linux, without CR LF translation or Ctrl+Z as the end of input, so that frames, VCD files
// and reports read and compare alike on both systems.

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <initializer_list>

#include "common/standard_streams.h"

namespace varnel2 {

void ReserveStandardStreams() {
  for (std::FILE* stream : {stdin, stdout, stderr}) {
    const int fd = _fileno(stream);
    if (fd >= 0) _setmode(fd, _O_BINARY);
  }
}

}  // namespace varnel2
