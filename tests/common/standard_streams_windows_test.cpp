// The standard streams on Windows: descriptors 0 to 2 stay taken when the process has no
// standard handles, and the streams carry the bytes as they are.

#include <windows.h>

#include "common/standard_streams.h"
// After windows.h: the C runtime's descriptors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace varnel2 {
namespace {

// The helper program beside the test program.
std::string ChildProgram() {
  char path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  const std::string self(path, length);
  return self.substr(0, self.find_last_of('\\') + 1) + "standard_streams_child.exe";
}

TEST(StandardStreamsWindowsTest, WithoutStandardHandlesAFileNeverTakesTheirDescriptors) {
  const std::filesystem::path report =
      std::filesystem::temp_directory_path() /
      ("varnel2-streams-" + std::to_string(GetCurrentProcessId()) + ".txt");
  // Appended piece by piece: GCC 12 takes a literal + std::string&& for an overlapping copy
  // (-Wrestrict).
  std::string command = "\"";
  command += ChildProgram();
  command += "\" \"";
  command += report.string();
  command += '"';
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = startup.hStdOutput = startup.hStdError = nullptr;
  PROCESS_INFORMATION process = {};
  ASSERT_TRUE(CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS,
                             nullptr, nullptr, &startup, &process))
      << GetLastError();
  ASSERT_EQ(WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
  DWORD exit_code = 1;
  GetExitCodeProcess(process.hProcess, &exit_code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  ASSERT_EQ(exit_code, 0u);
  int fd = -1, written = 0, write_errno = 0;
  std::ifstream(report) >> fd >> written >> write_errno;
  std::filesystem::remove(report);
  EXPECT_GE(fd, 3);
  EXPECT_EQ(written, -1);
  EXPECT_EQ(write_errno, EBADF);
}

TEST(StandardStreamsWindowsTest, TheStreamsAreBinary) {
  ReserveStandardStreams();
  for (std::FILE* stream : {stdin, stdout, stderr}) {
    const int fd = _fileno(stream);
    if (fd < 0) continue;  // a stream the test was started without
    // Setting the mode returns the one before: binary already.
    EXPECT_EQ(_setmode(fd, _O_BINARY), _O_BINARY) << fd;
  }
}

}  // namespace
}  // namespace varnel2
