#include "common/windows_files.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace varnel2 {

bool IsDeviceName(const std::string& path) {
  char full[MAX_PATH + 1] = {};
  const DWORD length = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
  return length > 0 && length < sizeof full && std::strncmp(full, "\\\\.\\", 4) == 0;
}

DWORD WriteWhole(HANDLE file, std::string_view content) {
  while (!content.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(content.size(), 1 << 20));
    DWORD written = 0;
    if (!WriteFile(file, content.data(), chunk, &written, nullptr)) return GetLastError();
    content.remove_prefix(written);
  }
  return 0;
}

HANDLE CreateFileBeside(const std::string& target, std::string* temp_path) {
  namespace fs = std::filesystem;
  const fs::path directory =
      fs::path(target).parent_path().empty() ? fs::path(".") : fs::path(target).parent_path();
  // Named so that one left behind by a killed program is recognisable. Appended piece by
  // piece: g++ 12 warns falsely on "." + std::string(...).
  std::string prefix = ".";
  prefix.append(fs::path(target).filename().string())
      .append(".varnel2-tmp-")
      .append(std::to_string(GetCurrentProcessId()))
      .append("-");
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    *temp_path = (directory / (prefix + std::to_string(GetTickCount() + attempt))).string();
    const HANDLE file = CreateFileA(temp_path->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) return file;
  }
  return INVALID_HANDLE_VALUE;
}

}  // namespace varnel2
