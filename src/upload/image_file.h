#pragma once

#include <cstdio>
#include <string>

namespace varnel2 {

// Opens an image file for reading without ever waiting: a FIFO with no writer would hold the
// open (and the window) for ever, so only a regular file or a character device is taken (on
// Windows a file on a disk only: a device such as CON would wait for input). The descriptor
// stays non-blocking, so a device with nothing to give fails the read instead of waiting.
// Nothing when the file cannot be opened, with errno telling why; ImageReadError when it
// opened but is no such file.
std::FILE* OpenImageFile(const std::string& path);

}  // namespace varnel2
