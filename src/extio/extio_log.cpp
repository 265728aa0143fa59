#include "extio/extio_log.h"

#include <windows.h>

#include <cstdio>
#include <mutex>

#include "common/user_folders.h"
#include "common/windows_error.h"
#include "common/windows_files.h"

namespace varnel2::extio {
namespace {

// A log that outgrows this starts again (the old one is kept as extio.log.old).
constexpr LONGLONG kLongestLog = 1 << 20;

// The log's lines are UTF-8 (the names in them are the user's, in any script); the mark at the
// start of a new log tells Notepad so.
constexpr char kUtf8Mark[] = "\xEF\xBB\xBF";

// Appends the line; the system's text for what failed, empty when written. Every name goes
// through the wide calls as it is: the user's folder (C:\Users\Дмитрий) is often outside the
// ANSI code page, where a narrow call would reach another folder or none.
std::string Append(const std::string& line) {
  const std::string folder = StateDirectory();
  if (folder.empty()) return "there is no %LOCALAPPDATA% folder for the log";
  if (!CreateDirectoryW(WideName(folder).c_str(), nullptr) &&
      GetLastError() != ERROR_ALREADY_EXISTS) {
    return "cannot create " + folder + ": " + WindowsErrorText(GetLastError());
  }
  const std::string path = InFolder(folder, "extio.log");
  const std::wstring wide_path = WideName(path);
  WIN32_FILE_ATTRIBUTE_DATA attributes;
  if (GetFileAttributesExW(wide_path.c_str(), GetFileExInfoStandard, &attributes)) {
    const LONGLONG size =
        (static_cast<LONGLONG>(attributes.nFileSizeHigh) << 32) | attributes.nFileSizeLow;
    if (size > kLongestLog)
      MoveFileExW(wide_path.c_str(), WideName(path + ".old").c_str(), MOVEFILE_REPLACE_EXISTING);
  }
  const HANDLE file =
      CreateFileW(wide_path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return "cannot write " + path + ": " + WindowsErrorText(GetLastError());
  }
  LARGE_INTEGER size{};
  const bool empty = GetFileSizeEx(file, &size) && size.QuadPart == 0;
  SYSTEMTIME now;
  GetLocalTime(&now);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04u-%02u-%02u %02u:%02u:%02u.%03u ", now.wYear, now.wMonth,
                now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
  const std::string text = (empty ? kUtf8Mark : "") + std::string(stamp) + line + "\r\n";
  const DWORD error = WriteWhole(file, text);
  CloseHandle(file);
  if (error != 0) return "cannot write " + path + ": " + WindowsErrorText(error);
  return {};
}

}  // namespace

std::string LogPath() {
  const std::string folder = StateDirectory();
  return folder.empty() ? std::string() : InFolder(folder, "extio.log");
}

std::string AppendLog(const std::string& line) {
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  return Append(line);
}

}  // namespace varnel2::extio
