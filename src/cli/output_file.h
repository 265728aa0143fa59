#pragma once

// The files the commands write (frame --vcd).

#include <string>

namespace varnel2::cli {

// Writes a plain file so that a failure part-way (a full disk, a file size limit) leaves the
// old one whole: into a new file beside it, then renamed over it in one step, keeping its
// permissions. Anything else that is not a plain file (a device, a FIFO, /dev/stdout; on
// Windows a device name such as CON) is written in place, as before; so is a writable file in
// a folder that takes no new file. The message for a failure, or empty.
std::string WriteFileSafely(const std::string& path, const std::string& content);

// Writes the file where it is, as for a device, a FIFO or a symbolic link (/dev/stdout): the
// message for a failure, empty when all went well.
std::string WriteInPlace(const std::string& path, const std::string& content);

}  // namespace varnel2::cli
