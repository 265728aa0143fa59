// Started by the standard streams test without any standard handle: reports, into the file
// named by its argument, which descriptor a file opened after ReserveStandardStreams gets and
// what a write to the missing standard output does.

#include <io.h>

#include <cerrno>
#include <cstdio>

#include "common/file_open.h"
#include "common/standard_streams.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  varnel2::ReserveStandardStreams();
  const int fd = varnel2::OpenForReading(argv[0]);
  errno = 0;
  const int written = _write(1, "x", 1);
  const int write_errno = errno;
  std::FILE* report = std::fopen(argv[1], "w");
  if (report == nullptr) return 1;
  std::fprintf(report, "%d %d %d\n", fd, written, write_errno);
  return std::fclose(report) == 0 ? 0 : 1;
}
