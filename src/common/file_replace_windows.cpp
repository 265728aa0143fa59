// Replacing files on Windows: a new hidden file made beside the old one, written, flushed and
// moved over the old one in one step; a device name (CON, NUL) written in place.

#include <windows.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "common/file_open.h"
#include "common/file_replace.h"
#include "common/user_folders.h"
#include "common/windows_error.h"
#include "common/windows_files.h"

namespace varnel2 {
namespace {

ReplaceResult Result(ReplaceResult::Outcome outcome, ReplaceResult::Step step, int error,
                     std::string reason) {
  ReplaceResult result;
  result.outcome = outcome;
  result.step = step;
  result.error = error;
  result.reason = std::move(reason);
  return result;
}

ReplaceResult Done(ReplaceResult::Outcome outcome) {
  return Result(outcome, ReplaceResult::Step::kOpen, 0, {});
}

ReplaceResult Failed(ReplaceResult::Step step, DWORD error) {
  const int mapped = ErrnoFromWindowsError(error);
  return Result(ReplaceResult::Outcome::kFailed, step, mapped != 0 ? mapped : EIO,
                WindowsErrorText(error));
}

// A failure of a rename given by the policy, which speaks errno.
ReplaceResult FailedErrno(ReplaceResult::Step step, int error) {
  return Result(ReplaceResult::Outcome::kFailed, step, error, std::strerror(error));
}

ReplaceResult Refused(int error, const char* reason = nullptr) {
  return Result(ReplaceResult::Outcome::kRefused, ReplaceResult::Step::kOpen, error,
                reason != nullptr ? reason : std::strerror(error));
}

constexpr char kLinkReason[] = "it is a symbolic link";

// More than one name: a rename would leave the file's other names with the old content.
bool IsHardLinked(const std::string& path) {
  const HANDLE file =
      CreateFileW(WideName(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION information = {};
  const bool linked =
      GetFileInformationByHandle(file, &information) && information.nNumberOfLinks > 1;
  CloseHandle(file);
  return linked;
}

// Writes the file or device where it is; a file on a disk is flushed when asked.
ReplaceResult WriteInPlace(const std::string& path, std::string_view content, bool device,
                           bool sync) {
  const HANDLE file =
      CreateFileW(WideName(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                  device ? OPEN_EXISTING : TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Failed(ReplaceResult::Step::kOpen, GetLastError());
  DWORD error = WriteWhole(file, content);
  if (error == 0 && sync && !device && !FlushFileBuffers(file)) error = GetLastError();
  const bool closed = CloseHandle(file);
  if (error != 0) return Failed(ReplaceResult::Step::kWrite, error);
  if (!closed) return Failed(ReplaceResult::Step::kClose, GetLastError());
  return Done(ReplaceResult::Outcome::kWrittenInPlace);
}

// How often, and how long apart, a replace is tried again while the old file is open: another
// program of ours looking at it (a server reads the records' stamps before each command) holds
// it for a moment only.
constexpr int kReplaceTries = 20;
constexpr DWORD kReplaceRetryMs = 5;

int MoveOver(const std::string& from, const std::string& to, bool write_through, DWORD* error) {
  const DWORD flags = MOVEFILE_REPLACE_EXISTING | (write_through ? MOVEFILE_WRITE_THROUGH : 0);
  for (int attempt = 1;; ++attempt) {
    if (MoveFileExW(WideName(from).c_str(), WideName(to).c_str(), flags)) return 0;
    *error = GetLastError();
    const bool held = *error == ERROR_ACCESS_DENIED || *error == ERROR_SHARING_VIOLATION;
    if (!held || attempt == kReplaceTries) return 1;
    Sleep(kReplaceRetryMs);
  }
}

}  // namespace

ReplaceResult ReplaceWholeFile(const std::string& path, std::string_view content,
                               const ReplacePolicy& policy) {
  if (IsDeviceName(path)) {
    return policy.others_in_place ? WriteInPlace(path, content, true, false)
                                  : Refused(EINVAL, "not a regular file (a device)");
  }
  // A name that is not valid UTF-8 cannot have come from the user; it names nothing.
  if (!path.empty() && WideName(path).empty()) {
    return Failed(ReplaceResult::Step::kOpen, ERROR_INVALID_NAME);
  }
  const DWORD attributes = FileAttributes(path);
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return Refused(EISDIR);
  if (exists && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
      policy.links == ReplacePolicy::Links::kRefuse) {
    return Refused(ELOOP, kLinkReason);
  }
  // A file the user marked read-only is kept as it is.
  if (exists && (attributes & FILE_ATTRIBUTE_READONLY) != 0 && policy.refuse_read_only) {
    return Refused(EACCES);
  }
  if (exists && policy.hard_links_in_place && IsHardLinked(path)) {
    return WriteInPlace(path, content, false, policy.sync_file);
  }
  std::string temp_path;
  const HANDLE file = CreateFileBeside(path, &temp_path);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (exists && error == ERROR_ACCESS_DENIED && policy.in_place_when_folder_is_closed) {
      return WriteInPlace(path, content, false, policy.sync_file);
    }
    return Failed(ReplaceResult::Step::kOpen, error);
  }
  DWORD error = WriteWhole(file, content);
  if (error == 0 && policy.sync_file && !FlushFileBuffers(file)) error = GetLastError();
  const bool closed = CloseHandle(file);
  if (error != 0 || !closed) {
    const ReplaceResult::Step step =
        error != 0 ? ReplaceResult::Step::kWrite : ReplaceResult::Step::kClose;
    if (error == 0) error = GetLastError();
    DeleteFileW(WideName(temp_path).c_str());
    return Failed(step, error);
  }
  // The new file takes the old one's place; it is no temporary file any more.
  if (policy.rename) {
    if (const int rename_error = policy.rename(temp_path, path); rename_error != 0) {
      DeleteFileW(WideName(temp_path).c_str());
      return FailedErrno(ReplaceResult::Step::kReplace, rename_error);
    }
  } else if (MoveOver(temp_path, path, policy.sync_folder, &error) != 0) {
    DeleteFileW(WideName(temp_path).c_str());
    if (exists && error == ERROR_ACCESS_DENIED && policy.in_place_when_not_replaceable) {
      return WriteInPlace(path, content, false, policy.sync_file);
    }
    return Failed(ReplaceResult::Step::kReplace, error);
  }
  SetFileAttributesW(WideName(path).c_str(), exists ? attributes & ~DWORD{FILE_ATTRIBUTE_READONLY}
                                                    : DWORD{FILE_ATTRIBUTE_NORMAL});
  return Done(ReplaceResult::Outcome::kReplaced);
}

// Windows reaches entries by path; a link (a reparse point) is refused wherever it stands.
struct UntrustedFolder::Handle {};

UntrustedFolder::UntrustedFolder(std::string path, std::unique_ptr<Handle> handle)
    : path_(std::move(path)), handle_(std::move(handle)) {}

UntrustedFolder::~UntrustedFolder() = default;

namespace {

// 0 when path is a folder and no link; the errno otherwise.
int FolderError(const std::string& path) {
  const DWORD attributes = FileAttributes(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const int mapped = ErrnoFromWindowsError(GetLastError());
    return mapped != 0 ? mapped : EIO;
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return ELOOP;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return ENOTDIR;
  return 0;
}

}  // namespace

std::unique_ptr<UntrustedFolder> UntrustedFolder::Open(const std::string& path, bool create,
                                                       int* error) {
  if (create) {
    std::error_code ignored;
    std::filesystem::create_directories(FileSystemPath(path), ignored);
  }
  const DWORD attributes = FileAttributes(path);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    *error =
        attributes == INVALID_FILE_ATTRIBUTES ? ErrnoFromWindowsError(GetLastError()) : ENOTDIR;
    if (*error == 0) *error = EIO;
    return nullptr;
  }
  return std::unique_ptr<UntrustedFolder>(new UntrustedFolder(path, std::make_unique<Handle>()));
}

std::unique_ptr<UntrustedFolder> UntrustedFolder::Folder(std::string_view name, bool create,
                                                         int* error) const {
  const std::string path = InFolder(path_, name);
  if (create && !CreateDirectoryW(WideName(path).c_str(), nullptr) &&
      GetLastError() != ERROR_ALREADY_EXISTS) {
    *error = ErrnoFromWindowsError(GetLastError());
    if (*error == 0) *error = EIO;
    return nullptr;
  }
  if (const int folder_error = FolderError(path); folder_error != 0) {
    *error = folder_error;
    return nullptr;
  }
  return std::unique_ptr<UntrustedFolder>(new UntrustedFolder(path, std::make_unique<Handle>()));
}

UntrustedFolder::Read UntrustedFolder::ReadFile(std::string_view name, size_t max_bytes) const {
  Read read;
  const std::string path = InFolder(path_, name);
  if (IsDeviceName(path)) {
    read.status = Read::Status::kRefused;
    read.why = "not a regular file (a device)";
    return read;
  }
  // Sharing delete too: another program's replace of the file is not held up by this read.
  const HANDLE file = CreateFileW(WideName(path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    const DWORD attributes = FileAttributes(path);
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      read.status = Read::Status::kMissing;
    } else if (attributes != INVALID_FILE_ATTRIBUTES &&
               (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      read.status = Read::Status::kRefused;
      read.why = "not a regular file (a folder)";
    } else {
      read.status = Read::Status::kFailed;
      read.why = WindowsErrorText(error);
    }
    return read;
  }
  BY_HANDLE_FILE_INFORMATION information = {};
  LARGE_INTEGER size = {};
  if (!GetFileInformationByHandle(file, &information) || !GetFileSizeEx(file, &size)) {
    read.status = Read::Status::kFailed;
    read.why = WindowsErrorText(GetLastError());
  } else if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    read.status = Read::Status::kRefused;
    read.why = kLinkReason;
  } else if (GetFileType(file) != FILE_TYPE_DISK ||
             (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    read.status = Read::Status::kRefused;
    read.why = "not a regular file";
  } else if (static_cast<unsigned long long>(size.QuadPart) > max_bytes) {
    read.status = Read::Status::kRefused;
    read.why = "larger than any such file";
  } else {
    std::string content(static_cast<size_t>(size.QuadPart), '\0');
    DWORD got = 0;
    if (!content.empty() &&
        !::ReadFile(file, content.data(), static_cast<DWORD>(content.size()), &got, nullptr)) {
      read.status = Read::Status::kFailed;
      read.why = WindowsErrorText(GetLastError());
    } else {
      content.resize(got);
      read.status = Read::Status::kRead;
      read.content = std::move(content);
    }
  }
  CloseHandle(file);
  return read;
}

std::string UntrustedFolder::Stamp(std::string_view name) const {
  const std::string path = InFolder(path_, name);
  const HANDLE file = CreateFileW(
      WideName(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  BY_HANDLE_FILE_INFORMATION information = {};
  const bool known = GetFileInformationByHandle(file, &information);
  CloseHandle(file);
  if (!known) return {};
  return std::to_string(information.dwVolumeSerialNumber) + ":" +
         std::to_string(information.nFileIndexHigh) + ":" +
         std::to_string(information.nFileIndexLow) + ":" +
         std::to_string(information.nFileSizeLow) + ":" +
         std::to_string(information.ftLastWriteTime.dwHighDateTime) + "." +
         std::to_string(information.ftLastWriteTime.dwLowDateTime);
}

std::optional<std::vector<std::string>> UntrustedFolder::Names() const {
  WIN32_FIND_DATAW found = {};
  const HANDLE search = FindFirstFileExW(WideName(InFolder(path_, "*")).c_str(), FindExInfoBasic,
                                         &found, FindExSearchNameMatch, nullptr, 0);
  std::vector<std::string> names;
  if (search == INVALID_HANDLE_VALUE) {
    // An empty folder still lists "." and ".."; nothing at all is a failure.
    return std::nullopt;
  }
  DWORD error = 0;
  do {
    const std::wstring_view name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(Utf8Name(name));
  } while (FindNextFileW(search, &found));
  error = GetLastError();
  FindClose(search);
  if (error != ERROR_NO_MORE_FILES) return std::nullopt;
  return names;
}

ReplaceResult UntrustedFolder::Replace(std::string_view name, std::string_view content,
                                       const ReplacePolicy& policy) const {
  ReplacePolicy untrusted = policy;
  untrusted.links = ReplacePolicy::Links::kRefuse;
  return ReplaceWholeFile(InFolder(path_, name), content, untrusted);
}

}  // namespace varnel2
