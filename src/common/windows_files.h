#pragma once

// What the Windows file code of several layers shares: telling a device name from a file,
// writing a whole buffer, and making a new file beside another one.

#include <windows.h>

#include <string>
#include <string_view>

namespace varnel2 {

// True when the path names a device (CON, NUL, COM1, also with a folder or an extension),
// as the system's full path of it says: opening one could wait for input or move a port's
// lines.
bool IsDeviceName(const std::string& path);

// Writes all of content to the file; 0, or the system's error.
DWORD WriteWhole(HANDLE file, std::string_view content);

// Makes a new hidden file beside target for writing, under a name that no other file has (a
// file that exists is never opened); *temp_path is its path. INVALID_HANDLE_VALUE, with the
// system's error as the last error, when none can be made.
HANDLE CreateFileBeside(const std::string& target, std::string* temp_path);

}  // namespace varnel2
