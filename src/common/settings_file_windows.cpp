// The settings file's system part on Windows: opening it for reading, and the move that takes
// a saved file's place.

#include <windows.h>
// After windows.h: the C runtime's descriptors over the system's handles.
#include <fcntl.h>
#include <io.h>

#include <cerrno>

#include "common/settings_file.h"
#include "common/windows_error.h"
#include "common/windows_files.h"

namespace varnel2 {
namespace {

class SystemFileSystem : public SettingsFileSystem {
 public:
  int Rename(const std::string& from, const std::string& to) override {
    if (MoveFileExW(WideName(from).c_str(), WideName(to).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return 0;
    }
    const DWORD error = GetLastError();
    // The file's own permission was looked at before the save began, so a refusal here is a
    // file that another program holds open: no file the user may not replace, and to be
    // reported, not passed over.
    if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ||
        error == ERROR_LOCK_VIOLATION) {
      return EBUSY;
    }
    const int mapped = ErrnoFromWindowsError(error);
    return mapped != 0 ? mapped : EIO;
  }
};

}  // namespace

SettingsFileSystem& SystemSettingsFileSystem() {
  static SystemFileSystem files;
  return files;
}

bool SettingsFileReader::Open(const std::string& path) {
  path_ = path;
  // Only a file on a disk: a device name (CON, COM1) could wait for input for ever, or change
  // the lines of a port.
  if (IsDeviceName(path)) return false;
  const HANDLE handle =
      CreateFileW(WideName(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    return false;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    return false;
  }
  file_ = _fdopen(fd, "rb");
  if (file_ == nullptr) _close(fd);
  return file_ != nullptr;
}

}  // namespace varnel2
