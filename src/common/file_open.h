#pragma once

// Opening an input file as the commands read it.

#include <string>

namespace varnel2 {

// Opens the file for reading, kept from child processes and, on Windows, in binary mode (no
// CR LF translation, no Ctrl+Z as its end). A descriptor, or -1 with errno set.
int OpenForReading(const std::string& path);

}  // namespace varnel2
