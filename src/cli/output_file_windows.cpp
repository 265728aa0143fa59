// Output files on Windows: a file on a disk is replaced in one step, a device name written in
// place.

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "cli/messages.h"
#include "cli/output_file.h"
#include "common/windows_error.h"

namespace varnel2::cli {
namespace {

std::string WindowsError(std::string_view what, const std::string& path, DWORD error) {
  return std::string(what) + " " + Quoted(path) + ": " + WindowsErrorText(error);
}

// Writes the file where it is, as for a device (CON, NUL): the message for a failure, empty
// when all went well.
std::string WriteInPlace(const std::string& path, const std::string& content) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return SystemError("cannot open", path, errno);
  const bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size() &&
                       std::fflush(file) == 0;
  const int error = errno;
  if (std::fclose(file) != 0 || !written) {
    return SystemError("cannot write", path, written ? errno : error);
  }
  return {};
}

bool IsDeviceName(const std::string& path) {
  char full[MAX_PATH + 1] = {};
  const DWORD length = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
  return length > 0 && length < sizeof full && std::strncmp(full, "\\\\.\\", 4) == 0;
}

// Writes all of content; 0, or the system's error.
DWORD WriteWhole(HANDLE file, const std::string& content) {
  size_t done = 0;
  while (done < content.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(content.size() - done, 1 << 20));
    DWORD written = 0;
    if (!WriteFile(file, content.data() + done, chunk, &written, nullptr)) return GetLastError();
    done += written;
  }
  return 0;
}

}  // namespace

std::string WriteFileSafely(const std::string& path, const std::string& content) {
  if (IsDeviceName(path)) return WriteInPlace(path, content);
  const DWORD attributes = GetFileAttributesA(path.c_str());
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return SystemError("cannot open", path, EISDIR);
  }
  namespace fs = std::filesystem;
  fs::path directory = fs::path(path).parent_path();
  if (directory.empty()) directory = ".";
  std::string temp_path;
  HANDLE file = INVALID_HANDLE_VALUE;
  // A name beside the file that no other file has: CREATE_NEW refuses an existing one.
  for (unsigned attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
    temp_path = (directory / ("." + fs::path(path).filename().string() + "." +
                              std::to_string(GetCurrentProcessId()) + "-" +
                              std::to_string(GetTickCount() + attempt) + ".tmp"))
                    .string();
    file = CreateFileA(temp_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (exists && error == ERROR_ACCESS_DENIED) return WriteInPlace(path, content);
    return WindowsError("cannot open", path, error);
  }
  DWORD error = WriteWhole(file, content);
  if (error == 0 && !FlushFileBuffers(file)) error = GetLastError();
  CloseHandle(file);
  if (error == 0 && !MoveFileExA(temp_path.c_str(), path.c_str(),
                                 MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    error = GetLastError();
  }
  if (error != 0) {
    DeleteFileA(temp_path.c_str());
    return WindowsError("cannot write", path, error);
  }
  SetFileAttributesA(path.c_str(), exists ? attributes : FILE_ATTRIBUTE_NORMAL);
  return {};
}

}  // namespace varnel2::cli
